/*
 * Adapts the two Dobot drivers to IArmControl, each adapter holding a shared pointer to its driver
 * and forwarding each operation to a single driver call. Operations that a model lacks throw
 * std::logic_error through NotOnThisArm, with the arm's name and the operation in the text. The
 * two MakeArmControl overloads build the adapters. They return null for a null driver and
 * otherwise wrap the driver, keeping it alive as long as the adapter exists.
 */
#include "UIModel/Scanner/ArmControl.hpp"

#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qel {
namespace {

// Being [[noreturn]] lets overrides that return a value, such as IsRailEnabled or GetPose below,
// end with this call and no return statement.
[[noreturn]] void NotOnThisArm(const char* arm, const char* operation)
{
    throw std::logic_error(fmt::format("The {} has no operation \"{}\".", arm, operation));
}

// The Magician's adapter offers homing, jogging, the rail and the pose, but no probe alignment,
// pack pose or power switching.
class MagicianArm final : public IArmControl {
public:
    explicit MagicianArm(std::shared_ptr<DobotMagician> arm) : arm_(std::move(arm)) {}

    Model GetModel() const noexcept override { return Model::Magician; }
    bool IsConnected() override { return arm_->IsConnected(); }

    void Home() override { arm_->StartHoming(); }
    bool IsHomed() override { return arm_->IsHomed(); }
    // The Magician has no zeroed flag to drop, so this does nothing instead of throwing; IsHomed
    // keeps answering from the driver.
    void ForgetHome() override {}

    void AlignProbe() override { NotOnThisArm(kName, "AlignProbe"); }
    void MoveToPackPose() override { NotOnThisArm(kName, "MoveToPackPose"); }
    void Disable() override { NotOnThisArm(kName, "Disable"); }
    void Enable() override { NotOnThisArm(kName, "Enable"); }

    std::optional<std::string> ReadError() override
    {
        // Any non-zero alarm byte counts as an error; an all-zero state, or an empty one for which
        // all_of is true, reads as no error.
        const auto alarms = arm_->GetAlarmsState();
        if (std::all_of(alarms.begin(), alarms.end(), [](std::uint8_t bits) { return bits == 0; }))
            return std::nullopt;
        return DobotMagician::DescribeAlarms(alarms);
    }
    void ClearErrors() override { arm_->ClearAlarms(); }

    void StartJog(int direction) override { arm_->StartJog(direction); }
    void StopJog() override { arm_->StopJog(); }
    // The Magician moves through StartJog and StopJog instead; the parameters are unnamed because
    // they are never read.
    void MoveRelative(const std::array<double, 6>&, double) override { NotOnThisArm(kName, "MoveRelative"); }

    bool IsRailEnabled() override { return arm_->IsRailEnabled(); }
    void SetRailEnabled(bool enabled) override { arm_->SetRailEnabled(enabled); }
    float GetRailPosition() override { return arm_->GetRailPosition(); }
    Vector<float, 3> GetPose() override { return arm_->GetPose(); }
    void MoveWithRail(const std::array<float, 4>& target) override
    {
        // The target's four components go to the driver in the order x, y, z, rail.
        arm_->QueueMoveWithRail(target[0], target[1], target[2], target[3]);
    }

    // Unlike GetPose, this returns the probe position the driver reports, which the interface
    // gives in metres.
    Vector<float, 3> GetPosition() override { return arm_->GetProbePosition(); }

private:
    static constexpr const char* kName = "Dobot Magician";
    std::shared_ptr<DobotMagician> arm_;
};

// The E6's adapter offers zeroing, alignment, the pack pose, power switching and relative moves,
// but no jogging and no rail.
class MagicianE6Arm final : public IArmControl {
public:
    explicit MagicianE6Arm(std::shared_ptr<DobotMagicianE6> arm) : arm_(std::move(arm)) {}

    Model GetModel() const noexcept override { return Model::MagicianE6; }
    bool IsConnected() override { return arm_->IsConnected(); }

    // Home, IsHomed and ForgetHome map onto the driver's move to zero, its at-zero flag and the
    // clearing of that flag.
    void Home() override { arm_->MoveToZero(); }
    bool IsHomed() override { return arm_->IsAtZero(); }
    void ForgetHome() override { arm_->ClearAtZero(); }

    void AlignProbe() override { arm_->AlignTool(); }
    void MoveToPackPose() override { arm_->MoveToPackPose(); }
    void Disable() override { arm_->Disable(); }
    void Enable() override { arm_->Enable(); }

    // In error while the controller reports its error or collision mode,
    // or a joint stands outside its limits.
    std::optional<std::string> ReadError() override
    {
        // The checks run in order and the first that applies wins: error mode, then collision
        // mode, and only then the joint angles, which are not read when either mode is reported.
        const std::uint32_t mode = arm_->GetRobotMode();
        if (mode == e6::kModeError)
            return "The Dobot is in its error state.";
        if (mode == e6::kModeCollision)
            return "The Dobot detected a collision.";
        if (!arm_->CheckAngles())
            return "A joint of the Dobot is outside of its limits.";
        return std::nullopt;
    }
    void ClearErrors() override { arm_->ClearErrors(); }

    void StartJog(int) override { NotOnThisArm(kName, "StartJog"); }
    void StopJog() override { NotOnThisArm(kName, "StopJog"); }
    void MoveRelative(const std::array<double, 6>& offsets, double stepMm) override
    {
        arm_->MoveRelative(offsets, stepMm);
    }

    // These throw without returning a value, which compiles because NotOnThisArm never returns.
    bool IsRailEnabled() override { NotOnThisArm(kName, "IsRailEnabled"); }
    void SetRailEnabled(bool) override { NotOnThisArm(kName, "SetRailEnabled"); }
    float GetRailPosition() override { NotOnThisArm(kName, "GetRailPosition"); }
    Vector<float, 3> GetPose() override { NotOnThisArm(kName, "GetPose"); }
    void MoveWithRail(const std::array<float, 4>&) override { NotOnThisArm(kName, "MoveWithRail"); }

    Vector<float, 3> GetPosition() override { return arm_->GetToolPosition(); }

private:
    static constexpr const char* kName = "Dobot Magician E6";
    std::shared_ptr<DobotMagicianE6> arm_;
};

} // namespace

// A null driver yields a null control rather than an adapter around nothing, so a caller can pass
// a possibly empty driver straight through.
std::unique_ptr<IArmControl> MakeArmControl(std::shared_ptr<DobotMagician> arm)
{
    if (!arm)
        return nullptr;
    return std::make_unique<MagicianArm>(std::move(arm));
}

std::unique_ptr<IArmControl> MakeArmControl(std::shared_ptr<DobotMagicianE6> arm)
{
    if (!arm)
        return nullptr;
    return std::make_unique<MagicianE6Arm>(std::move(arm));
}

} // namespace qel
