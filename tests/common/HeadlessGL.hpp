#pragma once

#include <string>

namespace sondrake::test {

// A desktop OpenGL 4.3 core context on Mesa's surfaceless EGL platform (no
// window system, no X server), made current on the calling thread for the
// life of the process. Tests that need OpenGL call Acquire in SetUp and skip
// with Reason() when it returns false.
class HeadlessGL final {
public:
    // Creates the context on first use; true when it is current.
    static bool Acquire();
    // Why there is no context (empty when there is one).
    static const std::string& Reason();
    // eglGetProcAddress, for qel::gl::LoadEntryPoints.
    static void* GetProcAddress(const char* name);
};

} // namespace sondrake::test
