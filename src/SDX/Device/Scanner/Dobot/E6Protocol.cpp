#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"

#include <fmt/format.h>

#include <bit>
#include <sstream>
#include <stdexcept>

namespace qel {

namespace {

std::string Trim(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// As repeated std::getline at ',': no value for an empty text, no empty
// last value after a trailing ','.
std::vector<std::string> Split(std::string_view text)
{
    std::vector<std::string> values;
    std::istringstream in{std::string(text)};
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(Trim(item));
    return values;
}

} // namespace

DobotReply DeserialiseDobotReturn(std::string_view text)
{
    constexpr auto npos = std::string_view::npos;
    const auto comma = text.find(',');
    const auto open = text.find('{');
    const auto close = text.find('}');
    const auto paren = text.find('(');
    const auto lastParen = text.rfind(')');
    if (comma == npos)
        throw std::invalid_argument(
            fmt::format("DeserialiseDobotReturn: No comma found for error id in string: {}", text));
    DobotReply reply;
    try {
        reply.ErrorId = std::stoi(std::string(text.substr(0, comma)));
    } catch (const std::logic_error& error) { // invalid_argument or out_of_range
        throw std::invalid_argument(fmt::format("DeserialiseDobotReturn: Failed to parse error id: {} in string: {}",
                                                error.what(), text));
    }
    if (open != npos && close != npos && open < close)
        reply.Values = Split(text.substr(open + 1, close - open - 1));
    if (paren != npos && close != npos && paren >= close + 2)
        reply.Echo = Trim(text.substr(close + 2, paren - close - 2));
    if (paren != npos && lastParen != npos && paren < lastParen)
        reply.Arguments = Split(text.substr(paren + 1, lastParen - paren - 1));
    return reply;
}

namespace e6 {

namespace {

template <typename T>
T Load(const Record& record, std::size_t offset) noexcept
{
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

std::string SetupPoseMove(const Six& p)
{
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
    return fmt::format("MovJ(pose={{{},{},{},{},{},{}}},user=0, tool=0, a={}, v={}, cp={})", p[0], p[1], p[2], p[3],
                       p[4], p[5], 70, 70, 0);
}

std::string RelativeMove(const Six& o)
{
    return fmt::format("RelMovJUser({},{},{},{},{},{})", o[0], o[1], o[2], o[3], o[4], o[5]);
}

} // namespace e6
} // namespace qel
