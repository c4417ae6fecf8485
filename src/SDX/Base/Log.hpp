#pragma once

#include <fmt/core.h>

#include <cstddef>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// The process-wide log: "log.txt" in the data folder, the previous run's file
// kept as "log_old.txt". Every line is "[hh:mm:ss] " + level prefix + text +
// "\n", written unbuffered under one mutex, so lines never interleave and are
// on disk when the call returns. Before OpenLog and after CloseLog lines are
// discarded. The mutex is not recursive: nothing may log while writing a line.
void OpenLog();
void CloseLog();

void LogError(std::string_view text);   // "Error: "
void LogWarning(std::string_view text); // "Warning: "
void LogFatal(std::string_view text);   // "FATAL: "
void Log(std::string_view text);
void LogInfo(std::string_view text);
void LogSuccess(std::string_view text);
void LogFailure(std::string_view text);

// Holds back the lines the constructing thread logs while it lives, for work
// that may have to be undone and done again: Write() writes them in their
// order (stamped then), Discard() and the destructor drop them. Holders on
// one thread nest; the innermost holds.
class DeferredLog final {
public:
    DeferredLog() noexcept;
    ~DeferredLog();
    DeferredLog(const DeferredLog&) = delete;
    DeferredLog& operator=(const DeferredLog&) = delete;

    void Write();
    void Discard() noexcept;

private:
    friend void HoldLine(std::string_view prefix, std::string_view text);
    struct Line {
        std::string_view prefix; // one of the level prefixes, a literal
        std::size_t length;      // of its text in texts_
    };
    std::vector<Line> lines_;
    std::string texts_; // the lines' texts one after the other
    DeferredLog* outer_ = nullptr;
    bool holding_ = true;
};

template <typename... Args>
void LogError(fmt::format_string<Args...> format, Args&&... args)
{
    LogError(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

template <typename... Args>
void LogFailure(fmt::format_string<Args...> format, Args&&... args)
{
    LogFailure(std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

} // namespace qel
