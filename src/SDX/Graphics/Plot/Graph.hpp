#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/ColumnThinning.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"
#include "SDX/Graphics/Plot/GraphLayout.hpp"
#include "SDX/Graphics/Plot/GraphSeriesScale.hpp"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Font;
class Mesh;
class Shader;
class Text;
class ISpectralDataViewOptions;

// The index of the point nearest to x (halves away from zero), x clamped to
// the scale; 0 for a scale without points or without a step.
std::uint64_t IndexOf(const GraphSeriesScale& scale, float x) noexcept;

// One curve of the graph. Its values may be fewer than scale.count (the
// caller handed fewer): only the values held are ever read.
//
// Drawn as two meshes in data units: `mesh`, line segments between points,
// and `fill`, triangles. Where more than a few points fall into one pixel
// column of the plot, the segments inside the column are replaced by a
// filled span over the rows they would light; the segments from column to
// column stay (ThinToColumns decides which). Either is null when there is
// nothing of it.
struct GraphSeries {
    std::string name;
    Vector<float, 4> colour{};
    std::shared_ptr<Mesh> mesh;
    std::shared_ptr<Mesh> fill;
    std::vector<float> values;
    GraphSeriesScale scale;
    int shading = 0; // 0 plain line, 1 coloured by level
    bool hasData = false;
    std::shared_ptr<Shader> shader;
    Vector<float, 2> legendSize{};
};

// A point marker (a peak): the text is kept for the owner, not drawn.
struct GraphMarker {
    std::string text;
    Vector<float, 2> position{}; // frequency, amplitude
    Vector<float, 4> colour{};
};

// The hover and selection records. x is the point's position on the shown
// axis (the frequency, or on a logarithmic axis its place mapped back onto
// the linear range); the frequency itself is always start + index · step.
// A text the graph laid out in its last rebuild, where it starts (top-left
// of the line box) and its measured width.
struct GraphLabel {
    std::string text;
    Vector<float, 2> position{};
    float width = 0.0f;
};

struct GraphPoint {
    int seriesId = 0;
    int index = 0;
    GraphSeriesScale scale;
    float x = 0.0f;
    float y = 0.0f;
};

// The spectrum plot: amplitude over frequency for several series, with a
// title, axis titles, ticks and labels on a linear or logarithmic frequency
// axis, a legend, point markers, a hover readout, click selection and drag
// zoom. An entity of an interactive window; toolkit-free, so tests drive it
// directly on a headless context.
//
// Setters never rebuild: they store, mark one of three dirty flags (axes,
// series meshes, overlay) and request a redraw; Draw rebuilds what is
// marked. Keep it that way, or a pointer move rebuilds 20,000-point meshes.
// The series meshes follow the pixel columns of the plot: a rebuild of the
// axes that moves the columns (zoom, size, shown amplitude range) rebuilds
// them too; one that does not (a new title) leaves them.
//
// The scissor of the plot area takes local coordinates as window
// coordinates: the graph must sit at the origin of its window. GUI thread
// only, with the shared OpenGL context current.
class Graph final : public IEntity {
public:
    boost::signals2::signal<void()> Clicked;
    boost::signals2::signal<void()> Zoomed;

    // Takes the engine's default font; without one the graph draws no text.
    Graph();
    ~Graph() override;

    void Draw() override;
    // The plot area, which Draw fills with opaque navy before anything else.
    Area GetOpaqueArea() override;
    // The plot area (nothing while the graph is too small to draw).
    Area GetDataArea() override;
    void OnMouseDown(int button) override;
    void OnMouseMove(Vector<float, 2> position) override;
    void OnMouseUp(int button) override;
    void OnMouseWheel(Vector<float, 2> delta) override;
    Vector<float, 2> GetPosition() const override { return position_; }
    Vector<float, 2> GetSize() const override { return size_; }
    void SetPosition(Vector<float, 2> position) override { position_ = position; }
    void SetSize(Vector<float, 2> size) override;

    // Null lays out with zero text sizes and draws no text.
    void SetFont(std::shared_ptr<Font> font);
    const std::shared_ptr<Font>& GetFont() const noexcept { return font_; }

    void SetTitle(std::string_view text);
    void SetXAxisName(std::string_view text);
    void SetYAxisName(std::string_view text);
    void SetXAxisUnit(std::string_view text) { xAxisUnit_ = text; }
    void SetYAxisUnit(std::string_view text) { yAxisUnit_ = text; }
    const std::string& GetYAxisUnit() const noexcept { return yAxisUnit_; }

    // Operations given an id never added do nothing (getters return empty
    // values).
    void AddSeries(int id, std::string_view name, Vector<float, 4> colour);
    void SetSeriesName(int id, std::string_view name);
    // Copies min(scale.count, values.size()) values; none leaves the series
    // without data.
    void SetSeriesData(int id, const GraphSeriesScale& scale, std::span<const float> values);
    void ClearSeriesData(int id);
    void RemoveSeries(int id);
    bool HasSeries(int id) const { return series_.contains(id); }
    GraphSeriesScale GetSeriesScale(int id) const;
    // Mode 1 colours the line by level through the heat-map shader (read
    // from "assets/shaders" in the working folder; a missing or broken file
    // raises as reading or compiling does).
    void SetSeriesShading(int id, int mode);
    void SetSeriesShadingRange(int id, float minimum, float maximum);
    const GraphSeries* FindSeries(int id) const;

    void AddMarker(std::string_view text, Vector<float, 2> position, Vector<float, 4> colour);
    void ClearMarkers();
    const std::vector<GraphMarker>& GetMarkers() const noexcept { return markers_; }

    void SetDataXMin(float value) { dataMin_.x() = value; }
    void SetDataXMax(float value) { dataMax_.x() = value; }
    void SetDataYMin(float value);
    void SetDataYMax(float value);
    float GetDataYMin() const noexcept { return dataMin_.y(); }
    float GetDataYMax() const noexcept { return dataMax_.y(); }
    void SetXMin(float value);
    void SetXMax(float value);
    float GetXMin() const noexcept { return xMin_; }
    float GetXMax() const noexcept { return xMax_; }
    void SetAutoRange(bool on);
    bool IsAutoRange() const noexcept { return !manualRange_; }
    void SetLogX(bool on);
    bool IsLogX() const noexcept { return logX_; }

    bool GetHover(GraphPoint& out) const;
    bool GetSelection(GraphPoint& out) const;
    bool HasSelection() const noexcept { return selectionValid_; }
    bool ClearSelection();
    bool SelectPoint(int id, std::uint64_t index);
    bool SelectNearest(float x);
    bool SelectMaximumInRange(float from, float to);

    // Selection, zoom and axis mode from and to a result's view options
    // (Hz there, the graph's unit × 1e6). Null does nothing.
    void ApplyViewOptions(const ISpectralDataViewOptions* options);
    void WriteViewOptions(ISpectralDataViewOptions* options) const;

    // What the last axes rebuild left: layout and shown amplitude range.
    const GraphLayout& GetLayout() const noexcept { return layout_; }
    float GetYMinShown() const noexcept { return yMinShown_; }
    float GetYMaxShown() const noexcept { return yMaxShown_; }
    bool IsDragging() const noexcept { return dragging_; }
    // The rebuilt layers, for tests and the bench.
    const std::shared_ptr<Mesh>& GetAxesMesh() const noexcept { return axesMesh_; }
    const std::shared_ptr<Mesh>& GetOverlayMesh() const noexcept { return overlayMesh_; }
    const std::shared_ptr<Text>& GetAxesText() const noexcept { return axesText_; }
    const std::shared_ptr<Text>& GetOverlayText() const noexcept { return overlayText_; }
    // The texts of the last rebuilds, in drawing order (kept also without a
    // font, when nothing is drawn of them).
    const std::vector<GraphLabel>& GetAxesLabels() const noexcept { return axesLabels_; }
    const std::vector<GraphLabel>& GetOverlayLabels() const noexcept { return overlayLabels_; }

    // Local pixel x of an axis position and y of an amplitude, by the last
    // layout.
    float ScreenX(float axisX) const noexcept;
    float ScreenY(float amplitude) const noexcept;
    // A log10 frequency mapped back onto the linear axis range.
    float LogToAxis(float logValue) const noexcept;

private:
    struct Quad {
        float x, y, w, h;
        Vector<float, 4> colour;
    };
    // Every graph mesh: position in pixels or data units, packed colour.
    struct Vertex {
        Vector<float, 2> position;
        std::uint32_t colour = 0;
    };

    void RequestRedraw() { RedrawRequested(); }
    void MarkAll();
    Vector<float, 2> Measure(std::string_view text) const;
    // The x range can be mapped (a logarithmic one needs a positive start).
    bool XMappingValid() const noexcept;
    // The frequency of point i of a series, and whether the shown axis can
    // place it (a logarithmic axis cannot place 0 Hz or below).
    bool Placeable(float frequency) const noexcept;
    float AxisPositionOf(float frequency) const noexcept;
    float FrequencyAt(float axisX) const noexcept;
    // The first positive frequency of all series with data; 0 when none.
    float FirstPositivePoint() const noexcept;

    void RebuildAxes();
    void BuildXTicks(std::vector<Quad>& quads);
    void BuildYTicks(std::vector<Quad>& quads);
    // Where the series meshes' pixel columns lie: the shown ranges and the
    // plot rectangle of the last axes rebuild.
    PlotColumns CurrentColumns() const noexcept;
    // Thins every series to the current columns and uploads its meshes.
    void RebuildSeries();
    void RebuildOverlay();
    void UploadQuads(std::shared_ptr<Mesh>& mesh, const std::vector<Quad>& quads, bool releaseWhenEmpty);
    void AddLabel(bool overlay, std::string_view label, Vector<float, 4> colour, Vector<float, 2> at,
                  float rotation = 0.0f);
    bool Drawable() const noexcept;
    void PrepareFrame();
    void DrawAxesMesh();
    void DrawTextWithShadow(const std::shared_ptr<Text>& text);

    void HoverSearch();
    void SetSelectionFrom(int id, const GraphSeries& series, std::uint64_t index);
    // Re-places the records on the axis after the shown range changed.
    void RefreshRecord(GraphPoint& record) const noexcept;

    Vector<float, 2> position_{};
    Vector<float, 2> size_{};
    std::string title_, xAxisName_, xAxisUnit_, yAxisName_, yAxisUnit_;
    std::shared_ptr<Font> font_;
    std::shared_ptr<Mesh> axesMesh_, overlayMesh_;
    // The axes mesh opens with the opaque plot and legend backgrounds; this
    // many of its indices are drawn without blending (see Draw).
    std::uint32_t opaqueAxesIndices_ = 0;
    std::shared_ptr<Text> axesText_, overlayText_;
    std::vector<GraphLabel> axesLabels_, overlayLabels_;
    std::map<int, GraphSeries> series_;
    std::vector<GraphMarker> markers_;
    Vector<float, 2> dataMin_{{0.0f, 0.0f}};
    Vector<float, 2> dataMax_{{10000.0f, 100.0f}};
    bool dataDirty_ = false;
    bool axesDirty_ = true;
    bool overlayDirty_ = true;
    bool logX_ = false;
    bool manualRange_ = false;
    float xMin_ = 0.0f, xMax_ = 0.0f;
    float yMinShown_ = 0.0f, yMaxShown_ = 0.0f;
    Vector<float, 2> pointer_{};
    GraphPoint hover_;
    bool hoverValid_ = false;
    GraphPoint selection_;
    bool selectionValid_ = false;
    bool dragging_ = false;
    float dragStart_ = 0.0f, dragEnd_ = 0.0f;
    GraphLayout layout_;
    // Kept between rebuilds, so a live spectrum does not allocate its line
    // anew for every sweep.
    std::vector<Vertex> scratchVertices_;
    std::vector<std::uint32_t> scratchIndices_;
    std::vector<Vertex> scratchFillVertices_;
    std::vector<std::uint32_t> scratchFillIndices_;
    ThinnedSeries scratchThinned_;
    PlotColumns seriesColumns_;
};

} // namespace qel
