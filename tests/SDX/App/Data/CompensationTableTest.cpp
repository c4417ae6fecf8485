/*
 * Tests of CompensationTable, loaded from correction file bytes that CorFile(width, height, count)
 * builds with one Record(key frequency, cells) per key, and of CompensationCache, which turns a
 * table into per-cell curves over a frequency axis. Loading either succeeds or throws one of two
 * messages, and the tests probe the size limits, non-finite numbers and truncation. Interpolate
 * blends the grids of the two keys around a frequency at a clamped cell. ValueAt first maps a
 * position in metres to a cell through CellOf. The cache needs a table before Get, recomputes its
 * curves when the axis or the table changes, and keeps each curve at a fixed address.
 */
#include "SDX/App/Data/CompensationTable.hpp"

#include "SDX/App/Data/CorFile.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using qel::CompensationCache;
using qel::CompensationTable;
using sondrake::test::CorFile;

// Per the cases below, input of ten bytes or fewer, or with other first ten bytes, gets this
// message; any longer file that fails gets Corrupted.
constexpr const char* Invalid = "Tried to load an invalid compensation file";
constexpr const char* Corrupted = "The correction file was corrupted.";
constexpr float Inf = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr double DInf = std::numeric_limits<double>::infinity();
constexpr double DNaN = std::numeric_limits<double>::quiet_NaN();

// Returns the runtime_error text, or "loaded" when Load did not throw, so each case compares a
// single string.
std::string LoadError(const std::string& bytes)
{
    try {
        CompensationTable::Load(bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "loaded";
}

// Keys 100 MHz and 200 MHz over a 3 x 2 grid; at the first key cell (x, y)
// holds 10x + y, at the second 100 more, so every cell is told apart.
CompensationTable ThreeByTwo()
{
    std::vector<float> first, second;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            first.push_back(static_cast<float>(10 * x + y));
            second.push_back(static_cast<float>(10 * x + y + 100));
        }
    return CompensationTable::Load(CorFile(3, 2, 2).Record(100e6, first).Record(200e6, second).Bytes());
}

TEST(CompensationTable, RejectsBadFilesWithTheirTwoMessages)
{
    const std::string header = CorFile(1, 1, 1).Bytes();
    const std::string oneRecord = CorFile(1, 1, 1).Record(1e6, {1.0f}).Bytes();
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", Invalid},
        {"magic alone", "CORRECTION", Invalid},
        {"other magic", "CORRECTIOM" + header.substr(10), Invalid},
        {"lower case", "correction" + header.substr(10), Invalid},
        {"11 bytes", "CORRECTION\x01", Corrupted},
        {"25 bytes", header.substr(0, 25), Corrupted},
        {"width 201", CorFile(201, 1, 0).Bytes(), Corrupted},
        {"width -1", CorFile(-1, 1, 0).Bytes(), Corrupted},
        {"height 201", CorFile(1, 201, 0).Bytes(), Corrupted},
        {"height min", CorFile(1, INT32_MIN, 0).Bytes(), Corrupted},
        {"count -1", CorFile(1, 1, -1).Bytes(), Corrupted},
        {"count 1001", CorFile(0, 0, 1001).Bytes() + std::string(1001 * 12, '\0'), Corrupted},
        {"count 1000 without records", CorFile(200, 200, 1000).Bytes(), Corrupted},
        {"one byte short", oneRecord.substr(0, oneRecord.size() - 1), Corrupted},
        {"second record missing", CorFile(1, 1, 2).Record(1e6, {1.0f}).Bytes(), Corrupted},
        {"grid of the full size expected", CorFile(2, 2, 1).Record(1e6, {1.0f}).Bytes(), Corrupted},
        // Numbers that are no measurement, wherever they stand.
        {"NaN key", CorFile(1, 1, 2).Record(1e6, {1.0f}).Record(DNaN, {2.0f}).Bytes(), Corrupted},
        {"infinite key", CorFile(1, 1, 1).Record(DInf, {1.0f}).Bytes(), Corrupted},
        {"negative infinite key", CorFile(1, 1, 1).Record(-DInf, {1.0f}).Bytes(), Corrupted},
        {"NaN correction", CorFile(2, 1, 1).Record(1e6, {1.0f, NaN}).Bytes(), Corrupted},
        {"infinite correction", CorFile(1, 1, 2).Record(1e6, {1.0f}).Record(2e6, {Inf}).Bytes(), Corrupted},
        {"negative infinite correction", CorFile(0, 0, 1).Record(1e6, {-Inf}).Bytes(), Corrupted},
        {"NaN in the last cell of the last grid",
         CorFile(2, 2, 2).Record(1e6, {1, 2, 3, 4}).Record(2e6, {5, 6, 7, NaN}).Bytes(), Corrupted},
    };
    // Width and height may reach 200 and the count 1000. A zero-sized grid record takes 12 bytes
    // (an 8-byte key and one 4-byte value), hence 1001 * 12 and 1000 * 12.
    for (const auto& c : cases)
        EXPECT_EQ(LoadError(c.bytes), c.message) << c.what;

    // The limits themselves are fine.
    EXPECT_EQ(LoadError(CorFile(200, 0, 0).Bytes()), "loaded");
    EXPECT_EQ(LoadError(CorFile(0, 0, 1000).Bytes() + std::string(1000 * 12, '\0')), "loaded");
    // So are the extreme finite numbers, and whatever follows the last record.
    using D = std::numeric_limits<double>;
    using F = std::numeric_limits<float>;
    // The count is 2, so the third record with NaN and Inf lies past the table and is never
    // checked.
    EXPECT_EQ(LoadError(CorFile(2, 1, 2)
                            .Record(D::lowest(), {F::lowest(), F::denorm_min()})
                            .Record(D::max(), {F::max(), -0.0f})
                            .Record(DNaN, {NaN, Inf})
                            .Bytes()),
              "loaded");
}

TEST(CompensationTable, ReadsTheFileLayoutByteForByte)
{
    // width 1, height 2, two keys: 100 MHz -> (1, 2) dB, 200 MHz -> (3, 5) dB,
    // then trailing bytes that are not part of any record.
    const unsigned char file[] = {
        'C', 'O', 'R', 'R', 'E', 'C', 'T', 'I', 'O', 'N',
        0xDE, 0xAD, 0xBE, 0xEF,                         // reserved
        0x01, 0x00, 0x00, 0x00,                         // width
        0x02, 0x00, 0x00, 0x00,                         // height
        0x02, 0x00, 0x00, 0x00,                         // count
        0x00, 0x00, 0x00, 0x00, 0x84, 0xD7, 0x97, 0x41, // 100e6
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40, // 1.0, 2.0
        0x00, 0x00, 0x00, 0x00, 0x84, 0xD7, 0xA7, 0x41, // 200e6
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xA0, 0x40, // 3.0, 5.0
        0x00, 0x00, 0x00, 0xBF, 0xFF,                   // ignored
    };
    const CompensationTable table =
        CompensationTable::Load(std::string(reinterpret_cast<const char*>(file), sizeof file));

    EXPECT_EQ(table.GetWidth(), 1);
    EXPECT_EQ(table.GetHeight(), 2);
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.GetCellsPerKey(), 2);
    EXPECT_EQ(std::vector(table.GetKeys().begin(), table.GetKeys().end()), (std::vector{100e6, 200e6}));
    EXPECT_EQ(std::vector(table.GetGrid(0).begin(), table.GetGrid(0).end()), (std::vector{1.0f, 2.0f}));
    EXPECT_EQ(std::vector(table.GetGrid(1).begin(), table.GetGrid(1).end()), (std::vector{3.0f, 5.0f}));
    // An index past the count gives an empty grid, not an error.
    EXPECT_TRUE(table.GetGrid(2).empty());
    // Cell (0, 1) holds 2 dB at 100 MHz and 5 dB at 200 MHz; half way between them gives 3.5.
    EXPECT_FLOAT_EQ(table.Interpolate(150e6, 0, 1), 3.5f);
}

TEST(CompensationTable, InterpolatesLinearlyAndClampsOutsideTheKeys)
{
    const CompensationTable table = ThreeByTwo();
    const struct {
        double frequency;
        int x, y;
        float expected;
    } cases[] = {
        {150e6, 0, 0, 50.0f},   // half way
        {50e6, 0, 0, 0.0f},     // below the first key: first grid
        {250e6, 0, 0, 100.0f},  // above the last key: last grid
        {100e6, 0, 0, 0.0f},    // on the keys
        {200e6, 0, 0, 100.0f},
        {125e6, 2, 1, 46.0f},   // 21 + 0.25 * 100
        {175e6, 1, 0, 85.0f},   // index x + width * y: 10 + 0.75 * 100
        {100e6, 1, 1, 11.0f},
        {100e6, -4, -9, 0.0f},  // cells clamped into the grid
        {100e6, 7, 1, 21.0f},
        {100e6, 2, 50, 21.0f},
        {100e6, INT_MIN, INT_MAX, 1.0f},
        {-1e300, 0, 1, 1.0f},
        {std::numeric_limits<double>::infinity(), 0, 1, 101.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(table.Interpolate(c.frequency, c.x, c.y), c.expected)
            << c.frequency << " Hz at (" << c.x << ", " << c.y << ")";
    // A NaN frequency is not clamped to either end; it comes out as NaN.
    EXPECT_TRUE(std::isnan(table.Interpolate(std::nan(""), 0, 0)));
}

TEST(CompensationTable, PicksTheIntervalAroundTheFrequency)
{
    // Keys 100 MHz, 200 MHz and 400 MHz with 1, 3 and 7 dB at the one cell.
    const CompensationTable table = CompensationTable::Load(
        CorFile(1, 1, 3).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Record(400e6, {7.0f}).Bytes());
    // At 399 MHz the interval is 200..400 with t = 0.995, so 3 + 0.995 * 4 = 6.98.
    const std::pair<double, float> cases[] = {
        {50e6, 1.0f}, {150e6, 2.0f}, {200e6, 3.0f}, {300e6, 5.0f}, {399e6, 6.98f}, {500e6, 7.0f},
    };
    for (const auto& [frequency, expected] : cases)
        EXPECT_FLOAT_EQ(table.Interpolate(frequency, 0, 0), expected) << frequency;
}

TEST(CompensationTable, ZeroSizedGridHoldsOneValuePerKeyForEveryPosition)
{
    // Any zero side makes a grid of one value per key, used for every position. At 150 MHz that is
    // half way between 1 and 3, i.e. 2.
    for (const auto& [width, height] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 200}}) {
        const CompensationTable table =
            CompensationTable::Load(CorFile(width, height, 2).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Bytes());
        EXPECT_EQ(table.GetCellsPerKey(), 1);
        for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, std::pair{0.5f, -0.2f}, std::pair{1.6f, 1.6f}}) {
            EXPECT_FLOAT_EQ(table.ValueAt(150e6, {x, y}), 2.0f) << width << "x" << height;
            EXPECT_FLOAT_EQ(table.ValueAt(50e6, {x, y}), 1.0f);
        }
    }
}

TEST(CompensationTable, OneKeyServesEveryFrequencyAndNoKeyCorrectsNothing)
{
    const CompensationTable one = CompensationTable::Load(CorFile(2, 1, 1).Record(433e6, {4.0f, -2.0f}).Bytes());
    // With a single key, every frequency, even a negative one, gets that key's grid: cell (1, 0)
    // is -2.
    for (double frequency : {0.0, 433e6, 9e9, -1.0})
        EXPECT_EQ(one.Interpolate(frequency, 1, 0), -2.0f);

    // A file without keys loads; a table that holds nothing adds nothing
    // (it must not read a key before the first one).
    const CompensationTable none = CompensationTable::Load(CorFile(5, 5, 0).Bytes());
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_TRUE(none.GetKeys().empty());
    EXPECT_EQ(none.Interpolate(100e6, 2, 2), 0.0f);
    EXPECT_EQ(none.ValueAt(100e6, {0.01f, 0.01f}), 0.0f);
}

TEST(CompensationTable, KeysOutOfOrderOrRepeatedStayInsideTheTable)
{
    // Repeated key: exactly at it the later grid applies instead of 0/0.
    const CompensationTable repeated = CompensationTable::Load(
        CorFile(1, 1, 3).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Record(200e6, {9.0f}).Bytes());
    EXPECT_FLOAT_EQ(repeated.Interpolate(200e6, 0, 0), 9.0f);
    EXPECT_FLOAT_EQ(repeated.Interpolate(150e6, 0, 0), 2.0f);
    EXPECT_FLOAT_EQ(repeated.Interpolate(250e6, 0, 0), 9.0f);

    const CompensationTable allEqual =
        CompensationTable::Load(CorFile(1, 1, 2).Record(5e6, {1.0f}).Record(5e6, {2.0f}).Bytes());
    EXPECT_FLOAT_EQ(allEqual.Interpolate(4e6, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(allEqual.Interpolate(5e6, 0, 0), 2.0f);
    EXPECT_FLOAT_EQ(allEqual.Interpolate(6e6, 0, 0), 2.0f);

    // Out of order: the first key from index 1 above the frequency closes the
    // interval, whatever the order.
    const CompensationTable unordered = CompensationTable::Load(
        CorFile(1, 1, 3).Record(200e6, {10.0f}).Record(100e6, {20.0f}).Record(300e6, {40.0f}).Bytes());
    // For 150 MHz, key index 1 (100 MHz) is not above it but index 2 (300 MHz) is, so 20 + 0.25 *
    // 20 = 25. For 50 MHz, index 1 already closes the interval 200..100, and t = 1.5 is capped at
    // 1.
    EXPECT_FLOAT_EQ(unordered.Interpolate(150e6, 0, 0), 25.0f); // 100..300, t = 0.25
    EXPECT_FLOAT_EQ(unordered.Interpolate(50e6, 0, 0), 20.0f);  // 200..100, t = 1.5 -> 1
    EXPECT_FLOAT_EQ(unordered.Interpolate(350e6, 0, 0), 40.0f);
}

TEST(CompensationTable, PositionsMapToCellsOfSevenAndAHalfMillimetres)
{
    // By these cases a cell is the position divided by 0.0075 m, cut toward zero: -0.004 gives
    // -0.53, hence 0, and 1.6 gives 213.3, hence 213. Values out of range saturate at the int
    // limits, and NaN gives 0.
    EXPECT_EQ(CompensationTable::CellOf(-0.004f), 0);
    EXPECT_EQ(CompensationTable::CellOf(0.0149f), 1);
    EXPECT_EQ(CompensationTable::CellOf(0.0074f), 0);
    EXPECT_EQ(CompensationTable::CellOf(-0.0076f), -1);
    EXPECT_EQ(CompensationTable::CellOf(1.6f), 213);
    EXPECT_EQ(CompensationTable::CellOf(1e30f), INT_MAX);
    EXPECT_EQ(CompensationTable::CellOf(-Inf), INT_MIN);
    EXPECT_EQ(CompensationTable::CellOf(NaN), 0);

    const CompensationTable grid = ThreeByTwo();
    EXPECT_FLOAT_EQ(grid.ValueAt(100e6, {-0.004f, 0.0149f}), 1.0f);  // cell (0, 1)
    // 0.0151 / 0.0075 = 2.01 gives column 2, which holds 20 at 100 MHz.
    EXPECT_FLOAT_EQ(grid.ValueAt(100e6, {0.0151f, 0.0f}), 20.0f);    // cell (2, 0)
    EXPECT_FLOAT_EQ(grid.ValueAt(200e6, {Inf, Inf}), 121.0f);        // clamped to (2, 1)
    EXPECT_FLOAT_EQ(grid.ValueAt(200e6, {NaN, -Inf}), 100.0f);       // (0, 0)

    // 200 columns span 1.5 m: x = 1.6 m uses the last column.
    std::vector<float> row(200);
    for (int x = 0; x < 200; ++x)
        row[static_cast<std::size_t>(x)] = static_cast<float>(x);
    const CompensationTable wide = CompensationTable::Load(CorFile(200, 1, 1).Record(1e9, row).Bytes());
    // 1.6 m maps to cell 213 and is clamped to the last column, 199. 0.75 m gives exactly 100.
    EXPECT_EQ(wide.ValueAt(1e9, {1.6f, 0.0f}), 199.0f);
    EXPECT_EQ(wide.ValueAt(1e9, {0.75f, 0.0f}), 100.0f);
}

TEST(CompensationTable, LargestGridIsIndexedToItsLastCell)
{
    std::vector<float> first(200 * 200), second(200 * 200);
    for (std::size_t i = 0; i < first.size(); ++i) {
        first[i] = static_cast<float>(i);
        second[i] = -static_cast<float>(i);
    }
    const CompensationTable table =
        CompensationTable::Load(CorFile(200, 200, 2).Record(1e6, first).Record(2e6, second).Bytes());
    EXPECT_EQ(table.Interpolate(1e6, 199, 199), 39999.0f);
    EXPECT_EQ(table.Interpolate(2e6, 199, 199), -39999.0f);
    // Index 5 + 200 * 7 = 1405. At 1.5 MHz cell (0, 199) blends 39800 and -39800 equally into 0.
    EXPECT_EQ(table.Interpolate(1e6, 5, 7), 1405.0f);
    EXPECT_EQ(table.Interpolate(1.5e6, 0, 199), 0.0f);
}

TEST(CompensationTable, MovedFromTableHoldsNothing)
{
    CompensationTable source = ThreeByTwo();
    CompensationTable target = std::move(source);
    EXPECT_FLOAT_EQ(target.Interpolate(150e6, 0, 0), 50.0f);
    // A moved-from table holds no keys and interpolates to 0, as the empty table above does.
    EXPECT_EQ(source.GetCount(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_TRUE(source.GetKeys().empty());
    EXPECT_EQ(source.Interpolate(150e6, 0, 0), 0.0f);

    CompensationTable other = CompensationTable::Load(CorFile(0, 0, 1).Record(1e6, {7.0f}).Bytes());
    other = std::move(target);
    // Move assignment replaces the one-key table. Cell (2, 1) at 150 MHz is 21 + 0.5 * 100 = 71.
    EXPECT_FLOAT_EQ(other.Interpolate(150e6, 2, 1), 71.0f);
    EXPECT_EQ(target.Interpolate(150e6, 0, 0), 0.0f);  // NOLINT(bugprone-use-after-move)
}

TEST(CompensationCache, NeedsATable)
{
    CompensationCache cache;
    EXPECT_EQ(cache.GetTable(), nullptr);
    // The second round shows that Clear brings the cache back to the state in which Get throws
    // again.
    for (int round = 0; round < 2; ++round) {
        try {
            cache.Get(0, 0);
            FAIL() << "a cache without table answered";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "compensation cache is not valid.");
        }
        const CompensationTable table = ThreeByTwo();
        cache.SetTable(&table);
        EXPECT_EQ(cache.GetTable(), &table);
        // Setting a table already fills the origin curve on the default eleven-point axis.
        EXPECT_EQ(cache.GetOrigin().size(), 11u);
        cache.Clear();
        EXPECT_EQ(cache.GetTable(), nullptr);
    }
}

TEST(CompensationCache, DefaultAxisGivesElevenPointsFromTenMegahertz)
{
    // 0 dB at 10 MHz up to 10 dB at 110 MHz: point i of the curve is i dB.
    const CompensationTable table =
        CompensationTable::Load(CorFile(0, 0, 2).Record(10e6, {0.0f}).Record(110e6, {10.0f}).Bytes());
    CompensationCache cache;
    cache.SetTable(&table);
    const CompensationCache::Curve& curve = cache.GetOrigin();
    ASSERT_EQ(curve.size(), 11u);
    // Point i lies at 10 + 10i MHz, which this table maps to i dB.
    for (std::size_t i = 0; i < curve.size(); ++i)
        EXPECT_NEAR(curve[i], static_cast<float>(i), 1e-5f) << i;
}

TEST(CompensationCache, CurvesFollowTheAxisAndTheCell)
{
    const CompensationTable table = ThreeByTwo();
    CompensationCache cache;
    cache.SetTable(&table);

    cache.SetFrequency(433e6);
    // A single frequency makes a one-point axis, and the origin curve is cell (0, 0) at that
    // frequency.
    EXPECT_EQ(cache.GetOrigin(), (CompensationCache::Curve{table.Interpolate(433e6, 0, 0)}));

    cache.SetAxis(100e6, 25e6, 5);
    // The axis 100, 125, ... 200 MHz at cell (2, 1) gives 21 + 25k for k = 0..4.
    EXPECT_EQ(cache.Get(2, 1), (CompensationCache::Curve{21.0f, 46.0f, 71.0f, 96.0f, 121.0f}));
    EXPECT_EQ(cache.GetAt(-0.004f, 0.0149f), cache.Get(0, 1));
    EXPECT_EQ(cache.GetAt(0.0151f, 0.0f), (CompensationCache::Curve{20.0f, 45.0f, 70.0f, 95.0f, 120.0f}));

    // A new axis or table replaces every curve.
    cache.SetAxis(150e6, 0.0, 2);
    EXPECT_EQ(cache.Get(2, 1), (CompensationCache::Curve{71.0f, 71.0f}));
    const CompensationTable flat = CompensationTable::Load(CorFile(0, 0, 1).Record(1e6, {-3.0f}).Bytes());
    cache.SetTable(&flat);
    EXPECT_EQ(cache.Get(2, 1), (CompensationCache::Curve{-3.0f, -3.0f}));
    cache.SetAxis(0.0, 0.0, 0);
    // A zero-point axis gives empty curves, not an error.
    EXPECT_TRUE(cache.Get(2, 1).empty());
}

TEST(CompensationCache, KeepsEachCurveInPlaceUntilReaimed)
{
    const CompensationTable table = ThreeByTwo();
    CompensationCache cache;
    cache.SetTable(&table);
    cache.SetAxis(100e6, 50e6, 3);
    const CompensationCache::Curve& origin = cache.GetOrigin();
    const CompensationCache::Curve expected = origin;
    // Many more cells (negative ones included) make the map grow; the first
    // curve stays where it was and is not computed again.
    int cells = 0;
    // 1600 further cells, most of them clamped onto the same six grid cells, each get a curve of
    // three points.
    for (int y = -20; y < 20; ++y)
        for (int x = -20; x < 20; ++x, ++cells)
            EXPECT_EQ(cache.Get(x, y).size(), 3u);
    ASSERT_EQ(cells, 1600);
    // The origin reference taken before the growth still points at the same, unchanged curve.
    EXPECT_EQ(&cache.GetOrigin(), &origin);
    EXPECT_EQ(origin, expected);
    EXPECT_EQ(cache.Get(-1, 0), cache.Get(0, 0)); // clamped into the grid
}

} // namespace
