#pragma once

// The analyzer families the Analyzer page of the node sheet knows, one row
// each, keyed by the family the driver answers (Analyzer::GetAnalyzerFamily):
// the type tag of the family's parameters, the panel that edits them, how
// fresh ones are made and, for the settings grid, its rows and their way
// back into the parameters. Free of windows; the page goes by the rows alone.
//
// A new analyzer family brings its driver folder, its AnalyzerFamily value
// and its row in AnalyzerFamilies.cpp; the device classifier and the page
// follow from the row. Two kinds of device are the exceptions to "a device
// gets its family's parameters", named in AnalyzerException below and
// carried out in ChooseParametersPanel only.

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "UIModel/Analyzer/ParametersRows.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class VynMapStore;

// What the Analyzer page hosts for the working parameters.
enum class ParametersPanelKind : std::uint8_t {
    None,     // no panel
    General,  // the frequency range and resolution bandwidth fields
    Settings, // the settings grid (the family's rows)
    Blank,    // an SCPI instrument whose features are not known yet
};

// The settings grid of a family's parameters. The parameters handed in are
// of the family's class (the page finds the row by their type tag).
struct ParametersGrid {
    // The rows in display order; the store gives an SCPI instrument's
    // feature set (the instrument named in its parameters).
    std::function<std::vector<ParametersRow>(const AnalyzerParameters&, const VynMapStore&)> rows;
    // Writes the editors' values (one per row, in the order of rows) into
    // the parameters; nothing is written when a row does not hold a value
    // of its kind, and the error names that row's label, nor when the range
    // is not one a scan of that use can run over (see ApplyRows).
    std::function<std::expected<void, std::string>(std::span<const SCPIStoredValue> values,
                                                   std::span<const ParametersRow> rows, AnalyzerParameters&,
                                                   FrequencyRangeUse use)>
        apply;
    // Shown under the grid; empty for none.
    std::string_view note;
};

struct AnalyzerFamilyRow {
    AnalyzerFamily family = AnalyzerFamily::Other;
    // The type tag of the family's parameters: every parameters class is
    // final and stores its own, so the tag names the class.
    std::string parametersTag;
    ParametersPanelKind panel = ParametersPanelKind::General;
    // Fresh parameters of the family; empty where the device gives them
    // (an SCPI instrument, from its feature set).
    std::function<std::unique_ptr<AnalyzerParameters>()> makeParameters;
    // With the Settings panel.
    ParametersGrid grid;
};

// Every row, one per family but Other.
std::span<const AnalyzerFamilyRow> AnalyzerFamilyRows();
// The row of the family; null for Other.
const AnalyzerFamilyRow* FindAnalyzerFamily(AnalyzerFamily family);
// The row whose parameters these are; null for none, for the base class
// and for a tag no row has (a newer file's unknown parameters among them).
const AnalyzerFamilyRow* FindParametersFamily(const AnalyzerParameters* parameters);

// The devices whose parameters are not simply their family's own. Every
// other device gets its family's parameters: those it has when they are of
// the family, else fresh ones of its row.
enum class AnalyzerException : std::uint8_t {
    None,
    // An SCPI instrument: its settings belong to its stored feature set. It
    // keeps SCPI settings, makes fresh ones only where the set gives them,
    // and without a set shows the blank panel that starts discovery.
    SCPIInstrument,
    // The simulated analyzer that stands in for an SCPI instrument
    // (kSCPINullAnalyzerName): it keeps SCPI settings and makes none.
    SCPIStandIn,
};

// The name of the simulated analyzer that stands in for an SCPI instrument.
inline constexpr std::string_view kSCPINullAnalyzerName = "NullAnalyzer 1";

// What the Analyzer page knows of a registered analyzer to choose its
// parameters panel.
struct AnalyzerDeviceTraits {
    // Other: no device, or one of no family the page knows.
    AnalyzerFamily family = AnalyzerFamily::Other;
    AnalyzerException exception = AnalyzerException::None;
    // An SCPI instrument with a stored or attached feature set.
    bool hasFeatureSet = false;
    std::string address; // an SCPI instrument's VISA address
    // Fresh parameters an SCPI instrument's feature set gives; empty when
    // it gives none (and for every other device: those come from its
    // family's row). Holds what it hands out: the device is not touched
    // again once the registry lock is released.
    std::function<std::unique_ptr<AnalyzerParameters>()> createParameters;
};

} // namespace qel
