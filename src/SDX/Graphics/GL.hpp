#pragma once

// libepoxy first: it must precede every other OpenGL header.
#include <epoxy/gl.h>

namespace qel::gl {

// Every OpenGL entry point the engine calls, by its name without "gl".
// Keep the list in order of use; a new call must be added here, not made
// through libepoxy directly, so that tests can wrap single entry points.
#define QEL_GL_ENTRY_POINTS(X)                                                                    \
    X(GetError)                                                                                   \
    X(GetString)                                                                                  \
    X(GetIntegerv)                                                                                \
    X(ActiveTexture)                                                                              \
    X(GenTextures)                                                                                \
    X(DeleteTextures)                                                                             \
    X(BindTexture)                                                                                \
    X(TexStorage2D)                                                                               \
    X(TexImage2D)                                                                                 \
    X(TexSubImage2D)                                                                              \
    X(TexParameteri)                                                                              \
    X(TexParameteriv)                                                                             \
    X(PixelStorei)                                                                                \
    X(GenerateMipmap)                                                                             \
    X(GenRenderbuffers)                                                                           \
    X(DeleteRenderbuffers)                                                                        \
    X(BindRenderbuffer)                                                                           \
    X(RenderbufferStorage)                                                                        \
    X(GenFramebuffers)                                                                            \
    X(DeleteFramebuffers)                                                                         \
    X(BindFramebuffer)                                                                            \
    X(FramebufferTexture2D)                                                                       \
    X(FramebufferRenderbuffer)                                                                    \
    X(CheckFramebufferStatus)                                                                     \
    X(ReadPixels)                                                                                 \
    X(CreateShader)                                                                               \
    X(ShaderSource)                                                                               \
    X(CompileShader)                                                                              \
    X(GetShaderiv)                                                                                \
    X(GetShaderInfoLog)                                                                           \
    X(DeleteShader)                                                                               \
    X(CreateProgram)                                                                              \
    X(AttachShader)                                                                               \
    X(LinkProgram)                                                                                \
    X(GetProgramiv)                                                                               \
    X(GetProgramInfoLog)                                                                          \
    X(DeleteProgram)                                                                              \
    X(GetActiveAttrib)                                                                            \
    X(GetAttribLocation)                                                                          \
    X(GetActiveUniform)                                                                           \
    X(GetUniformLocation)                                                                         \
    X(ProgramUniform1i)                                                                           \
    X(ProgramUniform1f)                                                                           \
    X(ProgramUniform4f)                                                                           \
    X(ProgramUniformMatrix4fv)                                                                    \
    X(GenVertexArrays)                                                                            \
    X(BindVertexArray)                                                                            \
    X(DeleteVertexArrays)                                                                         \
    X(GenBuffers)                                                                                 \
    X(BindBuffer)                                                                                 \
    X(BufferData)                                                                                 \
    X(BufferSubData)                                                                              \
    X(DeleteBuffers)                                                                              \
    X(VertexAttribPointer)                                                                        \
    X(UseProgram)                                                                                 \
    X(Enable)                                                                                     \
    X(Disable)                                                                                    \
    X(IsEnabled)                                                                                  \
    X(BlendFunc)                                                                                  \
    X(BlendFuncSeparate)                                                                          \
    X(BlendEquation)                                                                              \
    X(ColorMask)                                                                                  \
    X(ClearColor)                                                                                 \
    X(ClearDepth)                                                                                 \
    X(Clear)                                                                                      \
    X(DepthFunc)                                                                                  \
    X(DepthMask)                                                                                  \
    X(Scissor)                                                                                    \
    X(Viewport)                                                                                   \
    X(LineWidth)                                                                                  \
    X(DebugMessageCallback)                                                                       \
    X(EnableVertexAttribArray)                                                                    \
    X(DisableVertexAttribArray)                                                                   \
    X(DrawElements)                                                                               \
    X(DrawElementsInstanced)                                                                      \
    X(DrawArrays)                                                                                 \
    X(DrawArraysInstanced)

struct EntryPoints {
#define QEL_GL_FIELD(name) decltype(epoxy_gl##name) name = nullptr;
    QEL_GL_ENTRY_POINTS(QEL_GL_FIELD)
#undef QEL_GL_FIELD
};

// Resolves an entry point by its full name ("glGenTextures"), as
// eglGetProcAddress and glXGetProcAddress do.
using Loader = void* (*)(const char* name);

// Fills the table through loader; a null loader takes libepoxy's entry points
// (GLX in the program's canvas, EGL elsewhere). Returns false, leaving the
// previous table, when no context is current or an entry point resolves to
// null. GUI thread only.
bool LoadEntryPoints(Loader loader);

// The table the engine calls through; all null before the first successful
// LoadEntryPoints.
const EntryPoints& Get() noexcept;

} // namespace qel::gl
