#pragma once

#include "GUI/NodeProperties/ApplyablePanel.hpp"
#include "UIModel/Analyzer/ParametersRows.hpp"

#include <wx/panel.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class wxCheckBox;
class wxStaticText;
class wxTextCtrl;

namespace qel {

class AnalyzerParameters;
class VynMapStore;
class VynVariantPanel;

// Text fields for the frequency range and the resolution bandwidth, written
// into the parameters as the user types. A spatial node gets a span box:
// without span one centre frequency sets start and stop alike. A field whose
// text is not a number writes nothing, and Validate refuses it by its label,
// so the sheet's OK keeps the node as it was; Validate also refuses a range
// whose minimum is not below its maximum, named as typed.
class GeneralAnalyzerParametersPanel final : public ApplyablePanel {
public:
    GeneralAnalyzerParametersPanel(wxWindow* parent, AnalyzerParameters* parameters, bool spatialNode);
    GeneralAnalyzerParametersPanel(const GeneralAnalyzerParametersPanel&) = delete;
    GeneralAnalyzerParametersPanel& operator=(const GeneralAnalyzerParametersPanel&) = delete;

    wxCheckBox* SpanBox() const noexcept { return span_; }
    wxTextCtrl* MinField() const noexcept { return min_; }
    wxTextCtrl* MaxField() const noexcept { return max_; }
    wxTextCtrl* CenterField() const noexcept { return center_; }
    wxTextCtrl* RbwField() const noexcept { return rbw_; }
    bool CenterShown() const noexcept;

    // Everything is written while typing.
    void Apply() override {}
    // The fields in use (the range or the centre, and RBW) must hold numbers,
    // and a range must be one a sweep can run over.
    std::expected<void, std::string> Validate() const override;

private:
    void UpdateFrequencyRows();
    void OnSpanToggled();
    void ApplyMin();
    void ApplyMax();
    void ApplyCenter();

    AnalyzerParameters* parameters_;
    wxCheckBox* span_ = nullptr;
    wxStaticText* minLabel_ = nullptr;
    wxStaticText* maxLabel_ = nullptr;
    wxStaticText* centerLabel_ = nullptr;
    wxTextCtrl* min_ = nullptr;
    wxTextCtrl* max_ = nullptr;
    wxTextCtrl* center_ = nullptr;
    wxTextCtrl* rbw_ = nullptr;
};

// A scrolling grid of labelled value editors, written back on Apply. The
// rows and the way back into the parameters come from the caller (for the
// node sheet: the family's row), so the same grid serves SCPI instruments
// and the fixed rows of the BB60 and RSA.
// The writer gets one value per row: what the editor reads, the value the
// row showed where the editor never changes it (a provided-only feature),
// and Nil where the user's text does not read.
class AutoSCPIAnalyzerParametersPanel final : public ApplyablePanel {
public:
    using Writer = std::function<std::expected<void, std::string>(std::span<const SCPIStoredValue>, bool dryRun)>;

    AutoSCPIAnalyzerParametersPanel(wxWindow* parent, std::vector<ParametersRow> rows, Writer writer,
                                    std::string_view note = {});
    AutoSCPIAnalyzerParametersPanel(const AutoSCPIAnalyzerParametersPanel&) = delete;
    AutoSCPIAnalyzerParametersPanel& operator=(const AutoSCPIAnalyzerParametersPanel&) = delete;

    // The grid of the parameters' family (AnalyzerFamilyRow::grid) over
    // them (not owned; they outlive the panel): an SCPI instrument's with a
    // row per feature of the set the store holds for it. Null for parameters
    // of a family without a grid. The range rows are checked for the use the
    // node makes of them (FrequencyRangeUse).
    static AutoSCPIAnalyzerParametersPanel* ForParameters(wxWindow* parent, AnalyzerParameters& parameters,
                                                          const VynMapStore& store, FrequencyRangeUse use);

    void Apply() override;
    std::expected<void, std::string> Validate() const override;

    struct Row {
        std::string key;
        VynVariantPanel* editor = nullptr;
        SCPIStoredValue shown; // the value the editor was given
    };
    const std::vector<Row>& Rows() const noexcept { return rows_; }

private:
    std::vector<SCPIStoredValue> Values() const;

    std::vector<Row> rows_;
    Writer writer_;
};

// Shown for an SCPI instrument whose features are not known yet. The button
// that starts feature detection stays disabled until discovery is wired in.
class AutoSCPIAnalyzerBlankPanel final : public wxPanel {
public:
    // With an address, the button runs the feature discovery against it,
    // modally, and then calls discovered (the host rebuilds from the store).
    AutoSCPIAnalyzerBlankPanel(wxWindow* parent, std::string_view visaAddress,
                               std::function<void()> discovered = {});
    AutoSCPIAnalyzerBlankPanel(const AutoSCPIAnalyzerBlankPanel&) = delete;
    AutoSCPIAnalyzerBlankPanel& operator=(const AutoSCPIAnalyzerBlankPanel&) = delete;

    const std::string& Address() const noexcept { return address_; }

private:
    void OnRunDiscovery(wxCommandEvent& event);

    std::string address_;
    std::function<void()> discovered_;
};

} // namespace qel
