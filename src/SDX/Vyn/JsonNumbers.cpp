/*
 * Converts JSON numbers to 64-bit and 32-bit integers by checking each numeric kind against the
 * target range before casting, and throws qel::Error with the JSON text when a value does not fit.
 * The 32-bit form narrows the 64-bit result. A separate helper narrows doubles to float,
 * saturating to infinity.
 */
#include "SDX/Vyn/JsonNumbers.hpp"

#include "SDX/Base/Error.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace qel {

std::int64_t JsonToInt64(const nlohmann::ordered_json& json)
{
    if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        // An unsigned value above the int64 maximum, such as 2^63, falls through to the range
        // error below.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number);
    } else if (json.is_number_integer()) {
        return json.get<std::int64_t>();
    } else if (json.is_number_float()) {
        // [-2^63, 2^63) is exactly representable at both ends as doubles.
        const double number = json.get<double>();
        // The upper bound is exclusive because 2^63 itself does not fit. NaN fails both
        // comparisons and reaches the error. The cast truncates toward zero, so -1.7 gives -1.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
    } else {
        // Reached for strings, booleans, null and structured values, which get<std::int64_t>
        // rejects with its own exception.
        return json.get<std::int64_t>(); // the library's "type must be number" error
    }
    throw Error("number out of the range of a 64-bit integer: " + json.dump());
}

std::int32_t JsonToInt32(const nlohmann::ordered_json& json)
{
    const std::int64_t number = JsonToInt64(json);
    // The 64-bit check runs first, so 3e9 passes it and is refused here, while 1e20 is refused by
    // JsonToInt64.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw Error("number out of the range of a 32-bit integer: " + json.dump());
    return static_cast<std::int32_t>(number);
}

float NarrowToFloat(double value) noexcept
{
    // Only finite values are clamped; NaN and the infinities go straight to the cast. For example,
    // 1e39 gives +infinity and -1e39 gives -infinity.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace qel
