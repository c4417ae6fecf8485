/*
 * Converts feature descriptions and whole feature sets to and from ordered JSON, and answers what
 * a feature offers: its value list, whether it can be set, its defaults and its variable name.
 * Each enumeration is stored by name through a fixed table whose position is the enum's numeric
 * value, and a name that is missing or unknown reads back as that enum's None. Indices are written
 * as numbers or as the markers "unset" and "auto". A set's reader builds each feature with the
 * feature reader and appends it, so readers merge into what the target already holds rather than
 * clearing it.
 */
#include "SDX/Vyn/VynFeature.hpp"

#include "SDX/Vyn/JsonNumbers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

// JSON names, indexed by the enumeration's value. Stored in feature-set files.
constexpr std::array<std::string_view, 11> kTypeNames = {
    "discovery_only", "setup", "mode", "sweep_points", "frequency_center", "frequency_span",
    "byte_order", "power_unit", "sweep_continuous", "sweep_init", "fetch_data",
};
// NameOf and FromName treat a table position as the enum's numeric value, so each table must keep
// its enumeration's order; reordering entries changes how stored files read back.
constexpr std::array<std::string_view, 4> kSetBehaviorNames = {"normal", "provided_only", "read_only", "boolean"};
constexpr std::array<std::string_view, 3> kUnsetBehaviorNames = {"allow", "disallow", "warn"};
constexpr std::array<std::string_view, 4> kValueFormatNames = {
    "native_float32", "swapped_float32", "native_float64", "swapped_float64",
};
constexpr std::array<std::string_view, 3> kBlockFormatNames = {"length_prefixed_binary", "unprefixed_binary", "ascii"};

// The JSON key of each device mode, indexed by the mode.
constexpr std::array<std::string_view, 1> kModeKeys = {"sa"};

// Any modes value with bit 0 set is written as "all" and reads back as every bit set. A value of
// zero writes no key, and a missing key reads back as zero.
constexpr std::uint32_t kAllModes = 0xFFFFFFFFu;

// The string members of a feature in the order of its JSON form.
const std::array<std::pair<const char*, std::string VynFeature::*>, 7> kStringMembers = {{
    {"label", &VynFeature::label},
    {"variable_name", &VynFeature::variable_name},
    {"variable_auto_name", &VynFeature::variable_auto_name},
    {"command", &VynFeature::command},
    {"command_query", &VynFeature::command_query},
    {"command_auto", &VynFeature::command_auto},
    {"command_auto_query", &VynFeature::command_auto_query},
}};

// A value outside the table, such as a None placed before the first name or after the last, gives
// an empty view. Every writer here treats an empty view as "write no key"; for example, with 4
// names, value 4 is omitted.
template <typename Enum, std::size_t N>
std::string_view NameOf(const std::array<std::string_view, N>& names, Enum value) noexcept
{
    const auto index = static_cast<std::int64_t>(value);
    return index >= 0 && index < static_cast<std::int64_t>(N) ? names[static_cast<std::size_t>(index)]
                                                               : std::string_view();
}

// The position of the first matching name becomes the enum value, so "read_only" at position 2
// gives 2. A name not in the table gives none.
template <typename Enum, std::size_t N>
Enum FromName(const std::array<std::string_view, N>& names, std::string_view name, Enum none) noexcept
{
    const auto found = std::find(names.begin(), names.end(), name);
    return found != names.end() ? static_cast<Enum>(found - names.begin()) : none;
}

// An enumeration member of a feature: always assigned, none when the key is
// missing or the name unknown; a present key must hold a string.
template <typename Enum, std::size_t N>
Enum ReadEnum(const Json& json, const char* key, const std::array<std::string_view, N>& names, Enum none)
{
    const auto found = json.find(key);
    if (found == json.end())
        return none;
    return FromName(names, found->template get<std::string>(), none);
}

// kVynIndexNone writes no key, so reading the result back leaves the reader's index as it was.
void WriteIndex(Json& json, const char* key, std::int32_t index)
{
    if (index == kVynIndexUnset)
        json[key] = "unset";
    else if (index == kVynIndexAuto)
        json[key] = "auto";
    else if (index != kVynIndexNone)
        json[key] = index;
}

// The index keeps its previous value when the key is missing or holds a float, an unknown string
// or a number outside 32 bits.
void ReadIndex(const Json& json, const char* key, std::int32_t& index)
{
    const auto found = json.find(key);
    if (found == json.end())
        return;
    // The unsigned test comes first because nlohmann also reports non-negative numbers as
    // integers. Converting an unsigned value above the int64 range to int64 would turn it
    // negative, and it could then pass the signed range check.
    if (found->is_number_unsigned()) {
        // An index beyond 32 bits is no position of any list: ignored like
        // any other unusable value.
        if (const auto number = found->get<std::uint64_t>(); number <= std::numeric_limits<std::int32_t>::max())
            index = static_cast<std::int32_t>(number);
    } else if (found->is_number_integer()) {
        // The range check makes a value such as -3000000000 be ignored instead of being truncated
        // into some unrelated index.
        const auto number = found->get<std::int64_t>();
        if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max())
            index = static_cast<std::int32_t>(number);
    } else if (found->is_string()) {
        const auto& name = found->get_ref<const std::string&>();
        if (name == "unset")
            index = kVynIndexUnset;
        else if (name == "auto")
            index = kVynIndexAuto;
    }
}

} // namespace

// A Boolean feature's choices are fixed as the integers 0 and 1. The list is built once, and every
// caller shares the same reference.
const std::vector<VynValue>& GetBooleanValueList() noexcept
{
    static const std::vector<VynValue> list = {VynValue(std::int64_t{0}), VynValue(std::int64_t{1})};
    return list;
}

// A Boolean feature ignores its own values member. A read-only feature always gets an empty list,
// which makes IsSettable and MakeVariableName reject it.
const std::vector<VynValue>& VynFeature::GetValueList() const noexcept
{
    static const std::vector<VynValue> none;
    switch (set_behavior) {
    case VynFeatureSetBehavior::Boolean:
        return GetBooleanValueList();
    case VynFeatureSetBehavior::ReadOnly:
        return none;
    default:
        return values;
    }
}

// A feature is settable only with a type, a non-empty value list whose first entry is not Nil, and
// a set command.
bool VynFeature::IsSettable() const noexcept
{
    const std::vector<VynValue>& list = GetValueList();
    return type != VynFeatureType::None && set_behavior != VynFeatureSetBehavior::ReadOnly && !list.empty() &&
           !IsNil(list.front()) && !command.empty();
}

// The auto and unset markers are checked before the range test. Any other index outside the list
// falls back to the first entry; with three values and default_index 5, the result is list[0].
VynValue VynFeature::GetDefaultValue() const
{
    if (!IsSettable())
        return Nil{};
    if (default_index == kVynIndexAuto)
        return VynFeatureAuto{};
    if (default_index == kVynIndexUnset)
        return VynFeatureUnset{};
    const std::vector<VynValue>& list = GetValueList();
    if (default_index >= 0 && static_cast<std::size_t>(default_index) < list.size())
        return list[static_cast<std::size_t>(default_index)];
    return list.front();
}

// Unlike GetDefaultValue, this clamps the index into the list, so markers and other negatives
// select the first entry. With three values and default_index 7, the result is list[2]. IsSettable
// guarantees a non-empty list, so last is never negative.
VynValue VynFeature::GetDefaultListValue() const
{
    if (!IsSettable())
        return Nil{};
    const std::vector<VynValue>& list = GetValueList();
    const auto last = static_cast<std::int64_t>(list.size()) - 1;
    return list[static_cast<std::size_t>(std::clamp<std::int64_t>(default_index, 0, last))];
}

// Discovery-only and setup features carry their own names. Every other type takes the fixed
// standard name, which is empty for types that have none.
std::string_view VynFeature::GetVariableName(bool automatic) const noexcept
{
    switch (type) {
    case VynFeatureType::None:
        return {};
    case VynFeatureType::DiscoveryOnly:
    case VynFeatureType::Setup:
        return automatic ? variable_auto_name : variable_name;
    default:
        return GetStandardVariableName(type, automatic);
    }
}

// Applies the same checks as IsSettable, except that no command is needed. A setup feature
// labelled "Ref Level-2" becomes "Setup_RefLevel2", or "Setup_RefLevel2_Auto" when automatic. A
// SweepPoints feature becomes "SweepPoints" or "SweepPoints_Auto", and a type without a standard
// name gives an empty string.
std::string VynFeature::MakeVariableName(bool automatic) const
{
    const std::vector<VynValue>& list = GetValueList();
    if (type == VynFeatureType::None || set_behavior == VynFeatureSetBehavior::ReadOnly || list.empty() ||
        IsNil(list.front()))
        return {};
    const std::string_view prefix = type == VynFeatureType::DiscoveryOnly || type == VynFeatureType::Setup
                                        ? std::string_view("Setup_")
                                        : GetStandardVariableName(type, false);
    if (prefix.empty())
        return {};
    const std::string_view suffix = automatic ? "_Auto" : "";
    std::string name(prefix);
    // Only the "Setup_" prefix ends in an underscore, so only discovery-only and setup features
    // append their label. Only ASCII letters and digits are kept, and a label with none of them
    // becomes "Unnamed".
    if (prefix.back() == '_') {
        std::string body;
        for (const char c : label)
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
                body.push_back(c);
        name += body.empty() ? std::string_view("Unnamed") : std::string_view(body);
    }
    name += suffix;
    return name;
}

std::string_view GetStandardVariableName(VynFeatureType type, bool automatic) noexcept
{
    switch (type) {
    case VynFeatureType::SweepPoints:
        return automatic ? "SweepPoints_Auto" : "SweepPoints";
    case VynFeatureType::FrequencyCenter:
        return automatic ? "FrequencyCenter_Auto" : "FrequencyCenter";
    case VynFeatureType::FrequencySpan:
        return automatic ? "FrequencySpan_Auto" : "FrequencySpan";
    case VynFeatureType::PowerUnit:
        return automatic ? "PowerUnit_Auto" : "PowerUnit";
    case VynFeatureType::SweepContinuous:
        return automatic ? "SweepContinuous_Auto" : "SweepContinuous";
    default:
        return {};
    }
}

std::string_view GetDeviceModeName(VynDeviceMode mode) noexcept
{
    return mode == VynDeviceMode::SpectrumAnalyzer ? "spectrum analyzer" : "unknown";
}

std::size_t GetValueFormatSize(VynValueFormat format) noexcept
{
    return format == VynValueFormat::NativeFloat64 || format == VynValueFormat::SwappedFloat64 ? 8 : 4;
}

// Every negative index becomes kVynIndexNone; zero and above pass through unchanged.
std::int32_t ClampNegativeIndex(std::int32_t index) noexcept
{
    return index < 0 ? kVynIndexNone : index;
}

// Empty strings and enum values without a name are left out, so a default feature writes an almost
// empty object. The values are written through VynValue's own JSON conversion.
void to_json(nlohmann::ordered_json& json, const VynFeature& feature)
{
    json = Json::object();
    const auto putName = [&json](const char* key, std::string_view name) {
        if (!name.empty())
            json[key] = name;
    };
    for (const auto& [key, member] : kStringMembers)
        putName(key, feature.*member);
    putName("type", NameOf(kTypeNames, feature.type));
    putName("set_behavior", NameOf(kSetBehaviorNames, feature.set_behavior));
    putName("unset", NameOf(kUnsetBehaviorNames, feature.unset_behavior));
    WriteIndex(json, "default_index", feature.default_index);
    WriteIndex(json, "reset_index", feature.reset_index);
    if (!feature.values.empty())
        json["values"] = feature.values;
    if (feature.modes & 1u)
        json["modes"] = "all";
}

void from_json(const nlohmann::ordered_json& json, VynFeature& feature)
{
    for (const auto& [key, member] : kStringMembers)
        if (const auto found = json.find(key); found != json.end())
            feature.*member = found->get<std::string>();
    // These three members are always assigned, unlike the strings and values, which change only
    // when their key is present.
    feature.type = ReadEnum(json, "type", kTypeNames, VynFeatureType::None);
    feature.set_behavior = ReadEnum(json, "set_behavior", kSetBehaviorNames, VynFeatureSetBehavior::None);
    feature.unset_behavior = ReadEnum(json, "unset", kUnsetBehaviorNames, VynUnsetBehavior::None);
    if (const auto found = json.find("values"); found != json.end())
        feature.values = found->get<std::vector<VynValue>>();
    ReadIndex(json, "default_index", feature.default_index);
    ReadIndex(json, "reset_index", feature.reset_index);

    // A string other than "all" leaves modes unchanged. An array replaces modes with the bits of
    // the keys it recognizes and skips unknown keys.
    const auto modes = json.find("modes");
    if (modes == json.end()) {
        feature.modes = 0; // in no mode
    } else if (modes->is_string()) {
        if (modes->get_ref<const std::string&>() == "all")
            feature.modes = kAllModes;
    } else if (modes->is_array()) {
        feature.modes = 0;
        for (const Json& key : *modes) {
            const auto found = std::find(kModeKeys.begin(), kModeKeys.end(), key.get<std::string>());
            if (found != kModeKeys.end())
                feature.modes |= 1u << (found - kModeKeys.begin());
        }
    }
}

void to_json(nlohmann::ordered_json& json, const VynFeatureSet& set)
{
    json = Json::object();
    // The reader below requires a numeric version but accepts any number without comparing it.
    json["version"] = 2;

    Json modeNames = Json::object();
    for (std::size_t mode = 0; mode < kModeKeys.size(); ++mode)
        if (const auto found = set.mode_names.find(static_cast<VynDeviceMode>(mode)); found != set.mode_names.end())
            modeNames[std::string(kModeKeys[mode])] = found->second;
    json["mode_names"] = std::move(modeNames);

    Json block = Json::object();
    if (const std::string_view name = NameOf(kBlockFormatNames, set.block_format); !name.empty())
        block["type"] = name;
    block["additional_characters"] = set.additional_characters;
    if (const std::string_view name = NameOf(kValueFormatNames, set.value_format); !name.empty())
        block["value_format"] = name;
    json["block_format"] = std::move(block);

    json["features"] = set.features;
}

void from_json(const nlohmann::ordered_json& json, VynFeatureSet& set)
{
    // The at() calls throw nlohmann's out_of_range when "version", "mode_names", "block_format" or
    // "features" is missing.
    const Json& version = json.at("version");
    if (!version.is_number())
        version.get<double>(); // the library's "type must be number" error

    // Names for unknown mode keys are skipped. The known ones are stored into the existing map,
    // overwriting any earlier name for the same mode.
    for (const auto& [key, name] : json.at("mode_names").items()) {
        const auto found = std::find(kModeKeys.begin(), kModeKeys.end(), key);
        if (found != kModeKeys.end())
            set.mode_names[static_cast<VynDeviceMode>(found - kModeKeys.begin())] = name.get<std::string>();
    }

    const Json& block = json.at("block_format");
    // A key that is missing or not a string gives an empty view, which FromName turns into None.
    const auto readName = [&block](const char* key) -> std::string_view {
        const auto found = block.find(key);
        return found != block.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                          : std::string_view();
    };
    set.block_format = FromName(kBlockFormatNames, readName("type"), VynBlockFormat::None);
    // Unlike the two names, "additional_characters" is required, and at() throws when it is
    // absent.
    set.additional_characters = JsonToInt32(block.at("additional_characters"));
    set.value_format = FromName(kValueFormatNames, readName("value_format"), VynValueFormat::None);

    // Features are appended after any that the set already holds.
    for (const Json& element : json.at("features")) {
        VynFeature feature;
        from_json(element, feature);
        set.features.push_back(std::move(feature));
    }
}

} // namespace qel
