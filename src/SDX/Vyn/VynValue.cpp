#include "SDX/Vyn/VynValue.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/JsonNumbers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qel {
namespace {

constexpr std::array<std::string_view, 8> kTypeNames = {
    "Nil", "Integer", "Float", "Amplitude", "Frequency", "String", "Automatic", "Unset",
};

// The whole text must convert; from_chars skips no blanks and takes no '+'.
template <typename Number>
bool ParseWhole(std::string_view text, Number& number)
{
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end;
}

// JSON has no number for an infinity or a NaN (the library would write null,
// which no reader takes back), so these are written as strings. Each of them
// is read back only where a real number is due; the sign of a NaN is kept,
// so the usual quiet NaNs of either sign come back bit for bit.
nlohmann::ordered_json RealToJson(double number)
{
    if (std::isfinite(number))
        return number;
    if (std::isnan(number))
        return std::signbit(number) ? "-nan" : "nan";
    return number > 0 ? "inf" : "-inf";
}

double RealFromJson(const nlohmann::ordered_json& json)
{
    // Earlier builds wrote an infinity or a NaN as null. Which one it was is
    // lost, but the file must stay readable: such a value comes back as NaN.
    if (json.is_null())
        return std::numeric_limits<double>::quiet_NaN();
    if (json.is_string()) {
        const std::string& text = json.get_ref<const std::string&>();
        if (text == "inf")
            return std::numeric_limits<double>::infinity();
        if (text == "-inf")
            return -std::numeric_limits<double>::infinity();
        if (text == "nan")
            return std::numeric_limits<double>::quiet_NaN();
        if (text == "-nan")
            return -std::numeric_limits<double>::quiet_NaN();
    }
    return json.get<double>(); // any other string: the library's "type must be number" error
}

} // namespace

std::int64_t JsonToInt64(const nlohmann::ordered_json& json)
{
    if (json.is_number_unsigned()) {
        const auto number = json.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number);
    } else if (json.is_number_integer()) {
        return json.get<std::int64_t>();
    } else if (json.is_number_float()) {
        // [-2^63, 2^63) is exactly representable at both ends as doubles.
        const double number = json.get<double>();
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
    } else {
        return json.get<std::int64_t>(); // the library's "type must be number" error
    }
    throw Error("number out of the range of a 64-bit integer: " + json.dump());
}

std::int32_t JsonToInt32(const nlohmann::ordered_json& json)
{
    const std::int64_t number = JsonToInt64(json);
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw Error("number out of the range of a 32-bit integer: " + json.dump());
    return static_cast<std::int32_t>(number);
}

float NarrowToFloat(double value) noexcept
{
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::string_view VynTypeName(std::size_t index) noexcept
{
    return index < kTypeNames.size() ? kTypeNames[index] : std::string_view("Unknown");
}

bool IsTruthy(const VynValue& value) noexcept
{
    switch (value.index()) {
    case 0:
        return false;
    case 1:
        return *std::get_if<std::int64_t>(&value) != 0;
    case 2:
        return *std::get_if<double>(&value) != 0.0; // NaN is true, -0.0 false
    default:
        return true;
    }
}

VynValue ParseVynValue(std::size_t index, std::string_view text)
{
    switch (index) {
    case 1: {
        std::int64_t integer = 0;
        if (ParseWhole(text, integer))
            return integer;
        break;
    }
    case 2: {
        double number = 0.0;
        if (ParseWhole(text, number))
            return number;
        break;
    }
    case 3: {
        float level = 0.0f;
        if (ParseWhole(text, level))
            return DecibelMilliwatts(level);
        break;
    }
    case 4: {
        double hertz = 0.0;
        if (ParseWhole(text, hertz))
            return Frequency(hertz);
        break;
    }
    case 5:
        return VynString(text);
    default:
        break;
    }
    return Nil{};
}

void to_json(nlohmann::ordered_json& json, const VynValue& value)
{
    using Json = nlohmann::ordered_json;
    switch (value.index()) {
    case 1:
        json = Json{{"type", "integer"}, {"value", std::get<std::int64_t>(value)}};
        break;
    case 2:
        json = Json{{"type", "float"}, {"value", RealToJson(std::get<double>(value))}};
        break;
    case 3:
        json = Json{{"type", "amplitude"},
                    {"value", RealToJson(static_cast<double>(std::get<DecibelMilliwatts>(value).Dbm()))}};
        break;
    case 4:
        json = Json{{"type", "frequency"}, {"value", RealToJson(std::get<Frequency>(value).Hertz())}};
        break;
    case 5:
        json = std::string(std::get<VynString>(value).View());
        break;
    case 6:
        json = Json{{"type", "automatic"}};
        break;
    case 7:
        json = Json{{"type", "unset"}};
        break;
    default: // Nil, and a value that lost its alternative
        json = nullptr;
        break;
    }
}

void from_json(const nlohmann::ordered_json& json, VynValue& value)
{
    if (json.is_null()) {
        value = Nil{};
    } else if (json.is_string()) {
        value = VynString(json.get_ref<const std::string&>());
    } else if (json.is_object()) {
        const std::string type = json.at("type").get<std::string>();
        if (type == "integer")
            value = JsonToInt64(json.at("value"));
        else if (type == "float")
            value = RealFromJson(json.at("value"));
        else if (type == "amplitude")
            value = DecibelMilliwatts(NarrowToFloat(RealFromJson(json.at("value"))));
        else if (type == "frequency")
            value = Frequency(RealFromJson(json.at("value")));
        else if (type == "automatic")
            value = VynFeatureAuto{};
        else if (type == "unset")
            value = VynFeatureUnset{};
        else
            throw Error(fmt::format("unknown variant type \"{}\"", type));
    }
    // Numbers, booleans and arrays are not values: the target stays as it was.
}

} // namespace qel
