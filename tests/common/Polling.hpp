#pragma once

#include "common/TimeScale.hpp"

#include <chrono>
#include <thread>

namespace sondrake::test {

// Polls until the condition holds or the limit passes; the answer is the
// condition's last value. For what another thread or process brings about.
// The limit grows with the build's slowdown (Scaled).
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + Scaled(limit);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace sondrake::test
