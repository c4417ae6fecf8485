/*
 * Lays out a read-only viewer for one feature set: a list of device modes, a list of features and
 * a property grid, stacked in one margined column above a Cancel button. Picking a mode fills the
 * feature list and the positions_ table, which maps each list row to an index in the set's
 * features. Picking a feature resolves that index to a pointer, and RefillGrid rebuilds the grid
 * from it. Each handler returns early when the selection has not changed, so clicking the same row
 * again rebuilds nothing.
 */
#include "GUI/SCPI/FeatureSetDialog.hpp"

#include "GUI/SCPI/DialogLayout.hpp"
#include "GUI/ScreenFit.hpp"

#include "SDX/Vyn/VynFeature.hpp"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace qel {

FeatureSetDialog::FeatureSetDialog(wxWindow* parent, VynFeatureSet* featureSet)
    : wxDialog(parent, wxID_ANY, "Feature Set", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      featureSet_(featureSet)
{
    // Within the room the screen has: a netbook's 600 pixels high screen has
    // less than the 700 it is made for, and the window manager would leave
    // its bottom, the buttons, below the screen's edge. The lists and the
    // grid take what is left.
    wxSize size = FromDIP(wxSize(900, 700));
    size.DecTo(RoomOnScreen(*this));
    SetClientSize(size);

    // RefillGrid casts the feature's enum fields to int and looks them up by value in these
    // tables, so a type of 3 shows as "Sweep Points".
    types_.Add("Setup", 1);
    types_.Add("Device Mode", 2);
    types_.Add("Sweep Points", 3);
    types_.Add("Frequency Center", 4);
    types_.Add("Frequency Span", 5);
    types_.Add("Byte Order", 6);
    types_.Add("Power Unit", 7);
    // The -1 entry gives that value a blank label, so it shows as an empty choice rather than as
    // an unspecified row.
    setBehaviours_.Add("", -1);
    setBehaviours_.Add("Any", 0);
    setBehaviours_.Add("Selection (only from value list)", 1);
    setBehaviours_.Add("None (read-only)", 2);
    setBehaviours_.Add("Checkbox (on/off only)", 3);
    unsetBehaviours_.Add("", -1);
    unsetBehaviours_.Add("Allow unset", 0);
    unsetBehaviours_.Add("Disallow unset", 1);
    unsetBehaviours_.Add("Show warning if unset", 2);

    const auto [outer, column] = MakeMarginedColumn();
    const wxFont bold = GetFont().Bold();

    auto* modeLabel = new wxStaticText(this, wxID_ANY, "Select device mode to modify:");
    modeLabel->SetFont(bold);
    column->Add(modeLabel, 0, wxEXPAND);
    column->AddSpacer(8);
    modes_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    modes_->Append("Spectrum analyzer");
    // The proportions 10, 10 and 40 split the spare height between the two lists and the grid:
    // with 600 spare pixels they get 100, 100 and 400.
    column->Add(modes_, 10, wxEXPAND);
    column->AddSpacer(16);
    featureLabel_ = new wxStaticText(this, wxID_ANY, "Select feature:");
    featureLabel_->SetFont(bold);
    column->Add(featureLabel_, 0, wxEXPAND);
    column->AddSpacer(8);
    features_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    column->Add(features_, 10, wxEXPAND);
    column->AddSpacer(16);
    grid_ = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    column->Add(grid_, 40, wxEXPAND);
    column->AddSpacer(8);
    column->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, wxEXPAND);
    column->AddSpacer(8);
    column->Add(new wxStaticText(this, wxID_ANY, wxEmptyString), 0, 0);
    column->AddSpacer(8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->AddSpacer(4);
    cancel_ = new wxButton(this, wxID_ANY, "Cancel");
    // Escape and the close box press Cancel: a dialog has no button of its
    // own that Escape would press otherwise.
    SetEscapeId(cancel_->GetId());
    row->Add(cancel_);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(8);
    SetSizer(outer);

    // The grid stays empty until a feature is picked, because only OnFeatureSelected sets the
    // feature that RefillGrid draws.
    modes_->Bind(wxEVT_LISTBOX, &FeatureSetDialog::OnModeSelected, this);
    features_->Bind(wxEVT_LISTBOX, &FeatureSetDialog::OnFeatureSelected, this);
    cancel_->Bind(wxEVT_BUTTON, &FeatureSetDialog::OnCancel, this);
    Layout();
}

FeatureSetDialog::~FeatureSetDialog() = default;

void FeatureSetDialog::OnModeSelected(wxCommandEvent& event)
{
    // Skip lets the list box's own handling of the event go on after this one.
    event.Skip();
    const int selection = modes_->GetSelection();
    // selectedMode_ starts at -1, so the first real selection always gets past this check.
    if (selection == selectedMode_)
        return;
    selectedMode_ = selection;
    features_->Clear();
    // positions_ is rebuilt in step with the list: row r of features_ shows the feature at
    // positions_[r] in the set.
    positions_.clear();
    if (featureSet_ != nullptr) {
        // Every feature is listed, whatever modes it is assigned.
        for (std::size_t i = 0; i < featureSet_->features.size(); ++i) {
            features_->Append(wxString::FromUTF8(featureSet_->features[i].label));
            positions_.push_back(static_cast<int>(i));
        }
    }
    RefillGrid();
}

void FeatureSetDialog::OnFeatureSelected(wxCommandEvent& event)
{
    event.Skip();
    const int selection = features_->GetSelection();
    const VynFeature* feature = nullptr;
    // A selection of -1, or one beyond positions_, leaves feature null, which empties the grid
    // below; so does an index past the end of the set's features.
    if (featureSet_ != nullptr && selection >= 0 && static_cast<std::size_t>(selection) < positions_.size()) {
        const auto index = static_cast<std::size_t>(positions_[static_cast<std::size_t>(selection)]);
        if (index < featureSet_->features.size())
            feature = &featureSet_->features[index];
    }
    // The pointer points into the set's features vector, so comparing pointers tells whether the
    // same feature was picked again.
    if (feature == selectedFeature_)
        return;
    selectedFeature_ = feature;
    RefillGrid();
}

void FeatureSetDialog::RefillGrid()
{
    // Clear drops every property, so each refill starts from an empty grid, and a null feature
    // leaves it empty.
    grid_->Clear();
    if (selectedFeature_ == nullptr)
        return;
    const VynFeature& feature = *selectedFeature_;
    wxPGProperty* category = grid_->Append(new wxPropertyCategory("Feature Settings"));
    const auto text = [&](const char* label, const char* name, const std::string& value) {
        grid_->AppendIn(category, new wxStringProperty(label, name, wxString::FromUTF8(value)));
    };
    text("Label", "label", feature.label);
    text("Variable", "variable_name", feature.variable_name);
    text("Variable (toggle auto)", "variable_auto_name", feature.variable_auto_name);
    text("Command to set", "command", feature.command);
    text("Command to query", "command_query", feature.command_query);
    text("Command to set auto", "command_auto", feature.command_auto);
    text("Command to query auto", "command_auto_query", feature.command_auto_query);
    // A value without an entry in its table (the discovery-only and sweep
    // types, for instance) shows the row with nothing chosen.
    const auto choice = [&](const char* label, const char* name, wxPGChoices& choices, int value) {
        // The enum property takes its labels and values from the table, so SetValue is given the
        // table value, not a row position.
        auto* property = new wxEnumProperty(label, name, choices);
        if (choices.Index(value) != wxNOT_FOUND)
            property->SetValue(static_cast<long>(value));
        else
            property->SetValueToUnspecified();
        grid_->AppendIn(category, property);
    };
    choice("Type", "type", types_, static_cast<int>(feature.type));
    choice("Allowed setting", "set_beh", setBehaviours_, static_cast<int>(feature.set_behavior));
    choice("Unset behavior", "unset_beh", unsetBehaviours_, static_cast<int>(feature.unset_behavior));
    // Once disabled, the grid shows the values but takes no edits, so the set cannot change
    // through this dialog.
    grid_->Disable();
}

void FeatureSetDialog::OnCancel(wxCommandEvent&)
{
    // Shown modeless, the dialog only records the return code and stays open.
    if (IsModal())
        EndModal(0);
    else
        SetReturnCode(0);
}

} // namespace qel
