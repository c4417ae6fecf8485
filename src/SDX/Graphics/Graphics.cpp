#include "SDX/Graphics/Graphics.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Text.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qel::Graphics {

namespace {

// The drawing state beyond the engine state record. Not guarded: GUI thread
// only.
struct DrawingState {
    Vector<int, 2> viewportSize{};
    Vector<int, 2> viewportPosition{};
    Vector<float, 4> colour{{1.0f, 1.0f, 1.0f, 1.0f}};
    std::uint32_t colourBytes = 0xFFFFFFFFu;
    Matrix4 projection = Matrix4::Zero();
    std::vector<Matrix4> transforms;
    bool transformDirty = false;
    GLenum primitive = GL_TRIANGLES;
    std::vector<Vertex3D> vertices;
    std::vector<std::uint32_t> indices;
    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    std::shared_ptr<Mesh> batchMesh;
    std::shared_ptr<Shader> defaultShader;
    std::shared_ptr<ImageTexture> texture;
    BlendMode blendMode = BlendMode::Alpha;
    std::shared_ptr<Text> sharedText;
    std::shared_ptr<Font> defaultFont;
};

DrawingState& State() noexcept
{
    static DrawingState state;
    return state;
}

Matrix4& Top()
{
    auto& transforms = State().transforms;
    if (transforms.empty())
        transforms.push_back(Matrix4::Identity());
    return transforms.back();
}

void Apply(const Matrix4& x)
{
    Flush();
    Matrix4& top = Top();
    top = Matrix4::Multiply(x, top);
    State().transformDirty = true;
}

// Makes room for a quad or run of line points of the given primitive and
// texture, flushing whatever differs or does not fit.
void Prepare(GLenum primitive, const std::shared_ptr<ImageTexture>& texture, std::uint32_t vertices,
             std::uint32_t indices)
{
    auto& s = State();
    if (s.texture != texture) {
        Flush();
        SetTexture(texture);
    }
    if (s.primitive != primitive) {
        Flush();
        s.primitive = primitive;
    }
    if (kBatchVertices < s.vertexCount + vertices || kBatchIndices < s.indexCount + indices)
        Flush();
}

void AddQuad(const std::shared_ptr<ImageTexture>& texture, const std::array<Vector<float, 2>, 4>& corners,
             const std::array<std::uint32_t, 4>& colours, const std::array<Vector<float, 2>, 4>& uv)
{
    auto& s = State();
    if (s.vertices.size() < kBatchVertices)
        return; // not loaded
    Prepare(GL_TRIANGLES, texture, 4, 6);
    const std::uint32_t b = s.vertexCount;
    for (std::size_t i = 0; i < 4; ++i)
        s.vertices[b + i] = Vertex3D{{{corners[i].x(), corners[i].y(), 0.0f}}, colours[i], uv[i]};
    const std::uint32_t quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
    std::copy(std::begin(quad), std::end(quad), s.indices.begin() + s.indexCount);
    s.vertexCount += 4;
    s.indexCount += 6;
}

constexpr std::array<Vector<float, 2>, 4> kNoUV{};
constexpr std::array<Vector<float, 2>, 4> kStandardUV{
    {{{0.0f, 0.0f}}, {{1.0f, 0.0f}}, {{1.0f, 1.0f}}, {{0.0f, 1.0f}}}};

std::array<Vector<float, 2>, 4> Corners(Vector<float, 2> p, Vector<float, 2> size)
{
    return {{{{p.x(), p.y()}},
             {{p.x() + size.x(), p.y()}},
             {{p.x() + size.x(), p.y() + size.y()}},
             {{p.x(), p.y() + size.y()}}}};
}

std::uint8_t ToByte(float component) noexcept
{
    // Truncated towards zero, low 8 bits kept: out-of-range components wrap
    // as the stored colour always did.
    const auto value = static_cast<std::int64_t>(component * 255.0f);
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFFu);
}

} // namespace

std::uint32_t PackColor(Vector<float, 4> colour) noexcept
{
    const std::uint8_t bytes[4] = {ToByte(colour[0]), ToByte(colour[1]), ToByte(colour[2]), ToByte(colour[3])};
    std::uint32_t packed = 0;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

void Load(gl::Loader loader)
{
    auto& s = State();
    auto& record = GetEngineState();
    SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    s.vertexCount = s.indexCount = 0;
    s.transformDirty = false;
    if (record.loadState == LoadState::NotLoaded) {
        std::lock_guard lock(record.loadMutex);
        if (record.loadState == LoadState::NotLoaded) {
            if (!gl::LoadEntryPoints(loader)) {
                record.loadState = LoadState::Failed;
                throw Error("Failed to load OpenGL.");
            }
            const auto& gl = gl::Get();
            GLint major = 0;
            GLint minor = 0;
            gl.GetIntegerv(GL_MAJOR_VERSION, &major);
            gl.GetIntegerv(GL_MINOR_VERSION, &minor);
            if (major < 4 || (major == 4 && minor < 3))
                throw Error("OpenGL 4.3 is not supported. Please update your graphics drivers.");
            gl.Enable(GL_DEBUG_OUTPUT);
            gl.DebugMessageCallback(&DebugCallback, nullptr);
            record.loadState = LoadState::Loaded;
            ApplyBlendMode();
        }
    }
    if (record.loadState != LoadState::Loaded)
        return;

    s.vertices.assign(kBatchVertices, Vertex3D{});
    s.indices.assign(kBatchIndices, 0);
    s.batchMesh = std::make_shared<Mesh>(VertexFormat::Standard3D(), kBatchVertices, kBatchIndices,
                                         Mesh::PrimitiveType::Triangles);
    const std::string vertexSource = fs::ReadFile("assets/default_vert.glsl");
    const std::string fragmentSource = fs::ReadFile("assets/default_frag.glsl");
    CreateWhiteTexture();
    s.texture = record.whiteTexture;
    const auto& gl = gl::Get();
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, record.whiteTexture->GetHandle());
    s.defaultShader = std::make_shared<Shader>(vertexSource, fragmentSource);
    SetShader(s.defaultShader);
    SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    ResetTransform();
    record.shader->SetUniform("Transform", Top());
    gl.LineWidth(1.0f);
    gl.Enable(GL_LINE_SMOOTH);
}

void Unload()
{
    auto& s = State();
    auto& record = GetEngineState();
    if (record.loadState == LoadState::Loaded) {
        s.vertexCount = s.indexCount = 0;
        if (record.canvas)
            gl::Get().BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl::Get().UseProgram(0);
    }
    // Released while still loaded, so each destructor frees its object.
    record.canvas.reset();
    record.shader.reset();
    s.sharedText.reset();
    s.defaultFont.reset();
    s.texture.reset();
    s.defaultShader.reset();
    s.batchMesh.reset();
    record.whiteTexture.reset();
    s.vertices.clear();
    s.indices.clear();
    s.transforms.clear();
    s.vertexCount = s.indexCount = 0;
    s.transformDirty = false;
    std::lock_guard lock(record.loadMutex);
    record.loadState = LoadState::NotLoaded;
}

void Flush()
{
    auto& s = State();
    if (!IsLoaded() || s.vertexCount == 0)
        return;
    s.batchMesh->UpdateVertices(0, s.vertices.data(), std::uint64_t{s.vertexCount} * sizeof(Vertex3D));
    s.batchMesh->UpdateIndices(0, s.indices.data(), std::uint64_t{s.indexCount} * 4);
    s.batchMesh->SetDrawRange(0, s.indexCount);
    const auto shader = GetShader();
    if (shader && shader->HasUniform("MulColor"))
        shader->SetUniform("MulColor", Vector<float, 4>{{1.0f, 1.0f, 1.0f, 1.0f}});
    s.batchMesh->Bind();
    BindVertexFormat(s.batchMesh->GetFormat());
    UploadTransform();
    gl::Get().DrawElements(s.primitive, static_cast<GLsizei>(s.indexCount), GL_UNSIGNED_INT, nullptr);
    s.vertexCount = s.indexCount = 0;
}

void Push()
{
    auto& transforms = State().transforms;
    transforms.push_back(Top());
}

void Pop(int count)
{
    auto& transforms = State().transforms;
    if (static_cast<std::size_t>(static_cast<unsigned>(count)) >= transforms.size())
        throw Error("Attempted to pop more Transform objects than was pushed");
    Flush();
    transforms.resize(transforms.size() - static_cast<unsigned>(count));
    State().transformDirty = true;
}

void ResetTransform()
{
    Flush();
    auto& s = State();
    s.transforms.clear();
    s.transforms.push_back(Matrix4::Identity());
    s.transformDirty = true;
}

void Translate(Vector<float, 2> t)
{
    Apply(Matrix4::Translation({{t.x(), t.y(), 0.0f}}));
}

void Translate(Vector<float, 3> t)
{
    Apply(Matrix4::Translation(t));
}

void Rotate(float radians)
{
    Apply(Matrix4::RotationZ(radians));
}

void Scale(Vector<float, 2> s)
{
    Apply(Matrix4::Scale({{s.x(), s.y(), 1.0f}}));
}

Matrix4 GetTransform()
{
    return Top();
}

std::size_t GetTransformDepth() noexcept
{
    return State().transforms.size();
}

void SetOrthographic(Vector<float, 2> topLeft, Vector<float, 2> bottomRight)
{
    SetProjection(Matrix4::Orthographic(topLeft.x(), bottomRight.x(), topLeft.y(), bottomRight.y(), -1.0f, 1.0f));
    gl::Get().Disable(GL_DEPTH_TEST);
}

void SetOrthographic(Vector<float, 2> size)
{
    SetOrthographic({{0.0f, 0.0f}}, size);
}

void SetPerspective(Vector<float, 2> size, float fieldOfView, Vector<float, 3> eye, Vector<float, 3> target,
                    Vector<float, 3> up, float near, float far)
{
    SetProjection(Matrix4::Multiply(Matrix4::Perspective(fieldOfView, size.x() / size.y(), near, far),
                                    Matrix4::LookAt(eye, target, up)));
    SetDepthTest(true);
}

void SetProjection(const Matrix4& projection)
{
    Flush();
    State().projection = projection;
    State().transformDirty = true;
}

Matrix4 GetProjection() noexcept
{
    return State().projection;
}

void SetColor(Vector<float, 4> colour) noexcept
{
    State().colour = colour;
    State().colourBytes = PackColor(colour);
}

void SetColor(float r, float g, float b, float a) noexcept
{
    SetColor(Vector<float, 4>{{r, g, b, a}});
}

Vector<float, 4> GetColor() noexcept
{
    return State().colour;
}

std::uint32_t GetColorBytes() noexcept
{
    return State().colourBytes;
}

void Clear(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
{
    Clear(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

void Clear(float r, float g, float b, float a)
{
    const auto& gl = gl::Get();
    gl.ClearColor(r, g, b, a);
    gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void ClearDepth()
{
    const auto& gl = gl::Get();
    gl.ClearDepth(1.0);
    gl.Clear(GL_DEPTH_BUFFER_BIT);
}

void SetDepthTest(bool enabled)
{
    const auto& gl = gl::Get();
    if (enabled) {
        gl.Enable(GL_DEPTH_TEST);
        gl.DepthFunc(GL_LESS);
        gl.DepthMask(GL_TRUE);
    } else {
        gl.Disable(GL_DEPTH_TEST);
    }
}

void SetLineSmooth(bool enabled)
{
    if (enabled)
        gl::Get().Enable(GL_LINE_SMOOTH);
    else
        gl::Get().Disable(GL_LINE_SMOOTH);
    Flush();
}

void SetScissor(Vector<int, 2> position, Vector<int, 2> size)
{
    Flush();
    const auto& gl = gl::Get();
    gl.Enable(GL_SCISSOR_TEST);
    gl.Scissor(position.x(), State().viewportSize.y() - position.y() - size.y(), size.x(), size.y());
}

void DisableScissor()
{
    Flush();
    gl::Get().Disable(GL_SCISSOR_TEST);
}

void SetViewport(int x, int y, int width, int height)
{
    gl::Get().Viewport(x, y, width, height);
    State().viewportPosition = {{x, y}};
    State().viewportSize = {{width, height}};
}

void SetViewport(Vector<int, 2> position, Vector<int, 2> size)
{
    SetViewport(position.x(), position.y(), size.x(), size.y());
}

Vector<int, 2> GetViewportSize() noexcept
{
    return State().viewportSize;
}

Vector<int, 2> GetViewportPosition() noexcept
{
    return State().viewportPosition;
}

void SetBlendMode(BlendMode mode)
{
    if (mode == State().blendMode)
        return;
    Flush();
    State().blendMode = mode;
    ApplyBlendMode();
}

BlendMode GetBlendMode() noexcept
{
    return State().blendMode;
}

void ApplyBlendMode()
{
    const auto& gl = gl::Get();
    switch (State().blendMode) {
    case BlendMode::None:
        gl.Disable(GL_BLEND);
        break;
    case BlendMode::Additive:
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
        gl.BlendEquation(GL_FUNC_ADD);
        break;
    case BlendMode::Subtractive:
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_SRC_ALPHA, GL_ONE);
        gl.BlendEquation(GL_FUNC_REVERSE_SUBTRACT);
        break;
    case BlendMode::Multiply:
        gl.Enable(GL_BLEND);
        gl.BlendFunc(GL_DST_COLOR, GL_ZERO);
        gl.BlendEquation(GL_FUNC_ADD);
        break;
    case BlendMode::Alpha:
    default:
        gl.Enable(GL_BLEND);
        gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl.BlendEquation(GL_FUNC_ADD);
        break;
    }
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void SetShader(std::shared_ptr<Shader> shader)
{
    if (!shader)
        shader = State().defaultShader;
    auto& record = GetEngineState();
    if (shader == record.shader)
        return;
    Flush();
    State().transformDirty = true;
    record.shader = shader;
    gl::Get().UseProgram(shader ? shader->GetHandle() : 0);
    if (State().texture)
        SetTexture(State().texture);
    if (shader)
        shader->BindTextures();
}

std::shared_ptr<Shader> GetDefaultShader() noexcept
{
    return State().defaultShader;
}

void SetTexture(std::shared_ptr<ImageTexture> texture)
{
    State().texture = texture;
    const auto shader = GetShader();
    if (texture && shader && shader->HasUniform("MainImage"))
        shader->SetUniform("MainImage", std::move(texture));
}

std::shared_ptr<ImageTexture> GetTexture() noexcept
{
    return State().texture;
}

void CreateWhiteTexture()
{
    Image white(1, 1, 4, PixelFormat::U8);
    std::memset(white.GetData(), 255, 4);
    GetEngineState().whiteTexture = std::make_shared<ImageTexture>(white, false);
}

void SetCanvas(std::shared_ptr<Canvas> canvas)
{
    auto& record = GetEngineState();
    if (canvas == record.canvas)
        return;
    Flush();
    record.canvas = std::move(canvas);
    gl::Get().BindFramebuffer(GL_FRAMEBUFFER, record.canvas ? record.canvas->GetFramebuffer() : 0);
    ApplyBlendMode();
}

void ResetCanvas()
{
    auto& record = GetEngineState();
    if (!record.canvas)
        return;
    Flush();
    record.canvas.reset();
    gl::Get().BindFramebuffer(GL_FRAMEBUFFER, 0);
    ApplyBlendMode();
}

void Reset()
{
    ResetCanvas();
    SetShader(State().defaultShader);
    ResetTransform();
    Flush();
    gl::Get().Disable(GL_SCISSOR_TEST);
    if (State().blendMode != BlendMode::Alpha) {
        Flush();
        State().blendMode = BlendMode::Alpha;
        ApplyBlendMode();
    }
}

void UploadTransform()
{
    auto& s = State();
    if (!s.transformDirty)
        return;
    if (const auto shader = GetShader())
        shader->SetUniform("Transform", Matrix4::Multiply(s.projection, Top()));
    s.transformDirty = false;
}

void BindVertexFormat(const std::shared_ptr<VertexFormat>& format)
{
    const auto& gl = gl::Get();
    for (GLuint i = 0; i < 16; ++i)
        gl.DisableVertexAttribArray(i);
    const auto shader = GetShader();
    if (!format || !shader)
        return;
    for (const auto& attribute : format->GetAttributes()) {
        const int location = shader->GetAttributeLocation(attribute.name);
        if (location < 0)
            continue;
        const bool isByte = attribute.type == VertexFormat::AttributeType::NormalizedByte;
        gl.EnableVertexAttribArray(static_cast<GLuint>(location));
        gl.VertexAttribPointer(static_cast<GLuint>(location), attribute.components,
                               isByte ? GL_UNSIGNED_BYTE : GL_FLOAT, isByte ? GL_TRUE : GL_FALSE,
                               static_cast<GLsizei>(format->GetStride(attribute)),
                               reinterpret_cast<const void*>(static_cast<std::uintptr_t>(attribute.offset)));
    }
}

void GLAPIENTRY DebugCallback(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void*)
{
    const std::string text = fmt::format("[OpenGL] {}", message ? message : "");
    if (type == GL_DEBUG_TYPE_ERROR)
        LogError(std::string_view(text));
    else
        Log(text);
}

void DrawRectangle(Vector<float, 2> position, Vector<float, 2> size)
{
    const std::uint32_t c = State().colourBytes;
    AddQuad(GetWhiteTexture(), Corners(position, size), {c, c, c, c}, kNoUV);
}

void DrawRectangle(float x, float y, float width, float height)
{
    DrawRectangle({{x, y}}, {{width, height}});
}

void DrawGradientRectangle(Vector<float, 2> position, Vector<float, 2> size, Vector<float, 4> top,
                           Vector<float, 4> bottom)
{
    const std::uint32_t t = PackColor(top);
    const std::uint32_t b = PackColor(bottom);
    AddQuad(GetWhiteTexture(), Corners(position, size), {t, t, b, b}, kNoUV);
}

void DrawTexturedRectangle(const std::shared_ptr<ImageTexture>& texture, Vector<float, 2> position,
                           Vector<float, 2> size, Vector<float, 2> uvMin, Vector<float, 2> uvMax)
{
    if (!texture)
        return;
    const std::uint32_t c = State().colourBytes;
    AddQuad(texture, Corners(position, size), {c, c, c, c},
            {{{{uvMin.x(), uvMin.y()}}, {{uvMax.x(), uvMin.y()}}, {{uvMax.x(), uvMax.y()}}, {{uvMin.x(), uvMax.y()}}}});
}

void DrawTexture(const std::shared_ptr<ImageTexture>& texture, Vector<float, 2> position, float angle,
                 Vector<float, 2> scale, Vector<float, 2> origin)
{
    if (!texture)
        return;
    const auto w = static_cast<float>(texture->GetWidth());
    const auto h = static_cast<float>(texture->GetHeight());
    std::array<Vector<float, 2>, 4> corners{{{{-origin.x() * scale.x(), -origin.y() * scale.y()}},
                                             {{(w - origin.x()) * scale.x(), -origin.y() * scale.y()}},
                                             {{(w - origin.x()) * scale.x(), (h - origin.y()) * scale.y()}},
                                             {{-origin.x() * scale.x(), (h - origin.y()) * scale.y()}}}};
    const Matrix4 rotation = Matrix4::RotationZ(angle);
    for (auto& corner : corners) {
        if (angle != 0.0f)
            corner = Matrix4::TransformPoint(rotation, corner);
        corner += position;
    }
    const std::uint32_t c = State().colourBytes;
    AddQuad(texture, corners, {c, c, c, c}, kStandardUV);
}

void DrawLines(const Vector<float, 2>* points, std::size_t count)
{
    auto& s = State();
    // An odd last point has no partner. Left in the batch it would pair
    // with the first point of the next call into a stray segment, and every
    // segment of that call would be drawn from the wrong pair.
    count -= count % 2;
    if (count < 2 || !points || s.vertices.size() < kBatchVertices)
        return;
    // The batch holds 2048 points: longer runs go in chunks of whole
    // segments, which draws the same segments as one piece would.
    while (count >= 2) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(count, kBatchVertices));
        Prepare(GL_LINES, GetWhiteTexture(), chunk, chunk);
        for (std::uint32_t i = 0; i < chunk; ++i) {
            s.vertices[s.vertexCount] = Vertex3D{{{points[i].x(), points[i].y(), 0.0f}}, s.colourBytes, {}};
            s.indices[s.indexCount] = s.vertexCount;
            ++s.vertexCount;
            ++s.indexCount;
        }
        points += chunk;
        count -= chunk;
    }
}

void DrawMesh(const std::shared_ptr<Mesh>& mesh, Vector<float, 2> position, float angle, Vector<float, 2> scale,
              Vector<float, 2> origin)
{
    DrawMeshInstanced(mesh, 1, {{position.x(), position.y(), 0.0f}}, angle, {{scale.x(), scale.y(), 1.0f}},
                      {{origin.x(), origin.y(), 0.0f}});
}

void DrawMeshInstanced(const std::shared_ptr<Mesh>& mesh, std::uint32_t instances, Vector<float, 3> position,
                       float angle, Vector<float, 3> scale, Vector<float, 3> origin)
{
    if (!mesh || !IsLoaded() || mesh->GetDrawCount() == 0)
        return;
    Flush();
    SetTexture(mesh->GetTexture());
    mesh->Bind();
    BindVertexFormat(mesh->GetFormat());
    GLenum mode = GL_TRIANGLES;
    switch (mesh->GetPrimitive()) {
    case Mesh::PrimitiveType::TriangleStrip: mode = GL_TRIANGLE_STRIP; break;
    case Mesh::PrimitiveType::TriangleFan: mode = GL_TRIANGLE_FAN; break;
    case Mesh::PrimitiveType::Lines: mode = GL_LINES; break;
    case Mesh::PrimitiveType::LineStrip: mode = GL_LINE_STRIP; break;
    default: break;
    }
    const auto squares = [](Vector<float, 3> v) { return v.x() * v.x() + v.y() * v.y() + v.z() * v.z(); };
    const bool hasOrigin = squares(origin) > 0.0f;
    const bool hasPosition = squares(position) > 0.0f;
    const bool hasAngle = angle != 0.0f;
    const bool hasScale = !(scale.x() == 1.0f && scale.y() == 1.0f);
    const bool placed = hasOrigin || hasPosition || hasAngle || hasScale;
    if (placed) {
        Push();
        if (hasOrigin)
            Translate(Vector<float, 3>{{-origin.x(), -origin.y(), -origin.z()}});
        if (hasScale)
            Apply(Matrix4::Scale(scale));
        if (hasAngle)
            Apply(Matrix4::RotationZ(angle));
        if (hasOrigin || hasPosition)
            Translate(position);
    }
    UploadTransform();
    const auto shader = GetShader();
    if (shader && shader->HasUniform("MulColor"))
        shader->SetUniform("MulColor", State().colour);
    // The placement pushes may have rebound nothing, but the mesh stays bound.
    const auto& gl = gl::Get();
    const auto first = mesh->GetDrawFirst();
    const auto count = static_cast<GLsizei>(mesh->GetDrawCount());
    if (mesh->GetIndexCapacity() > 0) {
        const void* offset = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(first) * 4);
        if (instances == 1)
            gl.DrawElements(mode, count, GL_UNSIGNED_INT, offset);
        else
            gl.DrawElementsInstanced(mode, count, GL_UNSIGNED_INT, offset, static_cast<GLsizei>(instances));
    } else if (instances == 1) {
        gl.DrawArrays(mode, static_cast<GLint>(first), count);
    } else {
        gl.DrawArraysInstanced(mode, static_cast<GLint>(first), count, static_cast<GLsizei>(instances));
    }
    if (placed)
        Pop(1);
}

void DrawText(const std::shared_ptr<Text>& text, Vector<float, 2> position, float angle, Vector<float, 2> scale)
{
    if (!text || text->IsEmpty() || !IsLoaded())
        return;
    if (State().primitive != GL_TRIANGLES) {
        Flush();
        State().primitive = GL_TRIANGLES;
    }
    text->UpdateMesh(false);
    DrawMesh(text->GetMesh(), position, angle, scale, {{0.0f, 0.0f}});
}

void SetFont(std::shared_ptr<Font> font)
{
    auto& s = State();
    if (!font) {
        // No font, no string: a text is never made on a missing font.
        s.sharedText.reset();
        return;
    }
    if (s.sharedText)
        s.sharedText->SetFont(std::move(font));
    else
        s.sharedText = std::make_shared<Text>(std::move(font));
}

void DrawString(std::string_view text, Vector<float, 2> position, float angle, Vector<float, 2> scale)
{
    auto& s = State();
    if (!s.sharedText || !IsLoaded())
        return;
    s.sharedText->Clear();
    s.sharedText->Add(text, s.colour, position, angle, scale);
    if (s.primitive != GL_TRIANGLES) {
        Flush();
        s.primitive = GL_TRIANGLES;
    }
    s.sharedText->UpdateMesh(false);
    if (!s.sharedText->IsEmpty())
        DrawMesh(s.sharedText->GetMesh(), {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    s.sharedText->Clear();
}

void SetDefaultFont(std::shared_ptr<Font> font)
{
    State().defaultFont = std::move(font);
}

std::shared_ptr<Font> GetDefaultFont()
{
    if (State().defaultFont)
        return State().defaultFont;
    return Font::Get("SEGOEUI", 16);
}

std::uint32_t GetPendingVertices() noexcept
{
    return State().vertexCount;
}

std::uint32_t GetPendingIndices() noexcept
{
    return State().indexCount;
}

GLenum GetBatchPrimitive() noexcept
{
    return State().primitive;
}

} // namespace qel::Graphics
