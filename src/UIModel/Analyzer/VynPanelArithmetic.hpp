#pragma once

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynValue.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel {

// How a setting is presented in its row: its value, "Automatic" or "Unset".
enum class VariantPanelSetType : std::int32_t { Value = 0, Automatic = 1, Unset = 2 };

// The arithmetic of the value panel, free of windows so that it can be
// checked without a display. Numbers are C-locale text in both directions:
// the text written by the panel must read back whatever the user's locale.
// Numbers are shown as the shortest text that reads back to the same number
// (a value near the display's precision must not change by being shown).
namespace vyn_panel {

// dBuV = dBm + this, in single precision (the 50-ohm relation).
inline constexpr float kDbuvOffset = 106.9897f;

enum class UnitList { None, Power, Frequency };

// The unit names of a list, in the order of the unit indexes.
std::span<const std::string_view> UnitNames(UnitList list) noexcept;

// The frequency unit for a magnitude: 3 GHz from 1e9, 2 MHz from 1e6,
// 1 kHz from 1e3, else 0 Hz.
std::int32_t FrequencyUnitFor(double hertz) noexcept;

// What the panel shows for a stored value of the given kind: the text of the
// field and the selected unit (-1 without a unit choice).
struct Display {
    UnitList units = UnitList::None;
    std::string text;
    std::int32_t unit = -1;
};
Display DisplayOf(const SCPIStoredValue& stored);

// The value read back from the text of a field for a value of alternative
// index kind with the unit selected; nullopt when the text does not parse or
// the unit is not one of the kind's, leaving the stored value as it was.
std::optional<VynValue> ReadValue(std::size_t kind, std::string_view text, std::int32_t unit);

// C-locale numbers: the whole text (surrounding blanks allowed) or nothing.
std::optional<double> ParseCDouble(std::string_view text) noexcept;
std::optional<std::int64_t> ParseCLongLong(std::string_view text) noexcept;
// The shortest C-locale text without an exponent that reads back to exactly
// this number (in the number's own precision).
std::string FormatCDouble(double value);
std::string FormatCFloat(float value);
// The digits after the decimal point of a number's text (0 without one); a
// number validator needs at least this precision to keep the text as it is.
int FractionDigits(std::string_view text) noexcept;

// The presentation after one step of the spin button: up goes 0 -> 2 -> 1 -> 0,
// down 0 -> 1 -> 2 -> 0, skipping what is not allowed (0 always is).
VariantPanelSetType StepPresentation(VariantPanelSetType current, bool up, bool allowAutomatic,
                                     bool allowUnset) noexcept;

} // namespace vyn_panel

} // namespace qel
