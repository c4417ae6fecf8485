// A top-level window counts as on the screen only once the X server shows
// it, at the size GTK laid it out at: not from Show on, as wx has it.
#include "GUI/ScreenPresence.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using sondrake::test::HasWindowManager;
using sondrake::test::IsOnScreen;
using sondrake::test::PumpEvents;
using sondrake::test::PumpUntil;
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

// Whether every window inside lies, on the screen, within its parent's
// client area where the parent's layout put it.
bool InPlace(const wxWindow& parent)
{
    const wxRect client(parent.ClientToScreen(wxPoint(0, 0)), parent.GetClientSize());
    for (const wxWindow* child : parent.GetChildren()) {
        const wxRect rect(child->GetScreenPosition(), child->GetSize());
        if (rect.GetPosition() != parent.ClientToScreen(child->GetPosition()) || !client.Contains(rect) ||
            !InPlace(*child))
            return false;
    }
    return true;
}

// A frame whose content asks for room, beside a button that the layout
// moves to the right once the frame has its size.
wxFrame* MakeFrame(const wxSize& wanted)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "watched", wxDefaultPosition, wxSize(500, 300));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(new wxPanel(frame, wxID_ANY, wxDefaultPosition, wanted), 1, wxEXPAND);
    sizer->Add(new wxButton(frame, wxID_ANY, "right"), 0, wxALIGN_BOTTOM);
    frame->SetSizer(sizer);
    return frame;
}

// The work starts once the window stands laid out on the screen, with what
// is inside it in place: not before it is shown, not at Show, and once only.
TEST(ScreenPresence, AWatchRunsItsActionOnceTheWindowStandsLaidOut)
{
    SONDRAKE_REQUIRE_WX();
    wxFrame* frame = MakeFrame(wxSize(300, 200));
    int runs = 0;
    bool onScreenAtRun = false;
    bool inPlaceAtRun = false;
    // Goes before the frame it watches.
    auto watched = std::make_unique<qel::LaidOutOnScreenWatch>(*frame, [&] {
        ++runs;
        onScreenAtRun = IsOnScreen(*frame);
        inPlaceAtRun = InPlace(*frame);
    });
    qel::LaidOutOnScreenWatch& watch = *watched;
    EXPECT_FALSE(PumpUntil([&] { return runs > 0; }, 200ms)) << "ran before the window was shown";
    frame->Show();
    EXPECT_EQ(runs, 0) << "ran at Show";
    ASSERT_TRUE(PumpUntil([&] { return runs > 0; }, 10s));
    EXPECT_TRUE(onScreenAtRun);
    EXPECT_TRUE(inPlaceAtRun);
    EXPECT_FALSE(watch.IsPending());
    frame->Hide();
    frame->Show();
    EXPECT_FALSE(PumpUntil([&] { return runs > 1; }, 300ms));
    EXPECT_EQ(runs, 1);
    watched.reset();
    sondrake::test::DestroyTopLevel(frame);
}

// A window larger than the screen's work area is shrunk to it by the window
// manager: its content never gets the room it asks for, and the work starts
// once the window is placed at the size it got, not when the limit has
// passed. Its content may ask for more room down, or across and down. The
// manager may also leave a window larger than the screen (openbox now and
// then does, for one only higher): it is then laid out at its own size, and
// at least one of the windows must have been shrunk.
TEST(ScreenPresence, AWindowTheManagerShrankToTheScreenStandsLaidOutOncePlaced)
{
    SONDRAKE_REQUIRE_WX();
    if (!HasWindowManager())
        GTEST_SKIP() << "no window manager to shrink the window";
    const wxRect area = wxDisplay(0u).GetClientArea();
    const struct {
        const char* name;
        wxSize wanted;
    } cases[] = {
        {"higher", wxSize(area.width / 2, area.height + 300)},
        {"both", wxSize(area.width + 300, area.height + 300)},
        {"much higher", wxSize(area.width / 2, area.height * 3)},
        {"much larger", wxSize(area.width * 3, area.height * 3)},
    };
    int shrunk = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wxFrame* frame = MakeFrame(c.wanted);
        frame->SetSize(frame->GetSizer()->GetMinSize() + wxSize(40, 80));
        int runs = 0;
        bool onScreenAtRun = false;
        bool inPlaceAtRun = false;
        auto watched = std::make_unique<qel::LaidOutOnScreenWatch>(
            *frame,
            [&] {
                ++runs;
                onScreenAtRun = IsOnScreen(*frame);
                inPlaceAtRun = InPlace(*frame);
            },
            10min);
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return runs > 0; }, 20s)) << "never laid out";
        EXPECT_TRUE(qel::IsLaidOutOnScreen(*frame));
        EXPECT_TRUE(onScreenAtRun);
        EXPECT_TRUE(inPlaceAtRun);
        const wxSize client = frame->GetClientSize();
        if (client.x < c.wanted.x || client.y < c.wanted.y) {
            ++shrunk;
            EXPECT_TRUE(area.Contains(frame->GetScreenRect()))
                << frame->GetScreenRect().width << " x " << frame->GetScreenRect().height << " on " << area.width
                << " x " << area.height;
        }
        watched.reset();
        sondrake::test::DestroyTopLevel(frame);
    }
    EXPECT_GE(shrunk, 1) << "the manager shrank none of the windows";
}

// A window that never stands laid out (here its content asks for more room
// than it is given) does not hold the work back for ever: it starts once the
// limit has passed since Show. A cancelled watch never runs.
TEST(ScreenPresence, AWatchRunsItsActionAfterItsLimitAndNotOnceCancelled)
{
    SONDRAKE_REQUIRE_WX();
    for (const bool cancelled : {false, true}) {
        SCOPED_TRACE(cancelled ? "cancelled" : "limit");
        wxFrame* frame = MakeFrame(wxSize(3000, 3000));
        int runs = 0;
        auto watched = std::make_unique<qel::LaidOutOnScreenWatch>(*frame, [&] { ++runs; }, 400ms);
        qel::LaidOutOnScreenWatch& watch = *watched;
        if (cancelled)
            watch.Cancel();
        const auto shown = std::chrono::steady_clock::now();
        frame->Show();
        if (cancelled) {
            EXPECT_FALSE(PumpUntil([&] { return runs > 0; }, 1000ms));
            EXPECT_FALSE(watch.IsPending());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return runs > 0; }, 10s));
            EXPECT_GE(std::chrono::steady_clock::now() - shown, 400ms);
            EXPECT_FALSE(IsOnScreen(*frame) && InPlace(*frame)) << "the frame was laid out after all";
            PumpEvents();
            EXPECT_EQ(runs, 1);
        }
        watched.reset();
        sondrake::test::DestroyTopLevel(frame);
    }
}

} // namespace
