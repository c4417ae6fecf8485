// A notice over a plot's data: laid out whole inside the area it is given
// (wrapped, else shrunk), at the window's scale, and drawn there only.

#include "PlotTestSupport.hpp"

#include "SDX/App/Data/ScanData.hpp"
#include "SDX/Graphics/Plot/PlotNotice.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qel::IEntity;
using qel::NoticeLayout;
using qel::Vector;

// A font whose every character is half its size wide and whose lines are
// its size high.
Vector<float, 2> HalfWidthMeasure(std::string_view text, unsigned size)
{
    float widest = 0.0f;
    float line = 0.0f;
    float height = static_cast<float>(size);
    for (const char c : text) {
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0.0f;
            height += static_cast<float>(size);
        } else {
            line += static_cast<float>(size) / 2.0f;
        }
    }
    return {{std::max(widest, line), height}};
}

std::string WithoutSpaces(std::string_view text)
{
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\n')
            out += c;
    return out;
}

NoticeLayout LayOut(std::string_view text, Vector<float, 2> size, float scale)
{
    return qel::LayOutNotice(text, {{{0.0f, 0.0f}}, size}, scale, HalfWidthMeasure);
}

TEST(PlotNoticeLayoutTest, LinesWrapAtSpacesAndShrinkOnlyWhenAWordOrTheHeightDoesNotFit)
{
    const std::string line = "Scan #12 ended in error."; // 24 characters
    struct Case {
        const char* what;
        std::string text;
        Vector<float, 2> area;
        float scale;
        unsigned fontSize;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // 192 pixels of text in 300 - 4 x 8 = 268.
        {"one line", line, {{300.0f, 200.0f}}, 1.0f, 16, {line}},
        // 118 pixels across: "Scan #12 ended" is 112.
        {"wrapped", line, {{150.0f, 200.0f}}, 1.0f, 16, {"Scan #12 ended", "in error."}},
        // Twice the font in twice the room.
        {"scaled", line, {{600.0f, 400.0f}}, 2.0f, 32, {line}},
        {"scaled and wrapped", line, {{300.0f, 400.0f}}, 2.0f, 32, {"Scan #12 ended", "in error."}},
        // "#123456789012" is 13 characters: 104 pixels at 16, 78 wide at 12.
        {"a long word", "Scan #123456789012 ended", {{110.0f, 200.0f}}, 1.0f, 12,
         {"Scan", "#123456789012", "ended"}},
        // Two lines stand in 50 - 32 = 18 rows only at the smallest size.
        {"too low", "one\ntwo", {{300.0f, 50.0f}}, 1.0f, 9, {"one", "two"}},
        {"own lines kept", "Scan #4 ended in error.\nScan #12 ended in error.", {{400.0f, 200.0f}}, 1.0f, 16,
         {"Scan #4 ended in error.", "Scan #12 ended in error."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const NoticeLayout layout = LayOut(c.text, c.area, c.scale);
        EXPECT_EQ(layout.fontSize, c.fontSize);
        EXPECT_EQ(layout.lines, c.lines);
        const float spacing = 8.0f * c.scale;
        EXPECT_EQ(layout.bandPosition, (Vector<float, 2>{{spacing, spacing}}));
        EXPECT_EQ(layout.textPosition, (Vector<float, 2>{{2.0f * spacing, 2.0f * spacing}}));
    }
    EXPECT_TRUE(LayOut("", {{300.0f, 200.0f}}, 1.0f).lines.empty());
}

// Over every width from far too narrow to ample, the text stands whole (no
// character lost or added), each line fits the width unless even the
// smallest size broke words to single characters, and the band lies inside
// the area wherever the layout says it fits.
TEST(PlotNoticeLayoutTest, TheTextStandsWholeAtEveryWidth)
{
    const std::string text = "Scan #4 ended in error.\nScan #1234567 ended in error.";
    int checked = 0;
    for (const float scale : {1.0f, 2.0f}) {
        for (float width = 20.0f; width <= 700.0f; width += 7.0f) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << " width " << width);
            const Vector<float, 2> area{{width, 300.0f * scale}};
            const NoticeLayout layout = LayOut(text, area, scale);
            std::string joined;
            for (const std::string& line : layout.lines)
                joined += line;
            EXPECT_EQ(WithoutSpaces(joined), WithoutSpaces(text));
            const float inner = width - 32.0f * scale;
            for (const std::string& line : layout.lines) {
                if (line.size() > 1) {
                    EXPECT_LE(HalfWidthMeasure(line, layout.fontSize).x(), std::max(inner, 0.0f)) << line;
                }
            }
            EXPECT_GE(layout.fontSize, static_cast<unsigned>(9.0f * scale));
            EXPECT_LE(layout.fontSize, static_cast<unsigned>(16.0f * scale));
            if (!layout.overflows) {
                EXPECT_LE(layout.bandPosition.x() + layout.bandSize.x(), width - 8.0f * scale);
                EXPECT_LE(layout.bandPosition.y() + layout.bandSize.y(), area.y() - 8.0f * scale);
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 100);
}

class PlotNoticeDrawTest : public sondrake::test::PlotGLTest {
protected:
    // Rows and columns of the canvas holding pixels near colour.
    struct Extent {
        int top = -1, bottom = -1, left = -1, right = -1;
        int count = 0;
    };
    Extent Find(const qel::Image& image, std::array<int, 3> colour, int tolerance)
    {
        Extent e;
        for (int y = 0; y < static_cast<int>(image.GetHeight()); ++y)
            for (int x = 0; x < static_cast<int>(image.GetWidth()); ++x) {
                const std::array<int, 4> p = At(image, x, y);
                if (std::abs(p[0] - colour[0]) > tolerance || std::abs(p[1] - colour[1]) > tolerance ||
                    std::abs(p[2] - colour[2]) > tolerance)
                    continue;
                if (e.count++ == 0) {
                    e.top = e.bottom = y;
                    e.left = e.right = x;
                }
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
            }
        return e;
    }
};

// In the red of failed scans on a white band, inside the area only; at scale
// 2 the letters stand twice as high.
TEST_F(PlotNoticeDrawTest, TheNoticeIsDrawnInItsColourInsideTheAreaAtTheScale)
{
    const std::array<int, 3> red{qel::kScanEndedInErrorColour[0], qel::kScanEndedInErrorColour[1],
                                 qel::kScanEndedInErrorColour[2]};
    int heights[2] = {};
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        UseCanvas(400, 300);
        qel::PlotNotice notice;
        notice.SetText("Scan #12 ended in error.");
        notice.SetTextColour(qel::ScanEndedInErrorColourFractions());
        notice.SetBandColour({{1.0f, 1.0f, 1.0f, 1.0f}});
        notice.SetScale(static_cast<float>(scale));
        // A narrow area at scale 2: the line wraps, and still stays in it.
        const IEntity::Area area{{{60.0f, 40.0f}}, {{scale == 1 ? 300.0f : 250.0f, 200.0f}}};
        notice.Draw(area);
        const qel::Image image = Snapshot();
        ASSERT_FALSE(notice.GetLayout().overflows);
        if (scale == 1) {
            EXPECT_EQ(notice.GetLayout().lines.size(), 1u);
        } else {
            EXPECT_GE(notice.GetLayout().lines.size(), 2u);
        }
        EXPECT_EQ(notice.GetLayout().fontSize, 16u * static_cast<unsigned>(scale));
        const Extent text = Find(image, red, 40);
        const Extent band = Find(image, {255, 255, 255}, 0);
        ASSERT_GT(text.count, 50);
        ASSERT_GT(band.count, 0);
        for (const Extent& e : {text, band}) {
            EXPECT_GE(e.left, 60);
            EXPECT_GE(e.top, 40);
            EXPECT_LT(e.right, 60 + static_cast<int>(area.size.x()));
            EXPECT_LT(e.bottom, 240);
        }
        // The first line's letters: from the top of "S" to the baseline.
        const Extent firstLine = [&] {
            Extent e = text;
            e.bottom = std::min(e.bottom, static_cast<int>(notice.GetLayout().textPosition.y()) +
                                              static_cast<int>(notice.GetLayout().fontSize));
            return e;
        }();
        heights[scale - 1] = firstLine.bottom - firstLine.top + 1;
    }
    EXPECT_NEAR(static_cast<double>(heights[1]) / heights[0], 2.0, 0.25)
        << heights[0] << " and " << heights[1] << " pixels";
}

} // namespace
