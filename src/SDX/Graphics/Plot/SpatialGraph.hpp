#pragma once

#include "App/Overlay/Overlay.hpp"
#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Graphics/Text.hpp"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qel {

class Camera;
class CameraProbeDetector;
class Font;
class ImageTexture;
class ISpatialDataViewOptions;
class Shader;

// The heat map of a spatial scan over the drawing of the scanner bed: one
// coloured square per data cell (the highest amplitude measured there), with
// a title, a tooltip for the cell under the pointer, a marked cell, a
// drag-selected area that zooms the grid into it, and an optional picture
// under the map (a board overlay). Flat, or as a relief seen by an orbiting
// camera when the 3-D flag is set. The picture under the map is a board
// overlay or the live picture of a camera (plain, or through the probe
// detector of a live-tracking view, which marks the probe on it).
//
// Positions are metres on the bed and 7.5 mm grid cells; the data grid may
// be finer (subdivision = 0.0075 / data cell size). A data cell without a
// sample is NaN and shows the grid through the map.
//
// Setters only store, raise dirty flags and ask for a redraw; the title,
// grid layout, texture rectangle and 3-D mesh are rebuilt by the next draw.
// The value texture is reused while the data size stays the same. GUI thread
// only, with the shared context current for anything that draws.
//
// Everything read from stored options is untrusted: areas that are not
// finite or wider than a grid can hold count as no area, data arrays come
// with their length, and the relief mesh is bounded (kMaxMeshCells) however
// fine the data grid is.
class SpatialGraph final : public IEntity {
public:
    // A click (press and release on one cell) marked or unmarked a cell.
    boost::signals2::signal<void()> Clicked;
    // A drag from one cell to another set the selected area.
    boost::signals2::signal<void()> Zoomed;
    // The 3-D camera was turned or the zoom wheel turned.
    boost::signals2::signal<void()> CameraMoved;

    static constexpr float kCellMetres = ScannerGrid::kCellMetres;
    static constexpr float kCellsPerMetre = ScannerGrid::kCellsPerMetre;
    // The relief's mesh cells per axis at most: finer grids get a coarser
    // tessellation (the value texture still holds every data cell).
    static constexpr int kMaxMeshCells = 1024;
    // Relief meshes from this many vertices on also hold coarser drawings.
    static constexpr std::uint32_t kMinLevelledVertices = 65536;
    // How high the 3-D shader raises the highest value, plus the lift of
    // the mesh, millimetres.
    static constexpr float kReliefTop = 41.0f;
    // How far the overlay picture floats at height 1, millimetres.
    static constexpr float kOverlayLift = 45.0f;

    // What lies under the map: nothing, a board overlay (held weakly: the
    // project owns it), a camera or a camera's probe detector.
    using OverlaySource = std::variant<std::monostate, std::weak_ptr<Overlay>, std::shared_ptr<Camera>,
                                       std::shared_ptr<CameraProbeDetector>>;

    // One piece of the tooltip, added to its box in order.
    struct TooltipPiece {
        std::string text;
        Vector<float, 4> colour{};
        friend bool operator==(const TooltipPiece&, const TooltipPiece&) = default;
    };
    // What the tooltip of one data cell says.
    struct TooltipQuery {
        std::string cellName;        // the grid's name of the hovered cell
        Vector<int, 2> subCell{};    // data cell inside the grid cell
        float subdivision = 1.0f;
        Vector<int, 2> dataIndex{};  // hovered data cell minus the data origin
        Vector<int, 2> dataSize{};
        std::span<const float> frequencies;
        std::span<const float> amplitudes;
        std::string_view frequencyFormat; // one float field; empty: "X: {}"
        std::string_view amplitudeFormat; // one float field; empty: "Y: {}"
    };
    static std::vector<TooltipPiece> TooltipLines(const TooltipQuery& query);

    // The relief mesh of a grid shown from cell first to cell last at a
    // subdivision: meshCells per axis, and step, the number of half data
    // cells one mesh cell spans (1, then doubled until both axes fit
    // kMaxMeshCells). Zero cells when the grid or the subdivision is empty.
    struct MeshSize {
        Vector<int, 2> meshCells{};
        int step = 1;
    };
    static MeshSize ReliefMeshSize(Vector<int, 2> firstCell, Vector<int, 2> lastCell, float subdivision);
    // The relief's flat geometry over the world rectangle worldMin..worldMax
    // with texture coordinates through textureRect (uMin, vMin, uMax, vMax):
    // (2N + 1) x (2M + 1) vertices, eight triangles per mesh cell around its
    // centre. Replaces the vectors' contents.
    static void BuildReliefGeometry(Vector<int, 2> meshCells, Vector<float, 3> worldMin, Vector<float, 3> worldMax,
                                    Vector<float, 4> textureRect, std::vector<Vertex3D>& vertices,
                                    std::vector<std::uint32_t>& indices);
    // A coarser drawing of the same vertices: every stride-th row and
    // column of the (2N + 1) x (2M + 1) vertex grid (the last ones always),
    // two triangles per quad between them, appended to indices.
    static void AppendReliefLevel(Vector<int, 2> meshCells, std::uint32_t stride,
                                  std::vector<std::uint32_t>& indices);
    // The stride at which the relief is drawn on an element of the given
    // pixel height: the largest power of two at which a stride-th step of
    // the vertex grid (stepMillimetres apart) comes out no longer than
    // kReliefStepPixels, seen from nearestMillimetres away (the nearest
    // point of the relief) with the view's field of view; 1 (every vertex)
    // whenever the steps are that large already. Colours stay per pixel
    // (the shader samples the value texture); only the surface's height is
    // sampled more coarsely, where the eye cannot resolve the finer one.
    static constexpr double kReliefStepPixels = 2.0;

    // Cells low (inclusive) to high (exclusive).
    struct CellRectangle {
        Vector<int, 2> low{};
        Vector<int, 2> high{};
        bool Empty() const noexcept { return !(low.x() < high.x() && low.y() < high.y()); }
    };
    // The smallest rectangle around every cell of a size.x() x size.y()
    // grid whose value differs between the two arrays (bit for bit, so a
    // cell that stays NaN is unchanged); the whole grid when an array is
    // too short, empty when nothing changed.
    static CellRectangle ChangedCells(std::span<const float> before, std::span<const float> after,
                                      Vector<int, 2> size);
    // The neighbourhood texels low to high (exclusive) of a grid of values:
    // texel (i, j) holds the cells (i - 1, j - 1), (i, j - 1), (i - 1, j)
    // and (i, j), clamped to the grid, so that the (size + 1) texels give
    // every fragment the four cells it blends between in one fetch.
    // Replaces texels' contents (four floats a texel).
    static void BuildNeighbourTexels(std::span<const float> values, Vector<int, 2> size, Vector<int, 2> low,
                                     Vector<int, 2> high, std::vector<float>& texels);
    static std::uint32_t ReliefStride(float stepMillimetres, float nearestMillimetres, float pixelHeight);

    SpatialGraph();
    ~SpatialGraph() override;

    // IEntity.
    void Draw() override;
    void OnMouseDown(int button) override;
    void OnMouseMove(Vector<float, 2> position) override;
    void OnMouseUp(int button) override;
    void OnMouseWheel(Vector<float, 2> delta) override;
    Vector<float, 2> GetPosition() const override { return position_; }
    Vector<float, 2> GetSize() const override { return size_; }
    void SetPosition(Vector<float, 2> position) override { position_ = position; }
    void SetSize(Vector<float, 2> size) override;
    // The cells of the flat map, inside the grid's labels; below the title
    // in 3-D or while there is no grid.
    Area GetDataArea() override;

    // 0 draws nothing and ignores the pointer (but for the wheel).
    void SetScannerType(int type);
    int GetScannerType() const noexcept { return scannerType_; }

    // Copies width x height values of each array (row-major). A size of 0
    // or less, arrays shorter than that, a cell size that is not a positive
    // number or a texture the context cannot hold remove the map (logged).
    void SetGridData(Vector<int, 2> origin, Vector<int, 2> size, float cellSize, std::span<const float> frequencies,
                     std::span<const float> amplitudes);
    void ClearGridData();
    bool HasGridData() const noexcept { return hasData_; }
    float GetSubdivision() const noexcept { return subdivision_; }

    // Null does nothing. Emits no signal of the options.
    void SetViewOptions(const ISpatialDataViewOptions* options);
    void WriteViewOptions(ISpatialDataViewOptions* options) const;
    void WriteCameraOptions(ISpatialDataViewOptions* options) const;

    void SetValueRange(float minimum, float maximum);
    // The range the map is coloured with: the manual one when set, else the
    // automatic one (computed at the first draw).
    std::pair<float, float> GetValueRange() const noexcept;
    bool HasManualRange() const noexcept { return manualRange_; }

    void SetTitle(std::string title);
    const std::string& GetTitle() const noexcept { return title_; }
    void SetFrequencyFormat(std::string format);
    void SetAmplitudeFormat(std::string format);
    // The window's DPI scale factor: the title, the tooltip and the grid's
    // labels are drawn at 16 x scale pixels.
    void SetDPIScale(float scale);
    float GetDPIScale() const noexcept { return dpiScale_; }
    void SetOverlayPlacement(const OverlayPlacement& placement);
    const OverlayPlacement& GetOverlayPlacement() const noexcept { return placement_; }
    const OverlaySource& GetOverlaySource() const noexcept { return source_; }
    // The live picture under the map: a camera (null: no source). The
    // options set the source too (an overlay, else the detector of the
    // named camera).
    void SetCameraSource(std::shared_ptr<Camera> camera);
    // The camera whose picture is shown (the detector's, for a detector).
    std::shared_ptr<Camera> GetCameraImageSource() const;
    std::shared_ptr<CameraProbeDetector> GetProbeDetector() const;
    bool HasCamera() const noexcept;

    bool Is3D() const noexcept { return view3D_; }
    bool GetInterpolation() const noexcept { return interpolation_; }
    bool IsScannerGridShown() const noexcept { return gridShown_; }
    bool IsOverlayShown() const noexcept { return overlayShown_; }
    float GetOverlayOpacity() const noexcept { return overlayOpacity_; }
    float GetOverlayHeight() const noexcept { return overlayHeight_; }

    std::optional<Vector<int, 2>> GetMarkedCell() const;
    std::optional<std::pair<Vector<int, 2>, Vector<int, 2>>> GetSelectedArea() const;
    void SetMarkedCell(Vector<int, 2> cell);
    void ClearMarkedCell();
    void SetSelectedArea(Vector<int, 2> a, Vector<int, 2> b);
    void ClearSelectedArea();

    static Vector<float, 2> CellToMetres(Vector<int, 2> cell) noexcept;
    static Vector<int, 2> MetresToCell(Vector<float, 2> metres) noexcept;

    // Camera: yaw in [0, 360) degrees, pitch in [1, 89] degrees, zoom in
    // [0, 1] (0 nearest).
    float GetYaw() const noexcept { return yaw_; }
    float GetPitch() const noexcept { return pitch_; }
    float GetZoom() const noexcept { return zoom_; }
    bool IsRotating() const noexcept { return rotating_; }

    // Pointer state.
    bool IsHoverValid() const noexcept { return hoverValid_; }
    Vector<int, 2> GetHoverCell() const noexcept { return hoverCell_; }
    Vector<int, 2> GetHoverSubCell() const noexcept { return hoverSubCell_; }
    Vector<int, 2> GetHoverDataCell() const noexcept { return hoverDataCell_; }
    bool IsDragging() const noexcept { return dragging_; }
    std::pair<Vector<int, 2>, Vector<int, 2>> GetDragRange() const noexcept { return {dragStart_, dragEnd_}; }

    // The scanner grid the map lies on (its layout follows the graph).
    ScannerGrid& GetScannerGrid() noexcept { return grid_; }
    const std::shared_ptr<ImageTexture>& GetValueTexture() const noexcept { return valueTexture_; }
    // uMin, vMin, uMax, vMax: the part of the value texture over the grid.
    Vector<float, 4> GetTextureRectangle();
    // Brings layout, texture rectangle and the relief mesh up to date (the
    // 3-D draw does this itself); null without data.
    const std::shared_ptr<Mesh>& UpdateMesh();
    const std::shared_ptr<Mesh>& GetMesh() const noexcept { return mesh_; }
    // Every how many vertices the relief is drawn from the current camera
    // (1: all of them; see ReliefStride).
    std::uint32_t GetReliefStride();
    std::uint32_t GetMeshVertexCount() const noexcept { return meshVertexCount_; }
    // Where the 3-D camera stands, world millimetres (it looks at 1 mm
    // above the centre of the shown grid).
    Vector<float, 3> GetCameraEye();

private:
    // SetViewOptions, one part of the options each, in this order.
    void ApplyScannerType(const ISpatialDataViewOptions& o);
    void ApplyViewMode(const ISpatialDataViewOptions& o);
    void ApplyCamera(const ISpatialDataViewOptions& o);
    void ApplyGridOptions(const ISpatialDataViewOptions& o);
    void ApplyOverlayAppearance(const ISpatialDataViewOptions& o);
    void ApplyOverlaySource(const ISpatialDataViewOptions& o);
    void ApplyMarkedCell(const ISpatialDataViewOptions& o);
    void ApplyArea(const ISpatialDataViewOptions& o);

    void Redraw() { RedrawRequested(); }
    void RebuildGridLayout();
    void LoadShaders();
    void PrepareDraw();
    void UpdateTexts();
    void UpdateGrid();
    void UpdateLayout(bool force);
    void UpdateTextureRectangle();
    void UpdateAutomaticRange();
    void Draw2D();
    void Draw3D();
    // Under the map (opaque, the probe marked) or over it (translucent).
    void DrawOverlay2D(bool under);
    void DrawOverlay3D();
    // The source's picture into the rectangle; false when there is none.
    bool DrawSource(Vector<float, 2> position, float rotation, Vector<float, 2> size, bool probe);
    void DrawMarkedCell();
    void DrawTooltip();
    void ReleaseData();
    // The relief mesh's coarser drawings: whether a level of the stride
    // still has two steps along the shorter axis, its index count, and all
    // of them into the index buffer's room after the mesh's own indices.
    bool LevelFits(std::uint32_t stride) const noexcept;
    std::uint64_t LevelIndexCount(std::uint32_t stride) const noexcept;
    void BuildReliefLevels();
    // The changed cells of amplitudes_ into the value and neighbourhood
    // textures.
    void UploadValues(const CellRectangle& changed);
    void MouseMove2D(Vector<float, 2> position);
    // False (logged once) for a stored area that cannot be a grid area.
    bool AreaIsUsable(Vector<float, 3> minimum, Vector<float, 3> maximum);

    // Geometry and texts.
    Vector<float, 2> position_{};
    Vector<float, 2> size_{{100.0f, 100.0f}};
    float dpiScale_ = 1.0f;
    std::string title_ = "Spatial View";
    std::string frequencyFormat_;
    std::string amplitudeFormat_;
    std::shared_ptr<Font> titleFont_;
    std::shared_ptr<Text> titleText_;
    TextBox tooltip_;
    float titleMargin_ = 0.0f;
    Vector<float, 2> titlePosition_{};
    Vector<float, 2> gridPosition_{};

    // Display flags.
    int scannerType_ = 0;
    bool view3D_ = false;
    bool interpolation_ = true;
    bool gridShown_ = true;
    bool overlayShown_ = true;

    ScannerGrid grid_;

    // Data.
    bool hasData_ = false;
    Vector<int, 2> origin_{};
    Vector<int, 2> dataSize_{};
    float cellSize_ = kCellMetres;
    std::vector<float> frequencies_;
    std::vector<float> amplitudes_;
    float subdivision_ = 1.0f;

    // GPU resources.
    std::shared_ptr<Shader> shader2D_;
    std::shared_ptr<Shader> shader3D_;
    std::shared_ptr<ImageTexture> valueTexture_;
    // The four cells around every cell corner (BuildNeighbourTexels): the
    // fragment stage blends between them in one fetch instead of four.
    std::shared_ptr<ImageTexture> neighbourTexture_;
    Vector<float, 4> textureRect_{{0.0f, 0.0f, 1.0f, 1.0f}};
    std::shared_ptr<Mesh> mesh_;
    std::uint32_t meshVertexCount_ = 0;
    // Coarser drawings held after the mesh's own indices in its index
    // buffer: stride and index range of each, finest first.
    struct ReliefLevel {
        std::uint32_t stride = 1;
        std::uint32_t first = 0;
        std::uint32_t count = 0;
    };
    std::vector<ReliefLevel> reliefLevels_; // empty until a camera wants one
    bool levelled_ = false;                 // the mesh is large enough to get levels
    Vector<int, 2> reliefCells_{};          // the mesh's cells, for its levels
    float reliefStep_ = 0.0f; // world millimetres between neighbouring vertices

    // Value range.
    bool manualRange_ = false;
    float manualMin_ = 0.0f;
    float manualMax_ = 0.0f;
    float autoMin_ = 0.0f;
    float autoMax_ = 0.0f;

    // Interaction.
    Vector<float, 2> lastPointer_{};
    bool hoverValid_ = false;
    Vector<int, 2> hoverCell_{};
    Vector<int, 2> hoverSubCell_{};
    Vector<int, 2> hoverDataCell_{};
    bool dragging_ = false;
    Vector<int, 2> dragStart_{};
    Vector<int, 2> dragEnd_{};
    bool markedSet_ = false;
    Vector<int, 2> marked_{};
    bool areaSet_ = false;
    Vector<int, 2> areaLow_{};
    Vector<int, 2> areaHigh_{};
    bool badAreaLogged_ = false;

    // 3-D camera.
    float yaw_ = 90.0f;
    float pitch_ = 35.0f;
    float zoom_ = 0.5f;
    bool rotating_ = false;
    Vector<float, 2> rotationAnchor_{};

    // Overlay.
    OverlaySource source_;
    OverlayPlacement placement_;
    float overlayOpacity_ = 0.5f;
    float overlayHeight_ = 0.5f;

    // Dirty flags.
    bool textDirty_ = true;
    bool gridDirty_ = true;
    bool layoutDirty_ = true;
    bool textureRectDirty_ = true;
    bool meshDirty_ = true;
    bool autoRangeDirty_ = true;
    bool shadersLoaded_ = false;
};

} // namespace qel
