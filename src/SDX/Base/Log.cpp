#include "SDX/Base/Log.hpp"

#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <fmt/chrono.h>

#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace qel {

// Keeps a line in this thread's innermost DeferredLog.
void HoldLine(std::string_view prefix, std::string_view text);

namespace {

struct LogState {
    std::mutex mutex;
    std::optional<fs::File> file;
};

LogState& State()
{
    // Never destroyed: threads and static destructors may still log while the
    // process exits; the system closes the descriptor.
    static auto* state = new LogState;
    return *state;
}

thread_local DeferredLog* t_deferred = nullptr;

void WriteLine(std::string_view prefix, std::string_view text)
{
    if (t_deferred) {
        HoldLine(prefix, text);
        return;
    }
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.file)
        return;
    // The stamp is taken under the mutex so that file order and time order agree.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    state.file->Write(fmt::format("[{:%X}] ", local));
    if (!prefix.empty())
        state.file->Write(prefix);
    state.file->Write(text);
    state.file->Write("\n");
}

} // namespace

void HoldLine(std::string_view prefix, std::string_view text)
{
    t_deferred->lines_.push_back({prefix, text.size()});
    t_deferred->texts_.append(text);
}

DeferredLog::DeferredLog() noexcept : outer_(t_deferred)
{
    t_deferred = this;
}

DeferredLog::~DeferredLog()
{
    Discard();
}

void DeferredLog::Write()
{
    if (!holding_)
        return;
    holding_ = false;
    t_deferred = outer_;
    std::size_t at = 0;
    for (const Line& line : lines_) {
        WriteLine(line.prefix, std::string_view(texts_).substr(at, line.length));
        at += line.length;
    }
    lines_.clear();
    texts_.clear();
}

void DeferredLog::Discard() noexcept
{
    if (!holding_)
        return;
    holding_ = false;
    t_deferred = outer_;
    lines_.clear();
    texts_.clear();
}

void OpenLog()
{
    try {
        const std::string folder(fs::GetDataDirectory());
        const std::string path = folder + "/log.txt";
        if (fs::Exists(path)) {
            // Replaces an earlier log_old.txt; a failed move is of no consequence.
            std::rename(path.c_str(), (folder + "/log_old.txt").c_str());
        }
        LogState& state = State();
        std::lock_guard lock(state.mutex);
        state.file.reset();
        state.file.emplace(path, fs::FileMode::Write);
    } catch (const std::exception&) {
        // The program runs on without a log file.
        return;
    }
    LogInfo("Log start");
}

void CloseLog()
{
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    state.file.reset();
}

void LogError(std::string_view text) { WriteLine("Error: ", text); }
void LogWarning(std::string_view text) { WriteLine("Warning: ", text); }
void LogFatal(std::string_view text) { WriteLine("FATAL: ", text); }
void Log(std::string_view text) { WriteLine({}, text); }
void LogInfo(std::string_view text) { WriteLine({}, text); }
void LogSuccess(std::string_view text) { WriteLine({}, text); }
void LogFailure(std::string_view text) { WriteLine({}, text); }

} // namespace qel
