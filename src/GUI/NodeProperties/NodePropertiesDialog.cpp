#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/DeviceSettings.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/NodeProperties/PageRows.hpp"
#include "GUI/Report/NodePropertiesComparisonPanel.hpp"
#include "GUI/Report/NodePropertiesReportGeneratorPanel.hpp"
#include "GUI/Scanner/LiveTrackingPages.hpp"
#include "GUI/Scanner/ScannerPages.hpp"
#include "GUI/WxText.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <fmt/format.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/wupdlock.h>

#include <algorithm>

namespace qel {

// ---- Description ------------------------------------------------------------

NodePropertiesDescriptionPanel::NodePropertiesDescriptionPanel(wxWindow* parent, std::string_view name,
                                                               std::string_view description)
    : wxPanel(parent, wxID_ANY)
{
    auto* grid = new wxFlexGridSizer(2, 12, 12);
    grid->Add(new wxStaticText(this, wxID_ANY, "Name", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 0,
              wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 8);
    name_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, -1), wxTE_PROCESS_TAB);
    name_->ChangeValue(FromUtf8(name));
    grid->Add(name_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    grid->Add(new wxStaticText(this, wxID_ANY, "Description", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT),
              0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT | wxLEFT, 8);
    description_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 200),
                                  wxTE_MULTILINE | wxTE_PROCESS_TAB);
    description_->ChangeValue(FromUtf8(description));
    grid->Add(description_, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(8);
    sizer->Add(grid, 0);
    sizer->AddSpacer(12);
    SetSizer(sizer);
}

// ---- View Options -------------------------------------------------------------

NodePropertiesAdditionalOptionsPanel::NodePropertiesAdditionalOptionsPanel(wxWindow* parent,
                                                                           const NodeParts& parts)
    : wxPanel(parent, wxID_ANY)
{
    auto* grid = new wxFlexGridSizer(2, 12, 12);
    if (const ISpectralNode* spectral = parts.spectral) {
        grid->AddSpacer(12);
        grid->AddSpacer(12);
        grid->Add(new wxStaticText(this, wxID_ANY, "Mark peaks"), 0, wxEXPAND);
        markPeaks_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS, 0, 1000,
                                    static_cast<int>(std::min<std::uint32_t>(spectral->PeaksToMark, 1000)));
        // 100 pixels wide, or as wide as the toolkit draws the field with its
        // two buttons where that is more (GTK's are wider): a spin control
        // given less than that is drawn broken.
        markPeaks_->SetInitialSize(wxSize(std::max(100, markPeaks_->GetBestSize().x), -1));
        grid->Add(markPeaks_, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    }
    if (const ScanNode* scan = parts.scan) {
        grid->AddSpacer(24);
        grid->AddSpacer(24);
        peakHold_ = new wxCheckBox(this, wxID_ANY, wxEmptyString);
        peakHold_->SetValue(scan->GetRepeatingBehavior() == RepeatingBehavior::PeakHold);
        grid->Add(peakHold_, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
        grid->Add(new wxStaticText(this, wxID_ANY, "Peak hold"), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        grid->AddSpacer(1);
        auto* note = new wxStaticText(this, wxID_ANY,
                                      "Enabling this option will allow continuous scans to retain data between "
                                      "each sweep. Disabling peak hold will cause continuous scans to overwrite "
                                      "the data instead.");
        note->Wrap(400);
        grid->Add(note, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    }
    auto* across = new wxBoxSizer(wxHORIZONTAL);
    across->AddSpacer(16);
    across->Add(grid, 1, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(8);
    sizer->Add(across, 1, wxEXPAND);
    sizer->AddSpacer(12);
    SetSizer(sizer);
}

// ---- Analyzer -----------------------------------------------------------------

NodePropertiesAnalyzerPanel::NodePropertiesAnalyzerPanel(wxWindow* parent, std::string_view analyzerKey,
                                                         const AnalyzerParameters* parameters, bool spatialNode,
                                                         bool readOnly, AnalyzerClassifier classifier)
    : ApplyablePanel(parent, wxID_ANY), key_(analyzerKey),
      parameters_(parameters ? parameters->Clone() : nullptr), spatialNode_(spatialNode), readOnly_(readOnly),
      classifier_(classifier ? std::move(classifier) : AnalyzerClassifier(ClassifyProgramAnalyzer))
{
    sizer_ = new wxBoxSizer(wxVERTICAL);
    devices_ = AddChoiceRow(this, sizer_, "Device");

    devices_->Append("None");
    keys_.emplace_back();
    {
        const auto lock = LockDevicesShared();
        for (auto it = DevicesBegin(); it != DevicesEnd(); ++it) {
            if (!dynamic_cast<const Analyzer*>(it->second.get()))
                continue;
            devices_->Append(FromUtf8(fmt::format("{} ({})", it->second->GetName(), it->second->GetSerial())));
            keys_.push_back(it->first);
        }
    }
    int selection = 0;
    if (!key_.empty()) {
        for (std::size_t i = 1; i < keys_.size(); ++i) {
            if (keys_[i] == key_) {
                selection = static_cast<int>(i);
                break;
            }
        }
    }
    devices_->SetSelection(selection);
    devices_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) { OnDeviceChosen(event.GetSelection()); });
    SetSizer(sizer_);
    RebuildParametersPanel();
}

NodePropertiesAnalyzerPanel::~NodePropertiesAnalyzerPanel() = default;

void NodePropertiesAnalyzerPanel::OnDeviceChosen(int selection)
{
    if (selection < 0 || static_cast<std::size_t>(selection) >= keys_.size())
        return;
    key_ = keys_[static_cast<std::size_t>(selection)];
    RebuildParametersPanel();
}

void NodePropertiesAnalyzerPanel::Host(wxWindow* panel, IApplyable* applyable, ParametersPanelKind kind)
{
    wxWindowUpdateLocker freeze(this);
    if (hosted_) {
        sizer_->Detach(hosted_);
        hosted_->Destroy();
        hosted_ = nullptr;
    }
    hosted_ = panel;
    hostedApplyable_ = applyable;
    hostedKind_ = kind;
    if (hosted_)
        sizer_->Add(hosted_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    Layout();
}

void NodePropertiesAnalyzerPanel::RebuildParametersPanel()
{
    AnalyzerDeviceTraits traits; // no device: of no family
    if (readOnly_) {
        devices_->Clear();
    } else if (!key_.empty()) {
        const auto lock = LockDevicesShared();
        if (const auto device = FindAnalyzer(key_))
            traits = classifier_(*device);
    }
    const auto choice = ChooseParametersPanel(key_.empty(), readOnly_, traits, parameters_.get(), spatialNode_);

    switch (choice.parameters) {
    case ParametersFate::Keep:
        break;
    case ParametersFate::Drop:
        parameters_.reset();
        break;
    case ParametersFate::Fresh:
        parameters_ = MakeFreshParameters(traits);
        if (parameters_ && choice.stopAtStart)
            parameters_->SetStopFrequency(parameters_->GetStartFrequency());
        break;
    }

    switch (choice.panel) {
    case ParametersPanelKind::None:
        Host(nullptr, nullptr, choice.panel);
        break;
    case ParametersPanelKind::Blank:
        // The rebuild replaces the panel whose button asked for it: it runs
        // once the click has been handled.
        Host(new AutoSCPIAnalyzerBlankPanel(this, traits.address,
                                            [this] { CallAfter([this] { RebuildParametersPanel(); }); }),
             nullptr, choice.panel);
        break;
    case ParametersPanelKind::General: {
        auto* general = new GeneralAnalyzerParametersPanel(this, parameters_.get(), spatialNode_);
        Host(general, general, choice.panel);
        break;
    }
    case ParametersPanelKind::Settings: {
        // The grid of the parameters' family.
        // A spatial node may measure at one frequency (its fresh settings
        // do); the others sweep a range.
        const FrequencyRangeUse use =
            spatialNode_ ? FrequencyRangeUse::SweepOrSingleFrequency : FrequencyRangeUse::Sweep;
        ApplyablePanel* settings =
            parameters_ ? AutoSCPIAnalyzerParametersPanel::ForParameters(this, *parameters_, VynMapStore::Get(), use)
                        : nullptr;
        Host(settings, settings, choice.panel);
        break;
    }
    }
}

std::expected<void, std::string> NodePropertiesAnalyzerPanel::Validate() const
{
    if (hostedApplyable_)
        return hostedApplyable_->Validate();
    return {};
}

void NodePropertiesAnalyzerPanel::Apply()
{
    // The blank panel stands for an instrument whose features are not known
    // yet: there are no settings to keep for it.
    if (hosted_ && hostedKind_ == ParametersPanelKind::Blank)
        parameters_.reset();
    if (hostedApplyable_)
        hostedApplyable_->Apply();
}

// ---- the sheet ------------------------------------------------------------------

NodePropertiesDialog::NodePropertiesDialog(wxWindow* parent, const ApplicationServices& services, wxTreeCtrl* tree,
                                           wxTreeItemId item, Node* node, bool readOnly, AnalyzerClassifier classifier)
    : wxPropertySheetDialog(parent, wxID_ANY, "Node Properties", wxDefaultPosition, wxDefaultSize,
                            wxDEFAULT_DIALOG_STYLE),
      node_(node), tree_(tree), item_(item), readOnly_(readOnly)
{
    CreateButtons(wxOK | wxCANCEL);
    GetBookCtrl()->SetMinSize(FromDIP(wxSize(900, 500)));

    wxBookCtrlBase* book = GetBookCtrl();
    const NodeParts parts = FindNodeParts(*node_);
    if (IScannerNode* scannerNode = parts.scanner) {
        probes_ = new wxNotebook(book, wxID_ANY);
        scanner_ = new NodePropertiesScannerPanel(probes_, scannerNode, readOnly_);
        probes_->AddPage(scanner_, "Scanner");
        liveTracking_ = new NodePropertiesLiveTrackingPanel(probes_, scannerNode);
        probes_->AddPage(liveTracking_, "Live Tracking");
        if (scannerNode->Kind == ScannerKind::Device)
            probes_->SetSelection(0);
        else if (scannerNode->Kind == ScannerKind::LiveTracking)
            probes_->SetSelection(1);
        book->AddPage(probes_, "Probes", false, -1);
    }
    if (IAnalyzerNode* analyzerNode = parts.analyzer) {
        analyzer_ = new NodePropertiesAnalyzerPanel(book, analyzerNode->AnalyzerKey,
                                                    analyzerNode->GetAnalyzerParameters(), parts.spatial, readOnly_,
                                                    std::move(classifier));
        book->AddPage(analyzer_, "Analyzer", false, -1);
    }
    if (parts.report) {
        reportGenerator_ = new NodePropertiesReportGeneratorPanel(book, services, parts.report);
        book->AddPage(reportGenerator_, "Report Generator", false, -1);
    }
    if (parts.comparison) {
        comparison_ = new NodePropertiesComparisonPanel(book, parts.comparison);
        book->AddPage(comparison_, "Comparison", false, -1);
        comparisonGenerated_ = comparison_->ComparisonGenerated.connect([this] { OnComparisonGenerated(); });
    }
    if (parts.root) {
        rootScanners_ = new RootNodePropertiesScannerPanel(book, parts.root);
        book->AddPage(rootScanners_, "Scanners", false, -1);
    }
    options_ = new NodePropertiesAdditionalOptionsPanel(book, parts);
    book->AddPage(options_, "View Options", false, -1);
    description_ = new NodePropertiesDescriptionPanel(book, node_->GetName(), node_->GetDescription());
    book->AddPage(description_, "Description", false, -1);

    Bind(wxEVT_BUTTON, &NodePropertiesDialog::OnOK, this, wxID_OK);
    LayoutDialog(wxBOTH);
    // The book's minimum size leaves out what its pages ask for: a stored
    // arm's grid editor needs more height than that. The pages get their
    // sizes only once the sheet shows; the book has its size already.
    GrowSheetToFit(*book);
    // Until the sheet shows, GTK gives the pages no size: each keeps the
    // few pixels it was created with, and GTK's first allocation would put
    // its lists, spin controls and buttons in those (negative heights for a
    // list's scroll bars). Each page's content is laid out now at the
    // book's size, or at what it asks for where that is more; the page
    // itself is left to the book (a size set on it would become GTK's
    // minimum for it), which lays it out again at its own size as the sheet
    // shows.
    const wxSize area = book->GetClientSize();
    for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
        wxWindow* page = book->GetPage(i);
        if (wxSizer* sizer = page->GetSizer()) {
            const wxSize wanted = sizer->GetMinSize();
            sizer->SetDimension(wxPoint(0, 0), wxSize(std::max(area.x, wanted.x), std::max(area.y, wanted.y)));
        }
    }
    if (readOnly_) {
        for (std::size_t i = 0; i < book->GetPageCount(); ++i)
            book->GetPage(i)->Disable();
    }
}

std::vector<std::string> NodePropertiesDialog::PageTitles() const
{
    std::vector<std::string> titles;
    const wxBookCtrlBase* book = GetBookCtrl();
    for (std::size_t i = 0; i < book->GetPageCount(); ++i)
        titles.push_back(ToUtf8(book->GetPageText(i)));
    return titles;
}

void NodePropertiesDialog::SelectPage(std::string_view title)
{
    wxBookCtrlBase* book = GetBookCtrl();
    for (std::size_t i = 0; i < book->GetPageCount(); ++i) {
        if (ToUtf8(book->GetPageText(i)) == title) {
            book->SetSelection(i);
            return;
        }
    }
}

std::expected<void, std::string> NodePropertiesDialog::ApplyAll()
{
    return qel::ApplyAll(*this, *node_);
}

void NodePropertiesDialog::OnOK(wxCommandEvent& event)
{
    // A read-only sheet shows a copy that nobody could edit: OK only closes
    // it. Applying would write nothing anyone keeps, and a page refusing
    // what it was shown (a live-tracking node without a camera) would keep
    // a view from closing.
    if (readOnly_) {
        SetReturnCode(event.GetId());
        EndDialog(event.GetId());
        return;
    }
    if (const auto applied = ApplyAll(); !applied) {
        // The sheet stays open with every edit in place; nothing was written.
        ShowMessageBox(FromUtf8(applied.error()), "Sondrake", wxOK | wxICON_EXCLAMATION, this);
        return;
    }
    changed_ = true;
    SetReturnCode(event.GetId());
    EndDialog(event.GetId());
}

void NodePropertiesDialog::OnComparisonGenerated()
{
    // The comparison is filed whatever follows; the other edits are written
    // as OK would write them.
    changed_ = true;
    if (const auto applied = ApplyAll(); !applied) {
        ShowMessageBox(FromUtf8(applied.error()), "Sondrake", wxOK | wxICON_EXCLAMATION, this);
        return;
    }
    if (IsModal())
        EndModal(0);
    else
        SetReturnCode(0);
}

std::vector<IApplyable*> NodePropertiesDialog::ApplyablePages()
{
    // The top-level pages that write themselves, in the order they were
    // added (a sheet never has both).
    std::vector<IApplyable*> pages;
    if (analyzer_)
        pages.push_back(analyzer_);
    if (rootScanners_)
        pages.push_back(rootScanners_);
    return pages;
}

std::optional<bool> NodePropertiesDialog::PeakHold() const
{
    if (options_ && options_->PeakHoldBox())
        return options_->PeakHoldBox()->GetValue();
    return std::nullopt;
}

std::string NodePropertiesDialog::AnalyzerKey() const
{
    return analyzer_ ? analyzer_->Key() : std::string();
}

const AnalyzerParameters* NodePropertiesDialog::WorkingAnalyzerParameters() const
{
    return analyzer_ ? analyzer_->WorkingParameters() : nullptr;
}

std::optional<ProbesPages> NodePropertiesDialog::Probes() const
{
    if (!probes_ || !scanner_ || !liveTracking_)
        return std::nullopt;
    ProbesPages pages;
    if (probes_->GetCurrentPage() == liveTracking_) {
        pages.showing = ProbesPages::Tab::LiveTracking;
        pages.cameraKey = liveTracking_->CameraKey();
        pages.liveParameters = &liveTracking_->Parameters();
    } else {
        pages.showing = ProbesPages::Tab::Scanner;
        pages.scannerPanel = scanner_->HostedPanel();
        pages.scannerCopy = &scanner_->WorkingCopy();
    }
    return pages;
}

std::string NodePropertiesDialog::NameText() const
{
    return ToUtf8(description_->NameField()->GetValue());
}

void NodePropertiesDialog::ShowName(std::string_view name)
{
    description_->NameField()->ChangeValue(FromUtf8(name));
}

void NodePropertiesDialog::SetTreeText(std::string_view name)
{
    if (tree_ && item_.IsOk())
        tree_->SetItemText(item_, FromUtf8(name));
}

std::string NodePropertiesDialog::DescriptionText() const
{
    return ToUtf8(description_->DescriptionField()->GetValue());
}

std::optional<int> NodePropertiesDialog::MarkPeaks() const
{
    if (options_ && options_->MarkPeaksControl())
        return options_->MarkPeaksControl()->GetValue();
    return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> NodePropertiesDialog::ReportSelection() const
{
    if (!reportGenerator_)
        return std::nullopt;
    const auto& selection = reportGenerator_->GetSelection();
    return std::vector<std::uint64_t>(selection.begin(), selection.end());
}

} // namespace qel
