#pragma once

#include <chrono>

// How many times as long a test may wait in this build: 3 where the code
// runs under the sanitizers, several times slower, else 1 (set with CTest's
// limits, cmake/SondrakeTargets.cmake). Every bound a test sets on a wait
// for something another thread, process or the display brings about grows
// by it. What a test gives the program as its own timing, a deadline or
// timeout whose expiry is what the test looks at, does not.
#ifndef SONDRAKE_TEST_TIME_SCALE
#error "SONDRAKE_TEST_TIME_SCALE is set for test code by sondrake_test_options"
#endif

namespace sondrake::test {

inline constexpr int kTimeScale = SONDRAKE_TEST_TIME_SCALE;

template <typename Rep, typename Period>
constexpr std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> limit)
{
    return limit * kTimeScale;
}

} // namespace sondrake::test
