/*
 * Tests how the Analyzer page decides a node's parameters panel and what happens to its current
 * parameters. FindParametersFamily maps a parameters object to its family row.
 * ClassifyProgramAnalyzer and ClassifySimulatedAnalyzer turn a fake device into traits.
 * ChooseParametersPanel combines an empty key, read-only mode, the traits, the current parameters
 * and a spatial flag into a fate (Keep, Fresh or Drop), a stop-at-start flag and a panel kind.
 * MakeFreshParameters builds new parameters from the family's row or, for the exceptions, from the
 * device's own factory. Each test walks a table of cases under SCOPED_TRACE.
 */
#include "UIModel/Analyzer/ParametersPanelChoice.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"
#include "fakes/FamilyAnalyzer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using qel::AnalyzerException;
using qel::AnalyzerFamily;
using qel::ParametersFate;
using qel::ParametersPanelChoice;
using qel::ParametersPanelKind;

// The family of the parameters' row; nullopt for parameters of no row.
std::optional<AnalyzerFamily> FamilyOf(const qel::AnalyzerParameters* parameters)
{
    // FindParametersFamily returns null when there is no row, so FamilyOf gives nullopt for a null
    // pointer, the base class and an unregistered tag alike.
    const qel::AnalyzerFamilyRow* row = qel::FindParametersFamily(parameters);
    if (!row)
        return std::nullopt;
    return row->family;
}

// Each parameters class the page has a row for is told apart; parameters
// of the base class or of a tag this build does not know have none.
TEST(ParametersPanelChoice, ParametersAreFoundByTheirOwnFamily)
{
    struct Case {
        const char* what;
        std::unique_ptr<qel::AnalyzerParameters> parameters;
        std::optional<AnalyzerFamily> expected;
    };
    // Besides one instance of each registered class, the table covers null, the base class and
    // UnknownAnalyzerParameters, none of which has a row.
    Case cases[] = {
        {"none", nullptr, std::nullopt},
        {"BB60", std::make_unique<qel::SignalHoundBBParameters>(), AnalyzerFamily::SignalHoundBB},
        {"SA", std::make_unique<qel::SignalHoundSAParameters>(), AnalyzerFamily::SignalHoundSA},
        {"RSA", std::make_unique<qel::TektronixRSAParameters>(), AnalyzerFamily::TektronixRSA},
        {"simulated", std::make_unique<qel::NullAnalyzerParameters>(), AnalyzerFamily::NullAnalyzer},
        {"SCPI", std::make_unique<qel::AutoSCPIAnalyzerParameters>(), AnalyzerFamily::SCPI},
        {"base", std::make_unique<qel::AnalyzerParameters>(), std::nullopt},
        {"unknown tag", std::make_unique<qel::UnknownAnalyzerParameters>(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FamilyOf(c.parameters.get()), c.expected);
    }
}

// Parameters read back from a project file are found as the ones that were
// saved.
TEST(ParametersPanelChoice, ParametersReadBackKeepTheirFamily)
{
    // Each registered class is serialized and read back with SerializeInfo version 14, and the
    // object read must find the same row as the one saved.
    std::unique_ptr<qel::AnalyzerParameters> saved[] = {
        std::make_unique<qel::SignalHoundBBParameters>(), std::make_unique<qel::SignalHoundSAParameters>(),
        std::make_unique<qel::TektronixRSAParameters>(),  std::make_unique<qel::NullAnalyzerParameters>(),
        std::make_unique<qel::AutoSCPIAnalyzerParameters>(),
    };
    for (const auto& parameters : saved) {
        SCOPED_TRACE(parameters->GetTypeTag());
        std::string stream;
        qel::SerializeObject(stream, parameters.get());
        std::string_view cursor = stream;
        const auto read = qel::DeserializeAnalyzerParameters(cursor, qel::SerializeInfo{.version = 14});
        ASSERT_NE(read, nullptr);
        // Requiring a family first rules out both sides being nullopt, which would let the
        // equality below pass without showing anything.
        EXPECT_NE(FamilyOf(read.get()), std::nullopt);
        EXPECT_EQ(FamilyOf(read.get()), FamilyOf(parameters.get()));
    }
}

// Devices as a classifier describes them.
qel::AnalyzerDeviceTraits Device(AnalyzerFamily family, AnalyzerException exception = AnalyzerException::None,
                                 bool hasFeatureSet = false, bool createsParameters = false)
{
    // By default the traits have no exception, no feature set and no factory. When asked for, the
    // factory always makes AutoSCPIAnalyzerParameters, whatever the family.
    qel::AnalyzerDeviceTraits traits;
    traits.family = family;
    traits.exception = exception;
    traits.hasFeatureSet = hasFeatureSet;
    if (createsParameters)
        traits.createParameters = [] { return std::make_unique<qel::AutoSCPIAnalyzerParameters>(); };
    return traits;
}

TEST(ParametersPanelChoice, DeviceAndParametersDecidePanelAndParameters)
{
    using F = AnalyzerFamily;
    using E = AnalyzerException;
    using K = ParametersPanelKind;
    using Fate = ParametersFate;
    using Make = std::function<std::unique_ptr<qel::AnalyzerParameters>()>;
    // Each Make builds a new current object per case, so no two calls share parameters.
    const Make none = [] { return nullptr; };
    const Make bb = [] { return std::make_unique<qel::SignalHoundBBParameters>(); };
    const Make sa = [] { return std::make_unique<qel::SignalHoundSAParameters>(); };
    const Make rsa = [] { return std::make_unique<qel::TektronixRSAParameters>(); };
    const Make simulated = [] { return std::make_unique<qel::NullAnalyzerParameters>(); };
    const Make scpi = [] { return std::make_unique<qel::AutoSCPIAnalyzerParameters>(); };
    const Make unknown = [] { return std::make_unique<qel::UnknownAnalyzerParameters>(); };
    // Default traits stand for a node with no device.
    const qel::AnalyzerDeviceTraits noDevice;
    const auto instrument = [](bool hasSet, bool creates) {
        return Device(F::SCPI, E::SCPIInstrument, hasSet, creates);
    };
    struct Case {
        const char* what;
        bool keyEmpty, readOnly;
        qel::AnalyzerDeviceTraits device;
        Make current;
        bool spatial;
        ParametersPanelChoice expected;
    };
    const Case cases[] = {
        {"None keeps the parameters, no panel", true, false, Device(F::SignalHoundBB), sa, false,
         {Fate::Keep, false, K::None}},
        {"spatial node, fresh BB60: stop at start, settings grid", false, false, Device(F::SignalHoundBB), sa, true,
         {Fate::Fresh, true, K::Settings}},
        {"BB60 parameters stay with a BB60", false, false, Device(F::SignalHoundBB), bb, true,
         {Fate::Keep, false, K::Settings}},
        {"SA gets the general panel", false, false, Device(F::SignalHoundSA), none, false,
         {Fate::Fresh, false, K::General}},
        {"RSA replaces SCPI parameters", false, false, Device(F::TektronixRSA), scpi, false,
         {Fate::Fresh, false, K::Settings}},
        {"simulated analyzer", false, false, Device(F::NullAnalyzer), rsa, true, {Fate::Fresh, true, K::General}},
        {"NullAnalyzer 1 keeps SCPI parameters", false, false, Device(F::NullAnalyzer, E::SCPIStandIn), scpi, false,
         {Fate::Keep, false, K::Settings}},
        {"NullAnalyzer 1 drops others and creates none", false, false,
         Device(F::NullAnalyzer, E::SCPIStandIn, false, true), bb, false, {Fate::Drop, false, K::None}},
        {"SCPI with features creates fresh parameters", false, false, instrument(true, true), sa, false,
         {Fate::Fresh, false, K::Settings}},
        {"SCPI with features keeps its own", false, false, instrument(true, true), scpi, true,
         {Fate::Keep, false, K::Settings}},
        {"SCPI with features that gives none", false, false, instrument(true, false), none, false,
         {Fate::Drop, false, K::None}},
        {"SCPI without features: blank panel, parameters dropped", false, false, instrument(false, true), scpi,
         false, {Fate::Drop, false, K::Blank}},
        {"no device: none", false, false, noDevice, bb, false, {Fate::Drop, false, K::None}},
        {"a family without a row: none", false, false, Device(F::Other), simulated, false,
         {Fate::Drop, false, K::None}},
        {"read-only keeps parameters of another device", false, true, Device(F::SignalHoundBB), sa, true,
         {Fate::Keep, false, K::General}},
        {"read-only without parameters", false, true, noDevice, none, false, {Fate::Keep, false, K::None}},
        {"unregistered parameters get the general panel read-only", false, true, Device(F::Other), unknown, false,
         {Fate::Keep, false, K::General}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto current = c.current();
        // The arguments, in order, are keyEmpty, readOnly, traits, current parameters and spatial.
        const auto got = qel::ChooseParametersPanel(c.keyEmpty, c.readOnly, c.device, current.get(), c.spatial);
        EXPECT_EQ(got.parameters, c.expected.parameters);
        EXPECT_EQ(got.stopAtStart, c.expected.stopAtStart);
        EXPECT_EQ(got.panel, c.expected.panel);
    }
}

// Fresh parameters come from the family's row, and for the exceptions from
// the device alone: a stand-in or an instrument that gives none has none.
TEST(ParametersPanelChoice, FreshParametersComeFromTheRowOrFromTheException)
{
    using F = AnalyzerFamily;
    using E = AnalyzerException;
    struct Case {
        const char* what;
        qel::AnalyzerDeviceTraits device;
        std::optional<AnalyzerFamily> fresh; // nullopt: none made
    };
    const Case cases[] = {
        {"BB60", Device(F::SignalHoundBB), F::SignalHoundBB},
        {"SA", Device(F::SignalHoundSA), F::SignalHoundSA},
        {"RSA", Device(F::TektronixRSA), F::TektronixRSA},
        {"simulated", Device(F::NullAnalyzer), F::NullAnalyzer},
        {"stand-in", Device(F::NullAnalyzer, E::SCPIStandIn), std::nullopt},
        {"instrument that gives some", Device(F::SCPI, E::SCPIInstrument, true, true), F::SCPI},
        {"instrument that gives none", Device(F::SCPI, E::SCPIInstrument, true, false), std::nullopt},
        {"SCPI family without the exception: the row makes none", Device(F::SCPI), std::nullopt},
        {"other", Device(F::Other), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fresh = qel::MakeFreshParameters(c.device);
        // Both the presence of parameters and their family are checked, so fresh parameters of the
        // wrong class fail.
        EXPECT_EQ(fresh != nullptr, c.fresh.has_value());
        EXPECT_EQ(FamilyOf(fresh.get()), c.fresh);
    }
}

} // namespace

namespace {

using sondrake::test::FamilyAnalyzer;

// What a classifier says of a device, as the page goes by it.
struct Said {
    // The defaults (Other, no exception, no feature set) are what both classifiers give for a
    // device they do not recognise.
    AnalyzerFamily family = AnalyzerFamily::Other;
    AnalyzerException exception = AnalyzerException::None;
    bool hasFeatureSet = false;

    friend bool operator==(const Said&, const Said&) = default;
};

// Only these three traits are compared together; the address and the factory are checked on their
// own.
Said SaidOf(const qel::AnalyzerDeviceTraits& traits)
{
    return {traits.family, traits.exception, traits.hasFeatureSet};
}

// GoogleTest uses this to print a Said in failure messages, with the enums shown as integers.
void PrintTo(const Said& said, std::ostream* out)
{
    *out << "{family " << static_cast<int>(said.family) << ", exception " << static_cast<int>(said.exception)
         << ", set " << said.hasFeatureSet << "}";
}

// The classifiers go by the family each device answers; the SCPI family
// by its feature-set description as well, and the simulated family by the
// stand-in's name or serial.
TEST(AnalyzerClassifier, TheFamilyAnsweredDescribesTheDevice)
{
    using F = AnalyzerFamily;
    using E = AnalyzerException;
    // The parameters described by the instrument. The serial lets the test recognise copies made
    // from them.
    auto fresh = std::make_shared<qel::AutoSCPIAnalyzerParameters>();
    fresh->serial = "SN-7";
    struct Case {
        const char* what;
        FamilyAnalyzer device;
        Said program;
        Said simulatedOnly;
        std::string address;
        bool createsParameters;
    };
    const auto scpi = [](bool hasSet, std::shared_ptr<const qel::AnalyzerParameters> parameters) {
        return qel::FeatureSetInstrument{.address = "TCPIP::127.0.0.1::INSTR", .hasFeatureSet = hasSet,
                                         .freshParameters = std::move(parameters)};
    };
    const Said other{};
    const Said instrument{F::SCPI, E::SCPIInstrument, false};
    const Said instrumentWithSet{F::SCPI, E::SCPIInstrument, true};
    const Said standIn{F::NullAnalyzer, E::SCPIStandIn, false};
    Case cases[] = {
        {"other", {F::Other, "x", "1"}, other, other, "", false},
        {"BB60", {F::SignalHoundBB, "x", "1"}, {F::SignalHoundBB}, other, "", false},
        {"SA", {F::SignalHoundSA, "x", "1"}, {F::SignalHoundSA}, other, "", false},
        {"RSA", {F::TektronixRSA, "x", "1"}, {F::TektronixRSA}, other, "", false},
        {"simulated", {F::NullAnalyzer, "NullAnalyzer 2", "nullan2"}, {F::NullAnalyzer}, {F::NullAnalyzer}, "",
         false},
        {"SCPI stand-in by name", {F::NullAnalyzer, "NullAnalyzer 1", "x"}, standIn, standIn, "", false},
        {"SCPI stand-in by serial", {F::NullAnalyzer, "x", "nullan1"}, standIn, standIn, "", false},
        {"SCPI, no description", {F::SCPI, "x", "1"}, instrument, other, "", false},
        {"SCPI, no set", {F::SCPI, "x", "1", scpi(false, fresh)}, instrument, other, "TCPIP::127.0.0.1::INSTR", false},
        {"SCPI, set without settings", {F::SCPI, "x", "1", scpi(true, nullptr)}, instrumentWithSet, other,
         "TCPIP::127.0.0.1::INSTR", false},
        {"SCPI, set", {F::SCPI, "x", "1", scpi(true, fresh)}, instrumentWithSet, other, "TCPIP::127.0.0.1::INSTR",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qel::AnalyzerDeviceTraits traits = qel::ClassifyProgramAnalyzer(c.device);
        EXPECT_EQ(SaidOf(traits), c.program);
        EXPECT_EQ(SaidOf(qel::ClassifySimulatedAnalyzer(c.device)), c.simulatedOnly);
        EXPECT_EQ(traits.address, c.address);
        ASSERT_EQ(static_cast<bool>(traits.createParameters), c.createsParameters);
        if (c.createsParameters) {
            // A new copy each time, independent of the one described.
            const auto first = traits.createParameters();
            const auto second = traits.createParameters();
            // The cast confirms that the copy is AutoSCPIAnalyzerParameters before its serial is
            // read.
            const auto* copy = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(first.get());
            ASSERT_NE(copy, nullptr);
            EXPECT_NE(first.get(), second.get());
            EXPECT_NE(first.get(), fresh.get());
            EXPECT_EQ(copy->serial, "SN-7");
        }
    }
}

} // namespace
