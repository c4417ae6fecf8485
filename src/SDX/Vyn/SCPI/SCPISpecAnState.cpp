/*
 * Runs SCPI exchanges with a spectrum analyzer over the Connection held in SCPISpecAnState.
 * Commands are rendered from Vyn templates by the state's interpreter, written as text, and
 * answered within the timeouts in state.timing. Checked exchanges first clear status with *CLS,
 * then drain the instrument's error queue with SYST:ERR?, appending each record to state.errors.
 * SCPIScanInit must run before any exchange because it sets the connection and creates the
 * interpreter; SCPIScanClose drops them along with the settings. Mode switching builds query,
 * write and confirm steps on these exchanges and retries when an exception is thrown.
 */
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Util/Text.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <thread>

namespace qel {

namespace {

constexpr std::string_view kClear = "*CLS\n";
// Identity and error replies are read into buffers of these sizes. A reply that fills its buffer
// completely is treated as possibly cut off.
constexpr std::size_t kIdentityMax = 256;
constexpr std::size_t kErrorAnswerMax = 1024;
// Of a reply that did not end as it should (a trace still streaming, binary
// data left in the output queue), the log quotes this much and its length.
constexpr std::size_t kShownReply = 200;

std::uint64_t Nanoseconds(std::chrono::nanoseconds duration) noexcept
{
    // Zero or negative durations become 0 for the connection's timeout parameters.
    return duration.count() <= 0 ? 0 : static_cast<std::uint64_t>(duration.count());
}

long long Milliseconds(std::chrono::nanoseconds duration) noexcept
{
    // Truncates toward zero for the log, so 1.9 ms shows as 1 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

void Pause(std::chrono::nanoseconds duration)
{
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

Connection& ConnectionOf(SCPISpecAnState& state)
{
    if (!state.connection)
        throw Error("the instrument is not connected");
    return *state.connection;
}

void WriteText(SCPISpecAnState& state, std::string_view text)
{
    Connection& connection = ConnectionOf(state);
    if (connection.Write(text.data(), text.size()) != text.size())
        throw Error(fmt::format("the instrument did not take the command ({} bytes)", text.size()));
}

std::string ReadUpTo(SCPISpecAnState& state, std::size_t count, std::chrono::nanoseconds timeout)
{
    std::string answer(count, '\0');
    // The buffer is sized for the full count, then shrunk to the bytes actually read. A reply of
    // exactly count bytes is what the callers treat as overflow.
    answer.resize(ConnectionOf(state).Read(answer.data(), count, Nanoseconds(timeout)));
    return answer;
}

VynInterpreter& InterpreterOf(SCPISpecAnState& state)
{
    if (!state.interpreter)
        throw Error("the SCPI run state was not initialised");
    return *state.interpreter;
}

std::string Generate(SCPISpecAnState& state, std::string_view templateText)
{
    VynInterpreter& interpreter = InterpreterOf(state);
    interpreter.Run(templateText);
    return interpreter.TakeOutput();
}

} // namespace

// A checked exchange succeeds only when the instrument reported no error for
// it: an error queue that holds records and then code 0 is a rejected
// command, not a good one.
static bool CheckedClean(SCPISpecAnState& state)
{
    // Only records appended by this call are counted; older entries in state.errors do not count.
    // A failed drain (no reply, no comma, or a queue that never empties) also makes the check
    // fail.
    std::size_t count = 0;
    return SCPIScanCheckErrors(state, &count) && count == 0;
}

// ------------------------------------------------------------ helpers

std::string_view SCPITrim(std::string_view text) noexcept
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    // Empty or all-blank text gives an empty view.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::int64_t SCPIParseInteger(std::string_view text) noexcept
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                text[at] == '\n' || text[at] == '\v' || text[at] == '\f'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // Saturates instead of overflowing. For "9223372036854775808", the last digit meets value
        // 922337203685477580, which exceeds (max - 8) / 10 = 922337203685477579, so the result is
        // the maximum. With a leading '-', the result is the minimum, which is exactly the right
        // value.
        if (value > (kLimit - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : kLimit;
        value = value * 10 + digit;
    }
    // Parsing stops at the first non-digit, so "+12,x" gives 12 and text with no digits gives 0.
    return negative ? -value : value;
}

std::byte* SCPIAlignedBuffer::Resize(std::size_t size)
{
    // The extra kAlignment bytes leave room to move the start up to an aligned address. The
    // storage grows but never shrinks, and growing may move it, so pointers from an earlier Resize
    // must not be kept.
    const std::size_t needed = size + kSpare + kAlignment;
    if (storage_.size() < needed)
        storage_.resize(needed);
    const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
    // The distance to the next aligned address, 0 if already aligned. With an alignment of 16, an
    // address 12 past a boundary gives offset 4.
    const std::size_t offset = (kAlignment - address % kAlignment) % kAlignment;
    data_ = storage_.data() + offset;
    size_ = size;
    // The requested bytes and the spare bytes after them are zeroed on every call.
    std::memset(data_, 0, size + kSpare);
    return data_;
}

// ------------------------------------------------------------ lifecycle

bool SCPIScanInit(SCPISpecAnState& state, Connection* connection, const VynFeatureSet* featureSet)
{
    state.connection = connection;
    state.feature_set = featureSet;
    state.errors.clear();
    // A fresh interpreter on every call, so variables from an earlier run are gone. Settings are
    // kept; only SCPIScanClose clears them.
    state.interpreter = std::make_unique<VynInterpreter>();
    return true;
}

bool SCPIScanClose(SCPISpecAnState& state)
{
    state.connection = nullptr;
    state.feature_set = nullptr;
    state.errors.clear();
    state.settings.clear();
    state.interpreter.reset();
    return true;
}

bool SCPIScanRunEnd(SCPISpecAnState& state)
{
    return state.connection != nullptr;
}

void GetSpectrumAnalyzerFeatures(std::span<const VynFeature> features,
                                 std::vector<const VynFeature*>& out)
{
    out.clear();
    for (const VynFeature& feature : features) {
        // Keeps features whose modes mask has bit 0 set. The pointers refer into the caller's span
        // and are valid only while that storage lives.
        if (feature.modes & 1u)
            out.push_back(&feature);
    }
}

// ------------------------------------------------------------ identity

bool SCPIQueryIdentity(SCPISpecAnState& state, std::string& manufacturer, std::string& model,
                       std::string& serial, std::string& firmware)
{
    WriteText(state, "*IDN?\n");
    const std::string answer = ReadUpTo(state, kIdentityMax, state.timing.identity_read);
    if (answer.empty())
        return false;
    // A reply that fills the whole buffer may have more bytes waiting; *CLS is sent and the
    // identity refused rather than parsed from a partial reply.
    if (answer.size() == kIdentityMax) {
        WriteText(state, kClear);
        return false;
    }
    std::array<std::size_t, 3> commas{};
    std::size_t from = 0;
    // Finds the first three commas in order; fewer than three fails.
    for (std::size_t& comma : commas) {
        comma = answer.find(',', from);
        if (comma == std::string::npos) {
            LogError("A command response to *IDN? did not contain enough comma sep (expected 3) [{}]",
                     answer);
            return false;
        }
        from = comma + 1;
    }
    const std::string_view text(answer);
    // "Maker, Model 1, 123 ,1.0\n" splits into "Maker", "Model 1", "123" and "1.0". Firmware keeps
    // everything after the third comma, further commas included.
    manufacturer = SCPITrim(text.substr(0, commas[0]));
    model = SCPITrim(text.substr(commas[0] + 1, commas[1] - commas[0] - 1));
    serial = SCPITrim(text.substr(commas[1] + 1, commas[2] - commas[1] - 1));
    firmware = SCPITrim(text.substr(commas[2] + 1));
    return true;
}

// ------------------------------------------------------------ exchanges

bool SCPIScanWrite(SCPISpecAnState& state, std::string_view templateText, bool unchecked)
{
    std::string command;
    try {
        // A checked write clears status first, so the error check afterwards sees only what this
        // command caused.
        if (!unchecked) {
            WriteText(state, kClear);
            Pause(state.timing.command_spacing);
        }
        command = Generate(state, templateText);
        WriteText(state, command);
        Pause(state.timing.command_spacing);
        // An unchecked write succeeds once the bytes are taken. A checked one also needs an error
        // queue with no records.
        return unchecked || CheckedClean(state);
    } catch (const std::exception& error) {
        LogError("SCPI communication failed (write {}checked)\nCommand: {} -> {}\nWait time between "
                 "commands: {}ms\nError: {}",
                 unchecked ? "un" : "", SCPITrim(templateText), SCPITrim(command),
                 Milliseconds(state.timing.command_spacing), error.what());
        return false;
    }
}

bool SCPIScanQuery(SCPISpecAnState& state, std::string_view templateText, std::string& answer,
                   bool unchecked)
{
    std::string command;
    std::string response;
    try {
        if (!unchecked) {
            WriteText(state, kClear);
            Pause(state.timing.command_spacing);
        }
        command = Generate(state, templateText);
        WriteText(state, command);
        // The read uses the query timeout, not command_spacing; a long sweep before the answer
        // needs a larger query_timeout.
        response = ConnectionOf(state).ReadAll(Nanoseconds(state.timing.query_timeout));

        // Only a reply ending in a newline is complete. In checked mode, the error queue is
        // drained before the newline is stripped and the answer stored.
        if (!response.empty() && response.back() == '\n') {
            if (!unchecked && !CheckedClean(state))
                return false;
            response.pop_back();
            answer = std::move(response);
            return true;
        }

        // An incomplete reply still drains the error queue, so the log can tell a rejected command
        // from a silent device.
        std::size_t count = 0;
        SCPIScanCheckErrors(state, &count);
        std::string deviceError = "(None provided)";
        std::string summary = "We have lost connection, the device is no longer responding OR the "
                              "device is still waiting for a sweep to finish (try increasing "
                              "timeout duration).";
        // The newest record is quoted, with the number of others this drain appended.
        if (count > 0 && !state.errors.empty()) {
            const SCPIError& newest = state.errors.back();
            deviceError = count == 1 ? fmt::format("[{}] {}", newest.code, newest.message)
                                     : fmt::format("[{}] {} (+{} more)", newest.code,
                                                   newest.message, count - 1);
            summary = "Possibly an incorrect command. Try generating the feature set again.";
        }
        LogError("SCPI blank or unterminated response\nCommand: {} -> {}\nResponse: {}\nQuery time "
                 "out length: {}ms\nDevice error: {}\nSummary: {}",
                 SCPITrim(templateText), SCPITrim(command), QuotedText(SCPITrim(response), kShownReply),
                 Milliseconds(state.timing.query_timeout), deviceError, summary);
        return false;
    } catch (const std::exception& error) {
        LogError("SCPI communication failed (write&read {}checked)\nCommand: {} -> {}\nResponse: "
                 "{}\nWait time between commands: {}ms\nError: {}",
                 unchecked ? "un" : "", SCPITrim(templateText), SCPITrim(command),
                 QuotedText(SCPITrim(response), kShownReply), Milliseconds(state.timing.command_spacing),
                 error.what());
        return false;
    }
}

bool SCPIScanCheckErrors(SCPISpecAnState& state, std::size_t* errorCount)
{
    std::size_t appended = 0;
    const auto finish = [&](bool result) {
        if (errorCount)
            *errorCount = appended;
        return result;
    };
    // Bounded by kSCPIMaxErrorRecords, so an instrument that keeps reporting errors cannot hold
    // this loop forever.
    while (appended < kSCPIMaxErrorRecords) {
        WriteText(state, "SYST:ERR?\n");
        const std::string answer = ReadUpTo(state, kErrorAnswerMax, state.timing.error_read);
        if (answer.empty())
            return finish(false);
        // A full buffer may be a cut-off reply; status is cleared and the drain fails.
        if (answer.size() == kErrorAnswerMax) {
            WriteText(state, kClear);
            return finish(false);
        }
        const std::size_t comma = answer.find(',');
        if (comma == std::string::npos) {
            LogError("A command response to SYST:ERR? did not contain a comma sep [{}]", answer);
            return finish(false);
        }
        // The code is clamped into int32 range before storing. For example, "-99999999999,x" is
        // stored as the int32 minimum.
        const std::int64_t code = std::clamp<std::int64_t>(
            SCPIParseInteger(std::string_view(answer).substr(0, comma)),
            std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        // Code 0 means the queue is empty; this is the only successful exit.
        if (code == 0)
            return finish(true);
        // Records build up in state.errors across calls; only SCPIScanInit and SCPIScanClose clear
        // them.
        state.errors.push_back(SCPIError{std::string(SCPITrim(std::string_view(answer).substr(comma + 1))),
                                         static_cast<std::int32_t>(code)});
        ++appended;
    }
    LogError("SCPI error queue did not empty after {} records", kSCPIMaxErrorRecords);
    return finish(false);
}

// ------------------------------------------------------------ modes

bool RetryOnException(int retries, std::chrono::nanoseconds pause, const std::function<bool()>& step)
{
    for (int attempt = 0;; ++attempt) {
        try {
            return step();
        } catch (const std::exception&) {
            // With retries = 4, the step runs at most five times, and the last exception is
            // rethrown. A false result returns at once and is never retried.
            if (attempt >= retries)
                throw;
        }
        Pause(pause);
    }
}

void SCPIScanSwitchMode(SCPISpecAnState& state, VynDeviceMode mode)
{
    Log(fmt::format("Switching to {} mode", GetDeviceModeName(mode)));
    // The boolean from SCPIScanSetMode is not used; only exceptions lead to another attempt.
    RetryOnException(4, state.timing.retry_pause, [&] { return SCPIScanSetMode(state, mode); });
}

bool SCPIScanSetMode(SCPISpecAnState& state, VynDeviceMode mode)
{
    std::string name;
    if (state.feature_set) {
        if (const auto found = state.feature_set->mode_names.find(mode);
            found != state.feature_set->mode_names.end())
            name = found->second;
    }
    // With no name for this mode, nothing can be compared or set, and the call counts as success.
    if (name.empty()) {
        Log("Feature set has no modes, skipping mode setting.");
        return true;
    }

    // The mode's value selects the bit tested in each feature's modes mask.
    const auto bit = 1u << static_cast<unsigned>(mode);
    const VynFeature* query = nullptr;
    const VynFeature* set = nullptr;
    for (const VynFeature& feature : state.feature_set->features) {
        if (feature.type != VynFeatureType::Mode)
            continue;
        // The query is the first Mode feature with a query template, for any mode. The setter must
        // also have this mode's bit set.
        if (!query && !feature.command_query.empty())
            query = &feature;
        if (!set && (feature.modes & bit) && !feature.command.empty())
            set = &feature;
    }
    if (!query)
        LogWarning(fmt::format("UNEXPECTED: A mode name ({}) exists but no mode query feature.", name));
    if (!set) {
        LogError("UNEXPECTED: A mode name ({}) exists but we have no mode set feature, skipping mode "
                 "setting.",
                 name);
        return true;
    }

    if (query) {
        std::string current;
        if (!SCPIScanQuery(state, query->command_query, current, false)) {
            LogWarning("Failed to get device's current mode");
        } else if (current == name) {
            LogSuccess(fmt::format("Device confirmed to be in {} mode", name));
            return true;
        } else {
            Log(fmt::format("Current device mode is {}, changing to {}...", current, name));
        }
    }

    // Sent unchecked, so switching does not depend on the error queue; success is decided by the
    // confirmation queries.
    if (!SCPIScanWrite(state, set->command, true)) {
        LogError("SCPI device failed to switch mode");
        return false;
    }
    Pause(state.timing.mode_confirmation);
    // Without a query, the switch cannot be confirmed and is reported as failed.
    if (!query)
        return false;
    // Up to five unchecked queries. The pause follows only a failed query; a reply naming another
    // mode is queried again at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string current;
        if (SCPIScanQuery(state, query->command_query, current, true)) {
            if (current == name)
                return true;
        } else {
            Pause(state.timing.mode_query_pause);
        }
    }
    return false;
}

} // namespace qel
