#include "GUI/Scanner/ScannerPages.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/Node.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Project.hpp"
#include "GUI/NodeProperties/PageRows.hpp"
#include "GUI/WxText.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/wupdlock.h>

#include <algorithm>

namespace qel {

namespace {

void DestroyHostedPanel(wxBoxSizer* sizer, ApplyablePanel*& hosted)
{
    if (!hosted)
        return;
    sizer->Detach(hosted);
    // Child windows go at once: an editor that holds an arm releases it here.
    hosted->Destroy();
    hosted = nullptr;
}

// Through the settings view: wxWindow has a Validate of its own.
std::expected<void, std::string> ValidateHosted(const IApplyable* hosted)
{
    if (hosted)
        return hosted->Validate();
    return {};
}

void ApplyHosted(IApplyable* hosted)
{
    if (hosted)
        hosted->Apply();
}

} // namespace

// ---- the simulated scanner ------------------------------------------------------

NullScannerParametersPanel::NullScannerParametersPanel(wxWindow* parent)
    : ApplyablePanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
    SetSizer(new wxBoxSizer(wxHORIZONTAL));
}

AnyScannerParametersPanel::AnyScannerParametersPanel(wxWindow* parent, Project& project,
                                                     ScannerNodeProperties* properties,
                                                     AdapterPanelFactory makeAdapter)
    : ApplyablePanel(parent, wxID_ANY), project_(&project), properties_(properties),
      makeAdapter_(makeAdapter ? std::move(makeAdapter) : AdapterPanelFactory(MakeAdapterPanel))
{
    if (!properties_)
        throw Error("The pattern panel needs scanner settings to edit.");
    sizer_ = new wxBoxSizer(wxVERTICAL);
    sizer_->Add(new wxStaticText(this, wxID_ANY, "Imitate scanner pattern:"));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (std::size_t i = 0; i < kPatternCount; ++i) {
        buttons_[i] = new wxRadioButton(this, wxID_ANY, FromUtf8(kPatternLabels[i]), wxDefaultPosition,
                                        wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        row->Add(buttons_[i], 0);
    }
    // GTK keeps one button of a group checked: a hidden last member of the
    // group stands for "no pattern" (parameters of no pattern's class).
    noPattern_ = new wxRadioButton(this, wxID_ANY, wxEmptyString);
    noPattern_->Hide();
    sizer_->Add(row, 0);
    sizer_->AddSpacer(8);
    SetSizer(sizer_);

    const ScannerParameters* parameters = properties_->GetScannerParameters();
    if (const auto pattern = PreselectedPattern(parameters))
        PatternButton(*pattern)->SetValue(true);
    else
        noPattern_->SetValue(true);
    if (parameters)
        RebuildParametersPanel(true);
    Bind(wxEVT_RADIOBUTTON, &AnyScannerParametersPanel::OnPatternChosen, this);
}

void AnyScannerParametersPanel::OnPatternChosen(wxCommandEvent& event)
{
    const auto it = std::find(buttons_.begin(), buttons_.end(), event.GetEventObject());
    if (it == buttons_.end())
        return;
    ChoosePattern(static_cast<ScannerPattern>(it - buttons_.begin()));
}

void AnyScannerParametersPanel::ChoosePattern(ScannerPattern pattern)
{
    PatternButton(pattern)->SetValue(true);
    wxWindowUpdateLocker freeze(this);
    // The editor of the old parameters goes before they do.
    DestroyHosted();
    properties_->TakeScannerParameters(MakePatternParameters(pattern));
    RebuildParametersPanel(true);
}

void AnyScannerParametersPanel::DestroyHosted()
{
    DestroyHostedPanel(sizer_, hosted_);
}

void AnyScannerParametersPanel::RebuildParametersPanel(bool layout)
{
    wxWindowUpdateLocker freeze(this);
    DestroyHosted();
    switch (PatternPanelFor(properties_->GetScannerParameters())) {
    case PatternPanelKind::Adapter:
        hosted_ = makeAdapter_(this, *project_, properties_, nullptr);
        break;
    case PatternPanelKind::Empty:
        hosted_ = new NullScannerParametersPanel(this);
        break;
    case PatternPanelKind::None:
        break;
    }
    if (hosted_)
        sizer_->Add(hosted_, 1, wxEXPAND);
    if (layout) {
        LayoutWithinItsMinimum(*this);
        // While the sheet is being built it is laid out as a whole later.
        if (IsShownOnScreen())
            GrowSheetToFit(*this);
    }
}

void AnyScannerParametersPanel::Apply()
{
    ApplyHosted(hosted_);
}

std::expected<void, std::string> AnyScannerParametersPanel::Validate() const
{
    return ValidateHosted(hosted_);
}

// ---- the "Scanner" tab ------------------------------------------------------------

NodePropertiesScannerPanel::NodePropertiesScannerPanel(wxWindow* parent, IScannerNode* node, bool readOnly,
                                                       AdapterPanelFactory makeAdapter)
    : wxPanel(parent, wxID_ANY), node_(node), copy_(*node, node->GetOwnerNode()), readOnly_(readOnly),
      makeAdapter_(makeAdapter ? std::move(makeAdapter) : AdapterPanelFactory(MakeAdapterPanel))
{
    sizer_ = new wxBoxSizer(wxVERTICAL);
    devices_ = AddChoiceRow(this, sizer_, "Device");

    choices_ = ListPositionerChoices();
    for (const auto& choice : choices_)
        devices_->Append(FromUtf8(choice.text));
    // A key that is no longer registered shows "None" but stays in the copy
    // until the user picks another entry.
    devices_->SetSelection(static_cast<int>(IndexOfKey(choices_, copy_.ScannerKey)));
    devices_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) { OnDeviceChosen(event.GetSelection()); });
    SetSizer(sizer_);
    RebuildParametersPanel();
}

NodePropertiesScannerPanel::~NodePropertiesScannerPanel()
{
    // The hosted panel edits the working copy through a pointer (and may
    // hold an arm): it goes before the copy does.
    if (hosted_) {
        hosted_->Destroy();
        hosted_ = nullptr;
    }
}

void NodePropertiesScannerPanel::OnDeviceChosen(int selection)
{
    if (selection < 0 || static_cast<std::size_t>(selection) >= choices_.size())
        return;
    copy_.ScannerKey = choices_[static_cast<std::size_t>(selection)].key;
    RebuildParametersPanel();
}

void NodePropertiesScannerPanel::RebuildParametersPanel()
{
    std::shared_ptr<Scanner> scanner;
    PositionerFamily positioner = PositionerFamily::None;
    if (!readOnly_ && !copy_.ScannerKey.empty()) {
        scanner = copy_.GetScanner();
        positioner = ClassifyPositioner(scanner.get());
    }
    const ScannerPanelChoice plan = PlanScannerPanel(copy_, positioner, readOnly_);
    if (plan.panel == ScannerPanelKind::Keep)
        return;

    wxWindowUpdateLocker freeze(this);
    // The panel that edits the old parameters goes before they change.
    DestroyHostedPanel(sizer_, hosted_);
    InstallPositionerParameters(copy_, positioner, readOnly_);
    Project* project = copy_.GetOwnerNode().GetProject();
    if (project) {
        switch (plan.panel) {
        case ScannerPanelKind::Pattern:
            hosted_ = new AnyScannerParametersPanel(this, *project, &copy_, makeAdapter_);
            break;
        case ScannerPanelKind::Adapter:
            // A connected arm can refuse what the editor sends it as it opens
            // (the sliding-rail setting). The settings stay in the working
            // copy; the user hears why no editor shows instead of the error
            // ending the program from inside the sheet.
            try {
                hosted_ = makeAdapter_(this, *project, &copy_, plan.passPositioner ? scanner : nullptr);
            } catch (const std::exception& e) {
                hosted_ = nullptr;
                LogError(fmt::format("The positioner settings editor could not open: {}", e.what()));
                ShowMessageBox(FromUtf8(fmt::format("The positioner could not be set up: {}", e.what())), "Error",
                               wxOK | wxICON_ERROR, this);
            }
            break;
        case ScannerPanelKind::Keep:
        case ScannerPanelKind::None:
            break;
        }
    }
    if (hosted_)
        sizer_->Add(hosted_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    LayoutWithinItsMinimum(*this);
    if (IsShownOnScreen())
        GrowSheetToFit(*this);
}

// ---- the root node's "Scanners" page ------------------------------------------------

RootNodePropertiesScannerPanel::RootNodePropertiesScannerPanel(wxWindow* parent, RootNode* root,
                                                               AdapterPanelFactory makeAdapter)
    : ApplyablePanel(parent, wxID_ANY), root_(root),
      makeAdapter_(makeAdapter ? std::move(makeAdapter) : AdapterPanelFactory(MakeAdapterPanel))
{
    if (!root_)
        throw Error("The scanners page needs the root node.");
    sizer_ = new wxBoxSizer(wxVERTICAL);
    types_ = AddChoiceRow(this, sizer_, "Scanner Type");
    for (const auto type : kRootScannerTypes)
        types_->Append(FromUtf8(type));
    types_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) { OnScannerTypeChosen(event.GetSelection()); });
    SetSizer(sizer_);
}

void RootNodePropertiesScannerPanel::OnScannerTypeChosen(int selection)
{
    if (selection < 0 || static_cast<std::size_t>(selection) >= kRootScannerTypes.size())
        return;
    chosen_ = selection;
    RebuildParametersPanel();
}

void RootNodePropertiesScannerPanel::RebuildParametersPanel()
{
    wxWindowUpdateLocker freeze(this);
    // The edits of the panel being replaced go into the root first.
    Apply();
    DestroyHostedPanel(sizer_, hosted_);
    Project* project = root_->GetProject();
    if (chosen_ >= 0 && project) {
        ScannerNodeProperties& entry = root_->GetScannerDefault(static_cast<std::size_t>(chosen_));
        if (RootDefaultIsEditable(entry.GetScannerParameters()))
            hosted_ = makeAdapter_(this, *project, &entry, nullptr);
    }
    if (hosted_)
        sizer_->Add(hosted_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    LayoutWithinItsMinimum(*this);
    if (IsShownOnScreen())
        GrowSheetToFit(*this);
}

void RootNodePropertiesScannerPanel::Apply()
{
    ApplyHosted(hosted_);
}

std::expected<void, std::string> RootNodePropertiesScannerPanel::Validate() const
{
    return ValidateHosted(hosted_);
}

} // namespace qel
