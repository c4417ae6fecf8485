#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Scanner/GridData.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel {

class Font;
class ImageTexture;
class Mesh;
class Text;

// The colour of a cell value: a ramp through blue, cyan, green, yellow,
// red, magenta and back to blue every 50 units, alpha 0.6. The ramp is
// periodic both ways, so negative values continue it (-12.5 is magenta
// halfway to blue); values that are not finite give blue.
Vector<float, 4> HueColor(float value) noexcept;

// The drawable model of a scanner bed: a rectangle of 7.5 mm measurement
// cells with a state per cell (free, selected, unreachable, blocked),
// optional 16-bit values per cell, axis labels and the conversions between
// cell coordinates, metres, millimetres in 3-D and screen pixels.
//
// Cell coordinates are signed scanner coordinates: cell (0, 0) is the
// scanner's origin and a grid may start at negative cells. The cell offset
// (x0, y0) is minus the first cell, so cell (x, y) is stored at array index
// (x + x0, y + y0).
//
// Every setter only raises dirty flags; the layout, textures and meshes are
// rebuilt by the next query or draw. Drawing needs the shared OpenGL context
// current (GUI thread only). The layout measures the label font, which lives
// in a texture: until the engine is loaded it goes without the font (margins
// of half the font size) and measures it on the first query afterwards.
//
// Cell counts come from stored scan areas: counts that are negative or
// beyond kMaxCells per axis are refused with a logged error and change
// nothing, so a damaged file never allocates a huge grid.
class ScannerGrid final {
public:
    enum class CellState : unsigned char {
        Free = 0,
        Selected = 1,
        Unreachable = 2,
        Blocked = 3,
    };
    enum class LabelMode : int {
        Coordinate = 0, // the coordinate, signed
        Number = 1,     // coordinate + 1; empty when negative
        Letter = 2,     // coordinate + 1 in bijective base 26 (A..Z, AA..); empty when negative
    };

    static constexpr short kNoValue = -32768;
    static constexpr float kCellMetres = 0.0075f;
    static constexpr float kCellsPerMetre = 133.33333f;
    static constexpr std::int32_t kMaxCells = 4096;
    // First cells beyond this magnitude are refused: float cell positions
    // stop being exact there and the index arithmetic stays far from
    // overflow.
    static constexpr std::int32_t kMaxFirstCell = 1 << 24;

    ScannerGrid();
    ~ScannerGrid();

    ScannerGrid(const ScannerGrid&) = delete;
    ScannerGrid& operator=(const ScannerGrid&) = delete;

    // Sizing and appearance.
    void SetPosition(float x, float y) noexcept;
    Vector<float, 2> GetPosition() const noexcept { return position_; }
    // Both components rounded down.
    void SetSize(Vector<float, 2> size) noexcept;
    Vector<float, 2> GetSize() const noexcept { return size_; }
    void SetLabelFontSize(unsigned size) noexcept;
    unsigned GetLabelFontSize() const noexcept { return labelFontSize_; }
    void SetLabelModes(LabelMode columns, LabelMode rows) noexcept;
    LabelMode GetColumnLabelMode() const noexcept { return columnMode_; }
    LabelMode GetRowLabelMode() const noexcept { return rowMode_; }
    void SetLabelColor(Vector<float, 4> colour) noexcept { labelColor_ = colour; }
    Vector<float, 4> GetLabelColor() const noexcept { return labelColor_; }
    // Colours are stored packed: red in the low byte, each component × 255
    // truncated.
    void SetGridLineColor(Vector<float, 4> colour) noexcept;
    void SetCellColor(Vector<float, 4> colour) noexcept;
    void SetOutlineColor(Vector<float, 4> colour) noexcept;
    void SetMarkerColor(Vector<float, 4> colour) noexcept;
    std::uint32_t GetGridLineColor() const noexcept { return gridLineColor_; }
    std::uint32_t GetCellColor() const noexcept { return cellColor_; }
    std::uint32_t GetOutlineColor() const noexcept { return outlineColor_; }
    std::uint32_t GetMarkerColor() const noexcept { return markerColor_; }

    // The cell offset is minus the first cell. False (logged, nothing
    // changed) for an offset beyond kMaxFirstCell.
    bool SetCellOffset(int x0, int y0);
    // A new count replaces the states by Free cells and refills existing
    // values with kNoValue. False (logged, nothing changed) for a negative
    // count or more than kMaxCells columns or rows.
    bool SetCellCount(int columns, int rows);

    // Layouts: the cell area from first cell and count, then the states,
    // values, colours and label modes of the type (1 to 5; other types keep
    // states, values, colours and label modes). False when the area is
    // refused (logged; the grid stays as it was).
    bool SetLayout(int type, Vector<int, 2> firstCell, Vector<int, 2> cellCount);
    // The bed of a scanner type, with its standard area.
    void SetScannerType(int type);
    void SetLayout91x45();  // type 2 without freeing Unreachable cells first
    void SetLayout121x54(); // type 5
    void SetLayout121x41(); // type 4
    void SetLayout42x29();  // type 1

    // Cells, states and values.
    Vector<int, 2> GetCellCount() const noexcept { return cellCount_; }
    Vector<int, 2> GetFirstCell() const noexcept { return {{-cellOffset_.x(), -cellOffset_.y()}}; }
    Vector<int, 2> GetLastCell() const noexcept;
    Vector<int, 2> GetCellOffset() const noexcept { return cellOffset_; }
    bool ContainsCell(Vector<int, 2> cell) const noexcept;
    Vector<int, 2> ClampCell(Vector<int, 2> cell) const noexcept;
    // Into first .. last + 1 (the far edge of the last cell).
    Vector<float, 2> ClampCellF(Vector<float, 2> cell) const noexcept;

    bool HasValues() const noexcept { return values_.has_value(); }
    // kNoValue without values or outside the grid.
    short GetCellValue(Vector<int, 2> cell) const noexcept;
    // Ignored without values or outside the grid.
    void SetCellValue(Vector<int, 2> cell, short value) noexcept;
    // Every Free cell of the rectangle that lies in the grid.
    void SetCellValues(Vector<int, 2> firstCell, Vector<int, 2> size, short value) noexcept;
    void SetValueOfDisabledCells(short value) noexcept;
    // Free outside the grid.
    CellState GetCellState(Vector<int, 2> cell) const noexcept;
    // Only without values; ignored outside the grid.
    void SetCellState(Vector<int, 2> cell, CellState state) noexcept;
    // Only without values: Free becomes Selected (true) or Selected Free
    // (false) in the rectangle clipped to the grid.
    void SetCellStates(Vector<int, 2> firstCell, Vector<int, 2> size, bool selected) noexcept;
    // With values: all 0 (true) or kNoValue (false). Without: every Free
    // cell Selected (true) or every Selected cell Free (false).
    void ResetCells(bool flag) noexcept;
    const GridData<unsigned char>& GetStates() const noexcept { return states_; }

    static std::string GetCellAxisText(int coordinate, LabelMode mode);
    // "C5" when exactly one axis is lettered, else "[3,-2]".
    std::string GetCellName(Vector<int, 2> cell) const;

    // Conversions; each first brings the layout up to date.
    static Vector<float, 2> CellsToMetres(Vector<float, 2> cells) noexcept;
    Vector<float, 2> MetresToScreen(Vector<float, 2> metres);
    // Top-left corner of the cell on screen.
    Vector<float, 2> CellToScreen(Vector<float, 2> cell);
    Vector<float, 2> CellToScreen(Vector<int, 2> cell);
    Vector<float, 2> ScreenToCellF(Vector<float, 2> point);
    Vector<int, 2> ScreenToCell(Vector<float, 2> point);
    Vector<float, 2> GetCellSize();
    Vector<float, 2> GetCellAreaSize();
    Vector<float, 2> GetCellAreaPosition();
    Vector<float, 2> GetLabelMargins();
    // The grid in millimetres, centred on 0: minimum and maximum corner.
    Vector<float, 3> GetWorldOrigin() const noexcept;
    Vector<float, 3> GetWorldSize() const noexcept;
    // The 3-D millimetre position of a scanner position in metres (z is
    // not used).
    Vector<float, 3> GetWorldPosition(Vector<float, 3> metres) const noexcept;

    // Recomputes margins, cell area and cell size when the layout is dirty.
    void UpdateLayout();
    // True when the last layout left no room for cells: nothing is drawn.
    bool IsEmpty();

    // 2-D layers, drawn by the owner in this order at the grid position: the
    // cells (one texel of a repeating 5 x 5 tile per cell, so every fifth
    // scanner row and column shows in the grid-line colour), the state and
    // value overlays (one texel per cell), the lines between cells with the
    // frame, and the labels (tinted by the label colour).
    void DrawCells();
    void DrawOverlays();
    void DrawBackground();
    void DrawLabels();
    // The bed in millimetres, centred on 0, under the caller's perspective.
    void Draw3D();

    // Highlights in the current colour, in screen pixels.
    void FillCell(Vector<int, 2> cell);
    // Both cells and everything between, each corner clamped to the grid.
    void DrawCellRange(Vector<int, 2> a, Vector<int, 2> b);
    // The cell's row and column across the whole cell area.
    void DrawCellOutline(Vector<int, 2> cell);
    // Fractional cells from position to position + size (either order),
    // clamped to the grid's extent.
    void DrawArea(Vector<float, 2> position, Vector<float, 2> size);

    // The label text as last laid out (null without labels).
    const std::shared_ptr<Text>& GetLabelText() const noexcept { return labelText_; }
    // The label step of the last 2-D geometry: 1, 5 or 10; 0 without labels.
    int GetLabelStep() const noexcept { return labelStep_; }

private:
    void MarkGeometryDirty() noexcept { geometry2DDirty_ = geometry3DDirty_ = true; }
    void ApplyLayout(int type, bool freeUnreachable);
    void FreeUnreachable() noexcept;
    void MarkRing(Vector<int, 2> centre, float outer, float inner) noexcept;
    void FillRectangle(Vector<std::int64_t, 2> index, Vector<std::int64_t, 2> size, CellState state) noexcept;
    void SetDefaultColors() noexcept;
    // Array index of a cell; false outside the grid.
    bool IndexOf(Vector<int, 2> cell, Vector<int, 2>& index) const noexcept;
    // Calls visit(column, row) with the array index of every cell of the
    // rectangle (first cell, size in cells) that lies in the grid; the
    // arithmetic is 64-bit, so no rectangle overflows.
    template <typename Visit>
    void ForEachIndexIn(Vector<int, 2> firstCell, Vector<int, 2> size, Visit&& visit) const;
    // Lazy rebuilds of the drawing resources from the dirty flags.
    bool PrepareDraw();
    void UpdateCellTexture();
    void UpdateGeometry2D();
    void UpdateGeometry3D();
    void UpdateLabels();
    void UpdateCellTextures();

    Vector<float, 2> position_{};
    Vector<float, 2> size_{};
    Vector<int, 2> cellOffset_{};
    Vector<int, 2> cellCount_{};
    GridData<unsigned char> states_;
    // Whether the state texture holds any cell not free (a free cell is
    // fully transparent), as of its last upload.
    bool statesShown_ = true;
    std::optional<GridData<short>> values_;
    LabelMode columnMode_ = LabelMode::Letter;
    LabelMode rowMode_ = LabelMode::Number;
    unsigned labelFontSize_ = 16;
    Vector<float, 4> labelColor_{{1.0f, 1.0f, 1.0f, 1.0f}};
    std::uint32_t gridLineColor_ = 0;
    std::uint32_t cellColor_ = 0;
    std::uint32_t outlineColor_ = 0;
    std::uint32_t markerColor_ = 0;

    // Layout.
    Vector<float, 2> margins_{};
    Vector<float, 2> areaOffset_{};
    Vector<float, 2> areaSize_{};
    Vector<float, 2> cellSize_{{1.0f, 1.0f}};
    Vector<float, 3> worldMin_{};
    Vector<float, 3> worldMax_{};
    bool empty_ = false;

    bool layoutDirty_ = true;
    bool cellTextureDirty_ = true;
    bool geometry2DDirty_ = true;
    bool geometry3DDirty_ = true;

    std::shared_ptr<Font> labelFont_;
    std::shared_ptr<Text> labelText_;
    int labelStep_ = 0;

    std::shared_ptr<ImageTexture> cellTexture_;
    std::shared_ptr<ImageTexture> stateTexture_;
    std::shared_ptr<ImageTexture> valueTexture_;
    std::shared_ptr<Mesh> overlayQuad_;
    std::shared_ptr<Mesh> cellQuad_;
    std::shared_ptr<Mesh> lineMesh_;
    // The same lines where cells are narrower than a pixel, each such run
    // of lines one quad (null otherwise); drawn instead of lineMesh_ only
    // while lines can but cover (opaque colour, drawn opaquely).
    std::shared_ptr<Mesh> mergedLineMesh_;
    std::shared_ptr<Mesh> valuePlane_;
    std::shared_ptr<Mesh> cellPlane_;
    std::shared_ptr<Mesh> frame3D_;
    std::shared_ptr<Mesh> lines3D_;
};

} // namespace qel
