#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"

#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "SDX/System/Ping.hpp"

#include <SDX/Visa/LogCapture.hpp>
#include <fakes/E6Fake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::E6Fake;

// ---- dashboard texts ------------------------------------------------------

TEST(DobotReplyParse, RepliesOfTheController)
{
    struct Case {
        const char* text;
        int id;
        std::vector<std::string> values;
        std::string echo;
        std::vector<std::string> arguments;
    };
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
    EXPECT_EQ(qel::e6::SetupPoseMove({330.0, 0.0, 150.0, -180.0, 0.0, -25.0}),
              "MovJ(pose={330,0,150,-180,0,-25},user=0,tool=0,a=25,v=25,cp=100)");
    EXPECT_EQ(qel::e6::SetupJointMove({-90.0, 0.0, -140.0, -40.0, 0.0, 0.0}),
              "MovJ(joint={-90,0,-140,-40,0,0},user=0,tool=0,a=25,v=25,cp=100)");
    EXPECT_EQ(qel::e6::ScanPoseMove({30.0, 450.0, 152.5, -180.0, 0.0, 65.0}),
              "MovJ(pose={30,450,152.5,-180,0,65},user=0, tool=0, a=70, v=70, cp=0)");
    EXPECT_EQ(qel::e6::RelativeMove({1, -2, 0.25, 0, 0, 0}), "RelMovJUser(1,-2,0.25,0,0,0)");
}

// ---- the driver against the fake controller ------------------------------

// Echo requests are recorded and never answered: no packet is sent.
class RecordingEcho final : public qel::IIcmpEcho {
public:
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

class DobotE6Test : public ::testing::Test {
protected:
    static constexpr qel::DobotMagicianE6::Timing kTiming{.ModePoll = 10ms, .FeedStall = 300ms, .MoveLimit = 1000ms};

    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override
    {
        driver_.reset();
        qel::ShutdownContext();
    }

    qel::E6NetworkSettings Network() const
    {
        return {.Address = "127.0.0.1", .DashboardPort = arm_.DashboardPort(), .FeedbackPort = arm_.FeedbackPort()};
    }
    qel::DobotMagicianE6& Driver() { return Driver(Network()); }
    qel::DobotMagicianE6& Driver(const qel::E6NetworkSettings& network)
    {
        if (!driver_)
            driver_ = std::make_unique<qel::DobotMagicianE6>(network, echo_, kTiming);
        return *driver_;
    }
    // Opens and waits (bounded) for the first status record.
    void OpenWithFeed()
    {
        ASSERT_TRUE(Driver().Open());
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (Driver().GetRecordCount() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ASSERT_GT(Driver().GetRecordCount(), 0u);
    }
    // A scan of the cells (column, row, height mm) of the E6 grid, level 1.
    static qel::DobotMagicianE6State Scan(std::vector<std::array<int, 3>> cells, bool interleaved = false,
                                          bool all = false)
    {
        qel::DobotMagicianE6Parameters parameters;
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
        arm_.ClearCommands();
    }

    E6Fake arm_;
    RecordingEcho echo_;
    std::unique_ptr<qel::DobotMagicianE6> driver_;
};

TEST_F(DobotE6Test, OpenTakesControl)
{
    OpenWithFeed();
    EXPECT_EQ(arm_.Commands(), (std::vector<std::string>{"RequestControl()", "PowerOn()", "EnableRobot()"}));
    EXPECT_TRUE(Driver().IsConnected());
    Driver().Close();
    EXPECT_FALSE(Driver().IsConnected());
}

TEST_F(DobotE6Test, FirstPositionOfAFullGrid)
{
    OpenWithFeed();
    StartScan(Scan({}, false, true));
    ASSERT_EQ(Driver().NextScanPosition(), qel::ScanStatus::Measure);
    EXPECT_EQ(arm_.Moves(), std::vector<std::string>{"MovJ(pose={30,450,150,-180,0,-25},user=0, tool=0, a=70, v=70, cp=0)"});
    const auto position = Driver().GetPosition();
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
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end &&
               (Driver().GetRobotMode() != 5 || Driver().GetToolPosition()[0] != 0.33f))
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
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
        try {
            Driver().NextScanPosition();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.step);
        }
        try {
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
        arm_.SetErrorId("RequestControl", c.id);
        try {
            Driver().Open();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.text);
        }
    }
    arm_.SetErrorId("RequestControl", 0);
    arm_.SetErrorId("PowerOn", -1);
    driver_.reset();
    EXPECT_THROW(Driver().Open(), std::runtime_error);
}

TEST_F(DobotE6Test, JointAngles)
{
    OpenWithFeed();
    EXPECT_TRUE(Driver().CheckAngles());
    arm_.SetValues("GetAngle", "0,10,0,0,0,0"); // joint 3 must be below 0
    EXPECT_FALSE(Driver().CheckAngles());
    arm_.SetValues("GetAngle", "0,10,-90,0,0,360");
    EXPECT_FALSE(Driver().CheckAngles());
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
    arm_.SetManualFeedback(true);
    ASSERT_TRUE(Driver().Open());
    const std::array<double, 6> first{1, 2, 3, 4, 5, 6};
    const std::array<double, 6> second{11, 12, 13, 14, 15, 16};

    const auto waitFor = [this](std::uint64_t count) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (Driver().GetRecordCount() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        return Driver().GetRecordCount() == count;
    };

    // A full record, then one of 1000 bytes: the rest of the record is zero.
    ASSERT_TRUE(arm_.SendFeedback(E6Fake::MakeRecord(1440, 7, first)));
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(Driver().GetNewestRecord()[1439], 0);
    auto full = E6Fake::MakeRecord(1440, 7, first);
    full[1439] = 0x5A;
    ASSERT_TRUE(arm_.SendFeedback(full));
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(Driver().GetNewestRecord()[1439], 0x5A);
    ASSERT_TRUE(arm_.SendFeedback(E6Fake::MakeRecord(1000, 9, second)));
    ASSERT_TRUE(waitFor(3));
    const auto shortRecord = Driver().GetNewestRecord();
    EXPECT_EQ(Driver().GetRobotMode(), 9u);
    for (std::size_t i = 1000; i < shortRecord.size(); ++i)
        ASSERT_EQ(shortRecord[i], 0) << "byte " << i;

    // 1440 + 700 bytes, then 740: two records, the second whole.
    auto stream = E6Fake::MakeRecord(1440, 7, first);
    const auto next = E6Fake::MakeRecord(1440, 5, second);
    stream.insert(stream.end(), next.begin(), next.begin() + 700);
    ASSERT_TRUE(arm_.SendFeedback(stream));
    ASSERT_TRUE(waitFor(4));
    ASSERT_TRUE(arm_.SendFeedback(std::vector<std::uint8_t>(next.begin() + 700, next.end())));
    ASSERT_TRUE(waitFor(5));
    EXPECT_EQ(Driver().GetRobotMode(), 5u);
    const auto tool = Driver().GetToolPosition();
    EXPECT_FLOAT_EQ(tool[0], 0.011f);
    EXPECT_FLOAT_EQ(tool[1], 0.012f);
    EXPECT_FLOAT_EQ(tool[2], 0.013f);
    const auto probe = Driver().GetProbePosition();
    EXPECT_FLOAT_EQ(probe[0], 0.012f);
    EXPECT_FLOAT_EQ(probe[1], (11.0f - 330.0f) / 7.5f * 0.0075f);
    EXPECT_FLOAT_EQ(probe[2], (13.0f - 150.0f) / 7.5f * 0.0075f);
    EXPECT_EQ(Driver().GetNewestRecord(), [&] {
        qel::e6::Record record{};
        std::copy(next.begin(), next.end(), record.begin());
        return record;
    }());
}

TEST_F(DobotE6Test, EmergencyStopFromAnotherThreadKeepsRepliesPaired)
{
    OpenWithFeed();
    std::atomic<bool> done{false};
    int stops = 0;
    std::thread gui([&] {
        while (!done) {
            Driver().EmergencyStop();
            ++stops;
        }
    });
    int paired = 0;
    std::string failure;
    for (int i = 0; i < 200 && failure.empty(); ++i) {
        try {
            const auto angles = Driver().GetAngle();
            paired += angles[2] == -90.0 ? 1 : 0;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    done = true;
    gui.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(paired, 200);
    EXPECT_GT(stops, 0);
    const auto commands = arm_.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "EmergencyStop(1)"), stops);
}

TEST_F(DobotE6Test, LostFeedEndsTheWait)
{
    for (const bool stalled : {true, false}) {
        SCOPED_TRACE(stalled ? "stalled feed" : "nothing on the feedback port");
        driver_.reset();
        arm_.SetStalled(false);
        auto network = Network();
        if (!stalled)
            network.FeedbackPort = E6Fake::UnusedPort();
        sondrake::test::LogCapture log;
        ASSERT_TRUE(Driver(network).Open());
        if (stalled) {
            const auto end = std::chrono::steady_clock::now() + 5s;
            while (Driver().GetRecordCount() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(2ms);
            arm_.SetStalled(true);
        }
        const auto state = Scan({{120, 0, 0}});
        Driver().SetState(&state);
        try {
            Driver().NextScanPosition();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "Lost the Dobot's status feed (port " + std::to_string(network.FeedbackPort) + ").");
        }
        if (!stalled) {
            const auto lines = log.Lines();
            const std::string expected =
                "Error: Could not connect to Dobot RTF on port " + std::to_string(network.FeedbackPort) + ".";
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << testing::PrintToString(lines);
        }
    }
}

TEST_F(DobotE6Test, MoveThatNeverEndsIsGivenUp)
{
    OpenWithFeed();
    StartScan(Scan({{120, 0, 0}}));
    arm_.SetMode(7);
    try {
        Driver().NextScanPosition();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("The robot did not finish its move within ", 0), 0u) << error.what();
    }
}

TEST_F(DobotE6Test, NothingListeningAtTheConfiguredAddress)
{
    const qel::E6NetworkSettings network{
        .Address = "127.0.0.1", .DashboardPort = E6Fake::UnusedPort(), .FeedbackPort = E6Fake::UnusedPort()};
    auto& arm = Driver(network);
    EXPECT_FALSE(arm.IsAvailable());
    EXPECT_EQ(echo_.addresses, std::vector<std::string>{"127.0.0.1"});
    try {
        arm.Open();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Could not connect to Dobot on port " + std::to_string(network.DashboardPort));
    }
    EXPECT_FALSE(arm.IsConnected());
    EXPECT_TRUE(arm_.Commands().empty());
}

TEST_F(DobotE6Test, EnumerateFollowsTheNetworkSettings)
{
    qel::NetworkSettings settings;
    auto arms = qel::DobotMagicianE6::Enumerate(settings);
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
    arms[0]->QueryInfo();
    EXPECT_EQ(arms[0]->GetName(), "Pellix-DBM-E6");

    settings.E6.reset(); // switched off by a malformed file
    EXPECT_TRUE(qel::DobotMagicianE6::Enumerate(settings).empty());

    // The program's own call reads the data folder's file, which every test
    // process points at loopback.
    arms = qel::DobotMagicianE6::Enumerate();
    ASSERT_EQ(arms.size(), 1u);
    EXPECT_EQ(arms[0]->GetNetwork().Address, "127.0.0.1");
}

} // namespace
