/*
 * Draws and drives the colour bar. Setters and mouse handlers raise two dirty flags, and Draw
 * lazily rebuilds the frame mesh, then the bar mesh and labels, before submitting all three.
 * RebuildFrame fixes the inner rectangle that RebuildBar lays the bar and handles into. RebuildBar
 * in turn fixes the handle rectangles that RebuildLabels centres text on and the mouse handlers
 * hit-test, so that order must hold. All geometry goes through Upload as coloured quads turned
 * into indexed triangles. Dragging maps a pointer height back to a value with the inverse of
 * ValueToY, clamped between the data range and the other handle.
 */
#include "SDX/Graphics/Plot/VerticalScaler.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qel {

namespace {

namespace G = Graphics;

// Positions and colours only: 12 bytes a vertex.
struct ScalerVertex {
    Vector<float, 2> position;
    std::uint32_t color = 0;
};
// The format below reads the colour at byte offset 8 with a 12-byte stride, so the struct must
// stay two floats plus four bytes with no padding.
static_assert(sizeof(ScalerVertex) == 12);

std::shared_ptr<VertexFormat> MakeScalerFormat()
{
    auto format = std::make_shared<VertexFormat>();
    // Offset 0 holds the two position floats (8 bytes), so the four colour bytes start at offset 8
    // and are read as normalized bytes.
    format->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, 2);
    format->AddAttribute("VertexColor", 8, VertexFormat::AttributeType::NormalizedByte, 4);
    format->SetSize(sizeof(ScalerVertex));
    return format;
}

// One format per mesh kind for every scaler of the process, made on first use
// (the engine must be loaded by then).
const std::shared_ptr<VertexFormat>& FrameFormat()
{
    static const auto format = MakeScalerFormat();
    return format;
}
const std::shared_ptr<VertexFormat>& BarFormat()
{
    static const auto format = MakeScalerFormat();
    return format;
}

// Maps 0 to 255 channels to 0 to 1 floats, e.g. an alpha of 128 becomes 128 / 255, about 0.502.
constexpr Vector<float, 4> Rgba(int r, int g, int b, int a) noexcept
{
    return {{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
             static_cast<float>(a) / 255.0f}};
}

constexpr Vector<float, 4> kHandleFill = Rgba(0, 0, 0, 128);
constexpr Vector<float, 4> kEdgeLight = Rgba(64, 64, 64, 128);
constexpr Vector<float, 4> kEdgeDark = Rgba(0, 0, 0, 128);
constexpr int kStops = 6;

bool Differs(Vector<float, 2> a, Vector<float, 2> b) noexcept
{
    // A NaN component never equals itself, so it always counts as a change.
    return !(a.x() == b.x()) || !(a.y() == b.y());
}

} // namespace

// A quad in element pixels with a colour per corner: top-left, top-right,
// bottom-right, bottom-left.
struct VerticalScaler::Quad {
    // x and y are the top-left corner; topColour goes to both upper corners and bottomColour to
    // both lower ones, so a quad can shade only vertically.
    float x, y, w, h;
    Vector<float, 4> topColour;
    Vector<float, 4> bottomColour;
};

VerticalScaler::VerticalScaler() = default;
VerticalScaler::~VerticalScaler() = default;

std::string VerticalScaler::FormatValue(float value)
{
    // Rounds to one decimal, e.g. -3.14159 gives "-3.1" and 99.96 gives "100.0".
    return fmt::format("{:.1f}", value);
}

void VerticalScaler::SetDPIScale(float scale)
{
    // The negated comparison also rejects NaN, which fails every comparison, and an unchanged
    // scale returns before any signal fires.
    if (!(scale > 0.0f) || !std::isfinite(scale) || scale == dpiScale_)
        return;
    dpiScale_ = scale;
    // The labels take a font of the new size; the frame and handles follow.
    labelText_.reset();
    layoutDirty_ = true;
    AppearanceChanged();
    RedrawRequested();
}

float VerticalScaler::MinimumWidth(float scale) noexcept
{
    // Example: scale 1.5 gives floor(96) = 96 and 1.25 gives 80, while a non-positive or
    // non-finite scale falls back to 64.
    return std::floor(kMinimumWidth * (scale > 0.0f && std::isfinite(scale) ? scale : 1.0f));
}

float VerticalScaler::HandleHeight() const noexcept
{
    // Floored to whole pixels, e.g. 40 at scale 1.25 gives 50.
    return std::floor(kHandleHeight * dpiScale_);
}

float VerticalScaler::Line() const noexcept
{
    return std::floor(2.0f * dpiScale_);
}

unsigned VerticalScaler::LabelFontSize() const noexcept
{
    // Truncates toward zero, e.g. 16 at scale 1.1 gives 17 (from 17.6) and at 1.25 gives 20.
    return static_cast<unsigned>(static_cast<float>(kLabelFontSize) * dpiScale_);
}

void VerticalScaler::SetPosition(Vector<float, 2> position)
{
    // Only a real change marks the layout dirty, so repeating the same value rebuilds nothing;
    // unlike SetDPIScale, no signal fires here.
    if (!Differs(position, position_))
        return;
    position_ = position;
    layoutDirty_ = true;
}

void VerticalScaler::SetSize(Vector<float, 2> size)
{
    if (!Differs(size, size_))
        return;
    size_ = size;
    layoutDirty_ = true;
}

bool VerticalScaler::HasScale() const noexcept
{
    // The bar is the inner frame minus one handle height at each end, so it is empty whenever the
    // inner frame is no taller than two handles.
    const float bar = barBottom_ - barTop_;
    const float range = dataMax_ - dataMin_;
    return std::isfinite(bar) && bar > 0.0f && std::isfinite(range) && range > 0.0f;
}

float VerticalScaler::ValueToY(float value) const noexcept
{
    const float range = dataMax_ - dataMin_;
    // Without a range every value sits at the bar top: the handles then
    // cover the whole bar between them instead of landing on a NaN.
    const float t = range > 0.0f && std::isfinite(range) ? (value - dataMin_) / range : 1.0f;
    // t = 1 (the maximum) maps to barTop_ and t = 0 to barBottom_; e.g. range 0..100 and bar
    // 50..250 put value 25 at t 0.25, y = 50 + 0.75 * 200 = 200.
    const float y = barTop_ + (1.0f - t) * (barBottom_ - barTop_);
    // An infinite value would give a non-finite y, which falls back to the bar top.
    return std::isfinite(y) ? y : barTop_;
}

void VerticalScaler::Draw()
{
    // Until the user has grabbed a handle, each draw snaps the shown range to the data range.
    if (!userAdjusted_ && (shownLower_ != dataMin_ || shownUpper_ != dataMax_)) {
        shownLower_ = dataMin_;
        shownUpper_ = dataMax_;
        labelsDirty_ = true;
    }
    // A layout change moves the inner rectangle, so the bar and labels placed inside it are
    // rebuilt after it in the same draw.
    if (layoutDirty_) {
        RebuildFrame();
        layoutDirty_ = false;
        labelsDirty_ = true;
    }
    if (labelsDirty_) {
        RebuildBar();
        RebuildLabels();
        labelsDirty_ = false;
    }
    G::SetColor(PlotPalette::kWhite);
    // All three are drawn at the origin with unit scale, because their vertices already include
    // position_ in element pixels.
    if (frameMesh_)
        G::DrawMesh(frameMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    if (barMesh_)
        G::DrawMesh(barMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    if (labelText_)
        G::DrawText(labelText_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
}

// Each quad becomes four vertices in the order top-left, top-right, bottom-right, bottom-left,
// plus triangles (b, b+1, b+2) and (b, b+2, b+3); the second quad has b = 4 and yields 4, 5, 6, 4,
// 6, 7.
void VerticalScaler::Upload(std::shared_ptr<Mesh>& mesh, const std::shared_ptr<VertexFormat>& format,
                            const std::vector<Quad>& quads)
{
    std::vector<ScalerVertex> vertices;
    std::vector<std::uint32_t> indices;
    vertices.reserve(quads.size() * 4);
    indices.reserve(quads.size() * 6);
    for (const Quad& q : quads) {
        const std::uint32_t top = G::PackColor(q.topColour);
        const std::uint32_t bottom = G::PackColor(q.bottomColour);
        const auto b = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back({{{q.x, q.y}}, top});
        vertices.push_back({{{q.x + q.w, q.y}}, top});
        vertices.push_back({{{q.x + q.w, q.y + q.h}}, bottom});
        vertices.push_back({{{q.x, q.y + q.h}}, bottom});
        for (const std::uint32_t i : {b, b + 1, b + 2, b, b + 2, b + 3})
            indices.push_back(i);
    }
    const auto count = static_cast<std::uint32_t>(vertices.size());
    // A mesh is reallocated only when it holds fewer vertices than needed; a larger one is reused,
    // and the fresh index list references only the new vertices.
    if (!mesh || mesh->GetVertexCapacity() < count)
        mesh = std::make_shared<Mesh>(format, count, Mesh::PrimitiveType::Triangles);
    // The count is widened to 64 bits before multiplying by the 12-byte stride.
    mesh->UpdateVertices(0, vertices.data(), std::uint64_t{count} * sizeof(ScalerVertex));
    mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), true);
}

void VerticalScaler::RebuildFrame()
{
    const float x = position_.x();
    const float y = position_.y();
    const float w = size_.x();
    const float h = size_.y();
    const float t = Line();
    const Vector<float, 4> white = PlotPalette::kWhite;
    // Four strips of thickness t, inset by t from the element edge: top, bottom, left and right.
    const std::vector<Quad> quads{
        {x + t, y + t, w - 2.0f * t, t, white, white},
        {x + t, y + h - 2.0f * t, w - 2.0f * t, t, white, white},
        {x + t, y + t, t, h - 2.0f * t, white, white},
        {x + w - 2.0f * t, y + t, t, h - 2.0f * t, white, white},
    };
    Upload(frameMesh_, FrameFormat(), quads);
    // Starts past the border, 2t in from each edge, e.g. a 64 by 300 element at t = 2 gives a 56
    // by 292 inner rectangle offset by 4.
    inner_ = {x + 2.0f * t, y + 2.0f * t, w - 4.0f * t, h - 4.0f * t};
}

void VerticalScaler::RebuildBar()
{
    const Rect& in = inner_;
    const float handle = HandleHeight();
    // One handle height is left at each end, so a handle at the maximum sits above the bar and one
    // at the minimum below it.
    barTop_ = in.y + handle;
    barBottom_ = in.y + in.h - handle;
    float yHigh = ValueToY(shownUpper_);
    float yLow = ValueToY(shownLower_);
    if (!(dataMax_ - dataMin_ > 0.0f)) {
        // No range: the ramp fills the whole bar.
        yHigh = barTop_;
        yLow = barBottom_;
    }
    // The upper handle's bottom edge rests on yHigh and the lower handle's top edge on yLow, so
    // the ramp lies exactly between them.
    upperHandle_ = {in.x, yHigh - handle, in.w, handle};
    lowerHandle_ = {in.x, yLow, in.w, handle};

    const Vector<float, 4>* ramp = PlotPalette::kRamp;
    std::vector<Quad> quads;
    quads.reserve(4 + (kStops - 1) + 8);
    // Above the upper handle the bar is flat in the last ramp colour, and below the lower handle
    // in the first, so values outside the shown range show the end colours; each handle quad
    // follows the fill it overlaps.
    quads.push_back({in.x, in.y, in.w, yHigh - in.y, ramp[kStops - 1], ramp[kStops - 1]});
    quads.push_back({upperHandle_.x, upperHandle_.y, upperHandle_.w, upperHandle_.h, kHandleFill, kHandleFill});
    quads.push_back({in.x, yLow, in.w, in.h - (yLow - in.y), ramp[0], ramp[0]});
    quads.push_back({lowerHandle_.x, lowerHandle_.y, lowerHandle_.w, lowerHandle_.h, kHandleFill, kHandleFill});
    // The span from yHigh to yLow splits into five equal bands, each blending from one stop to the
    // next, topmost from ramp[5] to ramp[4]; e.g. yHigh 100 and yLow 300 give 40-pixel bands.
    const float band = (yLow - yHigh) / static_cast<float>(kStops - 1);
    for (int j = 0; j < kStops - 1; ++j)
        quads.push_back({in.x, yHigh + static_cast<float>(j) * band, in.w, band, ramp[kStops - 1 - j],
                         ramp[kStops - 2 - j]});
    const float t = Line();
    // Each handle gets a bevel: a light top line, a dark bottom line, and side lines shading from
    // light to dark.
    for (const Rect& r : {upperHandle_, lowerHandle_}) {
        quads.push_back({r.x, r.y, r.w, t, kEdgeLight, kEdgeLight});
        quads.push_back({r.x, r.y + r.h - t, r.w, t, kEdgeDark, kEdgeDark});
        quads.push_back({r.x, r.y + t, t, r.h - 2.0f * t, kEdgeLight, kEdgeDark});
        quads.push_back({r.x + r.w - t, r.y + t, t, r.h - 2.0f * t, kEdgeLight, kEdgeDark});
    }
    Upload(barMesh_, BarFormat(), quads);
}

void VerticalScaler::RebuildLabels()
{
    // The font is made only when missing, i.e. on the first rebuild or after SetDPIScale reset it.
    // A failed load is retried on the next rebuild, and meanwhile labels are laid out unmeasured
    // but not drawn.
    if (!labelText_) {
        auto font = Font::Get("ARIAL", LabelFontSize());
        if (!font)
            LogError("The colour scale's label font could not be loaded");
        else
            labelText_ = std::make_shared<Text>(std::move(font));
    }
    labels_.clear();
    if (labelText_)
        labelText_->Clear();
    const auto place = [&](float value, const Rect& handle) {
        std::string text = FormatValue(value);
        const Vector<float, 2> measured =
            labelText_ && labelText_->GetFont() ? labelText_->GetFont()->MeasureText(text) : Vector<float, 2>{};
        // Centred in the handle; a label wider than the handle keeps its
        // start (the sign) and loses its end instead.
        const Vector<float, 2> at{{std::max(std::floor(handle.x + handle.w / 2.0f - measured.x() / 2.0f), handle.x),
                                   std::floor(handle.y + handle.h / 2.0f - measured.y() / 2.0f)}};
        if (labelText_)
            labelText_->Add(text, PlotPalette::kWhite, at, 0.0f, {{1.0f, 1.0f}});
        // labels_ keeps the layout even without a font, for GetLabels.
        labels_.push_back({std::move(text), at});
    };
    place(shownUpper_, upperHandle_);
    place(shownLower_, lowerHandle_);
}

void VerticalScaler::OnMouseDown(int button)
{
    // Only button 0 starts a drag; a press away from both handles sets drag_ to None, since hover_
    // is None then.
    if (button != 0)
        return;
    drag_ = hover_;
    if (drag_ == Upper) {
        userAdjusted_ = true;
        // The offset is the pointer's distance from the edge that marks the value (the upper
        // handle's bottom, the lower's top), so the handle does not jump to the pointer on the
        // first move.
        dragOffset_ = (upperHandle_.y + upperHandle_.h) - lastMouse_.y();
    } else if (drag_ == Lower) {
        userAdjusted_ = true;
        dragOffset_ = lowerHandle_.y - lastMouse_.y();
    }
}

void VerticalScaler::OnMouseMove(Vector<float, 2> position)
{
    lastMouse_ = position;
    if (drag_ != None) {
        // A bar without a scale has no value under the pointer: the handle
        // stays rather than turning the shown range into NaN.
        if (!HasScale() || !std::isfinite(position.y()))
            return;
        // Inverse of ValueToY applied to that edge, e.g. range 0..100 and bar 50..250 with the
        // edge at 200 give 0 + (1 - 150 / 200) * 100 = 25.
        const float v = dataMin_ + (1.0f - (position.y() + dragOffset_ - barTop_) / (barBottom_ - barTop_)) *
                                       (dataMax_ - dataMin_);
        if (drag_ == Upper) {
            // The upper value is clamped into [shownLower_, dataMax_] and the lower into
            // [dataMin_, shownUpper_], so the handles can meet but never cross.
            if (v > dataMax_)
                shownUpper_ = dataMax_;
            else if (v < shownLower_)
                shownUpper_ = shownLower_;
            else
                shownUpper_ = v;
        } else {
            if (v > shownUpper_)
                shownLower_ = shownUpper_;
            else if (v < dataMin_)
                shownLower_ = dataMin_;
            else
                shownLower_ = v;
        }
        // Each move during a drag emits all three signals, even when clamping left the value
        // unchanged.
        labelsDirty_ = true;
        RangeChanged();
        AppearanceChanged();
        RedrawRequested();
        return;
    }
    int hover = hover_;
    // Where both rectangles contain the point, the upper handle wins; a pointer over neither that
    // was already over none changes nothing.
    if (upperHandle_.Contains(position))
        hover = Upper;
    else if (lowerHandle_.Contains(position))
        hover = Lower;
    else if (hover_ != None)
        hover = None;
    else
        return;
    const bool changed = hover != hover_;
    hover_ = hover;
    labelsDirty_ = true;
    AppearanceChanged();
    if (changed)
        RedrawRequested();
}

void VerticalScaler::OnMouseUp(int)
{
    // A release without a drag does nothing, while any button ends a drag.
    if (drag_ == None)
        return;
    drag_ = None;
    labelsDirty_ = true;
    AppearanceChanged();
    RedrawRequested();
}

void VerticalScaler::SetDataRange(float minimum, float maximum)
{
    if (!std::isfinite(minimum) || !std::isfinite(maximum)) {
        LogError("Colour scale: the data range {} to {} is not finite and was ignored", minimum, maximum);
        return;
    }
    if (minimum == dataMin_ && maximum == dataMax_)
        return;
    const float oldMin = dataMin_;
    const float oldMax = dataMax_;
    dataMin_ = minimum;
    dataMax_ = maximum;
    const float lower = shownLower_;
    const float upper = shownUpper_;
    // A shown end that sat on the old limit follows the new one, others are clamped into it; e.g.
    // data 0..100 shown 20..100, then new data 0..50, keeps lower 20 and moves upper to 50.
    if (minimum > shownLower_ || shownLower_ == oldMin)
        shownLower_ = minimum;
    else if (maximum < shownLower_)
        shownLower_ = maximum;
    if (maximum < shownUpper_ || shownUpper_ == oldMax)
        shownUpper_ = maximum;
    else if (minimum > shownUpper_)
        shownUpper_ = minimum;
    labelsDirty_ = true;
    // RangeChanged fires only when a shown end moved, but AppearanceChanged fires for every new
    // data range since the ramp and labels may change.
    if (shownLower_ != lower || shownUpper_ != upper)
        RangeChanged();
    AppearanceChanged();
}

void VerticalScaler::SetShownRange(float lower, float upper)
{
    if (!std::isfinite(lower) || !std::isfinite(upper) || lower > upper) {
        LogError("Colour scale: the shown range {} to {} is not valid and was ignored", lower, upper);
        return;
    }
    // The std::max keeps the clamp's high bound no lower than its low bound; should dataMax_ lie
    // below dataMin_, both ends collapse to dataMin_.
    lower = std::clamp(lower, dataMin_, std::max(dataMin_, dataMax_));
    upper = std::clamp(upper, dataMin_, std::max(dataMin_, dataMax_));
    // Marked as user-adjusted before the equality check, so Draw stops following the data range
    // even when the values already match.
    userAdjusted_ = true;
    if (lower == shownLower_ && upper == shownUpper_)
        return;
    shownLower_ = lower;
    shownUpper_ = upper;
    labelsDirty_ = true;
    AppearanceChanged();
}

} // namespace qel
