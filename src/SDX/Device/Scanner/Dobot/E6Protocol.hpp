#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The Dobot Magician E6's two TCP channels.
//
// Dashboard: text commands ("EnableRobot()", "MovJ(pose={...},...)") sent
// without a terminator; each reply is
//   <error id>,{<values, comma-separated>},<Command>(<arguments>);
// with error id 0 for success and negative values for failures.
//
// Feedback: fixed-size status records streamed by the arm, little-endian:
//   offset  type     field
//   0       uint16   record length N in bytes, this field included
//   24      uint32   robot mode (low half of a 64-bit field)
//   624     f64 x 3  actual tool X, Y, Z (mm, arm frame)
//   648     f64 x 3  actual tool Rx, Ry, Rz (degrees)
// WARNING: the command texts are compared by the controller character for
// character (blanks included); the text tests pin them down.
struct DobotReply {
    int ErrorId = 0;
    std::vector<std::string> Values;
    std::string Echo;
    std::vector<std::string> Arguments;
};

// Throws std::invalid_argument with the reason and the text.
DobotReply DeserialiseDobotReturn(std::string_view text);

namespace e6 {

inline constexpr std::size_t kRecordSize = 1440;
using Record = std::array<std::uint8_t, kRecordSize>;

inline constexpr std::size_t kModeOffset = 24;
inline constexpr std::size_t kPoseOffset = 624;

// Robot modes the driver acts on.
inline constexpr std::uint32_t kModeIdle = 5;
inline constexpr std::uint32_t kModeRunning = 7;
inline constexpr std::uint32_t kModeError = 9;
inline constexpr std::uint32_t kModeCollision = 11;

std::uint32_t RecordMode(const Record& record) noexcept;
// X, Y, Z, Rx, Ry, Rz.
std::array<double, 6> RecordPose(const Record& record) noexcept;

using Six = std::array<double, 6>;

// Joint move to a Cartesian pose at the slow speed of set-up moves.
std::string SetupPoseMove(const Six& pose);
// Joint move to joint angles at the slow speed.
std::string SetupJointMove(const Six& joints);
// Joint move to a Cartesian pose at scan speed.
std::string ScanPoseMove(const Six& pose);
std::string RelativeMove(const Six& offsets);

} // namespace e6
} // namespace qel
