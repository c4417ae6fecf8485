/*
 * Checks how LoadNetworkSettings turns a key=value file into an optional E6 family and an optional
 * Quadrel family, and how it reports each problem as one log error. FilesAndWhatTheyGive writes
 * each case of a table to a temporary folder and loads it while a LogErrors guard holds the log
 * open. It then compares the error count, the log size and the resulting families with the values
 * the case expects. The other tests load the data folder's own file, restoring its content after
 * briefly replacing it, and load a path that is a directory.
 */
#include "SDX/Device/NetworkSettings.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <common/TempDir.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sondrake::test::TempDir;

// Errors the log received while the object lived.
class LogErrors final {
public:
    // The old log is deleted before opening, so Count and Bytes see only lines written while this
    // guard lives.
    LogErrors()
    {
        std::filesystem::remove(Path());
        qel::OpenLog();
    }
    ~LogErrors() { qel::CloseLog(); }
    int Count() const
    {
        // A line counts once if "Error: " appears anywhere in it, even after other text.
        std::istringstream text(qel::fs::ReadFile(Path()));
        int count = 0;
        for (std::string line; std::getline(text, line);)
            count += line.find("Error: ") != std::string::npos ? 1 : 0;
        return count;
    }

    std::size_t Bytes() const { return qel::fs::ReadFile(Path()).size(); }

private:
    // The path is rebuilt on every call, so it follows the data directory as it is at that moment.
    static std::string Path() { return std::string(qel::fs::GetDataDirectory()) + "/log.txt"; }
};

// One row of the table below. The port defaults equal what an absent file yields (29999, 30004,
// 9760), so a case spells out only what differs.
struct SettingsCase {
    const char* name;
    std::optional<std::string> file; // none: no file at all
    // Expected E6 address and ports, or no E6 family.
    std::optional<std::string> e6Address;
    std::uint16_t dashboard = 29999;
    std::uint16_t feedback = 30004;
    // Expected Quadrel discovery address and interfaces, or no family.
    std::optional<std::string> discovery;
    std::vector<std::string> interfaces = {};
    std::uint16_t quadrel = 9760;
    // Number of log lines containing "Error: " that the load must produce.
    int errors = 0;
};

TEST(NetworkSettings, FilesAndWhatTheyGive)
{
    // Every checked key is moved away from its default, so this case proves each key reaches its
    // own field.
    const std::string loopback = "e6_address=127.0.0.1\ne6_dashboard_port=40001\ne6_feedback_port=40002\n"
                                 "discovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n"
                                 "quadrel_port=40003\nquadrel_discovery_port=40004\n";
    // A bad value switches off only the family its key belongs to: a bad e6 key leaves Quadrel at
    // its defaults, and a bad quadrel_port leaves E6 intact. A line without '=' or a damaged file
    // switches off both. A later bad value overrides an earlier good one, and unknown keys cause
    // no error.
    const std::vector<SettingsCase> cases{
        {"absent file", std::nullopt, "192.168.5.1", 29999, 30004, "255.255.255.255"},
        {"empty file", "", "192.168.5.1", 29999, 30004, "255.255.255.255"},
        {"all loopback", loopback, "127.0.0.1", 40001, 40002, "127.0.0.1", {"127.0.0.1"}, 40003},
        {"partial, spaces and comments", "# test\n\n  e6_address = 127.0.0.2 \r\n", "127.0.0.2", 29999, 30004,
         "255.255.255.255"},
        {"two interfaces", "discovery_interfaces=127.0.0.1, 127.0.0.5", "192.168.5.1", 29999, 30004,
         "255.255.255.255", {"127.0.0.1", "127.0.0.5"}},
        {"host name refused", "e6_address=arm.local\n", std::nullopt, 0, 0, "255.255.255.255", {}, 9760, 1},
        {"bad address off despite a good one before", "e6_address=127.0.0.1\ne6_address=127.0.0.300\n",
         std::nullopt, 0, 0, "255.255.255.255", {}, 9760, 1},
        {"port zero", "e6_feedback_port=0\n", std::nullopt, 0, 0, "255.255.255.255", {}, 9760, 1},
        {"port too large", "quadrel_port=65536\n", "192.168.5.1", 29999, 30004, std::nullopt, {}, 0, 1},
        {"port with junk", "e6_dashboard_port=29999x\ne6_feedback_port=-1\n", std::nullopt, 0, 0,
         "255.255.255.255", {}, 9760, 1},
        {"bad interface", "discovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1,,\n", "192.168.5.1", 29999,
         30004, std::nullopt, {}, 0, 1},
        {"line without '='", "e6_address 127.0.0.1\n", std::nullopt, 0, 0, std::nullopt, {}, 0, 1},
        {"unknown key ignored", "colour=blue\ne6_address=::1\n", "::1", 29999, 30004, "255.255.255.255"},
        // A damaged file: lines of any bytes and length are told once, by
        // their start.
        {"a picture saved as the file", "\x89PNG\r\n\x1A\n" + std::string(1'000'000, '\0') + "\n\x01\x02\n",
         std::nullopt, 0, 0, std::nullopt, {}, 0, 1},
    };
    TempDir folder;
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is reused for every case. Removing it first gives the absent-file case a
        // real absence and keeps one case's file from reaching the next.
        const std::string path = folder / "network";
        std::filesystem::remove(path);
        if (c.file)
            std::ofstream(path, std::ios::binary) << *c.file;
        qel::NetworkSettings settings;
        {
            LogErrors log;
            settings = qel::LoadNetworkSettings(path);
            EXPECT_EQ(log.Count(), c.errors);
            // The 1000-byte cap means the million-byte line in the picture case must be reported
            // by its start, not copied into the log whole.
            EXPECT_LT(log.Bytes(), 1000u);
        }
        // Presence is compared first; field values are compared only for a family that exists.
        ASSERT_EQ(settings.E6.has_value(), c.e6Address.has_value());
        if (settings.E6) {
            EXPECT_EQ(settings.E6->Address, *c.e6Address);
            EXPECT_EQ(settings.E6->DashboardPort, c.dashboard);
            EXPECT_EQ(settings.E6->FeedbackPort, c.feedback);
        }
        ASSERT_EQ(settings.Quadrel.has_value(), c.discovery.has_value());
        if (settings.Quadrel) {
            EXPECT_EQ(settings.Quadrel->DiscoveryAddress, *c.discovery);
            EXPECT_EQ(settings.Quadrel->DiscoveryInterfaces, c.interfaces);
            EXPECT_EQ(settings.Quadrel->Port, c.quadrel);
        }
    }
}

TEST(NetworkSettings, ReadsTheDataFoldersFile)
{
    // The test main's file keeps every address on loopback.
    const qel::NetworkSettings standard = qel::LoadNetworkSettings();
    ASSERT_TRUE(standard.E6.has_value());
    EXPECT_EQ(standard.E6->Address, "127.0.0.1");

    // Another file for a moment; the test main's file is put back after.
    const std::string path = std::string(qel::fs::GetDataDirectory()) + "/network";
    // An absent file is saved as empty text, so the restore below leaves an empty file in its
    // place.
    const std::string saved = qel::fs::Exists(path) ? qel::fs::ReadFile(path) : std::string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "e6_address=127.0.0.3\ne6_feedback_port=41234\n";
    const qel::NetworkSettings settings = qel::LoadNetworkSettings();
    // The original content is restored before any ASSERT can return, so a failure cannot leave the
    // other file behind for later tests.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << saved;
    ASSERT_TRUE(settings.E6.has_value());
    EXPECT_EQ(settings.E6->Address, "127.0.0.3");
    EXPECT_EQ(settings.E6->FeedbackPort, 41234);
    EXPECT_EQ(qel::fs::ReadFile(path), saved);
}

TEST(NetworkSettings, UnreadableFileSwitchesEveryFamilyOff)
{
    TempDir folder;
    // A folder where the file should be cannot be read as one.
    std::filesystem::create_directories(folder / "network");
    // Unlike an absent file, which yields defaults, a path that exists but cannot be read switches
    // every family off.
    const qel::NetworkSettings settings = qel::LoadNetworkSettings(folder / "network");
    EXPECT_FALSE(settings.E6.has_value());
    EXPECT_FALSE(settings.Quadrel.has_value());
}

} // namespace
