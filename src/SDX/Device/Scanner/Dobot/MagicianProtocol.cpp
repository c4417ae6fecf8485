#include "SDX/Device/Scanner/Dobot/MagicianProtocol.hpp"

#include "SDX/Visa/Connection.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace qel::magician {

namespace {

constexpr std::uint64_t kReplyTimeoutNs = 2'000'000'000;
constexpr std::uint64_t kDrainTimeoutNs = 10'000'000;

[[noreturn]] void Fail(IO& connection, const char* text)
{
    DrainInput(connection);
    throw std::runtime_error(text);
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

    // The start bytes are not examined: the identifier check below catches
    // a reply that is out of step.
    std::array<std::uint8_t, 3> header{};
    if (connection.Read(header.data(), header.size(), kReplyTimeoutNs) < header.size())
        Fail(connection, "The robotic arm is no longer responding. If this problem repeats, try restarting the unit.");
    const std::size_t length = header[2];
    if (length < 2)
        Fail(connection, "There was an error communicating with the DOBOT Magician: Bad mirror");

    std::array<std::uint8_t, 256> body{};
    const std::size_t got = connection.Read(body.data(), length + 1, kReplyTimeoutNs);
    // The reply's control byte and checksum are not examined.
    if (got == 0 || body[0] != frame[3])
        Fail(connection, "There was an error communicating with the DOBOT Magician: Bad mirror");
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
