// A top-level window counts as on the screen only once the X server shows
// it, at the size GTK laid it out at: not from Show on, as wx has it.
#include "GUI/ScreenPresence.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace {

using sondrake::test::HasWindowManager;
using sondrake::test::IsShownByServer;
using sondrake::test::XWindowOf;

TEST(ScreenPresence, AFrameIsOnTheScreenOnlyOnceTheServerShowsItLaidOut)
{
    SONDRAKE_REQUIRE_WX();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "presence", wxDefaultPosition, wxSize(400, 300));
    // Content that asks for room: GTK maps a frame at a few pixels first.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxSize(300, 200)), 1, wxEXPAND);
    frame->SetSizer(sizer);
    EXPECT_FALSE(qel::IsLaidOutOnScreen(*frame)) << "never shown";
    frame->Show();
    if (HasWindowManager()) {
        // Nothing handled yet: the manager has not even been asked to map it.
        EXPECT_TRUE(frame->IsShownOnScreen());
        EXPECT_FALSE(qel::IsLaidOutOnScreen(*frame)) << "shown by wx, not yet by the server";
    }
    ASSERT_TRUE(sondrake::test::PumpUntil([&] { return qel::IsLaidOutOnScreen(*frame); }));
    EXPECT_TRUE(IsShownByServer(XWindowOf(*frame)));
    EXPECT_GE(frame->GetClientSize().x, 300);
    EXPECT_GE(frame->GetClientSize().y, 200);
    frame->Hide();
    EXPECT_FALSE(qel::IsLaidOutOnScreen(*frame));
    sondrake::test::DestroyTopLevel(frame);
}

} // namespace
