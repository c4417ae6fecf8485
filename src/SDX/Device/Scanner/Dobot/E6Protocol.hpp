#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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
// with error id 0 for success and negative values for failures. A motion
// command that the controller queued answers its command id as the first
// value ("0,{17},MovJ(...);").
//
// Feedback: fixed-size status records streamed by the arm, little-endian:
//   offset  type     field
//   0       uint16   record length N in bytes, this field included
//   24      uint32   robot mode (low half of a 64-bit field)
//   48      uint64   check value, always 0x0123456789ABCDEF
//   624     f64 x 3  actual tool X, Y, Z (mm, arm frame)
//   648     f64 x 3  actual tool Rx, Ry, Rz (degrees)
//   1112    uint64   id of the motion command the controller runs (or ran
//                    last)
// A record whose check value is wrong is not a record: the stream is out of
// step (a lost or stray byte) or damaged, and the reader looks for the next
// record start instead of taking its fields.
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
inline constexpr std::size_t kCheckOffset = 48;
inline constexpr std::uint64_t kCheckValue = 0x0123456789ABCDEF;
inline constexpr std::size_t kPoseOffset = 624;
inline constexpr std::size_t kCommandIdOffset = 1112;
// The shortest record that still carries its check value.
inline constexpr std::size_t kMinRecordSize = kCheckOffset + 8;

// Robot modes the driver acts on.
inline constexpr std::uint32_t kModeIdle = 5;
inline constexpr std::uint32_t kModeRunning = 7;
inline constexpr std::uint32_t kModeError = 9;
inline constexpr std::uint32_t kModeCollision = 11;

std::uint32_t RecordMode(const Record& record) noexcept;
// X, Y, Z, Rx, Ry, Rz.
std::array<double, 6> RecordPose(const Record& record) noexcept;
std::uint64_t RecordCommandId(const Record& record) noexcept;

// Cuts the feedback byte stream into records. Bytes go in as they arrive;
// whole records with a good check value come out. A length below
// kMinRecordSize or a wrong check value drops one byte at a time until a
// plausible record start lines up again, so one stray or lost byte costs
// the records it touched, not the rest of the stream.
class FeedbackFramer final {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    // The next whole record (all N bytes of it), or none until more bytes
    // have come.
    std::optional<std::vector<std::uint8_t>> Next();
    // How many more bytes Next needs before it can answer anything new
    // (at least 1).
    std::size_t Wanted() const noexcept;
    // Bytes dropped while looking for a record start, since construction.
    std::uint64_t DroppedBytes() const noexcept { return dropped_; }

private:
    std::vector<std::uint8_t> pending_;
    std::uint64_t dropped_ = 0;
};

// The command id a motion command's reply carries (its first value), or
// none when the reply holds no number there.
std::optional<std::uint64_t> ReplyCommandId(const DobotReply& reply);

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
