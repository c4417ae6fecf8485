// The heat map's model without pictures: options in and out, pointer
// handling, camera, tooltip lines and relief tessellation. Tests that need a
// laid-out grid (fonts) run on the headless context.
#include "PlotTestSupport.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Visa/LogCapture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::SpatialGraph;
using qel::SpatialDataViewOptions;
using qel::Vector;
using Cell = Vector<int, 2>;
using Piece = SpatialGraph::TooltipPiece;

// The non-finite values stand for unusable input throughout: stored boxes, tooltip data,
// subdivisions, wheel deltas and eye distances.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Counts the graph's signals.
struct Signals {
    // Each lambda captures this, so the counters only change while this object is alive and in
    // place; tests read a counter before a step and compare the difference afterwards.
    explicit Signals(SpatialGraph& g)
    {
        g.RedrawRequested.connect([this] { ++redraws; });
        g.Clicked.connect([this] { ++clicked; });
        g.Zoomed.connect([this] { ++zoomed; });
        g.CameraMoved.connect([this] { ++cameraMoved; });
    }
    int redraws = 0;
    int clicked = 0;
    int zoomed = 0;
    int cameraMoved = 0;
};

// Builds a flat box with z at 0. The corners are taken as given and not sorted, which lets the
// tests feed reversed boxes.
qel::BoundingBox Box(float x0, float y0, float x1, float y1)
{
    return {{{x0, y0, 0.0f}}, {{x1, y1, 0.0f}}};
}

// ---------------------------------------------------------------------------
// Options in

TEST(SpatialGraphOptions, AreasAndMarkedCellFromOptions)
{
    // Boxes are in metres, and a cell is 0.0075 m wide. The expected area is the first and last
    // cell, both inclusive, so view box 0.015..0.045 by 0.0225..0.06 spans cells 2..6 by 3..8 with
    // the upper edge excluded, giving (2,3)..(5,7). The reversed box gives (1,2)..(6,8): Min and
    // Max are converted each in its own way before the pair is ordered.
    const struct {
        const char* name;
        bool view;
        qel::BoundingBox viewArea;
        bool scan;
        qel::BoundingBox scanArea;
        std::optional<std::pair<Cell, Cell>> area;
    } cases[] = {
        {"scan area of one cell", false, {}, true, Box(0.0f, 0.0f, 0.0075f, 0.0075f), {{{{0, 0}}, {{0, 0}}}}},
        {"view area wins", true, Box(0.015f, 0.0225f, 0.045f, 0.06f), true, Box(0.0f, 0.0f, 0.3f, 0.2f),
         {{{{2, 3}}, {{5, 7}}}}},
        {"scan area alone", false, Box(0.015f, 0.0225f, 0.045f, 0.06f), true, Box(0.0f, 0.0f, 0.3f, 0.2f),
         {{{{0, 0}}, {{39, 26}}}}},
        {"corners in either order", true, Box(0.045f, 0.06f, 0.015f, 0.0225f), false, {}, {{{{1, 2}}, {{6, 8}}}}},
        {"no area", false, Box(0.015f, 0.0225f, 0.045f, 0.06f), false, {}, std::nullopt},
    };
    // A fresh graph per case keeps an area left by one case from shaping the grid of the next.
    for (const auto& c : cases) {
        SpatialGraph graph;
        SpatialDataViewOptions options;
        options.ScannerGridType = 1;
        options.ViewAreaValid = c.view;
        options.ViewArea = c.viewArea;
        options.ScanAreaValid = c.scan;
        options.ScanArea = c.scanArea;
        graph.SetViewOptions(&options);
        EXPECT_EQ(graph.GetSelectedArea(), c.area) << c.name;
        // Without an area the grid shows the whole bed of scanner type 1, which is 42 by 29 cells.
        // With an area it shows the area's inclusive size, for example (5,7)-(2,3)+(1,1) = 4 by 5.
        const Cell expectedCount = c.area ? c.area->second - c.area->first + Cell{{1, 1}} : Cell{{42, 29}};
        EXPECT_EQ(graph.GetScannerGrid().GetCellCount(), expectedCount) << c.name;
    }
}

TEST(SpatialGraphOptions, TypeChangeRebuildsTheLayoutUnlessAnAreaIsSet)
{
    SpatialGraph graph;
    // Scanner type 5 lays out 121 by 54 cells, starting at (-60,-40). This shows that negative
    // cell indices are legal.
    graph.SetScannerType(5);
    EXPECT_EQ(graph.GetScannerGrid().GetCellCount(), (Cell{{121, 54}}));
    EXPECT_EQ(graph.GetScannerGrid().GetFirstCell(), (Cell{{-60, -40}}));

    SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    graph.SetViewOptions(&options);
    EXPECT_EQ(graph.GetScannerType(), 1);
    EXPECT_EQ(graph.GetScannerGrid().GetCellCount(), (Cell{{42, 29}}));

    // With an area the grid keeps showing the area.
    options.ViewAreaValid = true;
    options.ViewArea = Box(0.015f, 0.0225f, 0.045f, 0.06f);
    graph.SetViewOptions(&options);
    // ASSERT rather than EXPECT, because the checks that follow only mean something once the area
    // grid is in place.
    ASSERT_EQ(graph.GetScannerGrid().GetCellCount(), (Cell{{4, 5}}));
    // The type changes while an area is set. The type is stored, but the grid keeps the area's 4
    // by 5 cells starting at (2,3).
    options.ScannerGridType = 2;
    graph.SetViewOptions(&options);
    EXPECT_EQ(graph.GetScannerType(), 2);
    EXPECT_EQ(graph.GetScannerGrid().GetCellCount(), (Cell{{4, 5}}));
    EXPECT_EQ(graph.GetScannerGrid().GetFirstCell(), (Cell{{2, 3}}));
}

TEST(SpatialGraphOptions, FlagsCameraMarkedCellAndPlacement)
{
    SpatialGraph graph;
    Signals signals(graph);
    SpatialDataViewOptions options;
    options.ScannerGridType = 1;

    // Only byte value 1 turns on 3-D; 2 and 255 stay in 2-D. The closing 1 checks that 3-D comes
    // back after 255 turned it off.
    const struct {
        std::uint8_t byte;
        bool is3D;
    } views[] = {{0, false}, {1, true}, {2, false}, {255, false}, {1, true}};
    for (const auto& v : views) {
        options.View3D = v.byte;
        graph.SetViewOptions(&options);
        EXPECT_EQ(graph.Is3D(), v.is3D) << int{v.byte};
    }

    // The options hold the camera in radians and the graph reports degrees: 1 rad = 57.29578 and
    // 0.5 rad = 28.64789. Zoom passes through unchanged. WriteCameraOptions converts back to
    // radians.
    options.Yaw3D = 1.0f;
    options.Pitch3D = 0.5f;
    options.Zoom3D = 0.25f;
    graph.SetViewOptions(&options);
    EXPECT_NEAR(graph.GetYaw(), 57.29578f, 1e-3f);
    EXPECT_NEAR(graph.GetPitch(), 28.64789f, 1e-3f);
    EXPECT_EQ(graph.GetZoom(), 0.25f);
    SpatialDataViewOptions written;
    graph.WriteCameraOptions(&written);
    EXPECT_NEAR(written.Yaw3D, 1.0f, 1e-5f);
    EXPECT_NEAR(written.Pitch3D, 0.5f, 1e-5f);
    EXPECT_EQ(written.Zoom3D, 0.25f);

    // The marked cell rounds the box's lower corner to the nearest cell.
    const struct {
        float x, y;
        Cell cell;
    } marks[] = {
        {0.0074f, 0.0151f, {{1, 2}}}, {0.0f, 0.0f, {{0, 0}}}, {0.0112f, 0.0113f, {{1, 2}}}, {-0.0075f, 0.3f, {{-1, 40}}}};
    for (const auto& m : marks) {
        options.SelectedCellValid = true;
        // Only the lower corner is set. The marked cell comes from Min alone.
        options.SelectedCell.Min = {{m.x, m.y, -kInf}};
        graph.SetViewOptions(&options);
        EXPECT_EQ(graph.GetMarkedCell(), std::optional<Cell>(m.cell)) << m.x << "," << m.y;
    }
    options.SelectedCellValid = false;
    graph.SetViewOptions(&options);
    EXPECT_FALSE(graph.GetMarkedCell());

    // A placement change asks for a redraw only when something is drawn
    // with it.
    qel::OverlayPlacement placement;
    // Only the size is changed. The test also checks that a placement change does not count as a
    // camera move.
    placement.size = {{0.1f, 0.05f, 0.0f}};
    signals.redraws = 0;
    graph.SetOverlayPlacement(placement);
    EXPECT_EQ(signals.redraws, 0);
    EXPECT_EQ(graph.GetOverlayPlacement(), placement);
    EXPECT_EQ(signals.cameraMoved, 0);
}

TEST(SpatialGraphOptions, StoredAreasThatCannotBeOnTheBedShowTheWholeBedLoggedOnce)
{
    sondrake::test::LogCapture log;
    // Each box is unusable in one way: a NaN corner, an infinite corner, a width of 4097 cells, or
    // a corner so far out that no int cell can hold it.
    const qel::BoundingBox bad[] = {
        Box(kNaN, 0.0f, 0.1f, 0.1f),
        Box(0.0f, 0.0f, kInf, 0.1f),
        Box(0.0f, 0.0f, 4097.0f * 0.0075f, 0.1f), // wider than any grid
        Box(-1.0e30f, -1.0e30f, -1.0e30f, -1.0e30f),
    };
    SpatialGraph graph;
    SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.ViewAreaValid = true;
    options.ViewArea = Box(0.015f, 0.0225f, 0.045f, 0.06f);
    graph.SetViewOptions(&options);
    ASSERT_TRUE(graph.GetSelectedArea());
    // Each bad box is tried first as a view area and then as a scan area with the view flag off.
    // The flags are then restored, so the next pass starts from a view area again.
    for (const auto& box : bad) {
        options.ViewArea = box;
        graph.SetViewOptions(&options);
        EXPECT_FALSE(graph.GetSelectedArea()) << box.Min.x() << ".." << box.Max.x();
        options.ScanAreaValid = true; // a bad scan area as well
        options.ViewAreaValid = false;
        options.ScanArea = box;
        graph.SetViewOptions(&options);
        EXPECT_FALSE(graph.GetSelectedArea());
        options.ScanAreaValid = false;
        options.ViewAreaValid = true;
    }
    // The widest area a grid can hold is still accepted.
    options.ViewArea = Box(0.0f, 0.0f, 4096.0f * 0.0075f, 0.0075f);
    graph.SetViewOptions(&options);
    EXPECT_EQ(graph.GetSelectedArea(), (std::optional<std::pair<Cell, Cell>>{{{{0, 0}}, {{4095, 0}}}}));

    // Eight rejected sets must leave a single log line. The count matches on the message text, so
    // a change to that wording breaks this test.
    int logged = 0;
    for (const auto& line : log.Lines())
        logged += line.find("Ignoring a stored heat-map area") != std::string::npos;
    EXPECT_EQ(logged, 1);
}

TEST(SpatialGraphOptions, WriteViewOptionsWritesTheMarkedBoxAndAreaWithoutSignal)
{
    // Type 1 is set directly, without options, so WriteViewOptions sees a graph that has never
    // read any.
    SpatialGraph graph;
    graph.SetScannerType(1);
    SpatialDataViewOptions options;
    int changed = 0;
    options.SpatialChanged.connect([&] { ++changed; });
    options.SelectedCellValid = true;
    options.ViewAreaValid = true;
    // With nothing marked and no area, writing clears both valid flags that were set beforehand.
    graph.WriteViewOptions(&options);
    EXPECT_FALSE(options.SelectedCellValid);
    EXPECT_FALSE(options.ViewAreaValid);

    graph.SetMarkedCell({{3, -2}});
    // The corners are passed in reverse. The stored area is still (2,3)..(5,7), as the read-back
    // check below shows.
    graph.SetSelectedArea({{5, 7}}, {{2, 3}});
    graph.WriteViewOptions(&options);
    // A null target is accepted without effect: the values written by the call above are still in
    // place.
    graph.WriteViewOptions(nullptr);
    EXPECT_TRUE(options.SelectedCellValid);
    // A marked cell is written as the box of that cell, from its own corner to the next one,
    // unbounded in z. Cell (3,-2) spans 0.0225..0.03 by -0.015..-0.0075.
    EXPECT_EQ(options.SelectedCell.Min, (Vector<float, 3>{{3 * 0.0075f, -2 * 0.0075f, -kInf}}));
    EXPECT_EQ(options.SelectedCell.Max, (Vector<float, 3>{{4 * 0.0075f, -1 * 0.0075f, kInf}}));
    EXPECT_TRUE(options.ViewAreaValid);
    EXPECT_EQ(options.ViewArea.Min.x(), 2 * 0.0075f);
    EXPECT_EQ(options.ViewArea.Min.y(), 3 * 0.0075f);
    // The last area cell is written as its far edge: cell 5 ends at 6 * 0.0075 and cell 7 ends at
    // 8 * 0.0075.
    EXPECT_EQ(options.ViewArea.Max.x(), 6 * 0.0075f);
    EXPECT_EQ(options.ViewArea.Max.y(), 8 * 0.0075f);
    // Writing options must not emit SpatialChanged, so the graph cannot set off a change loop
    // through its own options.
    EXPECT_EQ(changed, 0);

    // Read back, the same cells come out.
    SpatialGraph other;
    other.SetViewOptions(&options);
    EXPECT_EQ(other.GetMarkedCell(), std::optional<Cell>({{3, -2}}));
    EXPECT_EQ(other.GetSelectedArea(), (std::optional<std::pair<Cell, Cell>>{{{{2, 3}}, {{5, 7}}}}));
}

TEST(SpatialGraphOptions, CellsAndMetres)
{
    // MetresToCell floors: 0.0074999 m is still cell 0, and -0.0001 m falls into cell -1.
    EXPECT_EQ(SpatialGraph::MetresToCell({{0.0f, 0.0074999f}}), (Cell{{0, 0}}));
    // 0.0075 m itself lands a hair under 1 in float: the reason stored
    // boxes are read with small offsets.
    EXPECT_EQ(SpatialGraph::MetresToCell({{0.00751f, -0.0001f}}), (Cell{{1, -1}}));
    // A value too large for int saturates to INT_MAX rather than overflowing. Only y is checked,
    // because the result for a NaN x is not pinned here.
    EXPECT_EQ(SpatialGraph::MetresToCell({{kNaN, 1.0e30f}}).y(), std::numeric_limits<int>::max());
    EXPECT_EQ(SpatialGraph::CellToMetres({{4, -2}}), (Vector<float, 2>{{0.03f, -0.015f}}));
}

// ---------------------------------------------------------------------------
// Camera

TEST(SpatialGraphCamera, RotationWrapsYawClampsPitchAndTheWheelClampsZoom)
{
    SpatialGraph graph;
    // The 180 by 180 size matters for the last check: moving well past the element still rotates
    // and clamps.
    graph.SetSize({{180.0f, 180.0f}});
    Signals signals(graph);
    SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.View3D = 1;

    // One step from the anchor; a pixel is one degree of yaw and of pitch.
    const struct {
        float yaw, pitch, dx, dy;
        float yawAfter, pitchAfter;
    } steps[] = {
        {350.0f, 35.0f, 20.0f, 0.0f, 10.0f, 35.0f},
        {5.0f, 35.0f, -10.0f, 0.0f, 355.0f, 35.0f},
        {90.0f, 35.0f, 0.0f, 60.0f, 90.0f, 89.0f},
        {90.0f, 35.0f, 0.0f, -60.0f, 90.0f, 1.0f},
        {90.0f, 80.0f, 180.0f, 15.0f, 270.0f, 89.0f},
    };
    for (const auto& s : steps) {
        // Degrees are converted to the radians that the options store.
        options.Yaw3D = s.yaw * 0.017453292f;
        options.Pitch3D = s.pitch * 0.017453292f;
        graph.SetViewOptions(&options);
        // The move before the press sets the anchor. Pressing button 0 in 3-D starts a rotation
        // from that anchor rather than a drag.
        graph.OnMouseMove({{50.0f, 50.0f}});
        graph.OnMouseDown(0);
        ASSERT_TRUE(graph.IsRotating());
        const int moved = signals.cameraMoved;
        graph.OnMouseMove({{50.0f + s.dx, 50.0f + s.dy}});
        // Yaw wraps into 0..360: 350 + 20 gives 10, and 5 - 10 gives 355. Pitch clamps to 1..89:
        // 35 + 60 gives 89, 35 - 60 gives 1, and 80 + 15 gives 89.
        EXPECT_NEAR(graph.GetYaw(), s.yawAfter, 1e-3f) << s.yaw << " + " << s.dx;
        EXPECT_NEAR(graph.GetPitch(), s.pitchAfter, 1e-3f) << s.pitch << " + " << s.dy;
        // Every rotating move emits exactly one CameraMoved.
        EXPECT_EQ(signals.cameraMoved, moved + 1);
        graph.OnMouseUp(0);
        EXPECT_FALSE(graph.IsRotating());
    }
    // Far beyond the element the pitch still stops at 89.
    graph.OnMouseDown(0);
    for (int i = 0; i < 20; ++i)
        graph.OnMouseMove({{50.0f, 50.0f + 100.0f * static_cast<float>(i)}});
    EXPECT_EQ(graph.GetPitch(), 89.0f);
    graph.OnMouseUp(0);

    // Not rotating: motion changes nothing.
    const float yaw = graph.GetYaw();
    graph.OnMouseMove({{0.0f, 0.0f}});
    EXPECT_EQ(graph.GetYaw(), yaw);

    const struct {
        float delta, zoomAfter;
    } wheel[] = {{1.0f, 0.45f}, {-2.0f, 0.55f}, {20.0f, 0.0f}, {1.0f, 0.0f}, {-100.0f, 1.0f}, {kNaN, 1.0f}};
    options.Zoom3D = 0.5f;
    options.View3D = 0; // the wheel acts in 2-D too
    graph.SetViewOptions(&options);
    for (const auto& w : wheel) {
        const int moved = signals.cameraMoved;
        graph.OnMouseWheel({{0.0f, w.delta}});
        EXPECT_NEAR(graph.GetZoom(), w.zoomAfter, 1e-6f) << w.delta;
        // A clamped step still emits CameraMoved. Only a NaN delta emits nothing.
        EXPECT_EQ(signals.cameraMoved, moved + (std::isnan(w.delta) ? 0 : 1)) << w.delta;
    }
}

// ---------------------------------------------------------------------------
// Tooltip

TEST(SpatialGraphTooltip, LinesForEveryKindOfCell)
{
    // White is used for the header pieces, grey for value lines and red for the "No data" line.
    constexpr Vector<float, 4> white = qel::PlotPalette::kWhite;
    constexpr Vector<float, 4> red{{1.0f, 0.0f, 0.0f, 1.0f}};
    constexpr Vector<float, 4> grey{{0.8f, 0.8f, 0.8f, 1.0f}};
    // 2 x 2 data cells: a full one, one without frequency, one without
    // amplitude, one full.
    const std::vector<float> frequencies{100.5f, kNaN, 300.0f, 400.25f};
    const std::vector<float> amplitudes{-20.5f, -30.0f, kNaN, 1.0f};
    const struct {
        const char* name;
        float subdivision;
        Cell sub;
        Cell index;
        const char* frequencyFormat;
        const char* amplitudeFormat;
        std::vector<Piece> pieces;
    } cases[] = {
        {"full cell, own formats", 1.0f, {}, {{0, 0}}, "Frequency: {:.1f} MHz", "Level: {:.2f} dBm",
         {{"Cell C5", white}, {"\n", white}, {"Frequency: 100.5 MHz\n", grey}, {"Level: -20.50 dBm\n", grey}}},
        {"fallback formats", 1.0f, {}, {{1, 1}}, "", "",
         {{"Cell C5", white}, {"\n", white}, {"X: 400.25\n", grey}, {"Y: 1\n", grey}}},
        {"subdivided", 2.0f, {{1, 0}}, {{1, 1}}, "", "",
         {{"Cell C5", white}, {" (1,0)", white}, {"\n", white}, {"X: 400.25\n", grey}, {"Y: 1\n", grey}}},
        {"no frequency", 1.0f, {}, {{1, 0}}, "", "{:.0f}",
         {{"Cell C5", white}, {"\n", white}, {"-30\n", grey}}},
        {"no amplitude", 1.0f, {}, {{0, 1}}, "", "", {{"Cell C5", white}, {"\n", white}, {"No data\n", red}}},
        {"left of the data", 1.0f, {}, {{-1, 0}}, "", "", {{"Cell C5", white}, {"\n", white}, {"No data\n", red}}},
        {"below the data", 1.0f, {}, {{0, 2}}, "", "", {{"Cell C5", white}, {"\n", white}, {"No data\n", red}}},
        {"format without a float field", 1.0f, {}, {{0, 0}}, "{:d} {}", "{", 
         {{"Cell C5", white}, {"\n", white}, {"X: 100.5\n", grey}, {"Y: -20.5\n", grey}}},
    };
    for (const auto& c : cases) {
        SpatialGraph::TooltipQuery q;
        q.cellName = "C5";
        q.subCell = c.sub;
        q.subdivision = c.subdivision;
        q.dataIndex = c.index;
        q.dataSize = {{2, 2}};
        q.frequencies = frequencies;
        q.amplitudes = amplitudes;
        q.frequencyFormat = c.frequencyFormat;
        q.amplitudeFormat = c.amplitudeFormat;
        const auto pieces = SpatialGraph::TooltipLines(q);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].text, c.pieces[i].text) << c.name << " piece " << i;
            EXPECT_EQ(pieces[i].colour, c.pieces[i].colour) << c.name << " piece " << i;
        }
    }
    // Without data every cell says "No data".
    SpatialGraph::TooltipQuery empty;
    empty.cellName = "A1";
    EXPECT_EQ(SpatialGraph::TooltipLines(empty).back().text, "No data\n");
}

// ---------------------------------------------------------------------------
// Relief tessellation

TEST(SpatialGraphRelief, MeshSizesAndTheCap)
{
    // The mesh is two cells per data cell on each axis, times the subdivision. When an axis would
    // exceed the cap (1024, per "exactly the cap") it is divided by step, rounding up. For
    // example, 121 * 7.5 * 2 = 1815 is halved to 908, and 54 * 7.5 * 2 = 810 is halved to 405.
    const struct {
        const char* name;
        Cell first, last;
        float subdivision;
        Cell cells;
        int step;
    } cases[] = {
        {"42 x 29 bed", {{0, 0}}, {{41, 28}}, 1.0f, {{84, 58}}, 1},
        {"subdivision 2", {{0, 0}}, {{41, 28}}, 2.0f, {{168, 116}}, 1},
        {"negative first cell", {{-60, -40}}, {{60, 13}}, 1.0f, {{242, 108}}, 1},
        {"121 x 54 at 7.5", {{-60, -40}}, {{60, 13}}, 7.5f, {{908, 405}}, 2}, // 1815 x 810 halved
        {"4096 cells wide", {{0, 0}}, {{4095, 0}}, 1.0f, {{1024, 1}}, 8},
        {"exactly the cap", {{0, 0}}, {{511, 511}}, 1.0f, {{1024, 1024}}, 1},
        {"one past the cap", {{0, 0}}, {{512, 0}}, 1.0f, {{513, 1}}, 2},
        {"absurdly fine data", {{0, 0}}, {{41, 28}}, 7.5e6f, {{1024, 1024}}, 0},
        {"no subdivision", {{0, 0}}, {{41, 28}}, 0.0f, {{0, 0}}, 1},
        {"NaN subdivision", {{0, 0}}, {{41, 28}}, kNaN, {{0, 0}}, 1},
    };
    for (const auto& c : cases) {
        const auto size = SpatialGraph::ReliefMeshSize(c.first, c.last, c.subdivision);
        if (c.step == 0) { // only the bound matters
            EXPECT_LE(size.meshCells.x(), SpatialGraph::kMaxMeshCells) << c.name;
            EXPECT_LE(size.meshCells.y(), SpatialGraph::kMaxMeshCells) << c.name;
            EXPECT_GT(size.meshCells.x(), SpatialGraph::kMaxMeshCells / 2) << c.name;
            continue;
        }
        EXPECT_EQ(size.meshCells, c.cells) << c.name;
        EXPECT_EQ(size.step, c.step) << c.name;
    }
}

TEST(SpatialGraphRelief, GeometryOfTheBed)
{
    std::vector<qel::Vertex3D> vertices;
    std::vector<std::uint32_t> indices;
    const Vector<float, 3> lo{{-157.5f, -108.75f, 0.0f}};
    const Vector<float, 3> hi{{157.5f, 108.75f, 0.0f}};
    const Vector<float, 4> rect{{-0.25f, 0.0f, 1.25f, 2.0f}};
    // The texture rectangle is (u0, v0, u1, v1), and a mesh of 84 by 58 cells has (2*84+1) by
    // (2*58+1) vertices. Each cell holds a centre vertex and edge midpoints and is cut into 8
    // triangles, so there are 84 * 58 * 8 = 38976 triangles.
    SpatialGraph::BuildReliefGeometry({{84, 58}}, lo, hi, rect, vertices, indices);
    ASSERT_EQ(vertices.size(), 169u * 117u);
    EXPECT_EQ(indices.size() / 3, 38976u);

    // Corners, the centre of the first mesh cell and the centre vertex.
    const auto at = [&](std::size_t column, std::size_t row) { return vertices[row * 169 + column]; };
    EXPECT_EQ(at(0, 0).position, lo);
    EXPECT_EQ(at(0, 0).texCoords, (Vector<float, 2>{{-0.25f, 0.0f}}));
    EXPECT_NEAR(at(168, 116).position.x(), hi.x(), 1e-3f);
    EXPECT_NEAR(at(168, 116).position.y(), hi.y(), 1e-3f);
    EXPECT_NEAR(at(168, 116).texCoords.x(), 1.25f, 1e-6f);
    EXPECT_NEAR(at(168, 116).texCoords.y(), 2.0f, 1e-6f);
    EXPECT_NEAR(at(84, 58).position.x(), 0.0f, 1e-3f);
    // Positions run linearly from lo to hi, so one vertex step is 315 / 168 = 1.875 along x.
    EXPECT_NEAR(at(1, 1).position.x(), lo.x() + 315.0f / 168.0f, 1e-3f);
    int white = 0;
    for (const auto& v : vertices)
        white += v.color == 0xFFFFFFFFu && v.position.z() == 0.0f;
    // Every vertex starts flat at z 0 and white. The geometry sets only layout and texture
    // coordinates.
    EXPECT_EQ(white, 169 * 117);

    // First cell: eight triangles around its centre (vertex 170).
    const std::uint32_t c = 170, t = 1, b = 339;
    // The first cell's centre is vertex 170 (column 1, row 1). The triangles pair up per quadrant:
    // top-left, top-right, bottom-left and bottom-right, each split in two around the centre.
    const std::vector<std::uint32_t> first{t - 1, t, c, t - 1, c, c - 1, t, t + 1, c, t + 1, c + 1, c,
                                           c - 1, c, b - 1, c, b, b - 1, c, c + 1, b + 1, c, b + 1, b};
    EXPECT_EQ(std::vector<std::uint32_t>(indices.begin(), indices.begin() + 24), first);
    // Every index is a vertex, and the last cell ends at the last vertex.
    std::uint32_t highest = 0;
    for (const auto i : indices)
        highest = std::max(highest, i);
    EXPECT_EQ(highest, vertices.size() - 1);

    // An empty mesh clears both outputs. The vectors still hold the previous build, so the call
    // replaces content rather than appending.
    SpatialGraph::BuildReliefGeometry({{0, 5}}, lo, hi, rect, vertices, indices);
    EXPECT_TRUE(vertices.empty());
    EXPECT_TRUE(indices.empty());
}

TEST(SpatialGraphRelief, CoarserLevelsCoverTheSameGridFromCornerToCorner)
{
    struct Case {
        Vector<int, 2> cells;
        std::uint32_t stride;
        // The stride is counted in vertex steps. Each coarse quad is two triangles, or six
        // indices. A remainder strip still gets its own row of quads, so 84 by 58 at stride 8
        // gives 21 by 15.
        std::uint32_t quadsX, quadsY; // ceil(2N / stride), ceil(2M / stride)
    };
    const Case cases[] = {
        {{{84, 58}}, 2, 84, 58},
        {{{84, 58}}, 8, 21, 15},   // 168 = 21 x 8; 116 = 14 x 8 + a last strip of 4
        {{{1024, 457}}, 4, 512, 229},
        {{{3, 1}}, 16, 1, 1},      // coarser than the grid: one quad
    };
    for (const Case& c : cases) {
        // The leading 7 checks that the level is appended and the existing indices are kept.
        std::vector<std::uint32_t> indices{7u}; // appended after what is there
        SpatialGraph::AppendReliefLevel(c.cells, c.stride, indices);
        ASSERT_EQ(indices.size(), 1u + std::size_t{c.quadsX} * c.quadsY * 6) << c.stride;
        EXPECT_EQ(indices.front(), 7u);
        const std::uint32_t w = 2 * static_cast<std::uint32_t>(c.cells.x()) + 1;
        const std::uint32_t rows = 2 * static_cast<std::uint32_t>(c.cells.y()) + 1;
        // Every vertex used lies on a stride-th row and column or on the
        // last ones, and the four corners are used.
        std::set<std::uint32_t> used(indices.begin() + 1, indices.end());
        for (const std::uint32_t v : used) {
            const std::uint32_t column = v % w, row = v / w;
            // Columns and rows off the stride are allowed only at the far edge, which is where the
            // last, narrower strip ends.
            EXPECT_TRUE(column % c.stride == 0 || column == w - 1) << v;
            EXPECT_TRUE(row % c.stride == 0 || row == rows - 1) << v;
        }
        for (const std::uint32_t corner : {0u, w - 1, (rows - 1) * w, rows * w - 1})
            EXPECT_TRUE(used.contains(corner)) << corner;
        // The triangles tile the grid: their areas (in vertex steps) add up
        // to the whole (2N x 2M).
        double area = 0.0;
        // Half the absolute cross product is each triangle's area in vertex steps. The sum must
        // equal 2N by 2M, so there are no gaps or overlaps beyond what the area test can see.
        for (std::size_t i = 1; i + 2 < indices.size(); i += 3) {
            const auto x = [&](std::size_t k) { return static_cast<double>(indices[k] % w); };
            const auto y = [&](std::size_t k) { return static_cast<double>(indices[k] / w); };
            area += std::abs((x(i + 1) - x(i)) * (y(i + 2) - y(i)) - (x(i + 2) - x(i)) * (y(i + 1) - y(i))) / 2.0;
        }
        EXPECT_DOUBLE_EQ(area, 4.0 * c.cells.x() * c.cells.y()) << c.stride;
    }
}

TEST(SpatialGraphValues, ChangedCellsBoundEveryChangeAndNothingElse)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    using Rect = SpatialGraph::CellRectangle;
    // The values are 5 by 4 cells, row-major, with a NaN at index 7.
    const Vector<int, 2> size{{5, 4}};
    std::vector<float> before(20);
    for (std::size_t i = 0; i < before.size(); ++i)
        before[i] = static_cast<float>(i);
    before[7] = nan;
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> changes; // index, new value
        Rect expected;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"a NaN that stays NaN", {{7, nan}}, {}},
        {"one cell", {{7, 3.0f}}, {{{2, 1}}, {{3, 2}}}},
        {"first and last cell", {{0, -1.0f}, {19, -1.0f}}, {{{0, 0}}, {{5, 4}}}},
        {"two rows apart", {{3, nan}, {16, 0.5f}}, {{{1, 0}}, {{4, 4}}}},
        {"zero to minus zero", {{0, -0.0f}}, {{{0, 0}}, {{1, 1}}}},
    };
    for (const Case& c : cases) {
        std::vector<float> after = before;
        for (const auto& [at, value] : c.changes)
            after[static_cast<std::size_t>(at)] = value;
        const Rect r = SpatialGraph::ChangedCells(before, after, size);
        EXPECT_EQ(r.Empty(), c.expected.Empty()) << c.name;
        if (!c.expected.Empty()) {
            EXPECT_EQ(r.low, c.expected.low) << c.name;
            EXPECT_EQ(r.high, c.expected.high) << c.name;
        }
    }
    // An array too short to compare (a first hand-over) changes everything.
    const Rect all = SpatialGraph::ChangedCells({}, before, size);
    EXPECT_EQ(all.low, (Vector<int, 2>{{0, 0}}));
    EXPECT_EQ(all.high, size);
}

TEST(SpatialGraphValues, NeighbourTexelsHoldTheFourCellsAroundEachCornerClampedAtTheEdges)
{
    // 3 x 2 cells numbered 0..5; the neighbourhoods are 4 x 3 texels.
    const std::vector<float> values{0, 1, 2, 3, 4, 5};
    // The seeded 42 must vanish: the output is replaced, not appended to.
    std::vector<float> texels{42.0f};
    // The arguments are the values, the cell count, and the first and end texels. End is exclusive
    // and spans the (cells+1) corner grid, here 4 by 3.
    SpatialGraph::BuildNeighbourTexels(values, {{3, 2}}, {{0, 0}}, {{4, 3}}, texels);
    ASSERT_EQ(texels.size(), 4u * 3u * 4u);
    const auto texel = [&](int i, int j) {
        const std::size_t k = (static_cast<std::size_t>(j) * 4 + static_cast<std::size_t>(i)) * 4;
        return std::array<float, 4>{texels[k], texels[k + 1], texels[k + 2], texels[k + 3]};
    };
    EXPECT_EQ(texel(0, 0), (std::array<float, 4>{0, 0, 0, 0}));
    // Texel (i,j) holds the cells (i-1,j-1), (i,j-1), (i-1,j) and (i,j). Indices out of range are
    // clamped to the nearest edge, so texel (3,1) reads 2, 2, 5, 5, and the corner texel (3,2)
    // reads 5 four times.
    EXPECT_EQ(texel(1, 1), (std::array<float, 4>{0, 1, 3, 4}));
    EXPECT_EQ(texel(2, 1), (std::array<float, 4>{1, 2, 4, 5}));
    EXPECT_EQ(texel(3, 1), (std::array<float, 4>{2, 2, 5, 5}));
    EXPECT_EQ(texel(3, 2), (std::array<float, 4>{5, 5, 5, 5}));
    // A part of them: the same texels, row by row.
    std::vector<float> part;
    // Texels (2,1)..(4,3) give 2 by 2 texels in row order. Elements 12..15 are the fourth texel,
    // (3,2).
    SpatialGraph::BuildNeighbourTexels(values, {{3, 2}}, {{2, 1}}, {{4, 3}}, part);
    ASSERT_EQ(part.size(), 2u * 2u * 4u);
    EXPECT_EQ((std::array<float, 4>{part[0], part[1], part[2], part[3]}), texel(2, 1));
    EXPECT_EQ((std::array<float, 4>{part[12], part[13], part[14], part[15]}), texel(3, 2));
    // Values too short for the size give nothing.
    SpatialGraph::BuildNeighbourTexels(std::span<const float>(values).first(5), {{3, 2}}, {{0, 0}}, {{4, 3}}, part);
    EXPECT_TRUE(part.empty());
}

TEST(SpatialGraphRelief, StrideKeepsDrawnStepsWithinTwoPixels)
{
    // At 1080 pixels and 70 degrees, one millimetre at 771.2 mm is one pixel.
    constexpr float kOnePixelAway = 771.2f;
    struct Case {
        const char* name;
        float step, nearest, height;
        std::uint32_t stride;
    };
    // The step is given in millimetres, and kOnePixelAway makes one millimetre one pixel. A step
    // of 0.99 px at stride 2 becomes 1.98 px. A step of 0.1 px at stride 16 becomes 1.6 px. At
    // half the height a step is 0.05 px, so stride 32 also gives 1.6 px.
    const Case cases[] = {
        {"steps of 2.5 px", 2.5f, kOnePixelAway, 1080.0f, 1},
        {"steps of 1 px", 1.0f, kOnePixelAway * 1.01f, 1080.0f, 2},
        {"steps of a tenth", 0.1f, kOnePixelAway, 1080.0f, 16},
        {"half the element", 0.1f, kOnePixelAway, 540.0f, 32},
        {"the eye on the relief", 0.1f, 0.0f, 1080.0f, 1},
        {"NaN distance", 0.1f, std::numeric_limits<float>::quiet_NaN(), 1080.0f, 1},
        {"no step", 0.0f, kOnePixelAway, 1080.0f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpatialGraph::ReliefStride(c.step, c.nearest, c.height), c.stride) << c.name;
}

// ---------------------------------------------------------------------------
// Pointer handling in 2-D (on the context: the layout measures fonts)

class SpatialGraphPointerTest : public sondrake::test::PlotGLTest {
protected:
    // The base class can skip a test when no headless context is available. SetUp returns before
    // touching the graph, and the test body is then skipped.
    void SetUp() override
    {
        PlotGLTest::SetUp();
        if (IsSkipped())
            return;
        graph_.SetScannerType(1);
        graph_.SetSize({{400.0f, 300.0f}});
        // Draw lays out the grid, which needs fonts. Screen positions from CellToScreen are only
        // meaningful after it has run.
        graph_.Draw();
    }
    // The local position of a cell's centre in the current layout.
    Vector<float, 2> Centre(Cell cell)
    {
        auto& grid = graph_.GetScannerGrid();
        // Aims at the middle of a cell, so rounding never puts the pointer on a neighbouring cell.
        return grid.CellToScreen(cell) + grid.GetCellSize() / 2.0f;
    }

    SpatialGraph graph_;
};

TEST_F(SpatialGraphPointerTest, DragsClicksAndPressesOutside)
{
    using Path = std::vector<Vector<float, 2>>;
    const auto outside = Vector<float, 2>{{-500.0f, -500.0f}};
    const auto farRight = Vector<float, 2>{{5000.0f, 0.0f}};
    struct Case {
        const char* name;
        Cell press;      // where the button goes down (centre of the cell)
        bool pressOutside;
        Path then;       // motion before the release
        std::optional<std::pair<Cell, Cell>> area;
        int zoomed;
        int clicked;
        std::optional<Cell> marked;
    };
    const Case cases[] = {
        {"drag up and left", {{5, 7}}, false, {}, {{{{2, 3}}, {{5, 7}}}}, 1, 0, std::nullopt},
        {"click marks", {{4, 4}}, false, {}, std::nullopt, 0, 1, {{{4, 4}}}},
        {"press outside starts nothing", {}, true, {}, std::nullopt, 0, 0, std::nullopt},
        {"drag outside clamps", {{1, 1}}, false, {outside}, {{{{0, 0}}, {{1, 1}}}}, 1, 0, std::nullopt},
        {"release after leaving", {{3, 3}}, false, {farRight}, {{{{3, 0}}, {{41, 3}}}}, 1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case builds its own graph, because a drag shrinks the grid to the selected area and
        // would shift every later case.
        SpatialGraph graph;
        graph.SetScannerType(1);
        graph.SetSize({{400.0f, 300.0f}});
        graph.Draw();
        Signals signals(graph);
        auto& grid = graph.GetScannerGrid();
        const auto centre = [&](Cell cell) { return grid.CellToScreen(cell) + grid.GetCellSize() / 2.0f; };
        Path path = c.then;
        // A case expecting an area without its own path gets one move to the opposite corner of
        // the area from the press. For "drag up and left" that is a move from (5,7) to (2,3).
        if (c.area && !c.pressOutside && c.then.empty())
            path.push_back(centre(c.area->first == c.press ? c.area->second : c.area->first));
        // The move before the press places the pointer. In 2-D, button 0 starts a drag only when
        // pressed inside the grid.
        graph.OnMouseMove(c.pressOutside ? outside : centre(c.press));
        graph.OnMouseDown(0);
        EXPECT_EQ(graph.IsDragging(), !c.pressOutside) << c.name;
        for (const auto& p : path)
            graph.OnMouseMove(p);
        graph.OnMouseUp(0);
        EXPECT_FALSE(graph.IsDragging()) << c.name;
        EXPECT_EQ(graph.GetSelectedArea(), c.area) << c.name;
        EXPECT_EQ(signals.zoomed, c.zoomed) << c.name;
        EXPECT_EQ(signals.clicked, c.clicked) << c.name;
        EXPECT_EQ(graph.GetMarkedCell(), c.marked) << c.name;
        // A finished drag both selects the area and shrinks the grid to it, which emits Zoomed
        // once.
        if (c.area) {
            EXPECT_EQ(grid.GetCellCount(), (c.area->second - c.area->first + Cell{{1, 1}})) << c.name;
        }
    }
}

TEST_F(SpatialGraphPointerTest, SecondClickUnmarksAndOtherButtonsAreIgnored)
{
    Signals signals(graph_);
    graph_.OnMouseMove(Centre({{6, 2}}));
    // Only button 0 acts, so pressing button 1 neither drags nor marks.
    graph_.OnMouseDown(1);
    EXPECT_FALSE(graph_.IsDragging());
    graph_.OnMouseDown(0);
    graph_.OnMouseUp(0);
    EXPECT_EQ(graph_.GetMarkedCell(), std::optional<Cell>({{6, 2}}));
    // A second click on the marked cell clears the mark, and it still counts as a click.
    graph_.OnMouseDown(0);
    graph_.OnMouseUp(0);
    EXPECT_FALSE(graph_.GetMarkedCell());
    EXPECT_EQ(signals.clicked, 2);
    // A release without a press is no click.
    graph_.OnMouseUp(0);
    EXPECT_EQ(signals.clicked, 2);
}

TEST_F(SpatialGraphPointerTest, HoverFollowsDataCellsAndTheLayout)
{
    const float nan = kNaN;
    const std::vector<float> values(84 * 58, nan);
    // The data step 0.00375 is half of a 0.0075 cell, which gives subdivision 2. The NaN values
    // show that hover tracking does not depend on the data.
    graph_.SetGridData({{0, 0}}, {{84, 58}}, 0.00375f, values, values); // subdivision 2
    Signals signals(graph_);
    auto& grid = graph_.GetScannerGrid();
    const Vector<float, 2> cellSize = grid.GetCellSize();
    // Three quarters into cell (3, 4): sub-cell (1, 1), data cell (7, 9).
    graph_.OnMouseMove(grid.CellToScreen(Cell{{3, 4}}) + Vector<float, 2>{{cellSize.x() * 0.75f, cellSize.y() * 0.75f}});
    ASSERT_TRUE(graph_.IsHoverValid());
    EXPECT_EQ(graph_.GetHoverCell(), (Cell{{3, 4}}));
    EXPECT_EQ(graph_.GetHoverSubCell(), (Cell{{1, 1}}));
    EXPECT_EQ(graph_.GetHoverDataCell(), (Cell{{7, 9}}));
    EXPECT_EQ(signals.redraws, 1);
    // Inside the same data cell: no redraw.
    graph_.OnMouseMove(grid.CellToScreen(Cell{{3, 4}}) + Vector<float, 2>{{cellSize.x() * 0.8f, cellSize.y() * 0.8f}});
    EXPECT_EQ(signals.redraws, 1);
    // Leaving the grid invalidates the hover and asks for one redraw.
    graph_.OnMouseMove({{-10.0f, -10.0f}});
    EXPECT_FALSE(graph_.IsHoverValid());
    EXPECT_EQ(signals.redraws, 2);

    // A layout change replays the pointer: the same spot is another cell.
    const Vector<float, 2> spot = Centre({{10, 10}});
    graph_.OnMouseMove(spot);
    ASSERT_EQ(graph_.GetHoverCell(), (Cell{{10, 10}}));
    // After a new size and Draw, the hover is recomputed at the last pointer spot against the new
    // layout, without a new move.
    graph_.SetSize({{300.0f, 250.0f}});
    graph_.Draw();
    EXPECT_TRUE(graph_.IsHoverValid());
    EXPECT_NE(graph_.GetHoverCell(), (Cell{{10, 10}}));
    EXPECT_EQ(graph_.GetHoverCell(), grid.ScreenToCell(spot));
}

TEST_F(SpatialGraphPointerTest, ScannerTypeZeroIgnoresThePointerButNotTheWheel)
{
    // No scanner type is set, so the graph stays at type 0 and has no grid to point at.
    SpatialGraph graph;
    graph.SetSize({{400.0f, 300.0f}});
    Signals signals(graph);
    graph.Draw();
    graph.OnMouseMove({{200.0f, 150.0f}});
    graph.OnMouseDown(0);
    graph.OnMouseUp(0);
    EXPECT_FALSE(graph.IsHoverValid());
    EXPECT_FALSE(graph.GetMarkedCell());
    EXPECT_EQ(signals.clicked, 0);
    // The wheel works without a grid. Starting from zoom 0.5, one unit lowers it to 0.45.
    graph.OnMouseWheel({{0.0f, 1.0f}});
    EXPECT_EQ(signals.cameraMoved, 1);
    EXPECT_NEAR(graph.GetZoom(), 0.45f, 1e-6f);
}

} // namespace
