#include "UIModel/PageSplit.hpp"

#include <gtest/gtest.h>

namespace {

// A page like the program's on a GTK desktop: a 2-pixel border, a 6-pixel
// sash, the left pane kept at least 300 wide, a scan view needing 490.
constexpr qel::PageSplit kPage{.border = 2, .sash = 6, .leftLeast = 300, .viewNeed = 490};

TEST(PageSplit, TheLeastWidthGivesBothPanesTheirLeast)
{
    const int least = qel::LeastSplitterWidth(kPage);
    EXPECT_EQ(least, 300 + 6 + 490 + 4);
    // At that width the sash sits at the left pane's least and the view
    // keeps exactly its need.
    const int sash = qel::SashPosition(kPage, least, 450);
    EXPECT_EQ(sash, 300);
    EXPECT_EQ(least - kPage.border - kPage.sash - sash - kPage.border, kPage.viewNeed);
}

TEST(PageSplit, TheLeftPaneYieldsWhatTheViewNeedsAndTakesItsPlaceBack)
{
    struct Case {
        int width;
        int preferred;
        int sash;
    };
    const Case cases[] = {
        {1600, 450, 450},  // room enough: where the user wants it
        {950, 450, 450},   // exactly room enough
        {949, 450, 449},   // one pixel short: the pane yields one
        {840, 450, 340},   // a 1024-pixel screen's page
        {800, 450, 300},   // the least width
        {700, 450, 300},   // narrower still: the left pane keeps its least
        {1600, 1200, 1100}, // dragged far right: the view keeps its need
        {1600, 200, 300},  // dragged left of the pane's least
        {1600, 320, 320},  // a narrower place the user chose stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " wide, wanted at " << c.preferred);
        EXPECT_EQ(qel::SashPosition(kPage, c.width, c.preferred), c.sash);
    }
}

} // namespace
