/*
 * Checks the positioner parameter types (DobotMagicianParameters, DobotMagicianE6Parameters,
 * TarnelV1Parameters, TarnelV2Parameters, LiveTrackingParameters). It covers their byte bodies,
 * how DeserializeScannerParameters reads those bodies back under a format version, the checks on
 * stored sizes and levels, and their scan areas. It also walks the cursor states that CreateState
 * builds. ReadAs wraps a body in its type's envelope, requires every byte to be consumed and
 * downcasts the result. State tests call Advance until it returns false, compare visit order,
 * counters and targets, and then try second passes, Reset and Clone.
 */
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace sondrake::test;
using V3 = qel::Vector<float, 3>;

// The tag comes from a default-constructed T. A reader that leaves bytes unread fails the
// in.empty() check. On a type mismatch nullptr is returned and the original unique_ptr destroys
// the object.
template <typename T>
std::unique_ptr<T> ReadAs(const std::string& body, int version)
{
    const std::string file = Envelope(T().GetTypeTag(), body);
    std::string_view in = file;
    auto parameters = qel::DeserializeScannerParameters(in, qel::SerializeInfo{nullptr, version});
    EXPECT_TRUE(in.empty());
    auto* typed = dynamic_cast<T*>(parameters.get());
    if (!typed)
        return nullptr;
    // Release only after a successful cast, so the object is owned by exactly one pointer once it
    // is rewrapped.
    parameters.release();
    return std::unique_ptr<T>(typed);
}

std::size_t CountOff(const qel::ArmGrid& grid)
{
    return static_cast<std::size_t>(std::count(grid.GetCells().begin(), grid.GetCells().end(), qel::kCellOff));
}

TEST(DobotMagicianParameters, RailFlagResizesTheGrid)
{
    qel::DobotMagicianParameters parameters;
    // The default grid is 83 x 29 = 2407 cells, all off.
    EXPECT_EQ(parameters.GetGrid().GetWidth(), 83);
    EXPECT_EQ(parameters.GetGrid().GetHeight(), 29);
    EXPECT_EQ(parameters.GetGrid().GetCellCount(), 2407u);
    EXPECT_EQ(CountOff(parameters.GetGrid()), 2407u);

    parameters.GetGrid().At(3, 4) = 12;
    // Setting the flag to the value it already has leaves the grid alone.
    parameters.SetUseSlidingRail(false); // unchanged: cells stay
    EXPECT_EQ(parameters.GetGrid().At(3, 4), 12);

    parameters.SetUseSlidingRail(true);
    // A real switch rebuilds the grid (4800 cells with the rail) with every cell off, so the
    // edited cell at (3, 4) does not survive. Switching back gives 2407 off cells again.
    EXPECT_EQ(parameters.GetGrid().GetCellCount(), 4800u);
    EXPECT_EQ(CountOff(parameters.GetGrid()), 4800u);
    parameters.SetUseSlidingRail(false);
    EXPECT_EQ(parameters.GetGrid().GetCellCount(), 2407u);
    EXPECT_EQ(CountOff(parameters.GetGrid()), 2407u);
}

TEST(DobotMagicianParameters, BodyIsGridLevelAndFlag)
{
    qel::DobotMagicianParameters parameters;
    parameters.GetGrid().Resize(2, 1, qel::kCellOff);
    parameters.GetGrid().At(1, 0) = 25;
    parameters.SetLevel(3);
    parameters.SetInterleaved(true);
    // Body layout: width and height as little-endian int32, then each cell as a little-endian
    // int16 row by row (an off cell writes bytes 00 80, and 25 writes 19 00), then one level byte
    // and one interleave byte.
    const std::string body = Le<std::int32_t>(2) + Le<std::int32_t>(1) + Bytes({0x00, 0x80, 25, 0, 3, 1});
    EXPECT_EQ(parameters.Serialize(), body);

    const auto read = ReadAs<qel::DobotMagicianParameters>(body, 10);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetGrid(), parameters.GetGrid());
    EXPECT_EQ(read->GetLevel(), 3);
    EXPECT_TRUE(read->GetInterleaved());
    // The rail flag has no place in the body, so it always reads back false.
    EXPECT_FALSE(read->GetUseSlidingRail()); // not stored

    // Any non-zero flag byte means interleaved.
    const auto flag = ReadAs<qel::DobotMagicianParameters>(Le<std::int32_t>(0) + Le<std::int32_t>(0) + Bytes({1, 0x7F}), 10);
    EXPECT_TRUE(flag->GetInterleaved());
}

TEST(ArmParameters, EmptyGridWritesTenBytes)
{
    qel::DobotMagicianParameters magician;
    magician.GetGrid().Resize(0, 0, 0);
    qel::DobotMagicianE6Parameters e6;
    e6.GetGrid().Resize(0, 0, 0);
    e6.SetLevel(2);
    // With no cells the body is 4 + 4 size bytes plus the level and flag bytes. The Magician's
    // default level is 1.
    EXPECT_EQ(magician.Serialize(), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(e6.Serialize(), Bytes({0, 0, 0, 0, 0, 0, 0, 0, 2, 0}));
}

TEST(DobotMagicianParameters, RailGridReloadsWithoutTheRailFlag)
{
    // The rail flag is not part of the body: a rail grid comes back whole,
    // but with the flag off its cells are addressed around the arm's base.
    qel::DobotMagicianParameters rail;
    rail.SetUseSlidingRail(true);
    rail.GetGrid().At(60, 0) = 40;
    rail.GetGrid().At(119, 39) = 41;
    const auto read = ReadAs<qel::DobotMagicianParameters>(rail.Serialize(), 10);
    ASSERT_NE(read, nullptr);
    EXPECT_FALSE(read->GetUseSlidingRail());
    EXPECT_EQ(read->GetGrid(), rail.GetGrid());
    // Without the rail, counter (0, 0) sits at grid (45, 15), so grid (60, 0) is read at counter
    // (15, -15).
    EXPECT_EQ(read->GetCellAt(60 - 45, 0 - 15), 40);
    // Grid column 119 needs counter column 74, beyond the last one (45):
    // the cell counts in the total but is never visited.
    EXPECT_EQ(read->GetCellAt(119 - 45, 39 - 15), 41);
    // GetTotal counts both on cells, although Advance reaches only one of them.
    const auto state = read->CreateState();
    auto& cursor = dynamic_cast<qel::DobotMagicianState&>(*state);
    EXPECT_EQ(cursor.GetTotal(), 2);
    int visited = 0;
    while (cursor.Advance()) {
        ++visited;
        EXPECT_EQ(cursor.GetColumn(), 15);
        EXPECT_EQ(cursor.GetCell(), 40);
    }
    EXPECT_EQ(visited, 1);
}

TEST(DobotMagicianParameters, LegacyBodyFillsTheFirst42Columns)
{
    std::string body;
    // The version 9 body has no size header: 29 rows x 42 columns of int16 (2436 bytes), followed
    // by level 2 and flag 0.
    for (int row = 0; row < 29; ++row)
        for (int column = 0; column < 42; ++column)
            body += Le<std::int16_t>(column == 0 && row == 0 ? 5 : column == 0 && row == 28 ? 7 : INT16_MIN);
    ASSERT_EQ(body.size(), 2436u);
    body += Bytes({2, 0});

    const auto read = ReadAs<qel::DobotMagicianParameters>(body, 9);
    ASSERT_NE(read, nullptr);
    const auto& grid = read->GetGrid();
    EXPECT_EQ(grid.GetWidth(), 83);
    EXPECT_EQ(grid.GetHeight(), 29);
    EXPECT_EQ(grid.At(0, 0), 5);
    EXPECT_EQ(grid.At(0, 28), 7);
    // Columns 42 to 82 of the 83-wide grid start off, so 2407 - 2 on cells = 2405 off cells.
    EXPECT_EQ(grid.At(42, 0), qel::kCellOff);
    EXPECT_EQ(CountOff(grid), 2405u);
    EXPECT_EQ(read->GetLevel(), 2);

    // One byte short of the legacy cells must fail rather than read partial data.
    EXPECT_EQ(ErrorOf([&] { ReadAs<qel::DobotMagicianParameters>(body.substr(0, 2435), 9); }), kDeserializationError);
}

TEST(DobotMagicianE6Parameters, DefaultsAndOutdatedFiles)
{
    qel::DobotMagicianE6Parameters parameters;
    EXPECT_EQ(parameters.GetGrid().GetWidth(), 121);
    EXPECT_EQ(parameters.GetGrid().GetHeight(), 54);
    EXPECT_EQ(CountOff(parameters.GetGrid()), 121u * 54u);
    parameters.SetLevel(3);
    // Level 3 splits each cell into 4 x 4 sub-cells: 121 x 4 = 484 and 54 x 4 = 216, with a pitch
    // of 7.5 mm / 4 = 0.001875 m.
    EXPECT_EQ(parameters.GetSubCellColumns(), 484);
    EXPECT_EQ(parameters.GetSubCellRows(), 216);
    EXPECT_FLOAT_EQ(parameters.GetCellPitch(), 0.001875f);

    const std::string body = parameters.Serialize();
    // E6 bodies need format version 10; an older version is refused with its own message.
    EXPECT_EQ(ErrorOf([&] { ReadAs<qel::DobotMagicianE6Parameters>(body, 9); }), "Project format is outdated");
    const auto read = ReadAs<qel::DobotMagicianE6Parameters>(body, 10);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetGrid(), parameters.GetGrid());
    EXPECT_EQ(read->GetLevel(), 3);
}

TEST(ArmParameters, StoredGridSizeIsCheckedBeforeAllocating)
{
    struct Case {
        std::int32_t width, height;
        std::size_t cellBytes;
        std::string error;
    };
    // Negative dimensions are refused with a message naming the size. Sizes whose cells would need
    // more bytes than remain fail as a deserialization error, without first allocating the claimed
    // grid.
    const std::vector<Case> cases = {
        {-1, 2, 0, "Invalid grid size -1 x 2"},
        {3, -5, 0, "Invalid grid size 3 x -5"},
        {INT32_MIN, INT32_MIN, 0, "Invalid grid size -2147483648 x -2147483648"},
        {INT32_MAX, INT32_MAX, 64, "Deserialization ERROR"}, // 2^62 cells claimed
        {65536, 32768, 64, "Deserialization ERROR"},        // 2^31 cells: 2^32 bytes
        {3, 2, 9, "Deserialization ERROR"},                 // 11 bytes after the size: one short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Every body ends with level 1 and flag 0, so only the size or the cell bytes can be at
        // fault.
        const std::string body = Le<std::int32_t>(c.width) + Le<std::int32_t>(c.height) + std::string(c.cellBytes, '\0') + Bytes({1, 0});
        EXPECT_EQ(ErrorOf([&] { ReadAs<qel::DobotMagicianE6Parameters>(body, 10); }), c.error);
        EXPECT_EQ(ErrorOf([&] { ReadAs<qel::DobotMagicianParameters>(body, 10); }), c.error);
    }
    // A grid of zero width and some height holds no cells.
    const auto thin = ReadAs<qel::DobotMagicianE6Parameters>(Le<std::int32_t>(0) + Le<std::int32_t>(5) + Bytes({1, 0}), 10);
    EXPECT_EQ(thin->GetGrid().GetHeight(), 5);
    EXPECT_EQ(thin->GetGrid().GetCellCount(), 0u);
}

TEST(PositionerParameters, StoredLevelsOutsideTheEditorsRangeAreRefused)
{
    // Stored levels are accepted from 1 to 8: the grid types and TarnelV2 refuse 0 and 9, TarnelV2
    // refuses -1, and level 8 loads. Both readers use the same message.
    for (const int level : {0, 9, 255}) {
        SCOPED_TRACE(level);
        const std::string expected = "Invalid subdivision level " + std::to_string(level);
        EXPECT_EQ(ErrorOf([&] { ReadAs<qel::DobotMagicianParameters>(Le<std::int32_t>(0) + Le<std::int32_t>(0) + Bytes({level, 0}), 10); }), expected);
        // A TarnelV2 body is the 153-byte mask followed by the level as a little-endian int32.
        EXPECT_EQ(ErrorOf([&] { ReadAs<qel::TarnelV2Parameters>(std::string(153, '\0') + Le<std::int32_t>(level), 10); }), expected);
    }
    EXPECT_EQ(ErrorOf([&] { ReadAs<qel::TarnelV2Parameters>(std::string(153, '\0') + Le<std::int32_t>(-1), 10); }),
              "Invalid subdivision level -1");
    EXPECT_EQ(ReadAs<qel::TarnelV2Parameters>(std::string(153, '\0') + Le<std::int32_t>(8), 10)->GetLevel(), 8);
}

TEST(TarnelParameters, MaskBodies)
{
    qel::TarnelV1Parameters v1;
    // (41, 28) is the last cell: bit 41 + 42 x 28 = 1217, which is byte 152, bit 1, hence 0x02.
    v1.SetCellEnabled(41, 28, true);
    const std::string body = v1.Serialize();
    ASSERT_EQ(body.size(), 153u);
    EXPECT_EQ(body, std::string(152, '\0') + Bytes({0x02}));
    EXPECT_TRUE(v1.IsCellEnabled(41, 28));
    EXPECT_FALSE(v1.IsCellEnabled(42, 0));
    EXPECT_FALSE(v1.IsCellEnabled(0, 29));
    // Coordinates outside the 42 x 29 mask report false.
    EXPECT_FALSE(v1.IsCellEnabled(-1, 0));
    EXPECT_EQ(v1.CountEnabledCells(), 1);

    // Bit n = column + 42 x row, least significant bit first; the six spare
    // bits are kept but count for nothing.
    std::string stored = std::string(153, '\0');
    stored[0] = 0x01;                              // (0, 0)
    stored[5] = 0x04;                              // bit 42: (0, 1)
    stored[152] = static_cast<char>(0xFD);         // (40, 28) and the spare bits
    const auto read = ReadAs<qel::TarnelV1Parameters>(stored, 10);
    EXPECT_TRUE(read->IsCellEnabled(0, 0));
    EXPECT_TRUE(read->IsCellEnabled(0, 1));
    EXPECT_TRUE(read->IsCellEnabled(40, 28));
    EXPECT_FALSE(read->IsCellEnabled(41, 28));
    EXPECT_EQ(read->CountEnabledCells(), 3);
    // Serializing again reproduces the input byte for byte, including the spare bits set in the
    // last byte.
    EXPECT_EQ(read->Serialize(), stored);
    read->SetCellEnabled(0, 0, false);
    EXPECT_FALSE(read->IsCellEnabled(0, 0));
    EXPECT_EQ(ErrorOf([&] { ReadAs<qel::TarnelV1Parameters>(stored.substr(0, 152), 10); }), kDeserializationError);

    qel::TarnelV2Parameters v2;
    v2.SetCellEnabled(0, 0, true);
    v2.SetLevel(3);
    const std::string body2 = v2.Serialize();
    ASSERT_EQ(body2.size(), 157u);
    // Cell (0, 0) is bit 0 of the first mask byte; the level follows as int32 3.
    EXPECT_EQ(body2, Bytes({1}) + std::string(152, '\0') + Bytes({3, 0, 0, 0}));
    const auto read2 = ReadAs<qel::TarnelV2Parameters>(body2, 10);
    EXPECT_EQ(read2->GetLevel(), 3);
    EXPECT_TRUE(read2->IsCellEnabled(0, 0));
    // Same pitch as the E6 at level 3.
    EXPECT_FLOAT_EQ(read2->GetCellPitch(), 0.001875f);
    EXPECT_EQ(ErrorOf([&] { ReadAs<qel::TarnelV2Parameters>(body2.substr(0, 156), 10); }), kDeserializationError);
}

TEST(PositionerParameters, ScanAreas)
{
    // The grid types must report an area, so the lambda also checks GetScanArea's result.
    const auto area = [](const qel::ScannerParameters& p) {
        V3 min, max;
        EXPECT_TRUE(p.GetScanArea(min, max));
        return std::pair{min, max};
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    // 42 cells x 7.5 mm = 0.315 m and 29 cells x 7.5 mm = 0.2175 m, with z fixed at 0.
    EXPECT_EQ(area(qel::TarnelV1Parameters()), (std::pair{V3{0, 0, 0}, V3{0.315f, 0.2175f, 0}}));
    EXPECT_EQ(area(qel::TarnelV2Parameters()), (std::pair{V3{0, 0, 0}, V3{0.315f, 0.2175f, 0}}));
    // x runs from -60 to 61 cell widths of 7.5 mm and y from -40 to 14, which is 121 x 54 cells; z
    // is unbounded.
    EXPECT_EQ(area(qel::DobotMagicianE6Parameters()),
              (std::pair{V3{-0.44999999f, -0.29999998f, -inf}, V3{0.45749998f, 0.105f, inf}}));

    // The Magician's corners are the outermost positions its cursor reaches
    // at the finest level: (x + 1/129) x 7.5 mm and (x + 128/129) x 7.5 mm.
    const auto corner = [](int cell, int sub) {
        return (static_cast<float>(cell) + static_cast<float>(sub) / 129.0f) * 0.0075f;
    };
    qel::DobotMagicianParameters magician;
    // Without the rail, counters run from -45 to 45 across and from -15 to 29 down. For example
    // (-45 + 1/129) x 0.0075 = -0.33744186, which the next line checks.
    EXPECT_EQ(area(magician), (std::pair{V3{corner(-45, 1), corner(-15, 1), 0}, V3{corner(45, 128), corner(29, 128), 0}}));
    EXPECT_EQ(area(magician).first, (V3{-0.33744186f, -0.11244186f, 0}));
    magician.SetUseSlidingRail(true);
    // With the rail, counters start at the grid's own (0, 0).
    EXPECT_EQ(area(magician), (std::pair{V3{corner(0, 1), corner(0, 1), 0}, V3{corner(120, 128), corner(40, 128), 0}}));
}

// Two cells on, level 2 (b = 2), interleaved.
TEST(PositionerParameters, TotalsAndProgress)
{
    qel::DobotMagicianParameters magician;
    magician.GetGrid().At(0, 0) = 10;
    magician.GetGrid().At(5, 5) = 10;
    magician.SetLevel(2);
    magician.SetInterleaved(true);
    qel::DobotMagicianE6Parameters e6;
    e6.GetGrid().At(0, 0) = 10;
    e6.GetGrid().At(7, 3) = 10;
    e6.SetLevel(2);
    e6.SetInterleaved(true);
    qel::TarnelV1Parameters v1;
    v1.SetCellEnabled(0, 0, true);
    v1.SetCellEnabled(2, 3, true);
    v1.SetInterleaved(true);
    qel::TarnelV2Parameters v2;
    v2.SetCellEnabled(0, 0, true);
    v2.SetCellEnabled(2, 3, true);
    v2.SetLevel(2);
    v2.SetInterleaved(true);

    // The totals work out as 2 cells x (2 x 2) sub-positions x 2 passes = 16. TarnelV1 has no
    // level, so it gets 2 cells x 2 passes = 4.
    const std::vector<std::pair<const qel::ScannerParameters*, std::int32_t>> cases = {
        {&magician, 16}, {&e6, 16}, {&v1, 4}, {&v2, 16}};
    for (const auto& [parameters, total] : cases) {
        SCOPED_TRACE(parameters->GetTypeTag());
        const auto state = parameters->CreateState();
        auto* cursor = dynamic_cast<qel::CellScanState*>(state.get());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->GetTotal(), total);
        // A cursor writes no body of its own.
        EXPECT_TRUE(cursor->Serialize().empty());
        float progress = -1.0f;
        EXPECT_TRUE(cursor->GetProgress(progress));
        EXPECT_EQ(progress, 0.0f);
        // After total AddDone calls, progress (done over total) reaches exactly 1.
        for (std::int32_t i = 0; i < total; ++i)
            cursor->AddDone();
        EXPECT_TRUE(cursor->GetProgress(progress));
        EXPECT_EQ(progress, 1.0f);
        // Reset clears the done count but keeps the total.
        cursor->Reset();
        EXPECT_EQ(cursor->GetDone(), 0);
        EXPECT_EQ(cursor->GetTotal(), total);
    }

    // Nothing selected: no progress to report, but no division by zero.
    const auto empty = qel::TarnelV1Parameters().CreateState();
    float progress = -1.0f;
    EXPECT_TRUE(empty->GetProgress(progress));
    EXPECT_EQ(progress, 0.0f);
}

TEST(DobotMagicianState, SerpentineOverSubColumns)
{
    // One cell at the arm's counter (0, 0) and one at counter (1, 0).
    qel::DobotMagicianParameters parameters;
    // (45, 15) is counter (0, 0) and (46, 15) is counter (1, 0).
    parameters.GetGrid().At(45, 15) = 20;
    parameters.GetGrid().At(46, 15) = 30;
    parameters.SetLevel(2);
    auto state = qel::DobotMagicianState(parameters);

    // Sub-positions sit at 1/3 and 2/3 of a cell; sweep x*b+sx = 0 runs the
    // rows forwards, 1 backwards, 2 forwards, 3 backwards.
    const auto at = [](float cell, int third) { return (cell + static_cast<float>(third) / 3.0f) * 0.0075f; };
    // A target's height is the cell value x 1 mm.
    const float h20 = 20 * 0.001f;
    const float h30 = 30 * 0.001f;
    const std::vector<V3> expected = {
        {at(0, 1), at(0, 1), h20}, {at(0, 1), at(0, 2), h20},
        {at(0, 2), at(0, 2), h20}, {at(0, 2), at(0, 1), h20},
        {at(1, 1), at(0, 1), h30}, {at(1, 1), at(0, 2), h30},
        {at(1, 2), at(0, 2), h30}, {at(1, 2), at(0, 1), h30},
    };
    // The second pass yields the same targets. BeginSecondPass restarts the walk and IsSecondPass
    // reports which pass is running.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<V3> visited;
        while (state.Advance())
            visited.push_back(state.GetTarget());
        EXPECT_EQ(visited, expected);
        // Calling Advance again past the end keeps returning false.
        EXPECT_FALSE(state.Advance()); // the end holds
        EXPECT_EQ(state.IsSecondPass(), pass == 1);
        state.BeginSecondPass();
    }
    // In the reversed sweep x = 0, sx = 1 the cell at y' = 0 is met at
    // counter row y = 14, its first sub-row sy = 0 standing for sy' = 1.
    state.Reset();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(state.Advance());
    EXPECT_EQ(std::tuple(state.GetColumn(), state.GetRow(), state.GetSubColumn(), state.GetSubRow()), std::tuple(0, 14, 1, 0));
    EXPECT_EQ(state.GetCell(), 20);
    EXPECT_FALSE(state.IsSecondPass());
}

TEST(DobotMagicianState, RailCountersAddressTheGridDirectly)
{
    qel::DobotMagicianParameters parameters;
    parameters.SetUseSlidingRail(true);
    parameters.GetGrid().At(119, 0) = 5;  // sweep x = 119 is odd: y' = 40 - y
    auto state = qel::DobotMagicianState(parameters);
    ASSERT_TRUE(state.Advance());
    EXPECT_EQ(state.GetColumn(), 119);
    EXPECT_EQ(state.GetRow(), 40);
    // Counter row 40 maps to grid row 0 through y' = 40 - y. At level 1 the target is the cell
    // centre (+0.5 cell), with a height of 5 mm.
    EXPECT_EQ(state.GetTarget(), (V3{(119.0f + 0.5f) * 0.0075f, 0.5f * 0.0075f, 5 * 0.001f}));
    EXPECT_FALSE(state.Advance());
}

TEST(DobotMagicianE6State, RowsRunBackwardsInEvenRows)
{
    qel::DobotMagicianE6Parameters parameters;
    parameters.GetGrid().At(0, 0) = 1;
    parameters.GetGrid().At(120, 0) = 2;
    parameters.GetGrid().At(5, 1) = 3;
    parameters.SetInterleaved(true);
    auto state = qel::DobotMagicianE6State(parameters);
    // The index is -1 before the first Advance and again after BeginSecondPass.
    EXPECT_EQ(state.GetIndex(), -1);
    std::vector<std::tuple<int, int, int>> visited;
    while (state.Advance())
        visited.emplace_back(state.GetColumn(), state.GetRow(), state.GetCell());
    // Row 0 runs from column 120 down to 0, and row 1 runs forwards.
    EXPECT_EQ(visited, (std::vector<std::tuple<int, int, int>>{{120, 0, 2}, {0, 0, 1}, {5, 1, 3}}));
    EXPECT_FALSE(state.Advance());
    state.BeginSecondPass();
    EXPECT_EQ(state.GetIndex(), -1);
    // The second pass starts again with the same first cell.
    ASSERT_TRUE(state.Advance());
    EXPECT_EQ(state.GetCell(), 2);

    // Level 2: every cell is four sub-cells; a smaller stored grid reads as
    // off beyond its edge.
    parameters.SetLevel(2);
    parameters.GetGrid().Resize(2, 1, qel::kCellOff);
    parameters.GetGrid().At(1, 0) = 9;
    auto fine = qel::DobotMagicianE6State(parameters);
    visited.clear();
    while (fine.Advance())
        visited.emplace_back(fine.GetColumn(), fine.GetRow(), fine.GetCell());
    // At level 2 stored cell (1, 0) covers sub-columns 2 to 3 and rows 0 to 1. Cells beyond the 2
    // x 1 stored grid read as off. Row 0 runs 3 then 2; row 1 runs 2 then 3.
    EXPECT_EQ(visited, (std::vector<std::tuple<int, int, int>>{{3, 0, 9}, {2, 0, 9}, {2, 1, 9}, {3, 1, 9}}));
}

TEST(TarnelV1State, SecondPassServesTheCellAboveTheCounterRow)
{
    qel::TarnelV1Parameters parameters;
    parameters.SetCellEnabled(3, 0, true);
    parameters.SetCellEnabled(1, 2, true);
    parameters.SetCellEnabled(5, 28, true); // served by no counter row in the second pass
    parameters.SetInterleaved(true);
    auto state = qel::TarnelV1State(parameters);
    const auto walk = [&] {
        std::vector<std::pair<int, int>> visited;
        while (state.Advance())
            visited.emplace_back(state.GetColumn(), state.GetRow());
        return visited;
    };
    EXPECT_EQ(walk(), (std::vector<std::pair<int, int>>{{3, 0}, {1, 2}, {5, 28}}));
    // After the walk the row counter rests at 29, one past the last row.
    EXPECT_EQ(state.GetRow(), 29);
    state.BeginSecondPass();
    // In the second pass each cell is reported one row below its own row: (3, 0) becomes (3, 1).
    // Cell (5, 28) would need row 29, which does not exist, so it is dropped.
    EXPECT_EQ(walk(), (std::vector<std::pair<int, int>>{{3, 1}, {1, 3}}));
}

TEST(TarnelV2State, SubPositionsOutermostAndTheSecondProbeRow)
{
    qel::TarnelV2Parameters parameters;
    parameters.SetCellEnabled(0, 1, true);
    parameters.SetCellEnabled(4, 2, true);
    parameters.SetLevel(2);
    parameters.SetInterleaved(true);
    auto state = qel::TarnelV2State(parameters);
    using Visit = std::tuple<int, int, int, int, int>; // column, row, s, sub-row, sub-column
    const auto walk = [&](bool probeSwitch) {
        std::vector<Visit> visited;
        while (state.Advance(probeSwitch))
            visited.emplace_back(state.GetColumn(), state.GetRow(), state.GetSubPosition(), state.GetSubRow(),
                                 state.GetSubColumn());
        return visited;
    };
    // The outer loop runs over sub-positions s = 0 to 3 and the inner loop over cells. In
    // (sub-row, sub-column) terms s walks (0,0), (0,1), (1,1), (1,0) around the cell.
    EXPECT_EQ(walk(true), (std::vector<Visit>{{0, 1, 0, 0, 0}, {4, 2, 0, 0, 0}, {0, 1, 1, 0, 1}, {4, 2, 1, 0, 1},
                                              {0, 1, 2, 1, 1}, {4, 2, 2, 1, 1}, {0, 1, 3, 1, 0}, {4, 2, 3, 1, 0}}));
    EXPECT_FALSE(state.Advance(true));

    // With a probe switch the second probe row measures the cell below.
    state.BeginSecondPass();
    auto second = walk(true);
    ASSERT_EQ(second.size(), 8u);
    // With the switch the reported rows are the cells' rows 1 and 2 minus one.
    EXPECT_EQ(std::get<1>(second[0]), 0);
    EXPECT_EQ(std::get<1>(second[1]), 1);
    // Without one the board was moved down: the cell above.
    state.BeginSecondPass();
    second = walk(false);
    ASSERT_EQ(second.size(), 8u);
    // Without the switch the reported rows are the cells' rows plus one.
    EXPECT_EQ(std::get<1>(second[0]), 2);
    EXPECT_EQ(std::get<1>(second[1]), 3);
}

TEST(PositionerParameters, ClonesCopyEveryField)
{
    qel::DobotMagicianParameters magician;
    magician.GetGrid().At(1, 1) = 3;
    magician.SetLevel(4);
    const auto clone = magician.Clone();
    // Comparing bodies is enough here because grid, level and flag are all stored.
    EXPECT_EQ(clone->Serialize(), magician.Serialize());

    qel::TarnelV2Parameters v2;
    v2.SetCellEnabled(7, 7, true);
    v2.SetLevel(2);
    v2.SetInterleaved(true);
    const auto v2Clone = v2.Clone();
    EXPECT_TRUE(v2Clone->IsCellEnabled(7, 7));
    EXPECT_TRUE(v2Clone->GetInterleaved());
    EXPECT_EQ(v2Clone->GetLevel(), 2);

    auto state = qel::TarnelV2State(v2);
    // The only enabled cell is (7, 7), so the first Advance lands on it.
    ASSERT_TRUE(state.Advance(false));
    state.AddDone();
    // The state's clone keeps its position, its done count and its own copy of the parameters.
    const auto stateClone = state.Clone();
    const auto& copy = dynamic_cast<const qel::TarnelV2State&>(*stateClone);
    EXPECT_EQ(copy.GetColumn(), 7);
    EXPECT_EQ(copy.GetDone(), 1);
    EXPECT_EQ(copy.GetParameters().GetLevel(), 2);
}

TEST(PositionerParameters, FamilyPlaceholderStaysAPlaceholder)
{
    // Only the generic wrapper is unwrapped: a stored scanner placeholder
    // whose kept tag this build knows is still a placeholder.
    qel::UnknownScannerParameters placeholder;
    placeholder.SetUnknownTag("TN1SP");
    // An all-ones mask whose tag names TarnelV1Parameters; it would give every cell on if it were
    // unwrapped.
    placeholder.SetUnknownData(std::string(153, '\xFF'));
    placeholder.SetUnknownVersion(10);
    std::string file;
    qel::SerializeObject(file, &placeholder);
    std::string_view in = file;
    const auto read = qel::DeserializeScannerParameters(in, qel::SerializeInfo{nullptr, 10});
    // The scanner placeholder comes back as a placeholder, not as TarnelV1Parameters.
    EXPECT_NE(dynamic_cast<const qel::UnknownScannerParameters*>(read.get()), nullptr);

    qel::UnknownSerializable generic;
    generic.SetUnknownTag("TN1SP");
    generic.SetUnknownData(std::string(153, '\xFF'));
    generic.SetUnknownVersion(10);
    file.clear();
    qel::SerializeObject(file, &generic);
    in = file;
    // The generic wrapper with the same tag is turned into the real type.
    const auto restored = qel::DeserializeScannerParameters(in, qel::SerializeInfo{nullptr, 10});
    const auto* v1 = dynamic_cast<const qel::TarnelV1Parameters*>(restored.get());
    ASSERT_NE(v1, nullptr);
    // All 42 x 29 = 1218 cells are on; the six spare bits are not counted.
    EXPECT_EQ(v1->CountEnabledCells(), 1218);
}

// The live-tracking settings store only the low byte of the tracking value;
// everything else reloads at its default.
TEST(LiveTrackingParameters, BodyIsTheLowByteOfTheTrackingValue)
{
    const struct {
        std::int32_t value;
        std::string body;
    } saves[] = {{0, Bytes({0x00})}, {255, Bytes({0xFF})}, {256, Bytes({0x00})}, {-1, Bytes({0xFF})}, {0x1234, Bytes({0x34})}};
    for (const auto& c : saves) {
        SCOPED_TRACE(c.value);
        qel::LiveTrackingParameters parameters;
        parameters.TrackingValue = c.value;
        EXPECT_EQ(parameters.Serialize(), c.body);
    }

    const auto loaded = ReadAs<qel::LiveTrackingParameters>(Bytes({0xFF}), 10);
    ASSERT_NE(loaded, nullptr);
    // The byte reads back unsigned, so 0xFF loads as 255, not -1.
    EXPECT_EQ(loaded->TrackingValue, 255);
    EXPECT_EQ(loaded->Exposure, -7.0f);
    EXPECT_FALSE(loaded->AlternateMode);
    // A body with no bytes fails to load.
    EXPECT_EQ(ErrorOf([] { ReadAs<qel::LiveTrackingParameters>("", 10); }), kDeserializationError);

    // The cursor carries a copy of every field, has an empty body and no
    // progress.
    qel::LiveTrackingParameters edited;
    edited.TrackingValue = 7;
    edited.Exposure = -3.0f;
    edited.AlternateMode = true;
    const auto state = edited.CreateState();
    const auto* cursor = dynamic_cast<const qel::LiveTrackingState*>(state.get());
    ASSERT_NE(cursor, nullptr);
    // The state carries its own tag, separate from the parameters' tag.
    EXPECT_EQ(cursor->GetTypeTag(), "LiveSS");
    EXPECT_EQ(cursor->Serialize(), "");
    EXPECT_EQ(cursor->GetParameters().TrackingValue, 7);
    EXPECT_EQ(cursor->GetParameters().Exposure, -3.0f);
    EXPECT_TRUE(cursor->GetParameters().AlternateMode);
    float progress = 0.5f;
    // Live tracking has no progress to report.
    EXPECT_FALSE(cursor->GetProgress(progress));
    const auto copy = cursor->Clone();
    EXPECT_TRUE(dynamic_cast<const qel::LiveTrackingState&>(*copy).GetParameters().AlternateMode);
    qel::Vector<float, 3> min, max;
    // Live tracking also has no scan area.
    EXPECT_FALSE(edited.GetScanArea(min, max));
}

} // namespace
