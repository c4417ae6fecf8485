#pragma once

#include <span>
#include <string>
#include <vector>

namespace qel {

// What the program was started with. Arguments after the program name are
// read in order under a current mode, which starts as "project files":
//   "--p"  / "-project"   mode becomes project files
//   "--ad" / "-assetdir"  mode becomes working folder
//   "--d"  / "-debug"     the simulated devices are offered; mode unchanged
// Any other argument that begins with '-' is logged as an error
// ("Unrecognized launch argument: {}") and otherwise ignored. Every other
// argument, an empty one too, is a value of the current mode: a project to
// open (appended), or the working folder (the last one wins).
struct LaunchOptions {
    std::vector<std::string> Projects;
    std::string WorkingFolder;
    bool DebugDevices = false;
    // The switches that were not understood, in order (each was logged).
    std::vector<std::string> Unrecognized;
};

// Switches are matched exactly and case-sensitively.
LaunchOptions ParseLaunchArguments(std::span<const std::string> arguments);

} // namespace qel
