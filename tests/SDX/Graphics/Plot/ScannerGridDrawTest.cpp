#include "PlotTestSupport.hpp"

#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"
#include "SDX/Graphics/Text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

namespace G = qel::Graphics;
using qel::HueColor;
using qel::ScannerGrid;
using qel::Vector;
using State = ScannerGrid::CellState;
using Rgb = std::array<int, 3>;

constexpr Rgb kOrange{239, 127, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// A colour of 0..1 components drawn with its alpha over a background.
Rgb Over(Vector<float, 4> colour, Rgb background)
{
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const int source = static_cast<int>(colour[i] * 255.0f);
        const float alpha = static_cast<float>(static_cast<int>(colour[3] * 255.0f)) / 255.0f;
        out[i] = static_cast<int>(std::lround(static_cast<float>(source) * alpha +
                                              static_cast<float>(background[i]) * (1.0f - alpha)));
    }
    return out;
}

::testing::AssertionResult Near(const std::array<int, 4>& pixel, Rgb expected, int tolerance = 3)
{
    for (std::size_t i = 0; i < 3; ++i)
        if (std::abs(pixel[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << pixel[0] << "," << pixel[1] << "," << pixel[2]
                                                 << ") expected (" << expected[0] << "," << expected[1] << ","
                                                 << expected[2] << ")";
    return ::testing::AssertionSuccess();
}

TEST(HueColorRamp, StopsBlendsAndPeriod)
{
    const struct {
        float value;
        Vector<float, 4> colour;
    } cases[] = {
        {0.0f, {{0.0f, 0.0f, 1.0f, 0.6f}}},
        {12.5f, {{0.0f, 1.0f, 0.5f, 0.6f}}}, // halfway between cyan and green
        {25.0f, {{1.0f, 1.0f, 0.0f, 0.6f}}}, // yellow
        {100.0f / 3.0f, {{1.0f, 0.0f, 0.0f, 0.6f}}},
        {50.0f, {{0.0f, 0.0f, 1.0f, 0.6f}}},  // blue again
        {62.5f, {{0.0f, 1.0f, 0.5f, 0.6f}}},  // one period on
        {-12.5f, {{1.0f, 0.0f, 0.5f, 0.6f}}}, // below 0 the ramp runs on backwards: as 37.5
        {-5.0f, {{0.6f, 0.0f, 1.0f, 0.6f}}},  // magenta on its way to blue
        {-50.0f, {{0.0f, 0.0f, 1.0f, 0.6f}}},
        {-32767.0f, HueColor(-32767.0f + 50.0f * 656.0f)},
        {std::numeric_limits<float>::quiet_NaN(), {{0.0f, 0.0f, 1.0f, 0.6f}}},
        {std::numeric_limits<float>::infinity(), {{0.0f, 0.0f, 1.0f, 0.6f}}},
    };
    for (const auto& c : cases) {
        const auto colour = HueColor(c.value);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(colour[i], c.colour[i], 1e-4f) << c.value << " component " << i;
    }
}

class ScannerGridDrawTest : public sondrake::test::PlotGLTest {
protected:
    // 20 x 10 cells from (-7, -3), 10 pixels each, the area at `at`,
    // without labels.
    void MakeGrid(Vector<float, 2> at = {})
    {
        grid_.SetLabelFontSize(0);
        ASSERT_TRUE(grid_.SetLayout(1, {{-7, -3}}, {{20, 10}}));
        grid_.SetPosition(at.x(), at.y());
        grid_.SetSize({{200.0f, 100.0f}});
        ASSERT_EQ(grid_.GetCellSize(), (Vector<float, 2>{{10.0f, 10.0f}}));
    }
    std::array<int, 4> CellCentre(const qel::Image& image, Vector<int, 2> cell)
    {
        const auto p = grid_.CellToScreen(cell) + grid_.GetCellSize() / 2.0f;
        return At(image, static_cast<int>(p.x()), static_cast<int>(p.y()));
    }

    ScannerGrid grid_;
};

TEST_F(ScannerGridDrawTest, EveryFifthScannerRowAndColumnIsOrange)
{
    MakeGrid();
    grid_.DrawCells();
    const auto image = Snapshot();
    int checked = 0;
    for (int y = -3; y <= 6; ++y)
        for (int x = -7; x <= 12; ++x) {
            const bool line = x % 5 == 0 || y % 5 == 0; // -5, 0, 5, 10
            EXPECT_TRUE(Near(CellCentre(image, {{x, y}}), line ? kOrange : kWhite, 0)) << x << "," << y;
            ++checked;
        }
    ASSERT_EQ(checked, 200);
}

TEST_F(ScannerGridDrawTest, StatesBlendOverTheCells)
{
    MakeGrid();
    grid_.SetCellState({{1, 1}}, State::Selected);
    grid_.SetCellState({{2, 1}}, State::Unreachable);
    grid_.SetCellState({{3, 1}}, State::Blocked);
    grid_.DrawCells();
    grid_.DrawOverlays();
    auto image = Snapshot();
    EXPECT_TRUE(Near(CellCentre(image, {{1, 1}}), Over({{0.0f, 0.8f, 0.0f, 0.6f}}, kWhite)));
    EXPECT_TRUE(Near(CellCentre(image, {{2, 1}}), Over({{0.2f, 0.2f, 0.2f, 0.9f}}, kWhite)));
    EXPECT_TRUE(Near(CellCentre(image, {{3, 1}}), kBlack));
    EXPECT_TRUE(Near(CellCentre(image, {{4, 1}}), kWhite, 0));
    EXPECT_TRUE(Near(CellCentre(image, {{0, 1}}), kOrange, 0));

    // A change after a draw shows in the next one.
    grid_.SetCellState({{1, 1}}, State::Free);
    grid_.SetCellState({{4, 1}}, State::Blocked);
    grid_.SetCellColor({{0.0f, 0.0f, 1.0f, 1.0f}});
    UseCanvas(400, 300);
    grid_.DrawCells();
    grid_.DrawOverlays();
    image = Snapshot();
    EXPECT_TRUE(Near(CellCentre(image, {{1, 1}}), {0, 0, 255}, 0));
    EXPECT_TRUE(Near(CellCentre(image, {{4, 1}}), kBlack));
}

TEST_F(ScannerGridDrawTest, ValuesAreColouredByTheRampAndNoValueIsNot)
{
    grid_.SetLabelFontSize(0);
    ASSERT_TRUE(grid_.SetLayout(3, {{0, 0}}, {{8, 2}}));
    grid_.SetSize({{80.0f, 20.0f}});
    // Type 3 draws transparent cells: give them a plain white background.
    grid_.SetCellColor({{1.0f, 1.0f, 1.0f, 1.0f}});
    grid_.SetGridLineColor({{1.0f, 1.0f, 1.0f, 1.0f}});
    const short values[] = {0, 6, 12, 25, 37, 49, -20, ScannerGrid::kNoValue};
    for (int x = 0; x < 8; ++x)
        grid_.SetCellValue({{x, 0}}, values[x]);
    grid_.DrawCells();
    grid_.DrawOverlays();
    auto image = Snapshot();
    for (int x = 0; x < 8; ++x) {
        const Rgb expected = values[x] == ScannerGrid::kNoValue ? kWhite : Over(HueColor(values[x]), kWhite);
        EXPECT_TRUE(Near(CellCentre(image, {{x, 0}}), expected)) << values[x];
    }
    EXPECT_TRUE(Near(CellCentre(image, {{0, 1}}), kWhite, 0)); // no value set

    grid_.SetCellValue({{7, 0}}, 25);
    grid_.ResetCells(false);
    grid_.SetCellValue({{0, 1}}, 25);
    UseCanvas(400, 300);
    grid_.DrawCells();
    grid_.DrawOverlays();
    image = Snapshot();
    EXPECT_TRUE(Near(CellCentre(image, {{7, 0}}), kWhite, 0));
    EXPECT_TRUE(Near(CellCentre(image, {{0, 1}}), Over(HueColor(25.0f), kWhite)));
}

TEST_F(ScannerGridDrawTest, LinesBetweenCellsAndTheFrameOutside)
{
    MakeGrid({{20.0f, 20.0f}});
    grid_.SetOutlineColor({{1.0f, 0.0f, 0.0f, 1.0f}});
    grid_.SetMarkerColor({{0.0f, 0.0f, 1.0f, 1.0f}});
    grid_.DrawCells();
    grid_.DrawBackground();
    const auto image = Snapshot();
    const Rgb red{255, 0, 0};
    const Rgb blue{0, 0, 255};
    const struct {
        int x, y;
        Rgb colour;
    } probes[] = {
        {30, 26, red},      // boundary between the first two columns
        {31, 26, kWhite},   // the cell right of it (scanner -6, -3)
        {26, 40, red},      // boundary between the first two rows
        {200, 110, red},    // an inner crossing
        {19, 60, blue},     // the frame left of the area
        {18, 60, blue},
        {17, 60, kBlack},   // only 2 pixels wide
        {221, 121, blue},   // bottom-right corner square
        {222, 122, kBlack},
        {120, 18, blue},    // above the area
        {120, 121, blue},   // below it
    };
    for (const auto& p : probes)
        EXPECT_TRUE(Near(At(image, p.x, p.y), p.colour, 0)) << p.x << "," << p.y;
}

TEST_F(ScannerGridDrawTest, LinesDenserThanPixelsCoverTheSamePixelsDrawnEitherWay)
{
    // Opaque lines drawn opaquely may be drawn as runs; replacing instead of
    // blending (BlendMode::None) always draws them one by one, onto the same
    // pixels. Cell pitches (cells are square) well below a pixel, just
    // below, at the widest merged pitch and above a pixel.
    const struct {
        Vector<int, 2> cells;
        Vector<float, 2> size;
        Vector<float, 2> at;
    } cases[] = {
        {{{2048, 2048}}, {{397.0f, 283.0f}}, {{1.0f, 2.0f}}}, // about 7 lines a pixel
        {{{520, 370}}, {{390.0f, 280.0f}}, {{3.0f, 5.0f}}},   // 0.75 px
        {{{433, 311}}, {{390.0f, 280.0f}}, {{4.0f, 4.0f}}},   // 0.9 px
        {{{130, 93}}, {{390.0f, 280.0f}}, {{5.0f, 9.0f}}},    // 3 px: one by one either way
    };
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetLabelFontSize(0);
        ASSERT_TRUE(grid.SetLayout(1, {{0, 0}}, c.cells));
        grid.SetPosition(c.at.x(), c.at.y());
        grid.SetSize(c.size);
        grid.SetOutlineColor({{1.0f, 0.5f, 0.0f, 1.0f}});
        grid.SetMarkerColor({{0.0f, 0.0f, 1.0f, 1.0f}});
        const auto draw = [&](qel::Graphics::BlendMode mode) {
            UseCanvas(400, 300);
            G::SetBlendMode(mode);
            G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
            grid.DrawBackground();
            G::SetBlendMode(qel::Graphics::BlendMode::Alpha);
            return Snapshot();
        };
        const qel::Image runs = draw(qel::Graphics::BlendMode::Alpha);
        const qel::Image lines = draw(qel::Graphics::BlendMode::None);
        int covered = 0;
        int differing = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                const auto p = At(runs, x, y);
                const auto q = At(lines, x, y);
                covered += p[0] == 255 && p[2] == 0 && std::abs(p[1] - 128) <= 1 ? 1 : 0;
                differing += p[0] != q[0] || p[1] != q[1] || p[2] != q[2] ? 1 : 0;
            }
        EXPECT_GT(covered, 400 * 300 / 5) << c.cells.x() << " x " << c.cells.y();
        EXPECT_EQ(differing, 0) << c.cells.x() << " x " << c.cells.y();
    }
}

TEST_F(ScannerGridDrawTest, HighlightsCoverTheirCells)
{
    MakeGrid();
    // Scanner cell (x, y) covers pixels from ((x + 7) * 10, (y + 3) * 10).
    const struct {
        const char* what;
        void (*draw)(ScannerGrid&);
        Vector<int, 2> from, to; // covered pixels, end exclusive
    } cases[] = {
        {"range in either order", [](ScannerGrid& g) { g.DrawCellRange({{3, 4}}, {{1, 2}}); }, {{80, 50}}, {{110, 80}}},
        {"range clamped to the grid", [](ScannerGrid& g) { g.DrawCellRange({{-50, 5}}, {{-6, 90}}); },
         {{0, 80}}, {{20, 100}}},
        {"one cell", [](ScannerGrid& g) { g.FillCell({{-7, -3}}); }, {{0, 0}}, {{10, 10}}},
        {"fractional area, negative size", [](ScannerGrid& g) { g.DrawArea({{2.5f, 1.0f}}, {{-1.0f, 1.5f}}); },
         {{85, 40}}, {{95, 55}}},
        {"area clamped to the far edge", [](ScannerGrid& g) { g.DrawArea({{11.5f, 5.5f}}, {{30.0f, 30.0f}}); },
         {{185, 85}}, {{200, 100}}},
    };
    for (const auto& c : cases) {
        UseCanvas(400, 300);
        G::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
        c.draw(grid_);
        const auto image = Snapshot();
        int inside = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 220; ++x) {
                const bool in = x >= c.from.x() && x < c.to.x() && y >= c.from.y() && y < c.to.y();
                inside += in ? 1 : 0;
                if (At(image, x, y)[0] != (in ? 255 : 0)) {
                    ADD_FAILURE() << c.what << ": pixel " << x << "," << y;
                    x = 220;
                    y = 120;
                }
            }
        EXPECT_GT(inside, 0) << c.what;
    }

    // A cell outside draws nothing; an outline crosses the whole area.
    UseCanvas(400, 300);
    G::SetColor(1.0f, 0.0f, 0.0f, 1.0f);
    grid_.FillCell({{13, 0}});
    grid_.DrawCellOutline({{20, 20}});
    grid_.DrawCellOutline({{0, 0}});
    const auto image = Snapshot();
    EXPECT_EQ(At(image, 5, 35)[0], 255);   // row 0, far left
    EXPECT_EQ(At(image, 195, 35)[0], 255); // far right
    EXPECT_EQ(At(image, 75, 5)[0], 255);   // column 0, top
    EXPECT_EQ(At(image, 75, 95)[0], 255);  // bottom
    EXPECT_EQ(At(image, 65, 45)[0], 0);    // elsewhere
    EXPECT_EQ(At(image, 205, 35)[0], 0);   // beyond the area
}

TEST_F(ScannerGridDrawTest, EmptyLayoutDrawsNothing)
{
    MakeGrid();
    grid_.SetCellState({{0, 0}}, State::Blocked);
    grid_.SetSize({{0.0f, 100.0f}});
    G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    grid_.DrawCells();
    grid_.DrawOverlays();
    grid_.DrawBackground();
    grid_.DrawLabels();
    grid_.FillCell({{0, 0}});
    grid_.DrawCellRange({{0, 0}}, {{3, 3}});
    grid_.Draw3D();
    grid_.SetSize({{5.0f, 5.0f}}); // size, but no room for cells
    grid_.SetLabelFontSize(16);
    grid_.DrawCells();
    grid_.DrawArea({{0.0f, 0.0f}}, {{2.0f, 2.0f}});
    EXPECT_TRUE(grid_.IsEmpty());
    const auto image = Snapshot();
    for (int y = 0; y < 300; y += 3)
        for (int x = 0; x < 400; x += 3)
            ASSERT_TRUE(Near(At(image, x, y), kBlack, 0)) << x << "," << y;
}

TEST_F(ScannerGridDrawTest, Draw3DShowsTheCellsAndStatesInMillimetres)
{
    MakeGrid();
    grid_.SetCellState({{1, 1}}, State::Selected);
    grid_.SetCellState({{2, 1}}, State::Blocked);
    // Looking straight down at the bed: 150 x 75 mm onto 200 x 100 pixels,
    // so the 3-D cells fall where the 2-D ones do.
    const auto low = grid_.GetWorldOrigin();
    const auto high = grid_.GetWorldSize();
    UseCanvas(200, 100);
    G::SetOrthographic({{low.x(), low.y()}}, {{high.x(), high.y()}});
    grid_.Draw3D();
    const auto image = Snapshot();
    int checked = 0;
    for (int y = -3; y <= 6; ++y)
        for (int x = -7; x <= 12; ++x) {
            Rgb expected = x % 5 == 0 || y % 5 == 0 ? kOrange : kWhite;
            if (x == 1 && y == 1)
                expected = Over({{0.0f, 0.8f, 0.0f, 0.6f}}, kWhite);
            if (x == 2 && y == 1)
                expected = kBlack;
            EXPECT_TRUE(Near(CellCentre(image, {{x, y}}), expected)) << x << "," << y;
            ++checked;
        }
    ASSERT_EQ(checked, 200);
    // The line between the first two columns (at pixel x = 10, possibly
    // smoothed over both neighbours) darkens them; a cell's inside stays white.
    EXPECT_LE(At(image, 9, 25)[0] + At(image, 10, 25)[0], 300);
    EXPECT_TRUE(Near(At(image, 14, 25), kWhite, 0));
    // Drawing leaves depth testing on, as the 3-D view expects.
    EXPECT_TRUE(qel::gl::Get().IsEnabled(GL_DEPTH_TEST));
    G::SetDepthTest(false);
}

// Labels thin out as cells shrink below the size of "AA": every line, every
// 5th, every 10th, then none.
TEST_F(ScannerGridDrawTest, LabelStepFollowsTheCellSize)
{
    const auto font = qel::Font::Get("ARIALNB", 16);
    ASSERT_NE(font, nullptr);
    const Vector<float, 2> aa = font->MeasureText("AA");
    const struct {
        float ratio; // cell width / width of "AA"
        int step;
    } cases[] = {{2.0f, 1}, {1.4f, 5}, {0.5f, 5}, {0.2f, 10}, {0.05f, 0}};
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetScannerType(1); // 42 x 29, letters and numbers
        const float margin = grid.GetLabelMargins().x();
        ASSERT_GT(margin, 16.0f);
        // A tall size: the width decides the cells.
        grid.SetSize({{std::ceil(42.0f * c.ratio * aa.x()) + 2.0f * margin, 5000.0f}});
        const float ratio = std::min(grid.GetCellSize().x() / aa.x(), grid.GetCellSize().y() / aa.y());
        ASSERT_NEAR(ratio, c.ratio, 0.05f * c.ratio) << c.ratio;
        grid.DrawLabels();
        EXPECT_EQ(grid.GetLabelStep(), c.step) << c.ratio;
        ASSERT_NE(grid.GetLabelText(), nullptr);
        // Expected glyphs: each label twice (both sides) for every multiple
        // of the step.
        std::size_t glyphs = 0;
        if (c.step > 0) {
            for (int x = 0; x < 42; x += c.step)
                glyphs += 2 * ScannerGrid::GetCellAxisText(x, ScannerGrid::LabelMode::Letter).size();
            for (int y = 0; y < 29; y += c.step)
                glyphs += 2 * ScannerGrid::GetCellAxisText(y, ScannerGrid::LabelMode::Number).size();
        }
        EXPECT_EQ(grid.GetLabelText()->GetVertices().size(), 4 * glyphs) << c.ratio;
    }
}

TEST_F(ScannerGridDrawTest, LabelsSitCentredBesideTheirCells)
{
    ScannerGrid grid;
    grid.SetScannerType(2); // coordinates, first cell (-45, -15)
    grid.SetPosition(10.0f, 10.0f);
    grid.SetSize({{4000.0f, 2200.0f}}); // cells wide enough for every label
    grid.DrawLabels();
    ASSERT_EQ(grid.GetLabelStep(), 1);
    const auto& text = grid.GetLabelText();
    ASSERT_NE(text, nullptr);
    ASSERT_FALSE(text->IsEmpty());
    // The first label is column -45's "-45" above the area, centred on it
    // (within the glyphs' bearings); the second the same below.
    const auto area = grid.GetCellAreaPosition() - grid.GetPosition();
    const auto cell = grid.GetCellSize();
    const auto& v = text->GetVertices();
    const auto font = qel::Font::Get("ARIALNB", 16);
    ASSERT_NE(font, nullptr);
    const float width = font->MeasureText("-45").x();
    ASSERT_GE(v.size(), 24u);
    const float left = v[0].position.x();
    const float right = v[8 + 1].position.x(); // the third glyph's right edge
    EXPECT_NEAR((left + right) / 2.0f, area.x() + 0.5f * cell.x(), 3.0f);
    EXPECT_NEAR(right - left, width, 4.0f);
    EXPECT_LT(v[2].position.y(), area.y());                              // above
    EXPECT_GT(v[12].position.y(), area.y() + grid.GetCellAreaSize().y()); // below
}

} // namespace
