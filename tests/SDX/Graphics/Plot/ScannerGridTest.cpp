#include "PlotTestSupport.hpp"

#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Plot/ScannerGrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

using qel::ScannerGrid;
using qel::Vector;
using State = ScannerGrid::CellState;
using Mode = ScannerGrid::LabelMode;

constexpr std::uint32_t Packed(int r, int g, int b, int a)
{
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(a) << 24;
}

std::size_t CountStates(const ScannerGrid& grid, State state)
{
    const auto& cells = grid.GetStates().GetCells();
    return static_cast<std::size_t>(std::count(cells.begin(), cells.end(), static_cast<unsigned char>(state)));
}

// Every scanner type's bed: its area, label modes, values and the reach
// masks at cells on both sides of each mask edge.
TEST(ScannerGridLayouts, EachTypeGivesItsAreaMasksAndLabels)
{
    struct Probe {
        Vector<int, 2> cell;
        State state;
    };
    const struct {
        int type;
        Vector<int, 2> first, last, count;
        Mode columns, rows;
        bool values;
        std::vector<Probe> probes;
    } cases[] = {
        {1, {{0, 0}}, {{41, 28}}, {{42, 29}}, Mode::Letter, Mode::Number, false,
         {{{{0, 0}}, State::Free}, {{{41, 28}}, State::Free}}},
        {2, {{-45, -15}}, {{45, 29}}, {{91, 45}}, Mode::Coordinate, Mode::Coordinate, true,
         {{{{0, -15}}, State::Blocked},      // ring centre, inside the blocked rectangle
          {{{-45, 29}}, State::Unreachable}, // 44 cells or more from the centre
          {{{-10, -5}}, State::Blocked},     // the rectangle's far corner (index 35, 10)
          {{{11, -5}}, State::Unreachable},  // just right of it, inside the inner radius
          {{{20, 0}}, State::Free},          // 25 cells from the centre
          {{{0, 28}}, State::Free},          // 43 cells below the centre
          {{{0, 29}}, State::Unreachable}}}, // 44 cells below it
        {3, {{0, 0}}, {{41, 28}}, {{42, 29}}, Mode::Number, Mode::Number, true, {{{{5, 5}}, State::Free}}},
        {4, {{0, 0}}, {{120, 40}}, {{121, 41}}, Mode::Coordinate, Mode::Coordinate, true,
         {{{{60, 4}}, State::Unreachable},
          {{{60, 5}}, State::Free},
          {{{0, 26}}, State::Free},
          {{{120, 27}}, State::Unreachable},
          {{{0, 40}}, State::Unreachable}}},
        {5, {{-60, -40}}, {{60, 13}}, {{121, 54}}, Mode::Coordinate, Mode::Coordinate, true,
         {{{{0, -40}}, State::Blocked},     // index (60, 0), inside the rectangle
          {{{-18, -33}}, State::Blocked},   // the rectangle's corner (index 42, 7)
          {{{-19, -33}}, State::Unreachable}, // left of it, 22 cells from the centre
          {{{0, 0}}, State::Free},          // 44 cells from the centre
          {{{0, 13}}, State::Free},         // 57 cells
          {{{-60, 13}}, State::Unreachable}}},
        {9, {{0, 0}}, {{41, 28}}, {{42, 29}}, Mode::Letter, Mode::Number, false, {{{{0, 0}}, State::Free}}},
    };
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetScannerType(c.type);
        EXPECT_EQ(grid.GetFirstCell(), c.first) << c.type;
        EXPECT_EQ(grid.GetLastCell(), c.last) << c.type;
        EXPECT_EQ(grid.GetCellCount(), c.count) << c.type;
        EXPECT_EQ(grid.GetStates().GetCellCount(), static_cast<std::size_t>(c.count.x() * c.count.y())) << c.type;
        EXPECT_EQ(grid.GetColumnLabelMode(), c.columns) << c.type;
        EXPECT_EQ(grid.GetRowLabelMode(), c.rows) << c.type;
        EXPECT_EQ(grid.HasValues(), c.values) << c.type;
        if (c.values) {
            EXPECT_EQ(grid.GetCellValue(c.first), ScannerGrid::kNoValue) << c.type;
        }
        for (const auto& p : c.probes)
            EXPECT_EQ(grid.GetCellState(p.cell), p.state)
                << "type " << c.type << " cell " << p.cell.x() << "," << p.cell.y();
    }

    // Type 4's band: rows 5 to 26 usable across the whole width.
    ScannerGrid band;
    band.SetScannerType(4);
    for (int row = 0; row < 41; ++row) {
        const State expected = row >= 5 && row <= 26 ? State::Free : State::Unreachable;
        for (const int column : {0, 77, 120})
            EXPECT_EQ(band.GetCellState({{column, row}}), expected) << column << "," << row;
    }
}

TEST(ScannerGridLayouts, ColoursFollowTheType)
{
    const std::uint32_t orange = Packed(239, 127, 0, 255);
    const std::uint32_t white = Packed(255, 255, 255, 255);
    const std::uint32_t black = Packed(0, 0, 0, 255);
    const std::uint32_t grey = Packed(127, 127, 127, 255);
    ScannerGrid grid;
    EXPECT_EQ(grid.GetGridLineColor(), orange);
    EXPECT_EQ(grid.GetCellColor(), white);

    grid.SetScannerType(3);
    EXPECT_EQ(grid.GetGridLineColor(), 0u);
    EXPECT_EQ(grid.GetCellColor(), 0u);
    EXPECT_EQ(grid.GetOutlineColor(), grey);
    EXPECT_EQ(grid.GetMarkerColor(), grey);

    // Other types keep the colours they find; the known ones reset them.
    grid.SetScannerType(7);
    EXPECT_EQ(grid.GetOutlineColor(), grey);
    EXPECT_EQ(grid.GetColumnLabelMode(), Mode::Number);
    EXPECT_TRUE(grid.HasValues());
    grid.SetScannerType(5);
    EXPECT_EQ(grid.GetGridLineColor(), orange);
    EXPECT_EQ(grid.GetCellColor(), white);
    EXPECT_EQ(grid.GetOutlineColor(), black);
    EXPECT_EQ(grid.GetMarkerColor(), black);
}

TEST(ScannerGridLayouts, ReappliedLayoutFreesUnreachableCellsUnlessThePresetKeepsThem)
{
    // A 91 x 45 grid without values, so that states can be set.
    const auto prepared = [](ScannerGrid& grid) {
        ASSERT_TRUE(grid.SetLayout(1, {{-45, -15}}, {{91, 45}}));
        ASSERT_FALSE(grid.HasValues());
        grid.SetCellState({{20, 0}}, State::Unreachable); // a cell type 2 leaves free
        grid.SetCellState({{21, 0}}, State::Selected);
        ASSERT_EQ(grid.GetCellState({{20, 0}}), State::Unreachable);
    };
    ScannerGrid byType;
    prepared(byType);
    byType.SetLayout(2, {{-45, -15}}, {{91, 45}});
    EXPECT_EQ(byType.GetCellState({{20, 0}}), State::Free);
    EXPECT_EQ(byType.GetCellState({{21, 0}}), State::Selected); // an unchanged count keeps selections

    ScannerGrid byPreset;
    prepared(byPreset);
    byPreset.SetLayout91x45();
    EXPECT_EQ(byPreset.GetCellState({{20, 0}}), State::Unreachable);
    EXPECT_EQ(byPreset.GetCellState({{0, -15}}), State::Blocked);
    EXPECT_TRUE(byPreset.HasValues());

    // A new count always starts from free cells.
    byPreset.SetLayout42x29();
    EXPECT_EQ(CountStates(byPreset, State::Free), 42u * 29u);
    EXPECT_FALSE(byPreset.HasValues());
}

// Cell areas come from stored files: impossible ones are refused and leave
// the grid exactly as it was.
TEST(ScannerGridLayouts, RefusedAreasLeaveTheGridAsItWas)
{
    const struct {
        const char* what;
        Vector<int, 2> first, count;
    } cases[] = {
        {"negative columns", {{0, 0}}, {{-1, 10}}},
        {"negative rows", {{0, 0}}, {{10, -5}}},
        {"too many columns", {{0, 0}}, {{4097, 10}}},
        {"too many rows", {{0, 0}}, {{10, 4097}}},
        {"first cell at the int limit", {{INT_MIN, 0}}, {{10, 10}}},
        {"first cell far away", {{0, INT_MAX}}, {{10, 10}}},
    };
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetScannerType(2);
        grid.SetCellValue({{3, 3}}, 42);
        const auto states = grid.GetStates();
        EXPECT_FALSE(grid.SetLayout(1, c.first, c.count)) << c.what;
        EXPECT_EQ(grid.GetCellCount(), (Vector<int, 2>{{91, 45}})) << c.what;
        EXPECT_EQ(grid.GetFirstCell(), (Vector<int, 2>{{-45, -15}})) << c.what;
        EXPECT_TRUE(grid.GetStates() == states) << c.what;
        EXPECT_EQ(grid.GetCellValue({{3, 3}}), 42) << c.what;
        EXPECT_TRUE(grid.HasValues()) << c.what;
        if (c.first == Vector<int, 2>{}) {
            EXPECT_FALSE(grid.SetCellCount(c.count.x(), c.count.y())) << c.what;
            EXPECT_EQ(grid.GetCellCount(), (Vector<int, 2>{{91, 45}})) << c.what;
            EXPECT_TRUE(grid.GetStates() == states) << c.what;
        }
    }
    // The limits themselves are accepted.
    ScannerGrid wide;
    EXPECT_TRUE(wide.SetLayout(1, {{-100, 0}}, {{4096, 1}}));
    EXPECT_EQ(wide.GetStates().GetCellCount(), 4096u);
    EXPECT_TRUE(wide.SetCellCount(0, 0));
    EXPECT_EQ(wide.GetStates().GetCellCount(), 0u);
}

TEST(ScannerGridCells, OutsideTheGridReadsFreeAndNoValueAndWritesNothing)
{
    ScannerGrid grid;
    ASSERT_TRUE(grid.SetLayout(1, {{-2, -3}}, {{4, 5}}));
    const auto before = grid.GetStates();
    for (const Vector<int, 2> cell : {Vector<int, 2>{{-3, 0}}, Vector<int, 2>{{2, 0}}, Vector<int, 2>{{0, -4}},
                                      Vector<int, 2>{{0, 2}}, Vector<int, 2>{{INT_MAX, INT_MAX}},
                                      Vector<int, 2>{{INT_MIN, INT_MIN}}}) {
        EXPECT_FALSE(grid.ContainsCell(cell));
        grid.SetCellState(cell, State::Blocked);
        EXPECT_EQ(grid.GetCellState(cell), State::Free);
        EXPECT_EQ(grid.GetCellValue(cell), ScannerGrid::kNoValue);
    }
    EXPECT_TRUE(grid.GetStates() == before);
    // Inside, the corners are reachable.
    for (const Vector<int, 2> cell : {Vector<int, 2>{{-2, -3}}, Vector<int, 2>{{1, 1}}}) {
        EXPECT_TRUE(grid.ContainsCell(cell));
        grid.SetCellState(cell, State::Blocked);
        EXPECT_EQ(grid.GetCellState(cell), State::Blocked);
    }
    EXPECT_EQ(grid.ClampCell({{-10, 10}}), (Vector<int, 2>{{-2, 1}}));
    EXPECT_EQ(grid.ClampCellF({{5.5f, -9.0f}}), (Vector<float, 2>{{2.0f, -3.0f}}));
    EXPECT_EQ(grid.ClampCellF({{1.5f, 0.25f}}), (Vector<float, 2>{{1.5f, 0.25f}}));
}

TEST(ScannerGridCells, ValuesAndStatesOnlyChangeFreeCellsInsideTheGrid)
{
    // Values go to free cells only, in the part of the rectangle inside.
    ScannerGrid grid;
    grid.SetScannerType(2);
    const std::size_t freeCells = CountStates(grid, State::Free);
    ASSERT_GT(freeCells, 0u);
    ASSERT_LT(freeCells, 91u * 45u);
    grid.SetCellValues({{-60, -20}}, {{200, 100}}, 5);
    std::size_t set = 0;
    for (int y = -15; y <= 29; ++y)
        for (int x = -45; x <= 45; ++x) {
            const short value = grid.GetCellValue({{x, y}});
            const bool free = grid.GetCellState({{x, y}}) == State::Free;
            EXPECT_EQ(value, free ? 5 : ScannerGrid::kNoValue) << x << "," << y;
            set += value == 5 ? 1 : 0;
        }
    EXPECT_EQ(set, freeCells);

    // A rectangle hanging over the top-left corner sets only its inside part.
    ScannerGrid small;
    ASSERT_TRUE(small.SetLayout(3, {{-2, -2}}, {{6, 6}}));
    small.SetCellValues({{-4, -4}}, {{4, 4}}, 7);
    EXPECT_EQ(small.GetCellValue({{-2, -2}}), 7);
    EXPECT_EQ(small.GetCellValue({{-1, -1}}), 7);
    EXPECT_EQ(small.GetCellValue({{0, -1}}), ScannerGrid::kNoValue);
    EXPECT_EQ(small.GetCellValue({{-1, 0}}), ScannerGrid::kNoValue);
    // States cannot be changed while there are values.
    small.SetCellState({{0, 0}}, State::Blocked);
    small.SetCellStates({{-2, -2}}, {{6, 6}}, true);
    EXPECT_EQ(CountStates(small, State::Free), 36u);

    // Without values selection toggles only between Free and Selected.
    ScannerGrid plain;
    plain.SetScannerType(1);
    plain.SetCellState({{1, 1}}, State::Blocked);
    plain.SetCellStates({{-5, -5}}, {{8, 7}}, true); // cells 0..2 x 0..1
    EXPECT_EQ(CountStates(plain, State::Selected), 5u);
    EXPECT_EQ(plain.GetCellState({{1, 1}}), State::Blocked);
    EXPECT_EQ(plain.GetCellState({{3, 0}}), State::Free);
    plain.SetCellStates({{0, 0}}, {{1, 2}}, false);
    EXPECT_EQ(CountStates(plain, State::Selected), 3u);
    plain.SetCellValue({{2, 2}}, 9); // no values: ignored
    EXPECT_EQ(plain.GetCellValue({{2, 2}}), ScannerGrid::kNoValue);
}

TEST(ScannerGridCells, ResetCellsSetsValuesOrTogglesSelection)
{
    ScannerGrid withValues;
    withValues.SetScannerType(5);
    withValues.ResetCells(true);
    EXPECT_EQ(withValues.GetCellValue({{-60, -40}}), 0); // also cells that are not free
    EXPECT_EQ(withValues.GetCellValue({{60, 13}}), 0);
    withValues.ResetCells(false);
    EXPECT_EQ(withValues.GetCellValue({{0, 0}}), ScannerGrid::kNoValue);

    ScannerGrid plain;
    plain.SetScannerType(1);
    plain.SetCellState({{0, 0}}, State::Unreachable);
    plain.ResetCells(true);
    EXPECT_EQ(CountStates(plain, State::Selected), 42u * 29u - 1u);
    EXPECT_EQ(plain.GetCellState({{0, 0}}), State::Unreachable);
    plain.ResetCells(false);
    EXPECT_EQ(CountStates(plain, State::Free), 42u * 29u - 1u);
    EXPECT_EQ(plain.GetCellState({{0, 0}}), State::Unreachable);

    // The value of every free cell at once.
    withValues.SetValueOfDisabledCells(3);
    EXPECT_EQ(withValues.GetCellValue({{0, 0}}), 3);
    EXPECT_EQ(withValues.GetCellValue({{0, -40}}), ScannerGrid::kNoValue); // blocked
}

TEST(ScannerGridNames, AxisTextsAndCellNames)
{
    const struct {
        int coordinate;
        Mode mode;
        const char* text;
    } texts[] = {
        {0, Mode::Letter, "A"},       {25, Mode::Letter, "Z"},    {26, Mode::Letter, "AA"},
        {701, Mode::Letter, "ZZ"},    {702, Mode::Letter, "AAA"}, {-1, Mode::Letter, ""},
        {INT_MAX, Mode::Letter, "FXSHRXX"},
        {0, Mode::Number, "1"},       {-1, Mode::Number, ""},     {INT_MAX, Mode::Number, "2147483648"},
        {-7, Mode::Coordinate, "-7"}, {12, Mode::Coordinate, "12"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(ScannerGrid::GetCellAxisText(t.coordinate, t.mode), t.text) << t.coordinate;

    const struct {
        Mode columns, rows;
        Vector<int, 2> cell;
        const char* name;
    } names[] = {
        {Mode::Letter, Mode::Number, {{0, 0}}, "A1"},
        {Mode::Letter, Mode::Number, {{2, 4}}, "C5"},
        {Mode::Letter, Mode::Number, {{26, 9}}, "AA10"},
        {Mode::Number, Mode::Letter, {{0, 1}}, "1B"},
        {Mode::Coordinate, Mode::Coordinate, {{-3, 2}}, "[-3,2]"},
        {Mode::Coordinate, Mode::Coordinate, {{3, -2}}, "[3,-2]"},
        {Mode::Number, Mode::Number, {{-1, 0}}, "[,1]"},
        {Mode::Letter, Mode::Letter, {{0, 1}}, "[A,B]"},
    };
    for (const auto& n : names) {
        ScannerGrid grid;
        grid.SetLabelModes(n.columns, n.rows);
        EXPECT_EQ(grid.GetCellName(n.cell), n.name);
    }
}

// Layouts without a label font (size 0): the margins are 0 and the cell
// area keeps the grid's aspect inside the whole size.
TEST(ScannerGridGeometry, CellAreaKeepsTheAspectAndIsCentred)
{
    const struct {
        Vector<float, 2> size;
        Vector<int, 2> count;
        Vector<float, 2> area, offset;
    } cases[] = {
        {{{500.0f, 500.0f}}, {{42, 29}}, {{500.0f, 345.0f}}, {{0.0f, 77.0f}}},
        {{{840.0f, 290.0f}}, {{42, 29}}, {{420.0f, 290.0f}}, {{210.0f, 0.0f}}},
        {{{420.0f, 1000.0f}}, {{42, 29}}, {{420.0f, 290.0f}}, {{0.0f, 355.0f}}}, // whole result stays whole
        {{{1000.7f, 300.9f}}, {{121, 54}}, {{672.0f, 300.0f}}, {{164.0f, 0.0f}}},
        {{{100.0f, 100.0f}}, {{1, 3}}, {{33.0f, 100.0f}}, {{33.0f, 0.0f}}},
    };
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetLabelFontSize(0);
        ASSERT_TRUE(grid.SetLayout(1, {{0, 0}}, c.count));
        grid.SetPosition(10.0f, 20.0f);
        grid.SetSize(c.size);
        EXPECT_FALSE(grid.IsEmpty());
        EXPECT_EQ(grid.GetCellAreaSize(), c.area) << c.size.x();
        EXPECT_EQ(grid.GetCellAreaPosition(), (Vector<float, 2>{{10.0f, 20.0f}} + c.offset)) << c.size.x();
        EXPECT_FLOAT_EQ(grid.GetCellSize().x(), c.area.x() / static_cast<float>(c.count.x()));
        EXPECT_FLOAT_EQ(grid.GetCellSize().y(), c.area.y() / static_cast<float>(c.count.y()));
    }
}

TEST(ScannerGridGeometry, ConversionsBetweenCellsScreenAndWorld)
{
    ScannerGrid grid;
    grid.SetLabelFontSize(0);
    grid.SetScannerType(5); // first cell (-60, -40), 121 x 54
    grid.SetPosition(5.0f, 7.0f);
    grid.SetSize({{1210.0f, 540.0f}}); // 10-pixel cells, no offset
    ASSERT_EQ(grid.GetCellSize(), (Vector<float, 2>{{10.0f, 10.0f}}));
    EXPECT_EQ(grid.CellToScreen(Vector<int, 2>{{-60, -40}}), (Vector<float, 2>{{5.0f, 7.0f}}));
    EXPECT_EQ(grid.CellToScreen(Vector<int, 2>{{0, 0}}), (Vector<float, 2>{{605.0f, 407.0f}}));
    EXPECT_EQ(grid.CellToScreen(Vector<float, 2>{{0.5f, -0.5f}}), (Vector<float, 2>{{610.0f, 402.0f}}));
    EXPECT_EQ(grid.ScreenToCellF({{610.0f, 402.0f}}), (Vector<float, 2>{{0.5f, -0.5f}}));
    EXPECT_EQ(grid.ScreenToCell({{610.0f, 402.0f}}), (Vector<int, 2>{{0, -1}})); // rounded down, not to zero
    EXPECT_EQ(grid.ScreenToCell({{4.0f, 6.0f}}), (Vector<int, 2>{{-61, -41}}));
    // One cell is 7.5 mm.
    const auto metres = ScannerGrid::CellsToMetres({{2.0f, -4.0f}});
    EXPECT_FLOAT_EQ(metres.x(), 0.015f);
    EXPECT_FLOAT_EQ(metres.y(), -0.03f);
    const auto screen = grid.MetresToScreen({{0.015f, -0.03f}});
    EXPECT_NEAR(screen.x(), 625.0f, 1e-3f);
    EXPECT_NEAR(screen.y(), 367.0f, 1e-3f);

    // In 3-D the bed is centred on 0 in millimetres; scanner (0, 0) lies
    // 60 and 40 cells in from the minimum corner.
    EXPECT_EQ(grid.GetWorldOrigin(), (Vector<float, 3>{{-453.75f, -202.5f, 0.0f}}));
    EXPECT_EQ(grid.GetWorldSize(), (Vector<float, 3>{{453.75f, 202.5f, 0.0f}}));
    const auto world = grid.GetWorldPosition({{0.0f, 0.0075f, 0.3f}});
    EXPECT_FLOAT_EQ(world.x(), -453.75f + 450.0f);
    EXPECT_FLOAT_EQ(world.y(), -202.5f + 307.5f);
    EXPECT_FLOAT_EQ(world.z(), 0.0f);
}

TEST(ScannerGridGeometry, NoRoomLeavesTheGridEmptyWithUnitCells)
{
    const struct {
        const char* what;
        Vector<float, 2> size;
        Vector<int, 2> count;
    } cases[] = {
        {"no width", {{0.0f, 300.0f}}, {{42, 29}}},
        {"no height", {{300.0f, 0.5f}}, {{42, 29}}},
        {"negative", {{-20.0f, 300.0f}}, {{42, 29}}},
        {"no columns", {{300.0f, 300.0f}}, {{0, 29}}},
        {"no cells", {{300.0f, 300.0f}}, {{0, 0}}},
    };
    for (const auto& c : cases) {
        ScannerGrid grid;
        grid.SetLabelFontSize(0);
        ASSERT_TRUE(grid.SetLayout(1, {{-1, -1}}, c.count));
        grid.SetPosition(3.0f, 4.0f);
        grid.SetSize(c.size);
        EXPECT_TRUE(grid.IsEmpty()) << c.what;
        EXPECT_EQ(grid.GetCellSize(), (Vector<float, 2>{{1.0f, 1.0f}})) << c.what;
        EXPECT_EQ(grid.GetCellAreaSize(), (Vector<float, 2>{})) << c.what;
        EXPECT_EQ(grid.CellToScreen(Vector<int, 2>{{1, 2}}), (Vector<float, 2>{{5.0f, 7.0f}})) << c.what;
    }
    // Room again makes it drawable: a new size relays the grid.
    ScannerGrid grid;
    grid.SetLabelFontSize(0);
    grid.SetScannerType(1);
    grid.SetSize({{0.0f, 0.0f}});
    ASSERT_TRUE(grid.IsEmpty());
    grid.SetSize({{420.0f, 290.0f}});
    EXPECT_FALSE(grid.IsEmpty());
    EXPECT_EQ(grid.GetCellSize(), (Vector<float, 2>{{10.0f, 10.0f}}));
}

// Before the engine is loaded there is no label font to measure: the
// layout uses half the font size as margins instead of failing, and takes
// the font once the engine is there.
TEST(ScannerGridGeometry, LayoutWithoutTheEngineGoesWithoutTheFont)
{
    ASSERT_FALSE(qel::Graphics::IsLoaded());
    ScannerGrid grid;
    grid.SetScannerType(1);
    grid.SetSize({{500.0f, 500.0f}});
    EXPECT_EQ(grid.GetLabelMargins(), (Vector<float, 2>{{8.0f, 8.0f}}));
    EXPECT_EQ(grid.GetCellAreaSize(), (Vector<float, 2>{{484.0f, 334.0f}}));
    if (!sondrake::test::HeadlessGL::Acquire())
        return;
    qel::Graphics::Load(&sondrake::test::HeadlessGL::GetProcAddress);
    ASSERT_TRUE(qel::Graphics::IsLoaded());
    EXPECT_GT(grid.GetLabelMargins().x(), 16.0f);
    qel::Graphics::Unload();
}

using ScannerGridFontTest = sondrake::test::PlotGLTest;

// With the label font the margins are the font's own "AA" plus half the
// font size on each side.
TEST_F(ScannerGridFontTest, MarginsComeFromTheLabelFontsMeasureOfAA)
{
    const auto font = qel::Font::Get("ARIALNB", 16);
    ASSERT_NE(font, nullptr);
    const Vector<float, 2> aa = font->MeasureText("AA");
    ASSERT_GT(aa.x(), 0.0f);

    ScannerGrid grid;
    grid.SetScannerType(1);
    grid.SetSize({{500.0f, 500.0f}});
    const Vector<float, 2> margins = grid.GetLabelMargins();
    EXPECT_EQ(margins, (Vector<float, 2>{{16.0f + aa.x(), 16.0f + aa.y()}}));
    // The room left (500 - 2 margins) is taller than the 42 x 29 grid, so
    // the area takes its whole width.
    const float w = 500.0f - 2.0f * margins.x();
    ASSERT_LT(w, 500.0f - 2.0f * margins.y());
    const Vector<float, 2> area{
        {std::floor(w), static_cast<float>(std::floor(static_cast<double>(w) * 29.0 / 42.0))}};
    EXPECT_EQ(grid.GetCellAreaSize(), area);
    EXPECT_EQ(grid.GetCellAreaPosition(),
              (Vector<float, 2>{{std::floor((500.0f - area.x()) / 2.0f), std::floor((500.0f - area.y()) / 2.0f)}}));

    // A larger font widens the margins; one that leaves no room empties it.
    grid.SetLabelFontSize(40);
    EXPECT_GT(grid.GetLabelMargins().x(), margins.x());
    grid.SetSize({{60.0f, 60.0f}});
    EXPECT_TRUE(grid.IsEmpty());
}

} // namespace
