#pragma once

#include "SDX/Base/Vector.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace qel {

class DobotMagician;
class DobotMagicianE6;

// What the arm controls of the scanner-adapter panel ask of a connected
// robot arm, one operation per driver call. The texts, confirmations, the
// zeroed rule, the jog offsets, the rail targets and the polling rules live
// above this seam (ArmCommands), so that they are tested against a scripted
// arm and the same rules drive either Dobot.
//
// Every operation may block the calling (GUI) thread up to the driver's own
// time-outs and may throw; an operation that the arm model does not have
// throws std::logic_error (ArmCommands never calls one).
// No wx here: the commands run headless in the tests.
class IArmControl {
public:
    enum class Model { Magician, MagicianE6 };

    IArmControl() = default;
    virtual ~IArmControl() = default;
    IArmControl(const IArmControl&) = delete;
    IArmControl& operator=(const IArmControl&) = delete;

    virtual Model GetModel() const noexcept = 0;
    virtual bool IsConnected() = 0;

    // Magician: starts the calibration run. E6: moves to cell 0,0, which
    // makes the arm zeroed.
    virtual void Home() = 0;
    // Magician: homing has been started on this arm object. E6: the zeroed
    // flag.
    virtual bool IsHomed() = 0;
    // E6: the zeroed flag falls (the arm left cell 0,0 for its pack pose).
    virtual void ForgetHome() = 0;

    // E6 only.
    virtual void AlignProbe() = 0;
    virtual void MoveToPackPose() = 0;
    // Powers the joints down so that a probe can be attached by hand.
    virtual void Disable() = 0;
    // Powers them up again and moves to cell 0,0.
    virtual void Enable() = 0;

    // The arm's error state: empty when the arm is fine, else a text for
    // the user (the Magician's alarm description).
    virtual std::optional<std::string> ReadError() = 0;
    virtual void ClearErrors() = 0;

    // Magician: moves continuously along the direction code (0..5) until
    // StopJog.
    virtual void StartJog(int direction) = 0;
    virtual void StopJog() = 0;
    // E6: one relative move of offsets (x, y, z, rx, ry, rz) scaled by
    // stepMm.
    virtual void MoveRelative(const std::array<double, 6>& offsets, double stepMm) = 0;

    // Magician's sliding rail, positions in millimetres.
    virtual bool IsRailEnabled() = 0;
    virtual void SetRailEnabled(bool enabled) = 0;
    virtual float GetRailPosition() = 0;
    // The arm's latest polled pose (x, y, z), millimetres in the arm frame.
    virtual Vector<float, 3> GetPose() = 0;
    // Arm x, y, z and the rail position, millimetres.
    virtual void MoveWithRail(const std::array<float, 4>& target) = 0;

    // What the panel polls, metres: the Magician's probe position in
    // scanner coordinates, the E6's tool position.
    virtual Vector<float, 3> GetPosition() = 0;
};

// Adapters over the drivers. Each keeps its arm alive for as long as it
// exists; the caller holds the arm's usage lock while using it.
std::unique_ptr<IArmControl> MakeArmControl(std::shared_ptr<DobotMagician> arm);
std::unique_ptr<IArmControl> MakeArmControl(std::shared_ptr<DobotMagicianE6> arm);

} // namespace qel
