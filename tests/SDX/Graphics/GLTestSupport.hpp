#pragma once

#include "SDX/Graphics/GL.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "common/HeadlessGL.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace sondrake::test {

// Counts calls of single entry points while forwarding them to the headless
// context: a loader for qel::gl::LoadEntryPoints.
struct CallCounts {
    static std::map<std::string, int>& Get()
    {
        static std::map<std::string, int> counts;
        return counts;
    }
    static int Of(const std::string& name) { return Get()[name]; }
};

namespace counting {
inline PFNGLDELETETEXTURESPROC realDeleteTextures;
inline PFNGLDELETEFRAMEBUFFERSPROC realDeleteFramebuffers;
inline PFNGLDELETERENDERBUFFERSPROC realDeleteRenderbuffers;
inline PFNGLGENTEXTURESPROC realGenTextures;
inline PFNGLDELETEPROGRAMPROC realDeleteProgram;

inline void GLAPIENTRY DeleteProgram(GLuint name)
{
    CallCounts::Get()["glDeleteProgram"] += 1;
    realDeleteProgram(name);
}

inline void GLAPIENTRY DeleteTextures(GLsizei n, const GLuint* names)
{
    CallCounts::Get()["glDeleteTextures"] += n;
    realDeleteTextures(n, names);
}
inline void GLAPIENTRY DeleteFramebuffers(GLsizei n, const GLuint* names)
{
    CallCounts::Get()["glDeleteFramebuffers"] += n;
    realDeleteFramebuffers(n, names);
}
inline void GLAPIENTRY DeleteRenderbuffers(GLsizei n, const GLuint* names)
{
    CallCounts::Get()["glDeleteRenderbuffers"] += n;
    realDeleteRenderbuffers(n, names);
}
inline void GLAPIENTRY GenTextures(GLsizei n, GLuint* names)
{
    CallCounts::Get()["glGenTextures"] += n;
    realGenTextures(n, names);
}
} // namespace counting

// Counts glDrawElements calls (one per flushed batch) while forwarding them:
// a loader for qel::Graphics::Load. Tests reset drawCalls themselves.
inline int drawCalls = 0;
inline PFNGLDRAWELEMENTSPROC realDrawElements = nullptr;
inline void GLAPIENTRY CountingDrawElements(GLenum mode, GLsizei count, GLenum type, const void* offset)
{
    ++drawCalls;
    realDrawElements(mode, count, type, offset);
}
inline void* DrawCountingLoader(const char* name)
{
    void* real = HeadlessGL::GetProcAddress(name);
    if (std::string(name) == "glDrawElements") {
        realDrawElements = reinterpret_cast<PFNGLDRAWELEMENTSPROC>(real);
        return reinterpret_cast<void*>(&CountingDrawElements);
    }
    return real;
}

inline void* CountingLoader(const char* name)
{
    const std::string n(name);
    void* real = HeadlessGL::GetProcAddress(name);
    if (n == "glDeleteTextures") {
        counting::realDeleteTextures = reinterpret_cast<PFNGLDELETETEXTURESPROC>(real);
        return reinterpret_cast<void*>(&counting::DeleteTextures);
    }
    if (n == "glDeleteFramebuffers") {
        counting::realDeleteFramebuffers = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(real);
        return reinterpret_cast<void*>(&counting::DeleteFramebuffers);
    }
    if (n == "glDeleteRenderbuffers") {
        counting::realDeleteRenderbuffers = reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(real);
        return reinterpret_cast<void*>(&counting::DeleteRenderbuffers);
    }
    if (n == "glDeleteProgram") {
        counting::realDeleteProgram = reinterpret_cast<PFNGLDELETEPROGRAMPROC>(real);
        return reinterpret_cast<void*>(&counting::DeleteProgram);
    }
    if (n == "glGenTextures") {
        counting::realGenTextures = reinterpret_cast<PFNGLGENTEXTURESPROC>(real);
        return reinterpret_cast<void*>(&counting::GenTextures);
    }
    return real;
}

// A test with the headless context current, the entry points loaded through
// the counting loader and the engine marked loaded (as Load leaves it);
// skipped where there is no context.
class GLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        ASSERT_TRUE(qel::gl::LoadEntryPoints(&CountingLoader));
        CallCounts::Get().clear();
        qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::Loaded;
    }
    void TearDown() override
    {
        qel::Graphics::GetEngineState().loadState = qel::Graphics::LoadState::NotLoaded;
        qel::Graphics::GetEngineState().canvas.reset();
        if (HeadlessGL::Acquire()) {
            EXPECT_EQ(qel::gl::Get().GetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }

    // Test-side calls that the engine does not make.
    template <typename F>
    static F Proc(const char* name)
    {
        return reinterpret_cast<F>(HeadlessGL::GetProcAddress(name));
    }
};

} // namespace sondrake::test
