#include "SDX/Device/Scanner/Tarnel/QuadrelProtocol.hpp"

#include <qel/LegacyCipher.hpp>

#include <stdexcept>

namespace qel {

namespace {

// Boost gives error_category a protected non-virtual destructor on purpose:
// categories are never deleted through the base.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class QuadrelCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "Quadrel"; }
    std::string message(int value) const override
    {
        switch (value) {
        case 0:
            return "success";
        case 1:
            return "bad message echo";
        case 2:
            return "invalid length was reported by device";
        case 3:
            return "device is unresponsive or not connected";
        default:
            return "unknown error";
        }
    }
};
#pragma GCC diagnostic pop

std::vector<std::uint8_t> Frame(std::initializer_list<std::uint8_t> data)
{
    return quadrel::EncodeFrame(std::span<const std::uint8_t>(data.begin(), data.size()));
}

boost::system::error_code InvalidArgument()
{
    return make_error_code(boost::system::errc::invalid_argument);
}

} // namespace

const boost::system::error_category& QuadrelErrorCategory() noexcept
{
    static const QuadrelCategory category;
    return category;
}

boost::system::error_code make_error_code(QuadrelError error) noexcept
{
    return {static_cast<int>(error), QuadrelErrorCategory()};
}

namespace quadrel {

std::uint8_t Checksum(std::span<const std::uint8_t> data) noexcept
{
    unsigned sum = static_cast<std::uint8_t>(data.size());
    for (const std::uint8_t byte : data)
        sum += byte;
    return static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> data)
{
    if (data.empty() || data.size() > 254)
        throw std::invalid_argument("A Quadrel frame carries 1 to 254 data bytes.");
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + 5);
    frame.push_back(kStart);
    frame.push_back(0x00);
    frame.push_back(static_cast<std::uint8_t>(data.size()));
    for (const std::uint8_t byte : data)
        frame.push_back(byte);
    frame.push_back(Checksum(data));
    frame.push_back(kEnd);
    return frame;
}

std::vector<std::uint8_t> HandshakeRequest() { return Frame({kCmdHandshake, 0x00}); }
std::vector<std::uint8_t> HardwareNumberRequest() { return Frame({kCmdHardwareNumber, 0x00, 0x00}); }
std::vector<std::uint8_t> IdentityRequest() { return Frame({kCmdIdentity, 0x00, 0x00, 0x00, 0x00}); }
std::vector<std::uint8_t> BeginScanRequest() { return Frame({kCmdBeginScan}); }
std::vector<std::uint8_t> EndScanRequest() { return Frame({kCmdEndScan}); }

std::vector<std::uint8_t> SwitchProbeRequest(std::uint8_t row, std::uint8_t column, std::uint16_t count,
                                             std::uint16_t index, std::uint8_t secondPass)
{
    return Frame({kCmdSwitchProbe, row, column, static_cast<std::uint8_t>(index & 0xff),
                  static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(count & 0xff),
                  static_cast<std::uint8_t>(count >> 8), secondPass});
}

bool AcceptReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) noexcept
{
    if (request.size() < 5 || reply.size() < 5 || reply[0] != kStart || reply[1] != request[1])
        return false;
    const std::size_t length = reply[2];
    if (length == 0 || reply.size() != length + 5 || reply[3] != request[3])
        return false;
    return reply[3 + length] == Checksum(reply.subspan(3, length)) && reply[4 + length] == kEnd;
}

std::span<const std::uint8_t> ReplyData(std::span<const std::uint8_t> reply) noexcept
{
    return reply.subspan(3, reply[2]);
}

boost::system::error_code DecodeHardwareNumber(std::span<const std::uint8_t> data, std::uint16_t& number)
{
    if (data.size() < 3)
        return QuadrelError::InvalidLength;
    number = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
    return {};
}

boost::system::error_code DecodeIdentityText(std::span<const std::uint8_t> data, std::string& text)
{
    if (data.size() < 5)
        return QuadrelError::InvalidLength;
    const std::uint32_t count = static_cast<std::uint32_t>(data[1]) | (static_cast<std::uint32_t>(data[2]) << 8) |
                                (static_cast<std::uint32_t>(data[3]) << 16) |
                                (static_cast<std::uint32_t>(data[4]) << 24);
    if (count > data.size() - 5)
        return QuadrelError::InvalidLength;
    text.assign(reinterpret_cast<const char*>(data.data() + 5), count);
    return {};
}

std::array<std::uint8_t, 8> WakeDatagram() noexcept { return {'Q', 'E', 'L', '1', 0x00, 0x00, 0x00, 0x01}; }

std::string DiscoveryName(std::string_view reply)
{
    if (reply.size() <= 8)
        return {};
    const std::string_view name = reply.substr(8);
    return std::string(name.substr(0, name.find('\0')));
}

} // namespace quadrel

boost::system::error_code QuadrelRIdentity::Parse(std::string_view text)
{
    if (!text.empty() && text.front() == '#') {
        // Version: bytes 1..3, an optional '-' then digits.
        const std::string_view digits = text.substr(1, 3);
        std::size_t at = 0;
        bool negative = false;
        if (at < digits.size() && digits[at] == '-') {
            negative = true;
            ++at;
        }
        int version = 0;
        for (; at < digits.size() && digits[at] >= '0' && digits[at] <= '9'; ++at)
            version = version * 10 + (digits[at] - '0');
        if (negative)
            version = -version;
        if (version != 2 || text.size() <= 4)
            return InvalidArgument();
        std::array<std::string, 4> fields;
        std::size_t pos = 4;
        for (std::string& field : fields) {
            if (pos >= text.size())
                return InvalidArgument();
            const std::size_t length = static_cast<std::uint8_t>(text[pos++]);
            if (length > text.size() - pos)
                return InvalidArgument();
            field.assign(text.substr(pos, length));
            pos += length;
        }
        if (pos != text.size())
            return InvalidArgument();
        Serial = std::move(fields[0]);
        Second = std::move(fields[1]);
        Third = std::move(fields[2]);
        Fourth = std::move(fields[3]);
        return {};
    }
    if (text.size() < 4)
        return InvalidArgument();
    std::string plain;
    if (const auto error = legacy::Decrypt(text.substr(0, text.size() - 4), plain))
        return error;
    std::string serial;
    std::size_t start = 0;
    for (int field = 1;; ++field) {
        const std::size_t comma = plain.find(',', start);
        if (field == 4) {
            serial = plain.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            break;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    Serial = std::move(serial);
    Second.clear();
    Third.clear();
    Fourth.clear();
    return {};
}

} // namespace qel
