#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"

#include "SDX/Visa/Connection.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qel::magician {

namespace {

constexpr std::uint64_t kReplyTimeoutNs = 2'000'000'000;
constexpr std::uint64_t kDrainTimeoutNs = 10'000'000;

// Bytes before a frame start that a reply may be preceded by; more is a
// line that carries something else.
constexpr std::size_t kMaxSkipped = 1024;
// The search for a frame start gives up after this long even while bytes
// keep coming (an arm that dribbles noise).
constexpr std::uint64_t kFrameStartCeilingNs = 10 * kReplyTimeoutNs;

constexpr const char* kSilentText =
    "The robotic arm is no longer responding. If this problem repeats, try restarting the unit.";
constexpr const char* kBadMirrorText = "There was an error communicating with the DOBOT Magician: Bad mirror";

[[noreturn]] void Fail(IO& connection, const char* text)
{
    DrainInput(connection);
    throw std::runtime_error(text);
}

// Reads up to the next frame start (AA AA) and the length byte after it:
// a stray byte or a line noise burst ahead of the reply is skipped instead
// of being taken for its header. A run of more than two AA counts as the
// start (L is never 0xAA). Throws the silent-arm text when the arm sends
// nothing for the reply's wait.
//
// The reply's wait measures the arm's silence, so each byte gets it in
// full: skipped bytes are read one at a time, and under one shared deadline
// a busy computer spent it on noise that had long arrived and called a
// talking arm silent. Noise is bounded by kMaxSkipped and the ceiling.
std::uint8_t ReadFrameStart(IO& connection)
{
    using Clock = std::chrono::steady_clock;
    const auto ceiling = Clock::now() + std::chrono::nanoseconds(kFrameStartCeilingNs);
    // The usual case costs one read: the start and the length come at once.
    std::array<std::uint8_t, 3> header{};
    const std::size_t got = connection.Read(header.data(), header.size(), kReplyTimeoutNs);
    if (got == 0) // not even a header within the reply's wait
        Fail(connection, kSilentText);
    std::size_t next = 0;
    std::size_t run = 0;
    std::size_t skipped = 0;
    while (true) {
        std::uint8_t byte = 0;
        if (next < got) {
            byte = header[next++];
        } else {
            if (Clock::now() >= ceiling || connection.Read(&byte, 1, kReplyTimeoutNs) != 1)
                Fail(connection, kSilentText);
        }
        if (byte == 0xAA) {
            ++run;
            continue;
        }
        if (run >= 2)
            return byte;
        run = 0;
        if (++skipped > kMaxSkipped)
            Fail(connection, kBadMirrorText);
    }
}

} // namespace

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) noexcept
{
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes)
        sum = static_cast<std::uint8_t>(sum + byte);
    return static_cast<std::uint8_t>(0x100 - sum);
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t id, bool write, bool queued, std::span<const std::uint8_t> payload)
{
    if (payload.size() > 253)
        throw std::length_error("Dobot Magician frame payload too long");
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 6);
    for (const std::uint8_t byte : {std::uint8_t{0xAA}, std::uint8_t{0xAA}, static_cast<std::uint8_t>(payload.size() + 2),
                                    id, static_cast<std::uint8_t>((write ? 1 : 0) | (queued ? 2 : 0))})
        frame.push_back(byte);
    for (const std::uint8_t byte : payload)
        frame.push_back(byte);
    frame.push_back(Checksum(std::span(frame).subspan(3)));
    return frame;
}

void AppendFloat(std::vector<std::uint8_t>& payload, float value)
{
    AppendU32(payload, std::bit_cast<std::uint32_t>(value));
}

void AppendU32(std::vector<std::uint8_t>& payload, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::vector<std::uint8_t> Floats(std::initializer_list<float> values)
{
    std::vector<std::uint8_t> payload;
    for (const float value : values)
        AppendFloat(payload, value);
    return payload;
}

float ReadFloat(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (offset + i < bytes.size())
            value |= std::uint32_t{bytes[offset + i]} << (8 * i);
    }
    return std::bit_cast<float>(value);
}

std::uint64_t ReadU64(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (offset + i < bytes.size())
            value |= std::uint64_t{bytes[offset + i]} << (8 * i);
    }
    return value;
}

std::size_t ExchangeFrame(IO& connection, std::span<const std::uint8_t> frame, void* reply, std::size_t capacity)
{
    if (connection.Write(frame.data(), frame.size()) < frame.size())
        Fail(connection, "There was an error communicating with the DOBOT Magician: Failed to send data");

    // The identifier check below still catches a reply that belongs to
    // another request.
    const std::size_t length = ReadFrameStart(connection);
    if (length < 2)
        Fail(connection, kBadMirrorText);

    std::array<std::uint8_t, 256> body{};
    const std::size_t got = connection.Read(body.data(), length + 1, kReplyTimeoutNs);
    // The reply's control byte and checksum are not examined.
    if (got == 0 || body[0] != frame[3])
        Fail(connection, kBadMirrorText);
    if (reply == nullptr)
        return 0;
    const std::size_t count = std::min(capacity, length - 2);
    std::memcpy(reply, body.data() + 2, count);
    return count;
}

void DrainInput(IO& connection)
{
    std::array<std::uint8_t, 1024> scratch;
    // Bounded, so that an arm that floods the line cannot hold the caller.
    for (int round = 0; round < 1024; ++round) {
        if (connection.Read(scratch.data(), scratch.size(), kDrainTimeoutNs) != scratch.size())
            return;
    }
}

} // namespace qel::magician
