#include "GUI/AboutDialog.hpp"

#include "SDX/System/Version.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<wxStaticText*> Texts(wxWindow& window)
{
    std::vector<wxStaticText*> texts;
    for (wxWindow* child : window.GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child))
            texts.push_back(text);
    return texts;
}

TEST(AboutDialog, ShowsVersionChannelAndNoticeAndTakesTheSizeItsContentNeeds)
{
    SONDRAKE_REQUIRE_WX();
    qel::AboutDialog dialog;
    EXPECT_EQ(dialog.GetTitle(), "About Sondrake");
    EXPECT_EQ(dialog.GetParent(), nullptr);

    const std::vector<wxStaticText*> texts = Texts(dialog);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]->GetLabel().utf8_string(), qel::GetVersionString());
    EXPECT_EQ(texts[1]->GetLabel(), "Release");
    wxStaticText* notice = texts[2];
    EXPECT_LT(notice->GetFont().GetFractionalPointSize(), dialog.GetFont().GetFractionalPointSize());
    // Wrapped: several lines, none wider than the wrap width.
    EXPECT_GT(notice->GetLabel().Freq('\n'), 0);
    EXPECT_LE(notice->GetSize().x, 500);
    EXPECT_GT(notice->GetSize().x, 400);

    // The width is the margins, the grid border and the wider of the two
    // rows: the version row with its 100-pixel gap, or the notice.
    const int row = texts[0]->GetSize().x + 100 + texts[1]->GetSize().x;
    const int content = std::max(row + 16, notice->GetSize().x);
    EXPECT_EQ(dialog.GetClientSize().x, 70 + content + 40);
    EXPECT_EQ(dialog.GetClientSize(), dialog.GetSizer()->GetMinSize());
    // The notice sits under the grid's bottom border.
    EXPECT_GE(notice->GetPosition().y, texts[0]->GetPosition().y + texts[0]->GetSize().y + 8);
    EXPECT_EQ(texts[0]->GetPosition().x, 70 + 8);
}

TEST(AboutDialog, EscapeClosesIt)
{
    SONDRAKE_REQUIRE_WX();
    qel::AboutDialog dialog;
    // Escape typed once the box has the keyboard; should it stay open, the
    // dialog is ended after a while so that the test fails instead of
    // hanging.
    int ticks = 0;
    bool typed = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (!typed && (wxGetActiveWindow() == &dialog || ticks > 10)) {
            typed = true;
            wxUIActionSimulator keyboard;
            keyboard.Char(WXK_ESCAPE);
        } else if (ticks > 100 && dialog.IsModal()) {
            dialog.EndModal(wxID_OK);
        }
    });
    timer.Start(50);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    timer.Stop();
    EXPECT_TRUE(typed);
}

} // namespace
