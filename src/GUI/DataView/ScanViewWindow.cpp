/*
 * Builds the window that shows either one scan or one comparison: a column of data views, chosen
 * by what the data holds, beside a scrolling panel of option controls. ShowScanData and
 * ShowComparison each rebuild everything in the same order. BeginRebuild drops the old controls
 * and takes the option groups, AddViewColumn adds the column and fills the options panel, the
 * views are created, then each view gets the window, its data and its options, and FinishRebuild
 * lays everything out. Each control writes straight into its option group and emits that group's
 * changed signal. Compensation names are matched case-insensitively with folding that does not
 * depend on the process locale.
 */
#include "GUI/DataView/ScanViewWindow.hpp"

#include "UIModel/DataView/ResultNotice.hpp"

#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/SpatialView.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "GUI/WheelScrollsPanel.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"

#include <fmt/format.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <string>

namespace qel {

namespace {

// Case folding that does not depend on the process's locale (a "C" locale
// folds ASCII only): the built-in C.UTF-8 locale's rules, else towlower's.
wxUniChar Fold(wxUniChar c)
{
    // Static, so the locale is created once and reused; when newlocale fails it is null and
    // towlower, with the process's locale, is used instead.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const auto wide = static_cast<wint_t>(c.GetValue());
    return static_cast<wxUniChar>(utf8 ? towlower_l(wide, utf8) : towlower(wide));
}

bool EqualIgnoringCase(const wxString& a, const wxString& b)
{
    // Strings of different lengths never match; otherwise characters are compared pairwise by
    // position after folding each one.
    if (a.length() != b.length())
        return false;
    // Only i is checked for the end, which is enough because both strings have the same length.
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (Fold(*i) != Fold(*j))
            return false;
    return true;
}

} // namespace

ScanViewWindow::ScanViewWindow(wxWindow* parent, std::shared_ptr<ScanDataEntry> entry,
                               const ApplicationServices& services)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr)
    , services_(services)
{
    // A null entry still gets a view column and an options panel, but no view.
    ShowScanData(std::move(entry));
}

ScanViewWindow::~ScanViewWindow()
{
    // The views go while the shown options they follow still live.
    DestroyChildren();
}

void ScanViewWindow::SelectCompensation(std::string_view name)
{
    // Comparisons, and windows without a general group, have no compensation choice, so nothing is
    // selected.
    if (!compensationChoice_)
        return;
    const wxString wanted = wxString::FromUTF8(name.data(), name.size());
    // A name that is not UTF-8 converts to nothing and must not match an
    // empty entry.
    if (wanted.empty() && !name.empty())
        return;
    // The first matching entry wins, and entry 0 "(None)" takes part. When nothing matches, the
    // selection stays as it was.
    const unsigned count = compensationChoice_->GetCount();
    for (unsigned i = 0; i < count; ++i) {
        if (EqualIgnoringCase(compensationChoice_->GetString(i), wanted)) {
            compensationChoice_->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

void ScanViewWindow::SetMinViewWidth(int width)
{
    // Negative widths become 0. An existing column is resized at once; otherwise AddViewColumn
    // applies the width on the next rebuild.
    minViewWidth_ = std::max(width, 0);
    if (viewColumn_ != nullptr) {
        viewColumn_->SetMinSize(wxSize(minViewWidth_, 0));
        Layout();
    }
}

// The combined layout and the heat-map-only layout both create their spatial view through this
// method.
BaseDataView* ScanViewWindow::CreateSpatialView(wxWindow* parent)
{
    return new SpatialView(parent, services_);
}

void ScanViewWindow::BeginRebuild(const std::shared_ptr<DataViewOptions>& options)
{
    // Every cached view and control pointer is cleared in the same step that destroys their
    // windows, so no later call reaches a deleted control.
    SetSizer(new wxBoxSizer(wxHORIZONTAL)); // deletes the old sizer
    views_.clear();
    compensationChoice_ = nullptr;
    controls_ = {};
    optionsPanel_ = nullptr;
    viewColumn_ = nullptr;
    DestroyChildren();

    options_ = options;
    // A group pointer may be null; later steps build controls and views only for the groups
    // present.
    const DataViewOptionGroups groups = GroupsOf(options.get());
    general_ = groups.General;
    spectral_ = groups.Spectral;
    spatial_ = groups.Spatial;
    comparison_ = groups.Comparison;
}

wxSizer* ScanViewWindow::AddViewColumn()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    // Keeps the view column at least as wide as SetMinViewWidth asked, across rebuilds.
    column->SetMinSize(wxSize(minViewWidth_, 0));
    viewColumn_ = column;
    // With proportion 1 the view column takes all spare width. The options panel, added with
    // proportion 0, keeps its own minimum width.
    GetSizer()->Add(column, 1, wxEXPAND);
    optionsPanel_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                         wxTAB_TRAVERSAL | wxNO_BORDER | wxVSCROLL);
    // Scrolls vertically only, 10 DIPs per step.
    optionsPanel_->SetScrollRate(0, FromDIP(10));
    ScrollPanelByWheel(*optionsPanel_);
    optionsPanel_->SetMinSize(wxSize(FromDIP(200), 0));
    GetSizer()->AddSpacer(4);
    GetSizer()->Add(optionsPanel_, 0, wxEXPAND);
    GetSizer()->AddSpacer(4);
    // Runs last because it needs optionsPanel_ and the groups taken in BeginRebuild.
    RecreateOptionsPanel();
    return column;
}

void ScanViewWindow::AddNoViewText(wxSizer* column)
{
    column->Add(new wxStaticText(this, wxID_ANY, kNoViewText), 0, wxALL, 4);
}

void ScanViewWindow::FinishRebuild()
{
    // Stored units 0 and 1 are shown in the choice; any other value leaves the entry-0 default
    // from RecreateOptionsPanel.
    if (general_ && controls_.resultUnit) {
        if (general_->ResultUnit == 0)
            controls_.resultUnit->SetSelection(0);
        else if (general_->ResultUnit == 1)
            controls_.resultUnit->SetSelection(1);
    }
    Layout();
    // Repaints at once instead of waiting for the next paint event.
    wxWindow::Update();
}

void ScanViewWindow::ShowScanData(std::shared_ptr<ScanDataEntry> entry)
{
    // shown_ holds either a scan entry or a comparison; RefreshResultNotice tells them apart with
    // get_if.
    shown_ = entry;
    const std::shared_ptr<IScanData> data = entry ? entry->data : nullptr;
    BeginRebuild(entry ? entry->options : nullptr);
    wxSizer* column = AddViewColumn();

    if (data) {
        const bool spectrum = data->HasSpectrum();
        const bool heatMap = data->HasHeatMap();
        // Both spectrum and heat map give a split holding both views; only one of them gives that
        // view alone; neither, with a comparison group, gives a comparison view; otherwise a text
        // says there is no view.
        if (spectrum && heatMap) {
            auto* splitter = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                  wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
            splitter->SetMinimumPaneSize(100);
            // When the window resizes, the top pane takes 30% of the change in height.
            splitter->SetSashGravity(0.3);
            column->Add(splitter, 1, wxEXPAND);
            // Laying out first gives the splitter its real height, which the sash position below
            // is computed from.
            Layout();
            auto* spectral = new SpectralView(splitter, services_);
            BaseDataView* spatial = CreateSpatialView(splitter);
            views_.push_back(spectral);
            views_.push_back(spatial);
            // The sash starts at 30% of the height, so a 600-pixel splitter gives the spectral
            // view 180 pixels.
            splitter->SplitHorizontally(spectral, spatial, static_cast<int>(splitter->GetSize().GetHeight() * 0.3));
            // Its best size was taken by the layout above, unsplit (as if
            // side by side, two panes of 100 pixels across): the split
            // stacks them.
            splitter->InvalidateBestSize();
        } else if (spectrum) {
            AddView(column, new SpectralView(this, services_));
        } else if (heatMap) {
            AddView(column, CreateSpatialView(this));
        } else if (comparison_) {
            AddView(column, new ComparisonView(this, services_));
        } else {
            AddNoViewText(column);
        }
    }

    // Every view learns its window before any view gets data; each view then receives its data
    // before its options.
    for (BaseDataView* view : views_)
        view->SetScanViewWindow(this);
    for (BaseDataView* view : views_) {
        view->SetScanData(data);
        view->SetViewOptions(options_);
    }
    RefreshResultNotice();
    FinishRebuild();
}

void ScanViewWindow::RefreshResultNotice()
{
    const auto* entry = std::get_if<std::shared_ptr<ScanDataEntry>>(&shown_);
    // Only a shown scan entry yields a notice; a comparison would get an empty one, and every view
    // gets the same text.
    const std::string notice = entry != nullptr ? ResultNotice(node_.get(), entry->get()) : std::string();
    for (BaseDataView* view : views_)
        view->SetResultNotice(notice);
}

void ScanViewWindow::ShowComparison(std::shared_ptr<ComparisonData> comparison)
{
    shown_ = comparison;
    std::shared_ptr<DataViewOptions> options;
    // For a null comparison no view is created.
    if (comparison)
        options = comparison->GetViewOptions();
    BeginRebuild(options);
    wxSizer* column = AddViewColumn();
    if (comparison) {
        // A comparison whose options lack a comparison group gets the no-view text instead of a
        // ComparisonView.
        if (comparison_) {
            AddView(column, new ComparisonView(this, services_));
        } else {
            AddNoViewText(column);
        }
    }
    for (BaseDataView* view : views_)
        view->SetScanViewWindow(this);
    for (BaseDataView* view : views_) {
        view->SetComparisonData(comparison);
        view->SetViewOptions(options_);
    }
    // Unlike ShowScanData, no result notice is set here.
    FinishRebuild();
}

void ScanViewWindow::AddView(wxSizer* column, BaseDataView* view)
{
    views_.push_back(view);
    // Proportion 1 with wxEXPAND makes the view fill the column.
    column->Add(view, 1, wxEXPAND);
}

void ScanViewWindow::RecreateOptionsPanel()
{
    // Cleared before the null check, so stale pointers never outlive a rebuild that has no panel.
    compensationChoice_ = nullptr;
    controls_ = {};
    if (!optionsPanel_)
        return;
    // Destroying the old controls also drops their bound handlers before new ones are bound.
    optionsPanel_->DestroyChildren();
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->SetMinSize(wxSize(200, 0));
    outer->AddSpacer(8);
    outer->Add(column, 0, wxEXPAND);
    outer->AddSpacer(8);
    optionsPanel_->SetSizer(outer);

    wxPanel* panel = optionsPanel_;
    // Every control is a child of the options panel and is stacked in the column, which is at
    // least 200 pixels wide.
    auto checkBox = [&](const char* label, bool ticked) {
        auto* box = new wxCheckBox(panel, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0);
        box->SetValue(ticked);
        column->Add(box, 0, wxEXPAND);
        return box;
    };
    auto text = [&](const char* label) {
        column->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition, wxDefaultSize, 0),
                    0, wxEXPAND);
    };
    auto slider = [&](float value) {
        // The position is the value times 100 on 0..100, so 0.5 gives 50; the handler stores the
        // position divided by 100, in steps of 0.01.
        auto* s = new wxSlider(panel, wxID_ANY, static_cast<int>(value * 100.0f), 0, 100, wxDefaultPosition,
                               wxDefaultSize, wxSL_HORIZONTAL);
        column->Add(s, 0, wxEXPAND);
        return s;
    };
    auto choice = [&](std::initializer_list<const char*> entries) {
        auto* c = new wxChoice(panel, wxID_ANY);
        for (const char* entry : entries)
            c->Append(wxString::FromUTF8(entry));
        column->Add(c, 0, wxEXPAND);
        return c;
    };

    if (spectral_) {
        controls_.logarithmicX = checkBox("Logarithmic X Axis", spectral_->LogarithmicXAxis != 0);
        controls_.heatmapShading = checkBox("Heatmap Shading", spectral_->HeatmapShading != 0);
    }
    if (spatial_) {
        // This box is ticked only when View3D is exactly 1, whereas the spectral boxes are ticked
        // for any nonzero value.
        controls_.view3D = checkBox("3D View", spatial_->View3D == 1);
        controls_.scannerGrid = checkBox("Scanner Grid", spatial_->ScannerGrid);
        controls_.interpolation = checkBox("Interpolation", spatial_->Interpolation);
        controls_.overlay = checkBox("Overlay", spatial_->OverlayShown);
        column->AddSpacer(12);
        column->AddSpacer(16);
        text("Overlay opacity");
        column->AddSpacer(2);
        controls_.overlayOpacity = slider(spatial_->OverlayOpacity);
        column->AddSpacer(12);
        text("Overlay height");
        column->AddSpacer(2);
        controls_.overlayHeight = slider(spatial_->OverlayHeight);
        column->AddSpacer(16);
    }
    if (general_) {
        text("Result unit");
        column->AddSpacer(2);
        controls_.resultUnit = choice({"Power level (dBm)", "Voltage level (dBuV)"});
        // Always starts at entry 0; FinishRebuild selects the stored unit afterwards.
        controls_.resultUnit->SetSelection(0);
        column->AddSpacer(12);
        // Comparisons get no compensation choice, so compensationChoice_ stays null.
        if (!comparison_) {
            text("Compensation");
            column->AddSpacer(2);
            wxChoice* tables = choice({"(None)"});
            // "(None)" is entry 0, so each table sits at its position in GetCompensationTables
            // plus one.
            for (const auto& [name, table] : services_.GetCompensationTables())
                tables->Append(wxString::FromUTF8(name));
            tables->SetSelection(0);
            compensationChoice_ = tables;
            // An empty stored name keeps "(None)" selected.
            if (!general_->CompensationTable.empty())
                SelectCompensation(general_->CompensationTable);
            column->AddSpacer(12);
        }
    }
    if (spatial_) {
        text("Grid Cell Size");
        column->AddSpacer(2);
        // The field is disabled: it only shows the cell size in the chosen unit.
        controls_.cellSize = new wxTextCtrl(panel, wxID_ANY);
        controls_.cellSize->Disable();
        column->Add(controls_.cellSize, 0, wxEXPAND);
        column->AddSpacer(2);
        controls_.cellSizeUnit = choice({"Millimeters (mm)", "Centimeters (cm)", "Inches (\u2033)"});
        // Stored units 0 to 2 select their entry; any other value leaves nothing selected, and
        // FillCellSize then shows 0.
        if (spatial_->LengthUnit <= 2)
            controls_.cellSizeUnit->SetSelection(spatial_->LengthUnit);
        column->AddSpacer(12);
        column->AddSpacer(12);
        FillCellSize();
    }
    BindOptionEvents();
    // As wide as the controls and a scroll bar beside them, at least 200
    // (scaled); as low as the window makes it, the controls scroll.
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, optionsPanel_);
    // Controls 150 wide with a 17-pixel scroll bar would need 167, so the panel is raised to 200
    // DIPs; 240 wide would give 257.
    optionsPanel_->SetMinSize(
        wxSize(std::max(FromDIP(200), outer->GetMinSize().GetWidth() + std::max(scrollBar, 0)), 0));
    // Sets the scrollable size from the sizer, so the controls scroll when the panel is lower than
    // they are.
    optionsPanel_->FitInside();
    Layout();
}

void ScanViewWindow::FillCellSize()
{
    if (!spatial_ || !controls_.cellSize || !controls_.cellSizeUnit)
        return;
    float shown = 0.0f;
    // GridCellSize is taken as metres. The selection both stores LengthUnit and picks the factor,
    // so 0.01 shows as 10 mm, 1 cm or 0.393701 inches.
    switch (controls_.cellSizeUnit->GetSelection()) {
    case 0:
        spatial_->LengthUnit = 0;
        shown = spatial_->GridCellSize * 1000.0f;
        break;
    case 1:
        spatial_->LengthUnit = 1;
        shown = spatial_->GridCellSize * 100.0f;
        break;
    case 2:
        spatial_->LengthUnit = 2;
        shown = spatial_->GridCellSize * 39.3701f;
        break;
    default:
        break;
    }
    // ChangeValue sends no text event, and {:.6g} keeps at most six significant digits.
    controls_.cellSize->ChangeValue(fmt::format("{:.6g}", shown));
}

void ScanViewWindow::BindOptionEvents()
{
    // The handlers read the group pointers when they run: a rebuild
    // destroys these controls before it changes the pointers.
    auto onToggle = [this](wxCheckBox* box, auto apply) {
        // A control that was not built, because its group is absent, gets no handler; apply is
        // copied into the bound handler.
        if (box)
            box->Bind(wxEVT_CHECKBOX, [box, apply](wxCommandEvent&) { apply(box->GetValue()); });
    };
    // The comparison's second spectral group follows the logarithmic axis too and emits its own
    // changed signal.
    onToggle(controls_.logarithmicX, [this](bool on) {
        spectral_->LogarithmicXAxis = on ? 1 : 0;
        spectral_->SpectralChanged();
        if (comparison_) {
            comparison_->SecondSpectral.LogarithmicXAxis = on ? 1 : 0;
            comparison_->SecondSpectral.SpectralChanged();
        }
    });
    onToggle(controls_.heatmapShading, [this](bool on) {
        spectral_->HeatmapShading = on ? 1 : 0;
        spectral_->SpectralChanged();
    });
    onToggle(controls_.view3D, [this](bool on) {
        spatial_->View3D = on ? 1 : 0;
        spatial_->SpatialChanged();
    });
    onToggle(controls_.scannerGrid, [this](bool on) {
        spatial_->ScannerGrid = on;
        spatial_->SpatialChanged();
    });
    onToggle(controls_.interpolation, [this](bool on) {
        spatial_->Interpolation = on;
        spatial_->SpatialChanged();
    });
    onToggle(controls_.overlay, [this](bool on) {
        spatial_->OverlayShown = on;
        spatial_->SpatialChanged();
    });
    // The member pointer picks which float field a slider writes, so both sliders share one
    // handler.
    auto onSlider = [this](wxSlider* slider, float ISpatialDataViewOptions::* field) {
        if (!slider)
            return;
        slider->Bind(wxEVT_SLIDER, [this, slider, field](wxCommandEvent&) {
            spatial_->*field = static_cast<float>(slider->GetValue()) / 100.0f;
            spatial_->SpatialChanged();
        });
    };
    onSlider(controls_.overlayOpacity, &ISpatialDataViewOptions::OverlayOpacity);
    onSlider(controls_.overlayHeight, &ISpatialDataViewOptions::OverlayHeight);
    if (wxChoice* unit = controls_.resultUnit) {
        unit->Bind(wxEVT_CHOICE, [this, unit](wxCommandEvent&) {
            const int selected = unit->GetSelection();
            // Only the two listed units are stored; with no selection (-1) nothing changes.
            if (selected != 0 && selected != 1)
                return;
            general_->ResultUnit = static_cast<std::uint8_t>(selected);
            general_->GeneralChanged();
        });
    }
    if (wxChoice* tables = compensationChoice_) {
        tables->Bind(wxEVT_CHOICE, [this, tables](wxCommandEvent&) {
            const int selected = tables->GetSelection();
            if (selected < 0)
                return;
            // Entry 0 stores an empty name. Any other entry stores its text as UTF-8, the form
            // SelectCompensation matches against.
            general_->CompensationTable =
                selected == 0 ? std::string() : std::string(tables->GetString(static_cast<unsigned>(selected)).utf8_str());
            general_->GeneralChanged();
        });
    }
    // Changing the unit only stores LengthUnit and redraws the field; no changed signal is
    // emitted.
    if (controls_.cellSizeUnit)
        controls_.cellSizeUnit->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillCellSize(); });
}

} // namespace qel
