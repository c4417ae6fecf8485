/*
 * Probes an instrument over a connection to find which candidate features it accepts, and builds a
 * result with the accepted features, the mode names and the trace's block and value formats. Start
 * launches a worker thread running DiscoveryThreadFn. It first tests identification and error
 * reporting, then the mode query and setters, then each feature type of the spectrum-analyzer mode
 * in a fixed order. Each probe clears the error queue, sends a template the interpreter expands,
 * and judges acceptance by the code SYST:ERR? returns. The log and the end state are shared with
 * the caller under one mutex; Cancel only sets a flag the worker checks between steps.
 */
#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/WorkerThread.hpp"
#include "SDX/Util/Text.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace qel {
namespace {

// Every mode bit set, so a mode query found with it applies whichever mode the instrument is in.
constexpr std::uint32_t kEveryMode = 0xFFFFFFFFu;
constexpr std::string_view kSwappedByteOrderText =
    "\nFeature succeeded but the byte order does not match the PC's. If another byte order command is available, "
    "we will retry...\n";
constexpr std::string_view kNativeByteOrderText =
    "\nFound suitable device byte order command that matches our PC's.\n";

// Connection reads take unsigned nanoseconds; a zero or negative duration becomes 0.
std::uint64_t Nanoseconds(std::chrono::nanoseconds duration) noexcept
{
    return duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
}

bool IsBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The command's text up to the first blank after its first non-blank
// character.
std::string_view Header(std::string_view command) noexcept
{
    std::size_t at = 0;
    while (at < command.size() && IsBlank(command[at]))
        ++at;
    while (at < command.size() && !IsBlank(command[at]))
        ++at;
    // Leading blanks stay in the result: "  FREQ:CENT 1e9" gives "  FREQ:CENT".
    return command.substr(0, at);
}

// Tells PlanProbe whether a command already carries its argument or a template placeholder, so it
// does not append a second one.
bool HasSpaceOrBrace(std::string_view text) noexcept
{
    return text.find(' ') != std::string_view::npos || text.find('{') != std::string_view::npos;
}

// atoi: leading blanks, a sign, digits; no digits gives 0.
std::int32_t LeadingInteger(std::string_view text) noexcept
{
    std::size_t at = 0;
    while (at < text.size() && (IsBlank(text[at]) || text[at] == '\v' || text[at] == '\f'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    std::int64_t value = 0;
    // Digits stop at the first non-digit, so "-5,\"text\"" gives -5.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT32_MAX)
            value = INT32_MAX; // saturate: an absurd code is still an error
    }
    // A saturated negative code becomes -INT32_MAX, still non-zero.
    return static_cast<std::int32_t>(negative ? -value : value);
}

bool IsSwapped(VynValueFormat format) noexcept
{
    return format == VynValueFormat::SwappedFloat32 || format == VynValueFormat::SwappedFloat64;
}

bool IsNative(VynValueFormat format) noexcept
{
    return format == VynValueFormat::NativeFloat32 || format == VynValueFormat::NativeFloat64;
}

// Raw characters, not hex, each preceded by a blank: the 64 sample bytes make 128 characters of
// log.
std::string FormatSampleBytes(const std::array<char, 64>& sample)
{
    std::string text;
    text.reserve(sample.size() * 2);
    for (const char c : sample) {
        text += ' ';
        text += c;
    }
    return text;
}

// How many of ten consecutive values from `start` lie in [2, 300] by
// magnitude. A value that does not fit in the sample counts as out of range.
template <typename Float>
int CountPlausible(const std::array<char, 64>& sample, std::size_t start, bool swapped)
{
    int count = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        // Offsets step by the value size from start. Floats at start 6 fit all ten values; doubles
        // at start 6 fit only seven, because 6 + 8×7 + 8 would pass 64.
        const std::size_t at = start + i * sizeof(Float);
        if (at + sizeof(Float) > sample.size())
            break;
        std::array<char, sizeof(Float)> bytes;
        std::memcpy(bytes.data(), sample.data() + at, sizeof(Float));
        if (swapped)
            std::reverse(bytes.begin(), bytes.end());
        Float value;
        std::memcpy(&value, bytes.data(), sizeof(Float));
        const Float magnitude = std::fabs(value);
        // A NaN fails both comparisons and is not counted.
        if (magnitude >= Float(2.0) && magnitude <= Float(300.0))
            ++count;
    }
    return count;
}

std::string ErrorText(const std::exception& error)
{
    return error.what();
}

} // namespace

VynFeatureDiscovery::VynFeatureDiscovery() = default;

VynFeatureDiscovery::~VynFeatureDiscovery()
{
    // Stops the worker before the members it uses go away.
    Stop();
}

void VynFeatureDiscovery::Stop() noexcept
{
    // The cancel flag is set only while a run is in progress, then the worker is stopped.
    if (GetState() == VynFeatureDiscoveryState::Running)
        cancel_.store(true);
    worker_.Stop();
}

void VynFeatureDiscovery::Start()
{
    // A second worker would race the first over the connection and the result.
    if (worker_.Joinable() || GetState() != VynFeatureDiscoveryState::Idle)
        throw Error("The feature discovery was already started");
    {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    // Published before the thread exists, so a caller polling right after Start already sees
    // Running.
    state_.store(static_cast<std::int32_t>(VynFeatureDiscoveryState::Running), std::memory_order_release);
    cancel_.store(false);
    try {
        worker_ = WorkerThread("SDX2: Vyn Feature Discovery Worker", [this](std::stop_token) { DiscoveryThreadFn(); });
    } catch (const std::system_error&) {
        state_.store(static_cast<std::int32_t>(VynFeatureDiscoveryState::Idle), std::memory_order_release);
        throw;
    }
}

void VynFeatureDiscovery::Cancel() noexcept
{
    // Only a flag: a step already talking to the instrument finishes, and AssertNotCancelled then
    // ends the run.
    cancel_.store(true);
}

VynFeatureDiscoveryState VynFeatureDiscovery::GetState() const noexcept
{
    return static_cast<VynFeatureDiscoveryState>(state_.load(std::memory_order_acquire));
}

std::string VynFeatureDiscovery::GetLog()
{
    std::lock_guard lock(logMutex_);
    // The text is handed out once; the next call returns only lines written since.
    return std::exchange(log_, std::string());
}

VynFeatureDiscovery::Progress VynFeatureDiscovery::TakeProgress()
{
    std::lock_guard lock(logMutex_);
    // Read under the same lock as SetEndState, so the state and the log text match each other.
    return Progress{GetState(), std::exchange(log_, std::string())};
}

void VynFeatureDiscovery::AppendLog(std::string_view text)
{
    std::lock_guard lock(logMutex_);
    log_.append(text);
}

void VynFeatureDiscovery::AssertNotCancelled() const
{
    // Thrown as an Error, so DiscoveryThreadFn catches it and EndRun turns the failure into
    // Cancelled.
    if (cancel_.load())
        throw Error("discovery was cancelled");
}

bool VynFeatureDiscovery::IsCommandRejected(const VynFeatureDiscoveryScpiError& error) noexcept
{
    // Any non-zero code counts as rejection, negative or positive.
    return error.code != 0;
}

// ---------------------------------------------------------------- exchanges

void VynFeatureDiscovery::Write(std::string_view text)
{
    Verify(connection != nullptr, "The discovery has no instrument connection");
    // A template that expanded to nothing sends nothing.
    if (text.empty())
        return;
    // A short write throws, which TestFeature counts against its retries.
    if (connection->Write(text.data(), text.size()) != text.size())
        throw Error("Failed to write to the device under discovery");
}

std::string VynFeatureDiscovery::ReadAll(std::chrono::nanoseconds timeout)
{
    Verify(connection != nullptr, "The discovery has no instrument connection");
    return connection->ReadAll(Nanoseconds(timeout));
}

std::string VynFeatureDiscovery::RunTemplate(std::string_view commandTemplate)
{
    // The interpreter is created on first use, and creating it also resets the retry budget.
    if (!interpreter_)
        BeginProbing();
    interpreter_->Run(commandTemplate);
    return interpreter_->TakeOutput();
}

void VynFeatureDiscovery::PauseUntil(std::chrono::steady_clock::time_point start) const
{
    // The pause counts from `start`, so time already spent reading is part of it. For example,
    // with a 500 ms pause and a 300 ms read it sleeps 200 ms.
    std::this_thread::sleep_until(start + timing.pause);
}

void VynFeatureDiscovery::Pause() const
{
    PauseUntil(std::chrono::steady_clock::now());
}

VynFeatureDiscoveryScpiError VynFeatureDiscovery::GetError()
{
    Write("SYST:ERR?\n");
    const std::string answer = ReadAll(timing.error_read);
    if (answer.empty())
        throw Error("Didn't receive a response from the device after waiting 30 seconds");
    VynFeatureDiscoveryScpiError error;
    // For `-5,"Some text"` plus a line end, the code is -5 and the message is `Some text`; an
    // answer without a comma becomes the whole message.
    error.code = LeadingInteger(answer);
    const std::size_t comma = answer.find(',');
    std::string_view message = answer;
    if (comma != std::string::npos)
        message.remove_prefix(comma + 1);
    while (!message.empty() && IsBlank(message.back()))
        message.remove_suffix(1);
    if (message.size() >= 2 && message.front() == '"' && message.back() == '"')
        message = message.substr(1, message.size() - 2);
    error.message = message;
    return error;
}

VynFeatureDiscoveryScpiError VynFeatureDiscovery::TrySetter(std::string_view commandTemplate,
                                                            std::string_view variableName, const VynValue& value)
{
    // Clears errors left by earlier commands so that only this setter's result is read.
    Write("*CLS\n");
    if (!interpreter_)
        BeginProbing();
    if (!variableName.empty())
        interpreter_->SetVariable(variableName, value);
    Write(RunTemplate(commandTemplate));
    Pause();
    VynFeatureDiscoveryScpiError error = GetError();
    Pause();
    // A rejected setter's queue is cleared again so the next probe starts empty.
    if (error.code != 0) {
        Write("*CLS\n");
        Pause();
    }
    if (!variableName.empty())
        interpreter_->SetVariable(variableName, Nil{});
    return error;
}

VynFeatureDiscovery::QueryResult VynFeatureDiscovery::TryQuery(std::string_view commandTemplate)
{
    QueryResult exchange;
    Write("*CLS\n");
    Write(RunTemplate(commandTemplate));
    // Taken after the write, so the pause below covers the instrument's time to answer.
    const auto start = std::chrono::steady_clock::now();
    exchange.answer = ReadAll(timing.query_window);
    PauseUntil(start);
    exchange.error = GetError();
    Pause();
    if (exchange.error.code != 0)
        Write("*CLS\n");
    return exchange;
}

// The trace is consumed by DetectDataBlockFormat, which sets the format fields of result;
// exchange.answer stays empty, so ProbeQuery never adds a test value for a fetch.
VynFeatureDiscovery::QueryResult VynFeatureDiscovery::TryDataFetch(std::string_view commandTemplate)
{
    QueryResult exchange;
    Write("*CLS\n");
    Write(RunTemplate(commandTemplate));
    Pause();
    DetectDataBlockFormat();
    exchange.error = GetError();
    Pause();
    if (exchange.error.code != 0)
        Write("*CLS\n");
    return exchange;
}

// ------------------------------------------------------- format detection

// Reads and drops what is left of a response the detection gave up on.
// Left unread, it would be taken for the answer to the error query that
// follows (or make the instrument report the query as interrupted), so an
// accepted fetch would count as rejected. Bounded by the largest trace.
void VynFeatureDiscovery::DrainResponse()
{
    std::array<char, 1024> chunk{};
    std::int64_t dropped = 0;
    // Stops at the first empty read, or once more than the largest trace size has been dropped.
    while (dropped <= kVynDiscoveryMaxTraceBytes) {
        const std::size_t count = connection->Read(chunk.data(), chunk.size(), Nanoseconds(timing.chunk_read));
        if (count == 0)
            return;
        dropped += static_cast<std::int64_t>(count);
    }
}

bool VynFeatureDiscovery::DetectDataBlockFormat()
{
    // Reset first, so any early return leaves no format and -1 for the trailing characters.
    result.value_format = VynValueFormat::None;
    result.block_format = VynBlockFormat::None;
    result.additional_characters = -1;
    AppendLog("\n");
    Verify(connection != nullptr, "The discovery has no instrument connection");

    // The steps run in order: sample, length prefix, value format, check, then the rest of the
    // block; the value format is sought even when the check later fails.
    TraceSample sample{};
    if (!ReadTraceSample(sample)) {
        AppendLog("Data block format: failed to read data\n");
        return false;
    }
    const std::optional<BlockStart> start = ReadBlockStart(sample);
    if (!start)
        return false;
    DetectValueFormat(sample, start->dataStart);
    if (!CheckBlockFormat(sample, *start)) {
        DrainResponse();
        return false;
    }
    AppendLog("Data block format: matched data value format successfully.\n");
    return MeasureBlockRest(sample, *start);
}

// The first bytes of the trace; false when fewer arrive.
bool VynFeatureDiscovery::ReadTraceSample(TraceSample& sample)
{
    std::size_t got = 0;
    while (got < sample.size()) {
        const std::size_t count =
            connection->Read(sample.data() + got, sample.size() - got, Nanoseconds(timing.sample_read));
        if (count == 0)
            break;
        // The clamp keeps `got` within the sample however many bytes a read reports.
        got += std::min(count, sample.size() - got);
    }
    return got == sample.size();
}

// A "#<n><n digits>" length prefix, when the trace starts with "#"; empty
// (logged, the rest drained) when the prefix is damaged or too large.
std::optional<VynFeatureDiscovery::BlockStart> VynFeatureDiscovery::ReadBlockStart(const TraceSample& sample)
{
    BlockStart start;
    // An unprefixed trace returns here with the prefix fields untouched.
    start.prefixed = sample[0] == '#';
    if (!start.prefixed)
        return start;
    if (sample[1] < '0' || sample[1] > '9') {
        AppendLog(fmt::format("Data block format: found # on data block start but next character was "
                              "unexpected. Values: {}\n",
                              FormatSampleBytes(sample)));
        DrainResponse();
        return std::nullopt;
    }
    const std::size_t digits = static_cast<std::size_t>(sample[1] - '0');
    // Reading stops at the first non-digit. Example: "#41024" gives 4 digits, declared 1024 and a
    // data start of 6.
    for (std::size_t i = 0; i < digits && sample[2 + i] >= '0' && sample[2 + i] <= '9'; ++i)
        start.declared = start.declared * 10 + (sample[2 + i] - '0');
    // A digit count of 0 or no usable digits cannot give a length.
    if (digits == 0 || start.declared <= 0) {
        AppendLog(fmt::format("Data block format: found # and valid digit count on data block start but "
                              "digits were unexpected. Values: {}\n",
                              FormatSampleBytes(sample)));
        DrainResponse();
        return std::nullopt;
    }
    if (start.declared > kVynDiscoveryMaxTraceBytes) {
        AppendLog(fmt::format("Data block format: # length prefixed binary data found, but byte count is too "
                              "large (reported {}). Values: {}\n",
                              start.declared, FormatSampleBytes(sample)));
        DrainResponse();
        return std::nullopt;
    }
    AppendLog("Data block format: successfully detected # length prefix\n");
    result.block_format = VynBlockFormat::LengthPrefixedBinary;
    start.dataStart = 2 + digits;
    return start;
}

// The first float layout under which at least 7 of the first ten values
// are plausible power levels.
void VynFeatureDiscovery::DetectValueFormat(const TraceSample& sample, std::size_t dataStart)
{
    struct Try {
        VynValueFormat format;
        const char* name;
        bool wide;
        bool swapped;
    };
    constexpr std::array<Try, 4> kTries = {{
        {VynValueFormat::NativeFloat32, "native order 32-bit", false, false},
        {VynValueFormat::SwappedFloat32, "swapped order 32-bit", false, true},
        {VynValueFormat::NativeFloat64, "native order 64-bit", true, false},
        {VynValueFormat::SwappedFloat64, "swapped order 64-bit", true, true},
    }};
    // Tried in this order, and the first layout reaching 7 wins. With the data starting at 11 (a
    // nine-digit prefix) only six doubles fit in the sample, so 64-bit layouts cannot match there.
    for (const Try& attempt : kTries) {
        const int plausible = attempt.wide ? CountPlausible<double>(sample, dataStart, attempt.swapped)
                                           : CountPlausible<float>(sample, dataStart, attempt.swapped);
        if (plausible >= 7) {
            result.value_format = attempt.format;
            AppendLog(fmt::format("Data block format: successfully detected {} floating point data\n", attempt.name));
            return;
        }
    }
}

// False (logged) when the values or the trace's length stay unknown.
bool VynFeatureDiscovery::CheckBlockFormat(const TraceSample& sample, const BlockStart& start)
{
    // An unprefixed trace with a value format gets UnprefixedBinary here, before the length check,
    // so that block format remains even when this returns false.
    if (!start.prefixed) {
        if (result.value_format == VynValueFormat::None) {
            AppendLog(fmt::format("Data block format: no suitable data format found. Values: {}\n",
                                  FormatSampleBytes(sample)));
            return false;
        }
        result.block_format = VynBlockFormat::UnprefixedBinary;
    } else if (result.value_format == VynValueFormat::None) {
        AppendLog(fmt::format("Data block format: matched data prefix, but failed to match data to any known "
                              "format. Values: {}\n",
                              FormatSampleBytes(sample)));
        return false;
    }
    // Without a declared length, MeasureBlockRest cannot tell the data from what follows it.
    if (start.declared == 0) {
        AppendLog("Data block format: matched data prefix and values but the data point count is unknown? Data "
                  "must be prefixed with its length or we can query the size using a sweep points feature.\n");
        return false;
    }
    return true;
}

// Reads the rest of the trace and decides what follows the declared
// length: a line end, a few extra characters (their count kept), or too
// much.
bool VynFeatureDiscovery::MeasureBlockRest(const TraceSample& sample, const BlockStart& start)
{
    // An instrument that keeps sending must not keep this loop (and the
    // count) going: past the declared size plus the tolerated trailer, the
    // answer is wrong whatever follows.
    const std::int64_t declared = start.declared;
    // Bytes of data already in the sample. With declared 1024 and a data start of 6, it starts at
    // 58.
    std::int64_t found = static_cast<std::int64_t>(sample.size() - start.dataStart);
    bool anyChunk = false;
    bool overflow = false;
    char last = sample.back();
    std::array<char, 1024> chunk{};
    for (;;) {
        const std::size_t count = connection->Read(chunk.data(), chunk.size(), Nanoseconds(timing.chunk_read));
        if (count == 0)
            break;
        const std::size_t used = std::min(count, chunk.size());
        anyChunk = true;
        found += static_cast<std::int64_t>(used);
        // Only the last byte received matters, for the line-end test below.
        last = chunk[used - 1];
        // At most 32 bytes past the declared size are tolerated: with 1024 declared, 1057 bytes is
        // an overflow.
        if (found > declared + 32) {
            overflow = true;
            break;
        }
    }
    // Refused when nothing follows the sample, even if a short trace fitted entirely inside it.
    if (!anyChunk) {
        AppendLog("Data block format: (UNEXPECTED) no more data was reported after 32 byte read\n");
        return false;
    }
    if (found < declared) {
        AppendLog(fmt::format("Data block format: found less data than expected (found {}, expected at least {})\n",
                              found, declared));
        return false;
    }
    // A final LF means line-terminated data, recorded as -1, which the scan reads away as
    // "everything until quiet".
    if (!overflow && last == '\n') {
        result.additional_characters = -1;
        AppendLog("Data block format: termchar found after data block\n");
        return true;
    }
    if (overflow || found - declared > 32) {
        AppendLog(fmt::format("Data block format: found more data than expected (found {}, expected {} without "
                              "termchar)\n",
                              found, declared));
        return false;
    }
    // Otherwise the surplus is a fixed trailer: 1026 bytes found for 1024 declared, not ending in
    // LF, gives 2.
    result.additional_characters = static_cast<std::int32_t>(found - declared);
    AppendLog(fmt::format("Data block format: additional byte count is {}\n", result.additional_characters));
    return true;
}

std::string_view VynFeatureDiscovery::FeatureTypeDisplayName(const VynFeature& feature) noexcept
{
    switch (feature.type) {
    case VynFeatureType::None:
        return "[invalid feature]";
    case VynFeatureType::DiscoveryOnly:
        return "[discovery-only setting]";
    case VynFeatureType::Setup:
        return "[unnamed setup feature]";
    case VynFeatureType::Mode:
        return "[device mode]";
    case VynFeatureType::SweepPoints:
        return "[sweep points]";
    case VynFeatureType::FrequencyCenter:
        return "[frequency center]";
    case VynFeatureType::FrequencySpan:
        return "[frequency span]";
    case VynFeatureType::ByteOrder:
        return "[byte order]";
    case VynFeatureType::PowerUnit:
        return "[power unit]";
    case VynFeatureType::SweepContinuous:
        return "[sweep continuous]";
    case VynFeatureType::SweepInit:
        return "[sweep init]";
    case VynFeatureType::FetchData:
        return "[fetch trace data]";
    }
    // For type values outside the listed ones.
    return "[unnamed special feature type]";
}

// ------------------------------------------------------------ feature test

void VynFeatureDiscovery::BeginProbing()
{
    // A new interpreter drops every variable bound so far.
    interpreter_ = std::make_unique<VynInterpreter>();
    // One budget of four retries shared by every TestFeature call until the interpreter is made
    // again; it is not per feature.
    retries_ = 4;
}

VynProbePlan VynFeatureDiscovery::PlanProbe(const TestFeatureParameters& parameters)
{
    Verify(parameters.feature != nullptr, "A feature test needs a candidate");
    const VynFeature& candidate = *parameters.feature;
    VynProbePlan plan;
    // A candidate without a label shows its type, a Setup feature shows its label, and any other
    // shows both.
    if (candidate.label.empty())
        plan.displayName = FeatureTypeDisplayName(candidate);
    else if (candidate.type == VynFeatureType::Setup)
        plan.displayName = candidate.label;
    else
        plan.displayName = fmt::format("{} {}", candidate.label, FeatureTypeDisplayName(candidate));

    plan.command = candidate.command;
    plan.query = candidate.command_query;
    plan.autoCommand = candidate.command_auto;
    plan.autoQuery = candidate.command_auto_query;
    plan.variable = candidate.variable_name.empty() ? candidate.MakeVariableName(false) : candidate.variable_name;
    plan.autoVariable =
        candidate.variable_auto_name.empty() ? candidate.MakeVariableName(true) : candidate.variable_auto_name;

    // Queries and auto forms are derived from the setter. For "SWE:POIN" with variables n and a on
    // a settable candidate, the query is "SWE:POIN?", the auto setter "SWE:POIN:AUTO {a}" and the
    // setter "SWE:POIN {n}". fmt's doubled braces produce the literal placeholder.
    if (!plan.command.empty()) {
        // Derived before the variable is appended, from the bare command header.
        const std::string_view header = Header(plan.command);
        if (plan.query.empty())
            plan.query = fmt::format("{}?", header);
        if (plan.autoCommand.empty() && !plan.autoVariable.empty())
            plan.autoCommand = fmt::format("{0}:AUTO {{{1}}}", header, plan.autoVariable);
        if (candidate.IsSettable() && !plan.variable.empty() && !HasSpaceOrBrace(plan.command))
            plan.command = fmt::format("{0} {{{1}}}", plan.command, plan.variable);
    }
    if (!plan.autoCommand.empty()) {
        if (plan.autoQuery.empty())
            plan.autoQuery = fmt::format("{}?", Header(plan.autoCommand));
        // Not appended again when the derived auto command already holds the placeholder, as in
        // the example above.
        if (!plan.autoVariable.empty() && !HasSpaceOrBrace(plan.autoCommand))
            plan.autoCommand = fmt::format("{0} {{{1}}}", plan.autoCommand, plan.autoVariable);
    }

    if (parameters.noSetter)
        plan.command.clear();
    if (parameters.noQuery)
        plan.query.clear();
    // Mode features and every restricted test drop the auto forms entirely.
    if (candidate.type == VynFeatureType::Mode || parameters.noAuto || parameters.noSetter || parameters.noQuery) {
        plan.autoCommand.clear();
        plan.autoQuery.clear();
    }

    plan.testValues = candidate.values;
    plan.defaultPosition = candidate.default_index;
    // Without a default, the first test value serves as the default.
    if (plan.defaultPosition == kVynIndexNone && !plan.testValues.empty())
        plan.defaultPosition = 0;
    return plan;
}

std::optional<VynFeature> VynFeatureDiscovery::TestFeature(const TestFeatureParameters& parameters)
{
    Verify(parameters.feature != nullptr, "A feature test needs a candidate");
    if (parameters.feature->type == VynFeatureType::None)
        return std::nullopt;
    const VynProbePlan plan = PlanProbe(parameters);
    // Cancellation is checked outside the try, so it ends the run at once instead of using up a
    // retry.
    for (;;) {
        AssertNotCancelled();
        try {
            // Any std::exception from the exchanges, a failed write or an empty error answer for
            // example, retries the whole attempt from the query onwards.
            return TestFeatureAttempt(parameters, plan);
        } catch (const std::exception& error) {
            if (retries_ <= 0)
                throw Error("Failed to communicate with the device under discovery");
            --retries_;
            AppendLog(fmt::format("{}\nRetrying...\n", ErrorText(error)));
            // The pause gives the instrument time to settle before the attempt is repeated.
            std::this_thread::sleep_for(timing.retry_pause);
        }
    }
}

// Takes the plan by value: a parsed query answer adds a test value for
// this attempt only.
std::optional<VynFeature> VynFeatureDiscovery::TestFeatureAttempt(const TestFeatureParameters& parameters,
                                                                  VynProbePlan plan)
{
    const VynFeature& candidate = *parameters.feature;
    AppendLog(plan.displayName);
    AppendLog("... ");
    ProbeOutcome outcome;
    // The query runs first so that its answer, the instrument's current value, can join the
    // setter's test values.
    ProbeQuery(candidate, plan, outcome);
    ProbeAutoForms(plan, outcome);
    ProbeSetter(candidate, plan, outcome);
    AppendLog(DescribeProbe(plan, outcome));
    if (!outcome.Success())
        return std::nullopt;
    return MakeFoundFeature(parameters, plan, outcome);
}

// The query (a trace fetch for a fetch feature). An accepted answer that
// parses as the default's kind of value becomes the setter's last test
// value: the instrument's own setting is one it must accept.
void VynFeatureDiscovery::ProbeQuery(const VynFeature& candidate, VynProbePlan& plan, ProbeOutcome& outcome)
{
    if (plan.query.empty())
        return;
    const QueryResult answer =
        candidate.type == VynFeatureType::FetchData ? TryDataFetch(plan.query) : TryQuery(plan.query);
    // Acceptance comes from the error queue only, not from whether an answer arrived.
    outcome.queryAccepted = answer.error.code == 0;
    // Provided-only and boolean features accept only their listed values, so a parsed answer would
    // not be a valid test value for them.
    if (!outcome.queryAccepted || plan.command.empty() || plan.testValues.empty() || answer.answer.empty() ||
        candidate.set_behavior == VynFeatureSetBehavior::ProvidedOnly ||
        candidate.set_behavior == VynFeatureSetBehavior::Boolean)
        return;
    std::string_view text = answer.answer;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    const std::vector<VynValue>& values = plan.testValues;
    // The default position is clamped into the list: three values with a default of 5 use the
    // third value's kind to parse.
    const std::size_t position = plan.defaultPosition < 0 ? 0
                                 : static_cast<std::size_t>(plan.defaultPosition) >= values.size()
                                     ? values.size() - 1
                                     : static_cast<std::size_t>(plan.defaultPosition);
    // Parsed as the same variant alternative as that value; an answer that does not parse gives
    // Nil and is dropped.
    VynValue parsed = ParseVynValue(values[position].index(), text);
    if (!IsNil(parsed))
        plan.testValues.push_back(std::move(parsed));
}

// The auto setter (switched off, value 0) and then its query.
void VynFeatureDiscovery::ProbeAutoForms(const VynProbePlan& plan, ProbeOutcome& outcome)
{
    if (plan.autoCommand.empty())
        return;
    if (!interpreter_)
        BeginProbing();
    // Value 0 switches the auto form off, so the setter probed next can take effect.
    interpreter_->SetVariable(plan.autoVariable, std::int64_t{0});
    Write(RunTemplate(plan.autoCommand));
    Pause();
    outcome.autoSetterAccepted = !IsCommandRejected(GetError());
    Pause();
    interpreter_->SetVariable(plan.autoVariable, Nil{});
    if (plan.autoQuery.empty())
        return;
    Write(RunTemplate(plan.autoQuery));
    Pause();
    // The answer is read and discarded; only the error queue decides.
    ReadAll(timing.query_window);
    outcome.autoQueryAccepted = !IsCommandRejected(GetError());
    Pause();
}

// The setter with every test value (a boolean feature: the boolean
// values; none: once without a value).
void VynFeatureDiscovery::ProbeSetter(const VynFeature& candidate, const VynProbePlan& plan, ProbeOutcome& outcome)
{
    if (plan.command.empty())
        return;
    std::vector<VynValue> toTry =
        candidate.set_behavior == VynFeatureSetBehavior::Boolean ? GetBooleanValueList() : plan.testValues;
    // A setter without values is tried once with Nil.
    if (toTry.empty())
        toTry.emplace_back(Nil{});
    outcome.triedCount = toTry.size();
    for (std::size_t i = 0; i < toTry.size(); ++i) {
        if (IsCommandRejected(TrySetter(plan.command, plan.variable, toTry[i])))
            continue;
        outcome.passed.push_back(toTry[i]);
        // newDefault is the default's index among the passed values. With values a,b,c, default 1
        // and a rejected, passed holds b,c and newDefault is 0. A value added from a query answer
        // sits past the original list and never matches.
        if (static_cast<std::int64_t>(i) == plan.defaultPosition)
            outcome.newDefault = static_cast<std::int32_t>(outcome.passed.size() - 1);
    }
}

std::string VynFeatureDiscovery::DescribeProbe(const VynProbePlan& plan, const ProbeOutcome& outcome)
{
    std::string report = outcome.Success() ? "Success:\n" : "Not Found:\n";
    if (!plan.command.empty()) {
        if (!outcome.passed.empty())
            report += fmt::format("+ Discovered setter \"{}\" (passed {}/{} test values)\n", plan.command,
                                  outcome.passed.size(), outcome.triedCount);
        else
            report += fmt::format("- Couldn't find setter \"{}\"\n", plan.command);
    }
    if (!plan.query.empty())
        report += fmt::format(fmt::runtime(outcome.queryAccepted ? "+ Discovered query \"{}\"\n"
                                                                 : "- Couldn't find query \"{}\"\n"),
                              plan.query);
    if (!plan.autoCommand.empty())
        report += fmt::format(fmt::runtime(outcome.autoSetterAccepted ? "+ Discovered auto setter \"{}\"\n"
                                                                      : "- Couldn't find auto setter \"{}\"\n"),
                              plan.autoCommand);
    if (!plan.autoQuery.empty())
        report += fmt::format(fmt::runtime(outcome.autoQueryAccepted ? "+ Discovered auto query \"{}\"\n"
                                                                     : "- Couldn't find auto query \"{}\"\n"),
                              plan.autoQuery);
    report += "\n";
    return report;
}

// The feature set's entry: the accepted commands only, with the values and
// the default the setter's behaviour keeps.
VynFeature VynFeatureDiscovery::MakeFoundFeature(const TestFeatureParameters& parameters, const VynProbePlan& plan,
                                                 const ProbeOutcome& outcome)
{
    const VynFeature& candidate = *parameters.feature;
    const std::vector<VynValue>& passed = outcome.passed;
    VynFeature feature;
    feature.label = candidate.label;
    // Only commands that passed are copied, so a feature can end up with just its query.
    if (!passed.empty()) {
        feature.command = plan.command;
        feature.variable_name = plan.variable;
    }
    if (outcome.queryAccepted)
        feature.command_query = plan.query;
    if (outcome.autoSetterAccepted) {
        feature.command_auto = plan.autoCommand;
        feature.variable_auto_name = plan.autoVariable;
    }
    if (outcome.autoQueryAccepted)
        feature.command_auto_query = plan.autoQuery;
    feature.type = candidate.type;
    feature.set_behavior =
        candidate.set_behavior == VynFeatureSetBehavior::None ? VynFeatureSetBehavior::Normal : candidate.set_behavior;
    feature.unset_behavior =
        candidate.unset_behavior == VynUnsetBehavior::None ? VynUnsetBehavior::Allow : candidate.unset_behavior;
    feature.reset_index = kVynIndexNone;
    feature.default_index = kVynIndexNone;
    if (!passed.empty() && !feature.variable_name.empty()) {
        switch (feature.set_behavior) {
        case VynFeatureSetBehavior::Normal:
            // A Normal feature keeps one value: the first passed one when there was no default
            // position, otherwise the one at the default's new index, which becomes index 0.
            if (plan.defaultPosition < 0) {
                feature.default_index = candidate.default_index;
                feature.values = {passed.front()};
            } else {
                feature.default_index = 0;
                feature.values = {passed[static_cast<std::size_t>(outcome.newDefault)]};
            }
            break;
        case VynFeatureSetBehavior::ProvidedOnly:
            // Keeps every passed value; a negative candidate default stays as it is, otherwise the
            // default moves to its new index.
            feature.values = passed;
            feature.default_index = candidate.default_index < 0 ? candidate.default_index : outcome.newDefault;
            break;
        case VynFeatureSetBehavior::Boolean:
            feature.default_index = candidate.default_index;
            break;
        case VynFeatureSetBehavior::ReadOnly:
        case VynFeatureSetBehavior::None:
            break;
        }
    }
    feature.modes = parameters.modes;
    return feature;
}

// ------------------------------------------------------------------ the run

void VynFeatureDiscovery::DiscoveryThreadFn()
{
    try {
        // Only the mode names are cleared here; result.features and the format fields keep what is
        // already in them.
        result.mode_names.clear();
        AppendLog("STARTED DISCOVERY\n=================\n");
        AssertNotCancelled();
        TestIdentification();
        AssertNotCancelled();
        TestInvalidCommand();
        AssertNotCancelled();
        TestQueryInterruption();
        AssertNotCancelled();
        ReadDeviceDefaults();
        AssertNotCancelled();
        // Fresh interpreter and retry budget before the first feature probes.
        BeginProbing();
        TestPrerequisites();

        AppendLog("Testing mode querying:\n");
        std::optional<VynFeature> modeQuery = ProbeModeQuery();
        if (modeQuery)
            result.features.push_back(*modeQuery);
        else
            AppendLog("Warning: Failed to find query mode feature, the device mode won't be known at scan time.\n");

        // One slot per bit of a 32-bit mode mask, indexed by mode number.
        std::vector<std::optional<VynFeature>> modeSetters(32);
        if (modeQuery)
            modeSetters = FindModeSetters(*modeQuery);
        else
            AppendLog("INFO: Could not find any commands setting or querying the device mode. All subsequent "
                      "commands will be tested with the assumption the correct mode has already been set.\n\n");

        // Without a mode query the spectrum-analyzer probes run on the assumption that the
        // instrument is already in that mode.
        TestDeviceMode(VynDeviceMode::SpectrumAnalyzer, !modeQuery, modeQuery, modeSetters);

        AppendLog("\n=================\nFINISHED DISCOVERY\n");
        SetEndState(VynFeatureDiscoveryState::Finished);
    } catch (const std::exception& error) {
        // Set before the state, which publishes it.
        failure = ErrorText(error);
        AppendLog(fmt::format("Encountered an error: {}\n", failure));
        LogWarning(fmt::format("Feature discovery ended: {}", failure));
        EndRun(VynFeatureDiscoveryState::Failed);
    } catch (...) {
        failure = "unknown exception";
        AppendLog("Encountered an error: unknown exception\n");
        LogError("Feature discovery ended on an unknown exception");
        EndRun(VynFeatureDiscoveryState::Failed);
    }
}

// A run that failed after Cancel counts as cancelled.
void VynFeatureDiscovery::EndRun(VynFeatureDiscoveryState state) noexcept
{
    // Cancel makes any exception end as Cancelled, including the one AssertNotCancelled throws.
    if (cancel_.load())
        state = VynFeatureDiscoveryState::Cancelled;
    SetEndState(state);
}

void VynFeatureDiscovery::SetEndState(VynFeatureDiscoveryState state) noexcept
{
    // Under the log's lock: TakeProgress never sees the end without the
    // lines written before it.
    std::lock_guard lock(logMutex_);
    state_.store(static_cast<std::int32_t>(state), std::memory_order_release);
}

void VynFeatureDiscovery::TestIdentification()
{
    AppendLog("Identification test... \n");
    Write("*CLS\n");
    Write("*IDN?\n");
    const std::string answer = ReadAll(timing.identity_read);
    Verify(!answer.empty(), "The device failed to respond to the identification query \"*IDN?\". Please check "
                            "the connection.");
    // An instrument that streams (or left a trace in its output queue)
    // answers megabytes: the log quotes their start and length.
    constexpr std::size_t kShownAnswer = 256;
    AppendLog(answer.size() <= kShownAnswer ? answer : QuotedText(answer, kShownAnswer));
    AppendLog("\n");
    // The whole raw answer, terminator included, goes to identity.
    identity = answer;
}

// Acceptance is read from the error queue: an instrument that reports no
// error for a bogus command cannot be probed at all.
void VynFeatureDiscovery::TestInvalidCommand()
{
    AppendLog("Invalid command test... ");
    // A deliberately invalid command; an instrument must put a non-zero code in its queue for it.
    Write("XQXQELMARKQXQ\n");
    Verify(GetError().code != 0, "The device unexpectedly reported no issues after an invalid command was "
                                 "provided. We can not check for features on this device.");
    AppendLog("Success\n");
}

void VynFeatureDiscovery::TestQueryInterruption()
{
    AppendLog("Query interruption test... ");
    // Two queries without reading between them; only logged, since not every instrument reports
    // the interruption.
    Write("*IDN?\n");
    Write("*IDN?\n");
    ReadAll(timing.identity_read);
    if (GetError().code == 0)
        AppendLog("\nFailed to intentionally trigger a \"query interrupted\" error.\n");
    else
        AppendLog("Success\n");
}

void VynFeatureDiscovery::ReadDeviceDefaults()
{
    AppendLog("Getting device default settings... ");
    // *IDN? after *WAI answers only once the reset has finished, so reading it waits for the
    // reset; the answer is dropped.
    Write("*RST; *WAI\n*IDN?\n");
    ReadAll(timing.reset_read);
    AppendLog("Done\n");
}

void VynFeatureDiscovery::TestPrerequisites()
{
    AppendLog("Testing prerequisite commands:\n");
    for (const VynFeature& candidate : candidates)
        if (candidate.type == VynFeatureType::DiscoveryOnly)
            TestFeature({.feature = &candidate});
}

std::optional<VynFeature> VynFeatureDiscovery::ProbeModeQuery()
{
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::Mode)
            continue;
        // The first Mode candidate whose query is accepted wins; noSetter also drops the auto
        // forms.
        if (std::optional<VynFeature> query = TestFeature({.feature = &candidate, .modes = kEveryMode, .noSetter = true}))
            return query;
    }
    return std::nullopt;
}

std::vector<std::optional<VynFeature>> VynFeatureDiscovery::FindModeSetters(const VynFeature& modeQuery)
{
    std::vector<std::optional<VynFeature>> modeSetters(32);
    AppendLog("Testing mode setting:\n");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const VynFeature& candidate = candidates[i];
        if (candidate.type != VynFeatureType::Mode)
            continue;
        const int bits = std::popcount(candidate.modes);
        // A mode setter must name exactly one mode, since that bit picks its slot and its name.
        if (bits != 1) {
            const std::string labelPart =
                candidate.label.empty() ? std::string() : fmt::format(" \"{}\"", candidate.label);
            AppendLog(fmt::format("Invalid feature: #{}{} has the \"mode\" feature type but has been "
                                  "assigned {} device modes, we expect 1.\n",
                                  i, labelPart, bits));
            continue;
        }
        std::optional<VynFeature> setter =
            TestFeature({.feature = &candidate, .modes = candidate.modes, .noQuery = true});
        if (!setter)
            continue;
        const QueryResult mode = TryQuery(modeQuery.command_query);
        if (mode.answer.empty()) {
            AppendLog("The device mode will be ignored.\n");
            continue;
        }
        const auto bit = static_cast<std::size_t>(std::countr_zero(setter->modes));
        const auto deviceMode = static_cast<VynDeviceMode>(bit);
        // A later setter for a mode already found has still been tested and has still switched the
        // instrument before it is skipped here.
        if (result.mode_names.contains(deviceMode) || modeSetters[bit])
            continue; // the first one found stays
        // The answer minus its last character, taken to be the line end.
        result.mode_names[deviceMode] = mode.answer.substr(0, mode.answer.size() - 1);
        result.features.push_back(*setter);
        modeSetters[bit] = std::move(setter);
    }
    return modeSetters;
}

// ------------------------------------------------------------ one device mode

void VynFeatureDiscovery::TestDeviceMode(VynDeviceMode mode, bool assumeModeSet,
                                         std::optional<VynFeature>& modeQuery,
                                         const std::vector<std::optional<VynFeature>>& modeSetters)
{
    // The mode's number is its bit in each candidate's mask.
    const std::uint32_t modeBit = 1u << static_cast<std::size_t>(mode);
    const std::string_view name = GetDeviceModeName(mode);
    if (assumeModeSet)
        AppendLog(fmt::format("Now testing commands for {} mode.\n", name));
    else if (!EnterDeviceMode(mode, modeQuery, modeSetters))
        return;

    AppendLog(fmt::format("Testing {} mode:\n", name));
    // Probed again inside the mode; the caller's modeQuery is replaced, with nullopt when none is
    // accepted here.
    modeQuery = ProbeModeQuery();
    ModeFindings found;
    // The order matters: continuous sweep is switched off first, byte orders are gathered before
    // the fetch test, and sweep init runs last before the fetch.
    ProbeSweepContinuous(modeBit, found);
    ProbeSetupFeatures(modeBit, found);
    const std::vector<VynFeature> byteOrders = ProbeByteOrders(modeBit);
    const bool sweepInitFound = ProbeSweepInit(modeBit);
    // A sweeping instrument without a way to start a single sweep gives no
    // trace worth a fetch test.
    if (!sweepInitFound && found.types.contains(VynFeatureType::SweepContinuous))
        return;
    ProbeFetchData(modeBit, byteOrders);
}

bool VynFeatureDiscovery::EnterDeviceMode(VynDeviceMode mode, const std::optional<VynFeature>& modeQuery,
                                          const std::vector<std::optional<VynFeature>>& modeSetters)
{
    const std::string_view name = GetDeviceModeName(mode);
    // Indexed by mode number, so the mode must be below 32.
    const std::optional<VynFeature>& setter = modeSetters[static_cast<std::size_t>(mode)];
    if (!setter) {
        AppendLog(fmt::format("Ignored device mode {} as it was not found on the device.\n", name));
        return false;
    }
    AppendLog(fmt::format("Setting device mode to {}...\n", name));
    // The mode setter takes no variable.
    const VynFeatureDiscoveryScpiError error = TrySetter(setter->command, {}, Nil{});
    if (IsCommandRejected(error)) {
        AppendLog(fmt::format("The command was rejected: ({}) {}\n", error.code, error.message));
        return false;
    }
    if (modeQuery)
        ConfirmDeviceMode(mode, *modeQuery);
    return true;
}

// Only logs: a mode that does not confirm is still tested.
void VynFeatureDiscovery::ConfirmDeviceMode(VynDeviceMode mode, const VynFeature& modeQuery)
{
    const auto expected = result.mode_names.find(mode);
    if (expected == result.mode_names.end()) {
        AppendLog("Missing query result for this mode\n");
        return;
    }
    const QueryResult answer = TryQuery(modeQuery.command_query);
    if (IsCommandRejected(answer.error)) {
        AppendLog(fmt::format("Query command to confirm device mode was rejected: ({}) {}\n", answer.error.code,
                              answer.error.message));
        return;
    }
    // The trailing line end is dropped to match the name stored by FindModeSetters.
    const std::string got = answer.answer.empty() ? std::string() : answer.answer.substr(0, answer.answer.size() - 1);
    if (got == expected->second)
        AppendLog("Device mode change confirmed.\n");
    else
        AppendLog(fmt::format("Queried device mode ({}) differs from expected ({})\n", got, expected->second));
}

// The first continuous-sweep feature found is kept and switched off, so
// that the tests after it see a still trace.
void VynFeatureDiscovery::ProbeSweepContinuous(std::uint32_t modeBit, ModeFindings& found)
{
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::SweepContinuous || !(candidate.modes & modeBit))
            continue;
        std::optional<VynFeature> feature = TestFeature({.feature = &candidate, .modes = modeBit, .noAuto = true});
        if (!feature)
            continue;
        result.features.push_back(*feature);
        found.types.insert(VynFeatureType::SweepContinuous);
        // Value 0 switches continuous sweeping off.
        TrySetter(feature->command, feature->variable_name, std::int64_t{0});
        return;
    }
}

// Setup features and the special setters (sweep points, centre, span, power
// unit): one found per group (or label) and per special type.
void VynFeatureDiscovery::ProbeSetupFeatures(std::uint32_t modeBit, ModeFindings& found)
{
    for (const VynFeature& candidate : candidates) {
        const VynFeatureType type = candidate.type;
        if (type != VynFeatureType::Setup && type != VynFeatureType::SweepPoints &&
            type != VynFeatureType::FrequencyCenter && type != VynFeatureType::FrequencySpan &&
            type != VynFeatureType::PowerUnit)
            continue;
        if (!(candidate.modes & modeBit))
            continue;
        // Setup candidates compete per group, or per label when there is no group. When the first
        // of two in group "ref" is found, the second is skipped; when it is not, the second is
        // tried. A Setup candidate with neither is always tested.
        const std::string& key = candidate.group.empty() ? candidate.label : candidate.group;
        if (type == VynFeatureType::Setup ? (!key.empty() && found.setupKeys.contains(key))
                                          : found.types.contains(type))
            continue;
        std::optional<VynFeature> feature = TestFeature({.feature = &candidate, .modes = modeBit});
        if (!feature)
            continue;
        if (type == VynFeatureType::Setup) {
            if (!key.empty())
                found.setupKeys.insert(key);
        } else {
            found.types.insert(type);
        }
        result.features.push_back(std::move(*feature));
    }
}

// Every byte order setter the instrument accepts; the fetch test chooses
// among them.
std::vector<VynFeature> VynFeatureDiscovery::ProbeByteOrders(std::uint32_t modeBit)
{
    std::vector<VynFeature> byteOrders;
    for (const VynFeature& candidate : candidates)
        if (candidate.type == VynFeatureType::ByteOrder && (candidate.modes & modeBit))
            if (std::optional<VynFeature> feature =
                    TestFeature({.feature = &candidate, .modes = modeBit, .noAuto = true, .noQuery = true}))
                byteOrders.push_back(std::move(*feature));
    return byteOrders;
}

bool VynFeatureDiscovery::ProbeSweepInit(std::uint32_t modeBit)
{
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::SweepInit || !(candidate.modes & modeBit))
            continue;
        std::optional<VynFeature> feature =
            TestFeature({.feature = &candidate, .modes = modeBit, .noAuto = true, .noQuery = true});
        if (!feature)
            continue;
        result.features.push_back(std::move(*feature));
        AppendLog("Waiting for scans to finish before testing data fetch...\n");
        // *IDN? after *WAI answers only after the sweep ends, so the read waits for it.
        Write("*WAI; *IDN?\n");
        ReadAll(timing.sweep_wait_read);
        return true;
    }
    return false;
}

void VynFeatureDiscovery::ProbeFetchData(std::uint32_t modeBit, const std::vector<VynFeature>& byteOrders)
{
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::FetchData || !(candidate.modes & modeBit))
            continue;
        // The first candidate that yields a usable fetch ends the search.
        if (ProbeFetchCandidate(candidate, modeBit, byteOrders))
            return;
    }
    // No fetch feature: no trace format belongs to the result.
    result.value_format = VynValueFormat::None;
    result.block_format = VynBlockFormat::None;
    result.additional_characters = -1;
}

bool VynFeatureDiscovery::ProbeFetchCandidate(const VynFeature& candidate, std::uint32_t modeBit,
                                              const std::vector<VynFeature>& byteOrders)
{
    struct TraceFormat {
        VynValueFormat value_format;
        VynBlockFormat block_format;
        std::int32_t additional_characters;
    };
    // The format fields are captured right after each accepted fetch, because every later fetch
    // test overwrites them.
    const auto currentFormat = [this] {
        return TraceFormat{result.value_format, result.block_format, result.additional_characters};
    };
    const TestFeatureParameters fetchTest{.feature = &candidate, .modes = modeBit, .noAuto = true, .noSetter = true};
    std::optional<VynFeature> held;
    std::optional<VynFeature> chosenOrder;
    TraceFormat heldFormat{};
    if (byteOrders.empty()) {
        held = TestFeature(fetchTest);
        if (held) {
            heldFormat = currentFormat();
            AppendLog(IsSwapped(result.value_format) ? kSwappedByteOrderText : kNativeByteOrderText);
        }
    } else {
        for (const VynFeature& order : byteOrders) {
            // Each order is set to its default value before the fetch it is judged by.
            TrySetter(order.command, order.GetVariableName(false), order.GetDefaultValue());
            std::optional<VynFeature> fetch = TestFeature(fetchTest);
            // A rejected fetch stops the trial of further orders.
            if (!fetch)
                break;
            const VynValueFormat format = result.value_format;
            if (format == VynValueFormat::None) {
                // Accepted, but the data was not understood: keep it only
                // as a last resort and see whether another order helps.
                if (!held) {
                    held = std::move(fetch);
                    heldFormat = currentFormat();
                    chosenOrder = order;
                }
                continue;
            }
            // A swapped result replaces nothing already held, including a held fetch whose data
            // was not understood.
            if (IsSwapped(format) && held) {
                AppendLog(kSwappedByteOrderText);
                continue;
            }
            held = std::move(fetch);
            heldFormat = currentFormat();
            chosenOrder = order;
            // A swapped order is held but the search goes on for a native one. Example: with
            // orders A and B, where A gives swapped and B native, B is kept; if B also gives
            // swapped, A stays.
            if (IsSwapped(format)) {
                AppendLog(kSwappedByteOrderText);
                continue;
            }
            if (IsNative(format)) {
                AppendLog(kNativeByteOrderText);
                break;
            }
        }
    }
    if (!held)
        return false;
    // The chosen byte order is added just before its fetch feature, and the captured formats are
    // restored over whatever the last test left.
    if (chosenOrder)
        result.features.push_back(std::move(*chosenOrder));
    result.features.push_back(std::move(*held));
    result.value_format = heldFormat.value_format;
    result.block_format = heldFormat.block_format;
    result.additional_characters = heldFormat.additional_characters;
    return true;
}

} // namespace qel
