#pragma once

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynValue.hpp"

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

// How a setting is presented in its row: its value, "Automatic" or "Unset".
enum class VariantPanelSetType : std::int32_t { Value = 0, Automatic = 1, Unset = 2 };

// The arithmetic of the value panel, free of windows so that it can be
// checked without a display. Numbers are C-locale text in both directions:
// the text written by the panel must read back whatever the user's locale.
namespace vyn_panel {

// dBuV = dBm + this, in single precision (the 50-ohm relation).
inline constexpr float kDbuvOffset = 106.9897f;

enum class UnitList { None, Power, Frequency };

// The unit names of a list, in the order of the unit indexes.
std::span<const std::string_view> UnitNames(UnitList list) noexcept;

// The frequency unit for a magnitude: 3 GHz from 1e9, 2 MHz from 1e6,
// 1 kHz from 1e3, else 0 Hz.
std::int32_t FrequencyUnitFor(double hertz) noexcept;

// What the panel shows for a stored value of the given kind: the text of the
// field and the selected unit (-1 without a unit choice).
struct Display {
    UnitList units = UnitList::None;
    std::string text;
    std::int32_t unit = -1;
};
Display DisplayOf(const SCPIStoredValue& stored);

// The value read back from the text of a field for a value of alternative
// index kind with the unit selected; nullopt when the text does not parse or
// the unit is not one of the kind's, leaving the stored value as it was.
std::optional<VynValue> ReadValue(std::size_t kind, std::string_view text, std::int32_t unit);

// C-locale numbers: the whole text (surrounding blanks allowed) or nothing.
std::optional<double> ParseCDouble(std::string_view text) noexcept;
std::optional<std::int64_t> ParseCLongLong(std::string_view text) noexcept;
// As wxString::FromCDouble with default precision (6 significant digits).
std::string FormatCDouble(double value);

// The presentation after one step of the spin button: up goes 0 -> 2 -> 1 -> 0,
// down 0 -> 1 -> 2 -> 0, skipping what is not allowed (0 always is).
VariantPanelSetType StepPresentation(VariantPanelSetType current, bool up, bool allowAutomatic,
                                     bool allowUnset) noexcept;

} // namespace vyn_panel

// Edits one Vyn value in a row of a settings page: a field (with a unit choice
// for amplitudes and frequencies) or a check box for on/off features, and a
// spin button that steps between the value, "Automatic" and "Unset" where the
// feature allows them. Nothing is written to the stored value until
// GetSCPIValue; text that does not parse leaves it as it was.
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
