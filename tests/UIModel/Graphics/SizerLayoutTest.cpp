/*
 * Checks LayoutSizer, which takes an area, shrinks it by the padding on every side, and splits it
 * along one axis among children that each have a weight and a minimum length. The parameterised
 * table pins down exact rectangles for ordinary and degenerate inputs. The sweep checks 1024
 * combinations of two children for gaps, overlap, negative sizes and overrun of the inner length.
 */
#include "UIModel/Graphics/SizerLayout.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qel::SizerChild;
using qel::SizerOrientation;
using qel::SizerRect;

// Used as invalid weights and sizes. The layout must read these as zero weight or no room and
// never pass them on to a rectangle.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One table row. The expected list holds one rectangle per child, in the same order as the
// children.
struct LayoutCase {
    std::string name;
    SizerRect area;
    SizerOrientation orientation;
    float padding;
    std::vector<SizerChild> children;
    std::vector<SizerRect> expected;

    // Lets gtest print a failing parameter by its name.
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

// Position first, then size, matching SizerRect's two nested pairs.
SizerRect R(float x, float y, float w, float h)
{
    return {{{x, y}}, {{w, h}}};
}

const std::vector<LayoutCase>& Cases()
{
    // Worked rows: padding 10 on 200 by 100 leaves 180 by 80 starting at (10,10), halved to 90
    // each. Minimums 150 and 50 in a length of 100 are scaled by one half to 75 and 25. Weights 1
    // and 0.01 over 800 give the second child about 8, which is under its minimum 48, so it takes
    // 48 and the first takes the remaining 752.
    static const std::vector<LayoutCase> cases = {
        {"equal weights share the width", R(0, 0, 800, 600), SizerOrientation::Horizontal, 0,
         {{1, 0}, {1, 0}}, {R(0, 0, 400, 600), R(400, 0, 400, 600)}},
        {"vertical stacks top to bottom from the area's corner", R(10, 20, 300, 90), SizerOrientation::Vertical, 0,
         {{1, 0}, {2, 0}}, {R(10, 20, 300, 30), R(10, 50, 300, 60)}},
        {"a minimum takes its fraction off the weight", R(0, 0, 800, 300), SizerOrientation::Horizontal, 0,
         {{1, 10}, {0.01f, 48}}, {R(0, 0, 752, 300), R(752, 0, 48, 300)}},
        {"padding shrinks by 2p and offsets by p", R(0, 0, 200, 100), SizerOrientation::Horizontal, 10,
         {{1, 0}, {1, 0}}, {R(10, 10, 90, 80), R(100, 10, 90, 80)}},
        {"weights summing to zero give the minimums", R(0, 0, 400, 50), SizerOrientation::Horizontal, 0,
         {{0, 30}, {0, 50}}, {R(0, 0, 30, 50), R(30, 0, 50, 50)}},
        {"negative and NaN weights count as zero", R(0, 0, 400, 50), SizerOrientation::Horizontal, 0,
         {{-1, 30}, {kNaN, 50}}, {R(0, 0, 30, 50), R(30, 0, 50, 50)}},
        {"minimums beyond the room are scaled to fit", R(0, 0, 100, 50), SizerOrientation::Horizontal, 0,
         {{1, 150}, {1, 50}}, {R(0, 0, 75, 50), R(75, 0, 25, 50)}},
        {"a share never takes a child below nothing", R(0, 0, 800, 50), SizerOrientation::Horizontal, 0,
         {{1, 0}, {1, 1000}}, {R(0, 0, 0, 50), R(0, 0, 800, 50)}},
        {"a zero main axis gives every child nothing", R(0, 0, 0, 50), SizerOrientation::Horizontal, 0,
         {{1, 10}, {1, 20}}, {R(0, 0, 0, 50), R(0, 0, 0, 50)}},
        {"padding larger than the area leaves an empty inner area", R(0, 0, 10, 10), SizerOrientation::Vertical, 8,
         {{1, 0}}, {R(8, 8, 0, 0)}},
        {"a non-finite size counts as no room", R(0, 0, kInf, 40), SizerOrientation::Horizontal, 0,
         {{1, 5}}, {R(0, 0, 0, 40)}},
        {"no children, no rectangles", R(0, 0, 100, 100), SizerOrientation::Vertical, 0, {}, {}},
    };
    // Built once as a static, so ValuesIn and the name generator both read the same table.
    return cases;
}

class SizerLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Besides matching within 0.01, every coordinate must be a number and every size must be zero or
// more, whatever the inputs.
TEST_P(SizerLayoutTest, PlacesChildren)
{
    const LayoutCase& c = GetParam();
    const std::vector<SizerRect> rects = qel::LayoutSizer(c.area, c.orientation, c.padding, c.children);
    ASSERT_EQ(rects.size(), c.expected.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_FALSE(std::isnan(rects[i].position[k]) || std::isnan(rects[i].size[k])) << "child " << i;
            EXPECT_NEAR(rects[i].position[k], c.expected[i].position[k], 0.01f) << "child " << i << " axis " << k;
            EXPECT_NEAR(rects[i].size[k], c.expected[i].size[k], 0.01f) << "child " << i << " axis " << k;
            EXPECT_GE(rects[i].size[k], 0.0f) << "child " << i << " axis " << k;
        }
    }
}

// Test names may hold only letters, digits and underscores, so every other character of the case
// name becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Table, SizerLayoutTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                             std::string name;
                             for (char ch : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Whatever the inputs, the children tile the inner main axis without
// overlap and never exceed it: a sweep over weights, minimums and lengths.
TEST(SizerLayoutSweep, ChildrenStayInsideTheInnerArea)
{
    // The values include zero weights, a weight tiny next to another, minimums larger than the
    // lengths, and a zero length.
    const float weights[] = {0.0f, 0.01f, 1.0f, 5.0f};
    const float minimums[] = {0.0f, 10.0f, 48.0f, 500.0f};
    const float lengths[] = {0.0f, 1.0f, 57.0f, 800.0f};
    int checked = 0;
    for (float length : lengths)
        for (float w1 : weights)
            for (float w2 : weights)
                for (float m1 : minimums)
                    for (float m2 : minimums) {
                        const std::vector<SizerChild> children{{w1, m1}, {w2, m2}};
                        const auto rects = qel::LayoutSizer(R(0, 0, length, 10), SizerOrientation::Horizontal, 0,
                                                            children);
                        ASSERT_EQ(rects.size(), 2u);
                        const float end = rects[1].position.x() + rects[1].size.x();
                        // The second child starts where the first ends; the first starts at 0
                        // because the area starts at 0 and the padding is 0.
                        EXPECT_FLOAT_EQ(rects[1].position.x(), rects[0].size.x());
                        // The 0.01 allows for float rounding when the two sizes are summed.
                        EXPECT_LE(end, length + 0.01f) << length << " " << w1 << " " << w2 << " " << m1 << " " << m2;
                        EXPECT_GE(rects[0].size.x(), 0.0f);
                        EXPECT_GE(rects[1].size.x(), 0.0f);
                        // When the minimums fit and a weight is positive, the room is used whole.
                        if (m1 + m2 <= length && (w1 > 0 || w2 > 0) && length > 0
                            && (w1 / (w1 + w2) > m1 / length || w2 / (w1 + w2) > m2 / length)) {
                            // The whole length is demanded only when the minimums fit, some weight
                            // is positive, and some child's share by weight is above its minimum's
                            // fraction of the length.
                            EXPECT_NEAR(end, length, 0.01f) << length << " " << w1 << " " << w2 << " " << m1 << " " << m2;
                        }
                        ++checked;
                    }
    // 4 to the fifth power is 1024 combinations, so a loop that exits early shows up here.
    ASSERT_EQ(checked, 4 * 4 * 4 * 4 * 4);
}

} // namespace
