// Every analyzer family from the device to the parameters the Analyzer page
// ends with, through the family's row alone: the device answers its family,
// the program's classifier describes it, the page's choice for a node
// without parameters gives the panel, the fresh parameters are of the
// family's row, and its settings grid shows them and writes them back.

#include "UIModel/Analyzer/AnalyzerFamilies.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Vyn/VynMapStore.hpp"
#include "UIModel/Analyzer/ParametersPanelChoice.hpp"
#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"
#include "fakes/FamilyAnalyzer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using qel::AnalyzerFamily;
using qel::ParametersPanelKind;
using sondrake::test::FamilyAnalyzer;

// Names every family; the compiler names this switch when a family is
// added, and the walk below then needs a case for it.
const char* NameOf(AnalyzerFamily family)
{
    switch (family) {
    case AnalyzerFamily::NullAnalyzer:
        return "simulated";
    case AnalyzerFamily::SignalHoundBB:
        return "BB60";
    case AnalyzerFamily::SignalHoundSA:
        return "SA";
    case AnalyzerFamily::TektronixRSA:
        return "RSA";
    case AnalyzerFamily::SCPI:
        return "SCPI";
    case AnalyzerFamily::Other:
        return "other";
    }
    return "?";
}

constexpr int kFamilyCount = 6;

// The editors' values for the rows as shown.
std::vector<qel::SCPIStoredValue> ValuesOf(const std::vector<qel::ParametersRow>& rows)
{
    std::vector<qel::SCPIStoredValue> values;
    for (const auto& row : rows) {
        qel::SCPIStoredValue value = row.value;
        if (row.presentation == 1)
            value.value = qel::VynFeatureAuto{};
        values.push_back(std::move(value));
    }
    return values;
}

std::vector<std::string> LabelsOf(const std::vector<qel::ParametersRow>& rows)
{
    std::vector<std::string> labels;
    for (const auto& row : rows)
        labels.push_back(row.label);
    return labels;
}

TEST(AnalyzerFamilyTable, EachFamilyLeadsFromItsDeviceToItsPanelParametersAndRows)
{
    // An instrument whose feature set gives fresh settings; the store has no
    // set for it, so its grid shows the range alone.
    auto instrumentSettings = std::make_shared<qel::AutoSCPIAnalyzerParameters>();
    instrumentSettings->manufacturer = "ACME";
    instrumentSettings->serial = "SN-7";
    const qel::FeatureSetInstrument described{
        .address = "TCPIP::127.0.0.1::INSTR", .hasFeatureSet = true, .freshParameters = instrumentSettings};
    const qel::VynMapStore store;

    const std::vector<std::string> range = {"Frequency Start", "Frequency Stop"};
    const std::vector<std::string> bbRows = {"Frequency Start", "Frequency Stop", "RBW", "VBW", "Reference Level"};
    const std::vector<std::string> rsaRows = {"Frequency Start", "Frequency Stop", "RBW",          "VBW",
                                              "Reference Level", "RF Attenuation",  "RF Preamp"};
    struct Case {
        FamilyAnalyzer device;
        ParametersPanelKind panel;  // for a node without parameters
        const char* parametersTag;  // of the fresh parameters; null: none
        std::vector<std::string> rows; // of the settings grid
    };
    const Case cases[] = {
        {{AnalyzerFamily::NullAnalyzer, "NullAnalyzer 2", "nullan2"}, ParametersPanelKind::General, "NullAP", {}},
        {{AnalyzerFamily::SignalHoundBB, "BB60C", "1200"}, ParametersPanelKind::Settings, "BBAP", bbRows},
        {{AnalyzerFamily::SignalHoundSA, "SA44B", "16001"}, ParametersPanelKind::General, "SignalHoundSAAP", {}},
        {{AnalyzerFamily::TektronixRSA, "RSA306B", "B010203"}, ParametersPanelKind::Settings, "TektronixRSA",
         rsaRows},
        {{AnalyzerFamily::SCPI, "Instrument", "SN-7", described}, ParametersPanelKind::Settings, "VynAP", range},
        {{AnalyzerFamily::Other, "x", "1"}, ParametersPanelKind::None, nullptr, {}},
    };

    std::set<AnalyzerFamily> walked;
    std::set<const qel::AnalyzerFamilyRow*> rowsSeen;
    for (const Case& c : cases) {
        const AnalyzerFamily family = c.device.GetAnalyzerFamily();
        SCOPED_TRACE(NameOf(family));
        walked.insert(family);
        const qel::AnalyzerFamilyRow* row = qel::FindAnalyzerFamily(family);
        ASSERT_EQ(row != nullptr, family != AnalyzerFamily::Other);

        // Device to panel.
        const qel::AnalyzerDeviceTraits traits = qel::ClassifyProgramAnalyzer(c.device);
        EXPECT_EQ(traits.family, family);
        const auto choice = qel::ChooseParametersPanel(false, false, traits, nullptr, false);
        EXPECT_EQ(choice.panel, c.panel);

        // Fresh parameters, of the family's row.
        EXPECT_EQ(choice.parameters,
                  c.parametersTag ? qel::ParametersFate::Fresh : qel::ParametersFate::Drop);
        const auto fresh = qel::MakeFreshParameters(traits);
        ASSERT_EQ(fresh != nullptr, c.parametersTag != nullptr);
        if (!fresh)
            continue;
        rowsSeen.insert(row);
        EXPECT_EQ(fresh->GetTypeTag(), c.parametersTag);
        EXPECT_EQ(row->parametersTag, c.parametersTag);
        EXPECT_EQ(qel::FindParametersFamily(fresh.get()), row);
        EXPECT_EQ(qel::PanelForParameters(fresh.get()), c.panel);
        // Kept parameters of the family stay as they are.
        EXPECT_EQ(qel::ChooseParametersPanel(false, false, traits, fresh.get(), true).parameters,
                  qel::ParametersFate::Keep);

        // The grid: rows, and the way back.
        ASSERT_EQ(static_cast<bool>(row->grid.rows), c.panel == ParametersPanelKind::Settings);
        ASSERT_EQ(static_cast<bool>(row->grid.apply), c.panel == ParametersPanelKind::Settings);
        if (!row->grid.rows)
            continue;
        const auto rows = row->grid.rows(*fresh, store);
        EXPECT_EQ(LabelsOf(rows), c.rows);
        auto values = ValuesOf(rows);
        ASSERT_FALSE(values.empty());
        values[0].value = qel::Frequency(2e6);
        ASSERT_TRUE(row->grid.apply(values, rows, *fresh, qel::FrequencyRangeUse::Sweep).has_value());
        EXPECT_EQ(fresh->GetStartFrequency().Hertz(), 2e6);

        // A row that does not read is refused by its label, and nothing is
        // written.
        values[0].value = qel::Frequency(3e6);
        values[1].value = qel::Nil{};
        const auto refused = row->grid.apply(values, rows, *fresh, qel::FrequencyRangeUse::Sweep);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Invalid value in \"Frequency Stop\".");
        EXPECT_EQ(fresh->GetStartFrequency().Hertz(), 2e6);
    }
    EXPECT_EQ(static_cast<int>(walked.size()), kFamilyCount);
    // The SCPI row makes no parameters of its own: the instrument's came
    // through its traits, of the same row.
    EXPECT_EQ(rowsSeen.size(), qel::AnalyzerFamilyRows().size());
}

// One row per family, each with a tag of its own and a panel to edit its
// parameters; the grid wherever the panel is the settings grid.
TEST(AnalyzerFamilyTable, RowsAreOnePerFamilyWithTagsOfTheirOwn)
{
    std::set<AnalyzerFamily> families;
    std::set<std::string> tags;
    for (const qel::AnalyzerFamilyRow& row : qel::AnalyzerFamilyRows()) {
        SCOPED_TRACE(NameOf(row.family));
        EXPECT_NE(row.family, AnalyzerFamily::Other);
        EXPECT_TRUE(families.insert(row.family).second);
        EXPECT_FALSE(row.parametersTag.empty());
        EXPECT_TRUE(tags.insert(row.parametersTag).second);
        EXPECT_TRUE(row.panel == ParametersPanelKind::General || row.panel == ParametersPanelKind::Settings);
        EXPECT_EQ(static_cast<bool>(row.grid.rows), row.panel == ParametersPanelKind::Settings);
        EXPECT_EQ(qel::FindAnalyzerFamily(row.family), &row);
    }
    EXPECT_EQ(static_cast<int>(families.size()), kFamilyCount - 1);
    EXPECT_EQ(qel::FindAnalyzerFamily(AnalyzerFamily::Other), nullptr);
}

} // namespace
