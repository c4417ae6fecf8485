/*
 * Builds the feature set that the SCPI trace tests pass to SCPIScanInit, shaped as discovery would
 * store it for the simulated analyzer. MakeFeature fills what each entry shares, and
 * SimulatedAnalyzerSet appends mode, continuous sweep, byte order, center, span, sweep points,
 * format, sweep start and fetch entries in that order, then declares the trace a length-prefixed
 * block of swapped 32-bit floats. Each call returns a new set, so a test may change its block,
 * value and trailing fields without affecting another.
 */
#pragma once

// A feature set for the simulated analyzer, as discovery would store it:
// the commands the simulator understands, written as Vyn templates. The
// simulator sends big-endian floats ("NORMal"), the other order than ours.

#include "SDX/Vyn/VynFeature.hpp"

#include <cstdint>
#include <string>

namespace sondrake::test {

// Every feature starts with Normal set behavior, Allow unset behavior and mode bit 1; callers
// change set_behavior afterwards where a feature differs.
inline qel::VynFeature MakeFeature(qel::VynFeatureType type, std::string label, std::string command,
                                   std::string query = {})
{
    qel::VynFeature feature;
    feature.type = type;
    feature.label = std::move(label);
    feature.command = std::move(command);
    feature.command_query = std::move(query);
    feature.set_behavior = qel::VynFeatureSetBehavior::Normal;
    feature.unset_behavior = qel::VynUnsetBehavior::Allow;
    feature.modes = 1;
    return feature;
}

inline qel::VynFeatureSet SimulatedAnalyzerSet()
{
    using Type = qel::VynFeatureType;
    qel::VynFeatureSet set;
    set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";

    auto mode = MakeFeature(Type::Mode, "Mode", "INST SA", "INST?");
    set.features.push_back(mode);

    auto continuous = MakeFeature(Type::SweepContinuous, "Continuous", "INIT:CONT {SweepContinuous}");
    continuous.set_behavior = qel::VynFeatureSetBehavior::Boolean;
    continuous.default_index = 0;
    set.features.push_back(continuous);

    auto order = MakeFeature(Type::ByteOrder, "Byte order", "FORM:BORD NORM");
    order.values = {qel::VynString("NORM")};
    set.features.push_back(order);

    auto center = MakeFeature(Type::FrequencyCenter, "Center", "FREQ:CENT {FrequencyCenter}");
    center.values = {qel::Frequency(1e9)};
    set.features.push_back(center);
    auto span = MakeFeature(Type::FrequencySpan, "Span", "FREQ:SPAN {FrequencySpan}");
    span.values = {qel::Frequency(1e6)};
    set.features.push_back(span);

    auto points = MakeFeature(Type::SweepPoints, "Sweep points", "SWE:POIN {SweepPoints}", "SWE:POIN?");
    points.values = {std::int64_t{401}, std::int64_t{1001}};
    points.set_behavior = qel::VynFeatureSetBehavior::ProvidedOnly;
    set.features.push_back(points);

    auto format = MakeFeature(Type::Setup, "Format", "FORM {Setup_Format}");
    format.variable_name = "Setup_Format";
    format.values = {qel::VynString("REAL,32")};
    set.features.push_back(format);

    set.features.push_back(MakeFeature(Type::SweepInit, "Sweep", "INIT:IMM"));
    set.features.push_back(MakeFeature(Type::FetchData, "Trace", "", "TRAC? TRACE1"));

    // Trace tests replace these three fields per case after calling this; -1 trailing characters
    // is the setting under which a trailing LF after the block was read off in those tests.
    set.block_format = qel::VynBlockFormat::LengthPrefixedBinary;
    set.value_format = qel::VynValueFormat::SwappedFloat32;
    set.additional_characters = -1;
    return set;
}

} // namespace sondrake::test
