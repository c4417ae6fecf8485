#pragma once

#include <boost/system/error_code.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qel {

// The networked scanner unit's wire protocol, as pure functions.
//
// Frame (requests and replies alike; parameters little-endian):
//   offset 0      0x02 start
//   offset 1      0x00
//   offset 2      L, length of the data field, 1..254 (255 is refused)
//   offset 3      L data bytes: the command, then its parameters
//   offset 3+L    checksum: sum mod 256 of offsets 1..2+L
//   offset 4+L    0x03 end
// A reply is accepted only when start, byte 1, the echoed command, the
// checksum and the end byte all match. Changing any of this breaks every
// unit in the field: add a byte-exact test for each new frame.

// Error values of the "Quadrel" category.
enum class QuadrelError : std::int32_t {
    BadEcho = 1,           // "bad message echo"
    InvalidLength = 2,     // "invalid length was reported by device"
    Unresponsive = 3,      // "device is unresponsive or not connected"
};
const boost::system::error_category& QuadrelErrorCategory() noexcept;
boost::system::error_code make_error_code(QuadrelError error) noexcept;

namespace quadrel {

inline constexpr std::uint8_t kStart = 0x02;
inline constexpr std::uint8_t kEnd = 0x03;
inline constexpr std::uint8_t kCmdHandshake = 0x61;
inline constexpr std::uint8_t kCmdHardwareNumber = 0x63;
inline constexpr std::uint8_t kCmdIdentity = 0x36;
inline constexpr std::uint8_t kCmdSwitchProbe = 0x30;
inline constexpr std::uint8_t kCmdBeginScan = 0x6a;
inline constexpr std::uint8_t kCmdEndScan = 0x6b;
// The longest frame: 254 data bytes + 5.
inline constexpr std::size_t kMaxFrame = 259;
// A read that skips this many bytes without seeing a start byte gives up:
// a unit streaming noise must not hold a scan forever.
inline constexpr std::size_t kMaxSkippedBytes = 4096;

// Sum mod 256 of the zero byte, the length and the data.
std::uint8_t Checksum(std::span<const std::uint8_t> data) noexcept;
// The whole frame around `data` (1..254 bytes; throws std::invalid_argument
// otherwise).
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> data);

std::vector<std::uint8_t> HandshakeRequest();
std::vector<std::uint8_t> HardwareNumberRequest();
std::vector<std::uint8_t> IdentityRequest();
// On the wire the index precedes the count.
std::vector<std::uint8_t> SwitchProbeRequest(std::uint8_t row, std::uint8_t column, std::uint16_t count,
                                             std::uint16_t index, std::uint8_t secondPass);
std::vector<std::uint8_t> BeginScanRequest();
std::vector<std::uint8_t> EndScanRequest();

// Whether `reply` (a whole frame) answers `request`.
bool AcceptReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) noexcept;

// The reply's data field (command echo first); the frame must be accepted.
std::span<const std::uint8_t> ReplyData(std::span<const std::uint8_t> reply) noexcept;

// 0x63: the hardware number; InvalidLength when L < 3.
boost::system::error_code DecodeHardwareNumber(std::span<const std::uint8_t> data, std::uint16_t& number);
// 0x36: the identity text; InvalidLength when L < 5 or N > L - 5.
boost::system::error_code DecodeIdentityText(std::span<const std::uint8_t> data, std::string& text);

// "QEL1" 00 00 00 01: wakes a unit and asks units to answer discovery.
std::array<std::uint8_t, 8> WakeDatagram() noexcept;
// The unit's name in a discovery reply: from byte 8 to the first zero.
std::string DiscoveryName(std::string_view reply);

} // namespace quadrel

// What a unit says about itself; only the serial number is read.
struct QuadrelRIdentity {
    std::string Serial;
    std::string Second;
    std::string Third;
    std::string Fourth;

    // Structured ("#002" then four length-prefixed fields filling the text)
    // or legacy (ciphertext of the legacy cipher, then four ignored bytes;
    // the plaintext's fourth ','-separated field is the serial). Malformed
    // text gives invalid_argument; a cipher failure is passed on. `*this`
    // changes only on success.
    boost::system::error_code Parse(std::string_view text);
};

} // namespace qel

template <>
struct boost::system::is_error_code_enum<qel::QuadrelError> : std::true_type {};
