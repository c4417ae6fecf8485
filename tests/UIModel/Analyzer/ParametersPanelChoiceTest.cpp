#include "UIModel/Analyzer/ParametersPanelChoice.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using qel::AnalyzerDeviceClass;
using qel::ParametersClass;
using qel::ParametersPanelChoice;
using qel::ParametersPanelKind;

// Each parameters class the page has a panel for is told apart; parameters
// of the base class or of a tag this build does not know are Other.
TEST(ParametersPanelChoice, ParametersAreClassifiedByTheirOwnClass)
{
    struct Case {
        const char* what;
        std::unique_ptr<qel::AnalyzerParameters> parameters;
        ParametersClass expected;
    };
    Case cases[] = {
        {"none", nullptr, ParametersClass::None},
        {"BB60", std::make_unique<qel::SignalHoundBBParameters>(), ParametersClass::SignalHoundBB},
        {"SA", std::make_unique<qel::SignalHoundSAParameters>(), ParametersClass::SignalHoundSA},
        {"RSA", std::make_unique<qel::TektronixRSAParameters>(), ParametersClass::TektronixRSA},
        {"simulated", std::make_unique<qel::NullAnalyzerParameters>(), ParametersClass::NullAnalyzer},
        {"SCPI", std::make_unique<qel::AutoSCPIAnalyzerParameters>(), ParametersClass::AutoSCPI},
        {"base", std::make_unique<qel::AnalyzerParameters>(), ParametersClass::Other},
        {"unknown tag", std::make_unique<qel::UnknownAnalyzerParameters>(), ParametersClass::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qel::ClassifyAnalyzerParameters(c.parameters.get()), c.expected);
    }
}

// Parameters read back from a project file are told apart as the ones that
// were saved.
TEST(ParametersPanelChoice, ParametersReadBackKeepTheirClassification)
{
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
        EXPECT_NE(qel::ClassifyAnalyzerParameters(read.get()), ParametersClass::Other);
        EXPECT_EQ(qel::ClassifyAnalyzerParameters(read.get()), qel::ClassifyAnalyzerParameters(parameters.get()));
    }
}

TEST(ParametersPanelChoice, DeviceAndParametersDecidePanelAndParameters)
{
    using D = AnalyzerDeviceClass;
    using P = ParametersClass;
    using K = ParametersPanelKind;
    struct Case {
        const char* what;
        bool keyEmpty, readOnly;
        D device;
        P current;
        bool spatial, scpiCreates;
        ParametersPanelChoice expected;
    };
    const Case cases[] = {
        {"None keeps the parameters, no panel", true, false, D::SignalHoundBB, P::SignalHoundSA, false,
         false, {P::SignalHoundSA, false, false, K::None}},
        {"spatial node, fresh BB60: stop at start, settings grid", false, false, D::SignalHoundBB,
         P::SignalHoundSA, true, false, {P::SignalHoundBB, true, true, K::Settings}},
        {"BB60 parameters stay with a BB60", false, false, D::SignalHoundBB, P::SignalHoundBB, true,
         false, {P::SignalHoundBB, false, false, K::Settings}},
        {"SA gets the general panel", false, false, D::SignalHoundSA, P::None, false, false,
         {P::SignalHoundSA, true, false, K::General}},
        {"RSA replaces SCPI parameters", false, false, D::TektronixRSA, P::AutoSCPI, false, false,
         {P::TektronixRSA, true, false, K::Settings}},
        {"simulated analyzer", false, false, D::NullAnalyzer, P::TektronixRSA, true, false,
         {P::NullAnalyzer, true, true, K::General}},
        {"NullAnalyzer 1 keeps SCPI parameters", false, false, D::NullAnalyzerSCPI, P::AutoSCPI, false,
         false, {P::AutoSCPI, false, false, K::Settings}},
        {"NullAnalyzer 1 drops others and creates none", false, false, D::NullAnalyzerSCPI,
         P::SignalHoundBB, false, true, {P::None, false, false, K::None}},
        {"SCPI with features creates fresh parameters", false, false, D::AutoSCPIWithFeatures,
         P::SignalHoundSA, false, true, {P::AutoSCPI, true, false, K::Settings}},
        {"SCPI with features that gives none", false, false, D::AutoSCPIWithFeatures, P::None, false,
         false, {P::None, false, false, K::None}},
        {"SCPI without features: blank panel, parameters dropped", false, false,
         D::AutoSCPIWithoutFeatures, P::AutoSCPI, false, true, {P::None, false, false, K::Blank}},
        {"no device: none", false, false, D::Missing, P::SignalHoundBB, false, false,
         {P::None, false, false, K::None}},
        {"unknown device class: none", false, false, D::Other, P::NullAnalyzer, false, false,
         {P::None, false, false, K::None}},
        {"read-only keeps parameters of another device", false, true, D::SignalHoundBB,
         P::SignalHoundSA, true, false, {P::SignalHoundSA, false, false, K::General}},
        {"read-only without parameters", false, true, D::Missing, P::None, false, false,
         {P::None, false, false, K::None}},
        {"unregistered parameters get the general panel read-only", false, true, D::Other, P::Other,
         false, false, {P::Other, false, false, K::General}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = qel::ChooseParametersPanel(c.keyEmpty, c.readOnly, c.device, c.current,
                                                    c.spatial, c.scpiCreates);
        EXPECT_EQ(got.parameters, c.expected.parameters);
        EXPECT_EQ(got.fresh, c.expected.fresh);
        EXPECT_EQ(got.stopAtStart, c.expected.stopAtStart);
        EXPECT_EQ(got.panel, c.expected.panel);
    }
}

} // namespace

namespace {

// An analyzer that only says what it is: the family given, and for the SCPI
// family the feature-set description given.
class FamilyAnalyzer final : public qel::Analyzer {
public:
    FamilyAnalyzer(qel::AnalyzerFamily family, std::string name, std::string serial,
                   std::optional<qel::FeatureSetInstrument> featureSet = std::nullopt)
        : family_(family), featureSet_(std::move(featureSet))
    {
        name_ = std::move(name);
        serial_ = std::move(serial);
    }

    bool Open() override { return true; }
    void Close() override {}
    bool IsConnected() override { return true; }
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override { return {}; }
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override { return {}; }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override {}
    qel::AnalyzerFamily GetAnalyzerFamily() const noexcept override { return family_; }
    std::optional<qel::FeatureSetInstrument> DescribeFeatureSet() const override { return featureSet_; }

private:
    qel::AnalyzerFamily family_;
    std::optional<qel::FeatureSetInstrument> featureSet_;
};

// The classifiers go by the family each device answers; the SCPI family
// by its feature-set description as well, and the simulated family by the
// stand-in's name or serial.
TEST(AnalyzerClassifier, TheFamilyAnsweredChoosesTheDeviceClass)
{
    using qel::AnalyzerFamily;
    auto fresh = std::make_shared<qel::AutoSCPIAnalyzerParameters>();
    fresh->serial = "SN-7";
    struct Case {
        const char* what;
        FamilyAnalyzer device;
        AnalyzerDeviceClass program;
        AnalyzerDeviceClass simulatedOnly;
        std::string address;
        bool createsParameters;
    };
    const auto scpi = [](bool hasSet, std::shared_ptr<const qel::AnalyzerParameters> parameters) {
        return qel::FeatureSetInstrument{.address = "TCPIP::127.0.0.1::INSTR", .hasFeatureSet = hasSet,
                                         .freshParameters = std::move(parameters)};
    };
    Case cases[] = {
        {"other", {AnalyzerFamily::Other, "x", "1"}, AnalyzerDeviceClass::Other, AnalyzerDeviceClass::Other, "", false},
        {"BB60", {AnalyzerFamily::SignalHoundBB, "x", "1"}, AnalyzerDeviceClass::SignalHoundBB,
         AnalyzerDeviceClass::Other, "", false},
        {"SA", {AnalyzerFamily::SignalHoundSA, "x", "1"}, AnalyzerDeviceClass::SignalHoundSA,
         AnalyzerDeviceClass::Other, "", false},
        {"RSA", {AnalyzerFamily::TektronixRSA, "x", "1"}, AnalyzerDeviceClass::TektronixRSA,
         AnalyzerDeviceClass::Other, "", false},
        {"simulated", {AnalyzerFamily::NullAnalyzer, "NullAnalyzer 2", "nullan2"}, AnalyzerDeviceClass::NullAnalyzer,
         AnalyzerDeviceClass::NullAnalyzer, "", false},
        {"SCPI stand-in by name", {AnalyzerFamily::NullAnalyzer, "NullAnalyzer 1", "x"},
         AnalyzerDeviceClass::NullAnalyzerSCPI, AnalyzerDeviceClass::NullAnalyzerSCPI, "", false},
        {"SCPI stand-in by serial", {AnalyzerFamily::NullAnalyzer, "x", "nullan1"},
         AnalyzerDeviceClass::NullAnalyzerSCPI, AnalyzerDeviceClass::NullAnalyzerSCPI, "", false},
        {"SCPI, no description", {AnalyzerFamily::SCPI, "x", "1"}, AnalyzerDeviceClass::AutoSCPIWithoutFeatures,
         AnalyzerDeviceClass::Other, "", false},
        {"SCPI, no set", {AnalyzerFamily::SCPI, "x", "1", scpi(false, fresh)},
         AnalyzerDeviceClass::AutoSCPIWithoutFeatures, AnalyzerDeviceClass::Other, "TCPIP::127.0.0.1::INSTR", false},
        {"SCPI, set without settings", {AnalyzerFamily::SCPI, "x", "1", scpi(true, nullptr)},
         AnalyzerDeviceClass::AutoSCPIWithFeatures, AnalyzerDeviceClass::Other, "TCPIP::127.0.0.1::INSTR", false},
        {"SCPI, set", {AnalyzerFamily::SCPI, "x", "1", scpi(true, fresh)}, AnalyzerDeviceClass::AutoSCPIWithFeatures,
         AnalyzerDeviceClass::Other, "TCPIP::127.0.0.1::INSTR", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qel::AnalyzerDeviceTraits traits = qel::ClassifyProgramAnalyzer(c.device);
        EXPECT_EQ(traits.deviceClass, c.program);
        EXPECT_EQ(qel::ClassifySimulatedAnalyzer(c.device).deviceClass, c.simulatedOnly);
        EXPECT_EQ(traits.address, c.address);
        ASSERT_EQ(static_cast<bool>(traits.createParameters), c.createsParameters);
        if (c.createsParameters) {
            // A new copy each time, independent of the one described.
            const auto first = traits.createParameters();
            const auto second = traits.createParameters();
            const auto* copy = dynamic_cast<const qel::AutoSCPIAnalyzerParameters*>(first.get());
            ASSERT_NE(copy, nullptr);
            EXPECT_NE(first.get(), second.get());
            EXPECT_NE(first.get(), fresh.get());
            EXPECT_EQ(copy->serial, "SN-7");
        }
    }
}

} // namespace
