#include "GUI/EmergencyStopPanel.hpp"

#include "AppTestSupport.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "common/DialogScript.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An arm that registers under the serial it is given and answers the stop
// as told.
class FakeArm final : public qel::OpensWithReason, public qel::IEmergencyStop {
public:
    FakeArm(std::string name, std::string serial, bool fails)
        : reportedName_(std::move(name)), reportedSerial_(std::move(serial)), fails_(fails)
    {
    }
    qel::OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = reportedName_;
        manufacturer_ = "Maker";
        serial_ = reportedSerial_;
    }
    void EmergencyStop() override
    {
        ++stops;
        if (fails_)
            throw std::runtime_error("Failed to read the reply");
    }
    int stops = 0;

private:
    std::string reportedName_;
    std::string reportedSerial_;
    bool fails_;
};

TEST(EmergencyStopPanel, AClickStopsEveryArmAndShowsTheFailuresInOneBox)
{
    SONDRAKE_REQUIRE_WX();
    auto failing = std::make_shared<FakeArm>("Magician", "E1", true);
    auto good = std::make_shared<FakeArm>("Magician E6", "E2", false);
    ASSERT_NE(qel::RegisterDevice(failing), nullptr);
    ASSERT_NE(qel::RegisterDevice(good), nullptr);

    sondrake::test::DialogScript dialogs;
    dialogs.Answer("The emergency stop failed on:", wxID_OK);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "panel");
    auto* panel = new qel::EmergencyStopPanel(frame, wxID_ANY);
    wxCommandEvent click(wxEVT_BUTTON, panel->GetButton()->GetId());
    click.SetEventObject(panel->GetButton());
    panel->GetButton()->GetEventHandler()->ProcessEvent(click);

    EXPECT_EQ(failing->stops, 1);
    EXPECT_EQ(good->stops, 1); // the arm after the failing one was told too
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].message, "The emergency stop failed on:\nMagician: Failed to read the reply");
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_ERROR);

    // All answered: no box.
    qel::UnregisterDevice(qel::MakeDeviceKey(*failing));
    panel->GetButton()->GetEventHandler()->ProcessEvent(click);
    EXPECT_EQ(good->stops, 2);
    EXPECT_EQ(dialogs.Shown().size(), 1u);

    qel::UnregisterDevice(qel::MakeDeviceKey(*good));
    sondrake::test::DestroyTopLevel(frame);
}

} // namespace
