/*
 * Reads and writes the messages of the E6's two connections. Dashboard replies are split into an
 * error id, the values in braces, the echoed command and its parenthesised arguments.
 * FeedbackFramer gathers the raw feedback bytes and hands out whole records, finding each one by
 * its length prefix and a check word. Fixed-offset readers pull the mode, pose and command id out
 * of a record, and formatters build the move commands sent to the dashboard.
 */
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <sstream>
#include <stdexcept>

namespace qel {

namespace {

// "  12 \r\n" gives "12"; a text of blanks only gives an empty string.
std::string Trim(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\n\r";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

// As repeated std::getline at ',': no value for an empty text, no empty
// last value after a trailing ','.
std::vector<std::string> Split(std::string_view text)
{
    std::vector<std::string> values;
    // "1, 2,,3," gives "1", "2", "", "3".
    std::istringstream in{std::string(text)};
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(Trim(item));
    return values;
}

} // namespace

std::optional<std::uint64_t> e6::ReplyCommandId(const DobotReply& reply)
{
    if (reply.Values.empty())
        return std::nullopt;
    const std::string& text = reply.Values.front();
    std::uint64_t id = 0;
    // The whole first value must be an unsigned number: "42" gives 42, while "42a", "-1" or an
    // empty value give nullopt.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return id;
}

DobotReply DeserialiseDobotReturn(std::string_view text)
{
    constexpr auto npos = std::string_view::npos;
    const auto comma = text.find(',');
    const auto open = text.find('{');
    const auto close = text.find('}');
    const auto paren = text.find('(');
    const auto lastParen = text.rfind(')');
    // "0,{5},GetAngle();" traces as: comma 1, open 2, close 4, paren 14, lastParen 15. That gives
    // ErrorId 0, Values {"5"}, Echo "GetAngle" and no Arguments.
    if (comma == npos)
        throw std::invalid_argument(
            fmt::format("DeserialiseDobotReturn: No comma found for error id in string: {}", text));
    DobotReply reply;
    try {
        // stoi skips leading blanks and stops at the first non-digit. Its exceptions are rethrown
        // as invalid_argument naming the text.
        reply.ErrorId = std::stoi(std::string(text.substr(0, comma)));
    } catch (const std::logic_error& error) { // invalid_argument or out_of_range
        throw std::invalid_argument(fmt::format("DeserialiseDobotReturn: Failed to parse error id: {} in string: {}",
                                                error.what(), text));
    }
    if (open != npos && close != npos && open < close)
        reply.Values = Split(text.substr(open + 1, close - open - 1));
    // close + 2 skips the '}' and the one separator after it; requiring paren >= close + 2 keeps
    // the length from going negative.
    if (paren != npos && close != npos && paren >= close + 2)
        reply.Echo = Trim(text.substr(close + 2, paren - close - 2));
    // rfind takes the last ')', so parentheses nested inside the arguments stay in them.
    if (paren != npos && lastParen != npos && paren < lastParen)
        reply.Arguments = Split(text.substr(paren + 1, lastParen - paren - 1));
    return reply;
}

namespace e6 {

namespace {

template <typename T>
T Load(const Record& record, std::size_t offset) noexcept
{
    // Copying byte by byte and then using bit_cast reads fields at any offset without alignment or
    // aliasing problems; the value takes the host's byte order.
    std::array<std::uint8_t, sizeof(T)> bytes;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = record[offset + i];
    return std::bit_cast<T>(bytes);
}

} // namespace

std::uint32_t RecordMode(const Record& record) noexcept
{
    return Load<std::uint32_t>(record, kModeOffset);
}

std::array<double, 6> RecordPose(const Record& record) noexcept
{
    std::array<double, 6> pose{};
    for (std::size_t i = 0; i < pose.size(); ++i)
        pose[i] = Load<double>(record, kPoseOffset + 8 * i);
    return pose;
}

std::uint64_t RecordCommandId(const Record& record) noexcept
{
    return Load<std::uint64_t>(record, kCommandIdOffset);
}

void FeedbackFramer::Feed(std::span<const std::uint8_t> bytes)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> FeedbackFramer::Next()
{
    std::size_t start = 0;
    std::optional<std::vector<std::uint8_t>> record;
    // Each step reads a 16-bit little-endian length at start. A start counts as a record only when
    // the length is at least kMinRecordSize and the check word at kCheckOffset equals kCheckValue,
    // which needs kMinRecordSize bytes on hand.
    while (pending_.size() - start >= 2) {
        const std::uint8_t* at = pending_.data() + start;
        const std::size_t length = std::size_t{at[0]} | (std::size_t{at[1]} << 8);
        if (length >= kMinRecordSize) {
            // This candidate and everything after it stay buffered until more bytes come; only the
            // bytes skipped before it are erased.
            if (pending_.size() - start < kMinRecordSize)
                break;
            std::uint64_t check = 0;
            for (std::size_t i = 0; i < 8; ++i)
                check |= std::uint64_t{at[kCheckOffset + i]} << (8 * i);
            if (check == kCheckValue) {
                // A matching start whose whole length has not arrived yet ends the search with no
                // record, leaving it at the front.
                if (pending_.size() - start >= length)
                    record.emplace(at, at + length);
                break;
            }
        }
        // Not a record start: step over one byte and look again.
        ++start;
        ++dropped_;
    }
    // With 3 skipped bytes and a record of length L, 3 + L bytes are erased.
    const std::size_t consumed = start + (record ? record->size() : 0);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return record;
}

std::size_t FeedbackFramer::Wanted() const noexcept
{
    // Every record is at least kMinRecordSize long, so asking for that much
    // never waits for bytes the controller has not yet had reason to send.
    if (pending_.size() < kMinRecordSize)
        return kMinRecordSize - pending_.size();
    const std::size_t length = std::size_t{pending_[0]} | (std::size_t{pending_[1]} << 8);
    // Once the front's stated length is buffered it asks for 1 byte: either Next can already
    // return a record, or the front is not a record start and will be stepped over.
    return length > pending_.size() ? length - pending_.size() : 1;
}

std::string SetupPoseMove(const Six& p)
{
    // "{{" and "}}" are fmt's escaped braces, so the pose prints as pose={...} with six values.
    // Setup moves use a=25, v=25 and cp=100.
    return fmt::format("MovJ(pose={{{},{},{},{},{},{}}},user=0,tool=0,a={},v={},cp={})", p[0], p[1], p[2], p[3], p[4],
                       p[5], 25, 25, 100);
}

std::string SetupJointMove(const Six& j)
{
    return fmt::format("MovJ(joint={{{},{},{},{},{},{}}},user=0,tool=0,a={},v={},cp={})", j[0], j[1], j[2], j[3],
                       j[4], j[5], 25, 25, 100);
}

std::string ScanPoseMove(const Six& p)
{
    // The text differs from SetupPoseMove in its a, v and cp values (70, 70, 0) and in the spaces
    // after some commas.
    return fmt::format("MovJ(pose={{{},{},{},{},{},{}}},user=0, tool=0, a={}, v={}, cp={})", p[0], p[1], p[2], p[3],
                       p[4], p[5], 70, 70, 0);
}

std::string RelativeMove(const Six& o)
{
    // Six offsets only; no speed or blending options are added.
    return fmt::format("RelMovJUser({},{},{},{},{},{})", o[0], o[1], o[2], o[3], o[4], o[5]);
}

} // namespace e6
} // namespace qel
