#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"

#include "GUI/Analyzer/VynVariantPanel.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "SDX/Vyn/VynMapStore.hpp"
#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

namespace {

using namespace sondrake::test;
using qel::Frequency;

class AnalyzerParametersPanelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "analyzer panels", wxDefaultPosition, wxSize(640, 480));
        frame_->Show();
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }
    wxFrame* frame_ = nullptr;
};

TEST_F(AnalyzerParametersPanelsTest, GeneralPanelWritesWhileTyping)
{
    qel::SignalHoundSAParameters sa;
    sa.SetStartFrequency(Frequency(1e9));
    sa.SetStopFrequency(Frequency(1e9 + 0.5));
    auto* panel = new qel::GeneralAnalyzerParametersPanel(frame_, &sa, true);
    ASSERT_NE(panel->SpanBox(), nullptr);
    // Half a hertz is no span: only the centre row shows, with the start.
    EXPECT_FALSE(panel->SpanBox()->GetValue());
    EXPECT_TRUE(panel->CenterShown());
    EXPECT_FALSE(panel->MinField()->IsShown());
    EXPECT_EQ(panel->CenterField()->GetValue(), "1000");

    struct Typing {
        wxTextCtrl* field;
        const char* text;
        double start, stop, rbw;
    };
    const Typing typing[] = {
        {panel->CenterField(), "2400.1", 2400100097.65625, 2400100097.65625, sa.ResolutionBandwidth},
        {panel->MinField(), "2400.5", 2400500000.0, 2400100097.65625, sa.ResolutionBandwidth},
        {panel->MaxField(), "2500", 2400500000.0, 2500000000.0, sa.ResolutionBandwidth},
        {panel->RbwField(), "1", 2400500000.0, 2500000000.0, 1000.0},
    };
    for (const auto& t : typing) {
        SCOPED_TRACE(t.text);
        t.field->SetValue(t.text);
        EXPECT_EQ(sa.GetStartFrequency().Hertz(), t.start);
        EXPECT_EQ(sa.GetStopFrequency().Hertz(), t.stop);
        EXPECT_EQ(sa.ResolutionBandwidth, t.rbw);
    }

    // A non-spatial node has no span box and edits the range.
    qel::SignalHoundSAParameters plain;
    auto* range = new qel::GeneralAnalyzerParametersPanel(frame_, &plain, false);
    EXPECT_EQ(range->SpanBox(), nullptr);
    EXPECT_FALSE(range->CenterShown());
    EXPECT_TRUE(range->MinField()->IsShown());
}

TEST_F(AnalyzerParametersPanelsTest, GeneralPanelRefusesTextThatIsNotANumberAndWritesNothing)
{
    struct Case {
        const char* name;
        bool spatial;
        bool span;
        wxTextCtrl* (qel::GeneralAnalyzerParametersPanel::*field)() const noexcept;
        const char* text;
        const char* error;
        const char* mended;
    };
    using P = qel::GeneralAnalyzerParametersPanel;
    const Case cases[] = {
        {"min, no span box", false, false, &P::MinField, "letters", "Invalid value in \"Min Frequency (MHz)\".",
         "5"},
        {"max, span on", true, true, &P::MaxField, "12abc", "Invalid value in \"Max Frequency (MHz)\".", "5000"},
        {"centre, span off", true, false, &P::CenterField, "", "Invalid value in \"Center Frequency (MHz)\".",
         "5"},
        {"rbw", false, false, &P::RbwField, "fast", "Invalid value in \"RBW (kHz)\".", "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::SignalHoundSAParameters sa;
        sa.SetStartFrequency(Frequency(1e9));
        // A range where the panel shows one; one frequency for the centre.
        const double stop = c.spatial && !c.span ? 1e9 : 2e9;
        sa.SetStopFrequency(Frequency(stop));
        sa.ResolutionBandwidth = 3e3;
        auto* panel = new qel::GeneralAnalyzerParametersPanel(frame_, &sa, c.spatial);
        ASSERT_TRUE(panel->Validate().has_value());
        (panel->*c.field)()->SetValue(c.text);
        EXPECT_EQ(sa.GetStartFrequency().Hertz(), 1e9);
        EXPECT_EQ(sa.GetStopFrequency().Hertz(), stop);
        EXPECT_EQ(sa.ResolutionBandwidth, 3e3);
        const auto checked = panel->Validate();
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), c.error);
        // Mended, the field writes again and the panel validates.
        (panel->*c.field)()->SetValue(c.mended);
        EXPECT_TRUE(panel->Validate().has_value());
        panel->Destroy();
    }
    // A field the span leaves hidden is not asked: with span off, the range
    // fields may hold anything.
    qel::SignalHoundSAParameters sa;
    sa.SetStopFrequency(sa.GetStartFrequency());
    auto* panel = new qel::GeneralAnalyzerParametersPanel(frame_, &sa, true);
    ASSERT_FALSE(panel->SpanBox()->GetValue());
    panel->MinField()->ChangeValue("letters");
    EXPECT_TRUE(panel->Validate().has_value());
}

TEST_F(AnalyzerParametersPanelsTest, Bb60GridAppliedWithoutAnEditKeepsEveryValueToTheBit)
{
    struct Case {
        double start, stop, rbw, vbw;
        float reference;
        bool automaticVbw;
    };
    // Values a six-digit display rounded: 2412345600 Hz came back as 2412350000.
    const Case cases[] = {
        {2412345600.0, 2412345678.9, 123456.789, 1234.56789, -30.123457f, false},
        {999.999999, 1000.0000001, 0.1, 2.4e9, -0.000001f, false},
        {5e9 + 1.0, 6e9 - 0.5, 9999.99, 3.14159e5, 12.345678f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        qel::SignalHoundBBParameters bb;
        bb.SetStartFrequency(Frequency(c.start));
        bb.SetStopFrequency(Frequency(c.stop));
        bb.ResolutionBandwidth = c.rbw;
        bb.VideoBandwidth = c.vbw;
        bb.AutomaticVideoBandwidth = c.automaticVbw;
        bb.ReferenceLevel = c.reference;
        auto* panel = qel::AutoSCPIAnalyzerParametersPanel::ForParameters(frame_, bb, qel::VynMapStore::Get(),
                                                                           qel::FrequencyRangeUse::Sweep);
        ASSERT_TRUE(panel->Validate().has_value());
        panel->Apply();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bb.GetStartFrequency().Hertz()), std::bit_cast<std::uint64_t>(c.start));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bb.GetStopFrequency().Hertz()), std::bit_cast<std::uint64_t>(c.stop));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bb.ResolutionBandwidth), std::bit_cast<std::uint64_t>(c.rbw));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(bb.VideoBandwidth), std::bit_cast<std::uint64_t>(c.vbw));
        EXPECT_EQ(bb.AutomaticVideoBandwidth, c.automaticVbw);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(bb.ReferenceLevel), std::bit_cast<std::uint32_t>(c.reference));
        panel->Destroy();
    }
}

TEST_F(AnalyzerParametersPanelsTest, RsaGridRefusesAnUnreadableRowAndAppliesNothing)
{
    qel::TektronixRSAParameters rsa;
    rsa.AutomaticAttenuation = true;
    rsa.Attenuation = 10;
    rsa.ReferenceLevel = -5.0f;
    auto* panel = qel::AutoSCPIAnalyzerParametersPanel::ForParameters(frame_, rsa, qel::VynMapStore::Get(),
                                                                      qel::FrequencyRangeUse::Sweep);
    const auto& rows = panel->Rows();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[5].key, "RF Attenuation");
    EXPECT_EQ(rows[5].editor->Presentation(), qel::VariantPanelSetType::Automatic);
    ASSERT_NE(rows[6].editor->CheckBox(), nullptr);

    ASSERT_NE(rows[4].editor->TextField(), nullptr);
    ASSERT_NE(rows[0].editor->TextField(), nullptr);
    rows[0].editor->TextField()->ChangeValue("5");
    rows[4].editor->TextField()->ChangeValue("loud");
    const auto checked = panel->Validate();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "Invalid value in \"Reference Level\".");
    EXPECT_EQ(rsa.ReferenceLevel, -5.0f);
    EXPECT_EQ(rsa.GetStartFrequency().Hertz(), qel::TektronixRSAParameters{}.GetStartFrequency().Hertz());

    // Mended, Apply writes every row; automatic attenuation stays on.
    rows[4].editor->TextField()->ChangeValue("-12");
    EXPECT_TRUE(panel->Validate().has_value());
    panel->Apply();
    EXPECT_EQ(rsa.ReferenceLevel, -12.0f);
    EXPECT_TRUE(rsa.AutomaticAttenuation);
    EXPECT_EQ(rsa.Attenuation, 10.0);
    // "5" in the unit the start row opened in (MHz for the 10 MHz default).
    EXPECT_EQ(rsa.GetStartFrequency().Hertz(), 5e6);
}

TEST_F(AnalyzerParametersPanelsTest, BlankPanelRunsDiscoveryForItsAddressThenAsksForARebuild)
{
    int rebuilds = 0;
    auto* withAddress =
        new qel::AutoSCPIAnalyzerBlankPanel(frame_, "TCPIP::127.0.0.1::INSTR", [&rebuilds] { ++rebuilds; });
    wxButton* button = nullptr;
    for (wxWindow* child : withAddress->GetChildren())
        if (auto* b = dynamic_cast<wxButton*>(child))
            button = b;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetLabel(), "Run Feature Detection");
    EXPECT_TRUE(button->IsEnabled());

    // A click shows the discovery dialog (answered here without a store).
    bool discovery = false;
    {
        sondrake::test::DialogScript dialogs;
        dialogs.Script("Feature Discovery", [&discovery](wxDialog& dialog) {
            discovery = dynamic_cast<qel::DiscoveryDialog*>(&dialog) != nullptr;
            return 0;
        });
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->ProcessWindowEvent(click);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_TRUE(dialogs.Shown()[0].scripted);
    }
    EXPECT_TRUE(discovery);
    EXPECT_EQ(rebuilds, 1);

    // Without an address the panel sends the user to the menu item, named
    // as the menu bar shows it.
    auto* withoutAddress = new qel::AutoSCPIAnalyzerBlankPanel(frame_, "");
    std::string text;
    for (wxWindow* child : withoutAddress->GetChildren()) {
        EXPECT_EQ(dynamic_cast<wxButton*>(child), nullptr);
        if (const auto* label = dynamic_cast<wxStaticText*>(child))
            text += label->GetLabelText().utf8_string();
    }
    const qel::MainMenuBar bar(nullptr, nullptr, {});
    std::string path;
    for (std::size_t i = 0; i < bar.GetMenuCount(); ++i)
        if (const wxMenuItem* item = bar.GetMenu(i)->FindItem(qel::MainMenuBar::kFeatureDiscovery))
            path = bar.GetMenuLabelText(i).utf8_string() + "->" + item->GetItemLabelText().utf8_string();
    EXPECT_EQ(path, "Instrument->SCPI Feature Discovery");
    // The text is wrapped: compare without its line ends.
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_NE(text.find("Go to " + path + " to begin the process."), std::string::npos) << text;
}

} // namespace
