/*
 * Drives the read-only feature-set dialog through its controls the way a user would. Select sets a
 * list box's selection and then delivers the wxEVT_LISTBOX event by hand, because
 * wxListBox::SetSelection raises no event of its own. Choosing the mode fills the feature list,
 * and choosing a feature fills the property grid. Rows flattens the grid into name/value pairs in
 * iteration order, so a whole page can be compared in one check. The tests cover the order of the
 * ten settings, enum fields shown as text, the grid staying disabled, and a reselected mode that
 * neither rebuilds the list nor changes the set.
 */
#include "GUI/SCPI/FeatureSetDialog.hpp"

#include "common/WxTestEnvironment.hpp"

#include "SDX/Vyn/VynFeature.hpp"

#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/propgrid/propgrid.h>

#include <string>
#include <vector>

namespace {

using qel::VynFeature;
using qel::VynFeatureSet;

void Select(wxListBox* list, int index)
{
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    // The event carries the index as its int and the list as its object, the two things a handler
    // can read from a real click.
    event.SetInt(index);
    event.SetEventObject(list);
    list->ProcessWindowEvent(event);
}

// Two features that cover both display cases: span fills every field and uses enum values that
// have display text, while fetch leaves the names and the set command empty and uses a type the
// grid shows as blank.
VynFeatureSet TwoFeatures()
{
    VynFeatureSet set;
    VynFeature span;
    span.label = "Frequency Span";
    span.variable_name = "FrequencySpan";
    span.variable_auto_name = "FrequencySpanAuto";
    span.command = "FREQ:SPAN {FrequencySpan}";
    span.command_query = "FREQ:SPAN?";
    span.command_auto = "FREQ:SPAN:AUTO {FrequencySpanAuto}";
    span.command_auto_query = "FREQ:SPAN:AUTO?";
    span.type = qel::VynFeatureType::FrequencySpan;
    span.set_behavior = qel::VynFeatureSetBehavior::Boolean;
    span.unset_behavior = qel::VynUnsetBehavior::None;
    span.modes = 0; // listed whatever its modes
    VynFeature fetch;
    fetch.label = "Fetch Trace Data";
    fetch.command_query = "TRAC? trace1";
    fetch.type = qel::VynFeatureType::FetchData;
    fetch.set_behavior = qel::VynFeatureSetBehavior::ReadOnly;
    fetch.unset_behavior = qel::VynUnsetBehavior::Warn;
    set.features = {span, fetch};
    return set;
}

std::vector<std::pair<std::string, std::string>> Rows(wxPropertyGrid& grid)
{
    std::vector<std::pair<std::string, std::string>> rows;
    // wxPG_ITERATE_NORMAL skips categories, so the "Feature Settings" row is left out and only the
    // ten settings are returned; each row holds the property's name, not its label.
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_NORMAL); !it.AtEnd(); ++it) {
        wxPGProperty* property = *it;
        rows.emplace_back(property->GetName().utf8_string(), property->GetValueAsString().utf8_string());
    }
    return rows;
}

TEST(FeatureSetDialog, ShowsEveryFeatureAndItsTenSettingsInADisabledGrid)
{
    SONDRAKE_REQUIRE_WX();
    VynFeatureSet set = TwoFeatures();
    qel::FeatureSetDialog dialog(nullptr, &set);
    EXPECT_EQ(dialog.GetTitle(), "Feature Set");
    ASSERT_EQ(dialog.GetModeList()->GetCount(), 1u);
    EXPECT_EQ(dialog.GetModeList()->GetString(0), "Spectrum analyzer");
    // Until a mode is chosen, the feature list stays empty; it is filled only by the mode's
    // selection event.
    EXPECT_EQ(dialog.GetFeatureList()->GetCount(), 0u);

    Select(dialog.GetModeList(), 0);
    ASSERT_EQ(dialog.GetFeatureList()->GetCount(), 2u);
    EXPECT_EQ(dialog.GetFeatureList()->GetString(1), "Fetch Trace Data");
    // With a filled feature list and nothing chosen in it, the grid has no rows at all.
    EXPECT_EQ(dialog.GetGrid()->GetRoot()->GetChildCount(), 0u);

    Select(dialog.GetFeatureList(), 0);
    // Enum settings appear as display text: span's type reads "Frequency Span", Boolean set
    // behaviour reads as the checkbox text, and unset behaviour None reads as an empty string.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"label", "Frequency Span"},
        {"variable_name", "FrequencySpan"},
        {"variable_auto_name", "FrequencySpanAuto"},
        {"command", "FREQ:SPAN {FrequencySpan}"},
        {"command_query", "FREQ:SPAN?"},
        {"command_auto", "FREQ:SPAN:AUTO {FrequencySpanAuto}"},
        {"command_auto_query", "FREQ:SPAN:AUTO?"},
        {"type", "Frequency Span"},
        {"set_beh", "Checkbox (on/off only)"},
        {"unset_beh", ""},
    };
    EXPECT_EQ(Rows(*dialog.GetGrid()), expected);
    ASSERT_EQ(dialog.GetGrid()->GetRoot()->GetChildCount(), 1u);
    wxPGProperty* category = dialog.GetGrid()->GetRoot()->Item(0);
    EXPECT_TRUE(category->IsCategory());
    EXPECT_EQ(category->GetLabel(), "Feature Settings");
    EXPECT_EQ(category->GetChildCount(), 10u);
    // The grid is disabled, so the dialog only shows the set and cannot edit it.
    EXPECT_FALSE(dialog.GetGrid()->IsEnabled());

    // A type without an entry shows nothing chosen.
    Select(dialog.GetFeatureList(), 1);
    const auto rows = Rows(*dialog.GetGrid());
    ASSERT_EQ(rows.size(), 10u);
    // Indexes 7 to 9 are type, set_beh and unset_beh, following the order of the expected list
    // above.
    EXPECT_EQ(rows[7], (std::pair<std::string, std::string>{"type", ""}));
    EXPECT_EQ(rows[8], (std::pair<std::string, std::string>{"set_beh", "None (read-only)"}));
    EXPECT_EQ(rows[9], (std::pair<std::string, std::string>{"unset_beh", "Show warning if unset"}));

    // The mode chosen again: the feature list is not rebuilt (the chosen
    // feature stays chosen) and the set is as it was.
    Select(dialog.GetModeList(), 0);
    EXPECT_EQ(dialog.GetFeatureList()->GetSelection(), 1);
    EXPECT_EQ(dialog.GetFeatureList()->GetCount(), 2u);
    // The dialog was given a pointer to the caller's set, so these checks on that object show that
    // viewing changed neither a command nor the feature count.
    EXPECT_EQ(set.features[0].command, "FREQ:SPAN {FrequencySpan}");
    EXPECT_EQ(set.features.size(), 2u);
}

TEST(FeatureSetDialog, ASetWithoutFeaturesListsNothing)
{
    SONDRAKE_REQUIRE_WX();
    VynFeatureSet set;
    qel::FeatureSetDialog dialog(nullptr, &set);
    // With an empty set, selecting index 0 of the mode list leaves both the feature list and the
    // grid empty.
    Select(dialog.GetModeList(), 0);
    EXPECT_EQ(dialog.GetFeatureList()->GetCount(), 0u);
    EXPECT_EQ(dialog.GetGrid()->GetRoot()->GetChildCount(), 0u);
}

} // namespace
