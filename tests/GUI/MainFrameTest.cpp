// The main frame on the desktop, shown as the application shows it: with
// its menu bar, maximised, under the window manager.

#include "GUI/MainFrame.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/ScreenPresence.hpp"

#include "common/GtkDiagnostics.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::GtkDiagnostics;
using sondrake::test::PumpUntil;

// From the first show on, the menu bar, the toolbar and its tools get at
// least the room they need: GTK complains of nothing squeezed (its warnings
// and criticals are what a control given less than its minimum causes), the
// toolbar stands at its full height, and the frame keeps a minimum that
// holds its content.
TEST(MainFrameOnScreen, ShowsWithEveryControlGivenItsRoom)
{
    SONDRAKE_REQUIRE_WX();
    ASSERT_TRUE(GtkDiagnostics::Installed());
    GtkDiagnostics diagnostics;
    auto* frame = new qel::MainFrame(nullptr);
    frame->SetMenuBar(new qel::MainMenuBar(nullptr, nullptr, {}));
    frame->Show();
    EXPECT_TRUE(PumpUntil([&] { return qel::IsLaidOutOnScreen(*frame); }, 10s));
    // What the first layouts leave behind, once the manager has placed it.
    PumpUntil([] { return false; }, 300ms);

    const wxToolBar* toolbar = frame->GetMainToolBar();
    EXPECT_GE(toolbar->GetSize().y, toolbar->GetBestSize().y);
    EXPECT_GE(toolbar->GetSize().x, toolbar->GetBestSize().x);
    const wxSize need = frame->GetSizer()->GetMinSize();
    EXPECT_GE(frame->GetMinClientSize().x, need.x);
    EXPECT_GE(frame->GetMinClientSize().y, need.y);
    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
    sondrake::test::DestroyTopLevel(frame);
}

} // namespace
