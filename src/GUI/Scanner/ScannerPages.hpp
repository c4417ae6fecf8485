#pragma once

#include "GUI/Scanner/AdapterPanelHost.hpp"
#include "GUI/NodeProperties/ApplyablePanel.hpp"
#include "UIModel/Scanner/ScannerPageModel.hpp"

#include <wx/panel.h>

#include <array>
#include <expected>
#include <string>
#include <vector>

class wxBoxSizer;
class wxComboBox;
class wxRadioButton;

namespace qel {

class IScannerNode;
class Project;
class RootNode;
class ScannerNodeProperties;

// The panel the simulated scanner shows when it imitates no pattern: empty.
class NullScannerParametersPanel final : public ApplyablePanel {
public:
    explicit NullScannerParametersPanel(wxWindow* parent);

    // Nothing to write.
    void Apply() override {}
};

// The simulated scanner's settings: it can imitate the cell pattern of any
// real positioner. Six radio buttons pick the pattern; picking one always
// starts from that pattern's defaults, and the cell-grid editor below edits
// it. Edits the given properties in place (the scanner tab's working copy).
class AnyScannerParametersPanel final : public ApplyablePanel {
public:
    AnyScannerParametersPanel(wxWindow* parent, Project& project, ScannerNodeProperties* properties,
                              AdapterPanelFactory makeAdapter = MakeAdapterPanel);
    AnyScannerParametersPanel(const AnyScannerParametersPanel&) = delete;
    AnyScannerParametersPanel& operator=(const AnyScannerParametersPanel&) = delete;

    // Forwards to the hosted panel.
    void Apply() override;
    std::expected<void, std::string> Validate() const override;

    // Replaces the hosted panel by the one that edits the current parameters.
    void RebuildParametersPanel(bool layout);
    // What a click on the pattern's button does.
    void ChoosePattern(ScannerPattern pattern);

    ApplyablePanel* HostedPanel() const noexcept { return hosted_; }
    wxRadioButton* PatternButton(ScannerPattern pattern) const noexcept
    {
        return buttons_[static_cast<std::size_t>(pattern)];
    }

private:
    void OnPatternChosen(wxCommandEvent& event);
    void DestroyHosted();

    wxBoxSizer* sizer_ = nullptr;
    ApplyablePanel* hosted_ = nullptr;
    Project* project_;
    ScannerNodeProperties* properties_;
    AdapterPanelFactory makeAdapter_;
    std::array<wxRadioButton*, kPatternCount> buttons_{};
    wxRadioButton* noPattern_ = nullptr;
};

// The "Scanner" tab of the "Probes" notebook: picks the registered
// positioner of a scan node and hosts the panel that edits its parameters,
// all in a working copy that the sheet assigns to the node on OK when this
// tab is showing.
class NodePropertiesScannerPanel final : public wxPanel {
public:
    NodePropertiesScannerPanel(wxWindow* parent, IScannerNode* node, bool readOnly,
                               AdapterPanelFactory makeAdapter = MakeAdapterPanel);
    ~NodePropertiesScannerPanel() override;
    NodePropertiesScannerPanel(const NodePropertiesScannerPanel&) = delete;
    NodePropertiesScannerPanel& operator=(const NodePropertiesScannerPanel&) = delete;

    // Looks the chosen positioner up again and hosts the panel for it.
    void RebuildParametersPanel();

    ApplyablePanel* HostedPanel() const noexcept { return hosted_; }
    wxComboBox* DeviceCombo() const noexcept { return devices_; }
    IScannerNode* EditedNode() const noexcept { return node_; }
    const ScannerWorkingCopy& WorkingCopy() const noexcept { return copy_; }

private:
    void OnDeviceChosen(int selection);

    ApplyablePanel* hosted_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    wxComboBox* devices_ = nullptr;
    std::vector<DeviceChoice> choices_;
    IScannerNode* node_;
    ScannerWorkingCopy copy_;
    bool readOnly_;
    AdapterPanelFactory makeAdapter_;
};

// The root node's "Scanners" page: the project's default positioner
// settings, edited in place. Switching the type writes the edits of the
// panel being replaced into the root first; those writes stay after Cancel.
class RootNodePropertiesScannerPanel final : public ApplyablePanel {
public:
    RootNodePropertiesScannerPanel(wxWindow* parent, RootNode* root,
                                   AdapterPanelFactory makeAdapter = MakeAdapterPanel);
    RootNodePropertiesScannerPanel(const RootNodePropertiesScannerPanel&) = delete;
    RootNodePropertiesScannerPanel& operator=(const RootNodePropertiesScannerPanel&) = delete;

    void Apply() override;
    std::expected<void, std::string> Validate() const override;
    void RebuildParametersPanel();

    ApplyablePanel* HostedPanel() const noexcept { return hosted_; }
    wxComboBox* TypeCombo() const noexcept { return types_; }
    int ChosenIndex() const noexcept { return chosen_; }

private:
    void OnScannerTypeChosen(int selection);

    ApplyablePanel* hosted_ = nullptr;
    wxBoxSizer* sizer_ = nullptr;
    wxComboBox* types_ = nullptr;
    int chosen_ = -1;
    RootNode* root_;
    AdapterPanelFactory makeAdapter_;
};

} // namespace qel
