#pragma once

// The fixed rows of the settings grid for the BB60 and RSA parameters, and
// their way back into the parameters by row position. Free of windows: the
// grid's value editors give one stored value per row, and the whole set is
// checked before any field changes, so that a row that does not read never
// leaves the parameters half applied.

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynFeature.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qel {

class AnalyzerParameters;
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

// Writes the editors' values (one per row, in the order of RowsFor) into the
// parameters; nothing is written when a row does not hold a value of its
// kind, and the error names that row's label.
std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           SignalHoundBBParameters& parameters);
std::expected<void, std::string> ApplyRows(std::span<const SCPIStoredValue> values,
                                           TektronixRSAParameters& parameters);

// The text of the general panel's fields read as a number: the longest C
// number at the start (letters alone read as 0), passed through single
// precision as the field's value is.
double GeneralPanelNumber(std::string_view text) noexcept;

// "Invalid value in \"{label}\"."
std::string InvalidValueMessage(std::string_view label);

} // namespace qel
