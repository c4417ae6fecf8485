/*
 * Tests for ArmCommands, which turn an arm panel's buttons into confirmations, calls to the arm
 * and message boxes. The fixture's Make builds fresh commands over a ScriptedArm whose shared
 * script records each call by name, can fail a named call with a message or in an odd way, and
 * holds the homed flag, errors and positions the fake arm reports. Boxes and number questions go
 * to RecordingPrompts, which answers from preset answers; repaints, heights, rail changes and
 * drops go to RecordingHost. Helpers such as Box and Failure build the expected boxes, so each
 * test compares the whole sequence of boxes shown and calls sent. Jog offsets and rail targets are
 * checked as plain functions.
 */
#include "UIModel/Scanner/ArmCommands.hpp"

#include "ArmTestSupport.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include <fakes/ScriptedArm.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Model = qel::IArmControl::Model;
using Icon = qel::ArmBox::Icon;
using Buttons = qel::ArmBox::Buttons;
using sondrake::test::ArmScript;
using sondrake::test::RecordingHost;
using sondrake::test::RecordingPrompts;
using sondrake::test::ScriptedArm;
using Calls = std::vector<std::string>;

// Shared ending of each Model::MagicianE6 confirmation below.
const std::string kTail =
    "Please ensure that the area is clear, and that the Dobot does not make contact with anything. If it cannot "
    "find a solution it will enter an error state. If this happens please clear the error, move the Dobot to "
    "another position using Drag mode, and try again.";
// The confirmation Model::Magician shows before homing; it does not use kTail.
const std::string kHoming =
    "DOBOT Magician\n\nThe DOBOT Magician is about to start the calibration. Clear the area around the DOBOT "
    "Magician and make sure it does not make contact with any objects during this time.\n\nPlease wait for the "
    "audible beep before moving the robotic arm.\n\nPress \"OK\" to proceed or \"Cancel\" to stop.";
const std::string kZero = "The Dobot is going to attempt to move to cell 0,0. " + kTail;
const std::string kAlign = "The Dobot is going to attempt to straighten its tool pointing down. " + kTail;
const std::string kPack = "The Dobot is going to attempt to move to its compact pack pose. " + kTail;
const std::string kLock = "The Dobot is going to attempt to lock. " + kTail;
// Shown after OK on Attach Probe, between the Disable and Enable calls.
const std::string kAttachNow = "Please attach the probe and press ok when done. The robot will re-enable itself and "
                               "move to the zero point.";
// Appended to every refusal after the pack pose, until Home runs again.
const std::string kNotZeroed = "Dobot is not zeroed. Please zero the Dobot and try again.";

// Defaults are an OK button, not centred, not on the panel, the usual title; boxes are compared
// whole, so each field must match.
qel::ArmBox Box(std::string text, Icon icon, Buttons buttons = Buttons::Ok, bool centre = false, bool onPanel = false,
                std::string title = "Sondrake")
{
    qel::ArmBox box;
    box.text = std::move(text);
    box.title = std::move(title);
    box.icon = icon;
    box.buttons = buttons;
    box.centre = centre;
    box.onPanel = onPanel;
    return box;
}

// Exclamation icon with OK and Cancel, asked before each confirmed command.
qel::ArmBox Confirmation(std::string text)
{
    return Box(std::move(text), Icon::Exclamation, Buttons::OkCancel);
}

// Error icon with OK only, shown when a call to the arm fails.
qel::ArmBox Failure(std::string text)
{
    return Box(std::move(text), Icon::Error);
}

// The jog and alarm boxes: no icon of their own, centred on the panel.
qel::ArmBox OnPanel(std::string text)
{
    return Box(std::move(text), Icon::None, Buttons::Ok, true, true);
}

// Has its own title; each command that needs the arm shows it once the arm has been dropped.
qel::ArmBox Interrupted()
{
    return Box("Connection with Dobot was interrupted.", Icon::Exclamation, Buttons::Ok, false, false,
               "Connection Error");
}

// Commands over a scripted arm that the panel holds.
class ArmCommandsTest : public ::testing::Test {
protected:
    // Each call replaces the script and the commands, destroying the previous ArmCommands, so a
    // reference from an earlier Make must not be used afterwards. Only Model::Magician gets the
    // parameters; Model::MagicianE6 gets nullptr.
    qel::ArmCommands& Make(Model model)
    {
        auto [arm, script] = ScriptedArm::Make(model);
        script_ = script;
        commands_ = std::make_unique<qel::ArmCommands>(model, std::move(arm),
                                                       model == Model::Magician ? &parameters_ : nullptr, prompts_,
                                                       host_);
        return *commands_;
    }
    ArmScript& Script() { return *script_; }

    // Outlives every commands_ made by Make, so options set on it carry over from one case to the
    // next.
    qel::DobotMagicianParameters parameters_;
    RecordingPrompts prompts_;
    RecordingHost host_;
    // Shared with the arm Make hands to the commands, so the test can read its calls and set its
    // answers.
    std::shared_ptr<ArmScript> script_;
    std::unique_ptr<qel::ArmCommands> commands_;
};

using Command = std::function<void(qel::ArmCommands&)>;

// Each command is wrapped in a std::function so the case tables can hold it.
const Command kHome = [](qel::ArmCommands& c) { c.Home(); };
const Command kAlignProbe = [](qel::ArmCommands& c) { c.AlignProbe(); };
const Command kPackPose = [](qel::ArmCommands& c) { c.PackPose(); };
const Command kAttachProbe = [](qel::ArmCommands& c) { c.AttachProbe(); };
const Command kClearErrors = [](qel::ArmCommands& c) { c.ClearErrors(); };

// ---- confirmed commands ---------------------------------------------------

TEST_F(ArmCommandsTest, ConfirmedCommandsSendTheirCallsOnOkAndNothingOnCancel)
{
    struct Case {
        const char* name;
        Model model;
        Command command;
        std::string confirmation;
        Calls calls;
        std::vector<qel::ArmBox> furtherBoxes;
        bool homedAfter;
    };
    // On Model::MagicianE6, kHome confirms as zeroing the probe; the other commands query IsHomed
    // first. Pack Pose ends with ForgetHome, leaving the arm unzeroed, and Attach Probe shows
    // kAttachNow between Disable and Enable.
    const std::vector<Case> cases{
        {"Homing", Model::Magician, kHome, kHoming, {"Home"}, {}, true},
        {"Zero Probe", Model::MagicianE6, kHome, kZero, {"Home"}, {}, true},
        {"Align Probe", Model::MagicianE6, kAlignProbe, kAlign, {"IsHomed", "AlignProbe"}, {}, true},
        {"Pack Pose", Model::MagicianE6, kPackPose, kPack, {"IsHomed", "MoveToPackPose", "ForgetHome"}, {}, false},
        {"Attach Probe",
         Model::MagicianE6,
         kAttachProbe,
         kLock,
         {"IsHomed", "Disable", "Enable"},
         {Box(kAttachNow, Icon::Exclamation)},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(ok ? "OK" : "Cancel");
            qel::ArmCommands& commands = Make(c.model);
            // Model::MagicianE6 starts zeroed so its IsHomed check passes; Model::Magician starts
            // unhomed, which its Home does not check.
            Script().homed = c.model == Model::MagicianE6; // zeroed before
            // Reset on each pass, so the single answer goes to this command's confirmation.
            prompts_ = {};
            prompts_.answers = {ok};
            c.command(commands);

            std::vector<qel::ArmBox> expected{Confirmation(c.confirmation)};
            if (ok)
                expected.insert(expected.end(), c.furtherBoxes.begin(), c.furtherBoxes.end());
            EXPECT_EQ(prompts_.boxes, expected);
            // The IsHomed query comes only after OK, so Cancel leaves no call at all.
            EXPECT_EQ(Script().calls, ok ? c.calls : Calls{});
            if (ok) {
                EXPECT_EQ(Script().homed, c.homedAfter);
            }
        }
    }
}

TEST_F(ArmCommandsTest, FailedCommandsShowTheirFailureBox)
{
    struct Case {
        const char* name;
        Model model;
        Command command;
        std::string failingCall;
        bool standard;
        std::string text;
    };
    // Model::Magician shows one communication text whatever went wrong; Model::MagicianE6 appends
    // the arm's message, or "Unknown exception" when the call fails oddly.
    const std::vector<Case> cases{
        {"Homing", Model::Magician, kHome, "Home", true,
         "A communication error occurred while trying to home the device."},
        {"Homing, odd", Model::Magician, kHome, "Home", false,
         "A communication error occurred while trying to home the device."},
        {"Zero Probe", Model::MagicianE6, kHome, "Home", true,
         "An error occured while homing the device: Robot mode 9"},
        {"Zero Probe, odd", Model::MagicianE6, kHome, "Home", false,
         "An error occured while homing the device: Unknown exception"},
        {"Align Probe", Model::MagicianE6, kAlignProbe, "AlignProbe", true,
         "An error occured while aligning the tool: Robot mode 9"},
        {"Pack Pose", Model::MagicianE6, kPackPose, "MoveToPackPose", true,
         "An error occured while moving the device to the pack pose: Robot mode 9"},
        {"Attach Probe, disable", Model::MagicianE6, kAttachProbe, "Disable", true,
         "An error occured while moving the device to the attach probe position: Robot mode 9"},
        {"Attach Probe, enable", Model::MagicianE6, kAttachProbe, "Enable", false,
         "An error occured while moving the device to the attach probe position: Unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ArmCommands& commands = Make(c.model);
        // Zeroed, so the Model::MagicianE6 commands get past IsHomed to the failing call.
        Script().homed = true;
        if (c.standard)
            Script().Fail(c.failingCall, "Robot mode 9");
        else
            Script().FailOddly(c.failingCall);
        prompts_ = {};
        EXPECT_NO_THROW(c.command(commands));
        ASSERT_FALSE(prompts_.boxes.empty());
        // The failure comes last, after the confirmation.
        EXPECT_EQ(prompts_.boxes.back(), Failure(c.text));
        // A pack pose that failed keeps the arm zeroed.
        EXPECT_TRUE(Script().homed);
    }
}

TEST_F(ArmCommandsTest, AfterThePackPoseTheE6RefusesUntilZeroedAgain)
{
    qel::ArmCommands& commands = Make(Model::MagicianE6);
    Script().homed = true;
    commands.PackPose();
    ASSERT_FALSE(Script().homed);
    Script().calls.clear();
    prompts_ = {};

    commands.AlignProbe();
    commands.PackPose();
    commands.AttachProbe();
    // false: the press is refused and not passed on to the button.
    EXPECT_FALSE(commands.PressArrow(0, 7.5));
    const std::vector<qel::ArmBox> refusals{
        Confirmation(kAlign),
        Failure("An error occured while aligning the tool: " + kNotZeroed),
        Confirmation(kPack),
        Failure("An error occured while moving the device to the pack pose: " + kNotZeroed),
        Confirmation(kLock),
        Failure("An error occured while moving the device to the attach probe position: " + kNotZeroed),
        OnPanel("Could not move Dobot: " + kNotZeroed),
    };
    EXPECT_EQ(prompts_.boxes, refusals);
    // Four IsHomed queries, one for each of the four refusals, and no command is sent.
    EXPECT_EQ(Script().calls, Calls(4, "IsHomed")); // nothing was sent

    // The calls were not cleared since the refusals, so the list below starts with their four
    // IsHomed queries. Home itself sends no IsHomed.
    commands.Home();
    commands.AlignProbe();
    EXPECT_TRUE(commands.PressArrow(0, 7.5));
    // Direction 0 is one unit along +x, sent with the step 7.5 beside the offsets.
    EXPECT_EQ(Script().calls, (Calls{"IsHomed", "IsHomed", "IsHomed", "IsHomed", "Home", "IsHomed", "AlignProbe",
                                     "IsHomed", "MoveRelative(1,0,0,0,0,0; 7.5)"}));
}

// ---- clearing errors --------------------------------------------------------

TEST_F(ArmCommandsTest, ClearErrors)
{
    // Used by Model::Magician for every failure and by Model::MagicianE6 for failed reads and odd
    // failures.
    const std::string communication = "A communication error occurred while trying to clear the alarms.";
    struct Case {
        const char* name;
        Model model;
        std::optional<std::string> before;
        std::optional<std::string> after;
        std::string failingCall;
        bool standard;
        Calls calls;
        std::vector<qel::ArmBox> boxes;
    };
    const std::optional<std::string> alarm = "The scanning device encountered an error";
    // Read, clear, then read again to see whether the error stayed.
    const Calls cleared{"ReadError", "ClearErrors", "ReadError"};
    // Each model has its own "fine" text. "E6, stuck" shows no box at all, and a standard
    // Model::MagicianE6 clear failure carries the arm's message.
    const std::vector<Case> cases{
        {"Magician, fine", Model::Magician, {}, {}, "", true, {"ReadError"},
         {Box("The device is not in an error state.", Icon::Information)}},
        {"Magician, cleared", Model::Magician, alarm, {}, "", true, cleared,
         {Box("All errors were successfully cleared.", Icon::Information)}},
        {"Magician, stuck", Model::Magician, alarm, alarm, "", true, cleared,
         {Box("Errors could not be cleared from the device. Please try restarting it to restore functionality.",
              Icon::Information)}},
        {"Magician, read fails", Model::Magician, alarm, {}, "ReadError", true, {"ReadError"},
         {Failure(communication)}},
        {"Magician, clear fails", Model::Magician, alarm, {}, "ClearErrors", true, {"ReadError", "ClearErrors"},
         {Failure(communication)}},
        {"E6, fine", Model::MagicianE6, {}, {}, "", true, {"ReadError"},
         {Box("The device is not in a collision or error state.", Icon::Information)}},
        {"E6, cleared", Model::MagicianE6, alarm, {}, "", true, cleared,
         {Box("All errors were successfully cleared.", Icon::Information)}},
        {"E6, stuck", Model::MagicianE6, alarm, alarm, "", true, cleared, {}},
        {"E6, clear fails", Model::MagicianE6, alarm, {}, "ClearErrors", true, {"ReadError", "ClearErrors"},
         {Failure("An error occured while clearing device errors: Joint 3 out of range")}},
        {"E6, clear fails oddly", Model::MagicianE6, alarm, {}, "ClearErrors", false, {"ReadError", "ClearErrors"},
         {Failure(communication)}},
        {"E6, read fails", Model::MagicianE6, alarm, {}, "ReadError", true, {"ReadError"}, {Failure(communication)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ArmCommands& commands = Make(c.model);
        // What the arm reports before and after clearing; an empty optional means no error.
        Script().error = c.before;
        Script().errorAfterClear = c.after;
        if (!c.failingCall.empty()) {
            if (c.standard)
                Script().Fail(c.failingCall, "Joint 3 out of range");
            else
                Script().FailOddly(c.failingCall);
        }
        prompts_ = {};
        EXPECT_NO_THROW(commands.ClearErrors());
        EXPECT_EQ(Script().calls, c.calls);
        EXPECT_EQ(prompts_.boxes, c.boxes);
    }
}

// ---- jogging ------------------------------------------------------------------

TEST(ArmJogOffsets, OneUnitAlongTheArrowsAxis)
{
    // 0 is +x, 1 is -y, 2 is -x, 3 is +y, 4 is +z and 5 is -z; 6 and -1 are out of range and give
    // all zeros.
    const std::vector<std::pair<int, std::array<double, 6>>> cases{
        {0, {1, 0, 0, 0, 0, 0}},  {1, {0, -1, 0, 0, 0, 0}}, {2, {-1, 0, 0, 0, 0, 0}}, {3, {0, 1, 0, 0, 0, 0}},
        {4, {0, 0, 1, 0, 0, 0}},  {5, {0, 0, -1, 0, 0, 0}}, {6, {0, 0, 0, 0, 0, 0}},  {-1, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [direction, offsets] : cases) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(qel::ArmJogOffsets(direction), offsets);
    }
}

TEST_F(ArmCommandsTest, PressingAnArrow)
{
    struct Case {
        const char* name;
        Model model;
        int direction;
        double step;
        std::optional<std::string> alarm;
        std::string failingCall;
        Calls calls;
        std::vector<qel::ArmBox> boxes;
        bool passedOn;
    };
    const std::string alarm = "The scanning device encountered an error:\n- Attempted to move out of range\n";
    // Model::Magician reads the error first and starts a jog in the pressed direction;
    // Model::MagicianE6 checks IsHomed and makes one relative move. An alarm or a refused jog
    // shows centred on the panel; an unreadable error shows on the panel but not centred.
    const std::vector<Case> cases{
        {"Magician jogs", Model::Magician, 3, 7.5, {}, "", {"ReadError", "StartJog(3)"}, {}, true},
        {"Magician alarm", Model::Magician, 0, 7.5, alarm, "", {"ReadError"}, {OnPanel("Hardware Error\n\n" + alarm)},
         false},
        {"Magician unreadable", Model::Magician, 0, 7.5, {}, "ReadError", {"ReadError"},
         {Box("A communication error occurred.", Icon::Error, Buttons::Ok, false, true)}, false},
        {"Magician refuses", Model::Magician, 5, 7.5, {}, "StartJog", {"ReadError", "StartJog(5)"},
         {OnPanel("Error\n\nMust be homed")}, false},
        {"E6 step 7.5", Model::MagicianE6, 0, 7.5, {}, "", {"IsHomed", "MoveRelative(1,0,0,0,0,0; 7.5)"}, {}, true},
        {"E6 down 0.1", Model::MagicianE6, 5, 0.1, {}, "", {"IsHomed", "MoveRelative(0,0,-1,0,0,0; 0.1)"}, {}, true},
        {"E6 refuses", Model::MagicianE6, 1, 2.0, {}, "MoveRelative", {"IsHomed", "MoveRelative(0,-1,0,0,0,0; 2)"},
         {OnPanel("Could not move Dobot: Must be homed")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ArmCommands& commands = Make(c.model);
        Script().homed = true;
        Script().error = c.alarm;
        if (!c.failingCall.empty())
            Script().Fail(c.failingCall, "Must be homed");
        prompts_ = {};
        // true means the press goes on to the button, false that it was stopped here.
        EXPECT_EQ(commands.PressArrow(c.direction, c.step), c.passedOn);
        EXPECT_EQ(Script().calls, c.calls);
        EXPECT_EQ(prompts_.boxes, c.boxes);
    }
}

TEST_F(ArmCommandsTest, ReleasingAnArrowStopsTheMagicianOnly)
{
    qel::ArmCommands& magician = Make(Model::Magician);
    magician.ReleaseArrow();
    // Only Model::Magician jogs until release, so only it gets StopJog.
    EXPECT_EQ(Script().calls, Calls{"StopJog"});
    // A stop that did not arrive leaves the arm moving: the user hears of it.
    Script().Fail("StopJog", "Timed out");
    EXPECT_NO_THROW(magician.ReleaseArrow());
    EXPECT_EQ(prompts_.boxes, std::vector<qel::ArmBox>{OnPanel("Error\n\nTimed out")});

    qel::ArmCommands& e6 = Make(Model::MagicianE6);
    e6.ReleaseArrow();
    // Model::MagicianE6 moves in single relative steps, so releasing sends nothing.
    EXPECT_TRUE(Script().calls.empty());
}

TEST_F(ArmCommandsTest, ArmThePanelDoesNotHoldIsNeverReached)
{
    for (const Model model : {Model::Magician, Model::MagicianE6}) {
        prompts_ = {};
        host_ = {};
        // Built directly with no arm; prompts_ and host_ are reset for each model.
        qel::ArmCommands commands(model, nullptr, &parameters_, prompts_, host_);
        commands.Home();
        commands.AlignProbe();
        commands.PackPose();
        commands.AttachProbe();
        commands.ClearErrors();
        // With no arm every command stays silent: no box, no drop, and the commands are not lost.
        EXPECT_TRUE(commands.PressArrow(0, 7.5)); // the press goes on to the button
        commands.ReleaseArrow();
        commands.MoveRail(true);
        commands.MoveToColumn();
        commands.Poll();
        EXPECT_TRUE(prompts_.boxes.empty());
        EXPECT_EQ(host_.drops, 0);
        EXPECT_FALSE(commands.IsLost());
    }
}

// ---- sliding rail -----------------------------------------------------------------

TEST(RailTargets, ArrowsStepAndStopAtTheEnds)
{
    struct Case {
        float rail;
        bool left;
        float target;
    };
    // Left adds 150 up to at most 900, right takes 150 off down to 0 and at most 1000: 300 left
    // gives 450, 950 left gives 900, 1200 right gives 1000.
    const std::vector<Case> cases{
        {800.0f, true, 900.0f}, {100.0f, false, 0.0f},  {300.0f, true, 450.0f},   {300.0f, false, 150.0f},
        {0.0f, true, 150.0f},   {0.0f, false, 0.0f},    {1000.0f, false, 850.0f}, {1200.0f, false, 1000.0f},
        {-50.0f, true, 100.0f}, {950.0f, true, 900.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rail << (c.left ? " left" : " right"));
        EXPECT_FLOAT_EQ(qel::RailArrowTarget(c.rail, c.left), c.target);
    }
}

// Column 30: x = 30.5 * 7.5 = 228.75, rail = 937.5 - 228.75 = 708.75; y = 15.5 * 7.5 = 116.25, arm
// reach = 121.25 + 116.25 = 237.5.
TEST(RailTargets, ColumnsGoToTheCellCentreOfRow15At50mm)
{
    // Cell (c, 15) centre: x = (c + 0.5) * 7.5 mm, y = 15.5 * 7.5 mm; the
    // arm reaches y at 121.25 mm + y and the rail carries x from 937.5 mm.
    struct Case {
        int column;
        std::array<float, 4> target;
    };
    const std::vector<Case> cases{
        {0, {237.5f, 0.0f, 50.0f, 933.75f}},
        {30, {237.5f, 0.0f, 50.0f, 708.75f}},
        {120, {237.5f, 0.0f, 50.0f, 33.75f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        const auto target = qel::RailColumnTarget(c.column);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(target[i], c.target[i], 1e-3) << i;
    }
    // These fit floor(x * 1000 / 7.5) held to 0..120: 0.5 gives 500 / 7.5 = 66.7, so 66; 2.0 would
    // exceed 120, so 120; negative and NaN give 0.
    const std::vector<std::pair<float, long>> defaults{
        {0.0f, 0}, {0.0076f, 1}, {0.5f, 66}, {0.8f, 106}, {2.0f, 120}, {-0.1f, 0}, {std::nanf(""), 0}};
    for (const auto& [x, column] : defaults) {
        SCOPED_TRACE(x);
        EXPECT_EQ(qel::RailDefaultColumn(x), column);
    }
}

TEST_F(ArmCommandsTest, RailArrows)
{
    const std::string alarm = "The scanning device encountered an error:\n- Error 7\n";
    struct Case {
        const char* name;
        bool useRail;
        float rail;
        bool left;
        std::optional<std::string> alarm;
        std::string failingCall;
        bool standard;
        Calls calls;
        std::vector<qel::ArmBox> boxes;
    };
    // The move keeps the pose's x, y and z and changes only the rail, e.g. 800 left gives rail
    // 900. The error is read first, and a NaN rail position stops before the pose is read.
    const std::vector<Case> cases{
        {"left from 800", true, 800.0f, true, {}, "", true,
         {"ReadError", "GetRailPosition", "GetPose", "MoveWithRail(250,10,60,900)"}, {}},
        {"right from 100", true, 100.0f, false, {}, "", true,
         {"ReadError", "GetRailPosition", "GetPose", "MoveWithRail(250,10,60,0)"}, {}},
        {"rail option off", false, 100.0f, false, {}, "", true, {},
         {Box("The sliding rail must be enabled before it can be used.", Icon::Information)}},
        {"alarm", true, 100.0f, true, alarm, "", true, {"ReadError"}, {OnPanel("Magician Alarm\n\n" + alarm)}},
        {"move fails", true, 100.0f, true, {}, "MoveWithRail", true,
         {"ReadError", "GetRailPosition", "GetPose", "MoveWithRail(250,10,60,250)"},
         {Failure("Could not move the rail: The robotic arm must be calibrated before use.")}},
        {"rail unreadable", true, 100.0f, true, {}, "GetRailPosition", false, {"ReadError", "GetRailPosition"},
         {Failure("Could not move the rail: Unknown exception")}},
        {"rail position not a number", true, std::nanf(""), true, {}, "", true, {"ReadError", "GetRailPosition"},
         {Failure("Could not move the rail: The Dobot reported no valid rail position.")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ArmCommands& commands = Make(Model::Magician);
        // The option is read from the parameters, not from the arm, so with it off no call is sent
        // at all.
        parameters_.SetUseSlidingRail(c.useRail);
        Script().railPosition = c.rail;
        // The pose is carried into the move unchanged, as its first three numbers.
        Script().pose = {250.0f, 10.0f, 60.0f};
        Script().error = c.alarm;
        if (!c.failingCall.empty()) {
            if (c.standard)
                Script().Fail(c.failingCall, "The robotic arm must be calibrated before use.");
            else
                Script().FailOddly(c.failingCall);
        }
        prompts_ = {};
        EXPECT_NO_THROW(commands.MoveRail(c.left));
        EXPECT_EQ(Script().calls, c.calls);
        EXPECT_EQ(prompts_.boxes, c.boxes);
    }
}

TEST_F(ArmCommandsTest, MoveToColumn)
{
    // The target's numbers are checked in RailTargets above.
    const std::string moveTo30 = fmt::format("MoveWithRail({})", fmt::join(qel::RailColumnTarget(30), ","));
    struct Case {
        const char* name;
        bool railEnabled;
        bool homed;
        float probeX;
        long answer;
        std::string failingCall;
        bool standard;
        Calls calls;
        std::vector<qel::ArmBox> boxes;
        // The default offered in the column question, or -1 when no question is asked.
        long offered; // -1: no question
    };
    // Checked in this order: rail enabled, homed, then the probe position that gives the default
    // column.
    const Calls asked{"IsRailEnabled", "IsHomed", "GetPosition"};
    auto with = [&asked](const std::string& call) {
        Calls calls = asked;
        calls.push_back(call);
        return calls;
    };
    // An answer of -1 is a cancelled question: nothing moves. x 0.5 offers column 66 and x 2.0
    // offers 120. Rail off or not homed stops before the position is read, so no question is
    // asked.
    const std::vector<Case> cases{
        {"moves", true, true, 0.5f, 30, "", true, with(moveTo30), {}, 66},
        {"cancelled", true, true, 0.5f, -1, "", true, asked, {}, 66},
        {"default past the end", true, true, 2.0f, 30, "", true, with(moveTo30), {}, 120},
        {"rail off", false, true, 0.5f, 30, "", true, {"IsRailEnabled"},
         {Box("The sliding rail must be enabled before use.", Icon::Exclamation, Buttons::Ok, false, false,
              "Failed to move")},
         -1},
        {"not homed", true, false, 0.5f, 30, "", true, {"IsRailEnabled", "IsHomed"},
         {Box("The device must be homed before moving the rail.", Icon::Exclamation, Buttons::Ok, false, false,
              "Failed to move")},
         -1},
        {"rail query fails", true, true, 0.5f, 30, "IsRailEnabled", true, {"IsRailEnabled"},
         {Failure("Could not move the rail: Failed to read the reply")}, -1},
        {"move fails oddly", true, true, 0.5f, 30, "MoveWithRail", false, with(moveTo30),
         {Failure("Could not move the rail: Unknown exception")}, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::ArmCommands& commands = Make(Model::Magician);
        Script().railEnabled = c.railEnabled;
        Script().homed = c.homed;
        Script().position = {c.probeX, 0.1f, 0.05f};
        if (!c.failingCall.empty()) {
            if (c.standard)
                Script().Fail(c.failingCall, "Failed to read the reply");
            else
                Script().FailOddly(c.failingCall);
        }
        prompts_ = {};
        prompts_.number = c.answer;
        EXPECT_NO_THROW(commands.MoveToColumn());
        EXPECT_EQ(Script().calls, c.calls);
        EXPECT_EQ(prompts_.boxes, c.boxes);
        if (c.offered < 0) {
            EXPECT_TRUE(prompts_.questions.empty());
        } else {
            ASSERT_EQ(prompts_.questions.size(), 1u);
            // Prompt, label, title, the default column, and the range 0 to 120.
            const qel::ArmNumberQuestion expected{"Enter the column to travel to: ", "Column", "Move rail to cell",
                                                  c.offered, 0, 120};
            EXPECT_EQ(prompts_.questions[0], expected);
        }
    }
}

TEST_F(ArmCommandsTest, SlidingRailOption)
{
    qel::ArmCommands& commands = Make(Model::Magician);
    // One change writes the parameters, tells the host and sends SetRailEnabled.
    commands.SetUseSlidingRail(true);
    EXPECT_TRUE(parameters_.GetUseSlidingRail());
    EXPECT_EQ(host_.railChanges, 1);
    EXPECT_EQ(Script().calls, Calls{"SetRailEnabled(true)"});

    // The arm refuses: the option and the grid changed all the same, and
    // the user is told instead of the program ending.
    Script().Fail("SetRailEnabled", "Failed to read the reply");
    EXPECT_NO_THROW(commands.SetUseSlidingRail(false));
    // A failed send still changes the option and tells the host; the failure is shown instead of
    // thrown.
    EXPECT_FALSE(parameters_.GetUseSlidingRail());
    EXPECT_EQ(host_.railChanges, 2);
    EXPECT_EQ(prompts_.boxes,
              std::vector<qel::ArmBox>{Failure("Could not switch the sliding rail: Failed to read the reply")});

    // An arm the panel does not hold hears nothing of it.
    qel::ArmCommands unheld(Model::Magician, nullptr, &parameters_, prompts_, host_);
    unheld.SetUseSlidingRail(true);
    unheld.SendRailSetting(true);
    EXPECT_TRUE(parameters_.GetUseSlidingRail());
    EXPECT_EQ(host_.railChanges, 3);
    EXPECT_EQ(Script().calls.size(), 2u);
}

// ---- polling ---------------------------------------------------------------------

TEST_F(ArmCommandsTest, MagicianPollingRepaintsOnXyAndSetsTheHeightOnZ)
{
    qel::ArmCommands& commands = Make(Model::Magician);
    struct Step {
        qel::Vector<float, 3> position;
        int repaints;             // after this poll
        std::vector<int> heights; // after this poll
    };
    // Model::Magician repaints on any change of x, y or z, but sets the height only when z
    // changes; z 0.021 shows as height 21.
    const std::vector<Step> steps{
        {{0.0f, 0.0f, 0.0f}, 1, {}},           // first seen, where it started: drawn, same height
        {{0.0f, 0.0f, 0.0f}, 1, {}},           // still
        {{0.1f, 0.2f, 0.02f}, 2, {20}},        // all moved
        {{0.1f, 0.2f, 0.021f}, 2, {20, 21}},   // z alone: the height only
        {{0.1f, 0.2f, 0.021f}, 2, {20, 21}},   // still
        {{0.1f, 0.2005f, 0.021f}, 3, {20, 21}}, // y alone: any change repaints
        {{0.3f, 0.2005f, -0.0154f}, 4, {20, 21, -15}},
    };
    // The canvas repaints from the stored position: it is new by then.
    host_.onRepaint = [&] {
        EXPECT_EQ(commands.GetLastMagicianPosition(), Script().position);
        EXPECT_TRUE(commands.HasMagicianPosition());
    };
    EXPECT_FALSE(commands.HasMagicianPosition());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        Script().position = steps[i].position;
        commands.Poll();
        EXPECT_EQ(host_.repaints, steps[i].repaints);
        EXPECT_EQ(host_.heights, steps[i].heights);
        EXPECT_EQ(commands.GetLastMagicianPosition(), steps[i].position);
    }
}

TEST_F(ArmCommandsTest, E6PollingIgnoresMovesOfATenthOfAMillimetre)
{
    qel::ArmCommands& commands = Make(Model::MagicianE6);
    struct Step {
        qel::Vector<float, 3> position;
        int repaints;
        std::vector<int> heights;
        qel::Vector<float, 3> stored;
    };
    // Height is ceil(z * 1000 - 150 - 0.1): z 0.2 gives ceil(49.9) = 50 and 0.2002 gives
    // ceil(50.1) = 51. A move under 0.1 mm on every axis is ignored and the stored position stays
    // the old one.
    const std::vector<Step> steps{
        {{0.33f, 0.0f, 0.2f}, 1, {50}, {0.33f, 0.0f, 0.2f}},          // ceil(200 - 150 - 0.1)
        {{0.33f, 0.0f, 0.20005f}, 1, {50}, {0.33f, 0.0f, 0.2f}},      // z by 0.05 mm: nothing
        {{0.33005f, 0.0f, 0.2f}, 1, {50}, {0.33f, 0.0f, 0.2f}},       // x by 0.05 mm: nothing
        {{0.33f, 0.0f, 0.2002f}, 1, {50, 51}, {0.33f, 0.0f, 0.2002f}}, // z by 0.2 mm: ceil(50.1)
        {{0.3302f, 0.0f, 0.2002f}, 2, {50, 51}, {0.3302f, 0.0f, 0.2002f}},
        {{0.3302f, -0.0002f, 0.15f}, 3, {50, 51, 0}, {0.3302f, -0.0002f, 0.15f}}, // ceil(-0.1)
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        Script().position = steps[i].position;
        commands.Poll();
        EXPECT_EQ(host_.repaints, steps[i].repaints);
        EXPECT_EQ(host_.heights, steps[i].heights);
        EXPECT_EQ(commands.GetLastE6Position(), steps[i].stored);
    }
}

// ---- a lost Magician ---------------------------------------------------------------

TEST_F(ArmCommandsTest, AMagicianThatStopsAnsweringIsDroppedAndTheCommandsSaySo)
{
    qel::ArmCommands& commands = Make(Model::Magician);
    parameters_.SetUseSlidingRail(true);
    // A failed position read during a poll drops the arm.
    Script().Fail("GetPosition", "Failed to read the reply");
    bool armGoneFirst = false;
    // Records whether the arm was already destroyed when the host is told of the drop.
    host_.onDrop = [&] { armGoneFirst = Script().destroyed; };
    commands.Poll();
    EXPECT_EQ(host_.drops, 1);
    EXPECT_TRUE(armGoneFirst); // the panel's lock and reference go after the commands let go
    EXPECT_TRUE(commands.IsLost());
    EXPECT_FALSE(commands.HasArm());

    prompts_ = {};
    EXPECT_NO_THROW(commands.Home());
    EXPECT_NO_THROW(commands.ClearErrors());
    EXPECT_NO_THROW(commands.MoveRail(true));
    EXPECT_NO_THROW(commands.MoveRail(false));
    EXPECT_NO_THROW(commands.MoveToColumn());
    // Each of the five commands that need the arm shows the interrupted box once.
    EXPECT_EQ(prompts_.boxes, std::vector<qel::ArmBox>(5, Interrupted()));

    prompts_ = {};
    EXPECT_TRUE(commands.PressArrow(2, 7.5));
    commands.ReleaseArrow();
    commands.Poll();
    commands.SetUseSlidingRail(false);
    EXPECT_TRUE(prompts_.boxes.empty());
    // The option still changes the parameters, but the host count stays at 1 from the drop test's
    // setup: nothing is told after the drop.
    EXPECT_FALSE(parameters_.GetUseSlidingRail()); // the option still changes the parameters
    EXPECT_EQ(host_.railChanges, 1);
    EXPECT_EQ(host_.drops, 1);
}

TEST_F(ArmCommandsTest, PollingWaitsWhileACommandsBoxIsOpen)
{
    qel::ArmCommands& commands = Make(Model::Magician);
    Script().Fail("GetPosition", "Failed to read the reply");
    // The timer ticks inside the confirmation's modal loop.
    prompts_.during = [&](const qel::ArmBox&) { commands.Poll(); };
    commands.Home();
    EXPECT_EQ(host_.drops, 0);
    EXPECT_EQ(Script().calls, Calls{"Home"});

    prompts_.during = nullptr;
    // Once the box has closed, the poll reads the position, fails and drops the arm.
    commands.Poll();
    EXPECT_EQ(host_.drops, 1);
}

} // namespace
