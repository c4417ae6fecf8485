#pragma once

#include "SDX/Base/Units.hpp"
#include "SDX/Vyn/VynString.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

namespace qel {

struct Nil {
    friend constexpr bool operator==(Nil, Nil) noexcept { return true; }
};

// The setting is left on the instrument's automatic mode.
struct VynFeatureAuto {
    friend constexpr bool operator==(VynFeatureAuto, VynFeatureAuto) noexcept { return true; }
};

// The setting is explicitly not set.
struct VynFeatureUnset {
    friend constexpr bool operator==(VynFeatureUnset, VynFeatureUnset) noexcept { return true; }
};

// The value of the Vyn language and of every SCPI instrument setting.
//
// The alternative indexes are part of stored data: analyzer parameters in
// project files write the index byte before the payload, and editors select
// by it. Never reorder or insert alternatives.
//   0 Nil, 1 Integer, 2 Float, 3 Amplitude, 4 Frequency, 5 String,
//   6 Automatic, 7 Unset
using VynValue = std::variant<Nil, std::int64_t, double, DecibelMilliwatts, Frequency, VynString,
                              VynFeatureAuto, VynFeatureUnset>;

static_assert(std::variant_size_v<VynValue> == 8);
static_assert(std::is_same_v<std::variant_alternative_t<4, VynValue>, Frequency>);

// Display name of an alternative index ("Nil" ... "Unset"); "Unknown" for any
// other index, including std::variant_npos.
std::string_view VynTypeName(std::size_t index) noexcept;

inline bool IsNil(const VynValue& value) noexcept
{
    return std::holds_alternative<Nil>(value);
}

// Nil, Integer 0 and a Float equal to 0.0 are false; every other value is
// true, an empty String, a zero Frequency, Automatic and Unset included.
bool IsTruthy(const VynValue& value) noexcept;

// A value of alternative index parsed from the whole text (no blanks skipped,
// no unit suffixes); Nil when the text does not convert or the alternative
// carries no payload. Never throws on bad text.
VynValue ParseVynValue(std::size_t index, std::string_view text);

// JSON form inside feature-set files: null, a plain string, or
// {"type": "integer"|"float"|"amplitude"|"frequency"|"automatic"|"unset",
//  "value": number}. A Float, Amplitude or Frequency that is infinite or NaN
// has no JSON number: its "value" is the string "inf", "-inf", "nan" or
// "-nan", which reading accepts for these three types only. Reading an
// unknown type name throws qel::Error; reading a number, boolean or array
// leaves the value unchanged.
void to_json(nlohmann::ordered_json& json, const VynValue& value);
void from_json(const nlohmann::ordered_json& json, VynValue& value);

} // namespace qel
