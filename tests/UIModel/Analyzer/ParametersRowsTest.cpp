/*
 * Tests the conversion between analyzer parameters and the rows of the settings grid. RowsFor
 * turns Tektronix RSA, SignalHound BB or auto-SCPI parameters into labelled rows. ApplyRows writes
 * the edited values back, and for SCPI parameters it also needs the rows themselves. The tests
 * check that values survive a round trip. They also check that an unreadable row or an impossible
 * frequency range is reported by its label and leaves the parameters untouched. The number parsing
 * and frequency text used by the general panel are tested too. The SCPI tests share the feature
 * set built by EveryKindOfFeature.
 */
#include "UIModel/Analyzer/ParametersRows.hpp"

#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <string>
#include <utility>
#include <vector>

namespace {

using qel::DecibelMilliwatts;
using qel::Frequency;
using qel::SCPIStoredValue;

// Builds the value list the grid would hand back: each row's stored value, except that a row in
// presentation 1 (automatic) sends VynFeatureAuto, so ApplyRows sees the automatic state rather
// than the number shown.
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

// With AutomaticAttenuation true, the RSA attenuation row opens automatic, and ValuesOf turns it
// into the auto marker that must come back as AutomaticAttenuation true.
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
    // The RSA gives seven rows in a fixed order; the tests below index into it, with 0 and 1 as
    // start and stop, 3 as VBW, 4 as reference level, 5 as attenuation and 6 as preamp.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[5].label, "RF Attenuation");
    EXPECT_EQ(rows[5].presentation, 1);
    EXPECT_EQ(rows[6].behavior, qel::VynFeatureSetBehavior::Boolean);

    qel::TektronixRSAParameters back;
    // Starting from false means only ApplyRows can make the check on AutomaticAttenuation below
    // pass.
    back.AutomaticAttenuation = false;
    ASSERT_TRUE(qel::ApplyRows(ValuesOf(rows), back, qel::FrequencyRangeUse::Sweep).has_value());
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
    // Each case breaks one row with Nil. It then expects the error to name that row's label and
    // expects no field to change, including the start frequency edited in row 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        qel::TektronixRSAParameters rsa;
        rsa.ReferenceLevel = -7.0f;
        auto values = ValuesOf(qel::RowsFor(rsa));
        // Row 0 is read before any later bad row, so if ApplyRows wrote as it went, the start
        // would become 42 Hz. The check against the default start proves it did not.
        values[0].value = Frequency(42.0); // an edit made before the bad row
        values[c.row].value = qel::Nil{};
        const auto applied = qel::ApplyRows(values, rsa, qel::FrequencyRangeUse::Sweep);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error(), std::string("Invalid value in \"") + c.label + "\".");
        // A default-constructed RSA gives the start the parameters had before ApplyRows.
        EXPECT_EQ(rsa.GetStartFrequency().Hertz(), qel::TektronixRSAParameters{}.GetStartFrequency().Hertz());
        EXPECT_EQ(rsa.ReferenceLevel, -7.0f);
    }

    qel::SignalHoundBBParameters bb;
    auto values = ValuesOf(qel::RowsFor(bb));
    ASSERT_EQ(values.size(), 5u);
    // A string in the numeric RBW row (index 2 of the BB's five rows) is refused with the same
    // message as Nil.
    values[2].value = qel::VynString("abc");
    EXPECT_EQ(qel::ApplyRows(values, bb, qel::FrequencyRangeUse::Sweep).error(), "Invalid value in \"RBW\".");
    // Fewer values than rows is also refused rather than applied in part.
    values.resize(3);
    EXPECT_FALSE(qel::ApplyRows(values, bb, qel::FrequencyRangeUse::Sweep).has_value());
}

// GeneralPanelNumber reads text as a single-precision number, returned widened. Whitespace around
// the number and a leading sign are accepted; trailing text, commas, nan, inf and values beyond
// float range are refused.
TEST(ParametersRows, GeneralPanelNumbersPassThroughSinglePrecisionAndRefuseTheRest)
{
    struct Case {
        const char* text;
        double scale;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"2400.5", 1e6, 2400500000.0},
        {"2400.1", 1e6, 2400100097.65625},
        {"1", 1e3, 1000.0},
        {" +7.5\t", 1.0, 7.5},
        {"-3", 1.0, -3.0},
        {"1e3", 1.0, 1000.0},
        // Not a number: refused instead of read as 0.
        {"letters", 1e6, std::nullopt},
        {" 12abc", 1.0, std::nullopt},
        {"", 1.0, std::nullopt},
        {"   ", 1.0, std::nullopt},
        {"+", 1.0, std::nullopt},
        {"+-5", 1.0, std::nullopt},
        {"2,5", 1.0, std::nullopt},
        {"nan", 1.0, std::nullopt},
        {"inf", 1.0, std::nullopt},
        {"1e39", 1.0, std::nullopt}, // beyond single precision
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto number = qel::GeneralPanelNumber(c.text);
        ASSERT_EQ(number.has_value(), c.expected.has_value());
        if (number) {
            // The comparison is exact, so any rounding other than through float fails the 2400.1
            // case.
            EXPECT_EQ(*number * c.scale, *c.expected);
        }
    }
}

// The range check compares what the fields keep: a number that single
// precision keeps as another is named both ways.
TEST(ParametersRows, AGeneralPanelFrequencyIsNamedAsTypedAndAsKeptWhereTheyDiffer)
{
    // GeneralPanelFrequencyText shows the text as typed plus MHz. When the float it keeps reads
    // back as a different number, it appends what is kept. For example, 109.999999 is within half
    // a float step of 110 and becomes 110.
    const std::pair<const char*, const char*> cases[] = {
        {"120", "120 MHz"},
        {" 110 ", "110 MHz"},
        {"2400.1", "2400.1 MHz"}, // kept as the float nearest it, which reads back as typed
        {"120.0", "120.0 MHz"},
        {"1e3", "1e3 MHz"},
        {"109.999999", "109.999999 MHz, kept as 110 MHz"},
        {"2400.0001", "2400.0001 MHz, kept as 2400 MHz"},
        {"letters", "letters MHz"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(qel::GeneralPanelFrequencyText(text), expected);
    }
}

// ---- SCPI instruments ------------------------------------------------------------

qel::VynFeature Feature(qel::VynFeatureType type, std::string label, std::vector<qel::VynValue> values)
{
    // Builds a settable feature: a command naming its label, Normal setting, unset allowed, modes
    // 1. Callers change single fields to get each other kind.
    qel::VynFeature feature;
    feature.type = type;
    feature.label = std::move(label);
    // A non-empty command is what makes the feature a candidate for a row; clearing it (Silent
    // below) removes the row.
    feature.command = "SET {" + feature.label + "}";
    feature.values = std::move(values);
    feature.set_behavior = qel::VynFeatureSetBehavior::Normal;
    feature.unset_behavior = qel::VynUnsetBehavior::Allow;
    // Mode 1 is the one whose features appear as rows here; Demod with modes 2 gets none.
    feature.modes = 1;
    return feature;
}

// Every kind of feature an instrument's set may hold, and which of them the
// user sets in the grid.
qel::VynFeatureSet EveryKindOfFeature()
{
    using Type = qel::VynFeatureType;
    // A value for features whose value never matters to the tests.
    const std::vector<qel::VynValue> one{std::int64_t{1}};
    qel::VynFeatureSet set;
    set.features.push_back(Feature(Type::Mode, "Mode", {qel::VynString("SA")}));
    set.features.push_back(Feature(Type::FrequencyCenter, "Center", {Frequency(1e9)}));
    set.features.push_back(Feature(Type::FrequencySpan, "Span", {Frequency(1e6)}));
    set.features.push_back(Feature(Type::ByteOrder, "Order", {qel::VynString("NORM")}));
    set.features.push_back(Feature(Type::PowerUnit, "Unit", {qel::VynString("DBM")}));
    set.features.push_back(Feature(Type::SweepContinuous, "Continuous", one));
    set.features.push_back(Feature(Type::DiscoveryOnly, "Probe", one));
    set.features.push_back(Feature(Type::None, "Typeless", one));

    // With a command_auto the row may be automatic. With default_index 1, an automatic RBW shows
    // its second value, 10 kHz.
    auto rbw = Feature(Type::Setup, "RBW", {Frequency(1e3), Frequency(1e4)});
    rbw.command_auto = "BAND:AUTO {auto}";
    rbw.default_index = 1;
    set.features.push_back(rbw);
    auto points = Feature(Type::SweepPoints, "Points", {std::int64_t{401}, std::int64_t{1001}});
    // ProvidedOnly with unset disallowed. With a Nil setting the row shows 401 with neither
    // automatic nor unset allowed.
    points.set_behavior = qel::VynFeatureSetBehavior::ProvidedOnly;
    points.unset_behavior = qel::VynUnsetBehavior::Disallow;
    set.features.push_back(points);
    set.features.push_back(Feature(Type::SweepInit, "Sweep", {}));   // no value to set
    set.features.push_back(Feature(Type::FetchData, "Trace", {}));
    auto attenuation = Feature(Type::Setup, "Attenuation", {std::int64_t{0}, std::int64_t{10}});
    // With no stored setting, a default index of kVynIndexAuto opens the row automatic
    // (presentation 1), still showing value 0.
    attenuation.default_index = qel::kVynIndexAuto;
    attenuation.command_auto = "ATT:AUTO {auto}";
    set.features.push_back(attenuation);
    // Without a command_auto this feature can be unset but not automatic. Stored as
    // VynFeatureUnset, it opens in presentation 2.
    auto detector = Feature(Type::Setup, "Detector", {qel::VynString("POS"), qel::VynString("NEG")});
    set.features.push_back(detector);

    // Never a row: not settable (no command, read-only), or of another mode.
    auto silent = Feature(Type::Setup, "Silent", one);
    silent.command.clear();
    set.features.push_back(silent);
    auto readOnly = Feature(Type::Setup, "Temperature", one);
    readOnly.set_behavior = qel::VynFeatureSetBehavior::ReadOnly;
    set.features.push_back(readOnly);
    auto otherMode = Feature(Type::Setup, "Demod", one);
    otherMode.modes = 2;
    set.features.push_back(otherMode);
    return set;
}

TEST(ParametersRows, ScpiRowsAreTheRangeAndTheFeaturesTheUserSets)
{
    // Of the feature set, only the settable Setup and SweepPoints features of mode 1 become rows.
    // They follow the start and stop rows in the set's order.
    const auto set = EveryKindOfFeature();
    qel::AutoSCPIAnalyzerParameters parameters;
    // Settings are keyed by row label and hold the value with the unit index it was entered in.
    parameters.settings["Frequency Start"] = {Frequency(2e6), 2};
    parameters.settings["RBW"] = {qel::VynFeatureAuto{}, 1};
    parameters.settings["Detector"] = {qel::VynFeatureUnset{}, -1};
    parameters.settings["Points"] = {qel::Nil{}, -1}; // no value: shows the default

    const auto rows = qel::RowsFor(parameters, &set);
    struct Expected {
        const char* label;
        qel::VynValue value;
        std::int32_t unit;
        std::int32_t presentation;
        qel::VynFeatureSetBehavior behavior;
        bool allowAutomatic, allowUnset;
    };
    using B = qel::VynFeatureSetBehavior;
    const Expected expected[] = {
        {"Frequency Start", Frequency(2e6), 2, 0, B::Normal, false, false},
        {"Frequency Stop", Frequency(110e6), -1, 0, B::Normal, false, false},
        {"RBW", Frequency(1e4), 1, 1, B::Normal, true, true},
        {"Points", std::int64_t{401}, -1, 0, B::ProvidedOnly, false, false},
        {"Attenuation", std::int64_t{0}, -1, 1, B::Normal, true, true},
        {"Detector", qel::VynString("POS"), -1, 2, B::Normal, false, true},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(rows[i].value.value, expected[i].value);
        EXPECT_EQ(rows[i].value.unit_index, expected[i].unit);
        EXPECT_EQ(rows[i].presentation, expected[i].presentation);
        EXPECT_EQ(rows[i].behavior, expected[i].behavior);
        EXPECT_EQ(rows[i].allowAutomatic, expected[i].allowAutomatic);
        EXPECT_EQ(rows[i].allowUnset, expected[i].allowUnset);
    }

    // Without a stored set (or with one of a mode and the range features
    // only) the grid is the range alone.
    qel::VynFeatureSet rangeOnly;
    // Mode, Center and Span only: none of them becomes a row.
    rangeOnly.features = {set.features[0], set.features[1], set.features[2]};
    const qel::VynFeatureSet* const sets[] = {nullptr, &rangeOnly};
    for (const qel::VynFeatureSet* features : sets) {
        const auto alone = qel::RowsFor(qel::AutoSCPIAnalyzerParameters{}, features);
        ASSERT_EQ(alone.size(), 2u);
        // Without settings the range defaults to 10 MHz to 110 MHz.
        EXPECT_EQ(alone[0].value.value, qel::VynValue(Frequency(10e6)));
        EXPECT_EQ(alone[1].value.value, qel::VynValue(Frequency(110e6)));
    }
}

TEST(ParametersRows, ScpiSettingsBecomeExactlyTheRowsAndAnUnreadRowWritesNothing)
{
    const auto set = EveryKindOfFeature();
    qel::AutoSCPIAnalyzerParameters parameters;
    parameters.manufacturer = "ACME";
    parameters.serial = "SN1";
    // A setting with no matching row; a successful apply must drop it and a refused one must keep
    // it.
    parameters.settings["Stale"] = {std::int64_t{5}, -1}; // a feature the set no longer has
    const auto rows = qel::RowsFor(parameters, &set);
    // Six rows: start, stop, RBW, Points, Attenuation and Detector.
    ASSERT_EQ(rows.size(), 6u);

    std::vector<SCPIStoredValue> values;
    for (const auto& row : rows)
        values.push_back(row.value);
    values[1] = {Frequency(3e9), 3};
    values[2] = {qel::VynFeatureAuto{}, 1};

    // A row whose text did not read (Nil where a value was shown) is named
    // and changes nothing.
    for (const std::size_t bad : {std::size_t{0}, std::size_t{5}}) {
        auto broken = values;
        broken[bad].value = qel::Nil{};
        const auto refused = qel::ApplyRows(broken, rows, parameters, qel::FrequencyRangeUse::Sweep);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "Invalid value in \"" + rows[bad].label + "\".");
        ASSERT_EQ(parameters.settings.size(), 1u);
        EXPECT_TRUE(parameters.settings.contains("Stale"));
    }
    // Dropping the last value leaves Detector without one, and it is named as invalid.
    auto shorter = values;
    shorter.pop_back();
    EXPECT_EQ(qel::ApplyRows(shorter, rows, parameters, qel::FrequencyRangeUse::Sweep).error(),
              "Invalid value in \"Detector\".");

    ASSERT_TRUE(qel::ApplyRows(values, rows, parameters, qel::FrequencyRangeUse::Sweep).has_value());
    // After applying, the settings hold exactly one entry per row, while manufacturer and serial
    // are kept.
    EXPECT_EQ(parameters.settings.size(), rows.size());
    EXPECT_FALSE(parameters.settings.contains("Stale"));
    EXPECT_EQ(parameters.GetStopFrequency().Hertz(), 3e9);
    EXPECT_EQ(parameters.settings.at("Frequency Stop").unit_index, 3);
    EXPECT_EQ(parameters.settings.at("RBW").value, qel::VynValue(qel::VynFeatureAuto{}));
    EXPECT_EQ(parameters.settings.at("Points").value, qel::VynValue(std::int64_t{401}));
    EXPECT_EQ(parameters.manufacturer, "ACME");
    EXPECT_EQ(parameters.serial, "SN1");
}

// The same ranges go to all three parameter kinds. Each must give the same message, and a refused
// range writes nothing.
TEST(ParametersRows, ARangeTheScanCannotRunOverIsNamedAsTheRowsShowItAndAppliesNothing)
{
    using Use = qel::FrequencyRangeUse;
    struct Case {
        SCPIStoredValue start, stop;
        Use use;
        const char* error; // null: applied
    };
    const Case cases[] = {
        {{Frequency(120e6), 2}, {Frequency(110e6), 2}, Use::Sweep,
         "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        // Each in its own unit; -1 is the unit the row opened in.
        {{Frequency(2.5e9), 3}, {Frequency(110e6), -1}, Use::Sweep,
         "The start frequency (2.5 GHz) must be below the stop frequency (110 MHz)."},
        {{Frequency(120e6), 1}, {Frequency(0.11e9), 3}, Use::SweepOrSingleFrequency,
         "The start frequency (120000 kHz) must not be above the stop frequency (0.11 GHz)."},
        {{Frequency(10e6), 2}, {Frequency(10e6), 2}, Use::Sweep,
         "The start frequency (10 MHz) must be below the stop frequency (10 MHz)."},
        // One frequency where a heat map is made; any sweep.
        {{Frequency(10e6), 2}, {Frequency(10e6), 2}, Use::SweepOrSingleFrequency, nullptr},
        {{Frequency(1e6), 0}, {Frequency(2e6), 0}, Use::Sweep, nullptr},
    };
    const auto set = EveryKindOfFeature();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "applied");
        qel::SignalHoundBBParameters bb;
        qel::TektronixRSAParameters rsa;
        qel::AutoSCPIAnalyzerParameters scpi;
        scpi.settings["Stale"] = {std::int64_t{5}, -1};
        auto bbValues = ValuesOf(qel::RowsFor(bb));
        auto rsaValues = ValuesOf(qel::RowsFor(rsa));
        const auto scpiRows = qel::RowsFor(scpi, &set);
        auto scpiValues = ValuesOf(scpiRows);
        // Rows 0 and 1 are start and stop for every kind, so one case sets all three.
        for (auto* values : {&bbValues, &rsaValues, &scpiValues}) {
            (*values)[0] = c.start;
            (*values)[1] = c.stop;
        }
        const std::expected<void, std::string> applied[] = {
            qel::ApplyRows(bbValues, bb, c.use),
            qel::ApplyRows(rsaValues, rsa, c.use),
            qel::ApplyRows(scpiValues, scpiRows, scpi, c.use),
        };
        for (const auto& a : applied) {
            if (c.error == nullptr) {
                EXPECT_TRUE(a.has_value());
            } else {
                ASSERT_FALSE(a.has_value());
                EXPECT_EQ(a.error(), c.error);
            }
        }
        if (c.error == nullptr) {
            EXPECT_EQ(bb.GetStartFrequency(), std::get<Frequency>(c.start.value));
            EXPECT_EQ(rsa.GetStopFrequency(), std::get<Frequency>(c.stop.value));
            EXPECT_EQ(scpi.settings.at("Frequency Start").unit_index, c.start.unit_index);
        } else {
            // Nothing written.
            EXPECT_EQ(bb.GetStartFrequency(), qel::SignalHoundBBParameters{}.GetStartFrequency());
            EXPECT_EQ(rsa.GetStopFrequency(), qel::TektronixRSAParameters{}.GetStopFrequency());
            ASSERT_EQ(scpi.settings.size(), 1u);
            EXPECT_TRUE(scpi.settings.contains("Stale"));
        }
    }
}

} // namespace
