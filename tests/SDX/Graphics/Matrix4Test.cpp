/*
 * Checks qel::Matrix4 and qel::IsAngleInArc against hand-worked numbers: where values sit in the
 * row-major sixteen-float layout, the order of products, 2-D point transforms, orthographic and
 * perspective depth, the LookAt view matrix, non-finite results for degenerate input, and arc
 * membership with wrap-around. Apply returns the full four-component product, so depth and w can
 * be checked; the 2-D TransformPoint does not return them. Each test builds its own matrices, so
 * the tests share no state and can run in any order.
 */
#include "SDX/Graphics/Matrix4.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

namespace {

using qel::Matrix4;
using V2 = qel::Vector<float, 2>;
using V3 = qel::Vector<float, 3>;

// M·(x, y, z, 1) with the full fourth row, for the depth checks.
std::array<float, 4> Apply(const Matrix4& m, float x, float y, float z)
{
    // Value-initialised so every lane starts at zero; row r gives out[r] as the dot of row r with
    // (x, y, z, 1), so out[3] is w.
    std::array<float, 4> out{};
    for (int r = 0; r < 4; ++r)
        out[static_cast<std::size_t>(r)] = m.At(r, 0) * x + m.At(r, 1) * y + m.At(r, 2) * z + m.At(r, 3);
    return out;
}

// Row-major means element (r, c) sits at index 4r + c. Translation therefore fills indices 3, 7
// and 11 of the last column, and the diagonal is at 0, 5, 10 and 15, which is why identity is
// tested with i % 5 == 0.
TEST(Matrix4Test, ConstructorsPlaceTheirValuesRowMajor)
{
    const Matrix4 t = Matrix4::Translation({{2, 3, 4}});
    EXPECT_EQ(t[3], 2.0f);
    EXPECT_EQ(t[7], 3.0f);
    EXPECT_EQ(t[11], 4.0f);
    EXPECT_EQ(t[12], 0.0f);
    const Matrix4 s = Matrix4::Scale({{2, 3, 4}});
    EXPECT_EQ(s[0], 2.0f);
    EXPECT_EQ(s[5], 3.0f);
    EXPECT_EQ(s[10], 4.0f);
    EXPECT_EQ(s[15], 1.0f);
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(Matrix4::Zero()[i], 0.0f);
        EXPECT_EQ(Matrix4::Identity()[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    }
}

TEST(Matrix4Test, ProductAppliesTheRightFactorFirst)
{
    // Scale then translate: X·M with M = scale, X = translation.
    const Matrix4 m = Matrix4::Multiply(Matrix4::Translation({{10, 20, 0}}), Matrix4::Scale({{2, 3, 1}}));
    // (1, 1) is scaled to (2, 3), then moved by (10, 20), giving (12, 23).
    const V2 p = Matrix4::TransformPoint(m, {{1, 1}});
    EXPECT_FLOAT_EQ(p.x(), 12.0f);
    EXPECT_FLOAT_EQ(p.y(), 23.0f);
    // The other order differs.
    const Matrix4 n = Matrix4::Multiply(Matrix4::Scale({{2, 3, 1}}), Matrix4::Translation({{10, 20, 0}}));
    // Here translation runs first: (1, 1) becomes (11, 21), then scaling by (2, 3) gives (22, 63).
    const V2 q = Matrix4::TransformPoint(n, {{1, 1}});
    EXPECT_FLOAT_EQ(q.x(), 22.0f);
    EXPECT_FLOAT_EQ(q.y(), 63.0f);
    // A general product element by element.
    Matrix4 a, b;
    for (std::size_t i = 0; i < 16; ++i) {
        a[i] = static_cast<float>(i);
        b[i] = static_cast<float>(16 - i);
    }
    const Matrix4 ab = Matrix4::Multiply(a, b);
    // Element (1, 2) is row 1 of a, holding 4..7, dotted with column 2 of b, which holds 16 - (4r
    // + 2) = 14, 10, 6, 2.
    EXPECT_FLOAT_EQ(ab.At(1, 2), 4 * 14 + 5 * 10 + 6 * 6 + 7 * 2);
    EXPECT_FLOAT_EQ(ab.At(3, 0), 12 * 16 + 13 * 12 + 14 * 8 + 15 * 4);
}

TEST(Matrix4Test, PointTransformsMatchTheTable)
{
    struct Case {
        const char* name;
        Matrix4 m;
        V2 in, out;
    };
    // The first pair of extents maps x from 0..800 to -1..1 and the second maps y from 0..600 to
    // +1..-1, so pixel row 0 lands at the top. The quarter turn about z takes +x to +y and +y to
    // -x.
    const Case cases[] = {
        {"pixel ortho origin", Matrix4::Orthographic(0, 800, 0, 600, -1, 1), {{0, 0}}, {{-1, 1}}},
        {"pixel ortho far corner", Matrix4::Orthographic(0, 800, 0, 600, -1, 1), {{800, 600}}, {{1, -1}}},
        {"pixel ortho centre", Matrix4::Orthographic(0, 800, 0, 600, -1, 1), {{400, 300}}, {{0, 0}}},
        {"quarter turn", Matrix4::RotationZ(std::numbers::pi_v<float> / 2), {{1, 0}}, {{0, 1}}},
        {"quarter turn y", Matrix4::RotationZ(std::numbers::pi_v<float> / 2), {{0, 1}}, {{-1, 0}}},
        {"translation", Matrix4::Translation({{5, -2, 9}}), {{1, 1}}, {{6, -1}}},
    };
    for (const auto& c : cases) {
        const V2 p = Matrix4::TransformPoint(c.m, c.in);
        EXPECT_NEAR(p.x(), c.out.x(), 1e-6f) << c.name;
        EXPECT_NEAR(p.y(), c.out.y(), 1e-6f) << c.name;
    }
    // Depth passes through unchanged for near -1, far +1.
    const auto d = Apply(Matrix4::Orthographic(0, 800, 0, 600, -1, 1), 0, 0, 0.25f);
    EXPECT_FLOAT_EQ(d[2], 0.25f);
}

TEST(Matrix4Test, PerspectiveIsLeftHandedAndMapsNearAndFar)
{
    const Matrix4 p = Matrix4::Perspective(1.2217305f, 1.5f, 1.0f, 10000.0f);
    // Index 14 is element (3, 2), so w takes +z and points in front of the camera have positive z.
    EXPECT_EQ(p[14], 1.0f);
    EXPECT_EQ(p[15], 0.0f);
    const auto nearPoint = Apply(p, 0, 0, 1.0f);
    const auto farPoint = Apply(p, 0, 0, 10000.0f);
    // z/w is the normalised depth: the near plane at z = 1 must give -1 and the far plane at z =
    // 10000 must give +1.
    EXPECT_NEAR(nearPoint[2] / nearPoint[3], -1.0f, 1e-5f);
    EXPECT_NEAR(farPoint[2] / farPoint[3], 1.0f, 1e-4f);
    // The aspect narrows x only: e = tan(35°).
    const float e = std::tan(1.2217305f * 0.5f);
    // Half of 1.2217305 rad is 35°. x is divided by the extra factor 1.5, while y depends on the
    // field of view alone.
    EXPECT_FLOAT_EQ(p[0], 1.0f / (e * 1.5f));
    EXPECT_FLOAT_EQ(p[5], 1.0f / e);
}

TEST(Matrix4Test, LookAtPutsTheTargetAheadOnPlusZ)
{
    const V3 eye{{0, 0, -10}}, target{{0, 0, 0}}, up{{0, 1, 0}};
    const Matrix4 view = Matrix4::LookAt(eye, target, up);
    // With the eye at z = -10 looking at the origin, the target lies 10 units ahead along +z in
    // view space, and w stays 1 because a view matrix does no projection.
    const auto t = Apply(view, 0, 0, 0);
    EXPECT_NEAR(t[0], 0.0f, 1e-6f);
    EXPECT_NEAR(t[1], 0.0f, 1e-6f);
    EXPECT_NEAR(t[2], 10.0f, 1e-5f);
    EXPECT_FLOAT_EQ(t[3], 1.0f);
    // The eye itself lands at the origin; up stays up.
    const auto e = Apply(view, 0, 0, -10);
    EXPECT_NEAR(e[0], 0.0f, 1e-6f);
    EXPECT_NEAR(e[2], 0.0f, 1e-6f);
    const auto above = Apply(view, 0, 1, 0);
    EXPECT_GT(above[1], 0.0f);
    // Through the perspective the target ends between near and far.
    const Matrix4 both = Matrix4::Multiply(Matrix4::Perspective(1.2217305f, 1.0f, 1.0f, 100.0f), view);
    const auto c = Apply(both, 0, 0, 0);
    EXPECT_GT(c[2] / c[3], -1.0f);
    EXPECT_LT(c[2] / c[3], 1.0f);
}

TEST(Matrix4Test, DegenerateInputsGiveNonFiniteValues)
{
    // Equal first extents (5, 5) leave zero width for the x scale. LookAt with the eye equal to
    // the target has no viewing direction, and with up parallel to the direction (origin straight
    // along +y) there is no side axis. Each case yields non-finite values instead of throwing.
    EXPECT_FALSE(std::isfinite(Matrix4::Orthographic(5, 5, 0, 600, -1, 1)[0]));
    EXPECT_FALSE(std::isfinite(Matrix4::LookAt({{1, 2, 3}}, {{1, 2, 3}}, {{0, 1, 0}})[0]));
    EXPECT_FALSE(std::isfinite(Matrix4::LookAt({{0, 0, 0}}, {{0, 1, 0}}, {{0, 1, 0}})[0]));
}

TEST(Matrix4Test, AngleInArcTable)
{
    struct Case {
        float angle, start, end;
        bool inside;
    };
    // One degree is about 0.0175 rad, so 1.01 is within the slack past end 1 and 1.02 is beyond
    // it. Adding 2π turns the arc -1..0 into about 5.28..6.28, which leaves 0.5 outside.
    const Case cases[] = {
        {0.5f, 0.0f, 1.0f, true},
        {1.01f, 0.0f, 1.0f, true},  // inside the one-degree slack
        {1.02f, 0.0f, 1.0f, false},
        {0.1f, 6.0f, 0.5f, true},   // the arc wraps through zero
        {6.1f, 6.0f, 0.5f, true},
        {3.0f, 6.0f, 0.5f, false},
        {-0.5f, -1.0f, 0.0f, true}, // negative angles are raised by 2π
        {0.5f, -1.0f, 0.0f, false},
        {7.0f, 0.5f, 1.0f, true},   // 7 - 2π = 0.717
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::IsAngleInArc(c.angle, c.start, c.end), c.inside)
            << c.angle << " in [" << c.start << ", " << c.end << "]";
}

} // namespace
