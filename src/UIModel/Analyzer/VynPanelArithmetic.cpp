/*
 * Converts between stored setting values and the value panel's text and unit index, using C-locale
 * number text, and steps the spin button through value, automatic and unset. DisplayOf picks a
 * text and unit for each value kind, and ReadValue reverses this for a kind index and the selected
 * unit. The unit order in kPowerUnits and kFrequencyUnits is shared by both directions and by
 * UnitNames. Parsing goes through from_chars and formatting through to_chars, and neither consults
 * the locale.
 */
#include "UIModel/Analyzer/VynPanelArithmetic.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <variant>

namespace qel {
namespace vyn_panel {

namespace {

// The order gives the unit index: 0 is plain dBm and 1 is the offset unit that DisplayOf and
// ReadValue convert with kDbuvOffset.
constexpr std::array<std::string_view, 2> kPowerUnits{"dBm", "dB\xC2\xB5V"};
// Index i means a scale of 1000 to the power i, matching kScale in ReadValue and the divisors in
// DisplayOf.
constexpr std::array<std::string_view, 4> kFrequencyUnits{"Hz", "kHz", "MHz", "GHz"};

std::string_view Trim(std::string_view text) noexcept
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text) noexcept
{
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters or a value out of the type's range give nullopt; for the integer type,
    // "1.5" stops at the point and is refused.
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::span<const std::string_view> UnitNames(UnitList list) noexcept
{
    switch (list) {
    case UnitList::Power:
        return kPowerUnits;
    case UnitList::Frequency:
        return kFrequencyUnits;
    case UnitList::None:
        break;
    }
    return {};
}

std::int32_t FrequencyUnitFor(double hertz) noexcept
{
    // The thresholds are inclusive: exactly 1e6 Hz picks MHz, and 999999 Hz picks kHz.
    if (hertz >= 1e9)
        return 3;
    if (hertz >= 1e6)
        return 2;
    if (hertz >= 1e3)
        return 1;
    return 0;
}

std::optional<double> ParseCDouble(std::string_view text) noexcept
{
    return ParseWhole<double>(text);
}

std::optional<std::int64_t> ParseCLongLong(std::string_view text) noexcept
{
    return ParseWhole<std::int64_t>(text);
}

namespace {

template <typename T>
std::string FormatShortestFixed(T value)
{
    // Fixed notation: the field's number validator rewrites an exponent as
    // fixed digits when the field loses the focus. The longest such text of
    // a double (its smallest subnormal) has 1074 fraction digits.
    std::array<char, 1100> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    // to_chars fails only when the buffer is too short, and the fmt text is used then.
    if (error != std::errc{})
        return fmt::format("{}", value);
    return std::string(buffer.data(), end);
}

} // namespace

std::string FormatCDouble(double value)
{
    return FormatShortestFixed(value);
}

std::string FormatCFloat(float value)
{
    return FormatShortestFixed(value);
}

int FractionDigits(std::string_view text) noexcept
{
    // Only the first '.' counts, and counting stops at the first non-digit, so "1.25e3" gives 2.
    const auto point = text.find('.');
    if (point == std::string_view::npos)
        return 0;
    int digits = 0;
    for (std::size_t i = point + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        ++digits;
    return digits;
}

Display DisplayOf(const SCPIStoredValue& stored)
{
    Display display;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                display.text = fmt::format("{}", value);
            } else if constexpr (std::is_same_v<T, double>) {
                display.text = FormatCDouble(value);
            } else if constexpr (std::is_same_v<T, DecibelMilliwatts>) {
                display.units = UnitList::Power;
                // Unit index 1 selects the second power unit and shows the dBm value plus
                // kDbuvOffset; any other index, -1 included, shows plain dBm.
                if (stored.unit_index == 1) {
                    display.unit = 1;
                    display.text = FormatCFloat(value.Dbm() + kDbuvOffset);
                } else {
                    display.unit = 0;
                    display.text = FormatCFloat(value.Dbm());
                }
            } else if constexpr (std::is_same_v<T, Frequency>) {
                display.units = UnitList::Frequency;
                const double hertz = value.Hertz();
                std::int32_t unit = stored.unit_index;
                // Unit index -1 means no unit was chosen, so the magnitude picks one: 2.4e9 Hz
                // becomes unit 3 with the text "2.4".
                if (unit == -1)
                    unit = FrequencyUnitFor(value.Hertz());
                // Divided, not multiplied by 1e-9: the quotient is the number
                // nearest the scaled value, so 2.4e9 Hz shows as 2.4.
                double shown = 0;
                switch (unit) {
                case 0:
                    shown = hertz;
                    break;
                case 1:
                    shown = hertz / 1e3;
                    break;
                case 3:
                    shown = hertz / 1e9;
                    break;
                // Any other index falls back to MHz, and the returned unit reports MHz.
                default:
                    unit = 2;
                    shown = hertz / 1e6;
                    break;
                }
                display.unit = unit;
                display.text = FormatCDouble(shown);
            } else if constexpr (std::is_same_v<T, VynString>) {
                // The remaining alternatives, such as Nil and the automatic and unset markers,
                // leave the text empty and no unit list.
                display.text = std::string(value.View());
            }
        },
        stored.value);
    return display;
}

// Each kind number builds one alternative: 0 Nil, 1 integer, 2 double, 3 power, 4 frequency, 5
// string, 6 automatic, 7 unset.
std::optional<VynValue> ReadValue(std::size_t kind, std::string_view text, std::int32_t unit)
{
    switch (kind) {
    case 0:
        return VynValue{Nil{}};
    case 1:
        if (const auto number = ParseCLongLong(text))
            return VynValue{*number};
        return std::nullopt;
    case 2:
        if (const auto number = ParseCDouble(text))
            return VynValue{*number};
        return std::nullopt;
    case 3: {
        const auto number = ParseCDouble(text);
        if (!number)
            return std::nullopt;
        // Power is read through float, as the stored dBm is; with unit 1 the offset is subtracted,
        // so kDbuvOffset typed in that unit reads back as 0 dBm.
        const auto dbm = static_cast<float>(*number);
        if (unit == 0)
            return VynValue{DecibelMilliwatts(dbm)};
        if (unit == 1)
            return VynValue{DecibelMilliwatts(dbm - kDbuvOffset)};
        return std::nullopt;
    }
    case 4: {
        const auto number = ParseCDouble(text);
        if (!number || unit < 0 || unit > 3)
            return std::nullopt;
        constexpr std::array<double, 4> kScale{1.0, 1e3, 1e6, 1e9};
        // For example, "2.4" with unit 3 reads as 2.4 times 1e9 Hz.
        return VynValue{Frequency(*number * kScale[static_cast<std::size_t>(unit)])};
    }
    case 5:
        // The string is kept as typed, including any blanks around it.
        return VynValue{VynString(text)};
    case 6:
        return VynValue{VynFeatureAuto{}};
    case 7:
        return VynValue{VynFeatureUnset{}};
    default:
        return std::nullopt;
    }
}

VariantPanelSetType StepPresentation(VariantPanelSetType current, bool up, bool allowAutomatic,
                                     bool allowUnset) noexcept
{
    auto allowed = [&](int p) {
        // Value (0) is always allowed, so the loop ends within three steps.
        return p == 0 || (p == 1 && allowAutomatic) || (p == 2 && allowUnset);
    };
    int p = static_cast<int>(current);
    // A presentation outside 0–2 is treated as Value.
    if (p < 0 || p > 2)
        p = 0;
    for (int step = 0; step < 3; ++step) {
        // Up steps backwards modulo 3 and down steps forwards; with only automatic allowed, up
        // from 0 skips 2 and lands on 1.
        p = up ? (p + 2) % 3 : (p + 1) % 3;
        if (allowed(p))
            break;
    }
    return static_cast<VariantPanelSetType>(p);
}

} // namespace vyn_panel

} // namespace qel
