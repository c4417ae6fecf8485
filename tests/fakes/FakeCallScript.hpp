#pragma once

// What every fake vendor library (tests/fakes/*) keeps besides its simulated
// instruments: the log of the calls it received, one line each, and the
// statuses a test queued for a call, answered in order instead of the
// simulated one. Not locked: each fake holds it under its own state's mutex.

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>

namespace sondrake::fake {

class CallScript {
public:
    // Appends one line, printf-formatted, to the call log.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        log_ += line;
        log_ += '\n';
    }

    // Queues `status` as the next answer of `call`.
    void Push(const char* call, int status) { statuses_[call].push_back(status); }

    // The next queued status of `call`, if any.
    bool Queued(const char* call, int& status)
    {
        auto found = statuses_.find(call);
        if (found == statuses_.end() || found->second.empty())
            return false;
        status = found->second.front();
        found->second.pop_front();
        return true;
    }

    void Clear()
    {
        statuses_.clear();
        log_.clear();
    }

    // The call log into `buffer` of `size` bytes, cut to fit and terminated;
    // the log's full length either way (a null buffer only asks for it).
    int CopyLog(char* buffer, int size) const
    {
        const int length = static_cast<int>(log_.size());
        if (buffer != nullptr && size > 0) {
            const int n = std::min(length, size - 1);
            std::memcpy(buffer, log_.data(), static_cast<std::size_t>(n));
            buffer[n] = '\0';
        }
        return length;
    }

private:
    std::map<std::string, std::deque<int>> statuses_;
    std::string log_;
};

} // namespace sondrake::fake
