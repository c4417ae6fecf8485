// The heat map's pictures on the headless context: value texture, colours,
// ranges, overlay calls, the relief and its camera.
#include "PlotTestSupport.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Matrix4.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "common/TimeScale.hpp"
#include "fakes/FakeCamera.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace G = qel::Graphics;
using qel::SpatialGraph;
using qel::Vector;
using Cell = Vector<int, 2>;
using Rgb = std::array<int, 3>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

::testing::AssertionResult Near(const std::array<int, 4>& pixel, Rgb expected, int tolerance = 2)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(pixel[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << pixel[0] << "," << pixel[1] << "," << pixel[2]
                                                 << ") expected (" << expected[0] << "," << expected[1] << ","
                                                 << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

Rgb RampEnd(bool high)
{
    const auto c = qel::PlotPalette::kRamp[high ? 5 : 0];
    return {static_cast<int>(std::lround(c[0] * 255.0f)), static_cast<int>(std::lround(c[1] * 255.0f)),
            static_cast<int>(std::lround(c[2] * 255.0f))};
}

// An overlay that only records how it was asked to draw.
class RecordingOverlay final : public qel::Overlay {
public:
    struct Call {
        Vector<float, 2> position;
        float rotation;
        Vector<float, 2> size;
        Vector<float, 4> colour;
        qel::Matrix4 transform;
        qel::Matrix4 projection;
    };
    const std::string& GetTypeTag() const override
    {
        static const std::string tag = "RecordingOverlay";
        return tag;
    }
    void Draw(Vector<float, 2> position, float rotation, Vector<float, 2> size) const override
    {
        calls.push_back({position, rotation, size, G::GetColor(), G::GetTransform(), G::GetProjection()});
    }
    mutable std::vector<Call> calls;

protected:
    RecordingOverlay* CloneRaw() const override { return new RecordingOverlay(*this); }
};

class SpatialGraphDrawTest : public sondrake::test::PlotGLTest {
protected:
    // Type 1 (42 x 29 cells) filling the 400 x 300 canvas.
    void MakeGraph(SpatialGraph& graph)
    {
        graph.SetScannerType(1);
        graph.SetSize({{400.0f, 300.0f}});
    }
    std::array<int, 4> CellPixel(const qel::Image& image, SpatialGraph& graph, Vector<float, 2> cell)
    {
        auto& grid = graph.GetScannerGrid();
        const auto p = grid.CellToScreen(cell);
        return At(image, static_cast<int>(p.x()), static_cast<int>(p.y()));
    }
    // The centre of a grid cell.
    std::array<int, 4> CellCentre(const qel::Image& image, SpatialGraph& graph, Cell cell)
    {
        return CellPixel(image, graph, cell.As<float>() + Vector<float, 2>{{0.5f, 0.5f}});
    }
    qel::Image DrawFresh(SpatialGraph& graph)
    {
        UseCanvas(400, 300);
        G::ClearDepth();
        graph.Draw();
        return Snapshot();
    }
};

TEST_F(SpatialGraphDrawTest, FlatCellsInTheRampEndsNaNShowsTheGridAndAManualRangeRecolours)
{
    SpatialGraph graph;
    MakeGraph(graph);
    SpatialGraph plain; // the same bed without data
    MakeGraph(plain);
    const qel::Image bare = DrawFresh(plain);

    // 42 x 29 data cells on the grid cells; a ramp from 0 at (0, 0) up
    // to 40 at (41, 28), (10, 10) without a sample.
    std::vector<float> amplitudes(42 * 29);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 42; ++x)
            amplitudes[static_cast<std::size_t>(y * 42 + x)] = static_cast<float>(x + y) * 40.0f / 69.0f;
    amplitudes[10 * 42 + 10] = kNaN;
    const std::vector<float> frequencies(amplitudes.size(), 100.0f);
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.Interpolation = false;
    graph.SetViewOptions(&options);
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, frequencies, amplitudes);

    qel::Image image = DrawFresh(graph);
    EXPECT_EQ(graph.GetValueRange(), (std::pair{0.0f, 40.0f}));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{0, 0}}), RampEnd(false)));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{41, 28}}), RampEnd(true)));
    // Flat: the whole cell is one colour, up to its lines.
    EXPECT_EQ(CellPixel(image, graph, {{41.3f, 28.3f}}), CellCentre(image, graph, {{41, 28}}));
    // 34 / 69 of the range: between the green and the yellow stop.
    const int red = static_cast<int>(std::lround((34.0 / 69.0 * 5.0 - 2.0) * 255.0));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{20, 14}}), {red, 255, 0}, 3));
    EXPECT_EQ(CellCentre(image, graph, {{10, 10}}), CellCentre(bare, plain, {{10, 10}}));
    EXPECT_NE(CellCentre(image, graph, {{11, 10}}), CellCentre(bare, plain, {{11, 10}}));

    // A manual range: everything from 10 up is at the top end.
    graph.SetValueRange(-10.0f, 10.0f);
    image = DrawFresh(graph);
    EXPECT_TRUE(Near(CellCentre(image, graph, {{20, 14}}), RampEnd(true)));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{0, 0}}), {128, 255, 0}, 3)); // 0 in -10..10: halfway
    EXPECT_EQ(CellCentre(image, graph, {{10, 10}}), CellCentre(bare, plain, {{10, 10}}));

    // Interpolation blends towards the neighbours: the flat colour stays at
    // the cell centre, a point near the border takes some of the next cell.
    options.Interpolation = true;
    graph.SetViewOptions(&options);
    graph.SetValueRange(0.0f, 40.0f);
    image = DrawFresh(graph);
    EXPECT_TRUE(Near(CellCentre(image, graph, {{0, 0}}), RampEnd(false), 6));
    EXPECT_NE(CellPixel(image, graph, {{30.9f, 5.5f}}), CellPixel(image, graph, {{30.1f, 5.5f}}));
}

TEST_F(SpatialGraphDrawTest, HiddenGridLinesComeBackWithTheLayoutColours)
{
    qel::ScannerGrid reference;
    reference.SetScannerType(1);
    SpatialGraph graph;
    MakeGraph(graph);
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.ScannerGrid = false;
    graph.SetViewOptions(&options);
    graph.Draw();
    auto& grid = graph.GetScannerGrid();
    EXPECT_EQ(grid.GetGridLineColor(), 0u);
    EXPECT_EQ(grid.GetCellColor(), 0u);
    EXPECT_EQ(grid.GetOutlineColor(), G::PackColor(qel::PlotPalette::kFrameBlue));
    EXPECT_EQ(grid.GetMarkerColor(), G::PackColor(qel::PlotPalette::kFrameBlue));

    options.ScannerGrid = true;
    graph.SetViewOptions(&options);
    graph.Draw();
    EXPECT_EQ(grid.GetGridLineColor(), reference.GetGridLineColor());
    EXPECT_EQ(grid.GetCellColor(), reference.GetCellColor());
    EXPECT_EQ(grid.GetOutlineColor(), reference.GetOutlineColor());
    EXPECT_EQ(grid.GetMarkerColor(), reference.GetMarkerColor());
    EXPECT_NE(reference.GetCellColor(), 0u);
}

TEST_F(SpatialGraphDrawTest, MarkedCellFrameAndHoverHighlightStayApart)
{
    SpatialGraph graph;
    MakeGraph(graph);
    graph.SetMarkedCell({{6, 6}});
    const qel::Image marked = DrawFresh(graph);
    auto& grid = graph.GetScannerGrid();
    // A black frame 4 pixels wide right around the cell.
    const auto a = grid.CellToScreen(Cell{{6, 6}});
    const auto b = grid.CellToScreen(Cell{{7, 7}});
    const int midX = static_cast<int>((a.x() + b.x()) / 2.0f);
    const int midY = static_cast<int>((a.y() + b.y()) / 2.0f);
    EXPECT_TRUE(Near(At(marked, midX, static_cast<int>(a.y()) - 2), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(marked, midX, static_cast<int>(b.y()) + 2), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(marked, static_cast<int>(a.x()) - 2, midY), {0, 0, 0}, 0));
    EXPECT_TRUE(Near(At(marked, static_cast<int>(b.x()) + 2, midY), {0, 0, 0}, 0));
    EXPECT_FALSE(Near(At(marked, midX, midY), {0, 0, 0}, 40));

    // Hovering the marked cell adds no highlight; hovering another does.
    graph.OnMouseMove(grid.CellToScreen(Cell{{6, 6}}) + grid.GetCellSize() / 2.0f);
    ASSERT_TRUE(graph.IsHoverValid());
    const qel::Image hoverMarked = DrawFresh(graph);
    EXPECT_EQ(At(hoverMarked, midX, midY), At(marked, midX, midY));
    graph.OnMouseMove(grid.CellToScreen(Cell{{20, 6}}) + grid.GetCellSize() / 2.0f);
    const qel::Image hoverOther = DrawFresh(graph);
    const auto centre = grid.CellToScreen(Cell{{20, 6}}) + grid.GetCellSize() / 2.0f;
    const int cx = static_cast<int>(centre.x());
    const int cy = static_cast<int>(centre.y());
    EXPECT_NE(At(hoverOther, cx, cy), At(marked, cx, cy));
}

TEST_F(SpatialGraphDrawTest, AutomaticRangeNeverInverts)
{
    const struct {
        std::vector<float> values;
        std::pair<float, float> range;
    } cases[] = {
        {{5.0f, 5.5f, kNaN, 5.25f}, {5.0f, 6.0f}},
        {{-3.0f, 7.0f, kNaN, 0.0f}, {-3.0f, 7.0f}},
        {{kNaN, kNaN, kNaN, kNaN}, {-1.0f, 1.0f}},
        {{2.0f, 2.0f, 2.0f, 2.0f}, {2.0f, 3.0f}},
        {{-20.0f, -19.5f, std::numeric_limits<float>::infinity(), -19.9f}, {-20.0f, -19.0f}},
    };
    for (const auto& c : cases) {
        SpatialGraph graph;
        MakeGraph(graph);
        graph.SetGridData({{0, 0}}, {{2, 2}}, 0.0075f, c.values, c.values);
        graph.Draw();
        EXPECT_EQ(graph.GetValueRange(), c.range) << c.values[0];
        EXPECT_LT(graph.GetValueRange().first, graph.GetValueRange().second);
    }
}

TEST_F(SpatialGraphDrawTest, BadDataRemovesTheMapAndTheSameSizeKeepsTheTexture)
{
    SpatialGraph graph;
    MakeGraph(graph);
    const std::vector<float> values(6 * 4, 1.0f);
    graph.SetGridData({{0, 0}}, {{6, 4}}, 0.0075f, values, values);
    ASSERT_TRUE(graph.HasGridData());
    ASSERT_NE(graph.GetValueTexture(), nullptr);
    const auto name = graph.GetValueTexture()->GetHandle();
    EXPECT_EQ(graph.GetValueTexture()->GetChannels(), 1u);
    EXPECT_EQ(graph.GetValueTexture()->GetFormat(), qel::PixelFormat::F32);

    // The same size reuses the texture and uploads the new values.
    std::vector<float> other(6 * 4, 2.0f);
    graph.SetGridData({{3, 1}}, {{6, 4}}, 0.0075f, other, other);
    ASSERT_NE(graph.GetValueTexture(), nullptr);
    EXPECT_EQ(graph.GetValueTexture()->GetHandle(), name);
    graph.SetGridData({{3, 1}}, {{4, 6}}, 0.0075f, other, other);
    ASSERT_NE(graph.GetValueTexture(), nullptr);
    EXPECT_EQ(graph.GetValueTexture()->GetSize(), (Cell{{4, 6}}));

    const struct {
        const char* name;
        Cell size;
        float cellSize;
        std::size_t frequencies, amplitudes;
        const char* logged;
    } cases[] = {
        {"zero width", {{0, 4}}, 0.0075f, 24, 24, "Error: Attempted to create spatial grid data with zero size"},
        {"negative height", {{6, -1}}, 0.0075f, 24, 24, "Error: Attempted to create spatial grid data with zero size"},
        {"short amplitudes", {{6, 4}}, 0.0075f, 24, 23, "Error: Spatial grid data of 6 x 4 cells came with 24"},
        {"short frequencies", {{6, 4}}, 0.0075f, 0, 24, "Error: Spatial grid data of 6 x 4 cells came with 0"},
        {"huge size, tiny arrays", {{1 << 30, 1 << 30}}, 0.0075f, 24, 24, "Error: Spatial grid data of"},
        {"zero cell size", {{6, 4}}, 0.0f, 24, 24, "Error: Spatial grid data has an invalid cell size"},
        {"NaN cell size", {{6, 4}}, kNaN, 24, 24, "Error: Spatial grid data has an invalid cell size"},
    };
    for (const auto& c : cases) {
        graph.SetGridData({{0, 0}}, {{6, 4}}, 0.0075f, values, values);
        ASSERT_TRUE(graph.HasGridData());
        graph.UpdateMesh();
        ASSERT_NE(graph.GetMesh(), nullptr);
        sondrake::test::LogCapture log;
        int redraws = 0;
        auto connection = graph.RedrawRequested.connect([&] { ++redraws; });
        // Short arrays come as views of shorter vectors: reading past them
        // is what the sanitizers would catch.
        const std::vector<float> frequencies(c.frequencies, 1.0f);
        const std::vector<float> amplitudes(c.amplitudes, 1.0f);
        graph.SetGridData({{0, 0}}, c.size, c.cellSize, frequencies, amplitudes);
        connection.disconnect();
        EXPECT_FALSE(graph.HasGridData()) << c.name;
        EXPECT_EQ(graph.GetValueTexture(), nullptr) << c.name;
        EXPECT_EQ(graph.GetMesh(), nullptr) << c.name;
        EXPECT_EQ(redraws, 1) << c.name;
        const auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << c.name << ": " << lines[0];
        // The graph still draws its grid.
        graph.Draw();
    }
}

TEST_F(SpatialGraphDrawTest, CellsChangedOneUpdateAtATimeDrawAsTheSameDataHandedOverAtOnce)
{
    // A live scan hands over the whole grid each time with a few cells
    // changed; only the rectangle around them is uploaded. The picture must
    // be the one of a graph given the final values in one go, with the
    // blend reaching across the changed cells' borders, at the grid's edges
    // and next to cells without a sample.
    std::vector<float> values(42 * 29, kNaN);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 20; ++x)
            values[static_cast<std::size_t>(y * 42 + x)] = static_cast<float>((x * 3 + y * 5) % 40);
    const std::vector<float> frequencies(values.size(), 100.0f);
    const struct {
        Cell cell;
        float value;
    } updates[] = {
        {{{0, 0}}, 39.0f},   // the first corner
        {{{41, 28}}, 20.0f}, // the last corner: the neighbourhoods' extra row and column
        {{{25, 10}}, 35.0f}, // alone among cells without a sample
        {{{26, 10}}, 5.0f},  // its neighbour, a second update later
        {{{10, 10}}, kNaN},  // a sample taken away
        {{{19, 28}}, 1.0f},  // the bottom row, beside the sampled block's edge
    };
    for (const bool interpolation : {false, true}) {
        qel::SpatialDataViewOptions options;
        options.ScannerGridType = 1;
        options.Interpolation = interpolation;
        SpatialGraph live;
        MakeGraph(live);
        live.SetViewOptions(&options);
        live.SetValueRange(0.0f, 40.0f);
        std::vector<float> current = values;
        live.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, frequencies, current);
        (void)DrawFresh(live);
        for (const auto& u : updates) {
            current[static_cast<std::size_t>(u.cell.y() * 42 + u.cell.x())] = u.value;
            live.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, frequencies, current);
            (void)DrawFresh(live);
        }
        const qel::Image updated = DrawFresh(live);

        SpatialGraph once;
        MakeGraph(once);
        once.SetViewOptions(&options);
        once.SetValueRange(0.0f, 40.0f);
        once.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, frequencies, current);
        const qel::Image whole = DrawFresh(once);

        int compared = 0;
        int differing = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x, ++compared)
                differing += At(updated, x, y) != At(whole, x, y) ? 1 : 0;
        EXPECT_EQ(differing, 0) << "interpolation " << interpolation;
        ASSERT_EQ(compared, 400 * 300);
        // And the updates are there: the last corner in its own colour, the
        // lone cell in the ramp, the removed sample showing the grid.
        EXPECT_TRUE(Near(CellCentre(updated, live, {{41, 28}}), {128, 255, 0}, 8)) << interpolation;
        EXPECT_FALSE(Near(CellCentre(updated, live, {{25, 10}}), {0, 0, 0}, 8)) << interpolation;
        SpatialGraph plain;
        MakeGraph(plain);
        const qel::Image bare = DrawFresh(plain);
        EXPECT_EQ(CellCentre(updated, live, {{10, 10}}), CellCentre(bare, plain, {{10, 10}})) << interpolation;
    }
}

TEST_F(SpatialGraphDrawTest, TextureRectangleForSubdivisionAndOffsetOrigin)
{
    SpatialGraph graph;
    MakeGraph(graph);
    // Data cells of 3.75 mm from data cell (4, 6): grid cell (2, 3) on.
    std::vector<float> amplitudes(20 * 10, 0.0f);
    amplitudes[5 * 20 + 3] = 10.0f; // data cell (7, 11): grid cell (3, 5), its lower-right quarter
    graph.SetGridData({{4, 6}}, {{20, 10}}, 0.00375f, amplitudes, amplitudes);
    EXPECT_EQ(graph.GetSubdivision(), 2.0f);
    const auto rect = graph.GetTextureRectangle();
    // (first - origin / s) / (size / s), (last + 1 - origin / s) / (size / s)
    EXPECT_FLOAT_EQ(rect[0], -0.2f);
    EXPECT_FLOAT_EQ(rect[1], -0.6f);
    EXPECT_FLOAT_EQ(rect[2], 4.0f);
    EXPECT_FLOAT_EQ(rect[3], 5.2f);

    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.Interpolation = false;
    graph.SetViewOptions(&options);
    graph.SetValueRange(0.0f, 10.0f);
    const qel::Image image = DrawFresh(graph);
    EXPECT_TRUE(Near(CellPixel(image, graph, {{3.75f, 5.75f}}), RampEnd(true)));
    for (const auto spot : {Vector<float, 2>{{3.25f, 5.25f}}, Vector<float, 2>{{3.75f, 5.25f}},
                            Vector<float, 2>{{3.25f, 5.75f}}, Vector<float, 2>{{4.25f, 5.75f}},
                            Vector<float, 2>{{3.75f, 6.25f}}})
        EXPECT_TRUE(Near(CellPixel(image, graph, spot), RampEnd(false))) << spot.x() << "," << spot.y();

    // An area moves the rectangle with the grid's first cell.
    graph.SetSelectedArea({{2, 3}}, {{11, 7}});
    const auto zoomed = graph.GetTextureRectangle();
    EXPECT_FLOAT_EQ(zoomed[0], 0.0f);
    EXPECT_FLOAT_EQ(zoomed[1], 0.0f);
    EXPECT_FLOAT_EQ(zoomed[2], 1.0f);
    EXPECT_FLOAT_EQ(zoomed[3], 1.0f);
}

TEST_F(SpatialGraphDrawTest, OverlayUnderAndOverTheMapAndLiftedIn3D)
{
    auto overlay = std::make_shared<RecordingOverlay>();
    SpatialGraph graph;
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.BoardOverlay = overlay;
    options.Placement.position = {{0.015f, 0.03f, 0.0f}};
    options.Placement.size = {{0.1f, 0.05f, 0.0f}};
    options.Placement.rotation = 0.25f;
    options.OverlayOpacity = 0.4f;
    options.OverlayHeight = 0.5f;
    int redraws = 0;
    graph.RedrawRequested.connect([&] { ++redraws; });
    graph.SetViewOptions(&options);
    graph.SetSize({{400.0f, 300.0f}});
    EXPECT_GT(redraws, 0);

    // A placement change with a source asks for a redraw.
    redraws = 0;
    qel::OverlayPlacement moved = options.Placement;
    moved.position.x() = 0.0225f;
    graph.SetOverlayPlacement(moved);
    EXPECT_EQ(redraws, 1);
    graph.SetOverlayPlacement(options.Placement);

    graph.Draw();
    ASSERT_EQ(overlay->calls.size(), 2u);
    auto& grid = graph.GetScannerGrid();
    const auto p0 = grid.MetresToScreen({{0.015f, 0.03f}});
    const auto p1 = grid.MetresToScreen({{0.115f, 0.08f}});
    for (const auto& call : overlay->calls) {
        EXPECT_EQ(call.position, p0);
        EXPECT_EQ(call.rotation, 0.25f);
        EXPECT_EQ(call.size, p1 - p0);
    }
    EXPECT_EQ(overlay->calls[0].colour, (Vector<float, 4>{{1.0f, 1.0f, 1.0f, 1.0f}}));
    EXPECT_EQ(overlay->calls[1].colour, (Vector<float, 4>{{1.0f, 1.0f, 1.0f, 0.4f}}));

    // Hidden: not drawn.
    overlay->calls.clear();
    options.OverlayShown = false;
    graph.SetViewOptions(&options);
    graph.Draw();
    EXPECT_TRUE(overlay->calls.empty());

    // 3-D: once, lifted by height x 45 mm, in world millimetres, under the
    // camera's perspective.
    options.OverlayShown = true;
    options.View3D = 1;
    options.Yaw3D = 90.0f * 0.017453292f;
    options.Pitch3D = 35.0f * 0.017453292f;
    options.Zoom3D = 0.5f;
    graph.SetViewOptions(&options);
    const qel::Matrix4 before = G::GetProjection();
    graph.Draw();
    ASSERT_EQ(overlay->calls.size(), 1u);
    const auto& call = overlay->calls[0];
    const auto w0 = grid.GetWorldPosition({{0.015f, 0.03f, 0.0f}});
    const auto w1 = grid.GetWorldPosition({{0.115f, 0.08f, 0.0f}});
    EXPECT_EQ(call.position, (Vector<float, 2>{{w0.x(), w0.y()}}));
    EXPECT_EQ(call.size, (Vector<float, 2>{{w1.x() - w0.x(), w1.y() - w0.y()}}));
    EXPECT_NEAR(w0.x(), -157.5f + 15.0f, 1e-3f);
    EXPECT_FLOAT_EQ(call.transform[11], 0.5f * 45.0f);
    EXPECT_EQ(call.colour, (Vector<float, 4>{{1.0f, 1.0f, 1.0f, 0.4f}}));
    // The camera where a sphere of 3.75 x sqrt(42^2 + 29^2) + 15 mm around
    // the centre fills the narrower field of view (here the vertical 70
    // degrees of a 400 x 300 cell), from 1 mm above the centre.
    const double d = (3.75 * std::sqrt(42.0 * 42.0 + 29.0 * 29.0) + 15.0) / std::sin(1.2217305 / 2.0);
    const double yaw = 90.0 * 0.017453292;
    const double pitch = 35.0 * 0.017453292;
    const Vector<float, 3> eye{{static_cast<float>(d * std::cos(pitch) * std::cos(yaw)),
                                static_cast<float>(d * std::cos(pitch) * std::sin(yaw)),
                                static_cast<float>(1.0 + d * std::sin(pitch))}};
    const qel::Matrix4 expected =
        qel::Matrix4::Multiply(qel::Matrix4::Perspective(1.2217305f, 400.0f / 300.0f, 1.0f, 10000.0f),
                               qel::Matrix4::LookAt(eye, {{0.0f, 0.0f, 1.0f}}, {{0.0f, 0.0f, 1.0f}}));
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(call.projection[i], expected[i], 1e-4f * (1.0f + std::abs(expected[i]))) << i;
    // The frame's projection and depth test are back afterwards.
    EXPECT_EQ(G::GetProjection(), before);
    EXPECT_FALSE(qel::gl::Get().IsEnabled(GL_DEPTH_TEST));

    // An overlay that is gone is simply not drawn.
    options.BoardOverlay.reset();
    graph.SetViewOptions(&options);
    overlay->calls.clear();
    graph.Draw();
    EXPECT_TRUE(overlay->calls.empty());
}

TEST_F(SpatialGraphDrawTest, BoardPictureUnderTheMapIsClippedToTheCells)
{
    // A plain picture, RGB (30, 90, 210), from 1.5 cells left of the bed to
    // cell 8, rows 2 to 6.
    qel::Image picture(4, 4, 3, qel::PixelFormat::U8);
    for (std::size_t i = 0; i < 16; ++i) {
        picture.GetData()[i * 3] = 30;
        picture.GetData()[i * 3 + 1] = 90;
        picture.GetData()[i * 3 + 2] = 210;
    }
    const auto board = std::make_shared<qel::ImageOverlay>(picture);
    const Rgb colour{30, 90, 210};

    SpatialGraph plain;
    MakeGraph(plain);
    const qel::Image bare = DrawFresh(plain);

    SpatialGraph graph;
    MakeGraph(graph);
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.Interpolation = false;
    options.BoardOverlay = board;
    options.OverlayOpacity = 0.5f;
    options.Placement.position = {{-1.5f * 0.0075f, 2.0f * 0.0075f, 0.0f}};
    options.Placement.size = {{10.5f * 0.0075f, 5.0f * 0.0075f, 0.0f}};
    graph.SetViewOptions(&options);
    std::vector<float> amplitudes(42 * 29, kNaN);
    amplitudes[3 * 42 + 3] = 0.0f; // cell (3, 3), bottom of the range
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, amplitudes, amplitudes);
    graph.SetValueRange(0.0f, 1.0f);
    const qel::Image image = DrawFresh(graph);

    EXPECT_TRUE(Near(CellCentre(image, graph, {{4, 4}}), colour));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{1, 6}}), colour));
    // The map over the picture, the picture half transparent over both.
    EXPECT_TRUE(Near(CellCentre(image, graph, {{3, 3}}), {15, 45, 233}, 3));
    // Outside the picture: the bare grid.
    EXPECT_EQ(CellCentre(image, graph, {{20, 20}}), CellCentre(bare, plain, {{20, 20}}));
    EXPECT_EQ(CellCentre(image, graph, {{4, 8}}), CellCentre(bare, plain, {{4, 8}}));
    // Left of the cells the picture is cut off: the row labels' margin is
    // as bare as without it.
    const auto left = graph.GetScannerGrid().CellToScreen(Vector<float, 2>{{-0.75f, 4.5f}});
    EXPECT_EQ(At(image, static_cast<int>(left.x()), static_cast<int>(left.y())),
              At(bare, static_cast<int>(left.x()), static_cast<int>(left.y())));
    EXPECT_FALSE(Near(At(image, static_cast<int>(left.x()), static_cast<int>(left.y())), colour, 30));
}

TEST_F(SpatialGraphDrawTest, CameraStillFrameShowsUnderTheMap)
{
    // One fake video device serving one still frame, RGB (200, 160, 40).
    sondrake::test::FakeVideoDevices devices;
    const std::string key = devices.Add(0, "Bench camera", 0, "usb-bench-camera");
    const std::string frame = devices.File("still.png");
    ASSERT_TRUE(cv::imwrite(frame, cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 160, 200))));
    devices.feed->Push(frame);
    devices.feed->SetRepeatLast(true);
    const Rgb still{200, 160, 40};

    SpatialGraph graph;
    MakeGraph(graph);
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.Interpolation = false;
    options.OverlayOpacity = 0.5f;
    options.CameraName = key;
    graph.SetViewOptions(&options);
    // The options' placement belongs to board overlays: a camera's picture
    // is placed by its view. Here over the whole bed.
    qel::OverlayPlacement placement;
    placement.size = {{42 * 0.0075f, 29 * 0.0075f, 0.0f}};
    int redraws = 0;
    auto counting = graph.RedrawRequested.connect([&] { ++redraws; });
    graph.SetOverlayPlacement(placement);
    counting.disconnect();
    EXPECT_EQ(redraws, 1);
    const auto detector = graph.GetProbeDetector();
    ASSERT_NE(detector, nullptr);
    ASSERT_TRUE(graph.HasCamera());
    const auto camera = graph.GetCameraImageSource();
    ASSERT_EQ(camera, detector->GetCamera());
    // The capture thread needs a moment for its first frame; bounded.
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(10));
    while (camera->GetState() != qel::Camera::State::Ready && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(camera->GetState(), qel::Camera::State::Ready);

    // (0, 0) at the bottom of the range, (1, 0) without a sample.
    std::vector<float> amplitudes(42 * 29, kNaN);
    amplitudes[0] = 0.0f;
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, amplitudes, amplitudes);
    graph.SetValueRange(0.0f, 1.0f);
    qel::Image image = DrawFresh(graph);
    EXPECT_TRUE(Near(CellCentre(image, graph, {{1, 0}}), still, 3));
    EXPECT_TRUE(Near(CellCentre(image, graph, {{20, 20}}), still, 3));
    // The map lies on the picture, which covers it again half transparent.
    EXPECT_TRUE(Near(CellCentre(image, graph, {{0, 0}}), {100, 80, 148}, 3));

    // A plain camera as the source shows the same picture.
    options.CameraName.clear();
    graph.SetViewOptions(&options);
    EXPECT_FALSE(graph.HasCamera());
    graph.SetCameraSource(camera);
    EXPECT_TRUE(graph.HasCamera());
    EXPECT_EQ(graph.GetProbeDetector(), nullptr);
    image = DrawFresh(graph);
    EXPECT_TRUE(Near(CellCentre(image, graph, {{1, 0}}), still, 3));

    // In 3-D the picture floats over the bed.
    options.CameraName = key;
    options.View3D = 1;
    options.Zoom3D = 1.0f;
    graph.SetViewOptions(&options);
    ASSERT_NE(graph.GetProbeDetector(), nullptr);
    image = DrawFresh(graph);
    options.CameraName.clear();
    graph.SetViewOptions(&options);
    const qel::Image without = DrawFresh(graph);
    // Half transparent over the bed: the picture's tint where it floats.
    int tinted = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const auto a = At(image, x, y);
            const auto b = At(without, x, y);
            tinted += std::abs(a[2] - (b[2] + 40) / 2) <= 4 && std::abs(a[0] - (b[0] + 200) / 2) <= 4 ? 1 : 0;
        }
    EXPECT_GT(tinted, 400 * 300 / 50);

    // An unknown camera name is no source.
    options.View3D = 0;
    options.CameraName = devices.Dev().string() + "/video9";
    graph.SetViewOptions(&options);
    EXPECT_FALSE(graph.HasCamera());
}

TEST_F(SpatialGraphDrawTest, ReliefRisesWhereThereIsASample)
{
    SpatialGraph graph;
    MakeGraph(graph);
    qel::SpatialDataViewOptions options;
    options.ScannerGridType = 1;
    options.View3D = 1;
    options.Pitch3D = 50.0f * 0.017453292f;
    // Near enough for the bed to fill a good part of the picture (the
    // middle zoom frames the whole bed with room around it).
    options.Zoom3D = 0.3f;
    options.Interpolation = false;
    graph.SetViewOptions(&options);
    std::vector<float> amplitudes(42 * 29, kNaN);
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, amplitudes, amplitudes);
    graph.SetValueRange(0.0f, 1.0f);
    const auto count = [&](const qel::Image& image, Rgb colour) {
        int n = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                n += Near(At(image, x, y), colour, 8) ? 1 : 0;
        return n;
    };

    // All NaN: nothing of the ramp, the bed shows.
    qel::Image image = DrawFresh(graph);
    ASSERT_NE(graph.GetMesh(), nullptr);
    EXPECT_EQ(graph.GetMeshVertexCount(), 169u * 117u);
    EXPECT_EQ(graph.GetMesh()->GetDrawCount(), 38976u * 3u);
    EXPECT_EQ(count(image, RampEnd(true)) + count(image, RampEnd(false)), 0);
    const int bed = 400 * 300 - count(image, {0, 0, 0});
    EXPECT_GT(bed, 400 * 300 / 20);

    // At the bottom of the range the map lies on the bed (blue, the bed's
    // size on screen); at the top it floats 40 mm nearer the camera and so
    // looks larger (magenta).
    std::fill(amplitudes.begin(), amplitudes.end(), 0.0f);
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, amplitudes, amplitudes);
    image = DrawFresh(graph);
    const int low = count(image, RampEnd(false));
    EXPECT_GT(low, bed * 8 / 10);
    std::fill(amplitudes.begin(), amplitudes.end(), 5.0f);
    graph.SetGridData({{0, 0}}, {{42, 29}}, 0.0075f, amplitudes, amplitudes);
    image = DrawFresh(graph);
    const int high = count(image, RampEnd(true));
    EXPECT_GT(high, low * 11 / 10);

    // The mesh follows the area: a 4 x 5 area at subdivision 1.
    graph.SetSelectedArea({{2, 3}}, {{5, 7}});
    graph.UpdateMesh();
    EXPECT_EQ(graph.GetMeshVertexCount(), 17u * 21u);
}

TEST_F(SpatialGraphDrawTest, AFineReliefSeenFromAfarIsDrawnCoarserOverTheSamePixels)
{
    // The same raised plane from the same camera, once from 42 x 29 data
    // cells (a mesh drawn whole) and once from 168 x 116 (a mesh of 673 x
    // 465 vertices, far finer than the 400 x 300 element shows).
    const auto draw = [&](SpatialGraph& graph, int subdivision, std::uint32_t& stride) {
        MakeGraph(graph);
        qel::SpatialDataViewOptions options;
        options.ScannerGridType = 1;
        options.View3D = 1;
        options.Pitch3D = 50.0f * 0.017453292f;
        options.Zoom3D = 1.0f;
        options.Interpolation = false;
        graph.SetViewOptions(&options);
        const Vector<int, 2> size{{42 * subdivision, 29 * subdivision}};
        const std::vector<float> amplitudes(static_cast<std::size_t>(size.x() * size.y()), 5.0f);
        graph.SetGridData({{0, 0}}, size, 0.0075f / static_cast<float>(subdivision), amplitudes, amplitudes);
        graph.SetValueRange(0.0f, 1.0f);
        qel::Image image = DrawFresh(graph);
        stride = graph.GetReliefStride();
        return image;
    };
    SpatialGraph coarse;
    SpatialGraph fine;
    std::uint32_t coarseStride = 0;
    std::uint32_t fineStride = 0;
    const qel::Image whole = draw(coarse, 1, coarseStride);
    const qel::Image levelled = draw(fine, 4, fineStride);
    EXPECT_EQ(coarseStride, 1u);
    EXPECT_GT(fineStride, 1u);
    // The draw leaves the mesh's own range for whoever reads it.
    ASSERT_NE(fine.GetMesh(), nullptr);
    EXPECT_EQ(fine.GetMesh()->GetDrawFirst(), 0u);
    EXPECT_EQ(fine.GetMesh()->GetDrawCount(), 336u * 232u * 24u);

    int top = 0;
    int differing = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const bool a = Near(At(whole, x, y), RampEnd(true), 8);
            const bool b = Near(At(levelled, x, y), RampEnd(true), 8);
            top += a ? 1 : 0;
            differing += a != b ? 1 : 0;
        }
    // The camera frames the whole bed, so the relief's top covers about a
    // thirtieth of the window: enough to show a coarser level moving it.
    ASSERT_GT(top, 400 * 300 / 40);
    // Only the outline may move by a pixel here and there.
    EXPECT_LT(differing, top / 100);
}

TEST_F(SpatialGraphDrawTest, MissingShadersAreLoggedOnceAndTheGridStillDraws)
{
    const auto home = std::filesystem::current_path();
    const auto empty = std::filesystem::temp_directory_path() / "sondrake_spatial_no_shaders";
    std::filesystem::create_directories(empty);
    SpatialGraph graph;
    MakeGraph(graph);
    const std::vector<float> values(4, 1.0f);
    graph.SetGridData({{0, 0}}, {{2, 2}}, 0.0075f, values, values);
    std::vector<std::string> lines;
    {
        sondrake::test::LogCapture log;
        std::filesystem::current_path(empty);
        UseCanvas(400, 300);
        graph.Draw();
        graph.Draw();
        std::filesystem::current_path(home);
        lines = log.Lines();
    }
    std::filesystem::remove_all(empty);
    int failures = 0;
    for (const auto& line : lines)
        failures += line.rfind("Error: Failed to load spatial view shader: ", 0) == 0;
    EXPECT_EQ(failures, 1);
    // Back where the shaders are, the graph does not try again: the cells
    // under the data keep the grid's colour.
    graph.SetTitle("Fonts again");
    SpatialGraph plain;
    MakeGraph(plain);
    const qel::Image bare = DrawFresh(plain);
    const qel::Image image = DrawFresh(graph);
    EXPECT_EQ(CellCentre(image, graph, {{0, 0}}), CellCentre(bare, plain, {{0, 0}}));
}

} // namespace
