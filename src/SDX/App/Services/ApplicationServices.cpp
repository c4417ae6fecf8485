/*
 * Holds the process-wide services object. It loads the compensation tables once, from the
 * calibration folder below the working folder, into a map that later lookups read without a lock.
 * It also turns the skipped files into one user message and hands out the device lock in shared or
 * exclusive mode. LoadCompensationTables must run once, before any lookup.
 */
#include "SDX/App/Services/ApplicationServices.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace qel {

ApplicationServices& ApplicationServices::Get()
{
    // A function-local static is initialised once, even when threads race into Get; the object
    // made by new is never deleted.
    static auto* services = new ApplicationServices;
    return *services;
}

void ApplicationServices::StartLog()
{
    fs::MakeDirectory(fs::GetDataDirectory());
    OpenLog();
}

std::vector<SkippedCompensationFile> ApplicationServices::LoadCompensationTables(std::string_view workingFolder)
{
    // Handed-out table pointers must stay valid for the whole run.
    Verify(!compensationLoaded_, "compensation tables are loaded once");

    constexpr std::string_view kExtension = ".cor";
    const std::string folder =
        workingFolder.empty() ? std::string("calibration") : fmt::format("{}/calibration", workingFolder);
    // The tables are filled in this local map and moved into the member only at the end, so a
    // throw from listing the folder leaves the member map empty and the loaded flag false.
    CompensationTableMap tables;
    std::vector<SkippedCompensationFile> skipped;
    for (const std::string& name : fs::GetDirectoryItems(folder)) {
        const std::string path = fmt::format("{}/{}", folder, name);
        // For example, "probe.cor" is stored under "probe", while "probe.cor.bak" and "probe.COR"
        // are passed over.
        if (!name.ends_with(kExtension))
            continue;
        // One damaged table costs that probe's corrections, not the start:
        // the others load and the user is told which one is missing.
        try {
            // Names within one folder are unique, and so are the keys; were
            // one to repeat, the first table would stay.
            tables.try_emplace(name.substr(0, name.size() - kExtension.size()),
                               CompensationTable::Load(fs::ReadFile(path)));
        } catch (const std::exception& error) {
            LogError("Compensation file \"{}\" was skipped: {}", path, error.what());
            skipped.push_back({path, error.what()});
        }
    }
    compensationTables_ = std::move(tables);
    compensationLoaded_ = true;
    LogSuccess(fmt::format("Loaded {} calibration files", compensationTables_.size()));
    return skipped;
}

std::string DescribeSkippedCompensationFiles(std::span<const SkippedCompensationFile> skipped)
{
    if (skipped.empty())
        return {};
    // A single file gets its reason on a line of its own; several files get one "path": reason
    // line each, below a shared heading.
    if (skipped.size() == 1)
        return fmt::format("The compensation file \"{}\" could not be loaded and was skipped:\n{}", skipped[0].Path,
                           skipped[0].Reason);
    std::string text = "These compensation files could not be loaded and were skipped:";
    for (const SkippedCompensationFile& file : skipped)
        text += fmt::format("\n\"{}\": {}", file.Path, file.Reason);
    return text;
}

const CompensationTable* ApplicationServices::FindCompensation(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    // The map's transparent comparator lets the string_view be looked up without building a
    // std::string.
    if (const auto found = compensationTables_.find(name); found != compensationTables_.end())
        return &found->second;
    LogError("Compensation file \"{}\" not found.", name);
    return nullptr;
}

std::shared_lock<std::shared_mutex> ApplicationServices::LockDeviceRefreshShared()
{
    // The lock is returned by value and stays held until the caller's lock object is destroyed.
    return std::shared_lock(deviceLock_);
}

std::unique_lock<std::shared_mutex> ApplicationServices::LockDeviceRefreshExclusive()
{
    return std::unique_lock(deviceLock_);
}

} // namespace qel
