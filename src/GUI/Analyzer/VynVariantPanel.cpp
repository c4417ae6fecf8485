#include "GUI/Analyzer/VynVariantPanel.hpp"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <limits>

namespace qel {

VynVariantPanel::VynVariantPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER)
{
}

bool VynVariantPanel::SetSCPIValue(const SCPIStoredValue& stored, VariantPanelSetType presentation,
                                   VynFeatureSetBehavior behavior, bool allowAutomatic,
                                   bool allowUnset)
{
    wxWindowUpdateLocker freeze(this);
    SetSizer(nullptr);
    DestroyChildren();
    stateLabel_ = nullptr;
    checkBox_ = nullptr;
    text_ = nullptr;
    unitChoice_ = nullptr;
    spin_ = nullptr;

    given_ = stored.value;
    givenUnit_ = stored.unit_index;
    shownText_.clear();
    shownUnit_ = -1;
    shownChecked_ = false;
    kind_ = stored.value.index();
    behavior_ = behavior;
    presentation_ = presentation;
    allowAutomatic_ = allowAutomatic;
    allowUnset_ = allowUnset;

    if (behavior == VynFeatureSetBehavior::Boolean) {
        checkBox_ = new wxCheckBox(this, wxID_ANY, "Enabled", wxDefaultPosition, wxDefaultSize, 0);
        shownChecked_ = IsTruthy(stored.value);
        checkBox_->SetValue(shownChecked_);
    } else {
        const auto display = vyn_panel::DisplayOf(stored);
        // Precision is the validator's count of fraction digits: at least
        // what the shown text holds, or losing the focus would round it.
        const auto precision = [&](int least) {
            return static_cast<unsigned>(std::max(least, vyn_panel::FractionDigits(display.text)));
        };
        switch (kind_) {
        case 1: {
            wxIntegerValidator<wxLongLong_t> validator;
            validator.SetRange(std::numeric_limits<wxLongLong_t>::min(),
                               std::numeric_limits<wxLongLong_t>::max());
            text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   0, validator);
            break;
        }
        case 2: {
            wxFloatingPointValidator<double> validator(precision(15), nullptr, wxNUM_VAL_NO_TRAILING_ZEROES);
            validator.SetRange(-DBL_MAX, DBL_MAX);
            text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   0, validator);
            break;
        }
        case 3:
        case 4: {
            wxFloatingPointValidator<float> validator(precision(6), nullptr, wxNUM_VAL_NO_TRAILING_ZEROES);
            validator.SetRange(-FLT_MAX, FLT_MAX);
            text_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   0, validator);
            unitChoice_ = new wxChoice(this, wxID_ANY);
            for (const auto name : vyn_panel::UnitNames(display.units))
                unitChoice_->Append(wxString::FromUTF8(name.data(), name.size()));
            unitChoice_->SetSelection(display.unit);
            break;
        }
        case 5:
            text_ = new wxTextCtrl(this, wxID_ANY);
            break;
        default:
            break;
        }
        if (text_) {
            text_->ChangeValue(wxString::FromUTF8(display.text.data(), display.text.size()));
            // As the control holds it (a string may not survive the trip).
            shownText_ = text_->GetValue().utf8_string();
        }
        if (unitChoice_)
            shownUnit_ = SelectedUnit();
    }

    stateLabel_ = new wxStaticText(this, wxID_ANY, "A", wxDefaultPosition, wxDefaultSize, 0);
    const int lineHeight = stateLabel_->GetBestSize().GetHeight();
    spin_ = new wxSpinButton(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxSP_HORIZONTAL | wxSP_WRAP, "wxSpinButton");
    // At most a text line high, unless the toolkit draws the button higher:
    // GTK's is a field between two buttons and needs its own minimum height.
    // Held below it, the button lost its field and GTK complained at every
    // measurement of the row.
    spin_->SetMaxSize(wxSize(10000, std::max(lineHeight, spin_->GetBestSize().GetHeight())));
    spin_->Bind(wxEVT_SPIN_UP, [this](wxSpinEvent&) { OnSpin(true); });
    spin_->Bind(wxEVT_SPIN_DOWN, [this](wxSpinEvent&) { OnSpin(false); });
    spin_->Show(allowAutomatic || allowUnset);

    RefreshLayout();
    return true;
}

void VynVariantPanel::OnSpin(bool up)
{
    presentation_ = vyn_panel::StepPresentation(presentation_, up, allowAutomatic_, allowUnset_);
    RefreshLayout();
}

void VynVariantPanel::RefreshLayout()
{
    const bool showValue = presentation_ == VariantPanelSetType::Value;
    if (stateLabel_) {
        if (presentation_ == VariantPanelSetType::Automatic)
            stateLabel_->SetLabel("Automatic");
        else if (presentation_ == VariantPanelSetType::Unset)
            stateLabel_->SetLabel("Unset");
        stateLabel_->Show(!showValue);
    }
    for (wxWindow* control : {static_cast<wxWindow*>(checkBox_), static_cast<wxWindow*>(text_),
                              static_cast<wxWindow*>(unitChoice_)}) {
        if (control)
            control->Show(showValue);
    }

    // The old sizer goes first: its items let go of the controls.
    SetSizer(nullptr, true);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    if (stateLabel_)
        sizer->Add(stateLabel_, 1, wxALIGN_CENTER_VERTICAL);
    for (wxWindow* control : {static_cast<wxWindow*>(checkBox_), static_cast<wxWindow*>(text_)}) {
        if (control)
            sizer->Add(control, 1, wxALIGN_CENTER_VERTICAL | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    }
    if (unitChoice_) {
        // At least 50 (scaled); GTK's choice needs more room for "dBµV".
        const wxSize best = unitChoice_->GetBestSize();
        unitChoice_->SetMinSize(wxSize(std::max(FromDIP(50), best.GetWidth()), best.GetHeight()));
        sizer->Add(unitChoice_, 0, wxALIGN_CENTER_VERTICAL);
    }
    if (spin_)
        sizer->Add(spin_, 0, wxALIGN_CENTER_VERTICAL | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
    SetSizer(sizer);
    Layout();
}

std::int32_t VynVariantPanel::SelectedUnit() const
{
    return unitChoice_ ? std::max(unitChoice_->GetSelection(), -1) : -1;
}

bool VynVariantPanel::ValueEdited() const
{
    if (unitChoice_ && SelectedUnit() != shownUnit_)
        return true;
    if (!text_)
        return false;
    const std::string text = text_->GetValue().utf8_string();
    if (text == shownText_)
        return false;
    // The number validator rewrites a number in its own digits when the
    // field loses the focus; the same number is no edit.
    switch (kind_) {
    case 1: {
        const auto now = vyn_panel::ParseCLongLong(text);
        return !now || now != vyn_panel::ParseCLongLong(shownText_);
    }
    case 2:
    case 3:
    case 4: {
        const auto now = vyn_panel::ParseCDouble(text);
        return !now || now != vyn_panel::ParseCDouble(shownText_);
    }
    default:
        return true;
    }
}

bool VynVariantPanel::GetSCPIValue(SCPIStoredValue& stored) const
{
    const bool edited = ValueEdited();
    // An edited number means what the chosen unit says; an untouched row
    // keeps the unit it was given (-1, shown in the unit of the value's
    // magnitude, stays -1).
    stored.unit_index = !unitChoice_ ? -1 : (edited ? SelectedUnit() : givenUnit_);

    if (presentation_ == VariantPanelSetType::Automatic) {
        stored.value = VynFeatureAuto{};
        return true;
    }
    if (presentation_ == VariantPanelSetType::Unset) {
        stored.value = VynFeatureUnset{};
        return true;
    }
    if (behavior_ == VynFeatureSetBehavior::Boolean) {
        if (!checkBox_)
            return false;
        if (checkBox_->GetValue() == shownChecked_)
            stored.value = given_;
        else
            stored.value = std::int64_t{checkBox_->GetValue() ? 1 : 0};
        return true;
    }
    if (behavior_ != VynFeatureSetBehavior::Normal)
        return false;

    if (!edited) {
        stored.value = given_;
        // A Nil value is written but reported as not set.
        return kind_ != 0;
    }
    const std::string text = text_ ? text_->GetValue().utf8_string() : std::string();
    auto value = vyn_panel::ReadValue(kind_, text, stored.unit_index);
    if (!value)
        return false;
    stored.value = std::move(*value);
    return kind_ != 0;
}

bool VynVariantPanel::HoldsUnreadableText() const
{
    if (presentation_ != VariantPanelSetType::Value || behavior_ != VynFeatureSetBehavior::Normal || !text_ ||
        !ValueEdited())
        return false;
    return !vyn_panel::ReadValue(kind_, text_->GetValue().utf8_string(), SelectedUnit()).has_value();
}

} // namespace qel
