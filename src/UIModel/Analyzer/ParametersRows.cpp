/*
 * Turns analyzer parameters into grid rows and turns the grid's values back into parameters, for
 * three kinds. BB60 and RSA parameters use a fixed row list whose first five labels are shared.
 * SCPI parameters take their rows from the stored settings and the device's feature set. Each
 * ApplyRows runs every kind and range check before it writes anything, so the later std::get calls
 * cannot fail. The fixed kinds are read by index, so kLabels, CommonRows and the value span must
 * stay in the same order. The general-panel helpers at the end read a text field as a
 * single-precision number and name it for the range-check message.
 */
#include "UIModel/Analyzer/ParametersRows.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "UIModel/Analyzer/VynPanelArithmetic.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <variant>

namespace qel {

namespace {

// The position is the meaning: entries 0–4 are the rows CommonRows builds and CheckCommon and
// ApplyCommon read by the same indexes, and 5 and 6 are the RSA additions.
constexpr std::array<const char*, 7> kLabels{"Frequency Start", "Frequency Stop", "RBW", "VBW",
                                             "Reference Level", "RF Attenuation", "RF Preamp"};

ParametersRow ValueRow(const char* label, VynValue value)
{
    ParametersRow row;
    row.label = label;
    row.value.value = std::move(value);
    return row;
}

template <typename P>
std::vector<ParametersRow> CommonRows(const P& parameters)
{
    std::vector<ParametersRow> rows;
    rows.push_back(ValueRow(kLabels[0], parameters.GetStartFrequency()));
    rows.push_back(ValueRow(kLabels[1], parameters.GetStopFrequency()));
    rows.push_back(ValueRow(kLabels[2], Frequency(parameters.ResolutionBandwidth)));
    auto vbw = ValueRow(kLabels[3], Frequency(parameters.VideoBandwidth));
    // Presentation 1 shows "automatic" over the stored bandwidth, so the number is still there if
    // the user turns automatic off.
    vbw.allowAutomatic = true;
    vbw.presentation = parameters.AutomaticVideoBandwidth ? 1 : 0;
    rows.push_back(std::move(vbw));
    rows.push_back(ValueRow(kLabels[4], DecibelMilliwatts(parameters.ReferenceLevel)));
    return rows;
}

bool IsAuto(const SCPIStoredValue& stored) noexcept
{
    return std::holds_alternative<VynFeatureAuto>(stored.value);
}

// The rows shared by both classes, checked: every row holds the kind it needs.
std::expected<void, std::string> CheckCommon(std::span<const SCPIStoredValue> values, std::size_t count)
{
    // A short span names the first missing row: with 3 values and a count of 5, the error names
    // "VBW" (kLabels[3]). Count never exceeds 7, so the index stays inside kLabels.
    if (values.size() < count)
        return std::unexpected(InvalidValueMessage(kLabels[values.size()]));
    for (std::size_t i = 0; i < 3; ++i) {
        if (!std::holds_alternative<Frequency>(values[i].value))
            return std::unexpected(InvalidValueMessage(kLabels[i]));
    }
    // VBW may come back as the automatic marker instead of a frequency; the other four rows must
    // hold exactly their kind.
    if (!IsAuto(values[3]) && !std::holds_alternative<Frequency>(values[3].value))
        return std::unexpected(InvalidValueMessage(kLabels[3]));
    if (!std::holds_alternative<DecibelMilliwatts>(values[4].value))
        return std::unexpected(InvalidValueMessage(kLabels[4]));
    return {};
}

// A frequency row's value as its editor shows it: "120 MHz".
std::string ShownFrequency(const SCPIStoredValue& stored)
{
    const auto display = vyn_panel::DisplayOf(stored);
    const auto units = vyn_panel::UnitNames(display.units);
    // A unit index outside the list's names, such as -1 for no unit choice, gives the bare number.
    if (display.unit < 0 || static_cast<std::size_t>(display.unit) >= units.size())
        return display.text;
    return fmt::format("{} {}", display.text, units[static_cast<std::size_t>(display.unit)]);
}

// The range of the start and stop rows, when both hold frequencies (the
// kinds are checked on their own).
std::expected<void, std::string> CheckRange(const SCPIStoredValue& start, const SCPIStoredValue& stop,
                                            FrequencyRangeUse use)
{
    const auto* from = std::get_if<Frequency>(&start.value);
    const auto* to = std::get_if<Frequency>(&stop.value);
    // Returning success when either side is not a frequency leaves the kind checks to report that
    // row by its label.
    if (!from || !to)
        return {};
    return CheckFrequencyRange(*from, *to, use, ShownFrequency(start), ShownFrequency(stop));
}

template <typename P>
void ApplyCommon(std::span<const SCPIStoredValue> values, P& parameters)
{
    // Called only after CheckCommon has passed, so every std::get here finds its alternative.
    parameters.SetStartFrequency(std::get<Frequency>(values[0].value));
    parameters.SetStopFrequency(std::get<Frequency>(values[1].value));
    parameters.ResolutionBandwidth = std::get<Frequency>(values[2].value).Hertz();
    // When automatic, VideoBandwidth itself is left untouched, so the old number survives a later
    // switch back.
    if (IsAuto(values[3])) {
        parameters.AutomaticVideoBandwidth = true;
    } else {
        parameters.AutomaticVideoBandwidth = false;
        parameters.VideoBandwidth = std::get<Frequency>(values[3].value).Hertz();
    }
    parameters.ReferenceLevel = std::get<DecibelMilliwatts>(values[4].value).Dbm();
}

// The features an SCPI row is made for; the others are the scan's own
// (mode, range, byte order, unit, continuous sweep) or discovery's.
bool GetsARow(const VynFeature& feature) noexcept
{
    switch (feature.type) {
    case VynFeatureType::Setup:
    case VynFeatureType::SweepPoints:
    case VynFeatureType::SweepInit:
    case VynFeatureType::FetchData:
        // A feature of one of these four types still gets no row unless it can be set.
        return feature.IsSettable();
    default:
        return false;
    }
}

// The stored entry of a key, unless absent or without a value.
const SCPIStoredValue* StoredEntry(const SCPISettings& settings, const std::string& key)
{
    const auto found = settings.find(key);
    // Nil counts as absent, so the caller falls back to its default; for example, a Nil start
    // shows the 10 MHz fallback.
    if (found == settings.end() || IsNil(found->second.value))
        return nullptr;
    return &found->second;
}

ParametersRow FrequencyRow(const SCPISettings& settings, const char* key, double fallbackHertz)
{
    ParametersRow row;
    row.label = key;
    // The whole stored entry is copied, unit index included, so a start stored with kHz selected
    // shows in kHz.
    if (const auto* stored = StoredEntry(settings, key))
        row.value = *stored;
    else
        row.value.value = Frequency(fallbackHertz);
    return row;
}

} // namespace

std::string InvalidValueMessage(std::string_view label)
{
    return fmt::format("Invalid value in \"{}\".", label);
}

std::vector<ParametersRow> RowsFor(const SignalHoundBBParameters& parameters)
{
    return CommonRows(parameters);
}

std::vector<ParametersRow> RowsFor(const TektronixRSAParameters& parameters)
{
    auto rows = CommonRows(parameters);
    // Attenuation is shown as a whole number: 10.4 rounds to 10, and applying it back writes 10.0.
    auto attenuation =
        ValueRow(kLabels[5], static_cast<std::int64_t>(std::llround(parameters.Attenuation)));
    attenuation.allowAutomatic = true;
    attenuation.presentation = parameters.AutomaticAttenuation ? 1 : 0;
    rows.push_back(std::move(attenuation));
    // The preamp is the integer 0 or 1 with Boolean behavior; on apply, any nonzero value reads as
    // on.
    auto preamp = ValueRow(kLabels[6], std::int64_t{parameters.Preamplifier ? 1 : 0});
    preamp.behavior = VynFeatureSetBehavior::Boolean;
    rows.push_back(std::move(preamp));
    return rows;
}

std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           SignalHoundBBParameters& parameters, FrequencyRangeUse use)
{
    if (auto checked = CheckCommon(values, 5); !checked)
        return checked;
    if (auto range = CheckRange(values[0], values[1], use); !range)
        return range;
    ApplyCommon(values, parameters);
    return {};
}

std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           TektronixRSAParameters& parameters, FrequencyRangeUse use)
{
    if (auto checked = CheckCommon(values, 7); !checked)
        return checked;
    // Attenuation may be the automatic marker or an integer; the preamp must be an integer.
    if (!IsAuto(values[5]) && !std::holds_alternative<std::int64_t>(values[5].value))
        return std::unexpected(InvalidValueMessage(kLabels[5]));
    if (!std::holds_alternative<std::int64_t>(values[6].value))
        return std::unexpected(InvalidValueMessage(kLabels[6]));
    // The range is checked after all the kinds, so a kind fault is reported before a range fault.
    if (auto range = CheckRange(values[0], values[1], use); !range)
        return range;
    ApplyCommon(values, parameters);
    // When automatic, the previous Attenuation value stays stored.
    if (IsAuto(values[5])) {
        parameters.AutomaticAttenuation = true;
    } else {
        parameters.AutomaticAttenuation = false;
        parameters.Attenuation = static_cast<double>(std::get<std::int64_t>(values[5].value));
    }
    parameters.Preamplifier = std::get<std::int64_t>(values[6].value) != 0;
    return {};
}

std::vector<ParametersRow> RowsFor(const AutoSCPIAnalyzerParameters& parameters, const VynFeatureSet* features)
{
    std::vector<ParametersRow> rows;
    // The fallbacks 10e6 and 110e6 Hz pick MHz in DisplayOf and show as 10 MHz and 110 MHz.
    rows.push_back(FrequencyRow(parameters.settings, kSCPIFrequencyStartKey, 10e6));
    rows.push_back(FrequencyRow(parameters.settings, kSCPIFrequencyStopKey, 110e6));
    // Without a feature set, only the two range rows exist.
    if (!features)
        return rows;
    std::vector<const VynFeature*> mode;
    GetSpectrumAnalyzerFeatures(features->features, mode);
    for (const VynFeature* feature : mode) {
        if (!GetsARow(*feature))
            continue;
        ParametersRow row;
        row.label = feature->label;
        if (const auto* stored = StoredEntry(parameters.settings, feature->label))
            row.value = *stored;
        else
            row.value.value = feature->GetDefaultValue();
        // The automatic or unset marker moves into presentation (1 or 2) and the value becomes the
        // feature's list value, so the editor always has a concrete value to show.
        if (std::holds_alternative<VynFeatureAuto>(row.value.value)) {
            row.presentation = 1;
            row.value.value = feature->GetDefaultListValue();
        } else if (std::holds_alternative<VynFeatureUnset>(row.value.value)) {
            row.presentation = 2;
            row.value.value = feature->GetDefaultListValue();
        }
        row.behavior = feature->set_behavior;
        // Automatic is offered only when the feature has an auto command; unset is offered unless
        // the feature disallows it.
        row.allowAutomatic = !feature->command_auto.empty();
        row.allowUnset = feature->unset_behavior != VynUnsetBehavior::Disallow;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           std::span<const ParametersRow> rows,
                                           AutoSCPIAnalyzerParameters& parameters, FrequencyRangeUse use)
{
    // A short span names the label of the first row that got no value back.
    if (values.size() < rows.size())
        return std::unexpected(InvalidValueMessage(rows[values.size()].label));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Nil from a row that showed a value means its text did not read; a row that showed Nil
        // may give Nil back.
        if (IsNil(values[i].value) && !IsNil(rows[i].value.value))
            return std::unexpected(InvalidValueMessage(rows[i].label));
    }
    // The range rows come first (RowsFor).
    if (rows.size() >= 2 && rows[0].label == kSCPIFrequencyStartKey && rows[1].label == kSCPIFrequencyStopKey) {
        if (auto range = CheckRange(values[0], values[1], use); !range)
            return range;
    }
    // The new map is built aside and moved in only after every check has passed, so a refused
    // apply leaves the old settings whole.
    SCPISettings settings;
    for (std::size_t i = 0; i < rows.size(); ++i)
        settings.insert_or_assign(rows[i].label, values[i]);
    parameters.settings = std::move(settings);
    return {};
}

namespace {

std::string_view TrimmedField(std::string_view text) noexcept
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    // find_last_not_of cannot return npos here, because find_first_not_of already found a
    // non-blank character.
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The whole text as a C number, before the field's single precision.
std::optional<double> TypedNumber(std::string_view text) noexcept
{
    text = TrimmedField(text);
    if (text.empty())
        return std::nullopt;
    // A single leading plus is accepted by removing it, since from_chars rejects one; a lone "+"
    // or "+-5" is refused, so the sign cannot be doubled.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-')
            return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text such as "12abc", or a value out of double's range, is refused rather than
    // partly read.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> GeneralPanelNumber(std::string_view text) noexcept
{
    const auto typed = TypedNumber(text);
    if (!typed)
        return std::nullopt;
    // Passing the value through float makes the result equal what the field keeps; a float that is
    // not finite is refused.
    const auto single = static_cast<float>(*typed);
    if (!std::isfinite(single))
        return std::nullopt;
    return static_cast<double>(single);
}

std::string GeneralPanelFrequencyText(std::string_view text)
{
    const std::string_view shown = TrimmedField(text);
    const auto typed = TypedNumber(text);
    const auto kept = GeneralPanelNumber(text);
    // Text that does not read is named exactly as typed, with blanks trimmed.
    if (!typed || !kept)
        return fmt::format("{} MHz", shown);
    // Both the shortest texts that read back: 2400.1 is kept as the float
    // nearest it, which reads back as 2400.1 too.
    const std::string keptText = fmt::format("{}", static_cast<float>(*kept));
    // The shortest text of the typed double is compared with that of the kept float: "120" gives
    // "120" both ways and only the typed form is named, while text with more digits than a float
    // holds differs and both are named.
    if (fmt::format("{}", *typed) == keptText)
        return fmt::format("{} MHz", shown);
    return fmt::format("{} MHz, kept as {} MHz", shown, keptText);
}

} // namespace qel
