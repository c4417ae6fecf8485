#pragma once

#include "SDX/App/Data/CompensationTable.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// Compensation tables by name: the file name without ".cor", in byte-wise
// order of names.
using CompensationTableMap = std::map<std::string, CompensationTable, std::less<>>;

// A compensation file that start-up left out, and why.
struct SkippedCompensationFile {
    std::string Path;   // as read: "calibration/<name>" below the working folder
    std::string Reason; // the reader's message
};

// The one message that tells the user which compensation files were left out
// and why; empty when none was.
std::string DescribeSkippedCompensationFiles(std::span<const SkippedCompensationFile> skipped);

// What the application offers the model, the tasks and the processors, free
// of any GUI: the start of the log, the compensation tables of the working
// folder and the device lock. The GUI's application object drives the
// start-up steps in its own order and hands its dialogs in through callbacks
// (see SDX/App/Task/UserChoice.hpp); tests drive the same steps headless.
//
// Lock order: the device lock is the outermost device-related lock. Whoever
// takes it takes it before any device's usage lock and before the device
// registry's lock.
class ApplicationServices final : public ICompensationSource {
public:
    // The process's instance, made on first use and never destroyed (worker
    // threads may still hold the device lock while the process ends).
    static ApplicationServices& Get();

    ApplicationServices() = default;
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // Creates the data folder, then opens the log in it: the log file lives
    // there, so the folder must exist first. Throws qel::Error when the folder
    // cannot be made.
    static void StartLog();

    // Reads every file whose name ends in ".cor" (case-sensitive) in the folder
    // "calibration" below the working folder (the current directory when
    // empty), in the order the system lists them, each under its name without
    // ".cor"; then logs "Loaded {} calibration files" with the number of
    // tables loaded. Runs once, at start-up, before any thread looks a table
    // up: the map never changes afterwards, so lookups take no lock and the
    // tables stay where they are until the end.
    // A file that cannot be read or does not parse (cut short, NaN or infinite
    // numbers) is skipped and logged; the others load, and the skipped ones
    // are answered for the caller to tell the user. A missing folder throws
    // qel::Error and loads nothing.
    std::vector<SkippedCompensationFile> LoadCompensationTables(std::string_view workingFolder = {});

    // The table of exactly that name, or null: without logging for an empty
    // name (no compensation chosen), with the error line
    // "Compensation file \"{name}\" not found." for a name not loaded.
    const CompensationTable* FindCompensation(std::string_view name) const override;
    const CompensationTableMap& GetCompensationTables() const noexcept { return compensationTables_; }

    // The application's device lock. A scan holds it shared from locking its
    // devices to releasing them; the device loader holds it exclusively while
    // it enumerates and registers devices, so no registration runs while a
    // scan holds devices.
    std::shared_lock<std::shared_mutex> LockDeviceRefreshShared();
    std::unique_lock<std::shared_mutex> LockDeviceRefreshExclusive();

private:
    CompensationTableMap compensationTables_;
    bool compensationLoaded_ = false;
    std::shared_mutex deviceLock_;
};

} // namespace qel
