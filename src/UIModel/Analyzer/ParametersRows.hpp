#pragma once

// The rows of the settings grid: fixed ones for the BB60 and RSA parameters,
// the frequency range and the instrument's own features for an SCPI
// instrument; and their way back into the parameters. Free of windows: the
// grid's value editors give one stored value per row (Nil where the text did
// not read), and the whole set is checked before any field changes, so that
// a row that does not read never leaves the parameters half applied.

#include "SDX/Device/Analyzer/FrequencyRange.hpp"
#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynFeature.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel {

class AnalyzerParameters;
class AutoSCPIAnalyzerParameters;
class SignalHoundBBParameters;
class TektronixRSAParameters;

struct ParametersRow {
    std::string label; // empty: a spacer row
    SCPIStoredValue value;
    std::int32_t presentation = 0; // 0 value, 1 automatic, 2 unset
    VynFeatureSetBehavior behavior = VynFeatureSetBehavior::Normal;
    bool allowAutomatic = false;
    bool allowUnset = false;
};

// The rows in display order, spacer rows left out.
std::vector<ParametersRow> RowsFor(const SignalHoundBBParameters& parameters);
std::vector<ParametersRow> RowsFor(const TektronixRSAParameters& parameters);

// An SCPI instrument: "Frequency Start" and "Frequency Stop" (the stored
// range, else 10 and 110 MHz), then, in the set's order, one row per feature
// of the spectrum-analyzer mode that the user sets: settable, of type setup,
// sweep_points, sweep_init or fetch_data; label and key are the feature's
// label. Without a set, only the range. A stored automatic or unset value
// is presented as such over the feature's preselected list value; a stored
// Nil shows what a scan sends for it, the feature's default.
std::vector<ParametersRow> RowsFor(const AutoSCPIAnalyzerParameters& parameters, const VynFeatureSet* features);

// Writes the editors' values (one per row, in the order of RowsFor) into the
// parameters; nothing is written when a row does not hold a value of its
// kind, and the error names that row's label. Nor is anything written when
// "Frequency Start" and "Frequency Stop" hold a range the scan cannot run
// over (use: see CheckFrequencyRange); the error names the range as the
// rows show it, number and unit.
std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           SignalHoundBBParameters& parameters, FrequencyRangeUse use);
std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           TektronixRSAParameters& parameters, FrequencyRangeUse use);
// The settings become exactly the rows' values under their labels (a later
// row of a label wins; stored values of features without a row go). A row
// that showed a value and gives none back is refused, and so is a range as
// above.
std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           std::span<const ParametersRow> rows,
                                           AutoSCPIAnalyzerParameters& parameters, FrequencyRangeUse use);

// The text of a general panel's field read as a number: the whole text (blanks
// around it allowed) as a finite C number, passed through single precision as
// the field's value is; nullopt for anything else, which the panel refuses
// instead of reading it as 0.
std::optional<double> GeneralPanelNumber(std::string_view text) noexcept;
// A general panel's frequency field (in MHz) as the range check names it: the
// number as typed, "120 MHz"; where the field keeps another number than the
// text reads (single precision holds about seven digits), the number kept
// too, "109.999999 MHz, kept as 110 MHz", since the check compares what is
// kept. Text that GeneralPanelNumber refuses is named as typed.
std::string GeneralPanelFrequencyText(std::string_view text);

// "Invalid value in \"{label}\"."
std::string InvalidValueMessage(std::string_view label);

} // namespace qel
