#pragma once

#include "SDX/Base/Units.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qel {

// What a scan does with its analyzer's frequency range, which decides the
// ranges it can run over.
enum class FrequencyRangeUse : std::uint8_t {
    // A spectrum from start to stop (spectral and combined scans): the start
    // lies below the stop.
    Sweep,
    // A heat map (spatial scans): also one frequency, start equal to stop,
    // which is what a spatial node's fresh settings and its centre field give.
    SweepOrSingleFrequency,
};

// The one rule for a range that can be scanned, shared by every panel where
// the user types a range, the settings grid and the scan task, so that a
// range no analyzer can sweep is refused where it is typed and, from an
// older project, before a scan talks to the analyzer (an analyzer given such
// a range fails every sweep, which would read as a lost connection). A range
// that is not a pair of numbers (NaN) is refused too.
//
// The message names the range as the user sees it: startText and stopText
// are the numbers with their units as the editor shows them ("120 MHz").
// Without texts the range is named in MHz, as a result's description names it
// (in single precision, in full where that would give both ends one text).
//
// "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."
// for a sweep; "... must not be above ..." where one frequency is allowed.
bool IsScannableRange(Frequency start, Frequency stop, FrequencyRangeUse use) noexcept;
std::expected<void, std::string> CheckFrequencyRange(Frequency start, Frequency stop, FrequencyRangeUse use,
                                                     std::string_view startText, std::string_view stopText);
std::expected<void, std::string> CheckFrequencyRange(Frequency start, Frequency stop, FrequencyRangeUse use);

} // namespace qel
