#include "App/Overlay/GerberOverlay.hpp"

#include "App/Overlay/OverlayQuad.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

namespace qel {

namespace {

constexpr int kMaxPictureSide = 2048;
constexpr std::string_view kCaption = "Sondrake";

// The quad all Gerber overlays share while any holds it.
std::shared_ptr<Mesh> SharedGerberQuad()
{
    static std::weak_ptr<Mesh> shared;
    if (auto quad = shared.lock())
        return quad;
    auto quad = MakeOverlayQuad();
    shared = quad;
    return quad;
}

int PictureSide(float scaled) noexcept
{
    // NaN (both extents 0) counts as below 1.
    if (!(scaled >= 1.0f))
        return 1;
    const float rounded = std::ceil(scaled);
    return rounded >= static_cast<float>(kMaxPictureSide) ? kMaxPictureSide : static_cast<int>(rounded);
}

struct BoundingBox {
    float minX, minY, maxX, maxY;
};

// Of a geometry with at least one position.
BoundingBox Bounds(const GerberGeometry& geometry) noexcept
{
    BoundingBox box{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& p : geometry.strip) {
        box.minX = std::min(box.minX, p.x());
        box.maxX = std::max(box.maxX, p.x());
        box.minY = std::min(box.minY, p.y());
        box.maxY = std::max(box.maxY, p.y());
    }
    return box;
}

// Width and height in millimetres; (0, 0) without geometry.
Vector<float, 2> Extent(const GerberGeometry& geometry) noexcept
{
    if (geometry.strip.empty())
        return {};
    const BoundingBox box = Bounds(geometry);
    return {{box.maxX - box.minX, box.maxY - box.minY}};
}

} // namespace

GerberOverlay::GerberOverlay(std::string_view source) : source_(source)
{
    Rasterize();
}

const std::string& GerberOverlay::GetTypeTag() const
{
    static const std::string tag = "GerbOv";
    return tag;
}

std::string GerberOverlay::Serialize() const
{
    std::string body;
    SerializeValue(body, static_cast<std::uint64_t>(source_.size()));
    body += source_;
    return body;
}

void GerberOverlay::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    const auto length = ViewDeserializeValue<std::uint64_t>(body);
    VerifyAvailable(body, length);
    source_.assign(body.substr(0, length));
    body.remove_prefix(length);
    Rasterize();
}

Vector<int, 2> GerberOverlay::PictureSize(float widthMM, float heightMM) noexcept
{
    const float scale = std::min(static_cast<float>(kMaxPictureSide) / heightMM,
                                 static_cast<float>(kMaxPictureSide) / widthMM);
    return {{PictureSide(scale * widthMM), PictureSide(scale * heightMM)}};
}

std::shared_ptr<GerberOverlay> GerberOverlay::FromAcceptedText(std::string_view source)
{
    auto overlay = std::make_shared<GerberOverlay>();
    overlay->source_ = source;
    overlay->Rasterize(Rejection::Throw);
    return overlay;
}

void GerberOverlay::Rasterize()
{
    Rasterize(Rejection::Report);
}

void GerberOverlay::Rasterize(Rejection rejection)
{
    GerberGeometry geometry;
    try {
        ProcessGerber(geometry, source_, report_);
    } catch (const std::exception& e) {
        const std::string message = fmt::format("Gerber file failed to load: {}", e.what());
        LogError(message);
        // The importer says itself that the Gerber file failed: the reader's
        // own reason is all it needs, with the reader's throw site.
        if (rejection == Rejection::Throw)
            throw;
        ShowOverlayError(message, kCaption);
        return;
    }
    physicalSize_ = Extent(geometry) * 0.001f;
    // Clear shapes alone erase nothing: the picture is as empty as without
    // any.
    drawsNothing_ = std::none_of(geometry.runs.begin(), geometry.runs.end(),
                                 [](const GerberGeometry::Run& run) { return run.dark; });
    // Text after an early end code (M00* above the strokes) is not read:
    // the file may well hold more.
    if (drawsNothing_ && report_.textAfterEnd)
        LogWarning(fmt::format("gerber: the file holds nothing to draw before its end code {} on line {}",
                               report_.endCode, report_.endLine));
    else if (drawsNothing_)
        LogWarning("gerber: the file holds nothing to draw");
    // Without the engine (a headless reader of project files) the overlay
    // keeps its text and size and draws as its placeholder.
    if (!Graphics::IsLoaded())
        return;
    quad_ = SharedGerberQuad();
    Paint(geometry);
    quad_->SetTexture(texture_);
}

void GerberOverlay::Paint(const GerberGeometry& geometry)
{
    // A layer without geometry has no extent: a picture of one pixel of the
    // background, and no size on the bed (its project must still reopen).
    if (geometry.strip.empty()) {
        Image pixel(1, 1, 4, PixelFormat::U8);
        const std::uint8_t background[4] = {0, 0, 127, 255};
        std::copy(std::begin(background), std::end(background), pixel.GetData());
        texture_ = std::make_shared<ImageTexture>(pixel, true);
        return;
    }

    // The strip goes up block by block, as the reader stored it: the layer's
    // points are never held twice in memory on this side.
    const auto vertexCount = static_cast<std::uint32_t>(geometry.strip.size());
    constexpr std::uint64_t kPointBytes = sizeof(GerberPoints::Point);
    auto format = std::make_shared<VertexFormat>();
    format->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, 2);
    format->SetSize(kPointBytes);
    auto mesh = std::make_shared<Mesh>(format, vertexCount, Mesh::PrimitiveType::TriangleStrip);
    std::uint64_t offset = 0;
    for (std::size_t k = 0; k < geometry.strip.BlockCount(); ++k) {
        const std::span<const GerberPoints::Point> block = geometry.strip.Block(k);
        mesh->UpdateVertices(offset, block.data(), block.size() * kPointBytes);
        offset += block.size() * kPointBytes;
    }

    auto shader = std::make_shared<Shader>(fs::ReadFile("assets/default_vert.glsl"),
                                           fs::ReadFile("assets/shaders/gerber_drawing_frag.glsl"));
    // The caller's shader, target and colour come back however painting
    // ends.
    struct Restore {
        std::shared_ptr<Shader> shader = Graphics::GetShader();
        std::shared_ptr<Canvas> canvas = Graphics::GetCanvas();
        Vector<float, 4> colour = Graphics::GetColor();
        ~Restore()
        {
            Graphics::SetCanvas(canvas);
            Graphics::SetShader(shader);
            Graphics::SetColor(colour);
        }
    } restore;
    Graphics::SetShader(shader);

    const auto [minX, minY, maxX, maxY] = Bounds(geometry);
    const Vector<int, 2> size = PictureSize(maxX - minX, maxY - minY);

    const auto canvas = std::make_shared<Canvas>(size, 4, PixelFormat::U8);
    Graphics::SetCanvas(canvas);
    Graphics::Clear(0.0f, 0.0f, 0.5f, 1.0f);
    Graphics::ResetTransform();
    Graphics::SetViewport(0, 0, size.x(), size.y());
    Graphics::SetOrthographic(Vector<float, 2>{{minX, minY}}, Vector<float, 2>{{maxX, maxY}});
    // Run by run in file order, the draw colour saying the run's polarity
    // to the shader: white dark, black clear.
    for (std::size_t r = 0; r < geometry.runs.size(); ++r) {
        const GerberGeometry::Run& run = geometry.runs[r];
        const std::uint32_t end = r + 1 < geometry.runs.size() ? geometry.runs[r + 1].first : vertexCount;
        const float level = run.dark ? 1.0f : 0.0f;
        Graphics::SetColor(level, level, level, 1.0f);
        mesh->SetDrawRange(run.first, end - run.first);
        Graphics::DrawMesh(mesh, {}, 0.0f, Vector<float, 2>{{1.0f, 1.0f}}, {});
    }
    Graphics::Flush();
    texture_ = std::make_shared<ImageTexture>(canvas->GetImage(), true);
}

void GerberOverlay::Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const
{
    PushOverlayTransform(position.x(), position.y(), rotation, size.x(), size.y());
    if (quad_ && texture_) {
        quad_->SetTexture(texture_);
        Graphics::DrawMesh(quad_, {}, 0.0f, Vector<float, 2>{{1.0f, 1.0f}}, {});
    } else {
        const Vector<float, 4> colour = Graphics::GetColor();
        Graphics::SetColor(0.5f, 0.0f, 0.0f, colour.w());
        Graphics::DrawRectangle(0.0f, 0.0f, 1.0f, 1.0f);
        Graphics::SetColor(colour);
    }
    Graphics::Pop(1);
}

Vector<float, 2> GerberOverlay::GetSize() const
{
    if (!texture_)
        return {{32.0f, 32.0f}};
    return {{static_cast<float>(texture_->GetWidth()), static_cast<float>(texture_->GetHeight())}};
}

} // namespace qel
