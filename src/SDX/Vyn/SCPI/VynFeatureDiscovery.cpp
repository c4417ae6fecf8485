#include "SDX/Vyn/SCPI/VynFeatureDiscovery.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/System/ThreadName.hpp"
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
#include <utility>

namespace qel {
namespace {

constexpr std::uint32_t kEveryMode = 0xFFFFFFFFu;
constexpr std::string_view kSwappedByteOrderText =
    "\nFeature succeeded but the byte order does not match the PC's. If another byte order command is available, "
    "we will retry...\n";
constexpr std::string_view kNativeByteOrderText =
    "\nFound suitable device byte order command that matches our PC's.\n";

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
    return command.substr(0, at);
}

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
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT32_MAX)
            value = INT32_MAX; // saturate: an absurd code is still an error
    }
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
    Stop();
}

void VynFeatureDiscovery::Stop() noexcept
{
    if (GetState() == VynFeatureDiscoveryState::Running)
        cancel_.store(true);
    if (worker_.joinable())
        worker_.join();
}

void VynFeatureDiscovery::Start()
{
    // A second worker would race the first over the connection and the result.
    if (worker_.joinable() || GetState() != VynFeatureDiscoveryState::Idle)
        throw Error("The feature discovery was already started");
    {
        std::lock_guard lock(logMutex_);
        log_.clear();
    }
    state_.store(static_cast<std::int32_t>(VynFeatureDiscoveryState::Running), std::memory_order_release);
    cancel_.store(false);
    try {
        worker_ = std::thread([this] { DiscoveryThreadFn(); });
    } catch (const std::system_error&) {
        state_.store(static_cast<std::int32_t>(VynFeatureDiscoveryState::Idle), std::memory_order_release);
        throw;
    }
}

void VynFeatureDiscovery::Cancel() noexcept
{
    cancel_.store(true);
}

VynFeatureDiscoveryState VynFeatureDiscovery::GetState() const noexcept
{
    return static_cast<VynFeatureDiscoveryState>(state_.load(std::memory_order_acquire));
}

std::string VynFeatureDiscovery::GetLog()
{
    std::lock_guard lock(logMutex_);
    return std::exchange(log_, std::string());
}

void VynFeatureDiscovery::AppendLog(std::string_view text)
{
    std::lock_guard lock(logMutex_);
    log_.append(text);
}

void VynFeatureDiscovery::AssertNotCancelled() const
{
    if (cancel_.load())
        throw Error("discovery was cancelled");
}

bool VynFeatureDiscovery::IsCommandRejected(const VynFeatureDiscoveryScpiError& error) noexcept
{
    return error.code != 0;
}

// ---------------------------------------------------------------- exchanges

void VynFeatureDiscovery::Write(std::string_view text)
{
    Verify(connection != nullptr, "The discovery has no instrument connection");
    if (text.empty())
        return;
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
    if (!interpreter_)
        BeginProbing();
    interpreter_->Run(commandTemplate);
    return interpreter_->TakeOutput();
}

void VynFeatureDiscovery::PauseUntil(std::chrono::steady_clock::time_point start) const
{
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
    Write("*CLS\n");
    if (!interpreter_)
        BeginProbing();
    if (!variableName.empty())
        interpreter_->SetVariable(variableName, value);
    Write(RunTemplate(commandTemplate));
    Pause();
    VynFeatureDiscoveryScpiError error = GetError();
    Pause();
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
    const auto start = std::chrono::steady_clock::now();
    exchange.answer = ReadAll(timing.query_window);
    PauseUntil(start);
    exchange.error = GetError();
    Pause();
    if (exchange.error.code != 0)
        Write("*CLS\n");
    return exchange;
}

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
    while (dropped <= kVynDiscoveryMaxTraceBytes) {
        const std::size_t count = connection->Read(chunk.data(), chunk.size(), Nanoseconds(timing.chunk_read));
        if (count == 0)
            return;
        dropped += static_cast<std::int64_t>(count);
    }
}

bool VynFeatureDiscovery::DetectDataBlockFormat()
{
    result.value_format = VynValueFormat::None;
    result.block_format = VynBlockFormat::None;
    result.additional_characters = -1;
    AppendLog("\n");
    Verify(connection != nullptr, "The discovery has no instrument connection");

    std::array<char, 64> sample{};
    std::size_t got = 0;
    while (got < sample.size()) {
        const std::size_t count =
            connection->Read(sample.data() + got, sample.size() - got, Nanoseconds(timing.sample_read));
        if (count == 0)
            break;
        got += std::min(count, sample.size() - got);
    }
    if (got < sample.size()) {
        AppendLog("Data block format: failed to read data\n");
        return false;
    }

    std::size_t dataStart = 0;
    std::int64_t declared = 0;
    const bool prefixed = sample[0] == '#';
    if (prefixed) {
        if (sample[1] < '0' || sample[1] > '9') {
            AppendLog(fmt::format("Data block format: found # on data block start but next character was "
                                  "unexpected. Values: {}\n",
                                  FormatSampleBytes(sample)));
            DrainResponse();
            return false;
        }
        const std::size_t digits = static_cast<std::size_t>(sample[1] - '0');
        for (std::size_t i = 0; i < digits && sample[2 + i] >= '0' && sample[2 + i] <= '9'; ++i)
            declared = declared * 10 + (sample[2 + i] - '0');
        if (digits == 0 || declared <= 0) {
            AppendLog(fmt::format("Data block format: found # and valid digit count on data block start but "
                                  "digits were unexpected. Values: {}\n",
                                  FormatSampleBytes(sample)));
            DrainResponse();
            return false;
        }
        if (declared > kVynDiscoveryMaxTraceBytes) {
            AppendLog(fmt::format("Data block format: # length prefixed binary data found, but byte count is too "
                                  "large (reported {}). Values: {}\n",
                                  declared, FormatSampleBytes(sample)));
            DrainResponse();
            return false;
        }
        AppendLog("Data block format: successfully detected # length prefix\n");
        result.block_format = VynBlockFormat::LengthPrefixedBinary;
        dataStart = 2 + digits;
    }

    struct Try {
        VynValueFormat format;
        const char* name;
        bool wide;
        bool swapped;
    };
    constexpr std::array<Try, 4> tries = {{
        {VynValueFormat::NativeFloat32, "native order 32-bit", false, false},
        {VynValueFormat::SwappedFloat32, "swapped order 32-bit", false, true},
        {VynValueFormat::NativeFloat64, "native order 64-bit", true, false},
        {VynValueFormat::SwappedFloat64, "swapped order 64-bit", true, true},
    }};
    for (const Try& attempt : tries) {
        if (result.value_format != VynValueFormat::None)
            break;
        const int plausible = attempt.wide ? CountPlausible<double>(sample, dataStart, attempt.swapped)
                                           : CountPlausible<float>(sample, dataStart, attempt.swapped);
        if (plausible >= 7) {
            result.value_format = attempt.format;
            AppendLog(fmt::format("Data block format: successfully detected {} floating point data\n", attempt.name));
        }
    }

    if (!prefixed) {
        if (result.value_format == VynValueFormat::None) {
            AppendLog(fmt::format("Data block format: no suitable data format found. Values: {}\n",
                                  FormatSampleBytes(sample)));
            DrainResponse();
            return false;
        }
        result.block_format = VynBlockFormat::UnprefixedBinary;
    } else if (result.value_format == VynValueFormat::None) {
        AppendLog(fmt::format("Data block format: matched data prefix, but failed to match data to any known "
                              "format. Values: {}\n",
                              FormatSampleBytes(sample)));
        DrainResponse();
        return false;
    }

    if (declared == 0) {
        AppendLog("Data block format: matched data prefix and values but the data point count is unknown? Data "
                  "must be prefixed with its length or we can query the size using a sweep points feature.\n");
        DrainResponse();
        return false;
    }

    AppendLog("Data block format: matched data value format successfully.\n");
    // An instrument that keeps sending must not keep this loop (and the
    // count) going: past the declared size plus the tolerated trailer, the
    // answer is wrong whatever follows.
    std::int64_t found = static_cast<std::int64_t>(sample.size() - dataStart);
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
        last = chunk[used - 1];
        if (found > declared + 32) {
            overflow = true;
            break;
        }
    }
    if (!anyChunk) {
        AppendLog("Data block format: (UNEXPECTED) no more data was reported after 32 byte read\n");
        return false;
    }
    if (found < declared) {
        AppendLog(fmt::format("Data block format: found less data than expected (found {}, expected at least {})\n",
                              found, declared));
        return false;
    }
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
    return "[unnamed special feature type]";
}

// ------------------------------------------------------------ feature test

void VynFeatureDiscovery::BeginProbing()
{
    interpreter_ = std::make_unique<VynInterpreter>();
    retries_ = 4;
}

std::optional<VynFeature> VynFeatureDiscovery::TestFeature(const TestFeatureParameters& parameters)
{
    Verify(parameters.feature != nullptr, "A feature test needs a candidate");
    const VynFeature& candidate = *parameters.feature;
    if (candidate.type == VynFeatureType::None)
        return std::nullopt;
    std::string displayName;
    if (candidate.label.empty())
        displayName = FeatureTypeDisplayName(candidate);
    else if (candidate.type == VynFeatureType::Setup)
        displayName = candidate.label;
    else
        displayName = fmt::format("{} {}", candidate.label, FeatureTypeDisplayName(candidate));

    for (;;) {
        AssertNotCancelled();
        try {
            return TestFeatureAttempt(parameters, displayName);
        } catch (const std::exception& error) {
            if (retries_ <= 0)
                throw Error("Failed to communicate with the device under discovery");
            --retries_;
            AppendLog(fmt::format("{}\nRetrying...\n", ErrorText(error)));
            std::this_thread::sleep_for(timing.retry_pause);
        }
    }
}

std::optional<VynFeature> VynFeatureDiscovery::TestFeatureAttempt(const TestFeatureParameters& parameters,
                                                                  const std::string& displayName)
{
    const VynFeature& candidate = *parameters.feature;
    AppendLog(displayName);
    AppendLog("... ");

    std::string command = candidate.command;
    std::string query = candidate.command_query;
    std::string autoCommand = candidate.command_auto;
    std::string autoQuery = candidate.command_auto_query;
    std::string variable = candidate.variable_name.empty() ? candidate.MakeVariableName(false) : candidate.variable_name;
    std::string autoVariable =
        candidate.variable_auto_name.empty() ? candidate.MakeVariableName(true) : candidate.variable_auto_name;

    if (!command.empty()) {
        const std::string_view header = Header(command);
        if (query.empty())
            query = fmt::format("{}?", header);
        if (autoCommand.empty() && !autoVariable.empty())
            autoCommand = fmt::format("{0}:AUTO {{{1}}}", header, autoVariable);
        if (candidate.IsSettable() && !variable.empty() && !HasSpaceOrBrace(command))
            command = fmt::format("{0} {{{1}}}", command, variable);
    }
    if (!autoCommand.empty()) {
        if (autoQuery.empty())
            autoQuery = fmt::format("{}?", Header(autoCommand));
        if (!autoVariable.empty() && !HasSpaceOrBrace(autoCommand))
            autoCommand = fmt::format("{0} {{{1}}}", autoCommand, autoVariable);
    }

    if (parameters.noSetter)
        command.clear();
    if (parameters.noQuery)
        query.clear();
    if (candidate.type == VynFeatureType::Mode || parameters.noAuto || parameters.noSetter || parameters.noQuery) {
        autoCommand.clear();
        autoQuery.clear();
    }

    std::vector<VynValue> testValues = candidate.values;
    std::int32_t defaultPosition = candidate.default_index;
    if (defaultPosition == kVynIndexNone && !testValues.empty())
        defaultPosition = 0;
    std::vector<VynValue> passed;
    std::int32_t newDefault = 0;

    bool queryAccepted = false;
    if (!query.empty()) {
        const QueryResult answer =
            candidate.type == VynFeatureType::FetchData ? TryDataFetch(query) : TryQuery(query);
        queryAccepted = answer.error.code == 0;
        if (queryAccepted && !command.empty() && !testValues.empty() && !answer.answer.empty() &&
            candidate.set_behavior != VynFeatureSetBehavior::ProvidedOnly &&
            candidate.set_behavior != VynFeatureSetBehavior::Boolean) {
            std::string_view text = answer.answer;
            if (text.ends_with('\n'))
                text.remove_suffix(1);
            const std::size_t position = defaultPosition < 0 ? 0
                                         : static_cast<std::size_t>(defaultPosition) >= testValues.size()
                                             ? testValues.size() - 1
                                             : static_cast<std::size_t>(defaultPosition);
            VynValue parsed = ParseVynValue(testValues[position].index(), text);
            if (!IsNil(parsed))
                testValues.push_back(std::move(parsed));
        }
    }

    bool autoSetterAccepted = false;
    bool autoQueryAccepted = false;
    if (!autoCommand.empty()) {
        if (!interpreter_)
            BeginProbing();
        interpreter_->SetVariable(autoVariable, std::int64_t{0});
        Write(RunTemplate(autoCommand));
        Pause();
        autoSetterAccepted = !IsCommandRejected(GetError());
        Pause();
        interpreter_->SetVariable(autoVariable, Nil{});
        if (!autoQuery.empty()) {
            Write(RunTemplate(autoQuery));
            Pause();
            ReadAll(timing.query_window);
            autoQueryAccepted = !IsCommandRejected(GetError());
            Pause();
        }
    }

    std::size_t triedCount = 0;
    if (!command.empty()) {
        std::vector<VynValue> toTry =
            candidate.set_behavior == VynFeatureSetBehavior::Boolean ? GetBooleanValueList() : testValues;
        if (toTry.empty())
            toTry.emplace_back(Nil{});
        triedCount = toTry.size();
        for (std::size_t i = 0; i < toTry.size(); ++i) {
            if (IsCommandRejected(TrySetter(command, variable, toTry[i])))
                continue;
            passed.push_back(toTry[i]);
            if (static_cast<std::int64_t>(i) == defaultPosition)
                newDefault = static_cast<std::int32_t>(passed.size() - 1);
        }
    }

    const bool success = !passed.empty() || queryAccepted || autoSetterAccepted || autoQueryAccepted;
    std::string report = success ? "Success:\n" : "Not Found:\n";
    if (!command.empty()) {
        if (!passed.empty())
            report += fmt::format("+ Discovered setter \"{}\" (passed {}/{} test values)\n", command, passed.size(),
                                  triedCount);
        else
            report += fmt::format("- Couldn't find setter \"{}\"\n", command);
    }
    if (!query.empty())
        report += fmt::format(fmt::runtime(queryAccepted ? "+ Discovered query \"{}\"\n" : "- Couldn't find query \"{}\"\n"), query);
    if (!autoCommand.empty())
        report += fmt::format(fmt::runtime(autoSetterAccepted ? "+ Discovered auto setter \"{}\"\n"
                                                 : "- Couldn't find auto setter \"{}\"\n"),
                              autoCommand);
    if (!autoQuery.empty())
        report += fmt::format(fmt::runtime(autoQueryAccepted ? "+ Discovered auto query \"{}\"\n"
                                                : "- Couldn't find auto query \"{}\"\n"),
                              autoQuery);
    report += "\n";
    AppendLog(report);
    if (!success)
        return std::nullopt;

    VynFeature feature;
    feature.label = candidate.label;
    if (!passed.empty()) {
        feature.command = command;
        feature.variable_name = variable;
    }
    if (queryAccepted)
        feature.command_query = query;
    if (autoSetterAccepted) {
        feature.command_auto = autoCommand;
        feature.variable_auto_name = autoVariable;
    }
    if (autoQueryAccepted)
        feature.command_auto_query = autoQuery;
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
            if (defaultPosition < 0) {
                feature.default_index = candidate.default_index;
                feature.values = {passed.front()};
            } else {
                feature.default_index = 0;
                feature.values = {passed[static_cast<std::size_t>(newDefault)]};
            }
            break;
        case VynFeatureSetBehavior::ProvidedOnly:
            feature.values = passed;
            feature.default_index = candidate.default_index < 0 ? candidate.default_index : newDefault;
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
        SetCurrentThreadName("SDX2: Vyn Feature Discovery Worker");
        result.mode_names.clear();
        AppendLog("STARTED DISCOVERY\n=================\n");

        AssertNotCancelled();
        AppendLog("Identification test... \n");
        Write("*CLS\n");
        Write("*IDN?\n");
        const std::string answer = ReadAll(timing.identity_read);
        Verify(!answer.empty(), "The device failed to respond to the identification query \"*IDN?\". Please check "
                                "the connection.");
        AppendLog(answer);
        AppendLog("\n");
        identity = answer;

        AssertNotCancelled();
        AppendLog("Invalid command test... ");
        Write("XQXQELMARKQXQ\n");
        Verify(GetError().code != 0, "The device unexpectedly reported no issues after an invalid command was "
                                     "provided. We can not check for features on this device.");
        AppendLog("Success\n");

        AssertNotCancelled();
        AppendLog("Query interruption test... ");
        Write("*IDN?\n");
        Write("*IDN?\n");
        ReadAll(timing.identity_read);
        if (GetError().code == 0)
            AppendLog("\nFailed to intentionally trigger a \"query interrupted\" error.\n");
        else
            AppendLog("Success\n");

        AssertNotCancelled();
        AppendLog("Getting device default settings... ");
        Write("*RST; *WAI\n*IDN?\n");
        ReadAll(timing.reset_read);
        AppendLog("Done\n");

        AssertNotCancelled();
        BeginProbing();

        AppendLog("Testing prerequisite commands:\n");
        for (const VynFeature& candidate : candidates)
            if (candidate.type == VynFeatureType::DiscoveryOnly)
                TestFeature({&candidate, 0, false, false, false});

        AppendLog("Testing mode querying:\n");
        std::optional<VynFeature> modeQuery;
        for (const VynFeature& candidate : candidates) {
            if (candidate.type != VynFeatureType::Mode)
                continue;
            modeQuery = TestFeature({&candidate, kEveryMode, false, true, false});
            if (modeQuery) {
                result.features.push_back(*modeQuery);
                break;
            }
        }
        if (!modeQuery)
            AppendLog("Warning: Failed to find query mode feature, the device mode won't be known at scan time.\n");

        std::vector<std::optional<VynFeature>> modeSetters(32);
        if (modeQuery) {
            AppendLog("Testing mode setting:\n");
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                const VynFeature& candidate = candidates[i];
                if (candidate.type != VynFeatureType::Mode)
                    continue;
                const int bits = std::popcount(candidate.modes);
                if (bits != 1) {
                    const std::string labelPart =
                        candidate.label.empty() ? std::string() : fmt::format(" \"{}\"", candidate.label);
                    AppendLog(fmt::format("Invalid feature: #{}{} has the \"mode\" feature type but has been "
                                          "assigned {} device modes, we expect 1.\n",
                                          i, labelPart, bits));
                    continue;
                }
                std::optional<VynFeature> setter = TestFeature({&candidate, candidate.modes, false, false, true});
                if (!setter)
                    continue;
                const QueryResult mode = TryQuery(modeQuery->command_query);
                if (mode.answer.empty()) {
                    AppendLog("The device mode will be ignored.\n");
                    continue;
                }
                const auto bit = static_cast<std::size_t>(std::countr_zero(setter->modes));
                const auto deviceMode = static_cast<VynDeviceMode>(bit);
                if (result.mode_names.contains(deviceMode) || modeSetters[bit])
                    continue; // the first one found stays
                result.mode_names[deviceMode] = mode.answer.substr(0, mode.answer.size() - 1);
                result.features.push_back(*setter);
                modeSetters[bit] = std::move(setter);
            }
        } else {
            AppendLog("INFO: Could not find any commands setting or querying the device mode. All subsequent "
                      "commands will be tested with the assumption the correct mode has already been set.\n\n");
        }

        TestDeviceMode(VynDeviceMode::SpectrumAnalyzer, !modeQuery, modeQuery, modeSetters);

        AppendLog("\n=================\nFINISHED DISCOVERY\n");
        state_.store(static_cast<std::int32_t>(VynFeatureDiscoveryState::Finished), std::memory_order_release);
    } catch (const std::exception& error) {
        AppendLog(fmt::format("Encountered an error: {}\n", ErrorText(error)));
        LogWarning(fmt::format("Feature discovery ended: {}", ErrorText(error)));
        state_.store(static_cast<std::int32_t>(cancel_.load() ? VynFeatureDiscoveryState::Cancelled
                                                              : VynFeatureDiscoveryState::Failed),
                     std::memory_order_release);
    } catch (...) {
        AppendLog("Encountered an error: unknown exception\n");
        LogError("Feature discovery ended on an unknown exception");
        state_.store(static_cast<std::int32_t>(cancel_.load() ? VynFeatureDiscoveryState::Cancelled
                                                              : VynFeatureDiscoveryState::Failed),
                     std::memory_order_release);
    }
}

void VynFeatureDiscovery::TestDeviceMode(VynDeviceMode mode, bool assumeModeSet,
                                         std::optional<VynFeature>& modeQuery,
                                         const std::vector<std::optional<VynFeature>>& modeSetters)
{
    const auto bit = static_cast<std::size_t>(mode);
    const std::uint32_t modeBit = 1u << bit;
    const std::string_view name = GetDeviceModeName(mode);

    if (assumeModeSet) {
        AppendLog(fmt::format("Now testing commands for {} mode.\n", name));
    } else {
        const std::optional<VynFeature>& setter = modeSetters[bit];
        if (!setter) {
            AppendLog(fmt::format("Ignored device mode {} as it was not found on the device.\n", name));
            return;
        }
        AppendLog(fmt::format("Setting device mode to {}...\n", name));
        const VynFeatureDiscoveryScpiError error = TrySetter(setter->command, {}, Nil{});
        if (IsCommandRejected(error)) {
            AppendLog(fmt::format("The command was rejected: ({}) {}\n", error.code, error.message));
            return;
        }
        if (modeQuery) {
            const auto expected = result.mode_names.find(mode);
            if (expected == result.mode_names.end()) {
                AppendLog("Missing query result for this mode\n");
            } else {
                const QueryResult answer = TryQuery(modeQuery->command_query);
                if (IsCommandRejected(answer.error)) {
                    AppendLog(fmt::format("Query command to confirm device mode was rejected: ({}) {}\n",
                                          answer.error.code, answer.error.message));
                } else {
                    const std::string got =
                        answer.answer.empty() ? std::string() : answer.answer.substr(0, answer.answer.size() - 1);
                    if (got == expected->second)
                        AppendLog("Device mode change confirmed.\n");
                    else
                        AppendLog(
                            fmt::format("Queried device mode ({}) differs from expected ({})\n", got, expected->second));
                }
            }
        }
    }

    AppendLog(fmt::format("Testing {} mode:\n", name));
    modeQuery.reset();
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::Mode)
            continue;
        modeQuery = TestFeature({&candidate, kEveryMode, false, true, false});
        if (modeQuery)
            break;
    }

    std::set<VynFeatureType> foundTypes;
    std::set<std::string> foundKeys;
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::SweepContinuous || !(candidate.modes & modeBit))
            continue;
        std::optional<VynFeature> feature = TestFeature({&candidate, modeBit, true, false, false});
        if (!feature)
            continue;
        result.features.push_back(*feature);
        foundTypes.insert(VynFeatureType::SweepContinuous);
        TrySetter(feature->command, feature->variable_name, std::int64_t{0});
        break;
    }

    for (const VynFeature& candidate : candidates) {
        const VynFeatureType type = candidate.type;
        if (type != VynFeatureType::Setup && type != VynFeatureType::SweepPoints &&
            type != VynFeatureType::FrequencyCenter && type != VynFeatureType::FrequencySpan &&
            type != VynFeatureType::PowerUnit)
            continue;
        if (!(candidate.modes & modeBit))
            continue;
        const std::string& key = candidate.group.empty() ? candidate.label : candidate.group;
        if (type == VynFeatureType::Setup ? (!key.empty() && foundKeys.contains(key)) : foundTypes.contains(type))
            continue;
        std::optional<VynFeature> feature = TestFeature({&candidate, modeBit, false, false, false});
        if (!feature)
            continue;
        if (type == VynFeatureType::Setup) {
            if (!key.empty())
                foundKeys.insert(key);
        } else {
            foundTypes.insert(type);
        }
        result.features.push_back(std::move(*feature));
    }

    std::vector<VynFeature> byteOrders;
    for (const VynFeature& candidate : candidates)
        if (candidate.type == VynFeatureType::ByteOrder && (candidate.modes & modeBit))
            if (std::optional<VynFeature> feature = TestFeature({&candidate, modeBit, true, false, true}))
                byteOrders.push_back(std::move(*feature));

    bool sweepInitFound = false;
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::SweepInit || !(candidate.modes & modeBit))
            continue;
        std::optional<VynFeature> feature = TestFeature({&candidate, modeBit, true, false, true});
        if (!feature)
            continue;
        result.features.push_back(std::move(*feature));
        sweepInitFound = true;
        AppendLog("Waiting for scans to finish before testing data fetch...\n");
        Write("*WAI; *IDN?\n");
        ReadAll(timing.sweep_wait_read);
        break;
    }
    if (!sweepInitFound && foundTypes.contains(VynFeatureType::SweepContinuous))
        return;

    struct TraceFormat {
        VynValueFormat value_format;
        VynBlockFormat block_format;
        std::int32_t additional_characters;
    };
    const auto currentFormat = [this] {
        return TraceFormat{result.value_format, result.block_format, result.additional_characters};
    };
    for (const VynFeature& candidate : candidates) {
        if (candidate.type != VynFeatureType::FetchData || !(candidate.modes & modeBit))
            continue;
        std::optional<VynFeature> held;
        std::optional<VynFeature> chosenOrder;
        TraceFormat heldFormat{};
        if (byteOrders.empty()) {
            held = TestFeature({&candidate, modeBit, true, true, false});
            if (held) {
                heldFormat = currentFormat();
                AppendLog(IsSwapped(result.value_format) ? kSwappedByteOrderText : kNativeByteOrderText);
            }
        } else {
            for (const VynFeature& order : byteOrders) {
                TrySetter(order.command, order.GetVariableName(false), order.GetDefaultValue());
                std::optional<VynFeature> fetch = TestFeature({&candidate, modeBit, true, true, false});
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
                if (IsSwapped(format) && held) {
                    AppendLog(kSwappedByteOrderText);
                    continue;
                }
                held = std::move(fetch);
                heldFormat = currentFormat();
                chosenOrder = order;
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
        if (held) {
            if (chosenOrder)
                result.features.push_back(std::move(*chosenOrder));
            result.features.push_back(std::move(*held));
            result.value_format = heldFormat.value_format;
            result.block_format = heldFormat.block_format;
            result.additional_characters = heldFormat.additional_characters;
            return;
        }
    }
    // No fetch feature: no trace format belongs to the result.
    result.value_format = VynValueFormat::None;
    result.block_format = VynBlockFormat::None;
    result.additional_characters = -1;
}

} // namespace qel
