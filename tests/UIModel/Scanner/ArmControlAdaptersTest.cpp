/*
 * Checks the arm-control adapters that MakeArmControl builds over two drivers. The first is the
 * Magician driver, which talks to a fake on a pseudo-terminal port. The second is the E6 driver,
 * which talks to a fake on loopback dashboard and feedback ports. Each fixture opens its driver,
 * wraps it in an adapter and then clears the fake's recorded traffic, so tests see only what they
 * cause. Tests check the recorded frames or commands, and check that the other model's commands
 * throw std::logic_error. Some tests then move the adapter into ArmCommands with recording prompts
 * and host to check panel behaviour.
 */
#include "UIModel/Scanner/ArmControl.hpp"

#include "ArmTestSupport.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "SDX/System/Ping.hpp"
#include "UIModel/Scanner/ArmCommands.hpp"
#include "common/TimeScale.hpp"

#include <fakes/E6Fake.hpp>
#include <fakes/MagicianFake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::E6Fake;
using sondrake::test::MagicianFake;
using sondrake::test::RecordingHost;
using sondrake::test::RecordingPrompts;
using Model = qel::IArmControl::Model;

// The Magician's frame identifiers the controls use.
constexpr std::uint8_t kRail = 3;
// CommandIds filters out kPose and kRailPose because the driver sends them as its own polls.
constexpr std::uint8_t kPose = 10;
constexpr std::uint8_t kRailPose = 13;
constexpr std::uint8_t kAlarms = 20;
constexpr std::uint8_t kHome = 31;
constexpr std::uint8_t kJog = 73;
constexpr std::uint8_t kRailMove = 86;

// Every test runs between InitializeContext and ShutdownContext; derived fixtures call this SetUp
// first and this TearDown last.
class QelContext : public ::testing::Test {
protected:
    void SetUp() override { qel::InitializeContext(); }
    void TearDown() override { qel::ShutdownContext(); }
};

// ---- Dobot Magician on a pseudo-terminal -------------------------------------

class MagicianAdapterTest : public QelContext {
protected:
    // These deadlines bound how long a test can wait on an arm that does not answer.
    static constexpr qel::DobotMagician::Timing kTiming{.MoveDeadline = 500ms,
                                                        .RailMoveDeadline = 500ms,
                                                        .StopPause = 1000ms,
                                                        .PollPeriod = 20ms};
    void SetUp() override
    {
        QelContext::SetUp();
        // Open must succeed on the fake's port before the adapter is made; otherwise ASSERT_TRUE
        // ends the test here.
        driver_ = std::make_shared<qel::DobotMagician>(fake_.Port(), "/nonexistent-sys", kTiming);
        ASSERT_TRUE(driver_->Open());
        arm_ = qel::MakeArmControl(driver_);
        // Clearing here drops whatever Open exchanged, so frame counts in tests start at zero.
        fake_.ClearFrames();
    }
    void TearDown() override
    {
        // The adapter is released before the driver it wraps, and both are released before the
        // context shuts down.
        arm_.reset();
        driver_.reset();
        QelContext::TearDown();
    }
    // The frames of one identifier the arm received.
    std::vector<MagicianFake::Frame> FramesOf(std::uint8_t id) const
    {
        std::vector<MagicianFake::Frame> found;
        for (const auto& frame : fake_.Frames()) {
            if (frame.Id == id)
                found.push_back(frame);
        }
        return found;
    }

    // What the arm received besides the driver's own pose and rail polls.
    std::vector<std::uint8_t> CommandIds() const
    {
        std::vector<std::uint8_t> ids = fake_.Ids();
        // std::erase_if needs C++20 and removes every poll id in place.
        std::erase_if(ids, [](std::uint8_t id) { return id == kPose || id == kRailPose; });
        return ids;
    }

    MagicianFake fake_;
    std::shared_ptr<qel::DobotMagician> driver_;
    std::unique_ptr<qel::IArmControl> arm_;
};

TEST_F(MagicianAdapterTest, CommandsReachTheArmAsItsFrames)
{
    ASSERT_NE(arm_, nullptr);
    EXPECT_EQ(arm_->GetModel(), Model::Magician);
    EXPECT_TRUE(arm_->IsConnected());

    EXPECT_FALSE(arm_->IsHomed());
    arm_->Home();
    EXPECT_TRUE(arm_->IsHomed());
    EXPECT_EQ(FramesOf(kHome).size(), 1u);

    arm_->StartJog(3);
    arm_->StopJog();
    const auto jogs = FramesOf(kJog);
    ASSERT_EQ(jogs.size(), 2u);
    // StartJog(3) sends {0, 3}, and StopJog sends the same frame with 0 in place of 3.
    EXPECT_EQ(jogs[0].Payload, (std::vector<std::uint8_t>{0, 3}));
    EXPECT_EQ(jogs[1].Payload, (std::vector<std::uint8_t>{0, 0}));

    // The fake must report the rail as enabled for IsRailEnabled to read back true.
    fake_.SetRail(true);
    arm_->SetRailEnabled(true);
    ASSERT_FALSE(FramesOf(kRail).empty());
    EXPECT_EQ(FramesOf(kRail)[0].Payload, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(arm_->IsRailEnabled());

    arm_->MoveWithRail(qel::RailColumnTarget(30));
    const auto moves = FramesOf(kRailMove);
    ASSERT_EQ(moves.size(), 1u);
    // At least 21 bytes are needed so that the float at offset 17 covers bytes 17 to 20.
    ASSERT_GE(moves[0].Payload.size(), 21u);
    // For RailColumnTarget(30), the floats at offsets 1, 9 and 17 are 237.5, 50 and 708.75.
    EXPECT_NEAR(MagicianFake::FloatAt(moves[0].Payload, 1), 237.5f, 1e-3);
    EXPECT_NEAR(MagicianFake::FloatAt(moves[0].Payload, 9), 50.0f, 1e-3);
    EXPECT_NEAR(MagicianFake::FloatAt(moves[0].Payload, 17), 708.75f, 1e-3);

    // The E6's own commands are refused without a word to the arm.
    fake_.ClearFrames();
    // The frames were cleared just above, so an empty CommandIds afterwards shows that neither
    // refused call sent anything.
    EXPECT_THROW(arm_->AlignProbe(), std::logic_error);
    EXPECT_THROW(arm_->MoveRelative({1, 0, 0, 0, 0, 0}, 7.5), std::logic_error);
    EXPECT_TRUE(CommandIds().empty());
}

TEST_F(MagicianAdapterTest, AlarmsAreReadDescribedAndCleared)
{
    EXPECT_EQ(arm_->ReadError(), std::nullopt);
    // With one nonzero alarm byte, ReadError must return a description rather than nullopt.
    fake_.SetAlarms({0, 4, 0, 0, 0, 0, 0, 0});
    const auto error = arm_->ReadError();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Attempted to move out of range"), std::string::npos) << *error;

    arm_->ClearErrors();
    const auto alarmFrames = FramesOf(kAlarms);
    // The frames are the ReadError calls on the two lines above and the write from ClearErrors;
    // bit 0 of Control is 0 for the reads and 1 for the write.
    ASSERT_EQ(alarmFrames.size(), 3u); // read, read, write
    EXPECT_EQ(alarmFrames[0].Control & 1, 0);
    EXPECT_EQ(alarmFrames[2].Control & 1, 1); // the write that clears
    EXPECT_EQ(arm_->ReadError(), std::nullopt);
}

// The real driver stops answering: the panel's poll drops it, and the
// commands no longer reach it.
TEST_F(MagicianAdapterTest, ASilentArmIsDroppedByThePolling)
{
    RecordingPrompts prompts;
    RecordingHost host;
    qel::DobotMagicianParameters parameters;
    parameters.SetUseSlidingRail(true);
    // The adapter moves into ArmCommands, which leaves arm_ null so TearDown's reset does nothing.
    // The rail setting makes Poll read the rail as well.
    qel::ArmCommands commands(Model::Magician, std::move(arm_), &parameters, prompts, host);
    commands.Poll();
    EXPECT_EQ(host.drops, 0);

    fake_.SetSilent(true);
    commands.Poll(); // the rail query inside the position read times out
    EXPECT_EQ(host.drops, 1);
    fake_.ClearFrames();
    commands.ClearErrors();
    commands.MoveRail(true);
    // ClearErrors and MoveRail each show the interruption box once, and neither reaches the arm.
    EXPECT_EQ(prompts.Texts(), (std::vector<std::string>(2, "Connection with Dobot was interrupted.")));
    EXPECT_TRUE(CommandIds().empty());
}

// ---- Dobot Magician E6 on loopback ---------------------------------------------

// Echo requests are never sent.
class NoEcho final : public qel::IIcmpEcho {
public:
    // Every echo reports TimedOut, whatever the address or payload.
    qel::EchoOutcome Echo(const boost::asio::ip::address_v4&, std::span<const std::uint8_t>, int) override
    {
        return qel::EchoOutcome::TimedOut;
    }
};

class E6AdapterTest : public QelContext {
protected:
    static constexpr qel::DobotMagicianE6::Timing kTiming{.ModePoll = 10ms, .FeedStall = 300ms, .MoveLimit = 1000ms};

    void SetUp() override
    {
        QelContext::SetUp();
        const qel::E6NetworkSettings network{
            .Address = "127.0.0.1", .DashboardPort = fake_.DashboardPort(), .FeedbackPort = fake_.FeedbackPort()};
        driver_ = std::make_shared<qel::DobotMagicianE6>(network, echo_, kTiming);
        ASSERT_TRUE(driver_->Open());
        // Open alone does not wait for feedback, so this loop waits, bounded by Scaled(5s), until
        // at least one record has arrived before the adapter is built.
        const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(5s);
        while (driver_->GetRecordCount() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        ASSERT_GT(driver_->GetRecordCount(), 0u);
        arm_ = qel::MakeArmControl(driver_);
        // Commands sent while connecting are cleared so that Sent only finds those the test
        // causes.
        fake_.ClearCommands();
    }
    void TearDown() override
    {
        arm_.reset();
        driver_.reset();
        QelContext::TearDown();
    }
    // Waits (bounded) until records fed after now have arrived.
    void WaitForFreshRecords()
    {
        const std::uint64_t before = driver_->GetRecordCount();
        const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(5s);
        // Three records past the count taken at the start ensure the fake's new values have been
        // fed. On timeout this returns quietly and the test's expectation decides.
        while (driver_->GetRecordCount() < before + 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
    }
    bool Sent(const std::string& command) const
    {
        const auto commands = fake_.Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    E6Fake fake_;
    NoEcho echo_;
    std::shared_ptr<qel::DobotMagicianE6> driver_;
    std::unique_ptr<qel::IArmControl> arm_;
};

TEST_F(E6AdapterTest, ZeroingSetsTheFlagThePackPoseClears)
{
    ASSERT_NE(arm_, nullptr);
    EXPECT_EQ(arm_->GetModel(), Model::MagicianE6);
    EXPECT_FALSE(arm_->IsHomed());
    arm_->Home();
    EXPECT_TRUE(arm_->IsHomed());
    EXPECT_TRUE(driver_->IsAtZero());
    // Home must produce at least one move on the fake, not just set the flag.
    EXPECT_FALSE(fake_.Moves().empty());
    arm_->ForgetHome();
    EXPECT_FALSE(driver_->IsAtZero());

    // Rail and jog are Magician commands, so the E6 adapter throws before sending anything.
    EXPECT_THROW(arm_->SetRailEnabled(true), std::logic_error);
    EXPECT_THROW(arm_->StartJog(0), std::logic_error);
}

TEST_F(E6AdapterTest, AnArrowWithStep7point5MovesSevenAndAHalfMillimetresAlongX)
{
    // ArmJogOffsets(0) scaled by 7.5 gives +7.5 on the first axis; ArmJogOffsets(5) with step 0.5
    // gives −0.5 on the third.
    arm_->MoveRelative(qel::ArmJogOffsets(0), 7.5);
    EXPECT_TRUE(Sent(qel::e6::RelativeMove({7.5, 0, 0, 0, 0, 0}))) << ::testing::PrintToString(fake_.Commands());
    arm_->MoveRelative(qel::ArmJogOffsets(5), 0.5);
    EXPECT_TRUE(Sent(qel::e6::RelativeMove({0, 0, -0.5, 0, 0, 0}))) << ::testing::PrintToString(fake_.Commands());
}

TEST_F(E6AdapterTest, ErrorStateFromTheModeAndTheJoints)
{
    struct Case {
        const char* name;
        // The mode is optional, so a case could leave the fake without a mode to report.
        std::optional<std::uint32_t> mode;
        std::string angles;
        bool inError;
    };
    // The last case keeps the idle mode but sets joint 3 to 0, which the case name treats as above
    // the limit; the joints alone must flag the error.
    const std::vector<Case> cases{
        {"idle", 5u, "0,10,-90,0,0,0", false},
        {"error mode", 9u, "0,10,-90,0,0,0", true},
        {"collision", 11u, "0,10,-90,0,0,0", true},
        {"joint 3 above 0", 5u, "0,10,0,0,0,0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.SetMode(c.mode);
        fake_.SetValues("GetAngle", c.angles);
        // Without fresh records, ReadError could still see the previous case's mode and angles.
        WaitForFreshRecords();
        EXPECT_EQ(arm_->ReadError().has_value(), c.inError);
    }
}

// The commands on the real driver: an arrow moves only once the arm was
// zeroed, and the pack pose takes the zeroed flag away again.
TEST_F(E6AdapterTest, ArrowsNeedZeroingOnTheRealDriver)
{
    RecordingPrompts prompts;
    RecordingHost host;
    // The E6 takes no Magician parameters, so nullptr is passed.
    qel::ArmCommands commands(Model::MagicianE6, std::move(arm_), nullptr, prompts, host);
    const std::string jog = qel::e6::RelativeMove({7.5, 0, 0, 0, 0, 0});

    // Before Home the arrow is refused, and the relative move is never sent.
    EXPECT_FALSE(commands.PressArrow(0, 7.5));
    EXPECT_FALSE(Sent(jog));
    commands.Home();
    EXPECT_TRUE(driver_->IsAtZero());
    EXPECT_TRUE(commands.PressArrow(0, 7.5));
    EXPECT_TRUE(Sent(jog));

    commands.PackPose();
    EXPECT_FALSE(driver_->IsAtZero());
    fake_.ClearCommands();
    // Once PackPose clears the zeroed flag, the arrow is refused again. No command reaches the
    // fake, and a box names the reason.
    EXPECT_FALSE(commands.PressArrow(0, 7.5));
    EXPECT_TRUE(fake_.Commands().empty());
    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes.back().text,
              "Could not move Dobot: Dobot is not zeroed. Please zero the Dobot and try again.");
}

} // namespace
