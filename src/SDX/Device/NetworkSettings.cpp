/*
 * Parses the network settings text into optional settings for two device families, the E6 arm
 * driver and the Quadrel scanner driver. Each line is key=value, and blank lines or lines starting
 * with '#' are skipped. Any invalid value for one of a family's keys switches that family off, and
 * its later keys are then checked but not stored. A line without '=' switches both families off.
 * LoadNetworkSettings answers default settings when the file is absent and turns both families off
 * when the file cannot be read.
 */
#include "SDX/Device/NetworkSettings.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Util/Text.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <exception>

namespace qel {

namespace {

std::string_view Trim(std::string_view text)
{
    // Newline is not listed because lines are split on it first; '\r' is listed, which strips
    // Windows line ends.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A numeric IPv4 or IPv6 address; host names are refused, so that no
// lookup ever goes out to a name server for a setting.
bool IsAddress(std::string_view text)
{
    // inet_pton needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string value(text);
    unsigned char buffer[16];
    // inet_pton returns 1 only for a valid numeric address; the 16-byte buffer fits the result of
    // either family.
    return ::inet_pton(AF_INET, value.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, value.c_str(), buffer) == 1;
}

std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value must be all digits and in the range 1 to 65535: "8080" passes, while "8080x", "0"
    // and "70000" fail.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::vector<std::string>> ParseInterfaces(std::string_view text)
{
    std::vector<std::string> addresses;
    // An empty value is a valid empty list, not an error.
    if (text.empty())
        return addresses;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        if (!IsAddress(item))
            return std::nullopt;
        addresses.emplace_back(item);
        if (comma == std::string_view::npos)
            return addresses;
        text.remove_prefix(comma + 1);
    }
}

// The file's text as a log line quotes it: a damaged file (a picture saved
// under its name) holds lines of megabytes and any bytes.
std::string Shown(std::string_view text)
{
    constexpr std::size_t kShown = 80;
    return QuotedText(text, kShown);
}

template <typename Family>
void Disable(std::optional<Family>& family, std::string_view key, std::string_view value, std::string_view name)
{
    // Logs only while the family is still on, so repeated bad values for one family produce a
    // single error line.
    if (family)
        LogError("The network setting {} has the invalid value \"{}\"; the {} is switched off.", Shown(key), Shown(value),
                 name);
    family.reset();
}

} // namespace

NetworkSettings ParseNetworkSettings(std::string_view text)
{
    NetworkSettings settings;
    constexpr std::string_view kE6Name = "Dobot Magician E6 driver";
    constexpr std::string_view kQuadrelName = "Quadrel scanner driver";
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = Trim(text.substr(0, newline));
        // Consumes the line together with its newline; the last line may have none.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            // Nobody can tell which family the line was meant for. Told for
            // the first such line: the rest of a damaged file says no more.
            if (settings.E6 || settings.Quadrel)
                LogError("The network settings line \"{}\" has no '='; the networked devices are switched off.",
                         Shown(line));
            settings.E6.reset();
            settings.Quadrel.reset();
            continue;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        auto& e6 = settings.E6;
        auto& quadrel = settings.Quadrel;
        // A valid value for a family that is already switched off is ignored rather than turning
        // the family back on.
        if (key == "e6_address") {
            if (!IsAddress(value))
                Disable(e6, key, value, kE6Name);
            else if (e6)
                e6->Address = value;
        } else if (key == "e6_dashboard_port" || key == "e6_feedback_port") {
            const auto port = ParsePort(value);
            if (!port)
                Disable(e6, key, value, kE6Name);
            else if (e6)
                (key == "e6_dashboard_port" ? e6->DashboardPort : e6->FeedbackPort) = *port;
        } else if (key == "discovery_address") {
            if (!IsAddress(value))
                Disable(quadrel, key, value, kQuadrelName);
            else if (quadrel)
                quadrel->DiscoveryAddress = value;
        } else if (key == "discovery_interfaces") {
            auto interfaces = ParseInterfaces(value);
            if (!interfaces)
                Disable(quadrel, key, value, kQuadrelName);
            else if (quadrel)
                quadrel->DiscoveryInterfaces = std::move(*interfaces);
        } else if (key == "quadrel_port" || key == "quadrel_discovery_port") {
            const auto port = ParsePort(value);
            if (!port)
                Disable(quadrel, key, value, kQuadrelName);
            else if (quadrel)
                (key == "quadrel_port" ? quadrel->Port : quadrel->DiscoveryPort) = *port;
        } else {
            // An unknown key only produces a warning and leaves both families as they are.
            LogWarning(fmt::format("The network settings file names the unknown key \"{}\"; it is ignored.",
                                   Shown(key)));
        }
    }
    return settings;
}

NetworkSettings LoadNetworkSettings(const std::string& path)
{
    // A missing file yields default settings, unlike an unreadable file below.
    if (!fs::Exists(path))
        return {};
    try {
        return ParseNetworkSettings(fs::ReadFile(path));
    } catch (const std::exception& error) {
        // A file that exists but cannot be read may hold any address.
        LogError("The network settings file could not be read: {}; the networked devices are switched off.",
                 error.what());
        // Setting each family to nullopt explicitly turns both off, whereas {} gives the defaults.
        return {std::nullopt, std::nullopt};
    }
}

NetworkSettings LoadNetworkSettings()
{
    return LoadNetworkSettings(std::string(fs::GetDataDirectory()) + "/network");
}

} // namespace qel
