/*
 * Turns the argument list into LaunchOptions in a single pass: switches set the mode or a flag,
 * and plain values go wherever the current mode says.
 */
#include "SDX/App/Shell/LaunchArguments.hpp"

#include "SDX/Base/Log.hpp"

#include <string_view>

namespace qel {

LaunchOptions ParseLaunchArguments(std::span<const std::string> arguments)
{
    enum class Mode { ProjectFiles, WorkingFolder };
    LaunchOptions options;
    Mode mode = Mode::ProjectFiles;
    for (const std::string& argument : arguments) {
        // Only a leading '-' marks a switch; an empty argument has no front character and so falls
        // through as a value.
        if (!argument.empty() && argument.front() == '-') {
            const std::string_view name = argument;
            if (name == "--p" || name == "-project") {
                mode = Mode::ProjectFiles;
            } else if (name == "--ad" || name == "-assetdir") {
                mode = Mode::WorkingFolder;
            } else if (name == "--d" || name == "-debug") {
                options.DebugDevices = true;
            } else {
                LogError("Unrecognized launch argument: {}", argument);
                options.Unrecognized.push_back(argument);
            }
            continue;
        }
        // Example: for {"a", "--ad", "x", "y"} the projects are {"a"} and the working folder ends
        // as "y".
        if (mode == Mode::ProjectFiles)
            options.Projects.push_back(argument);
        else
            options.WorkingFolder = argument;
    }
    return options;
}

} // namespace qel
