/*
 * Builds and writes the crash report. It captures the stack with Boost.Stacktrace and formats it
 * with paths under the data folder, then writes a raw dump, the log entry and crash.txt. It then
 * tells the user, through the notice set at start-up or through standard error, and aborts. The
 * notice sits behind one mutex, so it can be set on one thread and read at crash time on another.
 */
#include "SDX/App/Shell/CrashReport.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <boost/stacktrace.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qel {
namespace {

std::mutex noticeMutex;
FatalErrorNotice& Notice()
{
    static FatalErrorNotice notice;
    return notice;
}

} // namespace

std::vector<CrashFrame> CaptureStack()
{
    // Skip this function's own frame.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    std::vector<CrashFrame> frames;
    frames.reserve(trace.size());
    for (const boost::stacktrace::frame& frame : trace) {
        CrashFrame entry;
        // The address is zero-padded to 16 digits: address 0x1000 prints as 0x0000000000001000.
        entry.Address = fmt::format("0x{:016x}", reinterpret_cast<std::uintptr_t>(frame.address()));
        entry.Function = frame.name();
        // A source line of 0 means none was found, and Line then stays empty.
        if (const std::size_t line = frame.source_line(); line != 0)
            entry.Line = std::to_string(line);
        frames.push_back(std::move(entry));
    }
    return frames;
}

std::string FormatCrashReport(std::string_view dataFolder, const std::vector<CrashFrame>& frames)
{
    std::string text = fmt::format("saving crash dump: {}\nstack frame:\n", fmt::format("{}/crash.dump", dataFolder));
    text += "ADDRESS         FUNCTION        LINE\n";
    for (const CrashFrame& frame : frames)
        text += fmt::format("{}  {}   {}\n", frame.Address, frame.Function, frame.Line);
    text += "Please send this report together with log.txt from the same folder to QEL Technologies support, "
            "describing what you were doing when it happened.";
    return text;
}

std::string FatalErrorMessage(std::string_view dataFolder)
{
    return fmt::format("A fatal error occurred and the program must exit.\nSee crash log: {}/crash.txt", dataFolder);
}

void SetFatalErrorNotice(FatalErrorNotice notice)
{
    const std::lock_guard lock(noticeMutex);
    Notice() = std::move(notice);
}

void WriteCrashReport() noexcept
{
    std::string folder;
    try {
        folder = std::string(fs::GetDataDirectory());
        // A failure early in the start comes before the folder was made.
        fs::TryMakeDirectory(folder);
        const std::string dump = fmt::format("{}/crash.dump", folder);
        // Skips one frame and writes at most 256 frames in raw form; the readable report below is
        // captured separately.
        boost::stacktrace::safe_dump_to(1, 256, dump.c_str());
        const std::string report = FormatCrashReport(folder, CaptureStack());
        Log(report);
        // A crash.txt that cannot be written is only logged, so the user is still told below.
        try {
            fs::File file(fmt::format("{}/crash.txt", folder), fs::FileMode::Write);
            file.Write("\n" + report);
        } catch (const std::exception& error) {
            LogError(std::string_view(error.what()));
        }
        const std::string message = FatalErrorMessage(folder);
        FatalErrorNotice notice;
        {
            const std::lock_guard lock(noticeMutex);
            // The notice is copied under the lock and called outside it, so a notice that blocks,
            // or that sets a new notice, does not hold the mutex.
            notice = Notice();
        }
        if (notice)
            notice(message);
        else
            std::fprintf(stderr, "%s\n", message.c_str());
    } catch (...) {
        // Any failure above falls back to this fixed message without the folder; the abort below
        // runs either way.
        std::fputs("A fatal error occurred and the program must exit.\n", stderr);
    }
    std::abort();
}

} // namespace qel
