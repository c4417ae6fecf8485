// The arm controls inside the real scanner-adapter panel, with the real arm
// drivers on their fakes: the Magician on a pseudo-terminal, the E6 on
// loopback TCP. The panel holds a free arm, polls it on its timer, and
// lets go of a Magician that stops answering.
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Project.hpp"
#include "GUI/Scanner/ArmControlBoxes.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Dobot/E6Protocol.hpp"
#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"

#include <fakes/E6Fake.hpp>
#include <fakes/MagicianFake.hpp>
#include <gtest/gtest.h>
#include <qel/Context.hpp>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::DialogScript;
using sondrake::test::E6Fake;
using sondrake::test::MagicianFake;
using sondrake::test::PumpUntil;

constexpr std::uint8_t kRail = 3;

class PanelArmControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::InitializeContext();
        context_ = true;
        frame_ = new wxFrame(nullptr, wxID_ANY, "adapter panel arm controls");
        frame_->SetClientSize(1100, 700);
    }
    void TearDown() override
    {
        if (frame_ != nullptr)
            sondrake::test::DestroyTopLevel(frame_);
        if (context_)
            qel::ShutdownContext();
    }

    qel::TarnelParametersPanel& Open(std::unique_ptr<qel::ScannerParameters> parameters,
                                     std::shared_ptr<qel::Scanner> scanner)
    {
        properties_.TakeScannerParameters(std::move(parameters));
        panel_ = new qel::TarnelParametersPanel(frame_, project_, &properties_, std::move(scanner));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Layout();
        frame_->Show();
        return *panel_;
    }
    void ClosePanel()
    {
        frame_->SetSizer(nullptr);
        panel_->Destroy();
        panel_ = nullptr;
        sondrake::test::PumpEvents();
    }

    static void Send(wxWindow* control, wxEventType type)
    {
        ASSERT_NE(control, nullptr);
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        if (auto* box = dynamic_cast<wxCheckBox*>(control))
            event.SetInt(box->GetValue() ? 1 : 0);
        EXPECT_NO_THROW(control->GetEventHandler()->ProcessEvent(event));
    }

    // The rail settings the Magician was sent (the first payload byte).
    static std::vector<int> RailSettings(const MagicianFake& fake)
    {
        std::vector<int> sent;
        for (const auto& frame : fake.Frames()) {
            if (frame.Id == kRail && (frame.Control & 1) != 0 && !frame.Payload.empty())
                sent.push_back(frame.Payload[0]);
        }
        return sent;
    }

    bool context_ = false;
    wxFrame* frame_ = nullptr;
    qel::Project project_;
    qel::ScannerNodeProperties properties_;
    qel::TarnelParametersPanel* panel_ = nullptr;
};

TEST_F(PanelArmControlsTest, AHeldMagicianIsPolledSwitchedAndDroppedWhenItFallsSilent)
{
    MagicianFake fake;
    // Arm frame, mm: the probe 78.75 mm from the bed origin across, 33.75
    // mm along, 40 mm up.
    fake.SetPose(200.0f, 30.0f, 40.0f);
    const qel::DobotMagician::Timing timing{
        .MoveDeadline = 500ms, .RailMoveDeadline = 500ms, .StopPause = 50ms, .PollPeriod = 20ms};
    auto arm = std::make_shared<qel::DobotMagician>(fake.Port(), "/nonexistent-sys", timing);
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianParameters>(), arm);
    ASSERT_TRUE(panel.HoldsMagician());
    qel::ArmControlBoxes* controls = panel.GetArmControls();
    ASSERT_NE(controls, nullptr);
    ASSERT_NE(controls->GetRailBox(), nullptr);
    EXPECT_TRUE(controls->GetHomeButton()->IsEnabled());
    EXPECT_TRUE(controls->GetRailArrow(true)->IsEnabled());
    // The arm heard the rail option as the check box appeared.
    EXPECT_EQ(RailSettings(fake), std::vector<int>{0});

    // The timer copies the height into the Height control and the position
    // into the panel, where the canvas draws it.
    EXPECT_TRUE(PumpUntil([&] { return panel.GetHeight() == 40; })) << "height " << panel.GetHeight();
    EXPECT_TRUE(panel.IsMagicianPositionKnown());
    const qel::Vector<float, 3> probe = panel.GetMagicianPosition();
    EXPECT_NEAR(probe.x(), 0.03375f, 1e-5);
    EXPECT_NEAR(probe.y(), 0.07875f, 1e-5);
    EXPECT_NEAR(probe.z(), 0.04f, 1e-5);

    // The rail option: parameters, grid and arm.
    controls->GetUseSlidingRail()->SetValue(true);
    Send(controls->GetUseSlidingRail(), wxEVT_CHECKBOX);
    auto* parameters = dynamic_cast<qel::DobotMagicianParameters*>(properties_.GetScannerParameters());
    ASSERT_NE(parameters, nullptr);
    EXPECT_TRUE(parameters->GetUseSlidingRail());
    EXPECT_EQ(panel.GetCanvas()->GetGrid().GetCellCount(), (qel::Vector<int, 2>{{121, 41}}));
    EXPECT_EQ(RailSettings(fake), (std::vector<int>{0, 1}));

    // The arm falls silent: the panel lets go of it without closing it.
    fake.SetSilent(true);
    EXPECT_TRUE(PumpUntil([&] { return panel.GetMagician() == nullptr; }, 20s)) << "the lost arm was kept";
    EXPECT_FALSE(panel.HoldsMagician());
    ASSERT_TRUE(arm->GetUsageLock().try_lock()) << "the lost arm's usage lock was kept";
    arm->GetUsageLock().unlock();

    DialogScript dialogs;
    dialogs.SetFallback(wxID_OK);
    Send(controls->GetHomeButton(), wxEVT_BUTTON);
    Send(controls->GetMoveToColumnButton(), wxEVT_BUTTON);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>(2, "Connection with Dobot was interrupted."));

    ClosePanel();
    EXPECT_TRUE(arm->IsConnected()) << "the panel closed the arm it had let go";
    arm->Close();
}

TEST_F(PanelArmControlsTest, AMagicianThatRefusesTheRailSettingIsClosedAndGivenBack)
{
    // The panel sends the rail option as it builds its controls; an arm
    // that does not answer it makes the construction fail. The panel's
    // destructor never runs then, so the construction itself must close
    // the arm it opened and free its lock, and every control and sizer it
    // built must go with the panel's base (the address-sanitizer build's
    // leak check fails this test otherwise).
    MagicianFake fake;
    fake.SetUnanswered(kRail);
    const qel::DobotMagician::Timing timing{
        .MoveDeadline = 500ms, .RailMoveDeadline = 500ms, .StopPause = 50ms, .PollPeriod = 20ms};
    auto arm = std::make_shared<qel::DobotMagician>(fake.Port(), "/nonexistent-sys", timing);
    properties_.TakeScannerParameters(std::make_unique<qel::DobotMagicianParameters>());
    EXPECT_ANY_THROW(new qel::TarnelParametersPanel(frame_, project_, &properties_, arm));
    ASSERT_TRUE(arm->GetUsageLock().try_lock()) << "the usage lock was given back";
    arm->GetUsageLock().unlock();

    // An open Magician polls its pose (id 10) every 20 ms; a closed one
    // sends nothing more.
    const auto poses = [&fake] {
        const auto ids = fake.Ids();
        return std::count(ids.begin(), ids.end(), std::uint8_t{10});
    };
    const auto before = poses();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(poses(), before) << "the arm was closed";
}

TEST_F(PanelArmControlsTest, AHeldE6IsPolledZeroedAndJogged)
{
    E6Fake controller;
    controller.SetManualFeedback(true);
    auto arm = std::make_shared<qel::DobotMagicianE6>(qel::E6NetworkSettings{
        .Address = "127.0.0.1", .DashboardPort = controller.DashboardPort(), .FeedbackPort = controller.FeedbackPort()});
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianE6Parameters>(), arm);
    ASSERT_TRUE(panel.HoldsMagicianE6());
    qel::ArmControlBoxes* controls = panel.GetArmControls();
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->GetRailBox(), nullptr);
    EXPECT_TRUE(controls->GetAlignButton()->IsEnabled());

    // The tool 170 mm up: 20 mm over the bed.
    ASSERT_TRUE(controller.SendFeedback(E6Fake::MakeRecord(1440, 5, {405.0, 30.0, 170.0, -180, 0, 0})));
    EXPECT_TRUE(PumpUntil([&] { return panel.GetHeight() == 20; })) << "height " << panel.GetHeight();
    const qel::Vector<float, 3> tool = panel.GetMagicianE6Position();
    EXPECT_NEAR(tool.x(), 0.405f, 1e-5);
    EXPECT_NEAR(tool.y(), 0.03f, 1e-5);
    EXPECT_NEAR(tool.z(), 0.17f, 1e-5);

    DialogScript dialogs;
    dialogs.SetFallback(wxID_OK);
    const std::string jog = qel::e6::RelativeMove({7.5, 0, 0, 0, 0, 0});
    const auto sent = [&controller](const std::string& command) {
        const auto commands = controller.Commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    };
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.SetEventObject(controls->GetArrow(0));
    controls->GetArrow(0)->GetEventHandler()->ProcessEvent(press);
    EXPECT_FALSE(sent(jog)) << "an arm that was never zeroed moved";

    Send(controls->GetHomeButton(), wxEVT_BUTTON);
    EXPECT_TRUE(arm->IsAtZero());
    EXPECT_FALSE(controller.Moves().empty());
    controls->GetArrow(0)->GetEventHandler()->ProcessEvent(press);
    EXPECT_TRUE(sent(jog)) << testing::PrintToString(controller.Commands());
    EXPECT_EQ(dialogs.Messages(),
              (std::vector<std::string>{"Could not move Dobot: Dobot is not zeroed. Please zero the Dobot and try again.",
                                        std::string("The Dobot is going to attempt to move to cell 0,0. ") +
                                            "Please ensure that the area is clear, and that the Dobot does not make "
                                            "contact with anything. If it cannot find a solution it will enter an "
                                            "error state. If this happens please clear the error, move the Dobot "
                                            "to another position using Drag mode, and try again."}));
    ClosePanel();
    EXPECT_FALSE(arm->IsConnected()) << "the panel did not close the arm it held";
}

// A scan holds the arm: the panel shows the controls but commands nothing,
// not even the rail option.
TEST_F(PanelArmControlsTest, AMagicianAScanHoldsIsNeverCommanded)
{
    MagicianFake fake;
    const qel::DobotMagician::Timing timing{
        .MoveDeadline = 500ms, .RailMoveDeadline = 500ms, .StopPause = 50ms, .PollPeriod = 20ms};
    auto arm = std::make_shared<qel::DobotMagician>(fake.Port(), "/nonexistent-sys", timing);
    ASSERT_TRUE(arm->Open());
    std::unique_lock scan(arm->GetUsageLock());
    fake.ClearFrames();

    auto parameters = std::make_unique<qel::DobotMagicianParameters>();
    parameters->SetUseSlidingRail(true);
    qel::TarnelParametersPanel& panel = Open(std::move(parameters), arm);
    EXPECT_FALSE(panel.HoldsMagician());
    qel::ArmControlBoxes* controls = panel.GetArmControls();
    ASSERT_NE(controls, nullptr);
    EXPECT_FALSE(controls->GetArmBox()->IsEnabled());
    EXPECT_FALSE(controls->GetHomeButton()->IsEnabled());
    EXPECT_FALSE(controls->GetRailArrow(false)->IsEnabled());
    EXPECT_FALSE(controls->GetMoveToColumnButton()->IsEnabled());
    EXPECT_TRUE(controls->GetUseSlidingRail()->GetValue());

    controls->GetUseSlidingRail()->SetValue(false);
    Send(controls->GetUseSlidingRail(), wxEVT_CHECKBOX);
    EXPECT_EQ(panel.GetCanvas()->GetGrid().GetCellCount(), (qel::Vector<int, 2>{{91, 45}}));
    EXPECT_TRUE(RailSettings(fake).empty());

    ClosePanel();
    EXPECT_TRUE(arm->IsConnected());
    scan.unlock();
    arm->Close();
}

} // namespace
