#pragma once

#include "SDX/Base/Vector.hpp"
#include "UIModel/Scanner/ArmControl.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace qel {

class DobotMagicianParameters;

// A message box as the arm commands ask for it; the window layer turns it
// into the toolkit's box (ArmControlBoxes).
struct ArmBox {
    enum class Icon { None, Information, Exclamation, Error };
    enum class Buttons { Ok, OkCancel };

    std::string text;
    std::string title = "Sondrake";
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool centre = false;
    // Parented to the adapter panel; otherwise the box has no parent.
    bool onPanel = false;

    friend bool operator==(const ArmBox&, const ArmBox&) = default;
};

// The rail's column question ("Move To Column").
struct ArmNumberQuestion {
    std::string message;
    std::string prompt;
    std::string caption;
    long value = 0;
    long min = 0;
    long max = 0;

    friend bool operator==(const ArmNumberQuestion&, const ArmNumberQuestion&) = default;
};

// How the commands talk to the user. Implemented by the window layer with
// modal boxes, by tests with a script.
class IArmPrompts {
public:
    // True when the user chose OK.
    virtual bool Show(const ArmBox& box) = 0;
    // The number chosen, or -1 when cancelled.
    virtual long AskNumber(const ArmNumberQuestion& question) = 0;

protected:
    IArmPrompts() = default;
    IArmPrompts(const IArmPrompts&) = default;
    IArmPrompts& operator=(const IArmPrompts&) = default;
    ~IArmPrompts() = default;
};

// What the commands change on the adapter panel that hosts them.
class IArmPanelHost {
public:
    virtual void RepaintCanvas() = 0;
    virtual void SetHeight(int millimetres) = 0;
    // The sliding-rail option of the parameters changed: the canvas's grid
    // takes the layout that suits it (which empties the selection) and
    // repaints.
    virtual void SlidingRailChanged() = 0;
    // The polled Dobot Magician stopped answering: the panel releases the
    // arm's usage lock without closing the arm and drops its positioner and
    // its arm views. Called after the commands let go of the arm.
    virtual void DropArm() = 0;

protected:
    IArmPanelHost() = default;
    IArmPanelHost(const IArmPanelHost&) = default;
    IArmPanelHost& operator=(const IArmPanelHost&) = default;
    ~IArmPanelHost() = default;
};

// Texts of the arm commands that tests and the window layer share.
namespace armtext {
inline constexpr const char* kNotZeroed = "Dobot is not zeroed. Please zero the Dobot and try again.";
inline constexpr const char* kInterrupted = "Connection with Dobot was interrupted.";
inline constexpr const char* kInterruptedTitle = "Connection Error";
inline constexpr const char* kUnknown = "Unknown exception";
} // namespace armtext

// The E6's relative move of one arrow, before scaling by the step:
// direction 0 (+x), 1 (-y), 2 (-x), 3 (+y), 4 (+z), 5 (-z). All zero for a
// code outside 0..5.
std::array<double, 6> ArmJogOffsets(int direction) noexcept;

// The rail position (mm) a rail arrow moves to from `railMm`: 150 mm on,
// toward the far end for the left arrow (at most 900 mm), back toward 0 for
// the right one.
float RailArrowTarget(float railMm, bool left) noexcept;

// Arm x, y, z and rail position of the centre of cell (column, 15), 50 mm
// above the bed: where "Move To Column" sends the Magician.
std::array<float, 4> RailColumnTarget(int column);

// The column "Move To Column" offers first: the column under the probe's
// scanner x (metres), kept inside 0..120.
long RailDefaultColumn(float probeX) noexcept;

// The manual commands of the scanner-adapter panel's arm controls and its
// arm polling, without windows. Holds the connected arm the panel holds
// (none when the panel does not hold it, or after the arm was lost); every
// command reports its failures through the prompts and leaves the panel
// running: no exception leaves a command.
//
// A Dobot Magician whose polling fails is dropped for the rest of the
// panel's life; afterwards the commands that need it say that the
// connection was interrupted.
class ArmCommands final {
public:
    // model: the positioner's arm model; arm: that arm when the panel holds
    // it, else null. parameters: the Magician's settings for the rail
    // commands (null for the E6).
    ArmCommands(IArmControl::Model model, std::unique_ptr<IArmControl> arm, DobotMagicianParameters* parameters,
                IArmPrompts& prompts, IArmPanelHost& host);
    ~ArmCommands();
    ArmCommands(const ArmCommands&) = delete;
    ArmCommands& operator=(const ArmCommands&) = delete;

    IArmControl::Model GetModel() const noexcept { return model_; }
    // The arm is held and not lost.
    bool HasArm() const noexcept { return arm_ != nullptr; }
    bool IsLost() const noexcept { return lost_; }

    // "Homing" (Magician) or "Zero Probe" (E6).
    void Home();
    void AlignProbe();
    void ClearErrors();
    void PackPose();
    void AttachProbe();

    // An arm arrow pressed with the Step value (mm, used by the E6). True
    // when the mouse event goes on to the button (a command was sent or
    // there is no arm), false when a box was shown instead.
    bool PressArrow(int direction, double stepMm);
    void ReleaseArrow();

    // Sends the sliding-rail setting to the held Magician; exceptions go to
    // the caller (the panel's construction).
    void SendRailSetting(bool enabled);
    // "Use Sliding Rail" toggled.
    void SetUseSlidingRail(bool enabled);
    void MoveRail(bool left);
    void MoveToColumn();

    // One tick of the panel's 100 ms timer.
    void Poll();
    // The last polled positions, metres, 0 until a poll saw the arm.
    Vector<float, 3> GetLastMagicianPosition() const noexcept { return lastMagician_; }
    // Whether a poll has read the Magician's position: until then its last
    // position is no place the arm was seen at.
    bool HasMagicianPosition() const noexcept { return magicianSeen_; }
    Vector<float, 3> GetLastE6Position() const noexcept { return lastE6_; }

private:
    bool Interrupted();
    void Fail(const std::string& format, const std::string& reason, bool onPanel = false);
    bool Confirm(const std::string& text);
    // Runs an E6 command that needs the zeroed flag, after its confirmation.
    template <typename Command>
    void RunZeroed(const std::string& confirmation, const std::string& failure, Command command);
    void ClearMagicianErrors();
    void ClearE6Errors();
    void PollMagician();
    void PollE6();
    void Drop();

    IArmControl::Model model_;
    std::unique_ptr<IArmControl> arm_;
    DobotMagicianParameters* parameters_;
    IArmPrompts& prompts_;
    IArmPanelHost& host_;
    bool lost_ = false;
    // Commands in progress (a box may be open): the polling waits.
    int running_ = 0;
    Vector<float, 3> lastMagician_{};
    bool magicianSeen_ = false;
    Vector<float, 3> lastE6_{};
};

} // namespace qel
