/*
 * Checks qel::Vector's packed layout, component accessors and arithmetic against results worked by
 * hand.
 */
#include "SDX/Base/Vector.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Vector, ComponentsAndArithmetic)
{
    using V3 = qel::Vector<float, 3>;
    constexpr V3 a{1.0f, 2.0f, 3.0f};
    constexpr V3 b{4.0f, -5.0f, 6.0f};
    // No padding: three floats and nothing else.
    static_assert(sizeof(V3) == 3 * sizeof(float));
    EXPECT_EQ(a.x(), 1.0f);
    EXPECT_EQ(a.z(), 3.0f);
    EXPECT_EQ(a + b, (V3{5.0f, -3.0f, 9.0f}));
    EXPECT_EQ(a - b, (V3{-3.0f, 7.0f, -3.0f}));
    EXPECT_EQ(a * 2.0f, (V3{2.0f, 4.0f, 6.0f}));
    EXPECT_EQ(b / 2.0f, (V3{2.0f, -2.5f, 3.0f}));
    // Multiply is componentwise: (1·4, 2·-5, 3·6) = (4, -10, 18); Dot sums these to 12.
    EXPECT_EQ(qel::Multiply(a, b), (V3{4.0f, -10.0f, 18.0f}));
    EXPECT_EQ(qel::Dot(a, b), 12.0f);
    EXPECT_EQ(qel::Cross(V3{1, 0, 0}, V3{0, 1, 0}), (V3{0, 0, 1}));
    // (2·6 − 3·-5, 3·4 − 1·6, 1·-5 − 2·4) = (27, 6, -13).
    EXPECT_EQ(qel::Cross(a, b), (V3{27.0f, 6.0f, -13.0f}));
    EXPECT_EQ(qel::LengthSquared(a), 14.0f);
    EXPECT_FLOAT_EQ(qel::Length(qel::Vector<float, 2>{3.0f, 4.0f}), 5.0f);
    EXPECT_EQ(qel::Normalize(qel::Vector<float, 2>{0.0f, -2.0f}), (qel::Vector<float, 2>{0.0f, -1.0f}));
    EXPECT_EQ((qel::Vector<int, 2>{3, -4}.As<float>()), (qel::Vector<float, 2>{3.0f, -4.0f}));
}

} // namespace
