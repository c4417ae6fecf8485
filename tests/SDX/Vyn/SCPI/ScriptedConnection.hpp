#pragma once

// Instrument connections for the SCPI run-state tests: one that answers each
// write through a script, and one that fronts the simulated analyzer in the
// test process. Both record every write.

#include "SDX/Visa/Connection.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"
#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sondrake::test {

// Each write is passed to the script, whose answer becomes readable.
class ScriptedConnection final : public qel::Connection {
public:
    using Script = std::function<std::string(const std::string& written)>;

    explicit ScriptedConnection(Script script) : script_(std::move(script)) {}

    bool Open() override { return true; }
    bool IsOpen() override { return true; }
    bool IsAlive() override { return true; }

    std::size_t Write(const void* data, std::size_t length) override
    {
        if (failWrites_)
            throw std::runtime_error("link down");
        std::string text(static_cast<const char*>(data), length);
        writes.push_back(text);
        pending_ += script_(text);
        return length;
    }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min({length, pending_.size(), maxRead});
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return count;
    }

    void FailWrites() noexcept { failWrites_ = true; }
    const std::string& Pending() const noexcept { return pending_; }
    std::size_t Count(const std::string& written) const
    {
        return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), written));
    }

    std::vector<std::string> writes;
    std::size_t maxRead = SIZE_MAX; // a slow link delivers at most this much per read

private:
    Script script_;
    std::string pending_;
    bool failWrites_ = false;
};

// The simulated analyzer as a connection: reads end at the end of a
// response, as a VISA read with END does.
class SimulatedConnection final : public qel::Connection {
public:
    explicit SimulatedConnection(SimulatedScpiAnalyzer::Persona persona = {}) : analyzer(persona) {}

    bool Open() override { return true; }
    bool IsOpen() override { return true; }
    bool IsAlive() override { return true; }

    std::size_t Write(const void* data, std::size_t length) override
    {
        std::string text(static_cast<const char*>(data), length);
        writes.push_back(text);
        analyzer.Write(text);
        return length;
    }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const auto chunk = analyzer.Read(length);
        if (!chunk)
            return 0;
        std::memcpy(buffer, chunk->bytes.data(), chunk->bytes.size());
        return chunk->bytes.size();
    }

    SimulatedScpiAnalyzer analyzer;
    std::vector<std::string> writes;
};

// Waits short enough for tests; the order of exchanges stays the same.
inline qel::SCPITiming FastTiming()
{
    qel::SCPITiming timing;
    timing.command_spacing = {};
    timing.query_timeout = std::chrono::milliseconds(50);
    timing.identity_read = std::chrono::milliseconds(50);
    timing.error_read = std::chrono::milliseconds(50);
    timing.trailing_read = std::chrono::milliseconds(5);
    timing.mode_confirmation = {};
    timing.mode_query_pause = {};
    timing.setup_read = std::chrono::milliseconds(5);
    timing.setup_pause = {};
    timing.retry_pause = {};
    timing.learn_read = std::chrono::milliseconds(5);
    return timing;
}

} // namespace sondrake::test
