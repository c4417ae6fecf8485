/*
 * Runs the arm panel's commands against an IArmControl for two models, the Magician and the
 * MagicianE6. Every outcome is reported as an ArmBox through IArmPrompts, and repaints, heights,
 * rail changes and a lost arm are passed to IArmPanelHost. Each command holds a CommandScope on
 * running_, and Poll does nothing while running_ is above zero. When a Magician poll fails, Drop
 * discards the arm and sets lost_. After that, commands that call Interrupted only show the
 * interrupted box. Failures are caught per command, and their text comes from CurrentReason.
 */
#include "UIModel/Scanner/ArmCommands.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace qel {
namespace {

using Icon = ArmBox::Icon;
using Buttons = ArmBox::Buttons;

// Appended by WithTail; each head passed to it ends in a space so the sentences join cleanly.
constexpr const char* kClearTail =
    "Please ensure that the area is clear, and that the Dobot does not make contact with anything. If it cannot "
    "find a solution it will enter an error state. If this happens please clear the error, move the Dobot to "
    "another position using Drag mode, and try again.";

constexpr const char* kHomingQuestion =
    "DOBOT Magician\n\nThe DOBOT Magician is about to start the calibration. Clear the area around the DOBOT "
    "Magician and make sure it does not make contact with any objects during this time.\n\nPlease wait for the "
    "audible beep before moving the robotic arm.\n\nPress \"OK\" to proceed or \"Cancel\" to stop.";

std::string WithTail(const char* head)
{
    return std::string(head) + kClearTail;
}

// The text of the exception being handled; call inside a catch block.
std::string CurrentReason()
{
    try {
        // Rethrowing the active exception lets its type be tested; an exception whose what() is
        // empty still reports kUnknown.
        throw;
    } catch (const std::exception& error) {
        const std::string text = error.what();
        return text.empty() ? armtext::kUnknown : text;
    } catch (...) {
        return armtext::kUnknown;
    }
}

ArmBox Information(std::string text)
{
    ArmBox box;
    box.text = std::move(text);
    box.icon = Icon::Information;
    return box;
}

// The jog and alarm boxes: plain, centred, on the panel.
ArmBox OnPanel(std::string text)
{
    ArmBox box;
    box.text = std::move(text);
    box.centre = true;
    box.onPanel = true;
    return box;
}

ArmBox FailedToMove(std::string text)
{
    ArmBox box;
    box.text = std::move(text);
    box.title = "Failed to move";
    box.icon = Icon::Exclamation;
    return box;
}

// The rail is offered columns 0 to 120; MoveToColumn and RailDefaultColumn both keep to that
// range.
constexpr long kLastRailColumn = 120;
constexpr std::int32_t kRailRow = 15;
constexpr float kRailHeightMm = 50.0f;
constexpr float kRailStepMm = 150.0f;

} // namespace

std::array<double, 6> ArmJogOffsets(int direction) noexcept
{
    // 0 and 2 step along +x and -x, 1 and 3 along -y and +y, 4 and 5 along +z and -z; any other
    // value gives all zeros.
    switch (direction) {
    case 0:
        return {1, 0, 0, 0, 0, 0};
    case 1:
        return {0, -1, 0, 0, 0, 0};
    case 2:
        return {-1, 0, 0, 0, 0, 0};
    case 3:
        return {0, 1, 0, 0, 0, 0};
    case 4:
        return {0, 0, 1, 0, 0, 0};
    case 5:
        return {0, 0, -1, 0, 0, 0};
    default:
        return {};
    }
}

float RailArrowTarget(float railMm, bool left) noexcept
{
    // Example: rail at 850 moving left gives 1000, clamped to 900; rail at 100 moving right gives
    // -50, clamped to 0.
    if (left)
        return std::clamp(railMm + kRailStepMm, 0.0f, 900.0f);
    return std::clamp(railMm - kRailStepMm, 0.0f, 1000.0f);
}

std::array<float, 4> RailColumnTarget(int column)
{
    // Column 'column' of row 15 at 50 mm height, turned into the four arm coordinates MoveWithRail
    // takes.
    return DobotMagician::ToArmCoordinates(GridCellPosition(column, kRailRow, 0, 0, kRailHeightMm, 1));
}

long RailDefaultColumn(float probeX) noexcept
{
    // 133.33333 cells per metre: 7.5 mm cells.
    const double column = std::floor(static_cast<double>(probeX * 133.33333f));
    // NaN, infinite or negative positions fall back to column 0.
    if (!std::isfinite(column) || column < 0.0)
        return 0;
    // Capped at 1e6 before the cast so a huge finite value cannot overflow long.
    return std::min(static_cast<long>(std::min(column, 1e6)), kLastRailColumn);
}

namespace {

// While a command runs (and shows its boxes, in whose modal loops the
// panel's timer goes on ticking) the polling waits: a poll that dropped the
// arm there would pull it from under the command.
class CommandScope final {
public:
    // A counter rather than a flag, so nested scopes keep polling off until the outermost one
    // ends.
    explicit CommandScope(int& depth) : depth_(depth) { ++depth_; }
    ~CommandScope() { --depth_; }
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

private:
    int& depth_;
};

} // namespace

ArmCommands::ArmCommands(IArmControl::Model model, std::unique_ptr<IArmControl> arm,
                         DobotMagicianParameters* parameters, IArmPrompts& prompts, IArmPanelHost& host)
    : model_(model), arm_(std::move(arm)), parameters_(parameters), prompts_(prompts), host_(host)
{
    // Checked once here; a null arm is accepted, and every command then returns early.
    if (arm_ && arm_->GetModel() != model_)
        throw std::invalid_argument("The arm does not match the arm model of the controls.");
}

ArmCommands::~ArmCommands() = default;

bool ArmCommands::Interrupted()
{
    // Only Drop sets lost_, and it is never cleared here, so a dropped arm stays interrupted for
    // this object's life.
    if (!lost_)
        return false;
    ArmBox box;
    box.text = armtext::kInterrupted;
    box.title = armtext::kInterruptedTitle;
    box.icon = Icon::Exclamation;
    prompts_.Show(box);
    return true;
}

void ArmCommands::Fail(const std::string& format, const std::string& reason, bool onPanel)
{
    ArmBox box;
    // The format is chosen at run time and must contain one {} for the reason.
    box.text = fmt::format(fmt::runtime(format), reason);
    box.icon = Icon::Error;
    box.onPanel = onPanel;
    prompts_.Show(box);
}

bool ArmCommands::Confirm(const std::string& text)
{
    ArmBox box;
    box.text = text;
    box.icon = Icon::Exclamation;
    box.buttons = Buttons::OkCancel;
    // Callers take Show's true answer as OK; any other answer cancels the command.
    return prompts_.Show(box);
}

// ---- arm commands ----------------------------------------------------------

void ArmCommands::Home()
{
    // The scope is taken before anything else, so even the interrupted box's modal loop cannot
    // trigger a poll.
    const CommandScope scope(running_);
    if (Interrupted() || !arm_)
        return;
    // On the Magician a failure shows a fixed message without the reason; the E6 path below
    // includes it.
    if (model_ == IArmControl::Model::Magician) {
        if (!Confirm(kHomingQuestion))
            return;
        try {
            arm_->Home();
        } catch (...) {
            ArmBox box;
            box.text = "A communication error occurred while trying to home the device.";
            box.icon = Icon::Error;
            prompts_.Show(box);
        }
        return;
    }
    if (!Confirm(WithTail("The Dobot is going to attempt to move to cell 0,0. ")))
        return;
    try {
        arm_->Home();
    } catch (...) {
        Fail("An error occured while homing the device: {}", CurrentReason());
    }
}

template <typename Command>
void ArmCommands::RunZeroed(const std::string& confirmation, const std::string& failure, Command command)
{
    const CommandScope scope(running_);
    // Only the E6 runs these commands. Drop is reached only from the Magician poll, so there is no
    // Interrupted check here.
    if (!arm_ || model_ != IArmControl::Model::MagicianE6)
        return;
    if (!Confirm(confirmation))
        return;
    try {
        // Inside the try because the homed query itself may throw, and that is reported the same
        // way as a failed command.
        if (!arm_->IsHomed()) {
            Fail(failure, armtext::kNotZeroed);
            return;
        }
        command();
    } catch (...) {
        Fail(failure, CurrentReason());
    }
}

void ArmCommands::AlignProbe()
{
    RunZeroed(WithTail("The Dobot is going to attempt to straighten its tool pointing down. "),
              "An error occured while aligning the tool: {}", [this] { arm_->AlignProbe(); });
}

void ArmCommands::PackPose()
{
    RunZeroed(WithTail("The Dobot is going to attempt to move to its compact pack pose. "),
              "An error occured while moving the device to the pack pose: {}", [this] {
                  arm_->MoveToPackPose();
                  // Runs only if the move did not throw.
                  arm_->ForgetHome();
              });
}

void ArmCommands::AttachProbe()
{
    RunZeroed(WithTail("The Dobot is going to attempt to lock. "),
              "An error occured while moving the device to the attach probe position: {}", [this] {
                  // The arm stays disabled while the modal box waits for the user, and is enabled
                  // only after it closes. If Disable throws, no box is shown.
                  arm_->Disable();
                  ArmBox box;
                  box.text = "Please attach the probe and press ok when done. The robot will re-enable itself and "
                             "move to the zero point.";
                  box.icon = Icon::Exclamation;
                  prompts_.Show(box);
                  arm_->Enable();
              });
}

void ArmCommands::ClearErrors()
{
    const CommandScope scope(running_);
    if (Interrupted() || !arm_)
        return;
    try {
        if (model_ == IArmControl::Model::Magician)
            ClearMagicianErrors();
        else
            ClearE6Errors();
    } catch (...) {
        ArmBox box;
        box.text = "A communication error occurred while trying to clear the alarms.";
        box.icon = Icon::Error;
        prompts_.Show(box);
    }
}

void ArmCommands::ClearMagicianErrors()
{
    // ReadError answers an optional text; an empty one means no error.
    if (!arm_->ReadError()) {
        prompts_.Show(Information("The device is not in an error state."));
        return;
    }
    arm_->ClearErrors();
    if (!arm_->ReadError())
        prompts_.Show(Information("All errors were successfully cleared."));
    else
        prompts_.Show(Information(
            "Errors could not be cleared from the device. Please try restarting it to restore functionality."));
}

void ArmCommands::ClearE6Errors()
{
    if (!arm_->ReadError()) {
        prompts_.Show(Information("The device is not in a collision or error state."));
        return;
    }
    // Only std::exception is reported here with its reason; anything else reaches the catch in
    // ClearErrors and gets its fixed message.
    try {
        arm_->ClearErrors();
    } catch (const std::exception&) {
        Fail("An error occured while clearing device errors: {}", CurrentReason());
        return;
    }
    // Still in error: the driver said why when it threw; nothing to add.
    if (!arm_->ReadError())
        prompts_.Show(Information("All errors were successfully cleared."));
}

// ---- jogging ---------------------------------------------------------------

bool ArmCommands::PressArrow(int direction, double stepMm)
{
    const CommandScope scope(running_);
    // True means nothing went wrong; every path that shows a box answers false.
    if (!arm_ || direction < 0 || direction > 5)
        return true;
    // The Magician jogs until ReleaseArrow stops it; the E6 moves one step of stepMm per press.
    if (model_ == IArmControl::Model::Magician) {
        std::optional<std::string> alarm;
        try {
            alarm = arm_->ReadError();
        } catch (...) {
            ArmBox box;
            box.text = "A communication error occurred.";
            box.icon = Icon::Error;
            box.onPanel = true;
            prompts_.Show(box);
            return false;
        }
        if (alarm) {
            prompts_.Show(OnPanel("Hardware Error\n\n" + *alarm));
            return false;
        }
        try {
            arm_->StartJog(direction);
        } catch (...) {
            prompts_.Show(OnPanel("Error\n\n" + CurrentReason()));
            return false;
        }
        return true;
    }
    try {
        if (!arm_->IsHomed()) {
            prompts_.Show(OnPanel(std::string("Could not move Dobot: ") + armtext::kNotZeroed));
            return false;
        }
        arm_->MoveRelative(ArmJogOffsets(direction), stepMm);
    } catch (...) {
        prompts_.Show(OnPanel("Could not move Dobot: " + CurrentReason()));
        return false;
    }
    return true;
}

void ArmCommands::ReleaseArrow()
{
    const CommandScope scope(running_);
    // Only the Magician's continuous jog needs stopping.
    if (!arm_ || model_ != IArmControl::Model::Magician)
        return;
    // An arm that missed its stop keeps moving: say so.
    try {
        arm_->StopJog();
    } catch (...) {
        prompts_.Show(OnPanel("Error\n\n" + CurrentReason()));
    }
}

// ---- sliding rail ----------------------------------------------------------

void ArmCommands::SendRailSetting(bool enabled)
{
    // No scope or catch here: exceptions reach the caller.
    if (arm_ && model_ == IArmControl::Model::Magician)
        arm_->SetRailEnabled(enabled);
}

void ArmCommands::SetUseSlidingRail(bool enabled)
{
    const CommandScope scope(running_);
    // The setting is stored and the host told before the arm is touched, so both hold even with no
    // arm or a failed switch.
    if (parameters_ != nullptr)
        parameters_->SetUseSlidingRail(enabled);
    host_.SlidingRailChanged();
    if (!arm_ || model_ != IArmControl::Model::Magician)
        return;
    try {
        arm_->SetRailEnabled(enabled);
    } catch (...) {
        Fail("Could not switch the sliding rail: {}", CurrentReason());
    }
}

void ArmCommands::MoveRail(bool left)
{
    const CommandScope scope(running_);
    if (Interrupted() || !arm_ || model_ != IArmControl::Model::Magician)
        return;
    // The stored setting decides, not the arm's own rail state, unlike MoveToColumn.
    if (parameters_ == nullptr || !parameters_->GetUseSlidingRail()) {
        prompts_.Show(Information("The sliding rail must be enabled before it can be used."));
        return;
    }
    try {
        if (const auto alarm = arm_->ReadError()) {
            prompts_.Show(OnPanel("Magician Alarm\n\n" + *alarm));
            return;
        }
        const float rail = arm_->GetRailPosition();
        // Thrown so the catch below reports it like any other rail failure.
        if (!std::isfinite(rail))
            throw std::runtime_error("The Dobot reported no valid rail position.");
        const Vector<float, 3> pose = arm_->GetPose();
        // The tool keeps its x, y and z; only the rail coordinate changes.
        arm_->MoveWithRail({pose[0], pose[1], pose[2], RailArrowTarget(rail, left)});
    } catch (...) {
        Fail("Could not move the rail: {}", CurrentReason());
    }
}

void ArmCommands::MoveToColumn()
{
    const CommandScope scope(running_);
    if (Interrupted() || !arm_ || model_ != IArmControl::Model::Magician)
        return;
    try {
        if (!arm_->IsRailEnabled()) {
            prompts_.Show(FailedToMove("The sliding rail must be enabled before use."));
            return;
        }
        if (!arm_->IsHomed()) {
            prompts_.Show(FailedToMove("The device must be homed before moving the rail."));
            return;
        }
        ArmNumberQuestion question;
        question.message = "Enter the column to travel to: ";
        question.prompt = "Column";
        question.caption = "Move rail to cell";
        question.value = RailDefaultColumn(arm_->GetPosition().x());
        question.min = 0;
        question.max = kLastRailColumn;
        const long column = prompts_.AskNumber(question);
        // Any answer outside 0 to 120 ends the command without moving.
        if (column < 0 || column > kLastRailColumn)
            return;
        arm_->MoveWithRail(RailColumnTarget(static_cast<int>(column)));
    } catch (...) {
        Fail("Could not move the rail: {}", CurrentReason());
    }
}

// ---- polling ---------------------------------------------------------------

void ArmCommands::Poll()
{
    // Skipped while a command runs; see CommandScope.
    if (!arm_ || running_ > 0)
        return;
    if (model_ == IArmControl::Model::Magician)
        PollMagician();
    else
        PollE6();
}

void ArmCommands::PollMagician()
{
    Vector<float, 3> position;
    try {
        position = arm_->GetPosition();
    } catch (...) {
        LogError("The Dobot Magician stopped answering the panel's position poll: {}", CurrentReason());
        // Only the Magician poll drops the arm on failure; a failed E6 read is logged and retried
        // on the next poll.
        Drop();
        return;
    }
    // The first position read is news even where it equals the initial one.
    const bool firstSeen = !std::exchange(magicianSeen_, true);
    if (position == lastMagician_ && !firstSeen)
        return;
    const bool movedXy = firstSeen || position.x() != lastMagician_.x() || position.y() != lastMagician_.y();
    const bool movedZ = position.z() != lastMagician_.z();
    // Stored first: the canvas draws the marker from it.
    lastMagician_ = position;
    if (movedXy)
        host_.RepaintCanvas();
    if (movedZ) {
        // Metres to millimetres, rounded up: 0.0123 m gives 12.3, then 13. The clamp keeps the int
        // cast in range.
        const float height = std::ceil(position.z() * 1000.0f);
        if (std::isfinite(height))
            host_.SetHeight(static_cast<int>(std::clamp(height, -1.0e6f, 1.0e6f)));
    }
}

void ArmCommands::PollE6()
{
    Vector<float, 3> position;
    try {
        position = arm_->GetPosition();
    } catch (...) {
        LogError("Reading the Dobot Magician E6's tool position failed: {}", CurrentReason());
        return;
    }
    const auto moved = [](float now, float before) {
        // A change counts only when it exceeds 0.1 mm. lastE6_ moves only then, so a slow drift is
        // measured from the last stored position until it passes the threshold.
        return std::abs((static_cast<double>(now) - static_cast<double>(before)) * 1000.0) > 0.1;
    };
    const bool movedX = moved(position.x(), lastE6_.x());
    const bool movedY = moved(position.y(), lastE6_.y());
    const bool movedZ = moved(position.z(), lastE6_.z());
    if (movedX || movedY || movedZ)
        lastE6_ = position;
    if (movedX || movedY)
        host_.RepaintCanvas();
    if (movedZ) {
        // The tool stands 150 mm above the bed at height 0.
        const double height = std::ceil(static_cast<double>(position.z()) * 1000.0 - 150.0 - 0.1);
        if (std::isfinite(height))
            host_.SetHeight(static_cast<int>(std::clamp(height, -1.0e6, 1.0e6)));
    }
}

void ArmCommands::Drop()
{
    // Let go of the arm before the panel releases its lock and reference.
    arm_.reset();
    // From here on, commands that call Interrupted show the interrupted box instead of running.
    lost_ = true;
    host_.DropArm();
}

} // namespace qel
