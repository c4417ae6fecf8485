#include "GUI/Analyzer/VynVariantPanel.hpp"

#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <bit>
#include <clocale>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::DecibelMilliwatts;
using qel::Frequency;
using qel::SCPIStoredValue;
using qel::VariantPanelSetType;
using qel::VynFeatureSetBehavior;
using qel::VynValue;
namespace vp = qel::vyn_panel;

// Equal down to the bits: a double or float that is only "close" counts as a
// changed setting.
bool SameBits(const VynValue& a, const VynValue& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* f = std::get_if<Frequency>(&a))
        return std::bit_cast<std::uint64_t>(f->Hertz()) == std::bit_cast<std::uint64_t>(std::get<Frequency>(b).Hertz());
    if (const auto* d = std::get_if<DecibelMilliwatts>(&a))
        return std::bit_cast<std::uint32_t>(d->Dbm()) == std::bit_cast<std::uint32_t>(std::get<DecibelMilliwatts>(b).Dbm());
    if (const auto* x = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

// Values a display of six significant digits changed, with the unit each is
// stored in.
const std::vector<SCPIStoredValue>& NearThePrecision()
{
    static const std::vector<SCPIStoredValue> values = {
        {Frequency(2412345600.0), -1},      {Frequency(2412345600.0), 2}, {Frequency(2412345678.9), 3},
        {Frequency(2412345678.9), 0},       {Frequency(0.1), 1},          {Frequency(123.456789), -1},
        {Frequency(1e-7), 3},               {Frequency(2.4e9), -1},       {0.123456789, -1},
        {1e-20, -1},                        {-1234567.891011, -1},        {1e300, -1},
        {DecibelMilliwatts(-30.123457f), 0}, {DecibelMilliwatts(-30.123457f), 1},
        {DecibelMilliwatts(-1e-6f), -1},    {std::int64_t{9223372036854775807}, -1},
    };
    return values;
}

std::string Describe(const SCPIStoredValue& stored)
{
    return ::testing::PrintToString(vp::DisplayOf(stored).text) + " unit " + std::to_string(stored.unit_index) +
           " kind " + std::to_string(stored.value.index());
}

// ---- the pure arithmetic -------------------------------------------------

TEST(VynPanelDisplay, ShownNumbersReadBackToExactlyTheShownNumber)
{
    for (const SCPIStoredValue& stored : NearThePrecision()) {
        SCOPED_TRACE(Describe(stored));
        const auto shown = vp::DisplayOf(stored);
        EXPECT_EQ(shown.text.find_first_of("eE"), std::string::npos); // the validator keeps no exponent
        const auto number = vp::ParseCDouble(shown.text);
        ASSERT_TRUE(number.has_value());
        if (const auto* f = std::get_if<Frequency>(&stored.value)) {
            constexpr double scale[] = {1.0, 1e3, 1e6, 1e9};
            EXPECT_EQ(*number, f->Hertz() / scale[static_cast<std::size_t>(shown.unit)]);
        } else if (const auto* d = std::get_if<DecibelMilliwatts>(&stored.value)) {
            EXPECT_EQ(static_cast<float>(*number), shown.unit == 1 ? d->Dbm() + vp::kDbuvOffset : d->Dbm());
        } else if (const auto* x = std::get_if<double>(&stored.value)) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*number), std::bit_cast<std::uint64_t>(*x));
        }
    }
    // Where the old six digits were short of the number.
    EXPECT_EQ(vp::DisplayOf({Frequency(2412345600.0), -1}).text, "2.4123456");
    EXPECT_EQ(vp::DisplayOf({0.123456789, -1}).text, "0.123456789");
    EXPECT_EQ(vp::DisplayOf({DecibelMilliwatts(-30.123457f), 0}).text, "-30.123457");
    EXPECT_EQ(vp::FractionDigits("2412.3456"), 4);
    EXPECT_EQ(vp::FractionDigits("-30"), 0);
}


TEST(VynPanelDisplay, ShowsEachKindWithItsUnit)
{
    struct Case {
        const char* what;
        SCPIStoredValue stored;
        std::string text;
        std::int32_t unit;
        vp::UnitList units;
    };
    const Case cases[] = {
        {"GHz by magnitude", {Frequency(2.4e9), -1}, "2.4", 3, vp::UnitList::Frequency},
        {"Hz below a kilohertz", {Frequency(999.0), -1}, "999", 0, vp::UnitList::Frequency},
        {"kHz from 1e3", {Frequency(1000.0), -1}, "1", 1, vp::UnitList::Frequency},
        {"MHz by magnitude", {Frequency(2.5e6), -1}, "2.5", 2, vp::UnitList::Frequency},
        {"chosen unit kept", {Frequency(2.4e9), 2}, "2400", 2, vp::UnitList::Frequency},
        {"unknown unit shown in MHz", {Frequency(5e6), 9}, "5", 2, vp::UnitList::Frequency},
        {"dBm", {DecibelMilliwatts(-30.0f), 0}, "-30", 0, vp::UnitList::Power},
        {"dBuV adds the 50-ohm offset", {DecibelMilliwatts(-30.0f), 1}, "76.9897", 1,
         vp::UnitList::Power},
        {"amplitude without unit in dBm", {DecibelMilliwatts(-12.5f), -1}, "-12.5", 0,
         vp::UnitList::Power},
        {"integer", {std::int64_t{-9007199254740993}, -1}, "-9007199254740993", -1,
         vp::UnitList::None},
        {"float", {0.125, -1}, "0.125", -1, vp::UnitList::None},
        {"string", {qel::VynString("AUTO ON"), -1}, "AUTO ON", -1, vp::UnitList::None},
        {"nil", {qel::Nil{}, -1}, "", -1, vp::UnitList::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = vp::DisplayOf(c.stored);
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.unit, c.unit);
        EXPECT_EQ(shown.units, c.units);
    }
}

TEST(VynPanelRead, ParsesTheFieldIntoTheKindAndUnit)
{
    const auto hundredMHz = vp::ReadValue(4, "100", 2);
    ASSERT_TRUE(hundredMHz.has_value());
    ASSERT_TRUE(std::holds_alternative<Frequency>(*hundredMHz));
    EXPECT_DOUBLE_EQ(std::get<Frequency>(*hundredMHz).Hertz(), 1e8);

    const auto dbuv = vp::ReadValue(3, "80", 1);
    ASSERT_TRUE(dbuv.has_value());
    ASSERT_TRUE(std::holds_alternative<DecibelMilliwatts>(*dbuv));
    EXPECT_FLOAT_EQ(std::get<DecibelMilliwatts>(*dbuv).Dbm(), 80.0f - vp::kDbuvOffset);

    const auto integer = vp::ReadValue(1, " 42 ", -1);
    ASSERT_TRUE(integer.has_value());
    EXPECT_EQ(std::get<std::int64_t>(*integer), 42);

    const auto nil = vp::ReadValue(0, "whatever", -1);
    ASSERT_TRUE(nil.has_value());
    EXPECT_TRUE(qel::IsNil(*nil));

    struct Rejected {
        const char* what;
        std::size_t kind;
        const char* text;
        std::int32_t unit;
    };
    const Rejected rejected[] = {
        {"letters as a float", 2, "abc", -1},
        {"trailing letters", 2, "1.5x", -1},
        {"comma decimal", 2, "1,5", -1},
        {"fraction as an integer", 1, "1.5", -1},
        {"integer overflow", 1, "99999999999999999999", -1},
        {"empty frequency", 4, "", 2},
        {"frequency without a unit", 4, "100", -1},
        {"amplitude with a frequency unit", 3, "10", 2},
    };
    for (const auto& r : rejected) {
        SCOPED_TRACE(r.what);
        EXPECT_FALSE(vp::ReadValue(r.kind, r.text, r.unit).has_value());
    }
}

TEST(VynPanelRead, WrittenTextReadsBackUnderACommaLocale)
{
    // The field is written in the C locale; reading it with the user's locale
    // dropped every edit where the decimal separator is a comma.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma locale installed";
    const auto shown = vp::DisplayOf({Frequency(2.45e9), -1});
    const auto back = vp::ReadValue(4, shown.text, shown.unit);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(shown.text, "2.45");
    ASSERT_TRUE(back.has_value());
    EXPECT_DOUBLE_EQ(std::get<Frequency>(*back).Hertz(), 2.45e9);
}

TEST(VynPanelSpin, CyclesOverTheAllowedPresentations)
{
    constexpr auto V = VariantPanelSetType::Value;
    constexpr auto A = VariantPanelSetType::Automatic;
    constexpr auto U = VariantPanelSetType::Unset;
    struct Case {
        bool allowAuto, allowUnset, up;
        VariantPanelSetType from, to;
    };
    const Case cases[] = {
        {true, true, true, V, U},   {true, true, true, U, A},   {true, true, true, A, V},
        {true, true, false, V, A},  {true, true, false, A, U},  {true, true, false, U, V},
        {false, true, true, V, U},  {false, true, true, U, V},  {false, true, false, V, U},
        {true, false, true, V, A},  {true, false, false, A, V}, {false, false, true, V, V},
        {false, false, false, V, V},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.allowAuto << c.allowUnset << c.up
                                          << static_cast<int>(c.from));
        EXPECT_EQ(vp::StepPresentation(c.from, c.up, c.allowAuto, c.allowUnset), c.to);
    }
}

// ---- the panel on a display -----------------------------------------------

class VynVariantPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "value panel");
        panel_ = new qel::VynVariantPanel(frame_);
        frame_->Show();
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }
    void Spin(bool up)
    {
        ASSERT_NE(panel_->SpinButton(), nullptr);
        wxSpinEvent event(up ? wxEVT_SPIN_UP : wxEVT_SPIN_DOWN, panel_->SpinButton()->GetId());
        event.SetEventObject(panel_->SpinButton());
        panel_->SpinButton()->GetEventHandler()->ProcessEvent(event);
    }

    wxFrame* frame_ = nullptr;
    qel::VynVariantPanel* panel_ = nullptr;
};

TEST_F(VynVariantPanelTest, FrequencyEditReadsBackInTheChosenUnit)
{
    panel_->SetSCPIValue({Frequency(2.4e9), -1}, VariantPanelSetType::Value,
                         VynFeatureSetBehavior::Normal, true, true);
    ASSERT_NE(panel_->TextField(), nullptr);
    ASSERT_NE(panel_->UnitChoice(), nullptr);
    EXPECT_EQ(panel_->TextField()->GetValue(), "2.4");
    EXPECT_EQ(panel_->UnitChoice()->GetStringSelection(), "GHz");

    panel_->TextField()->ChangeValue("100");
    panel_->UnitChoice()->SetSelection(2);
    SCPIStoredValue out{Frequency(1.0), -1};
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    EXPECT_EQ(out.unit_index, 2);
    ASSERT_TRUE(std::holds_alternative<Frequency>(out.value));
    EXPECT_DOUBLE_EQ(std::get<Frequency>(out.value).Hertz(), 1e8);

    panel_->TextField()->ChangeValue("not a number");
    SCPIStoredValue kept{Frequency(5.0), 0};
    EXPECT_FALSE(panel_->GetSCPIValue(kept));
    EXPECT_DOUBLE_EQ(std::get<Frequency>(kept.value).Hertz(), 5.0);
}

TEST_F(VynVariantPanelTest, SpinStepsThroughUnsetAndBackWithoutAutomatic)
{
    panel_->SetSCPIValue({DecibelMilliwatts(-30.0f), 1}, VariantPanelSetType::Value,
                         VynFeatureSetBehavior::Normal, false, true);
    ASSERT_NE(panel_->UnitChoice(), nullptr);
    EXPECT_EQ(panel_->UnitChoice()->GetStringSelection(), wxString::FromUTF8("dB\xC2\xB5V"));
    EXPECT_TRUE(panel_->SpinButton()->IsShown());

    Spin(true);
    EXPECT_EQ(panel_->Presentation(), VariantPanelSetType::Unset);
    EXPECT_EQ(panel_->StateLabel()->GetLabel(), "Unset");
    EXPECT_TRUE(panel_->StateLabel()->IsShown());
    EXPECT_FALSE(panel_->TextField()->IsShown());
    SCPIStoredValue out{DecibelMilliwatts(-30.0f), 1};
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    EXPECT_TRUE(std::holds_alternative<qel::VynFeatureUnset>(out.value));

    Spin(true);
    EXPECT_EQ(panel_->Presentation(), VariantPanelSetType::Value);
    EXPECT_TRUE(panel_->TextField()->IsShown());
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    ASSERT_TRUE(std::holds_alternative<DecibelMilliwatts>(out.value));
    EXPECT_NEAR(std::get<DecibelMilliwatts>(out.value).Dbm(), -30.0f, 1e-3f);
}

TEST_F(VynVariantPanelTest, BehaviourDecidesWhatReadingWrites)
{
    // Read-only features show the value but never change it; only the unit.
    panel_->SetSCPIValue({std::int64_t{7}, -1}, VariantPanelSetType::Value,
                         VynFeatureSetBehavior::ReadOnly, false, false);
    ASSERT_NE(panel_->TextField(), nullptr);
    EXPECT_FALSE(panel_->SpinButton()->IsShown());
    panel_->TextField()->ChangeValue("8");
    SCPIStoredValue out{std::int64_t{7}, 3};
    EXPECT_FALSE(panel_->GetSCPIValue(out));
    EXPECT_EQ(std::get<std::int64_t>(out.value), 7);
    EXPECT_EQ(out.unit_index, -1);

    // Boolean features are a check box written as Integer 1 or 0.
    panel_->SetSCPIValue({std::int64_t{1}, -1}, VariantPanelSetType::Value,
                         VynFeatureSetBehavior::Boolean, false, false);
    ASSERT_NE(panel_->CheckBox(), nullptr);
    EXPECT_EQ(panel_->TextField(), nullptr);
    EXPECT_TRUE(panel_->CheckBox()->GetValue());
    panel_->CheckBox()->SetValue(false);
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    EXPECT_EQ(std::get<std::int64_t>(out.value), 0);

    // Nil: no value control; reading writes Nil and reports nothing set.
    panel_->SetSCPIValue({qel::Nil{}, -1}, VariantPanelSetType::Value,
                         VynFeatureSetBehavior::Normal, true, false);
    EXPECT_EQ(panel_->TextField(), nullptr);
    EXPECT_EQ(panel_->CheckBox(), nullptr);
    SCPIStoredValue nil{std::int64_t{3}, -1};
    EXPECT_FALSE(panel_->GetSCPIValue(nil));
    EXPECT_TRUE(qel::IsNil(nil.value));
}

TEST_F(VynVariantPanelTest, ReadingWithoutAnEditGivesBackTheExactValueAndUnit)
{
    const VynFeatureSetBehavior behaviours[] = {VynFeatureSetBehavior::Normal, VynFeatureSetBehavior::ReadOnly};
    int checked = 0;
    for (const VynFeatureSetBehavior behavior : behaviours) {
        for (const SCPIStoredValue& given : NearThePrecision()) {
            SCOPED_TRACE(Describe(given) + (behavior == VynFeatureSetBehavior::Normal ? " normal" : " read-only"));
            panel_->SetSCPIValue(given, VariantPanelSetType::Value, behavior, true, true);
            ASSERT_NE(panel_->TextField(), nullptr);
            const auto shown = vp::ParseCDouble(panel_->TextField()->GetValue().utf8_string());
            // The focus passing through: the number validator rewrites the
            // text in its precision, which must leave the shown number alone.
            wxFocusEvent leave(wxEVT_KILL_FOCUS, panel_->TextField()->GetId());
            leave.SetEventObject(panel_->TextField());
            panel_->TextField()->ProcessWindowEvent(leave);
            EXPECT_EQ(vp::ParseCDouble(panel_->TextField()->GetValue().utf8_string()), shown)
                << panel_->TextField()->GetValue().utf8_string();
            EXPECT_FALSE(panel_->HoldsUnreadableText());

            SCPIStoredValue out = given;
            panel_->GetSCPIValue(out);
            EXPECT_TRUE(SameBits(out.value, given.value));
            EXPECT_EQ(out.unit_index, given.unit_index);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 2 * static_cast<int>(NearThePrecision().size()));

    // A value spun to "Automatic" and back, untouched, is the value again.
    panel_->SetSCPIValue({Frequency(2412345600.0), -1}, VariantPanelSetType::Automatic,
                         VynFeatureSetBehavior::Normal, true, false);
    Spin(true);
    ASSERT_EQ(panel_->Presentation(), VariantPanelSetType::Value);
    SCPIStoredValue out{qel::VynFeatureAuto{}, -1};
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    EXPECT_TRUE(SameBits(out.value, Frequency(2412345600.0)));

    // A check box left as it was keeps the feature's own "on" value.
    panel_->SetSCPIValue({qel::VynString("ON"), -1}, VariantPanelSetType::Value, VynFeatureSetBehavior::Boolean,
                         false, false);
    EXPECT_TRUE(panel_->GetSCPIValue(out));
    EXPECT_EQ(out.value, VynValue(qel::VynString("ON")));
}

TEST_F(VynVariantPanelTest, AnEditIsReadInTheUnitShownAndTextPutBackCountsAsNoEdit)
{
    panel_->SetSCPIValue({Frequency(2412345600.0), -1}, VariantPanelSetType::Value, VynFeatureSetBehavior::Normal,
                         false, false);
    ASSERT_EQ(panel_->UnitChoice()->GetStringSelection(), "GHz");
    struct Case {
        const char* text;
        int unit;
        double hertz;
        std::int32_t storedUnit;
    };
    const Case cases[] = {
        {"2.5", 3, 2.5e9, 3},         // a new number in the unit shown
        {"2.4123456", 2, 2.4123456e6, 2}, // the shown number, another unit
        {"2.4123456", 3, 2412345600.0, -1}, // typed back as shown: no edit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        panel_->TextField()->ChangeValue(c.text);
        panel_->UnitChoice()->SetSelection(c.unit);
        SCPIStoredValue out{Frequency(2412345600.0), -1};
        EXPECT_TRUE(panel_->GetSCPIValue(out));
        ASSERT_TRUE(std::holds_alternative<Frequency>(out.value));
        EXPECT_DOUBLE_EQ(std::get<Frequency>(out.value).Hertz(), c.hertz);
        EXPECT_EQ(out.unit_index, c.storedUnit);
    }
}

TEST_F(VynVariantPanelTest, NeverSetPanelReadsNothing)
{
    SCPIStoredValue out{std::int64_t{5}, 2};
    EXPECT_FALSE(panel_->GetSCPIValue(out));
    EXPECT_EQ(out.unit_index, -1);
    EXPECT_EQ(std::get<std::int64_t>(out.value), 5);
}

} // namespace
