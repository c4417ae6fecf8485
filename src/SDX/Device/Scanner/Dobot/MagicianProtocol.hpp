#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qel {

class IO;

// The framed command protocol of the Dobot Magician over its USB serial
// bridge (115200 baud). Both directions, little-endian:
//
//   offset  size   field
//   0       2      AA AA
//   2       1      L = payload bytes + 2
//   3       1      command identifier
//   4       1      control: bit 0 write (1) / read (0), bit 1 queued
//   5       L-2    payload (request) or parameters (reply)
//   3+L     1      checksum: two's complement of the 8-bit sum of
//                  identifier, control and payload
//
// Floats are IEEE single precision (mm, degrees), queue indices uint64.
// WARNING: the arm checks every byte; the frame tests pin them down.
namespace magician {

inline constexpr std::uint16_t kUsbVendorId = 0x1A86;
inline constexpr std::uint16_t kUsbProductId = 0x55D4;
inline constexpr int kBaudRate = 115200;

// Command identifiers the driver sends.
enum Command : std::uint8_t {
    kSerialNumber = 0,
    kDeviceName = 1,
    kRail = 3,
    kPose = 10,
    kRailPose = 13,
    kAlarms = 20,
    kHomeParameters = 30,
    kHome = 31,
    kEndEffector = 60,
    kJogJointParameters = 70,
    kJogCoordinateParameters = 71,
    kJog = 73,
    kJogRailParameters = 74,
    kPtpJointParameters = 80,
    kPtpCoordinateParameters = 81,
    kPtpCommonParameters = 82,
    kPtpMove = 84,
    kPtpRailParameters = 85,
    kPtpRailMove = 86,
    kWait = 110,
    kQueueStart = 240,
    kQueueStop = 241,
    kQueueForceStop = 242,
    kQueueClear = 245,
    kQueueCurrentIndex = 246,
};

// 8-bit two's complement of the sum, so that bytes + checksum == 0 mod 256.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes) noexcept;

// The whole frame; the payload must leave L within one byte (at most 253
// bytes, checked).
std::vector<std::uint8_t> BuildFrame(std::uint8_t id, bool write, bool queued,
                                     std::span<const std::uint8_t> payload = {});

// Payload builders.
void AppendFloat(std::vector<std::uint8_t>& payload, float value);
void AppendU32(std::vector<std::uint8_t>& payload, std::uint32_t value);
std::vector<std::uint8_t> Floats(std::initializer_list<float> values);

// Reply readers; bytes past the end read as zero.
float ReadFloat(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept;
std::uint64_t ReadU64(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept;

// One request and its reply over the connection; the caller holds the
// exchange lock and has checked the connection. Copies min(capacity, L - 2)
// parameter bytes into `reply` (none without a buffer) and answers their
// number. Bytes ahead of the reply's AA AA start (a stray byte, line noise)
// are skipped. Throws std::runtime_error with the operator's texts for a short
// write, a silent arm ("…no longer responding…") and a reply that is not
// the request's ("…Bad mirror"), after draining the line. A reply whose
// length cannot hold its identifier and control byte counts as a bad
// mirror: copying its parameters would run before the buffer.
std::size_t ExchangeFrame(IO& connection, std::span<const std::uint8_t> frame, void* reply, std::size_t capacity);

// Reads and drops whatever the arm still sends: 1024-byte reads of 10 ms
// as long as each comes back full.
void DrainInput(IO& connection);

} // namespace magician
} // namespace qel
