#pragma once

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynValue.hpp"
#include "UIModel/Analyzer/VynPanelArithmetic.hpp"

#include <wx/panel.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class wxCheckBox;
class wxChoice;
class wxSpinButton;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;

namespace qel {

// Edits one Vyn value in a row of a settings page: a field (with a unit choice
// for amplitudes and frequencies) or a check box for on/off features, and a
// spin button that steps between the value, "Automatic" and "Unset" where the
// feature allows them. Nothing is written to the stored value until
// GetSCPIValue; text that does not parse leaves it as it was.
//
// A row the user did not edit (its text, unit and check box as shown) gives
// back exactly the value and unit it was given: reading the shown text back
// would turn a unit scale or a rounding into a change nobody made. Only an
// edited row is read from its controls.
class VynVariantPanel final : public wxPanel {
public:
    explicit VynVariantPanel(wxWindow* parent);
    VynVariantPanel(const VynVariantPanel&) = delete;
    VynVariantPanel& operator=(const VynVariantPanel&) = delete;
    ~VynVariantPanel() override = default;

    bool SetSCPIValue(const SCPIStoredValue& stored, VariantPanelSetType presentation,
                      VynFeatureSetBehavior behavior, bool allowAutomatic, bool allowUnset);
    bool GetSCPIValue(SCPIStoredValue& stored) const;
    // True when GetSCPIValue would leave the value as it was because the
    // user's text does not read, not because the feature is never set: a
    // value is shown for editing and its field (with its unit) does not parse.
    bool HoldsUnreadableText() const;

    VariantPanelSetType Presentation() const noexcept { return presentation_; }
    // The controls, for the page's layout and for tests; null where absent.
    wxTextCtrl* TextField() const noexcept { return text_; }
    wxChoice* UnitChoice() const noexcept { return unitChoice_; }
    wxCheckBox* CheckBox() const noexcept { return checkBox_; }
    wxSpinButton* SpinButton() const noexcept { return spin_; }
    wxStaticText* StateLabel() const noexcept { return stateLabel_; }

private:
    void OnSpin(bool up);
    void RefreshLayout();
    // The unit choice, or the text field's number (its text for a string),
    // differs from what SetSCPIValue showed.
    bool ValueEdited() const;
    std::int32_t SelectedUnit() const;

    // What SetSCPIValue was given and showed.
    VynValue given_;
    std::int32_t givenUnit_ = -1;
    std::string shownText_;
    std::int32_t shownUnit_ = -1;
    bool shownChecked_ = false;

    std::size_t kind_ = 0;
    VariantPanelSetType presentation_ = VariantPanelSetType::Value;
    VynFeatureSetBehavior behavior_ = VynFeatureSetBehavior::None;
    bool allowAutomatic_ = false;
    bool allowUnset_ = false;

    wxStaticText* stateLabel_ = nullptr;
    wxCheckBox* checkBox_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxChoice* unitChoice_ = nullptr;
    wxSpinButton* spin_ = nullptr;
};

} // namespace qel
