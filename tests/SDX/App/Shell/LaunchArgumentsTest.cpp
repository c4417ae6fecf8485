/*
 * Checks how launch arguments become projects, a working folder and the debug flag. A switch
 * chooses the mode that the values after it are read in, a later folder replaces an earlier one,
 * and a switch that is not recognised is logged and listed without changing the mode.
 */
#include "SDX/App/Shell/LaunchArguments.hpp"

#include "SDX/Visa/LogCapture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LaunchArguments, ModesSwitchesAndValuesAsTheyComeInOrder)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> projects;
        std::string workingFolder;
        bool debug;
    };
    // Traced example: in --ad X --d Z, the --d switch turns on debugging but leaves the folder
    // mode in place, so Z replaces X as the working folder.
    const std::vector<Case> cases = {
        {{}, {}, "", false},
        {{"--ad", "X", "Y"}, {}, "Y", false},                       // the last folder wins
        {{"a.sdx", "--d", "b.sdx"}, {"a.sdx", "b.sdx"}, "", true}, // --d keeps the mode
        {{"-assetdir", "X", "-project", "p.sdx"}, {"p.sdx"}, "X", false},
        {{"--ad", "X", "--d", "Z"}, {}, "Z", true},
        {{"", "--ad", ""}, {""}, "", false}, // empty arguments are values too
        {{"-debug", "--p", "c.sdx"}, {"c.sdx"}, "", true},
        {{"--D", "-Debug", "--ad"}, {}, "", false}, // switches are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const qel::LaunchOptions options = qel::ParseLaunchArguments(c.arguments);
        EXPECT_EQ(options.Projects, c.projects);
        EXPECT_EQ(options.WorkingFolder, c.workingFolder);
        EXPECT_EQ(options.DebugDevices, c.debug);
    }
}

TEST(LaunchArguments, UnknownSwitchIsLoggedAndOtherwiseIgnored)
{
    sondrake::test::LogCapture log;
    // The two unknown switches sit among values: a.sdx is read as a project, and after --ad both W
    // and then b are read as the folder, so b is the one that stays.
    const std::vector<std::string> arguments = {"a.sdx", "-foo", "--ad", "W", "--D", "b"};
    const qel::LaunchOptions options = qel::ParseLaunchArguments(arguments);
    EXPECT_EQ(options.Projects, (std::vector<std::string>{"a.sdx"}));
    EXPECT_EQ(options.WorkingFolder, "b"); // "-foo" and "--D" left the mode alone
    EXPECT_EQ(options.Unrecognized, (std::vector<std::string>{"-foo", "--D"}));
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Error: Unrecognized launch argument: -foo",
                                                      "Error: Unrecognized launch argument: --D"}));
}

} // namespace
