#include "GUI/Analyzer/VynVariantPanel.hpp"

#include "UIModel/Analyzer/VynPanelValues.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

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
