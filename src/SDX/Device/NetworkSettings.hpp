#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Where the networked devices are reached. Every destination the program
// sends to is a setting here, so that a test or a demo on a shared network
// can point all of them at loopback.
//
// The data-folder file "network" holds key=value lines (blank lines and
// lines starting with '#' are ignored; spaces around key and value are
// trimmed). An absent file or key keeps the default. A malformed value
// logs one error and switches off the family that uses it: a family is
// never run on a default address in place of the one the user wrote.
//
// Keys and defaults:
//   e6_address 192.168.5.1, e6_dashboard_port 29999, e6_feedback_port 30004
//   discovery_address 255.255.255.255, discovery_interfaces (empty: every
//   IPv4 address of the machine; else comma-separated addresses),
//   quadrel_port 9760, quadrel_discovery_port 9761
struct E6NetworkSettings {
    std::string Address = "192.168.5.1";
    std::uint16_t DashboardPort = 29999;
    std::uint16_t FeedbackPort = 30004;
};

struct QuadrelNetworkSettings {
    std::string DiscoveryAddress = "255.255.255.255";
    std::vector<std::string> DiscoveryInterfaces;
    std::uint16_t Port = 9760;
    std::uint16_t DiscoveryPort = 9761;
};

// A family without settings (malformed file) is switched off.
struct NetworkSettings {
    std::optional<E6NetworkSettings> E6 = E6NetworkSettings{};
    std::optional<QuadrelNetworkSettings> Quadrel = QuadrelNetworkSettings{};
};

// The settings of "network" in the data folder.
NetworkSettings LoadNetworkSettings();
// The settings of the file at `path` (tests).
NetworkSettings LoadNetworkSettings(const std::string& path);
// The settings of the file's text.
NetworkSettings ParseNetworkSettings(std::string_view text);

} // namespace qel
