#pragma once

#include "GUI/NodeProperties/ApplyablePanel.hpp"
#include "UIModel/Analyzer/ParametersPanelChoice.hpp"
#include "UIModel/NodeProperties/AnalyzerClassifier.hpp"
#include "App/Node/NodeParts.hpp"
#include "UIModel/NodeProperties/NodeSheetApply.hpp"

#include <boost/signals2/connection.hpp>
#include <wx/panel.h>
#include <wx/propdlg.h>
#include <wx/treebase.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class wxBoxSizer;
class wxCheckBox;
class wxComboBox;
class wxNotebook;
class wxSpinCtrl;
class wxTextCtrl;
class wxTreeCtrl;

namespace qel {

class Analyzer;
class AnalyzerParameters;
class ApplicationServices;
class Node;
class NodePropertiesComparisonPanel;
class NodePropertiesReportGeneratorPanel;
class NodePropertiesLiveTrackingPanel;
class NodePropertiesScannerPanel;
class RootNodePropertiesScannerPanel;

class NodePropertiesDescriptionPanel final : public wxPanel {
public:
    NodePropertiesDescriptionPanel(wxWindow* parent, std::string_view name, std::string_view description);
    wxTextCtrl* NameField() const noexcept { return name_; }
    wxTextCtrl* DescriptionField() const noexcept { return description_; }

private:
    wxTextCtrl* name_ = nullptr;
    wxTextCtrl* description_ = nullptr;
};

class NodePropertiesAdditionalOptionsPanel final : public wxPanel {
public:
    // "Mark peaks" for spectral parts, "Peak hold" for scan nodes.
    NodePropertiesAdditionalOptionsPanel(wxWindow* parent, const NodeParts& parts);
    wxCheckBox* PeakHoldBox() const noexcept { return peakHold_; }
    wxSpinCtrl* MarkPeaksControl() const noexcept { return markPeaks_; }

private:
    wxCheckBox* peakHold_ = nullptr;
    wxSpinCtrl* markPeaks_ = nullptr;
};

// The "Analyzer" page: a device choice and the parameters panel for it,
// over a working copy of the node's parameters.
class NodePropertiesAnalyzerPanel final : public ApplyablePanel {
public:
    NodePropertiesAnalyzerPanel(wxWindow* parent, std::string_view analyzerKey,
                                const AnalyzerParameters* parameters, bool spatialNode, bool readOnly,
                                AnalyzerClassifier classifier = ClassifyProgramAnalyzer);
    ~NodePropertiesAnalyzerPanel() override;
    NodePropertiesAnalyzerPanel(const NodePropertiesAnalyzerPanel&) = delete;
    NodePropertiesAnalyzerPanel& operator=(const NodePropertiesAnalyzerPanel&) = delete;

    void Apply() override;
    std::expected<void, std::string> Validate() const override;
    void RebuildParametersPanel();

    const std::string& Key() const noexcept { return key_; }
    const AnalyzerParameters* WorkingParameters() const noexcept { return parameters_.get(); }
    wxWindow* HostedPanel() const noexcept { return hosted_; }
    wxComboBox* DeviceChoice() const noexcept { return devices_; }

private:
    void OnDeviceChosen(int selection);
    // Shows panel (null for none) in place of the previous one. applyable is
    // the panel's own view when it writes itself, null otherwise.
    void Host(wxWindow* panel, IApplyable* applyable, ParametersPanelKind kind);

    wxWindow* hosted_ = nullptr;
    IApplyable* hostedApplyable_ = nullptr;
    ParametersPanelKind hostedKind_ = ParametersPanelKind::None;
    wxBoxSizer* sizer_ = nullptr;
    wxComboBox* devices_ = nullptr;
    std::vector<std::string> keys_;
    std::string key_;
    std::unique_ptr<AnalyzerParameters> parameters_;
    bool spatialNode_;
    bool readOnly_;
    AnalyzerClassifier classifier_;
};

// The modal property sheet of one node: pages chosen by the node's kind,
// written into the node on OK (after every page validated), nothing on
// Cancel; a read-only sheet's OK only closes it. The "Comparison" page acts at once: a comparison it files stays,
// and the sheet then applies its pages and ends with 0. ChangedProject tells
// the owner whether the project now differs: Cancel, a refused OK and any
// read-only sheet leave it as it was. The services (compensation tables for
// the report's pictures) must outlive the sheet.
class NodePropertiesDialog final : public wxPropertySheetDialog, private INodeSheetPages {
public:
    NodePropertiesDialog(wxWindow* parent, const ApplicationServices& services, wxTreeCtrl* tree, wxTreeItemId item,
                         Node* node, bool readOnly, AnalyzerClassifier classifier = ClassifyProgramAnalyzer);
    NodePropertiesDialog(const NodePropertiesDialog&) = delete;
    NodePropertiesDialog& operator=(const NodePropertiesDialog&) = delete;

    // Selects the first page with exactly this title; nothing when none has.
    void SelectPage(std::string_view title);
    // Validates and writes every page; the error is shown by OK.
    std::expected<void, std::string> ApplyAll();
    // True once OK applied the pages or the comparison page filed a
    // comparison; always false for a read-only sheet (its node is a copy).
    bool ChangedProject() const noexcept { return changed_ && !readOnly_; }

    std::vector<std::string> PageTitles() const;
    NodePropertiesDescriptionPanel* DescriptionPage() const noexcept { return description_; }
    NodePropertiesAdditionalOptionsPanel* OptionsPage() const noexcept { return options_; }
    NodePropertiesAnalyzerPanel* AnalyzerPage() const noexcept { return analyzer_; }
    // The "Probes" notebook of scanner nodes and its two tabs; null otherwise.
    wxNotebook* ProbesNotebook() const noexcept { return probes_; }
    NodePropertiesScannerPanel* ScannerPage() const noexcept { return scanner_; }
    NodePropertiesLiveTrackingPanel* LiveTrackingPage() const noexcept { return liveTracking_; }
    // The root node's "Scanners" page; null for other nodes.
    RootNodePropertiesScannerPanel* RootScannersPage() const noexcept { return rootScanners_; }
    NodePropertiesReportGeneratorPanel* ReportGeneratorPage() const noexcept { return reportGenerator_; }
    NodePropertiesComparisonPanel* ComparisonPage() const noexcept { return comparison_; }

private:
    void OnOK(wxCommandEvent& event);
    // A comparison was filed: the sheet applies its pages and ends with 0.
    void OnComparisonGenerated();

    // INodeSheetPages
    std::vector<IApplyable*> ApplyablePages() override;
    std::optional<bool> PeakHold() const override;
    bool HasAnalyzerPage() const override { return analyzer_ != nullptr; }
    std::string AnalyzerKey() const override;
    const AnalyzerParameters* WorkingAnalyzerParameters() const override;
    std::string NameText() const override;
    void ShowName(std::string_view name) override;
    void SetTreeText(std::string_view name) override;
    std::string DescriptionText() const override;
    std::optional<int> MarkPeaks() const override;
    std::optional<ProbesPages> Probes() const override;
    std::optional<std::vector<std::uint64_t>> ReportSelection() const override;

    Node* node_;
    NodePropertiesDescriptionPanel* description_ = nullptr;
    NodePropertiesAdditionalOptionsPanel* options_ = nullptr;
    NodePropertiesAnalyzerPanel* analyzer_ = nullptr;
    wxNotebook* probes_ = nullptr;
    NodePropertiesScannerPanel* scanner_ = nullptr;
    NodePropertiesLiveTrackingPanel* liveTracking_ = nullptr;
    RootNodePropertiesScannerPanel* rootScanners_ = nullptr;
    NodePropertiesReportGeneratorPanel* reportGenerator_ = nullptr;
    NodePropertiesComparisonPanel* comparison_ = nullptr;
    boost::signals2::scoped_connection comparisonGenerated_;
    wxTreeCtrl* tree_;
    wxTreeItemId item_;
    bool readOnly_;
    bool changed_ = false;
};

} // namespace qel
