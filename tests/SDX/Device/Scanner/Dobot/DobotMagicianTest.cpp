/*
 * Exercises the DobotMagician driver against MagicianFake, a fake arm that serves a port, records
 * every frame the driver sends, and can be told to delay moves, raise alarms, go silent or unplug.
 * Most tests use the fixture. It builds the driver on the fake's port on first use, so a test may
 * shorten timing_ beforehand, and it reads behaviour back by filtering the recorded frames by
 * identifier. Scan tests fill a DobotMagicianParameters grid through Scan, hand the state to the
 * driver, call BeginScan, then step NextScanPosition, which answers Skipped while moves are
 * pending. Two tests instead drive a whole GenericScanTask with a registered ScriptedAnalyzer to
 * see how a scan ends when the arm or its line fails. The geometry and alarm-text helpers are
 * tested without a fixture.
 */
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"

#include "SDX/App/Task/GenericScanTask.hpp"

#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"
#include "SDX/Device/TaskEvent.hpp"
#include "common/TimeScale.hpp"

#include <common/TempDir.hpp>
#include <fakes/FakeSysfs.hpp>
#include <fakes/MagicianFake.hpp>
#include <fakes/ScriptedDevices.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::MagicianFake;
using Bytes = std::vector<std::uint8_t>;

// Answers task events from a script and records them.
class ScriptedEvents final : public qel::TaskEventHandler {
public:
    // Installs itself as the current task event handler for its lifetime, and the destructor
    // clears the handler rather than restoring an earlier one, so only one instance should be
    // alive at a time.
    explicit ScriptedEvents(int answer = 0) : answer_(answer) { qel::SetCurrentTaskEventHandler(this); }
    ~ScriptedEvents() override { qel::SetCurrentTaskEventHandler(nullptr); }
    // Records each event code in arrival order and gives the driver the same scripted answer every
    // time.
    int HandleTaskEvent(int code) override
    {
        events.push_back(code);
        return answer_;
    }
    std::vector<int> events;

private:
    // Returned for every event; the tests pick 0 or 1 to steer the driver's choice.
    int answer_;
};

// One queued move's three target floats, in the arm's millimetre frame, as the expected values
// such as (170, 0, 0) show.
struct Move {
    float x, y, z;
};

// The driver on a fake arm, opened and homed. The move deadlines are far
// above the fake's move times, so that only a move that never ends reaches
// them on a busy machine; a test of the deadline shortens it (timing_,
// before the first Driver()).
class DobotMagicianTest : public ::testing::Test {
protected:
    // The 30 s deadlines sit far above the 5 ms move time the tests give the fake, so only a move
    // that never finishes can reach them.
    static constexpr qel::DobotMagician::Timing kTiming{.MoveDeadline = 30s,
                                                        .RailMoveDeadline = 30s,
                                                        .StopPause = 1000ms,
                                                        .PollPeriod = 20ms};

    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override
    {
        // The driver must be gone before ShutdownContext, the same order the enumeration test's
        // guard keeps for arms holding the context's streams.
        driver_.reset();
        qel::ShutdownContext();
    }

    // Built lazily so a test can change timing_ first; once built, later edits to timing_ no
    // longer reach the driver.
    qel::DobotMagician& Driver()
    {
        if (!driver_)
            driver_ = std::make_unique<qel::DobotMagician>(arm_.Port(), "/nonexistent-sys", timing_);
        return *driver_;
    }
    // A failing ASSERT_TRUE returns only from this void helper, so the calling test carries on and
    // relies on its own later checks.
    void OpenAndHome()
    {
        ASSERT_TRUE(Driver().Open());
        // Only starts homing; the first scan steps wait for it, which is why MovePlanning's first
        // settle covers the homing as well.
        Driver().StartHoming();
    }

    // A scan of the cells (counter column, row, height mm), level 1.
    static qel::DobotMagicianState Scan(std::initializer_list<std::array<int, 3>> cells, bool interleaved = false)
    {
        qel::DobotMagicianParameters parameters;
        // Counter coordinates are offset into the grid by 45 columns and 15 rows, so counter cell
        // (0, 6) is grid cell (45, 21); a cell outside the grid throws instead of being written.
        for (const auto& cell : cells) {
            if (!parameters.GetGrid().Contains(cell[0] + 45, cell[1] + 15))
                throw std::out_of_range("cell outside the grid");
            // Heights are stored in mm as int16; the tests stay between -2 and 100 mm, and every
            // other grid cell keeps its default.
            parameters.GetGrid().At(cell[0] + 45, cell[1] + 15) = static_cast<std::int16_t>(cell[2]);
        }
        // In SecondPassFollowsTheOperatorsAnswer an interleaved scan of one cell measures it,
        // asks, and measures it again when the answer is 0.
        parameters.SetInterleaved(interleaved);
        return qel::DobotMagicianState(parameters);
    }

    std::vector<Move> QueuedMoves() const
    {
        std::vector<Move> moves;
        for (const auto& frame : arm_.Frames()) {
            // Only frames of id 84 with a 17-byte payload count as queued moves; x, y and z are
            // the floats at offsets 1, 5 and 9, after the first byte. Rail moves (id 86, 21 bytes)
            // are left out.
            if (frame.Id == 84 && frame.Payload.size() == 17)
                moves.push_back({MagicianFake::FloatAt(frame.Payload, 1), MagicianFake::FloatAt(frame.Payload, 5),
                                 MagicianFake::FloatAt(frame.Payload, 9)});
        }
        return moves;
    }
    // The identifiers sent, without the periodic thread's polls.
    std::vector<std::uint8_t> CommandIds() const
    {
        std::vector<std::uint8_t> ids;
        for (const std::uint8_t id : arm_.Ids()) {
            // Ids 10 and 13 come at the periodic thread's own pace, so keeping them would make
            // exact sequences depend on timing.
            if (id != 10 && id != 13)
                ids.push_back(id);
        }
        return ids;
    }
    // Steps until the scan answers something other than Skipped (bounded).
    qel::ScanStatus StepUntilSettled()
    {
        // Bounded by a scaled 10 s so a scan stuck on Skipped fails instead of hanging; the 5 ms
        // sleep gives the fake's moves time to end.
        const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(10s);
        while (std::chrono::steady_clock::now() < end) {
            const qel::ScanStatus status = Driver().NextScanPosition();
            if (status != qel::ScanStatus::Skipped)
                return status;
            std::this_thread::sleep_for(5ms);
        }
        // The test is marked failed, but Skipped is still returned, so the caller's own comparison
        // fails too and shows which step stalled.
        ADD_FAILURE() << "the scan never settled";
        return qel::ScanStatus::Skipped;
    }

    // Declared before driver_, so the fake's port outlives the driver even without TearDown, since
    // members are destroyed in reverse order.
    MagicianFake arm_;
    qel::DobotMagician::Timing timing_ = kTiming;
    std::unique_ptr<qel::DobotMagician> driver_;
};

void ExpectNear(const Move& move, const Move& expected)
{
    // A tolerance of 1e-3 mm absorbs float rounding in the driver's geometry.
    EXPECT_NEAR(move.x, expected.x, 1e-3);
    EXPECT_NEAR(move.y, expected.y, 1e-3);
    EXPECT_NEAR(move.z, expected.z, 1e-3);
}

TEST_F(DobotMagicianTest, OpenClearsResetsAndConfiguresInOrder)
{
    ASSERT_TRUE(Driver().Open());
    const auto ids = arm_.Ids();
    ASSERT_GE(ids.size(), 10u);
    // Open's first ten frames come in a fixed order, and the tenth (id 30) carries the home
    // position.
    EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.begin() + 10),
              (std::vector<std::uint8_t>{20, 245, 240, 60, 70, 71, 80, 81, 82, 30}));
    const auto frames = arm_.Frames();
    // Every recorded frame, not only the first ten, must carry a valid checksum.
    for (const auto& frame : frames)
        EXPECT_TRUE(frame.ChecksumOk);
    // The home position goes out as 200, 0, 75, 0.
    EXPECT_EQ(frames[9].Payload, qel::magician::Floats({200.0f, 0.0f, 75.0f, 0.0f}));
    EXPECT_TRUE(Driver().Open()); // already open: nothing more is configured
    Driver().Close();
    EXPECT_FALSE(Driver().IsConnected());
    // With polls filtered out, a single 30 shows that neither the second Open nor Close sent that
    // configuration again.
    const auto after = CommandIds();
    EXPECT_EQ(std::count(after.begin(), after.end(), 30), 1);
}

TEST_F(DobotMagicianTest, ExchangeOnAClosedArmIsRefused)
{
    try {
        // Refused before any byte is written, as the empty frame record confirms.
        Driver().GetCurrentIndex();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The device must be connected before data can be read.");
    }
    EXPECT_TRUE(arm_.Frames().empty());
}

TEST_F(DobotMagicianTest, MovesNeedHomingAndNoEmergencyStop)
{
    ASSERT_TRUE(Driver().Open());
    try {
        // Without StartHoming even an in-range move is refused before it is queued, and the jog
        // below is refused as well.
        Driver().QueueMove(200, 0, 50);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The robotic arm must be calibrated before use. Click \"Homing\" to begin.");
    }
    try {
        Driver().StartJog(0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error&) {
    }
    // Neither refusal may reach the wire: there must be no queued move and no frame of id 73.
    EXPECT_TRUE(QueuedMoves().empty());
    const auto ids = CommandIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 73), 0);
}

TEST(DobotMagicianGeometry, ReachLimits)
{
    struct Case {
        float radius;
        bool defined;
        float low, high;
    };
    // The cases bracket the defined band. 160 and 325 mm are its ends, while 159 and 326 mm lie
    // outside and yield no limits. The range is lopsided near the inner end (163.75 mm gives -61.5
    // to 44) but symmetric at 317.5 and 325 mm.
    for (const Case c : {Case{163.75f, true, -61.5f, 44.0f}, Case{160.0f, true, -57, 39}, Case{325.0f, true, -39, 39},
                         Case{317.5f, true, -74, 74}, Case{159.0f, false, 0, 0}, Case{326.0f, false, 0, 0}}) {
        SCOPED_TRACE(c.radius);
        const auto limits = qel::DobotMagician::GetZLimits(c.radius);
        ASSERT_EQ(limits.has_value(), c.defined);
        if (limits) {
            EXPECT_NEAR(limits->first, c.low, 1e-4);
            EXPECT_NEAR(limits->second, c.high, 1e-4);
        }
    }
}

TEST(DobotMagicianGeometry, AlarmTexts)
{
    // All-zero bytes give the short text, with no header and no advice line.
    EXPECT_EQ(qel::DobotMagician::DescribeAlarms(std::array<std::uint8_t, 8>{}), "No alarm");
    // Each non-zero value adds one line between a fixed header and a fixed closing line; a value
    // with no text of its own is printed in decimal, so 0xC4 in the last byte reads Error 196.
    EXPECT_EQ(qel::DobotMagician::DescribeAlarms(std::array<std::uint8_t, 8>{2, 0, 0, 7, 0, 0, 0, 0}),
              "The scanning device encountered an error:\n"
              "- Out of range. This can be resolved by moving the device manually using the unlock button.\n"
              "- Error 7\n"
              "If this error repeats, perform the calibration again or reset the device.");
    EXPECT_EQ(qel::DobotMagician::DescribeAlarms(std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 0xC4}),
              "The scanning device encountered an error:\n- Error 196\n"
              "If this error repeats, perform the calibration again or reset the device.");
}

TEST(DobotMagicianGeometry, CellPositionsAndRailCoordinates)
{
    // With these arguments x and y come out as 2 + 2/3 and 3 + 1/3 cell widths of 7.5 mm, and z as
    // 4 mm, all in metres.
    const auto cell = qel::GridCellPosition(2, 3, 1, 0, 4.0f, 2); // b = 2
    EXPECT_NEAR(cell[0], (2 + 2.0f / 3) * 0.0075f, 1e-7);
    EXPECT_NEAR(cell[1], (3 + 1.0f / 3) * 0.0075f, 1e-7);
    EXPECT_NEAR(cell[2], 0.004f, 1e-7);
    // Traced mapping: arm x = Y mm + 121.25 (50 + 121.25 = 171.25), arm z = Z mm (20), and rail =
    // 937.5 - X mm (937.5 - 100 = 837.5). Because the rail carries X, the arm's y stays 0.
    const auto arm = qel::DobotMagician::ToArmCoordinates({0.1f, 0.05f, 0.02f});
    EXPECT_NEAR(arm[0], 171.25f, 1e-3);
    EXPECT_EQ(arm[1], 0.0f);
    EXPECT_NEAR(arm[2], 20.0f, 1e-3);
    EXPECT_NEAR(arm[3], 837.5f, 1e-3);
}

// Counter cell (0, 6) stands at arm (170, 0): X = 3.75 mm, Y = 48.75 mm.
constexpr float kX = 0.00375f;
// Counter row r lies at (r + 0.5) x 7.5 mm, so row 6 gives 48.75 mm and arm x = 48.75 + 121.25 =
// 170.
constexpr float kY = 0.04875f;

TEST_F(DobotMagicianTest, MovePlanning)
{
    struct Case {
        const char* name;
        float lastDy;     // cells before the target along y
        float lastHeight; // mm
        int height;       // mm
        // The expected queued moves, in order, in arm millimetres.
        std::vector<Move> moves;
    };
    // The arm stands at (200, 0, 30) when the step starts.
    const std::vector<Case> cases{
        {"one cell, same height", 1, 0, 0, {{170, 0, 0}}},
        {"one cell, 2 mm up: rise first", 1, 0, 2, {{200, 0, 2}, {170, 0, 2}}},
        {"one cell, 2 mm down: over the target first", 1, 0, -2, {{170, 0, 30}, {170, 0, -2}}},
        {"two cells: lift, travel, target", 2, 0, 0, {{200, 0, 90}, {170, 0, 53}, {170, 0, 0}}},
    };
    // One homing serves every case; each case then starts a fresh state on the same driver.
    OpenAndHome();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = Scan({{0, 6, c.height}});
        // The previous move stands lastDy cells back along y at lastHeight, both converted to
        // metres; for one cell, y = 0.04875 - 0.0075 = 0.04125.
        state.SetLastMove({kX, kY - c.lastDy * 0.0075f}, c.lastHeight / 1000.0f);
        Driver().SetState(&state);
        Driver().BeginScan();
        // Short moves let the first run settle quickly.
        arm_.SetMoveTime(5ms);
        ASSERT_EQ(StepUntilSettled(), qel::ScanStatus::Measure); // homing, then this scan's moves
        // Forcing the pose to (200, 0, 30) gives every case the same start, and ClearFrames drops
        // the first run's frames so only the rerun's moves are counted.
        arm_.SetPose(200, 0, 30);
        arm_.ClearFrames();
        // Again from the top, now that the arm stands where the case wants it.
        Driver().SetState(&state);
        Driver().BeginScan();
        // The rerun's first step only queues the planned moves and answers Skipped, so they are
        // read back before they finish.
        ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
        const auto moves = QueuedMoves();
        ASSERT_EQ(moves.size(), c.moves.size());
        for (std::size_t i = 0; i < moves.size(); ++i)
            ExpectNear(moves[i], c.moves[i]);
        // Once the moves end the step answers Measure and GetPosition reports the target in
        // metres; with a single cell the following step finishes.
        EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Measure);
        const auto position = Driver().GetPosition();
        EXPECT_NEAR(position[0], kX, 1e-6);
        EXPECT_NEAR(position[1], kY, 1e-6);
        EXPECT_NEAR(position[2], c.height / 1000.0f, 1e-6);
        EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Finished);
    }
}

TEST_F(DobotMagicianTest, RailScanMovesTheRailAndKeepsTheArmOnItsAxis)
{
    OpenAndHome();
    arm_.SetMoveTime(5ms);
    ASSERT_TRUE(arm_.WaitForId(31));
    qel::DobotMagicianParameters parameters;
    // With the rail in use X is carried by the rail, so the arm's y stays 0 in every move.
    parameters.SetUseSlidingRail(true);
    parameters.GetGrid().At(10, 6) = 0; // X = 78.75 mm, Y = 48.75 mm
    const qel::DobotMagicianState state(parameters);
    Driver().SetState(&state);
    Driver().BeginScan();
    // Wait for the homing move to end, so that the arm stands at (200, 0, 75).
    ASSERT_TRUE(sondrake::test::WaitFor([&] { return arm_.MovesDone(); }));
    arm_.ClearFrames();
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
    std::vector<std::array<float, 4>> moves;
    // A rail scan must queue every move as id 86 with a 21-byte payload; the rail value is the
    // float at offset 17, after x, y and z.
    for (const auto& frame : arm_.Frames()) {
        EXPECT_NE(frame.Id, 84) << "a rail scan queued a move without the rail";
        if (frame.Id == 86 && frame.Payload.size() == 21)
            moves.push_back({MagicianFake::FloatAt(frame.Payload, 1), MagicianFake::FloatAt(frame.Payload, 5),
                             MagicianFake::FloatAt(frame.Payload, 9), MagicianFake::FloatAt(frame.Payload, 17)});
    }
    // Lift at the current rail position, travel and target at 937.5 - 78.75.
    const std::vector<std::array<float, 4>> expected{
        {200, 0, 125, 0}, {170, 0, 53, 858.75f}, {170, 0, 0, 858.75f}};
    // The lift keeps the rail where it stands (0), and the arm's x of 170 is 48.75 + 121.25 as in
    // the counter grid.
    ASSERT_EQ(moves.size(), expected.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(moves[i][k], expected[i][k], 1e-3) << "move " << i << " value " << k;
    }
    EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Measure);
}

TEST_F(DobotMagicianTest, UnreachableCellsAreSkippedAndNotCounted)
{
    OpenAndHome();
    // Answers 0 to whatever event the skip raises.
    ScriptedEvents events;
    // Radius 155 mm (row 4), 325.4 mm (column 37, row 6), and 170 mm at a
    // height of 100 mm, above the reach there.
    for (const auto cell : {std::array<int, 3>{0, 4, 0}, {37, 6, 0}, {0, 6, 100}}) {
        SCOPED_TRACE(testing::Message() << "column " << cell[0] << " row " << cell[1] << " height " << cell[2]);
        // Tracing the second cell: X = 37.5 x 7.5 = 281.25 mm puts arm y at 277.5 mm, and
        // sqrt(170^2 + 277.5^2) is about 325.4 mm, past the 325 mm edge.
        auto state = Scan({cell});
        Driver().SetState(&state);
        Driver().BeginScan();
        // Frames and events are cleared for each cell so that every case is judged on its own.
        arm_.ClearFrames();
        events.events.clear();
        EXPECT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
        // A skipped cell raises event 5 exactly once and queues nothing; the next step finds no
        // other cell and finishes.
        EXPECT_EQ(events.events, std::vector<int>{5});
        EXPECT_TRUE(QueuedMoves().empty());
        const auto* held = dynamic_cast<const qel::DobotMagicianState*>(Driver().GetState());
        ASSERT_NE(held, nullptr);
        // The done count stays 0, because an unreachable cell is not counted as scanned.
        EXPECT_EQ(held->GetDone(), 0);
        EXPECT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Finished);
    }
}

TEST_F(DobotMagicianTest, SecondPassFollowsTheOperatorsAnswer)
{
    OpenAndHome();
    arm_.SetMoveTime(5ms);
    // Both answers run on the same homed driver, and ScriptedEvents is rebuilt for each so its
    // record starts empty.
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        ScriptedEvents events(answer);
        auto state = Scan({{0, 6, 0}}, true);
        Driver().SetState(&state);
        Driver().BeginScan();
        ASSERT_EQ(StepUntilSettled(), qel::ScanStatus::Measure);
        // The first pass raises no event before its measurement.
        EXPECT_TRUE(events.events.empty());
        // Answer 0 takes the second pass: event 4 comes before the second Measure and done reaches
        // 2. Answer 1 ends the scan after event 4 and a further event 2, with done at 1.
        if (answer == 0) {
            EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Measure);
            EXPECT_EQ(events.events, std::vector<int>{4});
            EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Finished);
        } else {
            EXPECT_EQ(StepUntilSettled(), qel::ScanStatus::Finished);
            EXPECT_EQ(events.events, (std::vector<int>{4, 2}));
        }
        const auto* held = dynamic_cast<const qel::DobotMagicianState*>(Driver().GetState());
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->GetDone(), answer == 0 ? 2 : 1);
    }
}

TEST_F(DobotMagicianTest, MoveThatNeverEndsStopsTheQueue)
{
    timing_.MoveDeadline = 500ms; // the move does not end: the deadline only comes sooner
    OpenAndHome();
    arm_.SetMoveTime(5ms);
    auto state = Scan({{0, 6, 0}});
    Driver().SetState(&state);
    Driver().BeginScan();
    // A first scan with 5 ms moves leaves the arm at the cell, so the second scan starts from a
    // completed move.
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
    arm_.SetMoveTime(60s); // the moves queued from now on never end
    state = Scan({{0, 6, 0}, {0, 7, 0}});
    // The previous move is set to the first cell, so the second cell is planned from there.
    state.SetLastMove({kX, kY}, 0.0f);
    Driver().SetState(&state);
    Driver().BeginScan();
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
    arm_.ClearFrames();
    std::string text;
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(20s);
    // Steps every 5 ms until one throws, bounded by a scaled 20 s; until the 500 ms deadline
    // passes, every step must still answer Skipped.
    while (text.empty() && std::chrono::steady_clock::now() < end) {
        try {
            EXPECT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
        } catch (const std::runtime_error& error) {
            text = error.what();
        }
        std::this_thread::sleep_for(5ms); // a scan task's pace between steps
    }
    EXPECT_EQ(text, "The robotic arm has stopped moving. Please make sure your height selections are reachable.");
    auto ids = CommandIds();
    // Current-index polls (246) can fall anywhere, so they are removed before the tail is
    // compared.
    ids.erase(std::remove(ids.begin(), ids.end(), 246), ids.end());
    ASSERT_GE(ids.size(), 4u);
    // The stop ends with the same four ids that close the sequence in EmergencyStopDuringAScan.
    EXPECT_EQ(std::vector<std::uint8_t>(ids.end() - 4, ids.end()), (std::vector<std::uint8_t>{241, 245, 240, 110}));
}

TEST_F(DobotMagicianTest, AlarmAfterAMoveIsClearedAndReported)
{
    OpenAndHome();
    // The fake reports these alarm bytes, so the first scan step throws the matching
    // DescribeAlarms text.
    arm_.SetAlarms({2, 0, 0, 7, 0, 0, 0, 0});
    auto state = Scan({{0, 6, 0}});
    Driver().SetState(&state);
    Driver().BeginScan();
    arm_.ClearFrames();
    try {
        Driver().NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), qel::DobotMagician::DescribeAlarms(std::array<std::uint8_t, 8>{2, 0, 0, 7, 0, 0, 0, 0}));
    }
    // The clear is recognised as a frame of id 20 with control 1 and eight zero bytes; afterwards
    // the driver's cached alarm state reads all zeros.
    bool cleared = false;
    for (const auto& frame : arm_.Frames())
        cleared = cleared || (frame.Id == 20 && frame.Control == 1 && frame.Payload == Bytes(8, 0));
    EXPECT_TRUE(cleared);
    EXPECT_EQ(Driver().GetAlarmsState(), (std::array<std::uint8_t, 8>{}));
}

TEST_F(DobotMagicianTest, EmergencyStopDuringAScan)
{
    OpenAndHome();
    // 60 s moves keep the scan's moves running when the stop arrives.
    arm_.SetMoveTime(60s);
    auto state = Scan({{0, 6, 0}, {0, 7, 0}});
    Driver().SetState(&state);
    Driver().BeginScan();
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Skipped);
    arm_.ClearFrames();

    // The stop comes from another thread, and joining it first makes sure the stop call has
    // returned before the next step runs.
    std::thread gui([this] { Driver().EmergencyStop(); });
    gui.join();
    try {
        Driver().NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Emergency stop was activated.");
    }
    // Until the stop has been carried out, new moves are refused as well.
    EXPECT_THROW(Driver().QueueMove(200, 0, 50), std::runtime_error);

    // Waits for the last id of the stop sequence so that the prefix comparison sees the whole of
    // it.
    ASSERT_TRUE(arm_.WaitForId(110));
    auto ids = CommandIds();
    ASSERT_GE(ids.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.begin() + 5),
              (std::vector<std::uint8_t>{242, 241, 245, 240, 110}));
    // Once the thread has stopped the arm, moves are accepted again.
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(5s);
    bool accepted = false;
    // Polls QueueMove for up to a scaled 5 s, because the stop finishes on another thread.
    while (!accepted && std::chrono::steady_clock::now() < end) {
        try {
            Driver().QueueMove(200, 0, 50);
            accepted = true;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_TRUE(accepted);
}

// A scan over three cells whose arm misbehaves once one has been measured:
// noise ahead of a reply costs nothing; an arm that stops answering ends
// the scan with its text within the exchange's own limits, keeping what
// was measured.
TEST_F(DobotMagicianTest, ArmThatMisbehavesMidScan)
{
    using sondrake::test::RecordingScanData;
    using sondrake::test::ScriptedAnalyzer;
    // The same text is expected whether the arm goes silent or leaves a single request unanswered.
    const std::string silent =
        "The robotic arm is no longer responding. If this problem repeats, try restarting the unit.";
    struct Case {
        const char* name;
        std::function<void(MagicianFake&)> misbehave;
        std::string error;
        std::size_t measured;
    };
    // measured is the final count: noise before a reply is passed over and all three cells are
    // measured, while a lost reply keeps only the first.
    const std::vector<Case> cases{
        {"stray byte before a reply", [](MagicianFake& arm) { arm.PrefixNextReply(246, {0x00}); }, "", 3},
        {"noise before a reply", [](MagicianFake& arm) { arm.PrefixNextReply(246, {0xAA, 0x17, 0xAA}); }, "", 3},
        {"arm gone silent", [](MagicianFake& arm) { arm.SetSilent(true); }, silent, 1},
        {"one request unanswered", [](MagicianFake& arm) { arm.SetUnanswered(246); }, silent, 1},
    };
    // The log is started once around all cases and closed after the last.
    qel::ApplicationServices::StartLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagicianFake arm;
        arm.SetMoveTime(5ms);
        // Each case gets its own fake and driver with the full kTiming, registered so the task can
        // find them by key.
        auto scanner = std::make_shared<qel::DobotMagician>(arm.Port(), "/nonexistent-sys", kTiming);
        auto analyzer = std::make_shared<ScriptedAnalyzer>(std::string("magician-") + c.name);
        ASSERT_TRUE(qel::RegisterDevice(scanner));
        ASSERT_TRUE(qel::RegisterDevice(analyzer));
        ASSERT_TRUE(scanner->Open());
        scanner->StartHoming();
        qel::DobotMagicianParameters parameters;
        for (const int row : {6, 7, 8})
            parameters.GetGrid().At(45, row + 15) = 0;
        qel::GenericScanArguments arguments;
        arguments.ScannerName = qel::MakeDeviceKey(*scanner);
        arguments.ScannerParameters = &parameters;
        arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
        auto data = std::make_shared<RecordingScanData>();
        {
            // The task lives in this block, so it is destroyed before the measurements are read.
            qel::GenericScanTask task(data, nullptr, arguments);
            ASSERT_TRUE(task.LockResources());
            const auto limit = std::chrono::steady_clock::now() + sondrake::test::Scaled(10s);
            // Steps until the first measurement arrives; exactly one must exist before the arm
            // starts to misbehave.
            while (data->Measurements().empty() && std::chrono::steady_clock::now() < limit)
                ASSERT_TRUE(task.Step());
            ASSERT_EQ(data->Measurements().size(), 1u);

            c.misbehave(arm);
            const auto started = std::chrono::steady_clock::now();
            std::string error;
            try {
                // Stepping stops when Step returns false, when it throws, or after a further
                // scaled 10 s.
                while (task.Step() && std::chrono::steady_clock::now() < limit + sondrake::test::Scaled(10s)) {
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
            // At most two exchanges' worth (the periodic thread may hold the
            // line for one), each 2 s for the header and 2 s for the rest.
            EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
            EXPECT_EQ(error, c.error);
            // Restoring the fake lets Finish talk to it, and Finish(false) must not throw.
            arm.SetSilent(false);
            arm.SetUnanswered(-1);
            try {
                task.Finish(false);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "Finish: " << e.what();
            }
            task.ReleaseResources();
        }
        const auto measurements = data->Measurements();
        EXPECT_EQ(measurements.size(), c.measured);
        ASSERT_GE(measurements.size(), 1u);
        // The first measurement is counter cell (0, 6): (0.5 x 7.5, 6.5 x 7.5) mm, given in
        // metres.
        EXPECT_NEAR(measurements[0].Position.x(), 0.0075f * 0.5f, 1e-6);
        EXPECT_NEAR(measurements[0].Position.y(), 0.0075f * 6.5f, 1e-6);
        // Unregistering frees the keys for the next case.
        qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
    }
    qel::CloseLog();
}

// The arm's USB cable pulled mid-scan: wherever the loss cuts the exchange
// (between two, before the reply, inside the reply) the scan ends naming
// the lost line, never as the arm's silence or a reply to another request
// ("Bad mirror"). Each case runs several times: when the line goes at once
// the exchange it cuts is a matter of timing.
TEST_F(DobotMagicianTest, ALineThatGoesMidScanIsNamedAsLost)
{
    using sondrake::test::RecordingScanData;
    using sondrake::test::ScriptedAnalyzer;
    using Unplug = MagicianFake::Unplug;
    struct Case {
        const char* name;
        Unplug when;
        std::uint8_t id;
        int runs;
    };
    // The runs add up to 20 + 4 x 3 = 32, checked through scans at the end; the counter also gives
    // each run's analyzer a distinct name.
    const std::vector<Case> cases{
        {"at once", Unplug::Now, 0, 20},
        {"on the current-index request", Unplug::OnRequest, 246, 3},
        {"inside the current-index reply", Unplug::MidReply, 246, 3},
        {"on the move request", Unplug::OnRequest, 84, 3},
        {"inside the move reply", Unplug::MidReply, 84, 3},
    };
    qel::ApplicationServices::StartLog();
    int scans = 0;
    for (const Case& c : cases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(testing::Message() << c.name << ", run " << run);
            MagicianFake arm;
            arm.SetMoveTime(5ms);
            auto scanner = std::make_shared<qel::DobotMagician>(arm.Port(), "/nonexistent-sys", kTiming);
            auto analyzer = std::make_shared<ScriptedAnalyzer>(fmt::format("magician-lost-{}", scans++));
            ASSERT_TRUE(qel::RegisterDevice(scanner));
            ASSERT_TRUE(qel::RegisterDevice(analyzer));
            ASSERT_TRUE(scanner->Open());
            scanner->StartHoming();
            qel::DobotMagicianParameters parameters;
            // 24 cells in reach (counter columns 44 to 46, rows 21 to 28),
            // far more than the line needs to go.
            for (int column = 44; column <= 46; ++column) {
                for (int row = 21; row <= 28; ++row) {
                    ASSERT_TRUE(parameters.GetGrid().Contains(column, row));
                    parameters.GetGrid().At(column, row) = 0;
                }
            }
            qel::GenericScanArguments arguments;
            arguments.ScannerName = qel::MakeDeviceKey(*scanner);
            arguments.ScannerParameters = &parameters;
            arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
            auto data = std::make_shared<RecordingScanData>();
            std::string error;
            std::string finishError;
            {
                qel::GenericScanTask task(data, nullptr, arguments);
                ASSERT_TRUE(task.LockResources());
                const auto limit = std::chrono::steady_clock::now() + sondrake::test::Scaled(10s);
                while (data->Measurements().empty() && std::chrono::steady_clock::now() < limit)
                    ASSERT_TRUE(task.Step());
                ASSERT_EQ(data->Measurements().size(), 1u);

                // The cut is armed only after the first measurement, so at least one measurement
                // is always kept.
                arm.UnplugAt(c.when, c.id);
                try {
                    while (task.Step() && std::chrono::steady_clock::now() < limit + sondrake::test::Scaled(10s)) {
                    }
                } catch (const std::exception& e) {
                    error = e.what();
                }
                // Confirms that the fake really lost the line, so a scan ending for some other
                // reason cannot pass.
                EXPECT_TRUE(arm.WaitUnplugged());
                // As the scheduler does after a failed step.
                try {
                    // Finish(true) after the failure may throw too, but only with the lost-line
                    // text.
                    task.Finish(true);
                } catch (const std::exception& e) {
                    finishError = e.what();
                }
                task.ReleaseResources();
            }
            // The error must name the port, give some reason after the prefix and end with a full
            // stop.
            const std::string lost = fmt::format("Lost the Dobot's serial line ({}): ", arm.Port());
            EXPECT_TRUE(error.starts_with(lost) && error.size() > lost.size() + 1 && error.ends_with("."))
                << error;
            EXPECT_TRUE(finishError.empty() || finishError.starts_with(lost)) << finishError;
            // What was measured before the loss stays.
            EXPECT_GE(data->Measurements().size(), 1u);
            // Fewer than all 24 shows that the loss ended the scan early.
            EXPECT_LT(data->Measurements().size(), 24u);
            qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
            qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
        }
    }
    EXPECT_EQ(scans, 32);
    qel::CloseLog();
}

TEST_F(DobotMagicianTest, IdentityFromTheArm)
{
    ASSERT_TRUE(Driver().Open());
    // QueryInfo reads the identity from the arm; the fake's defaults give the name, maker and
    // serial checked below.
    Driver().QueryInfo();
    EXPECT_EQ(Driver().GetName(), "Pellix-DBM");
    EXPECT_EQ(Driver().GetManufacturer(), "DOBOT");
    EXPECT_EQ(Driver().GetSerial(), "DM1234567");

    // Bytes outside printable text are dropped from the serial, while the leading space is kept.
    arm_.SetNames("\x81 DM7654321\xFE", "Magician");
    Driver().QueryInfo();
    EXPECT_EQ(Driver().GetSerial(), " DM7654321");

    // With the second text empty the serial falls back to DT- followed by the port, even though
    // the first text would pass as a serial.
    arm_.SetNames("DM1234567", "");
    Driver().QueryInfo();
    EXPECT_EQ(Driver().GetSerial(), "DT-" + arm_.Port());
}

TEST_F(DobotMagicianTest, PeriodicThreadPollsThePose)
{
    // The pose is set before Open, so the periodic thread's first poll can already report it.
    arm_.SetPose(210.5f, -12.25f, 33.0f);
    ASSERT_TRUE(Driver().Open());
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(5s);
    // Waits up to a scaled 5 s for a poll to land; exact float comparison works because these
    // values are exact in binary.
    while (Driver().GetPose()[0] != 210.5f && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    const auto pose = Driver().GetPose();
    EXPECT_EQ(pose[0], 210.5f);
    EXPECT_EQ(pose[1], -12.25f);
    EXPECT_EQ(pose[2], 33.0f);
    // Traced: x = (-12.25 + 3.75) / 1000 = -0.0085 m, y = (210.5 - 121.25) / 1000 = 0.08925 m, z =
    // 33 / 1000 m, the inverse of arm x = Y + 121.25.
    const auto probe = Driver().GetProbePosition();
    EXPECT_NEAR(probe[0], (-12.25f + 3.75f) / 1000.0f, 1e-6);
    EXPECT_NEAR(probe[1], (210.5f - 121.25f) / 1000.0f, 1e-6);
    EXPECT_NEAR(probe[2], 0.033f, 1e-6);
}

TEST(DobotMagicianEnumerate, PortsOfTheArmsBridgeOnly)
{
    // The arms hold streams of the context: declared after the guard, they
    // go before it stops, however the test ends.
    struct ContextGuard {
        ContextGuard() { qel::InitializeContext(); }
        ~ContextGuard() { qel::ShutdownContext(); }
    } context;
    {
        sondrake::test::FakeSysfs sys;
        // Both bridges share the vendor id; only the one with product 55d4 is reported as an arm.
        const auto bridge = sys.AddUsbDevice("usb1/1-2", "1a86", "55d4");
        sys.AddTty(sys.AddUsbInterface(bridge, "1-2:1.0"), "ttyUSB3");
        const auto other = sys.AddUsbDevice("usb1/1-3", "1a86", "7523");
        sys.AddTty(sys.AddUsbInterface(other, "1-3:1.0"), "ttyUSB4");

        const auto arms = qel::DobotMagician::Enumerate(sys.Root());
        ASSERT_EQ(arms.size(), 1u);
        // The tty name under the bridge's interface becomes the /dev path.
        EXPECT_EQ(arms[0]->GetPortPath(), "/dev/ttyUSB3");
        EXPECT_TRUE(arms[0]->IsAvailable());
        EXPECT_FALSE(arms[0]->IsConnected());

        qel::DobotMagician gone("/dev/ttyUSB4", sys.Root());
        // A driver on the other bridge's port reports itself unavailable.
        EXPECT_FALSE(gone.IsAvailable());
        // A path that names no device, so that nothing real is ever opened.
        qel::DobotMagician missing("/nonexistent-dev/ttyUSB9", sys.Root());
        try {
            // Opening a missing path throws with a fixed prefix followed by the reason, and leaves
            // the driver closed.
            missing.Open();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Sondrake failed to connect to Pellix-DBM.\nReason: ", 0), 0u)
                << error.what();
        }
        EXPECT_FALSE(missing.IsConnected());
        // A root that does not exist yields no arms rather than an error.
        EXPECT_TRUE(qel::DobotMagician::Enumerate(sys.Root() + "/nowhere").empty());
    }
}

} // namespace
