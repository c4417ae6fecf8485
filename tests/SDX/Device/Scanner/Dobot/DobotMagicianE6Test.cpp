/*
 * Tests the E6 arm driver (qel::DobotMagicianE6) and the protocol helpers beneath it. Pure tests
 * cover parsing the dashboard's reply text, formatting move commands, and the framer that cuts the
 * binary status feed into fixed-size records. The driver tests run against E6Fake, a local
 * controller that answers dashboard commands and streams status records, through a fixture that
 * builds one driver lazily: open, SetState and BeginScan, then NextScanPosition for each position.
 * Later tests make the fake refuse, fall silent, close either connection or stall its feed, and
 * check error texts, time bounds, connection state and the measurements kept, also through a full
 * GenericScanTask.
 */
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"

#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "SDX/System/Ping.hpp"
#include "common/ErrorCodes.hpp"
#include "common/TimeScale.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <common/Polling.hpp>
#include <fakes/E6Fake.hpp>
#include <fakes/ScriptedDevices.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <boost/asio/error.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::E6Fake;
using sondrake::test::WaitFor;

// ---- dashboard texts ------------------------------------------------------

TEST(DobotReplyParse, RepliesOfTheController)
{
    // Each case lists what the parser gives back: the error id before the first comma, the values
    // inside the braces, the echoed command name and that command's arguments.
    struct Case {
        const char* text;
        int id;
        std::vector<std::string> values;
        std::string echo;
        std::vector<std::string> arguments;
    };
    // Spaces around the id and the values are trimmed, and an empty value after a trailing comma
    // is dropped, as the "{a,}" case shows.
    const std::vector<Case> cases{
        {"0,{},EnableRobot();", 0, {}, "EnableRobot", {}},
        {"-1,{},EnableRobot();", -1, {}, "EnableRobot", {}},
        {"0,{ 1.5 , -2 },GetAngle(1, 2);", 0, {"1.5", "-2"}, "GetAngle", {"1", "2"}},
        {"  -10000 ,{a,},RequestControl();", -10000, {"a"}, "RequestControl", {}},
        {"0,{1,2,3,4,5,6},GetAngle();", 0, {"1", "2", "3", "4", "5", "6"}, "GetAngle", {}},
        // Braces in the wrong order give no values (the echo still starts
        // two characters after '}'); a '(' right after '}' gives no echo.
        {"0,}x{,Foo(3);", 0, {}, "{,Foo", {"3"}},
        {"0,{}(", 0, {}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const qel::DobotReply reply = qel::DeserialiseDobotReturn(c.text);
        EXPECT_EQ(reply.ErrorId, c.id);
        EXPECT_EQ(reply.Values, c.values);
        EXPECT_EQ(reply.Echo, c.echo);
        EXPECT_EQ(reply.Arguments, c.arguments);
    }
}

TEST(DobotReplyParse, MalformedRepliesAreRefusedWithTheirText)
{
    // An id too large for int is refused with the same stoi message as one with no digits; both
    // arrive as std::invalid_argument quoting the whole input.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"EnableRobot();", "DeserialiseDobotReturn: No comma found for error id in string: EnableRobot();"},
        {"", "DeserialiseDobotReturn: No comma found for error id in string: "},
        {"ok,{},EnableRobot();",
         "DeserialiseDobotReturn: Failed to parse error id: stoi in string: ok,{},EnableRobot();"},
        {"99999999999,{},X();",
         "DeserialiseDobotReturn: Failed to parse error id: stoi in string: 99999999999,{},X();"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            qel::DeserialiseDobotReturn(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(DobotE6Texts, MoveCommands)
{
    // Texts are compared whole, so spacing and number format matter: setup moves carry
    // a=25,v=25,cp=100 without spaces, scan moves a=70, v=70, cp=0 with a space after each comma,
    // and values print in their shortest form, such as 330 or 152.5.
    EXPECT_EQ(qel::e6::SetupPoseMove({330.0, 0.0, 150.0, -180.0, 0.0, -25.0}),
              "MovJ(pose={330,0,150,-180,0,-25},user=0,tool=0,a=25,v=25,cp=100)");
    EXPECT_EQ(qel::e6::SetupJointMove({-90.0, 0.0, -140.0, -40.0, 0.0, 0.0}),
              "MovJ(joint={-90,0,-140,-40,0,0},user=0,tool=0,a=25,v=25,cp=100)");
    EXPECT_EQ(qel::e6::ScanPoseMove({30.0, 450.0, 152.5, -180.0, 0.0, 65.0}),
              "MovJ(pose={30,450,152.5,-180,0,65},user=0, tool=0, a=70, v=70, cp=0)");
    // A relative move takes its six offsets as bare arguments.
    EXPECT_EQ(qel::e6::RelativeMove({1, -2, 0.25, 0, 0, 0}), "RelMovJUser(1,-2,0.25,0,0,0)");
}

TEST(DobotE6Feedback, FramerKeepsGoodRecordsAndFindsTheNextStartAfterDamage)
{
    using Bytes = std::vector<std::uint8_t>;
    // Every record in the stream carries this pose, so each record the framer lets through must
    // decode to it.
    const std::array<double, 6> pose{1, 2, 3, 4, 5, 6};
    // MakeRecord builds one status record of the given length: 1440 is a full record, smaller
    // lengths make short ones.
    const auto record = [&](std::uint32_t mode, std::size_t length = 1440) {
        return E6Fake::MakeRecord(length, mode, pose);
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // Flipping one byte spoils the record's check value.
    Bytes badCheck = record(9);
    badCheck[50] ^= 0xFF;
    Bytes zeroLength(100, 0);
    const Bytes tooShort = record(9, 40); // cannot hold its check value
    const Bytes whole = record(5);
    // Losing the first byte puts the framer out of step, so that record is lost and only the one
    // after it survives.
    const Bytes firstByteLost(whole.begin() + 1, whole.end());

    struct Case {
        const char* name;
        Bytes stream;
        std::vector<std::uint32_t> modes; // of the records that come out
        bool dropped;
    };
    // A 1000-byte record is short but whole and costs nothing; every damaged case drops bytes yet
    // still delivers each good record that follows the damage.
    const std::vector<Case> cases{
        {"two good records", join({record(5), record(7)}), {5, 7}, false},
        {"short record", join({record(5, 1000), record(7)}), {5, 7}, false},
        {"bad check value", join({record(5), badCheck, record(7)}), {5, 7}, true},
        {"stray byte", join({record(5), {0x42}, record(7)}), {5, 7}, true},
        {"stray bytes that look like a length", join({{0xA0, 0x05}, record(5)}), {5}, true},
        {"lost byte", join({firstByteLost, record(7)}), {7}, true},
        {"zero length", join({zeroLength, record(11)}), {11}, true},
        {"record too short for its check", join({tooShort, record(5)}), {5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole, and one byte at a time: the cut must not matter.
        for (const std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{700}}) {
            qel::e6::FeedbackFramer framer;
            std::vector<std::uint32_t> modes;
            for (std::size_t at = 0; at < c.stream.size(); at += piece) {
                const std::size_t size = std::min(piece, c.stream.size() - at);
                // Feed accepts a slice of any size; Next then yields each complete record held so
                // far, which is why it is drained after every slice.
                framer.Feed(std::span(c.stream).subspan(at, size));
                while (const auto out = framer.Next()) {
                    qel::e6::Record full{};
                    // A short record fills only its own length of the zeroed Record; the rest
                    // stays zero.
                    std::copy_n(out->begin(), std::min(out->size(), full.size()), full.begin());
                    modes.push_back(qel::e6::RecordMode(full));
                    EXPECT_EQ(qel::e6::RecordPose(full), pose);
                }
                // Between records the framer always asks for at least one more byte.
                EXPECT_GE(framer.Wanted(), 1u);
            }
            EXPECT_EQ(modes, c.modes) << "pieces of " << piece;
            // DroppedBytes counts the bytes discarded to find the next record, so it is nonzero
            // exactly in the damaged cases.
            EXPECT_EQ(framer.DroppedBytes() > 0, c.dropped);
        }
    }
}

TEST(DobotE6Feedback, MoveRepliesCarryTheirCommandId)
{
    // A move reply's single value is its command id; an empty, non-numeric or negative value gives
    // no id.
    EXPECT_EQ(qel::e6::ReplyCommandId(qel::DeserialiseDobotReturn("0,{17},MovJ(pose={1,2,3,4,5,6});")), 17u);
    EXPECT_EQ(qel::e6::ReplyCommandId(qel::DeserialiseDobotReturn("0,{},MovJ();")), std::nullopt);
    EXPECT_EQ(qel::e6::ReplyCommandId(qel::DeserialiseDobotReturn("0,{x1},MovJ();")), std::nullopt);
    EXPECT_EQ(qel::e6::ReplyCommandId(qel::DeserialiseDobotReturn("0,{-3},MovJ();")), std::nullopt);
    // The 64-bit id written into the record comes back whole from RecordCommandId.
    auto record = E6Fake::MakeRecord(1440, 5, {}, 0x0102030405060708);
    qel::e6::Record full{};
    std::copy(record.begin(), record.end(), full.begin());
    EXPECT_EQ(qel::e6::RecordCommandId(full), 0x0102030405060708u);
}

// ---- the driver against the fake controller ------------------------------

// Echo requests are recorded and never answered: no packet is sent.
class RecordingEcho final : public qel::IIcmpEcho {
public:
    // Each call records the target's dotted address under the lock and reports a timeout, so the
    // driver always sees the address as unanswered.
    qel::EchoOutcome Echo(const boost::asio::ip::address_v4& address, std::span<const std::uint8_t>, int) override
    {
        const std::scoped_lock guard(lock_);
        addresses.push_back(address.to_string());
        return qel::EchoOutcome::TimedOut;
    }
    std::vector<std::string> addresses;

private:
    std::mutex lock_;
};

// Driver() builds the driver on first use from Network(), echo_ and timing_, then keeps returning
// the same one; a test resets driver_ to get a fresh driver with other timing or settings.
class DobotE6Test : public ::testing::Test {
protected:
    // Limits that only a failure reaches, however busy the machine: the fake
    // answers at once and streams a record every 8 ms. A test of one limit
    // shortens that limit alone (timing_, before the first Driver()).
    static constexpr qel::DobotMagicianE6::Timing kTiming{
        .ModePoll = 10ms, .FeedStall = 10s, .MoveLimit = 60s, .Reply = 10s};

    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override
    {
        // The driver is destroyed first, while the context set up in SetUp still exists.
        driver_.reset();
        qel::ShutdownContext();
    }

    qel::E6NetworkSettings Network() const
    {
        // Points the driver at the fake's two listening ports on loopback.
        return {.Address = "127.0.0.1", .DashboardPort = arm_.DashboardPort(), .FeedbackPort = arm_.FeedbackPort()};
    }
    qel::DobotMagicianE6& Driver() { return Driver(Network()); }
    qel::DobotMagicianE6& Driver(const qel::E6NetworkSettings& network)
    {
        if (!driver_)
            driver_ = std::make_unique<qel::DobotMagicianE6>(network, echo_, timing_);
        return *driver_;
    }
    // Opens and waits (bounded) for the first status record.
    void OpenWithFeed()
    {
        ASSERT_TRUE(Driver().Open());
        // Open returning true does not wait for the feed, so the first record is awaited
        // separately.
        ASSERT_TRUE(WaitFor([&] { return Driver().GetRecordCount() > 0; }));
    }
    // Until the controller has run its last accepted move and is idle.
    bool WaitUntilMovesRan()
    {
        // The id is read before waiting: the newest record must show mode 5 at a command id no
        // lower than this one, since the controller can be idle at an older id before the last
        // move begins.
        const std::uint64_t last = arm_.LastMoveId();
        return WaitFor([&] {
            const qel::e6::Record record = Driver().GetNewestRecord();
            return qel::e6::RecordMode(record) == 5 && qel::e6::RecordCommandId(record) >= last;
        });
    }
    // A scan of the cells (column, row, height mm) of the E6 grid, level 1.
    static qel::DobotMagicianE6State Scan(std::vector<std::array<int, 3>> cells, bool interleaved = false,
                                          bool all = false)
    {
        qel::DobotMagicianE6Parameters parameters;
        // With all set, every grid cell first gets height 0, making a full grid; the listed cells
        // then set their own heights.
        if (all)
            parameters.GetGrid().Fill(0);
        for (const auto& cell : cells)
            parameters.GetGrid().At(cell[0], cell[1]) = static_cast<std::int16_t>(cell[2]);
        parameters.SetInterleaved(interleaved);
        return qel::DobotMagicianE6State(parameters);
    }
    void StartScan(const qel::DobotMagicianE6State& state)
    {
        Driver().SetState(&state);
        Driver().BeginScan();
        // The commands BeginScan sent are cleared, so arm_.Moves() later shows only the moves that
        // the scan steps send.
        arm_.ClearCommands();
    }

    E6Fake arm_;
    RecordingEcho echo_;
    qel::DobotMagicianE6::Timing timing_ = kTiming;
    std::unique_ptr<qel::DobotMagicianE6> driver_;
};

TEST_F(DobotE6Test, OpenTakesControl)
{
    OpenWithFeed();
    // Opening sends exactly these three commands, in this order.
    EXPECT_EQ(arm_.Commands(), (std::vector<std::string>{"RequestControl()", "PowerOn()", "EnableRobot()"}));
    EXPECT_TRUE(Driver().IsConnected());
    Driver().Close();
    EXPECT_FALSE(Driver().IsConnected());
}

TEST_F(DobotE6Test, FirstPositionOfAFullGrid)
{
    OpenWithFeed();
    // The first cell of a full grid is column 120, row 0, which the moves show at x 30, y 450;
    // height 0 gives z 150.
    StartScan(Scan({}, false, true));
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
    EXPECT_EQ(arm_.Moves(), std::vector<std::string>{"MovJ(pose={30,450,150,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)"});
    const auto position = Driver().GetPosition();
    // These are grid positions, not the tool pose: column 119 in the mid-scan test gives 0.44625,
    // 0.0075 less.
    EXPECT_FLOAT_EQ(position[0], 0.45375f);
    EXPECT_FLOAT_EQ(position[1], -0.29625f);
    EXPECT_EQ(position[2], 0.0f);
    float progress = -1;
    ASSERT_TRUE(Driver().GetProgress(progress));
    EXPECT_GT(progress, 0.0f);
}

TEST_F(DobotE6Test, SecondPassTurnsTheToolAndStartsAgain)
{
    OpenWithFeed();
    // Interleaved: one cell gives two Measure steps, the second with the tool turned from -25 to
    // 65, 90 degrees on, and only then Finished.
    StartScan(Scan({{120, 0, 0}}, true));
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
    EXPECT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Finished);
    EXPECT_EQ(arm_.Moves(),
              (std::vector<std::string>{"MovJ(pose={30,450,150,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)",
                                        "MovJ(pose={30,450,150,-180,0,65},user=0, tool=0, a=70, v=70, cp=0)"}));
}

TEST_F(DobotE6Test, PreMovesUpAndDown)
{
    // Rising to height 10 first lifts z to 160 at the base pose and then crosses to the cell;
    // sinking to -10 first crosses at 150 and then lowers to 140 at the cell.
    struct Case {
        int height;
        std::vector<std::string> moves;
    };
    // The tool stands at the base pose (330, 0, 150).
    const std::vector<Case> cases{
        {10,
         {"MovJ(pose={330,0,160,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)",
          "MovJ(pose={30,450,160,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)"}},
        {-10,
         {"MovJ(pose={30,450,150,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)",
          "MovJ(pose={30,450,140,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)"}},
    };
    OpenWithFeed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // Back to the base pose first.
        Driver().MoveToZero();
        ASSERT_TRUE(WaitUntilMovesRan());
        // 0.33 is the base pose's x of 330 mm, in metres.
        ASSERT_FLOAT_EQ(Driver().GetToolPosition()[0], 0.33f);
        StartScan(Scan({{120, 0, c.height}}));
        ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
        EXPECT_EQ(arm_.Moves(), c.moves);
    }
}

TEST_F(DobotE6Test, ArmFaultsEndTheScan)
{
    struct Case {
        std::uint32_t mode;
        const char* begin;
        const char* step;
    };
    // For each fault mode the fake's own mode is restored and a fresh driver opens, so the
    // previous case's fault cannot leak in; the scan starts, and only then does the mode change.
    for (const Case c : {Case{9, "Cannot start scan. The Dobot is in error mode.", "The robot has encountered an error."},
                         Case{11, "Cannot start scan. The Dobot is in collision mode.",
                              "The robot has collided with something."}}) {
        SCOPED_TRACE(c.mode);
        arm_.SetMode(std::nullopt);
        driver_.reset();
        OpenWithFeed();
        const auto state = Scan({{120, 0, 0}, {119, 0, 0}});
        StartScan(state);
        arm_.SetMode(c.mode);
        // Waiting until the driver's feed reports the mode makes the next step see the fault
        // instead of racing it.
        ASSERT_TRUE(WaitFor([&] { return Driver().GetRobotMode() == c.mode; }));
        try {
            Driver().NextScanPosition();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.step);
        }
        try {
            // Once the arm is faulted, BeginScan refuses as well, with its own text.
            Driver().BeginScan();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.begin);
        }
    }
}

TEST_F(DobotE6Test, RefusedControl)
{
    struct Case {
        int id;
        const char* text;
    };
    for (const Case c : {Case{-10000, "RequestControl() command does not exist. Dobot may be running out of date firmware."},
                         Case{-1, "Could not switch Dobot to TCP Mode."}}) {
        SCOPED_TRACE(c.id);
        driver_.reset();
        // Each error id refuses RequestControl, and Open turns it into its own text.
        arm_.SetErrorId("RequestControl", c.id);
        try {
            Driver().Open();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    // RequestControl is answered with 0 again, so the failure comes from PowerOn, which Open also
    // turns into an exception.
    arm_.SetErrorId("RequestControl", 0);
    arm_.SetErrorId("PowerOn", -1);
    driver_.reset();
    EXPECT_THROW(Driver().Open(), std::runtime_error);
}

TEST_F(DobotE6Test, JointAngles)
{
    OpenWithFeed();
    // The fake's default joint angles pass the check.
    EXPECT_TRUE(Driver().CheckAngles());
    arm_.SetValues("GetAngle", "0,10,0,0,0,0"); // joint 3 must be below 0
    EXPECT_FALSE(Driver().CheckAngles());
    arm_.SetValues("GetAngle", "0,10,-90,0,0,360");
    EXPECT_FALSE(Driver().CheckAngles());
    // Five values instead of six.
    arm_.SetValues("GetAngle", "1.5,2,-3,4,5");
    try {
        Driver().GetAngle();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The Dobot returned fewer than six joint angles.");
    }
}

TEST_F(DobotE6Test, FeedbackRecordsAreFramedByTheirLength)
{
    // With manual feedback the fake sends records only when told, so each record count is exact.
    arm_.SetManualFeedback(true);
    ASSERT_TRUE(Driver().Open());
    const std::array<double, 6> first{1, 2, 3, 4, 5, 6};
    const std::array<double, 6> second{11, 12, 13, 14, 15, 16};

    // True only once the count has reached the target and stands exactly at it, not beyond.
    const auto waitFor = [this](std::uint64_t count) {
        return WaitFor([&] { return Driver().GetRecordCount() >= count; }) && Driver().GetRecordCount() == count;
    };

    // A full record, then one of 1000 bytes: the rest of the record is zero.
    ASSERT_TRUE(arm_.SendFeedback(E6Fake::MakeRecord(1440, 7, first)));
    ASSERT_TRUE(waitFor(1));
    // Byte 1439 is the last of 1440: zero in the first record and 0x5A in the second shows that
    // every byte is copied.
    EXPECT_EQ(Driver().GetNewestRecord()[1439], 0);
    auto full = E6Fake::MakeRecord(1440, 7, first);
    full[1439] = 0x5A;
    ASSERT_TRUE(arm_.SendFeedback(full));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(Driver().GetNewestRecord()[1439], 0x5A);
    // The 1000-byte record still sets the mode to 9, and every byte from 1000 on reads zero.
    ASSERT_TRUE(arm_.SendFeedback(E6Fake::MakeRecord(1000, 9, second)));
    ASSERT_TRUE(waitFor(3));
    const auto shortRecord = Driver().GetNewestRecord();
    EXPECT_EQ(Driver().GetRobotMode(), 9u);
    for (std::size_t i = 1000; i < shortRecord.size(); ++i)
        ASSERT_EQ(shortRecord[i], 0) << "byte " << i;

    // 1440 + 700 bytes, then 740: two records, the second whole.
    auto stream = E6Fake::MakeRecord(1440, 7, first);
    // 1440 + 700 bytes sent at once yield one record (count 4) while 700 bytes wait; the remaining
    // 740 complete record 5.
    const auto next = E6Fake::MakeRecord(1440, 5, second);
    stream.insert(stream.end(), next.begin(), next.begin() + 700);
    ASSERT_TRUE(arm_.SendFeedback(stream));
    ASSERT_TRUE(waitFor(4));
    ASSERT_TRUE(arm_.SendFeedback(std::vector<std::uint8_t>(next.begin() + 700, next.end())));
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(Driver().GetRobotMode(), 5u);
    const auto tool = Driver().GetToolPosition();
    // Tool coordinates are the pose's millimetres in metres: 11, 12, 13 become 0.011, 0.012,
    // 0.013.
    EXPECT_FLOAT_EQ(tool[0], 0.011f);
    EXPECT_FLOAT_EQ(tool[1], 0.012f);
    EXPECT_FLOAT_EQ(tool[2], 0.013f);
    // The probe's first axis is the tool's y; the others are offsets from the base pose, e.g. (11
    // - 330) / 7.5 × 0.0075 = -0.319.
    const auto probe = Driver().GetProbePosition();
    EXPECT_FLOAT_EQ(probe[0], 0.012f);
    EXPECT_FLOAT_EQ(probe[1], (11.0f - 330.0f) / 7.5f * 0.0075f);
    EXPECT_FLOAT_EQ(probe[2], (13.0f - 150.0f) / 7.5f * 0.0075f);
    // The role's unasked report is the same position, marked received.
    const auto report = Driver().GetReportedProbe();
    ASSERT_TRUE(report.has_value());
    EXPECT_TRUE(report->received);
    EXPECT_EQ(report->position, probe);
    // The newest record holds exactly the bytes of the last record sent.
    EXPECT_EQ(Driver().GetNewestRecord(), [&] {
        qel::e6::Record record{};
        std::copy(next.begin(), next.end(), record.begin());
        return record;
    }());
}

TEST_F(DobotE6Test, EmergencyStopFromAnotherThreadKeepsRepliesPaired)
{
    OpenWithFeed();
    // Counts the EmergencyStop(1) commands the fake has received.
    const auto stopsAtTheArm = [this] {
        const auto commands = arm_.Commands();
        return std::count(commands.begin(), commands.end(), "EmergencyStop(1)");
    };
    std::atomic<bool> done{false};
    // Presses stop as fast as it can, as a GUI thread would, while this thread sends GetAngle.
    std::thread gui([&] {
        while (!done) {
            Driver().EmergencyStop();
            std::this_thread::yield();
        }
    });
    // Commands from this thread go on until a good number of stops have
    // gone out between them.
    int asked = 0;
    int paired = 0;
    std::string failure;
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(20s);
    // Runs until a failure, until at least 50 asks and 20 stops, or until the scaled 20 s
    // deadline.
    while (failure.empty() && (asked < 50 || stopsAtTheArm() < 20) && std::chrono::steady_clock::now() < end) {
        try {
            ++asked;
            const auto angles = Driver().GetAngle();
            // The fake's default angles have joint 3 at -90, so a matching reply belongs to
            // GetAngle and not to a stop.
            paired += angles[2] == -90.0 ? 1 : 0;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    done = true;
    gui.join();
    EXPECT_EQ(failure, "");
    // Every GetAngle must have got its own reply.
    EXPECT_EQ(paired, asked);
    EXPECT_GE(stopsAtTheArm(), 20);
    // Every stop that went out had its own reply: the last one queued is
    // answered before the thread takes up the next.
    ASSERT_TRUE(WaitFor([&] { return Driver().GetStopsSent() == static_cast<std::uint64_t>(stopsAtTheArm()); }));
}

TEST_F(DobotE6Test, EmergencyStopNeverWaitsOnTheController)
{
    // The silence is real: the reply wait ends the command, so it is kept
    // short; the stop must return while the command still waits.
    timing_.Reply = 3s;
    OpenWithFeed();
    sondrake::test::LogCapture log;
    // A command is on its way to a controller that has stopped answering;
    // the stop waits its turn on the stop thread, not on the caller's.
    arm_.SetDashboardSilent(true);
    std::string failure;
    std::atomic<bool> commandEnded{false};
    // Sends a command that the silent controller will never answer.
    std::thread scan([&] {
        try {
            Driver().GetAngle();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        commandEnded = true;
    });
    // Waits until the fake has the GetAngle, so the stop surely comes while that command still
    // waits for its reply.
    ASSERT_TRUE(WaitFor([&] { return !arm_.Commands().empty() && arm_.Commands().back() == "GetAngle()"; }));
    EXPECT_NO_THROW(Driver().EmergencyStop());
    EXPECT_FALSE(commandEnded) << "the stop waited for the silent controller";
    scan.join();
    // The expected text names the dashboard port and Boost's message for a timed-out operation.
    const std::string timedOut = boost::asio::error::make_error_code(boost::asio::error::timed_out).message();
    const std::string lost = "Lost the Dobot's dashboard connection (port " + std::to_string(arm_.DashboardPort()) +
                             "): " + timedOut + ".";
    EXPECT_EQ(failure, lost);
    // The timed-out reply marks the dashboard connection lost.
    EXPECT_FALSE(Driver().IsConnected());

    // The queued stop found the connection lost and said so; the next one
    // fails at once with the same text.
    ASSERT_TRUE(WaitFor([&] {
        const auto lines = log.Lines();
        return std::find(lines.begin(), lines.end(), "Error: Emergency stop failed on the Dobot Magician E6: " + lost) !=
               lines.end();
    }));
    try {
        Driver().EmergencyStop();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), lost);
    }
    // No stop reached the arm.
    EXPECT_EQ(Driver().GetStopsSent(), 0u);

    // Opening again connects afresh.
    arm_.SetDashboardSilent(false);
    // Open reconnects after the loss, and a stop then reaches the arm.
    ASSERT_TRUE(Driver().Open());
    EXPECT_TRUE(Driver().IsConnected());
    Driver().EmergencyStop();
    ASSERT_TRUE(WaitFor([&] { return Driver().GetStopsSent() == 1; }));
    Driver().Close();
    EXPECT_NO_THROW(Driver().EmergencyStop()); // closed: nothing to stop
}

TEST_F(DobotE6Test, MovesEndOnlyOnceTheControllerHasRunThem)
{
    OpenWithFeed();
    // The controller stays idle at the old command id for a while after
    // each move was accepted: the step must not end there.
    arm_.SetStartDelay(15);
    StartScan(Scan({{120, 0, 0}}));
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
    const auto tool = Driver().GetToolPosition();
    // The tool stands at the cell's pose (30, 450, 150) in metres.
    EXPECT_FLOAT_EQ(tool[0], 0.03f);
    EXPECT_FLOAT_EQ(tool[1], 0.45f);
    EXPECT_FLOAT_EQ(tool[2], 0.15f);
    // A command id of at least 1 shows that the step ended only after the idle records at the old
    // id.
    EXPECT_GE(qel::e6::RecordCommandId(Driver().GetNewestRecord()), 1u);
}

TEST_F(DobotE6Test, DamagedFeedbackRecordsAreDroppedNotTaken)
{
    arm_.SetManualFeedback(true);
    sondrake::test::LogCapture log;
    ASSERT_TRUE(Driver().Open());
    const std::array<double, 6> good{330, 0, 150, -180, 0, -25};
    const std::array<double, 6> next{340, 5, 160, -180, 0, -25};
    // Between a good record and the last one come a damaged record and a stray byte.
    auto damaged = E6Fake::MakeRecord(1440, 9, {0, 0, std::numeric_limits<double>::infinity(), 0, 0, 0});
    damaged[48] = 0;
    auto stream = E6Fake::MakeRecord(1440, 5, good);
    stream.insert(stream.end(), damaged.begin(), damaged.end());
    stream.push_back(0x17); // a stray byte before the next record
    const auto last = E6Fake::MakeRecord(1440, 7, next);
    stream.insert(stream.end(), last.begin(), last.end());
    ASSERT_TRUE(arm_.SendFeedback(stream));
    ASSERT_TRUE(WaitFor([&] { return Driver().GetRecordCount() >= 2; }));
    // Two records counted means the damaged one was dropped; mode 7 and tool x 340 mm, z 160 mm
    // come from the last.
    EXPECT_EQ(Driver().GetRecordCount(), 2u);
    EXPECT_EQ(Driver().GetRobotMode(), 7u);
    EXPECT_FLOAT_EQ(Driver().GetToolPosition()[0], 0.34f);
    EXPECT_FLOAT_EQ(Driver().GetToolPosition()[2], 0.16f);
    const auto lines = log.Lines();
    // The damage and the stray byte together log the warning once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Warning: The Dobot's status feed was out of step; bytes were skipped to find the next "
                         "record."),
              1);
}

// The controller's records are read whenever they come, also after a
// silence longer than a stream read's own limit (2 s): the reader neither
// gives up on a quiet feed nor loses the record that ends the quiet.
TEST_F(DobotE6Test, ARecordAfterALongSilenceIsRead)
{
    arm_.SetManualFeedback(true);
    ASSERT_TRUE(Driver().Open());
    // The feed must be connected before the silence starts, or the silence would not test the
    // reader.
    ASSERT_TRUE(WaitFor([&] { return arm_.FeedbackConnected(); }, 30s));
    // The silence itself, not a wait for anything.
    std::this_thread::sleep_for(2500ms);
    // Sent after 2500 ms, longer than the 2 s limit of one stream read.
    ASSERT_TRUE(arm_.SendFeedback(E6Fake::MakeRecord(1440, 5, {405.0, 30.0, 170.0, -180, 0, 0})));
    ASSERT_TRUE(WaitFor([&] { return Driver().GetRecordCount() == 1; }, 30s));
    EXPECT_FLOAT_EQ(Driver().GetToolPosition()[2], 0.17f);
}

TEST_F(DobotE6Test, LostFeedEndsTheWait)
{
    // A fresh driver, so the shorter FeedStall of 300 ms applies.
    driver_.reset();
    arm_.SetStalled(false);
    timing_.FeedStall = 300ms; // the feed does stall: the limit only ends the wait sooner
    const auto network = Network();
    ASSERT_TRUE(Driver(network).Open());
    ASSERT_TRUE(WaitFor([&] { return Driver().GetRecordCount() > 0; }));
    // The fake stops streaming records.
    arm_.SetStalled(true);
    const auto state = Scan({{120, 0, 0}});
    Driver().SetState(&state);
    try {
        // The step waits on the feed and fails with the feed's port once the stall limit ends the
        // wait.
        Driver().NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Lost the Dobot's status feed (port " + std::to_string(network.FeedbackPort) + ").");
    }
}

// A status feed that never connects fails the open itself, saying so once
// with one code: it was never lost, so no scan step later calls it that.
TEST_F(DobotE6Test, AFeedThatNeverConnectsFailsTheOpen)
{
    driver_.reset();
    auto network = Network();
    // Only the feed port points nowhere; the dashboard is still the fake.
    network.FeedbackPort = E6Fake::UnusedPort();
    sondrake::test::LogCapture log;
    const std::string cause = "Could not connect to Dobot RTF on port " + std::to_string(network.FeedbackPort);
    try {
        Driver(network).Open();
        ADD_FAILURE() << "no exception";
    } catch (const qel::Error& error) {
        const std::string text = error.what();
        // The text gives the refused connection once, with a single error code, and never calls
        // the feed lost.
        EXPECT_NE(text.find(cause + ": Connection refused."), std::string::npos) << text;
        EXPECT_EQ(sondrake::test::CountErrorCodes(text), 1) << text;
        EXPECT_EQ(text.find("Lost"), std::string::npos) << text;
    }
    EXPECT_FALSE(Driver().IsConnected());
    // The reader logs its failure on its own thread.
    const auto lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Error: " + cause + "."), lines.end())
        << testing::PrintToString(lines);
}

// Expected text for a lost dashboard, with the fake's port and the socket error's message.
std::string DashboardLost(const E6Fake& arm, const boost::system::error_code& reason)
{
    return "Lost the Dobot's dashboard connection (port " + std::to_string(arm.DashboardPort()) +
           "): " + reason.message() + ".";
}

// Expected text for a lost status feed, with the fake's feed port.
std::string FeedLost(const E6Fake& arm)
{
    return "Lost the Dobot's status feed (port " + std::to_string(arm.FeedbackPort()) + ").";
}

// A scan over three cells whose controller misbehaves once two have been
// measured: the scan ends with the controller's error or names the lost
// connection, without waiting out a limit other than the failing exchange's
// own, and keeps the two measurements.
TEST_F(DobotE6Test, ControllerThatFailsMidScanEndsTheScanKeepingWhatWasMeasured)
{
    using sondrake::test::RecordingScanData;
    using sondrake::test::ScriptedAnalyzer;
    // fail breaks the fake; text gives the expected error; timing gives the driver's limits; bound
    // caps the time from failure to error; dashboardLost tells whether IsConnected must end false.
    struct Case {
        const char* name;
        std::function<void(E6Fake&)> fail;
        std::function<std::string(const E6Fake&)> text;
        qel::DobotMagicianE6::Timing timing;
        std::chrono::milliseconds bound;
        bool dashboardLost;
    };
    // A silent controller is given up after the reply wait, kept short here;
    // every other limit stays far above the bound.
    qel::DobotMagicianE6::Timing shortReply = kTiming;
    // The bound for the silent case is FeedStall, 10 s, far above this 2 s reply wait.
    shortReply.Reply = 2s;
    const std::vector<Case> cases{
        {"dashboard closed", [](E6Fake& arm) { arm.DropDashboardOnNextCommand(false); },
         [](const E6Fake& arm) { return DashboardLost(arm, boost::asio::error::make_error_code(boost::asio::error::eof)); }, kTiming, kTiming.Reply, true},
        {"dashboard closed mid-reply", [](E6Fake& arm) { arm.DropDashboardOnNextCommand(true); },
         [](const E6Fake& arm) { return DashboardLost(arm, boost::asio::error::make_error_code(boost::asio::error::eof)); }, kTiming, kTiming.Reply, true},
        {"dashboard silent", [](E6Fake& arm) { arm.SetDashboardSilent(true); },
         [](const E6Fake& arm) { return DashboardLost(arm, boost::asio::error::make_error_code(boost::asio::error::timed_out)); }, shortReply,
         shortReply.FeedStall, true},
        {"feedback closed", [](E6Fake& arm) { arm.DropFeedback(); }, FeedLost, kTiming, kTiming.FeedStall, false},
        {"move refused", [](E6Fake& arm) { arm.RefuseMovesAfter(0, -40001); },
         [](const E6Fake&) { return std::string("The Dobot refused the move (error -40001)."); }, kTiming,
         kTiming.Reply, false},
    };
    qel::ApplicationServices::StartLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fake and driver, registered as devices so GenericScanTask finds
        // them by key.
        E6Fake arm;
        auto scanner = std::make_shared<qel::DobotMagicianE6>(
            qel::E6NetworkSettings{
                .Address = "127.0.0.1", .DashboardPort = arm.DashboardPort(), .FeedbackPort = arm.FeedbackPort()},
            echo_, c.timing);
        auto analyzer = std::make_shared<ScriptedAnalyzer>(std::string("e6-") + c.name);
        ASSERT_TRUE(qel::RegisterDevice(scanner));
        ASSERT_TRUE(qel::RegisterDevice(analyzer));
        qel::DobotMagicianE6Parameters parameters;
        // Three cells in row 0, columns 120 to 118.
        for (const int column : {120, 119, 118})
            parameters.GetGrid().At(column, 0) = 0;
        qel::GenericScanArguments arguments;
        arguments.ScannerName = qel::MakeDeviceKey(*scanner);
        arguments.ScannerParameters = &parameters;
        arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
        auto data = std::make_shared<RecordingScanData>();
        {
            // The task lives in its own scope and is destroyed before the measurements are read
            // and the devices unregistered.
            qel::GenericScanTask task(data, nullptr, arguments);
            ASSERT_TRUE(task.LockResources());
            // Steps until the first two cells are measured.
            while (data->Measurements().size() < 2)
                ASSERT_TRUE(task.Step());

            c.fail(arm);
            const auto failed = std::chrono::steady_clock::now();
            std::string error;
            try {
                while (task.Step()) {
                }
            } catch (const std::exception& e) {
                error = e.what();
            }
            // The error must come before the case's bound: a closed connection is noticed sooner
            // than the wait that would expire on it.
            EXPECT_LT(std::chrono::steady_clock::now() - failed, c.bound);
            EXPECT_EQ(error, c.text(arm));
            EXPECT_EQ(scanner->IsConnected(), !c.dashboardLost);
            if (c.dashboardLost) {
                // The stop button reports the lost arm instead of waiting on it.
                const auto pressed = std::chrono::steady_clock::now();
                EXPECT_THROW(scanner->EmergencyStop(), std::runtime_error);
                // The stop must fail within half the reply wait.
                EXPECT_LT(std::chrono::steady_clock::now() - pressed, kTiming.Reply / 2);
            }
            // Finishing a failed scan without saving must not throw.
            EXPECT_NO_THROW(task.Finish(false));
            task.ReleaseResources();
        }
        const auto measurements = data->Measurements();
        ASSERT_EQ(measurements.size(), 2u);
        // Columns 120 and 119 lie one cell apart, 0.0075 in x.
        EXPECT_FLOAT_EQ(measurements[0].Position.x(), 0.45375f);
        EXPECT_FLOAT_EQ(measurements[1].Position.x(), 0.44625f);
        qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
    }
    qel::CloseLog();
}

// The controller closes the dashboard between two steps of a scan, alone
// or together with the status feed (switched off): whichever loss the driver
// meets first, the scan, and the return to zero after it, say which
// connection was lost and on which port, never the socket's bare text.
TEST_F(DobotE6Test, ControllerThatClosesTheDashboardMidScanAlwaysNamesTheLostConnection)
{
    using sondrake::test::RecordingScanData;
    using sondrake::test::ScriptedAnalyzer;
    qel::ApplicationServices::StartLog();
    // rfind at 0 tests the prefix; the size check requires at least one character of reason before
    // the final '.'.
    const auto named = [](const E6Fake& arm, const std::string& text) {
        const std::string dashboard = "Lost the Dobot's dashboard connection (port " +
                                      std::to_string(arm.DashboardPort()) + "): ";
        return (text.rfind(dashboard, 0) == 0 && text.size() > dashboard.size() + 1 && text.back() == '.') ||
               text == FeedLost(arm);
    };
    for (int round = 0; round < 10; ++round) {
        // Odd rounds close the status feed too.
        const bool feedToo = round % 2 == 1;
        SCOPED_TRACE(testing::Message() << "round " << round << (feedToo ? ", feed closed too" : ""));
        E6Fake arm;
        auto scanner = std::make_shared<qel::DobotMagicianE6>(
            qel::E6NetworkSettings{
                .Address = "127.0.0.1", .DashboardPort = arm.DashboardPort(), .FeedbackPort = arm.FeedbackPort()},
            echo_, kTiming);
        auto analyzer = std::make_shared<ScriptedAnalyzer>("e6-vanish-" + std::to_string(round));
        ASSERT_TRUE(qel::RegisterDevice(scanner));
        ASSERT_TRUE(qel::RegisterDevice(analyzer));
        qel::DobotMagicianE6Parameters parameters;
        for (const int column : {120, 119, 118})
            parameters.GetGrid().At(column, 0) = 0;
        qel::GenericScanArguments arguments;
        arguments.ScannerName = qel::MakeDeviceKey(*scanner);
        arguments.ScannerParameters = &parameters;
        arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
        auto data = std::make_shared<RecordingScanData>();
        {
            qel::GenericScanTask task(data, nullptr, arguments);
            ASSERT_TRUE(task.LockResources());
            // One step measures the first cell.
            ASSERT_TRUE(task.Step());
            ASSERT_EQ(data->Measurements().size(), 1u);

            arm.DropDashboardNow(feedToo);
            std::string error;
            try {
                // At most 10 more steps; a scan still running after them means the loss went
                // unnoticed.
                for (int turn = 0; turn < 10 && task.Step(); ++turn) {
                }
                ADD_FAILURE() << "the scan went on without its controller";
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_TRUE(named(arm, error)) << error;
            try {
                // Finish may throw after the loss; if it does, its text must also name the
                // connection.
                task.Finish(false);
            } catch (const std::exception& e) {
                EXPECT_TRUE(named(arm, e.what())) << e.what();
            }
            task.ReleaseResources();
        }
        // The first cell's measurement survives the loss.
        EXPECT_GE(data->Measurements().size(), 1u);
        qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
    }
    qel::CloseLog();
}

TEST_F(DobotE6Test, MoveThatNeverEndsIsGivenUp)
{
    timing_.MoveLimit = 1000ms; // the feed stays fresh: only this limit ends the wait
    OpenWithFeed();
    StartScan(Scan({{120, 0, 0}}));
    // Mode 7 is not the idle mode 5, so the move never counts as done.
    arm_.SetMode(7);
    try {
        Driver().NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        // Only the start of the text is fixed.
        EXPECT_EQ(std::string(error.what()).rfind("The robot did not finish its move within ", 0), 0u) << error.what();
    }
}

TEST_F(DobotE6Test, NothingListeningAtTheConfiguredAddress)
{
    const qel::E6NetworkSettings network{
        .Address = "127.0.0.1", .DashboardPort = E6Fake::UnusedPort(), .FeedbackPort = E6Fake::UnusedPort()};
    auto& arm = Driver(network);
    // IsAvailable asks the echo, which never answers, so it is false after one echo to the
    // configured address.
    EXPECT_FALSE(arm.IsAvailable());
    EXPECT_EQ(echo_.addresses, std::vector<std::string>{"127.0.0.1"});
    try {
        arm.Open();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        // The failed open names the dashboard port, and no command reaches the fake.
        EXPECT_EQ(error.what(), "Could not connect to Dobot on port " + std::to_string(network.DashboardPort));
    }
    EXPECT_FALSE(arm.IsConnected());
    EXPECT_TRUE(arm_.Commands().empty());
}

TEST_F(DobotE6Test, EnumerateFollowsTheNetworkSettings)
{
    qel::NetworkSettings settings;
    auto arms = qel::DobotMagicianE6::Enumerate(settings);
    // Default settings give one unconnected arm at the built-in address and ports.
    ASSERT_EQ(arms.size(), 1u);
    EXPECT_EQ(arms[0]->GetNetwork().Address, "192.168.5.1");
    EXPECT_EQ(arms[0]->GetNetwork().DashboardPort, 29999);
    EXPECT_EQ(arms[0]->GetNetwork().FeedbackPort, 30004);
    EXPECT_FALSE(arms[0]->IsConnected());

    settings.E6 = Network();
    arms = qel::DobotMagicianE6::Enumerate(settings);
    ASSERT_EQ(arms.size(), 1u);
    EXPECT_EQ(arms[0]->GetNetwork().Address, "127.0.0.1");
    EXPECT_EQ(arms[0]->GetNetwork().FeedbackPort, arm_.FeedbackPort());
    // QueryInfo reads the arm's name from the fake.
    arms[0]->QueryInfo();
    EXPECT_EQ(arms[0]->GetName(), "Pellix-DBM-E6");

    settings.E6.reset(); // switched off by a malformed file
    // Without E6 settings no arm is listed.
    EXPECT_TRUE(qel::DobotMagicianE6::Enumerate(settings).empty());

    // The program's own call reads the data folder's file, which every test
    // process points at loopback.
    arms = qel::DobotMagicianE6::Enumerate();
    ASSERT_EQ(arms.size(), 1u);
    EXPECT_EQ(arms[0]->GetNetwork().Address, "127.0.0.1");
}

} // namespace
