/*
 * Draws a spectrum graph of several series over a frequency axis (linear or logarithmic) and an
 * amplitude axis, and turns pointer gestures into hover, selection and zoom. Setters only record
 * state, set some of three dirty flags (axes, data, overlay) and request a redraw. PrepareFrame
 * runs before GetOpaqueArea, GetDataArea and Draw. It settles the shown range, then rebuilds the
 * axes mesh and text, then the series meshes (thinned to pixel columns), then the overlay, in that
 * order, because each stage reads what the one before computed. Draw paints the axes, then the
 * series under a scissor in data coordinates, then the overlay. Hover and selection are kept as
 * series index plus scale, so their axis x can be worked out again whenever the axis changes.
 */
#include "SDX/Graphics/Plot/Graph.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Text.hpp"
#include "SDX/Util/Text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace qel {

namespace {

namespace G = Graphics;

// Interleaved 12-byte vertex: two floats of position at offset 0 (8 bytes), then four normalized
// colour bytes at offset 8. This must match the Vertex struct, which RebuildSeries checks with its
// static_assert.
std::shared_ptr<VertexFormat> MakeGraphFormat()
{
    auto format = std::make_shared<VertexFormat>();
    format->AddAttribute("VertexPosition", 0, VertexFormat::AttributeType::Float, 2);
    format->AddAttribute("VertexColor", 8, VertexFormat::AttributeType::NormalizedByte, 4);
    format->SetSize(12);
    return format;
}

// One instance per kind of mesh for every graph of the process.
const std::shared_ptr<VertexFormat>& LineFormat()
{
    // A function-local static is built once, on the first call, and then shared by every Graph.
    // LineFormat and QuadFormat are separate objects even though their contents are equal.
    static const auto format = MakeGraphFormat();
    return format;
}
const std::shared_ptr<VertexFormat>& QuadFormat()
{
    static const auto format = MakeGraphFormat();
    return format;
}

// Takes the colour by value and replaces only its fourth component, so a palette constant can be
// reused at another opacity.
Vector<float, 4> WithAlpha(Vector<float, 4> colour, float alpha)
{
    colour.w() = alpha;
    return colour;
}

// The values a series holds, which may be fewer than its scale names.
std::uint64_t HeldCount(const GraphSeries& series)
{
    // For example, a scale naming 1024 points with only 1000 values held gives 1000. Every index
    // loop over values must stop here, not at scale.count.
    return std::min<std::uint64_t>(series.scale.count, series.values.size());
}

// The series scale cut to the held count. IndexOf on it can then never return an index past the
// end of values.
GraphSeriesScale HeldScale(const GraphSeries& series)
{
    GraphSeriesScale scale = series.scale;
    scale.count = HeldCount(series);
    return scale;
}

constexpr float kHalfPi = 1.5707964f;

// Equal, with NaN equal to NaN: a range or extent that is not a number must
// not count as changed on every frame, or Draw, which copies the data
// extent into the shown range, would ask for a redraw forever.
bool Same(float a, float b)
{
    // Plain == would report NaN as changed forever, because NaN != NaN.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

// Nearest index to x, clamped into the scale. With start 10, step 2 and count 5 (points 10 to 18),
// x = 13.2 gives (13.2 − 10) / 2 = 1.6, which rounds to index 2, and x = 100 clamps to 18, giving
// index 4. A negative step swaps lo and hi first. An empty scale, a zero step or a NaN x gives 0,
// so callers check the count themselves.
std::uint64_t IndexOf(const GraphSeriesScale& scale, float x) noexcept
{
    if (scale.count == 0 || scale.step == 0.0f || std::isnan(x))
        return 0;
    const double start = scale.start;
    const double step = scale.step;
    const double last = static_cast<double>(scale.count - 1);
    double lo = start;
    double hi = start + last * step;
    if (lo > hi)
        std::swap(lo, hi);
    const double clamped = std::clamp(static_cast<double>(x), lo, hi);
    const double index = std::clamp(std::round((clamped - start) / step), 0.0, last);
    return static_cast<std::uint64_t>(index);
}

// Starts with the engine's default font. Text objects are only made later, in RebuildAxes and
// RebuildOverlay.
Graph::Graph()
    : font_(G::GetDefaultFont())
{
}

Graph::~Graph() = default;

// ---------------------------------------------------------------- setters

void Graph::MarkAll()
{
    // Forces every stage of PrepareFrame to rebuild on the next frame.
    dataDirty_ = true;
    axesDirty_ = true;
    overlayDirty_ = true;
}

// Only the layout depends on size directly. PrepareFrame marks the data dirty as well when the
// plot rectangle it computes differs from the one the series were thinned for.
void Graph::SetSize(Vector<float, 2> size)
{
    if (size.x() == size_.x() && size.y() == size_.y())
        return;
    size_ = size;
    axesDirty_ = true;
    RequestRedraw();
}

// The Text objects are dropped because they were built with the old font. The rebuild functions
// create new ones with the new font, or leave them null when the font is null.
void Graph::SetFont(std::shared_ptr<Font> font)
{
    font_ = std::move(font);
    axesText_.reset();
    overlayText_.reset();
    axesDirty_ = true;
    overlayDirty_ = true;
    RequestRedraw();
}

void Graph::SetTitle(std::string_view text)
{
    title_ = text;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::SetXAxisName(std::string_view text)
{
    xAxisName_ = text;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::SetYAxisName(std::string_view text)
{
    yAxisName_ = text;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::AddSeries(int id, std::string_view name, Vector<float, 4> colour)
{
    // operator[] creates the series or reuses an existing id, which keeps its data, shading and
    // meshes. No flag is set here, so the new legend entry appears with the next rebuild that
    // something else triggers.
    GraphSeries& series = series_[id];
    series.name = name;
    series.colour = colour;
}

void Graph::SetSeriesName(int id, std::string_view name)
{
    if (const auto found = series_.find(id); found != series_.end())
        found->second.name = name;
}

// Copies at most min(scale.count, values.size()) values; for example, a scale of 1024 with 1000
// values stores 1000. Only a change in hasData marks the axes dirty. Every call marks the data and
// overlay dirty, because hover and selection marks read the values.
void Graph::SetSeriesData(int id, const GraphSeriesScale& scale, std::span<const float> values)
{
    const auto found = series_.find(id);
    if (found == series_.end())
        return;
    GraphSeries& series = found->second;
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(scale.count, values.size()));
    series.scale = scale;
    if (count == 0) {
        // Nothing to show: the series keeps its legend entry only.
        if (series.hasData) {
            series.hasData = false;
            axesDirty_ = true;
        }
        series.values.clear();
    } else {
        if (!series.hasData) {
            series.hasData = true;
            axesDirty_ = true;
        }
        series.values.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count));
    }
    dataDirty_ = true;
    overlayDirty_ = true;
    RequestRedraw();
}

// Unknown ids and series that are already empty are ignored without asking for a redraw.
void Graph::ClearSeriesData(int id)
{
    const auto found = series_.find(id);
    if (found == series_.end() || !found->second.hasData)
        return;
    found->second.hasData = false;
    found->second.values.clear();
    dataDirty_ = true;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::RemoveSeries(int id)
{
    series_.erase(id);
}

GraphSeriesScale Graph::GetSeriesScale(int id) const
{
    const auto found = series_.find(id);
    return found == series_.end() ? GraphSeriesScale{} : found->second.scale;
}

const GraphSeries* Graph::FindSeries(int id) const
{
    const auto found = series_.find(id);
    return found == series_.end() ? nullptr : &found->second;
}

// Any mode other than 1 drops the shader, so Draw falls back to the default shading. Setting the
// current mode again returns early, without reading the shader files.
void Graph::SetSeriesShading(int id, int mode)
{
    const auto found = series_.find(id);
    if (found == series_.end() || found->second.shading == mode)
        return;
    GraphSeries& series = found->second;
    if (mode == 1) {
        // Built before anything changes, so a missing or broken asset leaves
        // the series as it was.
        const std::string fragment = fs::ReadFile("assets/shaders/graph_heatmap_frag.glsl");
        const std::string vertex = fs::ReadFile("assets/shaders/graph_heatmap_vert.glsl");
        series.shader = std::make_shared<Shader>(vertex, fragment);
    } else {
        series.shader.reset();
    }
    series.shading = mode;
    dataDirty_ = true;
    RequestRedraw();
}

// Ignored unless the series is in mode 1 and has its shader. The MinY and MaxY uniforms go
// straight into the shader without marking anything dirty, since no mesh changes.
void Graph::SetSeriesShadingRange(int id, float minimum, float maximum)
{
    const auto found = series_.find(id);
    if (found == series_.end() || found->second.shading != 1 || !found->second.shader)
        return;
    found->second.shader->SetUniform("MinY", minimum);
    found->second.shader->SetUniform("MaxY", maximum);
    RequestRedraw();
}

void Graph::AddMarker(std::string_view text, Vector<float, 2> position, Vector<float, 4> colour)
{
    markers_.push_back({std::string(text), position, colour});
    overlayDirty_ = true;
    RequestRedraw();
}

void Graph::ClearMarkers()
{
    markers_.clear();
    overlayDirty_ = true;
    RequestRedraw();
}

// Same() skips NaN-to-NaN updates, so an extent that is not a number does not rebuild the axes on
// every frame.
void Graph::SetDataYMin(float value)
{
    if (Same(value, dataMin_.y()))
        return;
    dataMin_.y() = value;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::SetDataYMax(float value)
{
    if (Same(value, dataMax_.y()))
        return;
    dataMax_.y() = value;
    axesDirty_ = true;
    RequestRedraw();
}

// PrepareFrame calls this on every frame with the shown minimum, so the early return is what keeps
// an unchanged range from rebuilding the axes.
void Graph::SetXMin(float value)
{
    if (Same(value, xMin_))
        return;
    xMin_ = value;
    axesDirty_ = true;
    RequestRedraw();
}

void Graph::SetXMax(float value)
{
    if (Same(value, xMax_))
        return;
    xMax_ = value;
    axesDirty_ = true;
    RequestRedraw();
}

// manualRange_ holds the inverse of the argument.
void Graph::SetAutoRange(bool on)
{
    if (manualRange_ == !on)
        return;
    manualRange_ = !on;
    axesDirty_ = true;
    RequestRedraw();
}

// The selection is dropped because its stored x is a position on the previous axis. All three
// stages are rebuilt because tick positions, series vertices and overlay marks all move.
void Graph::SetLogX(bool on)
{
    if (on == logX_)
        return;
    logX_ = on;
    selectionValid_ = false;
    MarkAll();
    RequestRedraw();
}

// ---------------------------------------------------------------- mapping

bool Graph::XMappingValid() const noexcept
{
    // Checks the range itself, not the layout. On a log axis the minimum must be above zero,
    // otherwise log10 would give −inf or NaN.
    if (!std::isfinite(xMin_) || !std::isfinite(xMax_) || !(xMax_ > xMin_))
        return false;
    return !logX_ || xMin_ > 0.0f;
}

bool Graph::Placeable(float frequency) const noexcept
{
    return std::isfinite(frequency) && (!logX_ || frequency > 0.0f);
}

// Maps a log10 value linearly onto [xMin_, xMax_], so that the linear ScreenX places log positions
// too. With xMin 10 and xMax 1000, lo is 1 and hi is 3, and 100 has log 2, giving (2 − 1) / 2 ×
// 990 + 10 = 505, the middle of the axis.
float Graph::LogToAxis(float logValue) const noexcept
{
    const float lo = std::log10(xMin_);
    const float hi = std::log10(xMax_);
    return (logValue - lo) / (hi - lo) * (xMax_ - xMin_) + xMin_;
}

float Graph::AxisPositionOf(float frequency) const noexcept
{
    // Gives the position that ScreenX expects, for either axis mode. The frequency must be
    // Placeable.
    return logX_ ? LogToAxis(std::log10(frequency)) : frequency;
}

// Inverse of AxisPositionOf. Axis position 505 in the same range gives 10^((3 − 1) × 495 / 990 +
// 1) = 10^2 = 100.
float Graph::FrequencyAt(float axisX) const noexcept
{
    if (!logX_)
        return axisX;
    const float lo = std::log10(xMin_);
    const float hi = std::log10(xMax_);
    return std::pow(10.0f, (hi - lo) * (axisX - xMin_) / (xMax_ - xMin_) + lo);
}

// Linear from axis position to local pixels. It assumes XMappingValid and a laid-out plot.
float Graph::ScreenX(float axisX) const noexcept
{
    return (axisX - xMin_) / (xMax_ - xMin_) * layout_.plotW + layout_.plotX;
}

float Graph::ScreenY(float amplitude) const noexcept
{
    // y grows downwards: yMaxShown_ maps to plotY, and yMinShown_ maps to plotY + plotH.
    return layout_.plotY + (1.0f - (amplitude - yMinShown_) / (yMaxShown_ - yMinShown_)) * layout_.plotH;
}

// The smallest positive frequency held by any series with data, or 0 when there is none. It is
// used as the log axis start. With start −5 and step 2, floor(2.5) + 1 = 3 gives frequency 1. The
// loop steps on in case float rounding left that index at or below zero.
float Graph::FirstPositivePoint() const noexcept
{
    float best = 0.0f;
    for (const auto& [id, series] : series_) {
        const std::uint64_t count = HeldCount(series);
        if (!series.hasData || count == 0)
            continue;
        const GraphSeriesScale& s = series.scale;
        float candidate = 0.0f;
        if (s.start > 0.0f) {
            candidate = s.start;
        } else if (s.step > 0.0f) {
            auto index = static_cast<std::uint64_t>(std::floor(-s.start / s.step)) + 1;
            while (index < count && !(FrequencyOf(s, index) > 0.0f))
                ++index;
            if (index < count)
                candidate = FrequencyOf(s, index);
        }
        if (candidate > 0.0f && (best == 0.0f || candidate < best))
            best = candidate;
    }
    return best;
}

// Without a font every text measures zero, so titles and labels take no room in the layout.
Vector<float, 2> Graph::Measure(std::string_view text) const
{
    return font_ ? font_->MeasureText(text) : Vector<float, 2>{};
}

// ---------------------------------------------------------------- drawing

bool Graph::Drawable() const noexcept
{
    // Written so that a size that is not a number also draws nothing.
    return size_.x() >= 32.0f && size_.y() >= 32.0f;
}

// Claims the plot rectangle only when RebuildAxes found its background opaque, which it shows by a
// non-zero opaqueAxesIndices_. Draw paints that background without blending, so the window can
// skip its own background there.
IEntity::Area Graph::GetOpaqueArea()
{
    if (!Drawable())
        return {};
    // The layout the coming Draw uses, rebuilt now if it must be.
    PrepareFrame();
    const GraphLayout& l = layout_;
    if (opaqueAxesIndices_ == 0 || !(l.plotW > 0.0f) || !(l.plotH > 0.0f))
        return {};
    return {{{l.plotX, l.plotY}}, {{l.plotW, l.plotH}}};
}

IEntity::Area Graph::GetDataArea()
{
    if (!Drawable())
        return {};
    // Runs the same rebuild as Draw, so the area matches the frame about to be drawn. Negative
    // plot sizes are clamped to zero.
    PrepareFrame();
    const GraphLayout& l = layout_;
    return {{{l.plotX, l.plotY}}, {{std::max(0.0f, l.plotW), std::max(0.0f, l.plotH)}}};
}

// Layers from bottom to top: axes backgrounds, grid and frames; then series; then axes text; then
// overlay quads; then overlay text.
void Graph::Draw()
{
    if (!Drawable())
        return;
    PrepareFrame();

    G::SetColor(PlotPalette::kWhite);
    G::SetLineSmooth(true);
    DrawAxesMesh();

    const GraphLayout& l = layout_;
    // Draws the series only when both axes map to a non-empty rectangle. Otherwise axes and
    // overlay are drawn without data.
    if (XMappingValid() && yMaxShown_ > yMinShown_ && l.plotW > 0.0f && l.plotH > 0.0f) {
        G::Push();
        // The log10 of the ends is taken in float, exactly as ColumnMap in the thinning does. The
        // same rounding keeps each vertex in the column the thinning chose for it.
        const float x0 = logX_ ? std::log10(xMin_) : xMin_;
        const float x1 = logX_ ? std::log10(xMax_) : xMax_;
        // Together with the Scale and Translate below, this maps a data point to x = (p.x − x0) ×
        // plotW / (x1 − x0) + plotX and y = (yMaxShown − p.y) × plotH / (yMaxShown − yMinShown) +
        // plotY. For example, with a plot at (50, 20), 400 by 200, x 0 to 100 and y −40 to 20, the
        // point (25, 20) lands on (150, 20).
        G::Translate(Vector<float, 2>{{-x0, -yMaxShown_}});
        G::Scale(Vector<float, 2>{{l.plotW / (x1 - x0), -l.plotH / (yMaxShown_ - yMinShown_)}});
        G::Translate(Vector<float, 2>{{l.plotX, l.plotY}});
        // Truncates to ints; ColumnMap assumes the same truncation for the first shown column and
        // the column count.
        G::SetScissor({{static_cast<int>(l.plotX), static_cast<int>(l.plotY)}},
                      {{static_cast<int>(l.plotW), static_cast<int>(l.plotH)}});
        // Series lines are drawn unsmoothed, which is the rasterisation the thinning's
        // diamond-exit span rule models.
        G::SetLineSmooth(false);
        // Descending ids: the lowest id ends on top.
        for (auto it = series_.rbegin(); it != series_.rend(); ++it) {
            const GraphSeries& series = it->second;
            if (!series.hasData || (!series.mesh && !series.fill))
                continue;
            // Each series sets its own shader, which is null except in shading mode 1, so no
            // series inherits another series' shader.
            G::SetShader(series.shader);
            G::SetColor(series.colour);
            // The fill quads that stand in for dense columns go under the series' own line
            // segments.
            G::DrawMesh(series.fill, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
            G::DrawMesh(series.mesh, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
        }
        G::SetShader({});
        G::DisableScissor();
        G::Pop();
    }

    DrawTextWithShadow(axesText_);
    G::SetColor(PlotPalette::kWhite);
    G::DrawMesh(overlayMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    DrawTextWithShadow(overlayText_);
}

// The shown range and every mesh brought up to date; a second call in the
// same frame finds nothing dirty.
void Graph::PrepareFrame()
{
    // Auto range follows the data extent, and manual range keeps xMin_. SetXMin and SetXMax only
    // mark the axes dirty when the value really changed.
    float shownMin = manualRange_ ? xMin_ : dataMin_.x();
    // A logarithmic axis cannot show 0 Hz or below: it starts at the first
    // positive point instead of turning every position into NaN.
    if (logX_ && !(shownMin > 0.0f)) {
        const float first = FirstPositivePoint();
        if (first > 0.0f)
            shownMin = first;
    }
    SetXMin(shownMin);
    if (!manualRange_)
        SetXMax(dataMax_.x());

    if (axesDirty_) {
        RebuildAxes();
        axesDirty_ = false;
        overlayDirty_ = true;
        // A rebuild of the axes may move the plot rectangle or the shown amplitude range. The
        // series are thinned again only when the columns they were thinned for actually differ.
        // For example, a new title that shifts plotY causes rethinning, while a new axis name that
        // leaves the rectangle alone does not.
        if (!(CurrentColumns() == seriesColumns_))
            dataDirty_ = true;
    }
    if (dataDirty_) {
        // The overlay is rebuilt along with the series, since its marks read series values and the
        // range RebuildAxes set.
        RebuildSeries();
        dataDirty_ = false;
        RebuildOverlay();
        overlayDirty_ = false;
    } else if (overlayDirty_) {
        RebuildOverlay();
        overlayDirty_ = false;
    }
}

// The first opaqueAxesIndices_ indices are the background quads, because RebuildAxes pushes them
// first. With a plot and a legend that makes 2 quads, or 12 indices: 0 to 12 are drawn unblended,
// then the rest blended, and the full range is restored at the end. Without that restore, the next
// frame would fail the draw-range test and draw only the ticks. Any other case draws the whole
// mesh once.
void Graph::DrawAxesMesh()
{
    const std::uint32_t opaque = opaqueAxesIndices_;
    // Over alpha blending an opaque quad writes its own colour whatever lies
    // beneath, so the backgrounds are drawn without blending: the same pixels
    // without reading back the largest part of the window, which a software
    // renderer would pay for every frame. Ticks and frames stay blended.
    if (!axesMesh_ || opaque == 0 || G::GetBlendMode() != G::BlendMode::Alpha ||
        axesMesh_->GetDrawFirst() != 0 || axesMesh_->GetDrawCount() < opaque) {
        G::DrawMesh(axesMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
        return;
    }
    const std::uint32_t all = axesMesh_->GetDrawCount();
    axesMesh_->SetDrawRange(0, opaque);
    G::SetBlendMode(G::BlendMode::None);
    G::DrawMesh(axesMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    G::SetBlendMode(G::BlendMode::Alpha);
    axesMesh_->SetDrawRange(opaque, all - opaque);
    G::DrawMesh(axesMesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
    axesMesh_->SetDrawRange(0, all);
}

// The shadow is the same text offset by 1.5 pixels in half-transparent black. The text is then
// drawn again in white at its place, with each label's own colour applied through Text::Add.
void Graph::DrawTextWithShadow(const std::shared_ptr<Text>& text)
{
    if (!text || text->IsEmpty())
        return;
    G::Push();
    G::Translate(Vector<float, 2>{{1.5f, 1.5f}});
    G::SetColor(0.0f, 0.0f, 0.0f, 0.5f);
    G::DrawText(text, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
    G::Pop();
    G::SetColor(PlotPalette::kWhite);
    G::DrawText(text, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
}

// Each quad becomes 4 vertices and 6 indices, forming the triangles (k, k+1, k+2) and (k, k+2,
// k+3); 3 quads give 12 vertices and 18 indices. The mesh is made again only when its vertex
// capacity falls short, and SetIndices grows the index buffer and sets the draw range. The scratch
// vectors keep their capacity between rebuilds.
void Graph::UploadQuads(std::shared_ptr<Mesh>& mesh, const std::vector<Quad>& quads, bool releaseWhenEmpty)
{
    if (quads.empty()) {
        // The axes keep their mesh with an empty range. The overlay releases its mesh.
        if (releaseWhenEmpty)
            mesh.reset();
        else if (mesh)
            mesh->SetDrawRange(0, 0);
        return;
    }
    std::vector<Vertex>& vertices = scratchVertices_;
    std::vector<std::uint32_t>& indices = scratchIndices_;
    vertices.clear();
    indices.clear();
    for (const Quad& q : quads) {
        const std::uint32_t c = G::PackColor(q.colour);
        const auto k = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back({{{q.x, q.y}}, c});
        vertices.push_back({{{q.x + q.w, q.y}}, c});
        vertices.push_back({{{q.x + q.w, q.y + q.h}}, c});
        vertices.push_back({{{q.x, q.y + q.h}}, c});
        for (const std::uint32_t i : {k, k + 1, k + 2, k, k + 2, k + 3})
            indices.push_back(i);
    }
    const auto count = static_cast<std::uint32_t>(vertices.size());
    if (!mesh || mesh->GetVertexCapacity() < count)
        mesh = std::make_shared<Mesh>(QuadFormat(), count, Mesh::PrimitiveType::Triangles);
    mesh->UpdateVertices(0, vertices.data(), std::uint64_t{count} * sizeof(Vertex));
    mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), true);
}

// The label is recorded, with its measured width, in the axes or overlay list even without a font.
// It only reaches a Text object when one exists.
void Graph::AddLabel(bool overlay, std::string_view label, Vector<float, 4> colour, Vector<float, 2> at,
                     float rotation)
{
    (overlay ? overlayLabels_ : axesLabels_).push_back({std::string(label), at, Measure(label).x()});
    if (const auto& text = overlay ? overlayText_ : axesText_)
        text->Add(label, colour, at, rotation, {{1.0f, 1.0f}});
}

// ---------------------------------------------------------------- axes

namespace {

// A rectangle's frame of thickness t lying just outside it.
void AddFrame(std::vector<float>& out, float x, float y, float w, float h, float t)
{
    // Four strips just outside the rectangle, with d = ceil(t / 2). For x = 10, y = 20, w = 100, h
    // = 50 and t = 1, d is 1. The top strip is {9, 19, 102, 1}, the bottom {9, 70, 102, 1}, the
    // left {9, 20, 1, 50} and the right {110, 20, 1, 50}. The side strips fit between the top and
    // bottom strips, so no pixel is covered twice.
    const float d = std::ceil(t / 2.0f);
    const float frame[4][4] = {
        {x - d, y - d, w + 2 * d, t},
        {x - d, y + h + d - t, w + 2 * d, t},
        {x - d, y - d + t, t, h + 2 * d - 2 * t},
        {x + w + d - t, y - d + t, t, h + 2 * d - 2 * t},
    };
    for (const auto& q : frame)
        out.insert(out.end(), std::begin(q), std::end(q));
}

} // namespace

// Rebuilds the texts, layout and axes quads from the current state. The order of quads matters:
// backgrounds first (the opaque prefix DrawAxesMesh draws unblended), then grid lines and ticks,
// then frames on top.
void Graph::RebuildAxes()
{
    if (font_) {
        if (!axesText_)
            axesText_ = std::make_shared<Text>(font_);
        axesText_->Clear();
    } else {
        axesText_.reset();
    }
    axesLabels_.clear();

    const std::string xTitle = fmt::format("{} ({})", xAxisName_, xAxisUnit_);
    const std::string yTitle = fmt::format("{} ({})", yAxisName_, yAxisUnit_);
    GraphLayoutInput in;
    in.size = size_;
    in.title = Measure(title_);
    in.xTitle = Measure(xTitle);
    in.yTitle = Measure(yTitle);
    in.probe = Measure("12345.");
    in.hasSeries = !series_.empty();
    // Every series is measured for the legend, with or without data, so the legend keeps an entry
    // for an empty series.
    for (auto& [id, series] : series_) {
        series.legendSize = Measure(series.name);
        in.widestLegendName = std::max(in.widestLegendName, series.legendSize.x());
        in.legendNameHeights += series.legendSize.y();
    }
    layout_ = ComputeGraphLayout(in);
    const GraphLayout& l = layout_;
    const float width = size_.x();
    const float height = size_.y();
    const bool legend = l.LegendShown(width);

    std::vector<Quad> quads;
    quads.push_back({l.plotX, l.plotY, l.plotW, l.plotH, PlotPalette::kNavy});
    if (legend)
        quads.push_back({l.legendX, l.legendY, l.legendW, l.legendH, PlotPalette::kNavy});
    // The count of opaque indices is 6 per background quad, but only if the background colour has
    // full alpha. Zero makes DrawAxesMesh blend everything and GetOpaqueArea claim nothing.
    opaqueAxesIndices_ = PlotPalette::kNavy[3] >= 1.0f ? static_cast<std::uint32_t>(quads.size()) * 6 : 0;

    if (l.showXTitle && in.xTitle.y() > 0.0f)
        AddLabel(false, xTitle, PlotPalette::kWhite,
                 {{std::floor((l.plotW - in.xTitle.x()) / 2.0f + l.plotX), std::floor(height - in.xTitle.y() - 10.0f)}});
    if (l.showYTitle && in.yTitle.y() > 0.0f)
        AddLabel(false, yTitle, PlotPalette::kWhite,
                 {{std::floor(in.yTitle.y() + 10.0f), std::floor((l.plotH - in.yTitle.x()) / 2.0f + l.plotY)}},
                 kHalfPi);
    if (l.showTitle && in.title.y() > 0.0f)
        AddLabel(false, title_, PlotPalette::kWhite,
                 {{std::floor((l.plotW - in.title.x()) / 2.0f + l.plotX), 10.0f}});

    // Beyond these bounds the labels would be unreadable and the tick loops
    // huge; the shown amplitude range then stays as it was.
    if (xMax_ <= 1e11f && xMin_ >= 0.0f && dataMin_.y() >= -1000000.0f && dataMax_.y() <= 1000000.0f) {
        BuildXTicks(quads);
        BuildYTicks(quads);
    }

    if (legend) {
        // Legend rows are one font size apart, and every series gets a row whether or not it holds
        // data.
        float k = 1.0f;
        for (const auto& [id, series] : series_) {
            AddLabel(false, series.name, series.colour, {{l.legendX + 20.0f, l.legendY + 5.0f + k}});
            k += font_ ? font_->GetSize() : 0.0f;
        }
    }

    std::vector<float> frames;
    if (legend)
        AddFrame(frames, l.legendX, l.legendY, l.legendW, l.legendH, 1.0f);
    AddFrame(frames, l.plotX, l.plotY, l.plotW, l.plotH, 1.0f);
    // AddFrame wrote groups of four floats (x, y, w, h).
    for (std::size_t i = 0; i + 3 < frames.size(); i += 4)
        quads.push_back({frames[i], frames[i + 1], frames[i + 2], frames[i + 3], PlotPalette::kFrameBlue});

    // false keeps the axes mesh allocated even when there is nothing to draw.
    UploadQuads(axesMesh_, quads, false);
}

// m is how many axis units one probe-wide label covers. For example, a range of 1000 over 500
// pixels with probeWidth 40 gives m = 80. u = 10^(floor(log10 r) − 3), so r = 1000 gives u = 1. f
// is the data extent, not the shown range. FindTickStep may find no step, and then only the end
// labels are drawn.
void Graph::BuildXTicks(std::vector<Quad>& quads)
{
    const GraphLayout& l = layout_;
    if (!XMappingValid() || l.plotW <= 0.0f)
        return;
    const float r = xMax_ - xMin_;
    const float f = dataMax_.x() - dataMin_.x();
    const float m = r / l.plotW * l.probeWidth;
    const float u = std::pow(10.0f, std::floor(std::log10(r)) - 3.0f);
    const std::optional<float> step = FindTickStep(f, m, u);

    const float bottom = l.plotY + l.plotH;
    const float labelY = std::floor(std::floor(bottom) + 8.0f);
    // The inner labels keep clear of the end labels' zones, and of the end
    // labels themselves where those were moved in from the element's edges.
    float left = l.plotX + l.probeWidth / 2.0f;
    float right = l.plotX + l.plotW - l.probeWidth / 2.0f;
    if (l.showXTickLabels) {
        const std::string lo = fmt::format("{:.0f}", static_cast<double>(xMin_));
        const std::string hi = fmt::format("{:.0f}", static_cast<double>(xMax_));
        const float loWidth = Measure(lo).x();
        const float hiWidth = Measure(hi).x();
        // Centred on the plot's ends unless that reaches past the element.
        const float loX = std::floor(KeepLabelInside(std::floor(l.plotX - loWidth / 2.0f), loWidth, size_.x()));
        const float hiX =
            std::floor(KeepLabelInside(std::floor(l.plotX + l.plotW - hiWidth / 2.0f), hiWidth, size_.x()));
        AddLabel(false, lo, PlotPalette::kWhite, {{loX, std::floor(bottom + 10.0f)}});
        quads.push_back({l.plotX, bottom, 1.0f, 4.0f, PlotPalette::kFrameBlue});
        AddLabel(false, hi, PlotPalette::kWhite, {{hiX, std::floor(bottom + 10.0f)}});
        quads.push_back({l.plotX + l.plotW - 1.0f, bottom, 1.0f, 4.0f, PlotPalette::kFrameBlue});
        left = std::max(left, loX + loWidth);
        right = std::min(right, hiX);
    }
    if (!step)
        return;
    // Multiples of step inside the range. With xMin 12, xMax 95 and step 20, first is 20 and last
    // is 80. ticks = floor(60 / 20 + 0.5) + 1 = 4, giving 20, 40, 60 and 80. The +0.5 absorbs
    // float error in the quotient, and the break below stops any tick that drifts past last.
    const float first = std::ceil(xMin_ / *step) * *step;
    const float last = std::floor(xMax_ / *step) * *step;
    const double ticks = std::floor((static_cast<double>(last) - first) / *step + 0.5) + 1.0;
    if (!std::isfinite(ticks) || ticks > kMaxTicks)
        return;

    const float logMin = std::log10(xMin_);
    const float logSpan = std::log10(xMax_) - logMin;
    float lastLabel = 0.0f;
    for (int k = 0; k < static_cast<int>(ticks); ++k) {
        const float t = first + static_cast<float>(k) * *step;
        if (t > last)
            break;
        // On a linear axis a tick's pixel follows its value directly. Each tick is a one-pixel
        // grid line through the plot, plus a short mark below it when labels are shown.
        if (!logX_) {
            const float sx = std::floor((t - xMin_) / r * l.plotW + l.plotX);
            quads.push_back({sx, l.plotY, 1.0f, l.plotH, PlotPalette::kGridBlue});
            if (!l.showXTickLabels)
                continue;
            quads.push_back({sx, std::floor(bottom), 1.0f, 4.0f, PlotPalette::kFrameBlue});
            const std::string label = FormatSignificantDigits(t, 4);
            const float w = Measure(label).x();
            const float lx = std::floor(sx - w / 2.0f);
            if (lx > left && lx + w < right)
                AddLabel(false, label, PlotPalette::kWhite, {{lx, labelY}});
        } else {
            // On a log axis the ticks are still even steps in frequency, placed by log10. Ticks at
            // or below 0 Hz have no position. Labels must lie at least 50 pixels after the
            // previous one, and lastLabel starts at 0, so the first label also needs x ≥ 50.
            if (!(t > 0.0f))
                continue;
            const float sx = std::floor((std::log10(t) - logMin) / logSpan * l.plotW + l.plotX);
            quads.push_back({sx, l.plotY, 1.0f, l.plotH, PlotPalette::kGridBlue});
            if (!l.showXTickLabels)
                continue;
            const std::string label = FormatSignificantDigits(t, 4);
            const float w = Measure(label).x();
            const float lx = std::floor(sx - w / 2.0f);
            if (lx - lastLabel >= 50.0f && lx > left && lx + w / 2.0f < right) {
                AddLabel(false, label, PlotPalette::kWhite, {{lx, labelY}});
                lastLabel = lx;
            }
        }
    }
}

// Snaps the shown amplitude range outwards to the tick step, and only here are yMinShown_ and
// yMaxShown_ set. Data from −37 to 12 with step 10 shows −40 to 20. m is the step in amplitude
// units that keeps ticks at least 3% of the plot height apart, and at least 1.5 label heights
// apart. u uses trunc, so r = 50 gives 10^(1 − 3) = 0.01.
void Graph::BuildYTicks(std::vector<Quad>& quads)
{
    const GraphLayout& l = layout_;
    const float r = dataMax_.y() - dataMin_.y();
    if (!(r > 0.0f) || !(l.plotH > 0.0f))
        return;
    const float h = l.tickLabelHeight - 4.0f;
    const float m = std::max(0.03f * l.plotH, 1.5f * h) * r / l.plotH;
    const auto u = static_cast<float>(std::pow(10.0, std::trunc(std::log10(static_cast<double>(r))) - 3.0));
    const std::optional<float> step = FindTickStep(r, m, u);
    if (!step)
        return;
    const float lo = std::floor(dataMin_.y() / *step) * *step;
    const float hi = std::ceil(dataMax_.y() / *step) * *step;
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return;
    yMinShown_ = lo;
    yMaxShown_ = hi;
    // When the snapped range is empty, it is still stored, but no ticks are drawn, and Draw and
    // RebuildOverlay skip the data.
    if (!(hi > lo))
        return;
    // For lo −40, hi 20 and step 10: floor((20 + 5 + 40) / 10) + 1 = 7 ticks, at −40, −30, …, 20.
    // The half step absorbs float error on the last tick.
    const double ticks = std::floor((static_cast<double>(hi) + *step / 2.0 - lo) / *step) + 1.0;
    if (!std::isfinite(ticks) || ticks > kMaxTicks)
        return;
    const float fx = std::floor(l.plotX);
    for (int k = 0; k < static_cast<int>(ticks); ++k) {
        const float v = lo + static_cast<float>(k) * *step;
        if (v > hi + *step / 2.0f)
            break;
        // hi maps to the plot's top edge and lo to its bottom edge, using the same proportion as
        // ScreenY, floored to whole pixels.
        const float sy = std::floor((hi - v) / (hi - lo) * l.plotH + l.plotY);
        quads.push_back({fx, sy, l.plotW, 1.0f, PlotPalette::kGridBlue});
        if (!l.showYTickLabels)
            continue;
        quads.push_back({fx - 4.0f, sy, 4.0f, 1.0f, PlotPalette::kFrameBlue});
        const std::string label = FormatSignificantDigits(v, 4);
        const Vector<float, 2> size = Measure(label);
        // Beside the tick, within the element: the top label of a graph
        // without a title would reach above it, a long one past its left.
        AddLabel(false, label, PlotPalette::kWhite,
                 {{std::floor(KeepLabelInside(std::floor(fx - size.x() - 8.0f), size.x(), size_.x())),
                   KeepLabelInside(sy - size.y() / 2.0f - 2.0f, size.y(), size_.y())}});
    }
}

// ---------------------------------------------------------------- series

namespace {

// Uploads a series mesh, reusing it while its capacity suffices; releases
// it when there is nothing to draw, so that Draw skips it.
template <typename Vertex>
void UploadSeriesMesh(std::shared_ptr<Mesh>& mesh, const std::shared_ptr<VertexFormat>& format,
                      Mesh::PrimitiveType primitive, const std::vector<Vertex>& vertices,
                      const std::vector<std::uint32_t>& indices)
{
    // With no indices there is nothing to draw. This includes a line series whose points are all
    // unjoined, so the mesh is released and Draw skips it.
    if (indices.empty()) {
        mesh.reset();
        return;
    }
    const auto n = static_cast<std::uint32_t>(vertices.size());
    if (!mesh || mesh->GetVertexCapacity() < n)
        mesh = std::make_shared<Mesh>(format, n, primitive);
    mesh->UpdateVertices(0, vertices.data(), std::uint64_t{n} * sizeof(Vertex));
    mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), true);
}

} // namespace

// The same values Draw maps with. Comparing them to seriesColumns_ decides whether the series must
// be thinned again.
PlotColumns Graph::CurrentColumns() const noexcept
{
    const GraphLayout& l = layout_;
    return {xMin_, xMax_, yMinShown_, yMaxShown_, l.plotX, l.plotY, l.plotW, l.plotH, logX_};
}

// For each series: thin it to the current columns, turn the kept points into line vertices, and
// turn the fills into quads. thinned.segments are positions in thinned.points, which are also the
// vertex positions here, so they serve as the index buffer unchanged. A series without data is
// thinned from an empty span, which releases both of its meshes.
void Graph::RebuildSeries()
{
    static_assert(sizeof(Vertex) == 12);
    seriesColumns_ = CurrentColumns();
    ThinnedSeries& thinned = scratchThinned_;
    std::vector<Vertex>& vertices = scratchVertices_;
    std::vector<Vertex>& fillVertices = scratchFillVertices_;
    std::vector<std::uint32_t>& fillIndices = scratchFillIndices_;
    for (auto& [id, series] : series_) {
        const std::span<const float> held(series.values.data(), series.hasData ? HeldCount(series) : 0);
        ThinToColumns(series.scale, held, seriesColumns_, thinned);
        const std::uint32_t c = G::PackColor(series.colour);
        vertices.clear();
        for (const std::uint64_t i : thinned.points)
            vertices.push_back({{{AxisXOf(series.scale, i, logX_), series.values[i]}}, c});
        fillVertices.clear();
        fillIndices.clear();
        for (const ColumnFill& f : thinned.fills) {
            const auto k = static_cast<std::uint32_t>(fillVertices.size());
            fillVertices.push_back({{{f.left, f.bottom}}, c});
            fillVertices.push_back({{{f.right, f.bottom}}, c});
            fillVertices.push_back({{{f.right, f.top}}, c});
            fillVertices.push_back({{{f.left, f.top}}, c});
            for (const std::uint32_t i : {k, k + 1, k + 2, k, k + 2, k + 3})
                fillIndices.push_back(i);
        }
        UploadSeriesMesh(series.mesh, LineFormat(), Mesh::PrimitiveType::Lines, vertices, thinned.segments);
        UploadSeriesMesh(series.fill, QuadFormat(), Mesh::PrimitiveType::Triangles, fillVertices, fillIndices);
    }
}

// ---------------------------------------------------------------- overlay

void Graph::RefreshRecord(GraphPoint& record) const noexcept
{
    // Works x out again from the scale and the index, so a record stays on its point after a
    // change of axis mode or range. When the point cannot be placed, the old x is kept.
    const float f = FrequencyOf(record.scale, static_cast<std::uint64_t>(record.index));
    if (XMappingValid() && Placeable(f))
        record.x = AxisPositionOf(f);
}

// Rebuilds the markers, the hover and selection marks, the drag band and the info box as one quad
// mesh plus overlay text. Without a usable mapping every position would be garbage, so the mesh is
// released instead.
void Graph::RebuildOverlay()
{
    if (font_) {
        if (!overlayText_)
            overlayText_ = std::make_shared<Text>(font_);
        overlayText_->Clear();
    } else {
        overlayText_.reset();
    }
    overlayLabels_.clear();
    std::vector<Quad> quads;
    const GraphLayout& l = layout_;
    const bool mappable = XMappingValid() && yMaxShown_ != yMinShown_ && l.plotW > 0.0f && l.plotH > 0.0f;
    if (!mappable) {
        UploadQuads(overlayMesh_, quads, true);
        return;
    }
    RefreshRecord(hover_);
    RefreshRecord(selection_);

    for (const GraphMarker& marker : markers_) {
        if (!Placeable(marker.position.x()))
            continue;
        // Markers are given as (frequency, amplitude) and go through the axis mapping. Markers the
        // axis cannot place are skipped.
        const float sx = ScreenX(AxisPositionOf(marker.position.x()));
        const float sy = ScreenY(marker.position.y());
        quads.push_back({sx - 3.0f, sy - 3.0f, 6.0f, 6.0f, marker.colour});
    }

    // A translucent vertical line at the record's x, plus a 6×6 square on every series that shares
    // the record's scale and holds that index. Going in reverse id order matches Draw, so the
    // lowest id's square ends on top.
    const auto pointMarks = [&](const GraphPoint& record, bool hover) {
        const float lx = std::floor(ScreenX(record.x));
        quads.push_back({lx, l.plotY, 1.0f, l.plotH, WithAlpha(PlotPalette::kWhite, 148.0f / 255.0f)});
        for (auto it = series_.rbegin(); it != series_.rend(); ++it) {
            const GraphSeries& series = it->second;
            if (!series.hasData || !(series.scale == record.scale) ||
                static_cast<std::uint64_t>(record.index) >= HeldCount(series))
                continue;
            const float sy = std::floor(ScreenY(series.values[static_cast<std::size_t>(record.index)]));
            if (!std::isfinite(sy))
                continue;
            const Vector<float, 4> colour = hover ? WithAlpha(series.colour, 128.0f / 255.0f) : series.colour;
            quads.push_back({lx - 3.0f, sy - 3.0f, 6.0f, 6.0f, colour});
        }
    };
    if (hoverValid_)
        pointMarks(hover_, true);
    if (selectionValid_)
        pointMarks(selection_, false);

    if (dragging_) {
        const float a = ScreenX(std::min(dragStart_, dragEnd_));
        const float b = ScreenX(std::max(dragStart_, dragEnd_));
        quads.push_back({a, l.plotY, b - a, l.plotH, WithAlpha(PlotPalette::kWhite, 128.0f / 255.0f)});
    }

    // The info box follows the selection when there is one, and otherwise the hover.
    const GraphPoint* record = selectionValid_ ? &selection_ : hoverValid_ ? &hover_ : nullptr;
    if (record && font_) {
        const auto index = static_cast<std::uint64_t>(record->index);
        const float f = FrequencyOf(record->scale, index);
        struct Row {
            std::string text;
            Vector<float, 4> colour;
            Vector<float, 2> size;
        };
        std::vector<Row> rows;
        rows.push_back({fmt::format("{:.2f} {}", f, xAxisUnit_), PlotPalette::kWhite, {}});
        // Value rows are added only while the frequency is inside the shown range. A box holding
        // only the frequency row is not drawn.
        if (xMin_ <= f && f <= xMax_) {
            for (const auto& [id, series] : series_) {
                if (series.hasData && series.scale == record->scale && index < HeldCount(series))
                    rows.push_back({fmt::format("{:.2f} {}", series.values[index], yAxisUnit_), series.colour, {}});
            }
        }
        if (rows.size() > 1) {
            float boxW = 0.0f;
            float boxH = 0.0f;
            for (Row& row : rows) {
                row.size = Measure(row.text);
                boxW = std::max(boxW, row.size.x());
                boxH += row.size.y();
            }
            boxW += 8.0f;
            boxH += 8.0f;
            // The box sits 32 pixels above its anchor, kept 32 pixels clear of the element's top
            // and bottom, and 32 pixels right of the point. If that would come within 32 pixels of
            // the right edge, it moves to x = sx − boxW − 32, on the point's left.
            const float anchor = record == &selection_ ? ScreenY(record->y) : std::floor(pointer_.y());
            const float y = std::floor(std::max(32.0f, std::min(size_.y() - boxH - 32.0f, anchor - 32.0f)));
            const float a = ScreenX(record->x) + 32.0f;
            const float x = a >= size_.x() - boxW - 32.0f ? std::floor(a - (boxW + 64.0f)) : std::floor(a);
            // The box fades while the pointer is over it, so it never hides
            // the curve the user is reading.
            const bool under = x <= pointer_.x() && pointer_.x() < x + boxW && y <= pointer_.y() &&
                               pointer_.y() < y + boxH;
            quads.push_back({x, y, boxW, boxH, WithAlpha(PlotPalette::kNavy, under ? 64.0f / 255.0f : 200.0f / 255.0f)});
            std::vector<float> frame;
            AddFrame(frame, x, y, boxW, boxH, 1.0f);
            for (std::size_t i = 0; i + 3 < frame.size(); i += 4)
                quads.push_back({frame[i], frame[i + 1], frame[i + 2], frame[i + 3], PlotPalette::kFrameBlue});
            float rowY = y + 4.0f;
            for (const Row& row : rows) {
                AddLabel(true, row.text, WithAlpha(row.colour, under ? 0.3f : 1.0f), {{x + 4.0f, rowY}});
                rowY += row.size.y();
            }
        }
    }
    UploadQuads(overlayMesh_, quads, true);
}

// ---------------------------------------------------------------- pointer

void Graph::HoverSearch()
{
    // Converts the pointer to an axis position p and a frequency t. The pointer still counts up to
    // 32 pixels beside the plot, but never above or below it. Each strategy below picks one series
    // point through take.
    hoverValid_ = false;
    const GraphLayout& l = layout_;
    if (!XMappingValid() || !(l.plotW > 0.0f) || !(l.plotH > 0.0f))
        return;
    const float px = pointer_.x();
    const float py = pointer_.y();
    const float p = (px - l.plotX) / l.plotW * (xMax_ - xMin_) + xMin_;
    const float t = FrequencyAt(p);
    if (px <= l.plotX - 32.0f || px >= l.plotX + l.plotW + 32.0f || py <= l.plotY || py >= l.plotY + l.plotH)
        return;
    const float b = (1.0f - (py - l.plotY) / l.plotH) * (yMaxShown_ - yMinShown_) + yMinShown_;

    const auto take = [&](int id, const GraphSeries& series, std::uint64_t index) {
        const float f = FrequencyOf(series.scale, index);
        hover_ = {id, static_cast<int>(index), series.scale, AxisPositionOf(f), series.values[index]};
        hoverValid_ = true;
    };

    // In the side margins every series offers its first placeable point on the left, or its last
    // point on the right. Each take overwrites the last, so the last series in id order wins.
    if (px <= l.plotX || px >= l.plotX + l.plotW) {
        const bool leftSide = px <= l.plotX;
        for (const auto& [id, series] : series_) {
            const std::uint64_t count = HeldCount(series);
            if (!series.hasData || count == 0)
                continue;
            if (leftSide) {
                // The first point the axis can place.
                std::uint64_t i = 0;
                while (i < count && !Placeable(FrequencyOf(series.scale, i)))
                    ++i;
                if (i < count)
                    take(id, series, i);
            } else if (Placeable(FrequencyOf(series.scale, count - 1))) {
                take(id, series, count - 1);
            }
        }
        return;
    }

    // On a log axis each series offers the point nearest t by index. The nearest wins, measured as
    // squared distance in axis units and amplitude, not in pixels.
    if (logX_) {
        float best = std::numeric_limits<float>::infinity();
        for (const auto& [id, series] : series_) {
            if (!series.hasData || HeldCount(series) == 0)
                continue;
            const std::uint64_t i = IndexOf(HeldScale(series), t);
            const float f = FrequencyOf(series.scale, i);
            if (!Placeable(f))
                continue;
            const float dx = LogToAxis(std::log10(f)) - p;
            const float dy = series.values[i] - b;
            const float d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                take(id, series, i);
            }
        }
        return;
    }

    // While dragging, only x matters. Each series takes its nearest index, so the drag end follows
    // the last series in id order.
    if (dragging_) {
        for (const auto& [id, series] : series_) {
            if (series.hasData && HeldCount(series) > 0)
                take(id, series, IndexOf(HeldScale(series), t));
        }
        return;
    }

    float best = std::numeric_limits<float>::infinity();
    for (const auto& [id, series] : series_) {
        const std::uint64_t count = HeldCount(series);
        if (!series.hasData || count == 0)
            continue;
        // Signed, so the window at the first points does not wrap around.
        const auto i = static_cast<std::int64_t>(IndexOf(HeldScale(series), t));
        const std::int64_t from = std::max<std::int64_t>(i - 15, 0);
        // Searches indices i−15 to i+15 (31 points) around the nearest index for the point nearest
        // in pixels. This lets the pointer catch a peak a few points to the side of its x.
        const std::int64_t to = std::min<std::int64_t>(i + 16, static_cast<std::int64_t>(count));
        for (std::int64_t j = from; j < to; ++j) {
            const auto index = static_cast<std::uint64_t>(j);
            const float dx = ScreenX(FrequencyOf(series.scale, index)) - px;
            const float dy = ScreenY(series.values[index]) - py;
            const float d = dx * dx + dy * dy;
            if (d < best) {
                best = d;
                take(id, series, index);
            }
        }
    }
}

void Graph::OnMouseMove(Vector<float, 2> position)
{
    pointer_ = position;
    HoverSearch();
    // hover_ keeps its last value when the search finds nothing, so the drag end stays where it
    // last was.
    dragEnd_ = hover_.x;
    overlayDirty_ = true;
    RequestRedraw();
}

void Graph::OnMouseDown(int)
{
    // A drag can only start on a hovered point, and it starts and ends at that point's axis x.
    if (!hoverValid_)
        return;
    dragStart_ = dragEnd_ = hover_.x;
    dragging_ = true;
    overlayDirty_ = true;
    RequestRedraw();
}

void Graph::OnMouseUp(int)
{
    if (!dragging_)
        return;
    // The drag ends are axis positions, converted to frequency on a log axis so that they can
    // become the range.
    float lo = std::min(dragStart_, dragEnd_);
    float hi = std::max(dragStart_, dragEnd_);
    if (logX_) {
        lo = FrequencyAt(lo);
        hi = FrequencyAt(hi);
    }
    // Ends at most 8 pixels apart count as a click. For example, a drag from pixel 100 to pixel
    // 105 is a click.
    const bool click = lo == hi || std::fabs(ScreenX(dragStart_) - ScreenX(dragEnd_)) <= 8.0f;
    // The gesture ends before anyone hears of it, so listeners see a graph
    // at rest.
    dragging_ = false;
    overlayDirty_ = true;
    if (click) {
        if (hoverValid_) {
            RefreshRecord(selection_);
            // A click toggles: while a selection is shown inside the range it is cleared.
            // Otherwise the hovered point becomes the selection.
            if (selectionValid_ && xMin_ <= selection_.x && selection_.x <= xMax_) {
                selectionValid_ = false;
            } else {
                selection_ = hover_;
                selectionValid_ = true;
            }
        }
        RequestRedraw();
        Clicked();
        return;
    }
    // A drag zooms. The range becomes manual and set to the dragged span. The hover is then
    // searched again against the new range, and everything is rebuilt.
    SetAutoRange(false);
    SetXMin(lo);
    SetXMax(hi);
    HoverSearch();
    MarkAll();
    RequestRedraw();
    Zoomed();
}

void Graph::OnMouseWheel(Vector<float, 2>) {}

// ---------------------------------------------------------------- selection

bool Graph::GetHover(GraphPoint& out) const
{
    if (!hoverValid_)
        return false;
    out = hover_;
    // The caller's copy gets an x that matches the current axis, even before the next overlay
    // rebuild.
    RefreshRecord(out);
    return true;
}

bool Graph::GetSelection(GraphPoint& out) const
{
    if (!selectionValid_)
        return false;
    out = selection_;
    RefreshRecord(out);
    return true;
}

bool Graph::ClearSelection()
{
    // Returns whether a selection existed. A redraw is asked for either way.
    const bool had = selectionValid_;
    selectionValid_ = false;
    overlayDirty_ = true;
    RequestRedraw();
    return had;
}

void Graph::SetSelectionFrom(int id, const GraphSeries& series, std::uint64_t index)
{
    const float f = FrequencyOf(series.scale, index);
    // Without a valid mapping, x holds the raw frequency, and RefreshRecord replaces it once the
    // axis can place the point.
    selection_ = {id, static_cast<int>(index), series.scale, XMappingValid() ? AxisPositionOf(f) : f,
                  series.values[index]};
    selectionValid_ = true;
}

bool Graph::SelectPoint(int id, std::uint64_t index)
{
    overlayDirty_ = true;
    const auto found = series_.find(id);
    if (found == series_.end()) {
        selectionValid_ = false;
        return false;
    }
    const GraphSeries& series = found->second;
    // The point must exist among the held values, and the axis must be able to place it. Otherwise
    // the selection is cleared and false is returned.
    const bool ok = series.hasData && index < HeldCount(series) && Placeable(FrequencyOf(series.scale, index));
    if (ok)
        SetSelectionFrom(id, series, index);
    else
        selectionValid_ = false;
    RequestRedraw();
    return ok;
}

bool Graph::SelectNearest(float x)
{
    float best = std::numeric_limits<float>::infinity();
    int bestId = 0;
    std::uint64_t bestIndex = 0;
    bool found = false;
    for (const auto& [id, series] : series_) {
        if (!series.hasData || HeldCount(series) == 0)
            continue;
        const std::uint64_t i = IndexOf(HeldScale(series), x);
        const float f = FrequencyOf(series.scale, i);
        const float d = std::fabs(f - x);
        // Only a point closer than one step and closer than any earlier candidate is accepted.
        // With step 0.5 and x = 10.3, the point at 10.5 (d = 0.2) is taken. If no series has a
        // point that close, the selection is left unchanged.
        if (d < std::min(std::fabs(series.scale.step), best) && Placeable(f)) {
            best = d;
            bestId = id;
            bestIndex = i;
            found = true;
        }
    }
    if (!found)
        return false;
    return SelectPoint(bestId, bestIndex);
}

bool Graph::SelectMaximumInRange(float from, float to)
{
    if (std::isnan(from) || std::isnan(to))
        return false;
    // The lowest finite float, so any finite value wins and NaN never does.
    float best = -3.4028235e38f;
    int bestId = 0;
    std::uint64_t bestIndex = 0;
    bool found = false;
    for (const auto& [id, series] : series_) {
        const std::uint64_t count = HeldCount(series);
        if (!series.hasData || count == 0)
            continue;
        const GraphSeriesScale& s = series.scale;
        std::int64_t lo = 0;
        std::int64_t hi = 0;
        // Clamps from and to into the series' range, then takes the indices inside. With start 0,
        // step 1 and count 100, from 2.5 to 7.2 gives indices 3 to 7. With a zero step only index
        // 0 is checked. When from is above to, the loop is empty.
        if (s.step != 0.0f) {
            const double start = s.start;
            const double end = start + static_cast<double>(count - 1) * s.step;
            const double a = std::clamp(static_cast<double>(from), std::min(start, end), std::max(start, end));
            const double b = std::clamp(static_cast<double>(to), std::min(start, end), std::max(start, end));
            const double last = static_cast<double>(count - 1);
            lo = static_cast<std::int64_t>(std::clamp(std::ceil((a - start) / s.step), 0.0, last));
            hi = static_cast<std::int64_t>(std::clamp(std::floor((b - start) / s.step), 0.0, last));
        }
        for (std::int64_t i = lo; i <= hi; ++i) {
            const auto index = static_cast<std::uint64_t>(i);
            const float v = series.values[index];
            if (v > best && Placeable(FrequencyOf(s, index))) {
                best = v;
                bestId = id;
                bestIndex = index;
                found = true;
            }
        }
    }
    if (!found)
        return false;
    SetSelectionFrom(bestId, series_.at(bestId), bestIndex);
    overlayDirty_ = true;
    RequestRedraw();
    return true;
}

// Option frequencies are a million times the graph's values, hence the 1e-6 factors. A valid
// visible range switches to manual range; otherwise auto range returns.
void Graph::ApplyViewOptions(const ISpectralDataViewOptions* options)
{
    if (!options)
        return;
    // The axis mode first: changing it drops the selection, which must not
    // undo the selection the same options carry.
    SetLogX(options->LogarithmicXAxis != 0);
    // A selected frequency that matches no held point within one step leaves any current selection
    // as it is.
    if (options->SelectedFrequencyValid) {
        SelectNearest(static_cast<float>(options->SelectedFrequency * 1e-6));
    } else {
        selectionValid_ = false;
        overlayDirty_ = true;
        RequestRedraw();
    }
    if (options->VisibleRangeValid) {
        if (!manualRange_) {
            manualRange_ = true;
            axesDirty_ = true;
            RequestRedraw();
        }
        SetXMin(static_cast<float>(options->VisibleRangeStart * 1e-6));
        SetXMax(static_cast<float>(options->VisibleRangeStop * 1e-6));
    } else if (manualRange_) {
        manualRange_ = false;
        axesDirty_ = true;
        RequestRedraw();
    }
}

// The inverse of ApplyViewOptions, scaled by 1e6. The shown range is written even in auto range,
// with VisibleRangeValid telling the two apart, and then SpectralChanged is called.
void Graph::WriteViewOptions(ISpectralDataViewOptions* options) const
{
    if (!options)
        return;
    options->SelectedFrequencyValid = selectionValid_;
    if (selectionValid_)
        options->SelectedFrequency =
            static_cast<double>(FrequencyOf(selection_.scale, static_cast<std::uint64_t>(selection_.index))) * 1e6;
    options->VisibleRangeValid = manualRange_;
    options->VisibleRangeStart = static_cast<double>(xMin_) * 1e6;
    options->VisibleRangeStop = static_cast<double>(xMax_) * 1e6;
    options->LogarithmicXAxis = logX_ ? 1 : 0;
    options->SpectralChanged();
}

} // namespace qel
