/*
 * Tests VynFeature and VynFeatureSet. The cases cover a default feature, when a feature counts as
 * settable, how default_index resolves to a value, generated variable names and small helpers.
 * They also cover the JSON forms that to_json writes and from_json reads. Feature builds a feature
 * from the fields the tests vary, and ReadFeature parses text into a fresh feature. Reading one
 * feature is lenient: odd modes shapes, bad indexes and unknown enum text fall back to fixed
 * values. Wrongly typed fields throw nlohmann's type_error. A feature set additionally requires
 * its four top-level keys and a block character count.
 */
#include "SDX/Vyn/VynFeature.hpp"

#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using qel::VynFeature;
using qel::VynFeatureSet;
using qel::VynFeatureSetBehavior;
using qel::VynFeatureType;
using qel::VynValue;
using Json = nlohmann::ordered_json;

// The default command contains text, so a built feature is settable unless a test passes an empty
// command.
VynFeature Feature(VynFeatureType type, VynFeatureSetBehavior behavior, std::vector<VynValue> values,
                   std::string command = "CMD {x}", std::string label = {})
{
    VynFeature feature;
    feature.type = type;
    feature.set_behavior = behavior;
    feature.values = std::move(values);
    feature.command = std::move(command);
    feature.label = std::move(label);
    return feature;
}

VynFeature ReadFeature(const char* text)
{
    // from_json writes its own defaults for absent keys instead of keeping the target's. Reading
    // {} gives modes 0 and type None, while a default-constructed feature has every mode and type
    // Setup.
    VynFeature feature;
    qel::from_json(Json::parse(text), feature);
    return feature;
}

// Three distinct integers make it visible which index a default resolves to: first, middle or
// last.
const std::vector<VynValue> kThree = {std::int64_t{10}, std::int64_t{20}, std::int64_t{30}};

TEST(VynFeatureTest, DefaultFeatureIsAnUnsettableSetupFeatureInEveryMode)
{
    const VynFeature feature;
    EXPECT_EQ(feature.type, VynFeatureType::Setup);
    EXPECT_EQ(feature.modes, 0xFFFFFFFFu);
    EXPECT_TRUE(feature.values.empty());
    // With an empty command and no values, a default feature is not settable and both of its
    // default values are Nil.
    EXPECT_FALSE(feature.IsSettable());
    EXPECT_TRUE(qel::IsNil(feature.GetDefaultValue()));
    EXPECT_TRUE(qel::IsNil(feature.GetDefaultListValue()));
}

TEST(VynFeatureTest, Settable)
{
    struct Case {
        VynFeature feature;
        bool settable;
    };
    // In these cases a feature is settable only with a type other than None, a non-empty command,
    // no Nil among its values, and a behaviour other than ReadOnly. A Boolean feature needs no
    // values. SweepPoints is settable even with behaviour None.
    const std::vector<Case> cases = {
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, kThree), true},
        {Feature(VynFeatureType::None, VynFeatureSetBehavior::Normal, kThree), false},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, kThree, ""), false},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, {qel::Nil{}, std::int64_t{1}}), false},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::ReadOnly, kThree), false},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Boolean, {}), true},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Boolean, {}, ""), false},
        {Feature(VynFeatureType::SweepPoints, VynFeatureSetBehavior::None, kThree), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].feature.IsSettable(), cases[i].settable) << i;
}

TEST(VynFeatureTest, DefaultValues)
{
    struct Case {
        VynFeatureSetBehavior behavior;
        std::vector<VynValue> values;
        std::int32_t defaultIndex;
        VynValue value;
        VynValue listValue;
    };
    // With three values, index 9 gives the first value (10) from GetDefaultValue but the last (30)
    // from GetDefaultListValue. A negative index makes the list value the first entry, or 0 for
    // Boolean. For Boolean, -3 yields VynFeatureAuto, and 7 yields 0 as the value but 1 as the
    // list value. -2 yields the unset marker for Normal, and ReadOnly yields Nil for both.
    const std::vector<Case> cases = {
        {VynFeatureSetBehavior::Boolean, {}, 1, std::int64_t{1}, std::int64_t{1}},
        {VynFeatureSetBehavior::Boolean, {}, 7, std::int64_t{0}, std::int64_t{1}},
        {VynFeatureSetBehavior::Boolean, {}, -3, qel::VynFeatureAuto{}, std::int64_t{0}},
        {VynFeatureSetBehavior::Normal, kThree, -2, qel::VynFeatureUnset{}, std::int64_t{10}},
        {VynFeatureSetBehavior::Normal, kThree, -1, std::int64_t{10}, std::int64_t{10}},
        {VynFeatureSetBehavior::Normal, kThree, 1, std::int64_t{20}, std::int64_t{20}},
        {VynFeatureSetBehavior::Normal, kThree, 9, std::int64_t{10}, std::int64_t{30}},
        {VynFeatureSetBehavior::ReadOnly, kThree, 1, qel::Nil{}, qel::Nil{}},
    };
    for (const Case& c : cases) {
        VynFeature feature = Feature(VynFeatureType::Setup, c.behavior, c.values);
        feature.default_index = c.defaultIndex;
        EXPECT_EQ(feature.GetDefaultValue(), c.value) << c.defaultIndex;
        EXPECT_EQ(feature.GetDefaultListValue(), c.listValue) << c.defaultIndex;
    }
}

TEST(VynFeatureTest, VariableNames)
{
    struct Case {
        VynFeature feature;
        std::string made;
        std::string madeAuto;
    };
    // A setup feature's name is "Setup_" followed by the label with spaces and punctuation
    // removed. For example, "RBW Filter (Type-2)" becomes "Setup_RBWFilterType2". A label with
    // nothing usable gives Setup_Unnamed, and DiscoveryOnly takes the Setup_ prefix too. Standard
    // types use the type's name whatever the label. Mode, ReadOnly, empty or Nil values and type
    // None give an empty name.
    const std::vector<Case> cases = {
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, kThree, "", "RBW Filter (Type-2)"),
         "Setup_RBWFilterType2", "Setup_RBWFilterType2_Auto"},
        {Feature(VynFeatureType::DiscoveryOnly, VynFeatureSetBehavior::Boolean, {}, "", "\xC3\xA9 !"),
         "Setup_Unnamed", "Setup_Unnamed_Auto"},
        {Feature(VynFeatureType::SweepPoints, VynFeatureSetBehavior::Normal, kThree, "", "Points"), "SweepPoints",
         "SweepPoints_Auto"},
        {Feature(VynFeatureType::FrequencyCenter, VynFeatureSetBehavior::Normal, kThree), "FrequencyCenter",
         "FrequencyCenter_Auto"},
        {Feature(VynFeatureType::SweepContinuous, VynFeatureSetBehavior::Boolean, {}), "SweepContinuous",
         "SweepContinuous_Auto"},
        {Feature(VynFeatureType::Mode, VynFeatureSetBehavior::Normal, kThree), "", ""},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::ReadOnly, kThree, "", "Att"), "", ""},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, {}, "", "Att"), "", ""},
        {Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, {qel::Nil{}}, "", "Att"), "", ""},
        {Feature(VynFeatureType::None, VynFeatureSetBehavior::Normal, kThree, "", "Att"), "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.feature.MakeVariableName(false), c.made) << c.feature.label;
        EXPECT_EQ(c.feature.MakeVariableName(true), c.madeAuto) << c.feature.label;
    }

    VynFeature setup = Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal, kThree);
    setup.variable_name = "Mine";
    setup.variable_auto_name = "Mine_A";
    // For a Setup feature the stored names win over generated ones.
    EXPECT_EQ(setup.GetVariableName(false), "Mine");
    EXPECT_EQ(setup.GetVariableName(true), "Mine_A");
    setup.type = VynFeatureType::FrequencySpan;
    // Once the type is a standard one, its standard name replaces the stored variable_name.
    // FetchData and None give an empty name.
    EXPECT_EQ(setup.GetVariableName(false), "FrequencySpan");
    EXPECT_EQ(setup.GetVariableName(true), "FrequencySpan_Auto");
    setup.type = VynFeatureType::FetchData;
    EXPECT_EQ(setup.GetVariableName(false), "");
    setup.type = VynFeatureType::None;
    EXPECT_EQ(setup.GetVariableName(false), "");
    EXPECT_EQ(qel::GetStandardVariableName(VynFeatureType::PowerUnit, true), "PowerUnit_Auto");
    EXPECT_EQ(qel::GetStandardVariableName(VynFeatureType::Setup, false), "");
}

TEST(VynFeatureTest, SmallHelpers)
{
    EXPECT_EQ(qel::GetDeviceModeName(qel::VynDeviceMode::SpectrumAnalyzer), "spectrum analyzer");
    // A mode value with no known name gives "unknown" instead of throwing.
    EXPECT_EQ(qel::GetDeviceModeName(static_cast<qel::VynDeviceMode>(1)), "unknown");
    EXPECT_EQ(qel::GetValueFormatSize(qel::VynValueFormat::NativeFloat32), 4u);
    EXPECT_EQ(qel::GetValueFormatSize(qel::VynValueFormat::SwappedFloat32), 4u);
    EXPECT_EQ(qel::GetValueFormatSize(qel::VynValueFormat::NativeFloat64), 8u);
    EXPECT_EQ(qel::GetValueFormatSize(qel::VynValueFormat::SwappedFloat64), 8u);
    // None falls back to a size of 4. ClampNegativeIndex maps every negative index to -1 and
    // leaves zero and positive indexes unchanged.
    EXPECT_EQ(qel::GetValueFormatSize(qel::VynValueFormat::None), 4u);
    EXPECT_EQ(qel::ClampNegativeIndex(-3), -1);
    EXPECT_EQ(qel::ClampNegativeIndex(0), 0);
    EXPECT_EQ(qel::ClampNegativeIndex(5), 5);
    EXPECT_EQ(qel::GetBooleanValueList(), (std::vector<VynValue>{std::int64_t{0}, std::int64_t{1}}));
}

TEST(VynFeatureTest, FeatureJsonForm)
{
    VynFeature feature;
    feature.label = "Detector";
    // group is set only to show that it is never written. The expected text has no group key.
    feature.group = "never written";
    feature.command = "DET {Setup_Detector}";
    feature.command_query = "DET?";
    feature.command_auto = "DET:AUTO {Setup_Detector_Auto}";
    feature.command_auto_query = "DET:AUTO?";
    feature.variable_name = "Setup_Detector";
    feature.variable_auto_name = "Setup_Detector_Auto";
    feature.set_behavior = VynFeatureSetBehavior::ProvidedOnly;
    feature.unset_behavior = qel::VynUnsetBehavior::Warn;
    feature.default_index = qel::kVynIndexAuto;
    feature.reset_index = 1;
    feature.values = {qel::VynString("POS"), qel::VynString("RMS")};
    // Keys appear in a fixed order. The auto index is written as "auto", and an all-ones mask as
    // "all".
    const std::string expected =
        R"({"label":"Detector","variable_name":"Setup_Detector","variable_auto_name":"Setup_Detector_Auto",)"
        R"("command":"DET {Setup_Detector}","command_query":"DET?","command_auto":"DET:AUTO {Setup_Detector_Auto}",)"
        R"("command_auto_query":"DET:AUTO?","type":"setup","set_behavior":"provided_only","unset":"warn",)"
        R"("default_index":"auto","reset_index":1,"values":["POS","RMS"],"modes":"all"})";
    EXPECT_EQ(Json(feature).dump(), expected);

    // Reading back restores every mode and leaves group empty, and writing again gives identical
    // text.
    const VynFeature back = ReadFeature(expected.c_str());
    EXPECT_EQ(Json(back).dump(), expected);
    EXPECT_EQ(back.group, "");
    EXPECT_EQ(back.modes, 0xFFFFFFFFu);
    EXPECT_EQ(back.default_index, qel::kVynIndexAuto);

    VynFeature bare;
    bare.type = VynFeatureType::None;
    bare.modes = 2;
    bare.default_index = qel::kVynIndexUnset;
    // Fields at None, empty or default values are left out. The mask 2 leaves no entry at all, so
    // reading this text back gives modes 0 and behaviour None.
    EXPECT_EQ(Json(bare).dump(), R"({"default_index":"unset"})");
    const VynFeature bareBack = ReadFeature(R"({"default_index":"unset"})");
    EXPECT_EQ(bareBack.modes, 0u);
    EXPECT_EQ(bareBack.type, VynFeatureType::None);
    EXPECT_EQ(bareBack.set_behavior, VynFeatureSetBehavior::None);
    EXPECT_EQ(bareBack.default_index, qel::kVynIndexUnset);
}

TEST(VynFeatureTest, FeatureReadingRules)
{
    // Any modes value that is not an array (a string, a number or an object) reads as every mode.
    // An array becomes a mask of the known names, skipping unknown ones. An empty array or a
    // missing key gives 0.
    EXPECT_EQ(ReadFeature(R"({"modes":"sa"})").modes, 0xFFFFFFFFu);
    EXPECT_EQ(ReadFeature(R"({"modes":5})").modes, 0xFFFFFFFFu);
    EXPECT_EQ(ReadFeature(R"({"modes":{}})").modes, 0xFFFFFFFFu);
    EXPECT_EQ(ReadFeature(R"({"modes":["sa","xx"]})").modes, 1u);
    EXPECT_EQ(ReadFeature(R"({"modes":[]})").modes, 0u);
    EXPECT_EQ(ReadFeature(R"({})").modes, 0u);

    // An integer index is kept. "Auto" is matched in any case and gives -1, as do a fractional
    // number and a value beyond 32 bits. "unset" gives -2.
    EXPECT_EQ(ReadFeature(R"({"default_index":2})").default_index, 2);
    EXPECT_EQ(ReadFeature(R"({"default_index":"Auto"})").default_index, -1);
    EXPECT_EQ(ReadFeature(R"({"default_index":2.5})").default_index, -1);
    EXPECT_EQ(ReadFeature(R"({"default_index":4294967296})").default_index, -1);
    EXPECT_EQ(ReadFeature(R"({"reset_index":"unset"})").reset_index, -2);

    EXPECT_EQ(ReadFeature(R"({"type":"fetch_data"})").type, VynFeatureType::FetchData);
    // Type names are matched exactly, unlike "Auto" above. "Setup" with a capital, an empty string
    // and a missing key all read as None.
    EXPECT_EQ(ReadFeature(R"({"type":"Setup"})").type, VynFeatureType::None);
    EXPECT_EQ(ReadFeature(R"({"type":""})").type, VynFeatureType::None);
    EXPECT_EQ(ReadFeature(R"({})").type, VynFeatureType::None);
    EXPECT_EQ(ReadFeature(R"({"set_behavior":"boolean"})").set_behavior, VynFeatureSetBehavior::Boolean);
    EXPECT_EQ(ReadFeature(R"({"unset":"disallow"})").unset_behavior, qel::VynUnsetBehavior::Disallow);

    // A bare number and null both read as Nil. Only an object naming its type yields a value.
    EXPECT_EQ(ReadFeature(R"({"values":[1,{"type":"integer","value":4},null]})").values,
              (std::vector<VynValue>{qel::Nil{}, std::int64_t{4}, qel::Nil{}}));

    const std::vector<std::pair<const char*, std::string>> errors = {
        {R"({"label":5})", "type must be string, but is number"},
        {R"({"type":3})", "type must be string, but is number"},
        {R"({"unset":null})", "type must be string, but is null"},
        {R"({"values":{}})", "type must be array, but is object"},
        {R"({"modes":["sa",1]})", "type must be string, but is number"},
    };
    for (const auto& [text, message] : errors) {
        try {
            ReadFeature(text);
            ADD_FAILURE() << text;
        } catch (const nlohmann::json::type_error& error) {
            // Only the tail is compared, because nlohmann puts an error id in front of the
            // message.
            EXPECT_TRUE(std::string(error.what()).ends_with(message)) << error.what();
        }
    }
}

VynFeatureSet SampleSet()
{
    VynFeatureSet set;
    set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
    set.block_format = qel::VynBlockFormat::LengthPrefixedBinary;
    set.value_format = qel::VynValueFormat::SwappedFloat32;
    set.additional_characters = 1;
    VynFeature center = Feature(VynFeatureType::FrequencyCenter, VynFeatureSetBehavior::Normal,
                                {qel::Frequency(1e9)}, "FREQ:CENT {FrequencyCenter}", "Center");
    // The group is set so that the set's JSON form can show it is dropped.
    center.group = "lost";
    set.features.push_back(center);
    set.features.push_back(Feature(VynFeatureType::FetchData, VynFeatureSetBehavior::None, {}, "", "Fetch"));
    set.features.back().command_query = "TRAC? TRACE1";
    return set;
}

TEST(VynFeatureTest, FeatureSetJsonForm)
{
    // A set is written as version 2 with mode names keyed by short name and a block_format object
    // holding the count and the formats. Its features follow, each value as an object with its
    // type.
    const std::string expected =
        R"({"version":2,"mode_names":{"sa":"SA"},)"
        R"("block_format":{"type":"length_prefixed_binary","additional_characters":1,"value_format":"swapped_float32"},)"
        R"("features":[{"label":"Center","command":"FREQ:CENT {FrequencyCenter}","type":"frequency_center",)"
        R"("set_behavior":"normal","values":[{"type":"frequency","value":1000000000.0}],"modes":"all"},)"
        R"({"label":"Fetch","command_query":"TRAC? TRACE1","type":"fetch_data","modes":"all"}]})";
    EXPECT_EQ(Json(SampleSet()).dump(), expected);

    VynFeatureSet back;
    qel::from_json(Json::parse(expected), back);
    EXPECT_EQ(Json(back).dump(), expected);
    EXPECT_EQ(back.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), "SA");
    EXPECT_EQ(back.block_format, qel::VynBlockFormat::LengthPrefixedBinary);
    EXPECT_EQ(back.value_format, qel::VynValueFormat::SwappedFloat32);
    EXPECT_EQ(back.additional_characters, 1);
    ASSERT_EQ(back.features.size(), 2u);
    EXPECT_EQ(back.features[0].group, "");
    EXPECT_EQ(back.features[0].values, (std::vector<VynValue>{qel::Frequency(1e9)}));

    const VynFeatureSet empty;
    const std::string emptyText =
        R"({"version":2,"mode_names":{},"block_format":{"additional_characters":-1},"features":[]})";
    // An empty set still writes all four top-level keys. block_format keeps the count -1 and
    // leaves out its None formats.
    EXPECT_EQ(Json(empty).dump(), emptyText);
    VynFeatureSet emptyBack;
    emptyBack.block_format = qel::VynBlockFormat::Ascii;
    qel::from_json(Json::parse(emptyText), emptyBack);
    // The Ascii set before reading is overwritten with None, because from_json resets fields that
    // the text leaves out.
    EXPECT_EQ(emptyBack.block_format, qel::VynBlockFormat::None);
    EXPECT_EQ(emptyBack.value_format, qel::VynValueFormat::None);
}

TEST(VynFeatureTest, FeatureSetWithInfiniteOrNaNValuesReadsBackWhole)
{
    // One feature offers values that JSON numbers cannot carry; the set is
    // written to text and read back with every feature and value.
    VynFeatureSet set = SampleSet();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const qel::DecibelMilliwatts lowest(-std::numeric_limits<float>::infinity());
    set.features.insert(set.features.begin() + 1, Feature(VynFeatureType::Setup, VynFeatureSetBehavior::Normal,
                                                          {qel::Frequency(inf), 2.5, nan, lowest}, "SETUP {x}", "Odd"));
    const std::string text = Json(set).dump();
    // Non-finite numbers are written as the strings "inf", "nan" and "-inf", with a type tag per
    // value: frequency, float or amplitude.
    EXPECT_NE(text.find(R"([{"type":"frequency","value":"inf"},{"type":"float","value":2.5},)"
                        R"({"type":"float","value":"nan"},{"type":"amplitude","value":"-inf"}])"),
              std::string::npos)
        << text;

    VynFeatureSet back;
    qel::from_json(Json::parse(text), back);
    ASSERT_EQ(back.features.size(), 3u);
    EXPECT_EQ(back.features[0].label, "Center");
    EXPECT_EQ(back.features[0].values, (std::vector<VynValue>{qel::Frequency(1e9)}));
    EXPECT_EQ(back.features[2].label, "Fetch");
    EXPECT_EQ(back.features[2].command_query, "TRAC? TRACE1");

    const std::vector<VynValue>& values = back.features[1].values;
    EXPECT_EQ(back.features[1].label, "Odd");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0], VynValue(qel::Frequency(inf)));
    EXPECT_EQ(values[1], VynValue(2.5));
    // NaN never equals itself, so the value is checked with isnan instead of ==.
    ASSERT_TRUE(std::holds_alternative<double>(values[2]));
    EXPECT_TRUE(std::isnan(std::get<double>(values[2])));
    EXPECT_EQ(values[3], VynValue(lowest));
    EXPECT_EQ(Json(back).dump(), text); // and writes the same text again
}

TEST(VynFeatureTest, FeatureSetReadingRules)
{
    VynFeatureSet set;
    qel::from_json(Json::parse(R"({"version":1.5,"mode_names":{"xx":"X","sa":"Spec"},)"
                               R"("block_format":{"type":"binary","additional_characters":0,"value_format":7},)"
                               R"("features":[{},{"type":"sweep_init"}]})"),
                   set);
    // Reading a set is lenient. A fractional version is accepted and the unknown mode name "xx" is
    // dropped. Unknown block type text and a numeric value_format both read as None, and an empty
    // feature object is accepted.
    EXPECT_EQ(set.mode_names.size(), 1u);
    EXPECT_EQ(set.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), "Spec");
    EXPECT_EQ(set.block_format, qel::VynBlockFormat::None);
    EXPECT_EQ(set.value_format, qel::VynValueFormat::None);
    EXPECT_EQ(set.additional_characters, 0);
    ASSERT_EQ(set.features.size(), 2u);
    EXPECT_EQ(set.features[1].type, VynFeatureType::SweepInit);

    const Json valid = Json(SampleSet());
    // Removing any one of the four top-level keys throws out_of_range, and the message quotes the
    // missing key's name.
    for (const char* key : {"version", "mode_names", "block_format", "features"}) {
        Json damaged = valid;
        damaged.erase(key);
        VynFeatureSet target;
        try {
            qel::from_json(damaged, target);
            ADD_FAILURE() << key;
        } catch (const nlohmann::json::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find(std::string("'") + key + "'"), std::string::npos) << error.what();
        }
    }
    Json noCount = valid;
    noCount["block_format"].erase("additional_characters");
    VynFeatureSet target;
    // additional_characters is required inside block_format as well.
    EXPECT_THROW(qel::from_json(noCount, target), nlohmann::json::out_of_range);

    Json textVersion = valid;
    textVersion["version"] = "2";
    try {
        qel::from_json(textVersion, target);
        ADD_FAILURE();
    } catch (const nlohmann::json::type_error& error) {
        // version must be a JSON number. The string "2" throws type_error even though it spells
        // the right number.
        EXPECT_TRUE(std::string(error.what()).ends_with("type must be number, but is string")) << error.what();
    }
    Json hugeCount = valid;
    hugeCount["block_format"]["additional_characters"] = 1e300;
    // 1e300 cannot be stored as a character count, so reading it throws qel::Error instead of
    // storing a wrapped value.
    EXPECT_THROW(qel::from_json(hugeCount, target), qel::Error);
    Json badMode = valid;
    badMode["mode_names"]["sa"] = 1;
    // A mode name must be a string; a number throws type_error.
    EXPECT_THROW(qel::from_json(badMode, target), nlohmann::json::type_error);
}

} // namespace
