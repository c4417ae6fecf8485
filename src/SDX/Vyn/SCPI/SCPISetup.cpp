/*
 * Checks a device's feature set for the spectrum-analyzer features a scan needs, turns stored
 * settings into Vyn interpreter variables, and renders set-up, sweep-points, sweep-start and fetch
 * commands into text kept on SCPISpecAnState. SCPIScanGenerateCommands needs the state's
 * interpreter and feature set; SCPIScanRunSetup then sends the stored set-up text and sizes the
 * expected trace from the instrument's point count. Interpreter output builds up across template
 * runs, so each step takes it out before the next. The frequency range worked out while generating
 * is what SCPIScanGetFrequencyRange returns.
 */
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Util/Text.hpp"
#include "SDX/Visa/Connection.hpp"

#include <fmt/format.h>

#include <array>
#include <thread>

namespace qel {

namespace {

// One line of the feature report: whether the feature is required, the label printed, the feature
// type to look for, and which template member of VynFeature must be non-empty for it to count.
struct ReportLine {
    bool required;
    const char* text;
    VynFeatureType type;
    std::string VynFeature::*templateText;
};

// The order is the report's order.
const std::array<ReportLine, 10> kReportLines = {{
    {true, "setting frequency center (feature type \"frequency_center\")",
     VynFeatureType::FrequencyCenter, &VynFeature::command},
    {true, "setting frequency span (feature type \"frequency_span\")", VynFeatureType::FrequencySpan,
     &VynFeature::command},
    {true, "initiating single sweep (feature type \"sweep_init\")", VynFeatureType::SweepInit,
     &VynFeature::command},
    {true, "fetching sweep data (feature type \"fetch_data\")", VynFeatureType::FetchData,
     &VynFeature::command_query},
    {false, "setting to spectrum analyzer mode (feature type \"mode\")", VynFeatureType::Mode,
     &VynFeature::command},
    {false, "setting number of sweep points (feature type \"sweep_points\")",
     VynFeatureType::SweepPoints, &VynFeature::command},
    {false, "getting number of sweep points (feature type \"sweep_points\")",
     VynFeatureType::SweepPoints, &VynFeature::command_query},
    {false, "setting binary data endianness (feature type \"byte_order\")", VynFeatureType::ByteOrder,
     &VynFeature::command},
    {false, "setting unit of amplitude to dbm (feature type \"power_unit\")",
     VynFeatureType::PowerUnit, &VynFeature::command},
    {false, "enabling/disabling continuous sweeping (feature type \"sweep_continuous\")",
     VynFeatureType::SweepContinuous, &VynFeature::command},
}};

bool HasFeature(const VynFeatureSet& set, const ReportLine& line)
{
    for (const VynFeature& feature : set.features) {
        // A feature counts only if bit 0 of its modes mask is set, the same filter
        // GetSpectrumAnalyzerFeatures uses.
        if (feature.type == line.type && (feature.modes & 1u) && !(feature.*line.templateText).empty())
            return true;
    }
    return false;
}

VynInterpreter& InterpreterOf(SCPISpecAnState& state)
{
    if (!state.interpreter)
        throw Error("the SCPI run state was not initialised");
    return *state.interpreter;
}

void SetVariableIfNamed(VynInterpreter& interpreter, std::string_view name, const VynValue& value)
{
    // An empty name means the feature has no variable for this role, so nothing is set.
    if (!name.empty())
        interpreter.SetVariable(name, value);
}

std::string RunTemplate(VynInterpreter& interpreter, const std::string& text)
{
    interpreter.Run(text);
    // TakeOutput returns everything still pending in the interpreter, so callers take the output
    // before a run whose text must stand alone.
    return interpreter.TakeOutput();
}

void WriteAll(Connection& connection, std::string_view text)
{
    // Empty text, such as a set-up that produced nothing, sends nothing and counts as success.
    if (text.empty())
        return;
    // A short write is an error rather than a retry.
    if (connection.Write(text.data(), text.size()) != text.size())
        throw Error(fmt::format("the instrument did not take the command ({} bytes)", text.size()));
}

// The log line of one set-up feature: its label and the command lines its
// templates produced, or that it sent nothing (an automatic or unset value
// leaves the instrument's own).
std::string DescribeSetupCommands(std::string_view label, std::string_view commands)
{
    std::string lines;
    for (const std::string_view line : SplitString(commands, '\n')) {
        // Blank lines are dropped and the rest joined with "; ", so "A\n\nB\n" is logged as "sent
        // A; B".
        if (line.empty())
            continue;
        if (!lines.empty())
            lines += "; ";
        lines.append(line);
    }
    if (lines.empty())
        return fmt::format("Analyzer setting \"{}\": nothing sent, the instrument keeps its own value.", label);
    return fmt::format("Analyzer setting \"{}\": sent {}", label, lines);
}

} // namespace

bool SCPIScanCheckFeatures(SCPISpecAnState& state, std::string& report)
{
    // The report is overwritten in every case, including this early return.
    if (!state.feature_set) {
        report = "There is no feature set for this device. Please run SCPI Feature Discovery.";
        return false;
    }
    report = "REQUIRED FEATURES:\n";
    bool complete = true;
    bool required = true;
    for (const ReportLine& line : kReportLines) {
        if (required && !line.required) {
            report += "RECOMMENDED FEATURES:\n";
            required = false;
        }
        const bool present = HasFeature(*state.feature_set, line);
        // Missing recommended features still appear in the report but never make the result false;
        // only the four required ones do.
        if (line.required && !present)
            complete = false;
        report += present ? "Present: " : "MISSING: ";
        report += line.text;
        report += '\n';
    }
    return complete;
}

bool MakeDefaultSettings(const std::vector<const VynFeature*>& features, SCPISettings& settings)
{
    // An empty list returns false and leaves the existing settings untouched.
    if (features.empty())
        return false;
    settings.clear();
    for (const VynFeature* feature : features) {
        if (!feature)
            continue;
        VynValue value = feature->GetDefaultValue();
        if (IsNil(value))
            continue;
        // try_emplace keeps the first feature when two share a label.
        settings.try_emplace(feature->label, SCPIStoredValue{std::move(value), -1});
    }
    return true;
}

VynValue SCPIScanGetSetting(const SCPISettings& settings, const std::string& label)
{
    const auto found = settings.find(label);
    // A label with no stored setting reads as Nil, which callers treat as "not set".
    return found == settings.end() ? VynValue(Nil{}) : found->second.value;
}

void SCPIScanApplySetting(SCPISpecAnState& state, const VynFeature* feature)
{
    // Features that cannot be set get neither variable.
    if (!feature || !feature->IsSettable())
        return;
    VynValue value = SCPIScanGetSetting(state.settings, feature->label);
    if (IsNil(value)) {
        value = feature->GetDefaultValue();
        // Falls back to the feature's default. A warning is logged only for user-facing Setup
        // features; a missing default is logged as an error and skips the feature.
        if (IsNil(value)) {
            LogError("UNEXPECTED: Missing value and default for setting \"{}\"", feature->label);
            return;
        }
        if (feature->type == VynFeatureType::Setup)
            LogWarning(fmt::format("Missing value for setting \"{}\": using default value",
                                   feature->label));
    }
    VynInterpreter& interpreter = InterpreterOf(state);
    SetVariableIfNamed(interpreter, feature->GetVariableName(false), value);
    // The automatic flag variable is 1 for an Auto value, stays Unset for an Unset value, and is 0
    // for any concrete value.
    VynValue automatic = std::int64_t{0};
    if (std::holds_alternative<VynFeatureAuto>(value))
        automatic = std::int64_t{1};
    else if (std::holds_alternative<VynFeatureUnset>(value))
        automatic = VynFeatureUnset{};
    SetVariableIfNamed(interpreter, feature->GetVariableName(true), automatic);
}

void SCPIScanEmitFeature(SCPISpecAnState& state, const VynFeature* feature)
{
    if (!feature)
        return;
    VynInterpreter& interpreter = InterpreterOf(state);
    // The automatic template runs before the value template. Output stays in the interpreter for
    // the caller to take.
    if (!feature->command_auto.empty())
        interpreter.Run(feature->command_auto);
    if (!feature->command.empty())
        interpreter.Run(feature->command);
}

bool SCPIScanGenerateCommands(SCPISpecAnState& state)
{
    if (!state.feature_set)
        return false;
    VynInterpreter& interpreter = InterpreterOf(state);

    std::vector<const VynFeature*> features;
    GetSpectrumAnalyzerFeatures(state.feature_set->features, features);
    // When the feature set has several features of one type, the first in feature-set order is
    // used.
    const auto first = [&](VynFeatureType type) -> const VynFeature* {
        for (const VynFeature* feature : features) {
            if (feature->type == type)
                return feature;
        }
        return nullptr;
    };
    const VynFeature* continuous = first(VynFeatureType::SweepContinuous);
    const VynFeature* byteOrder = first(VynFeatureType::ByteOrder);
    const VynFeature* powerUnit = first(VynFeatureType::PowerUnit);
    const VynFeature* center = first(VynFeatureType::FrequencyCenter);
    const VynFeature* span = first(VynFeatureType::FrequencySpan);
    const VynFeature* points = first(VynFeatureType::SweepPoints);
    const VynFeature* sweepInit = first(VynFeatureType::SweepInit);
    const VynFeature* fetch = first(VynFeatureType::FetchData);
    // Center and span are the only features without which no commands are generated.
    if (!center || !span)
        return false;

    // Continuous sweeping is always set to its default value here, whatever the stored settings
    // hold.
    if (continuous)
        interpreter.SetVariable(GetStandardVariableName(VynFeatureType::SweepContinuous, false),
                                continuous->GetDefaultValue());

    const VynValue start = SCPIScanGetSetting(state.settings, kSCPIFrequencyStartKey);
    const VynValue stop = SCPIScanGetSetting(state.settings, kSCPIFrequencyStopKey);
    // Stored start and stop become center and span. For example, 1 GHz and 3 GHz give center 2 GHz
    // and span 2 GHz. Without both, the variables keep whatever value they already had.
    if (std::holds_alternative<Frequency>(start) && std::holds_alternative<Frequency>(stop)) {
        const double low = std::get<Frequency>(start).Hertz();
        const double high = std::get<Frequency>(stop).Hertz();
        interpreter.SetVariable("FrequencyCenter", Frequency((low + high) * 0.5));
        interpreter.SetVariable("FrequencySpan", Frequency(high - low));
    }

    // Sweep points and the Setup features are applied after center and span, so their templates
    // see the frequency variables already in place.
    SCPIScanApplySetting(state, points);
    for (const VynFeature* feature : features) {
        if (feature->type == VynFeatureType::Setup)
            SCPIScanApplySetting(state, feature);
    }

    const VynValue centerValue = interpreter.GetVariable("FrequencyCenter");
    const VynValue spanValue = interpreter.GetVariable("FrequencySpan");
    // The range is read back from the variables rather than from the settings. Center 2 GHz and
    // span 2 GHz give start 1 GHz and stop 3 GHz. If either variable is not a Frequency, the state
    // keeps its previous range.
    if (std::holds_alternative<Frequency>(centerValue) && std::holds_alternative<Frequency>(spanValue)) {
        const double middle = std::get<Frequency>(centerValue).Hertz();
        const double width = std::get<Frequency>(spanValue).Hertz();
        state.frequency_start = middle - width * 0.5;
        state.frequency_stop = middle + width * 0.5;
    }

    interpreter.TakeOutput(); // nothing of earlier runs belongs to the setup
    // The fixed features are emitted in this order; EmitFeature skips any that are null.
    for (const VynFeature* feature : {continuous, byteOrder, powerUnit, center, span, points})
        SCPIScanEmitFeature(state, feature);
    std::string setup = interpreter.TakeOutput();
    // The user's own settings are the ones that differ from instrument to
    // instrument: the log says what each of them sent.
    for (const VynFeature* feature : features) {
        if (feature->type != VynFeatureType::Setup)
            continue;
        // Each Setup feature's output is taken separately so it can be logged, then appended after
        // the fixed features' text.
        SCPIScanEmitFeature(state, feature);
        const std::string sent = interpreter.TakeOutput();
        LogInfo(DescribeSetupCommands(feature->label, sent));
        setup += sent;
    }
    state.setup_text = std::move(setup);

    // These templates are rendered now, with the same variables, but stored rather than sent;
    // SCPIScanRunSetup and the sweep code send them later.
    if (points && !points->command_query.empty())
        state.sweep_points_query_text = RunTemplate(interpreter, points->command_query);
    if (sweepInit && !sweepInit->command.empty())
        state.sweep_init_text = RunTemplate(interpreter, sweepInit->command);
    if (fetch && !fetch->command_query.empty())
        state.fetch_text = RunTemplate(interpreter, fetch->command_query);
    return true;
}

bool SCPIScanRunSetup(SCPISpecAnState& state)
{
    // Needs both the connection and the feature set; the feature set's value format sizes the
    // trace.
    if (!state.connection || !state.feature_set)
        return false;
    Connection& connection = *state.connection;
    WriteAll(connection, state.setup_text);
    // Without a points query, the expected trace size stays 0.
    if (state.sweep_points_query_text.empty()) {
        state.expected_trace_bytes = 0;
        return true;
    }

    std::string answer;
    // Up to 10 attempts, each writing the query again. The pause follows only an empty reply, and
    // the loop stops at the first non-empty answer.
    for (int attempt = 0; attempt < 10 && answer.empty(); ++attempt) {
        WriteAll(connection, state.sweep_points_query_text);
        answer = connection.ReadAll(static_cast<std::uint64_t>(state.timing.setup_read.count()));
        if (answer.empty() && state.timing.setup_pause.count() > 0)
            std::this_thread::sleep_for(state.timing.setup_pause);
    }
    if (answer.empty())
        throw Error("The spectrum analyzer is not responding to commands. (sweep points cannot be read)");

    answer.pop_back();
    const std::int64_t parsed = SCPIParseInteger(answer);
    // A negative point count is taken as 0.
    const auto pointCount = static_cast<std::uint64_t>(parsed < 0 ? 0 : parsed);
    const std::uint64_t size = GetValueFormatSize(state.feature_set->value_format);
    // The limit is compared as a point count, so pointCount * size is computed only once it is
    // known to fit. With a size of 4 bytes, the largest accepted count is kSCPIMaxTraceBytes / 4.
    if (pointCount > kSCPIMaxTraceBytes / size) {
        LogError("The spectrum analyzer reports {} sweep points: more than {} bytes of trace data, "
                 "refused",
                 pointCount, kSCPIMaxTraceBytes);
        return false;
    }
    state.expected_trace_bytes = pointCount * size;
    return true;
}

bool SCPIScanGetFrequencyRange(const SCPISpecAnState& state, double& start, double& stop)
{
    // Returns the range SCPIScanGenerateCommands derived and always succeeds; before any
    // generation, it is whatever the state held.
    start = state.frequency_start;
    stop = state.frequency_stop;
    return true;
}

} // namespace qel
