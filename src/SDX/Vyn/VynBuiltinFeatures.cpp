/*
 * Builds the program's catalogue of candidate SCPI features once, hands it out by reference, and
 * can write it to a JSON file. Each candidate is written as an Entry aggregate, turned into a
 * VynFeature by Make, and appended in order by BuildCatalogue's add lambda. Alternatives for one
 * label are added in loops so that their listed order is kept. The frequency literals and the Dbm
 * and Integers helpers build the value lists. WriteBuiltinFeatures serialises the finished list
 * through VynFeature's JSON conversion and replaces the target file, adding the path to any
 * failure.
 */
#include "SDX/Vyn/VynBuiltinFeatures.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace qel {
namespace {

// A mode mask with one bit set, at the position given by the SpectrumAnalyzer enumerator's value;
// it is the default for Entry::modes.
constexpr std::uint32_t kSpectrumAnalyzerOnly = 1u << static_cast<std::uint32_t>(VynDeviceMode::SpectrumAnalyzer);
// All 32 bits set, so the entry is stored for whatever device mode is being tested.
constexpr std::uint32_t kEveryMode = 0xFFFFFFFFu;

// Whole megahertz and kilohertz as frequencies: the count converted to a
// double, then scaled.
Frequency operator""_MHz(unsigned long long count)
{
    // Example: 700_MHz gives 700.0 * 1'000'000.0 = 700000000 Hz.
    return Frequency(static_cast<double>(static_cast<std::uint64_t>(count)) * 1'000'000.0);
}

Frequency operator""_kHz(unsigned long long count)
{
    // Example: 120_kHz gives 120.0 * 1'000.0 = 120000 Hz.
    return Frequency(static_cast<double>(static_cast<std::uint64_t>(count)) * 1'000.0);
}

// Wraps a level in dBm; the result converts to VynValue through the return type.
VynValue Dbm(float level)
{
    return DecibelMilliwatts(level);
}

// Each integer becomes one VynValue, in the order given; an empty list yields an empty vector.
std::vector<VynValue> Integers(std::initializer_list<std::int64_t> values)
{
    std::vector<VynValue> list;
    for (const std::int64_t value : values)
        list.emplace_back(value);
    return list;
}

// Defaults let most catalogue lines stop after the type: no set behaviour, no default or reset
// position, no values or variable names, and spectrum-analyzer mode only.
struct Entry {
    const char* label;
    const char* group;
    const char* command;
    const char* query;
    VynFeatureType type;
    VynFeatureSetBehavior set_behavior = VynFeatureSetBehavior::None;
    std::int32_t default_index = kVynIndexNone;
    std::int32_t reset_index = kVynIndexNone;
    std::vector<VynValue> values = {};
    const char* variable_name = "";
    const char* variable_auto_name = "";
    std::uint32_t modes = kSpectrumAnalyzerOnly;
};

// Copies every Entry field onto a fresh feature; the query goes to command_query, and the value
// list is moved rather than copied.
VynFeature Make(Entry entry)
{
    VynFeature feature;
    feature.label = entry.label;
    feature.group = entry.group;
    feature.command = entry.command;
    feature.command_query = entry.query;
    feature.type = entry.type;
    feature.set_behavior = entry.set_behavior;
    feature.default_index = entry.default_index;
    feature.reset_index = entry.reset_index;
    feature.values = std::move(entry.values);
    feature.variable_name = entry.variable_name;
    feature.variable_auto_name = entry.variable_auto_name;
    feature.modes = entry.modes;
    return feature;
}

std::vector<VynFeature> BuildCatalogue()
{
    using T = VynFeatureType;
    using B = VynFeatureSetBehavior;
    // Shared by both RBW candidates so that they probe the same four bandwidths.
    const std::vector<VynValue> rbw = {100_kHz, 120_kHz, 200_kHz, 1_MHz};
    const std::vector<VynValue> attenuationWide = Integers({0, 10, 20, 30, 40, 50, 60, 70});

    std::vector<VynFeature> list;
    // 44 is exactly the number of add calls below, so the list never reallocates while it is
    // built.
    list.reserve(44);
    const auto add = [&list](Entry entry) { list.push_back(Make(std::move(entry))); };

    // The three DiscoveryOnly entries carry no values and apply in every mode.
    add({"(test)", "", "AAAAAAA", "", T::DiscoveryOnly, B::None, kVynIndexNone, kVynIndexNone, {}, "", "", kEveryMode});
    add({"Mute Errors", "", "SYST:AUD:VOL 0", "", T::DiscoveryOnly, B::None, kVynIndexNone, kVynIndexNone, {}, "", "", kEveryMode});
    add({"Use SCPI System Language", "", "SYST:LANG SCPI", "", T::DiscoveryOnly, B::None, kVynIndexNone, kVynIndexNone, {}, "", "", kEveryMode});
    for (const char* command :
         {"INST SA", "INST SAN", "INST \"SA\"", "INST SPA", "INST GPSA", "INST SPECT", "INST:SEL SWP"})
        add({"Mode", "", command, "", T::Mode});
    for (const char* command : {"INIT:CONT", "INIT1:CONT"})
        add({"Continuous Sweeping", "", command, "", T::SweepContinuous, B::Boolean, 0, 1});
    // The braced part of the command is a template that uses the variable named ContinuousSweep;
    // default position 0 and reset position 1 index the Boolean behaviour.
    add({"Continuous Sweeping", "", "INIT:MODE:{ContinuousSweep and \"CONT\" or \"SING\"}", "", T::SweepContinuous,
         B::Boolean, 0, 1, {}, "ContinuousSweep"});
    add({"Single Sweep", "", "INIT", "", T::SweepInit});
    // Fetch candidates have an empty command and are tried only as queries.
    for (const char* query : {"TRAC? trace1", "TRAC:DATA? trace1", "TRAC:DATA?", "TRAC:DATA? 1"})
        add({"Fetch Trace Data", "", "", query, T::FetchData});
    add({"Attenuation", "", "POW:RF:ATT", "", T::Setup, B::Normal, kVynIndexNone, kVynIndexNone,
         Integers({0, 10, 20, 30})});
    for (const char* command : {"INP:ATT", "POW:ATT"})
        add({"Attenuation", "", command, "", T::Setup, B::Normal, kVynIndexNone, kVynIndexNone, attenuationWide});
    add({"Pre-Amplifier", "", "POW:GAIN", "", T::Setup, B::Boolean, kVynIndexNone, kVynIndexNone, Integers({1})});
    add({"Low Noise Amplifier (LNA)", "", "INP:GAIN:LNA:STAT", "", T::Setup, B::Boolean, kVynIndexNone,
         kVynIndexNone, Integers({1})});
    for (const char* command : {"INP:GAIN:VAL", "SENS:POW:RF:GAIN:STAT", "INP:GAIN:STAT"})
        add({"Pre-Amplifier", "", command, "", T::Setup, B::Boolean, kVynIndexNone, kVynIndexNone, Integers({1})});
    // These are the only entries whose default position is kVynIndexUnset.
    for (const char* command : {"SWE:POIN", "DISP:POIN"})
        add({"Sweep Points", "", command, "", T::SweepPoints, B::None, kVynIndexUnset, kVynIndexNone,
             Integers({1001})});
    add({"Frequency Span", "", "FREQ:SPAN", "", T::FrequencySpan, B::None, kVynIndexNone, kVynIndexNone, {100_MHz}});
    add({"Frequency Center", "", "FREQ:CENT", "", T::FrequencyCenter, B::None, kVynIndexNone, kVynIndexNone,
         {700_MHz}});
    for (const char* command : {"BAND", "BAND:RES"})
        add({"RBW", "", command, "", T::Setup, B::None, kVynIndexNone, kVynIndexNone, rbw});
    add({"VBW", "", "BAND:VID", "", T::Setup, B::None, kVynIndexAuto, kVynIndexNone, {100_kHz}});
    add({"Reference Level", "", "DISP:WIND:TRAC:Y:RLEV", "", T::Setup, B::None, kVynIndexNone, kVynIndexNone,
         {Dbm(-30), Dbm(-20), Dbm(-10), Dbm(0), Dbm(10), Dbm(20)}});
    for (const char* command : {"UNIT:POW DBM", "AMPL:UNIT DBM"})
        add({"Power Unit (dBm)", "", command, "", T::Setup});
    for (const char* command : {"FORMAT:DATA REAL,32", "FORMAT:DATA REAL, 32", "FORMAT:DATA REAL"})
        add({"Data Format", "", command, "", T::Setup});
    add({"Data Byte Order (Device Native)", "", "FORMAT:BORD NORM", "", T::ByteOrder});
    add({"Data Byte Order (Device Swapped)", "", "FORMAT:BORD SWAP", "", T::ByteOrder});
    // Reset position 0 points at the single value 0 in this entry's list.
    add({"Enable Display", "", "DISP:ENAB", "", T::Setup, B::Boolean, kVynIndexNone, 0, Integers({0})});
    // Both Sweep Time entries share the group and name their own value and auto variables, which
    // their braced commands use.
    add({"Sweep Time (ms)", "Sweep Time", "SWE:TIME {SweepTimeMS} MS", "", T::Setup, B::Normal, kVynIndexAuto,
         kVynIndexNone, Integers({0, 1, 2, 5, 10, 100, 1000}), "SweepTimeMS", "SweepTimeMS_Auto"});
    add({"Sweep Time", "Sweep Time", "SWE:TIME {SweepTime} MS", "", T::Setup, B::Normal, kVynIndexAuto,
         kVynIndexNone, Integers({0, 1, 2, 3}), "SweepTime", "SweepTime_Auto"});
    return list;
}

// Built before main; read-only afterwards.
const std::vector<VynFeature> kBuiltinFeatures = BuildCatalogue();

} // namespace

// Returns the static list itself, so callers get no copy.
const std::vector<VynFeature>& GetBuiltinFeatures() noexcept
{
    return kBuiltinFeatures;
}

void WriteBuiltinFeatures(std::string_view path)
{
    const std::string target(path);
    // The whole serialisation sits in the try block, so JSON conversion errors and file errors
    // alike are rethrown with the target path.
    try {
        nlohmann::ordered_json json = nlohmann::ordered_json::array();
        for (const VynFeature& feature : kBuiltinFeatures)
            json.push_back(feature);
        fs::ReplaceFile(target, json.dump(4));
    } catch (const std::exception& error) {
        throw ErrorWithContext(fmt::format("Failed to write the feature catalogue {}", target), error);
    }
}

} // namespace qel
