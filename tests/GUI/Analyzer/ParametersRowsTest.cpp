#include "GUI/Analyzer/ParametersRows.hpp"

#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qel::DecibelMilliwatts;
using qel::Frequency;
using qel::SCPIStoredValue;

std::vector<SCPIStoredValue> ValuesOf(const std::vector<qel::ParametersRow>& rows)
{
    std::vector<SCPIStoredValue> values;
    for (const auto& row : rows) {
        SCPIStoredValue v = row.value;
        if (row.presentation == 1)
            v.value = qel::VynFeatureAuto{};
        values.push_back(v);
    }
    return values;
}

TEST(ParametersRows, RsaRowsRoundTripAndKeepAutomaticAttenuation)
{
    qel::TektronixRSAParameters rsa;
    rsa.SetStartFrequency(Frequency(1e6));
    rsa.SetStopFrequency(Frequency(3e9));
    rsa.ResolutionBandwidth = 3e4;
    rsa.AutomaticVideoBandwidth = false;
    rsa.VideoBandwidth = 1e4;
    rsa.ReferenceLevel = -15.5f;
    rsa.AutomaticAttenuation = true;
    rsa.Attenuation = 12;
    rsa.Preamplifier = false;

    const auto rows = qel::RowsFor(rsa);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[5].label, "RF Attenuation");
    EXPECT_EQ(rows[5].presentation, 1);
    EXPECT_EQ(rows[6].behavior, qel::VynFeatureSetBehavior::Boolean);

    qel::TektronixRSAParameters back;
    back.AutomaticAttenuation = false;
    ASSERT_TRUE(qel::ApplyRows(ValuesOf(rows), back).has_value());
    EXPECT_EQ(back.GetStartFrequency().Hertz(), 1e6);
    EXPECT_EQ(back.GetStopFrequency().Hertz(), 3e9);
    EXPECT_EQ(back.ResolutionBandwidth, 3e4);
    EXPECT_FALSE(back.AutomaticVideoBandwidth);
    EXPECT_EQ(back.VideoBandwidth, 1e4);
    EXPECT_EQ(back.ReferenceLevel, -15.5f);
    EXPECT_TRUE(back.AutomaticAttenuation);
    EXPECT_FALSE(back.Preamplifier);
}

TEST(ParametersRows, ARowThatDoesNotReadNamesItsLabelAndAppliesNothing)
{
    // An unparsable editor leaves Nil; applying stopped half way with
    // std::bad_variant_access before.
    struct Case {
        std::size_t row;
        const char* label;
    };
    const Case cases[] = {{0, "Frequency Start"}, {3, "VBW"}, {4, "Reference Level"},
                          {5, "RF Attenuation"}, {6, "RF Preamp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qel::TektronixRSAParameters rsa;
        rsa.ReferenceLevel = -7.0f;
        auto values = ValuesOf(qel::RowsFor(rsa));
        values[0].value = Frequency(42.0); // an edit made before the bad row
        values[c.row].value = qel::Nil{};
        const auto applied = qel::ApplyRows(values, rsa);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error(), std::string("Invalid value in \"") + c.label + "\".");
        EXPECT_EQ(rsa.GetStartFrequency().Hertz(), qel::TektronixRSAParameters{}.GetStartFrequency().Hertz());
        EXPECT_EQ(rsa.ReferenceLevel, -7.0f);
    }

    qel::SignalHoundBBParameters bb;
    auto values = ValuesOf(qel::RowsFor(bb));
    ASSERT_EQ(values.size(), 5u);
    values[2].value = qel::VynString("abc");
    EXPECT_EQ(qel::ApplyRows(values, bb).error(), "Invalid value in \"RBW\".");
    values.resize(3);
    EXPECT_FALSE(qel::ApplyRows(values, bb).has_value());
}

TEST(ParametersRows, GeneralPanelNumbersPassThroughSinglePrecision)
{
    struct Case {
        const char* text;
        double scale;
        double expected;
    };
    const Case cases[] = {
        {"2400.5", 1e6, 2400500000.0}, {"2400.1", 1e6, 2400100097.65625},
        {"letters", 1e6, 0.0},         {"1", 1e3, 1000.0},
        {" 12abc", 1.0, 12.0},         {"", 1.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qel::GeneralPanelNumber(c.text) * c.scale, c.expected);
    }
}

} // namespace
