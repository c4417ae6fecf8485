#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Matrix4.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace qel {

class Shader;
class ImageTexture;
class Canvas;
class VertexFormat;
class Mesh;
class Text;
class Font;

// The immediate-mode drawing layer every picture of the program goes
// through: one process-wide state over the shared OpenGL context (current
// colour, transform stack, projection, shader, texture, blend mode, target)
// and one batch of at most 2048 vertices and 4096 indices drawn with a single
// call per flush.
//
// Batched vertices are stored untransformed and carry their own colour, so
// every change that would alter how a pending element looks (transform,
// projection, scissor, blend mode, target, shader, texture, primitive kind)
// flushes first; colour changes do not. Break that and pending elements are
// drawn with the wrong state. GUI thread only, with the shared context
// current.
namespace Graphics {

enum class BlendMode : std::uint32_t {
    Alpha = 0,
    None = 1,
    Additive = 2,
    Subtractive = 3,
    Multiply = 4,
};

inline constexpr std::uint32_t kBatchVertices = 2048;
inline constexpr std::uint32_t kBatchIndices = 4096;

// Loads OpenGL once per process (through loader, or libepoxy when null) and
// (re)creates the batch, the white texture and the default shader from
// "assets/default_vert.glsl" and "assets/default_frag.glsl" in the working
// folder. Raises qel::Error "Failed to load OpenGL." (the engine then stays
// unusable for the process: later calls return silently) or "OpenGL 4.3 is
// not supported. Please update your graphics drivers." (a later call tries
// again).
void Load(gl::Loader loader);
// Releases the engine's resources while the context is still current and
// returns to the unloaded state, so that resources destroyed later (after
// the context) release nothing. The context's owner calls it before
// destroying the context; a later Load starts afresh.
void Unload();

void Flush();

void Push();
// Raises qel::Error when count (as unsigned) is not below the stack depth;
// the bottom matrix cannot be popped.
void Pop(int count = 1);
void ResetTransform();
void Translate(Vector<float, 2> t);
void Translate(Vector<float, 3> t);
void Rotate(float radians);
void Scale(Vector<float, 2> s);
Matrix4 GetTransform();
std::size_t GetTransformDepth() noexcept;

void SetOrthographic(Vector<float, 2> topLeft, Vector<float, 2> bottomRight);
// Pixel coordinates: (0, 0) is the top-left corner, y grows downwards.
void SetOrthographic(Vector<float, 2> size);
void SetPerspective(Vector<float, 2> size, float fieldOfView, Vector<float, 3> eye, Vector<float, 3> target,
                    Vector<float, 3> up, float near, float far);
void SetProjection(const Matrix4& projection);
Matrix4 GetProjection() noexcept;

void SetColor(Vector<float, 4> colour) noexcept;
void SetColor(float r, float g, float b, float a) noexcept;
Vector<float, 4> GetColor() noexcept;
// The packed bytes written into batch vertices: R, G, B, A in memory order.
std::uint32_t GetColorBytes() noexcept;
// Each component × 255 truncated, low 8 bits kept (no clamping).
std::uint32_t PackColor(Vector<float, 4> colour) noexcept;

void Clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
void Clear(float r, float g, float b, float a);
void ClearDepth();
void SetDepthTest(bool enabled);
void SetLineSmooth(bool enabled);
// Position and size in pixels with y measured down from the viewport's top.
void SetScissor(Vector<int, 2> position, Vector<int, 2> size);
void DisableScissor();
void SetViewport(int x, int y, int width, int height);
void SetViewport(Vector<int, 2> position, Vector<int, 2> size);
Vector<int, 2> GetViewportSize() noexcept;
Vector<int, 2> GetViewportPosition() noexcept;

void SetBlendMode(BlendMode mode);
BlendMode GetBlendMode() noexcept;
void ApplyBlendMode();

// Empty selects the default shader.
void SetShader(std::shared_ptr<Shader> shader);
std::shared_ptr<Shader> GetDefaultShader() noexcept;
// No flush: callers flush first.
void SetTexture(std::shared_ptr<ImageTexture> texture);
std::shared_ptr<ImageTexture> GetTexture() noexcept;
void CreateWhiteTexture();
void SetCanvas(std::shared_ptr<Canvas> canvas);
void ResetCanvas();
// Back to the frame defaults: window target, default shader, identity
// transform, no scissor, alpha blending.
void Reset();
void UploadTransform();
// The bound mesh's buffer to the current shader's attributes, by name.
void BindVertexFormat(const std::shared_ptr<VertexFormat>& format);

void GLAPIENTRY DebugCallback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                              const GLchar* message, const void* user);

// Batched primitives, in the current colour; y grows downwards under the
// pixel projection.
void DrawRectangle(Vector<float, 2> position, Vector<float, 2> size);
void DrawRectangle(float x, float y, float width, float height);
void DrawGradientRectangle(Vector<float, 2> position, Vector<float, 2> size, Vector<float, 4> top,
                           Vector<float, 4> bottom);
void DrawTexturedRectangle(const std::shared_ptr<ImageTexture>& texture, Vector<float, 2> position,
                           Vector<float, 2> size, Vector<float, 2> uvMin, Vector<float, 2> uvMax);
// Texture pixel origin lands on position; the picture is scaled, then
// rotated about it.
void DrawTexture(const std::shared_ptr<ImageTexture>& texture, Vector<float, 2> position, float angle,
                 Vector<float, 2> scale, Vector<float, 2> origin);
// Points 0-1, 2-3 ... are separate segments; an odd last point has no
// partner. Any number of points: long runs go in chunks of whole segments.
void DrawLines(const Vector<float, 2>* points, std::size_t count);

// Drawn at once with the mesh's own buffers, placed by the transform.
void DrawMesh(const std::shared_ptr<Mesh>& mesh, Vector<float, 2> position, float angle, Vector<float, 2> scale,
              Vector<float, 2> origin);
void DrawMeshInstanced(const std::shared_ptr<Mesh>& mesh, std::uint32_t instances, Vector<float, 3> position,
                       float angle, Vector<float, 3> scale, Vector<float, 3> origin);

// A text's mesh, rebuilt when it changed; an empty text draws nothing.
void DrawText(const std::shared_ptr<Text>& text, Vector<float, 2> position, float angle, Vector<float, 2> scale);
// The font of DrawString; null makes DrawString draw nothing.
void SetFont(std::shared_ptr<Font> font);
// A one-off string in the current colour through the shared text.
void DrawString(std::string_view text, Vector<float, 2> position, float angle, Vector<float, 2> scale);

// The plots' default font, set by the application at start-up; unset, the
// shared "SEGOEUI" at 16 pixels (which may be empty when no font loads).
void SetDefaultFont(std::shared_ptr<Font> font);
std::shared_ptr<Font> GetDefaultFont();

// What is pending in the batch (for the windows' frame end and tests).
std::uint32_t GetPendingVertices() noexcept;
std::uint32_t GetPendingIndices() noexcept;
GLenum GetBatchPrimitive() noexcept;

} // namespace Graphics
} // namespace qel
