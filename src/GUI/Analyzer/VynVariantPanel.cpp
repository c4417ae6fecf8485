#include "GUI/Analyzer/VynVariantPanel.hpp"

#include <fmt/format.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valnum.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <variant>

namespace qel {
namespace vyn_panel {

namespace {

constexpr std::array<std::string_view, 2> kPowerUnits{"dBm", "dB\xC2\xB5V"};
constexpr std::array<std::string_view, 4> kFrequencyUnits{"Hz", "kHz", "MHz", "GHz"};

std::string_view Trim(std::string_view text) noexcept
{
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

template <typename T>
std::optional<T> ParseWhole(std::string_view text) noexcept
{
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::span<const std::string_view> UnitNames(UnitList list) noexcept
{
    switch (list) {
    case UnitList::Power:
        return kPowerUnits;
    case UnitList::Frequency:
        return kFrequencyUnits;
    case UnitList::None:
        break;
    }
    return {};
}

std::int32_t FrequencyUnitFor(double hertz) noexcept
{
    if (hertz >= 1e9)
        return 3;
    if (hertz >= 1e6)
        return 2;
    if (hertz >= 1e3)
        return 1;
    return 0;
}

std::optional<double> ParseCDouble(std::string_view text) noexcept
{
    return ParseWhole<double>(text);
}

std::optional<std::int64_t> ParseCLongLong(std::string_view text) noexcept
{
    return ParseWhole<std::int64_t>(text);
}

namespace {

template <typename T>
std::string FormatShortestFixed(T value)
{
    // Fixed notation: the field's number validator rewrites an exponent as
    // fixed digits when the field loses the focus. The longest such text of
    // a double (its smallest subnormal) has 1074 fraction digits.
    std::array<char, 1100> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed);
    if (error != std::errc{})
        return fmt::format("{}", value);
    return std::string(buffer.data(), end);
}

} // namespace

std::string FormatCDouble(double value)
{
    return FormatShortestFixed(value);
}

std::string FormatCFloat(float value)
{
    return FormatShortestFixed(value);
}

int FractionDigits(std::string_view text) noexcept
{
    const auto point = text.find('.');
    if (point == std::string_view::npos)
        return 0;
    int digits = 0;
    for (std::size_t i = point + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        ++digits;
    return digits;
}

Display DisplayOf(const SCPIStoredValue& stored)
{
    Display display;
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                display.text = fmt::format("{}", value);
            } else if constexpr (std::is_same_v<T, double>) {
                display.text = FormatCDouble(value);
            } else if constexpr (std::is_same_v<T, DecibelMilliwatts>) {
                display.units = UnitList::Power;
                if (stored.unit_index == 1) {
                    display.unit = 1;
                    display.text = FormatCFloat(value.Dbm() + kDbuvOffset);
                } else {
                    display.unit = 0;
                    display.text = FormatCFloat(value.Dbm());
                }
            } else if constexpr (std::is_same_v<T, Frequency>) {
                display.units = UnitList::Frequency;
                const double hertz = value.Hertz();
                std::int32_t unit = stored.unit_index;
                if (unit == -1)
                    unit = FrequencyUnitFor(value.Hertz());
                // Divided, not multiplied by 1e-9: the quotient is the number
                // nearest the scaled value, so 2.4e9 Hz shows as 2.4.
                double shown = 0;
                switch (unit) {
                case 0:
                    shown = hertz;
                    break;
                case 1:
                    shown = hertz / 1e3;
                    break;
                case 3:
                    shown = hertz / 1e9;
                    break;
                default:
                    unit = 2;
                    shown = hertz / 1e6;
                    break;
                }
                display.unit = unit;
                display.text = FormatCDouble(shown);
            } else if constexpr (std::is_same_v<T, VynString>) {
                display.text = std::string(value.View());
            }
        },
        stored.value);
    return display;
}

std::optional<VynValue> ReadValue(std::size_t kind, std::string_view text, std::int32_t unit)
{
    switch (kind) {
    case 0:
        return VynValue{Nil{}};
    case 1:
        if (const auto number = ParseCLongLong(text))
            return VynValue{*number};
        return std::nullopt;
    case 2:
        if (const auto number = ParseCDouble(text))
            return VynValue{*number};
        return std::nullopt;
    case 3: {
        const auto number = ParseCDouble(text);
        if (!number)
            return std::nullopt;
        const auto dbm = static_cast<float>(*number);
        if (unit == 0)
            return VynValue{DecibelMilliwatts(dbm)};
        if (unit == 1)
            return VynValue{DecibelMilliwatts(dbm - kDbuvOffset)};
        return std::nullopt;
    }
    case 4: {
        const auto number = ParseCDouble(text);
        if (!number || unit < 0 || unit > 3)
            return std::nullopt;
        constexpr std::array<double, 4> scale{1.0, 1e3, 1e6, 1e9};
        return VynValue{Frequency(*number * scale[static_cast<std::size_t>(unit)])};
    }
    case 5:
        return VynValue{VynString(text)};
    case 6:
        return VynValue{VynFeatureAuto{}};
    case 7:
        return VynValue{VynFeatureUnset{}};
    default:
        return std::nullopt;
    }
}

VariantPanelSetType StepPresentation(VariantPanelSetType current, bool up, bool allowAutomatic,
                                     bool allowUnset) noexcept
{
    auto allowed = [&](int p) {
        return p == 0 || (p == 1 && allowAutomatic) || (p == 2 && allowUnset);
    };
    int p = static_cast<int>(current);
    if (p < 0 || p > 2)
        p = 0;
    for (int step = 0; step < 3; ++step) {
        p = up ? (p + 2) % 3 : (p + 1) % 3;
        if (allowed(p))
            break;
    }
    return static_cast<VariantPanelSetType>(p);
}

} // namespace vyn_panel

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
    spin_->SetMaxSize(wxSize(10000, lineHeight));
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
        unitChoice_->SetMinSize(
            wxSize(std::max(static_cast<int>(50 * GetDPIScaleFactor()), best.GetWidth()), best.GetHeight()));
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
