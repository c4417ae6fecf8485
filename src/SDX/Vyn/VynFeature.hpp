#pragma once

#include "SDX/Vyn/VynValue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel {

// Device modes an instrument can be switched into; bit m of a feature's mode
// mask says that the feature belongs to mode m.
enum class VynDeviceMode : std::int32_t {
    SpectrumAnalyzer = 0, // JSON key "sa"
};

// What a feature does. The numbers and the JSON names are stored in
// feature-set files: never renumber or rename.
enum class VynFeatureType : std::int32_t {
    None = -1, // never written
    DiscoveryOnly = 0,
    Setup = 1,
    Mode = 2,
    SweepPoints = 3,
    FrequencyCenter = 4,
    FrequencySpan = 5,
    ByteOrder = 6,
    PowerUnit = 7,
    SweepContinuous = 8,
    SweepInit = 9,
    FetchData = 10,
};

enum class VynFeatureSetBehavior : std::int32_t {
    None = -1,
    Normal = 0,       // any value
    ProvidedOnly = 1, // only values of the value list
    ReadOnly = 2,     // never set
    Boolean = 3,      // on/off: the boolean value list
};

// Whether the editors let a setting be left unset.
enum class VynUnsetBehavior : std::int32_t {
    None = -1,
    Allow = 0,
    Disallow = 1,
    Warn = 2,
};

// Encoding of one trace value; "native" is this computer's byte order.
enum class VynValueFormat : std::uint8_t {
    NativeFloat32 = 0,
    SwappedFloat32 = 1,
    NativeFloat64 = 2,
    SwappedFloat64 = 3,
    None = 255,
};

// Layout of fetched trace data.
enum class VynBlockFormat : std::int32_t {
    None = -1,
    LengthPrefixedBinary = 0, // IEEE 488.2 definite-length block: '#', digit count, length, data
    UnprefixedBinary = 1,
    Ascii = 2,
};

// Encodings of default_index and reset_index besides list positions.
inline constexpr std::int32_t kVynIndexNone = -1;  // no choice: the first value
inline constexpr std::int32_t kVynIndexUnset = -2; // the setting's default is Unset
inline constexpr std::int32_t kVynIndexAuto = -3;  // the setting's default is Automatic

// One thing the program can do to an SCPI instrument: a setting to set or
// query, a mode switch, a sweep start or a trace fetch, as Vyn templates.
// A plain value; copies share nothing.
struct VynFeature {
    std::string label;              // shown to the user; key in a settings map
    std::string group;              // groups alternative setup candidates; never stored in JSON
    std::string command;            // sets the value (sweep_init: starts; mode: switches)
    std::string command_query;      // asks for the value (fetch_data: the trace)
    std::string command_auto;       // switches automatic mode on or off
    std::string command_auto_query; // asks whether automatic mode is on
    std::string variable_name;      // variable of the value (discovery_only and setup)
    std::string variable_auto_name; // variable of the automatic flag (same types)
    VynFeatureType type = VynFeatureType::Setup;
    VynFeatureSetBehavior set_behavior = VynFeatureSetBehavior::None;
    VynUnsetBehavior unset_behavior = VynUnsetBehavior::None;
    std::int32_t default_index = kVynIndexNone;
    std::int32_t reset_index = kVynIndexNone; // kept and stored; nothing computes with it
    std::vector<VynValue> values;
    std::uint32_t modes = 0xFFFFFFFFu;

    // The values the setting may take: the boolean list for boolean features,
    // none for read-only ones, else the feature's own.
    const std::vector<VynValue>& GetValueList() const noexcept;

    bool IsSettable() const noexcept;
    // The value used when a setting has no value of its own.
    VynValue GetDefaultValue() const;
    // The value-list entry that a value editor preselects.
    VynValue GetDefaultListValue() const;
    // The variable that the templates read at run time.
    std::string_view GetVariableName(bool automatic) const noexcept;
    // The default for variable_name / variable_auto_name.
    std::string MakeVariableName(bool automatic) const;
};

// Everything known about one instrument.
struct VynFeatureSet {
    std::unordered_map<VynDeviceMode, std::string> mode_names; // the instrument's own mode names
    std::vector<VynFeature> features;                          // discovery order; the first of a type wins
    VynBlockFormat block_format = VynBlockFormat::None;
    VynValueFormat value_format = VynValueFormat::None;
    // After the data block: -1 a terminating newline, 0 nothing, n > 0 that many bytes.
    std::int32_t additional_characters = -1;
};

// Integer 0 and Integer 1, shared by every boolean feature.
const std::vector<VynValue>& GetBooleanValueList() noexcept;

std::string_view GetStandardVariableName(VynFeatureType type, bool automatic) noexcept;
std::string_view GetDeviceModeName(VynDeviceMode mode) noexcept;
std::size_t GetValueFormatSize(VynValueFormat format) noexcept;
// The index, or -1 for every negative index.
std::int32_t ClampNegativeIndex(std::int32_t index) noexcept;

// JSON form of feature-set files ("version" 2). Reading fills a
// default-constructed record; a missing required key or a member of the wrong
// kind throws (nlohmann's errors name the key or the kind) and leaves the
// record partly filled, to be discarded. Unknown enumeration names read as
// none.
void to_json(nlohmann::ordered_json& json, const VynFeature& feature);
void from_json(const nlohmann::ordered_json& json, VynFeature& feature);
void to_json(nlohmann::ordered_json& json, const VynFeatureSet& set);
void from_json(const nlohmann::ordered_json& json, VynFeatureSet& set);

} // namespace qel
