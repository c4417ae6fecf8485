#pragma once

#include <wx/dialog.h>
#include <wx/propgrid/property.h>

#include <vector>

class wxListBox;
class wxPropertyGrid;
class wxStaticText;

namespace qel {

struct VynFeature;
struct VynFeatureSet;

// Shows one feature set feature by feature: the user picks the device mode,
// then a feature, and reads its settings in a grid that stays disabled, so
// nothing in the set can be changed here. The dialog keeps no copy: it
// reads the caller's set, which must outlive the dialog, on every refill.
class FeatureSetDialog final : public wxDialog {
public:
    FeatureSetDialog(wxWindow* parent, VynFeatureSet* featureSet);
    ~FeatureSetDialog() override;
    FeatureSetDialog(const FeatureSetDialog&) = delete;
    FeatureSetDialog& operator=(const FeatureSetDialog&) = delete;

    void OnModeSelected(wxCommandEvent& event);
    void OnFeatureSelected(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);

    wxListBox* GetModeList() const noexcept { return modes_; }
    wxListBox* GetFeatureList() const noexcept { return features_; }
    wxPropertyGrid* GetGrid() const noexcept { return grid_; }
    wxButton* GetCancelButton() const noexcept { return cancel_; }

private:
    void RefillGrid();

    VynFeatureSet* featureSet_;
    wxListBox* modes_ = nullptr;
    wxStaticText* featureLabel_ = nullptr;
    wxListBox* features_ = nullptr;
    wxPropertyGrid* grid_ = nullptr;
    wxButton* cancel_ = nullptr;
    int selectedMode_ = -1;
    std::vector<int> positions_;
    const VynFeature* selectedFeature_ = nullptr;
    wxPGChoices types_;
    wxPGChoices setBehaviours_;
    wxPGChoices unsetBehaviours_;
};

} // namespace qel
