// Gerber text to triangles: the executed subset, the skipped commands and
// their warnings, the failures, and the inputs that once drew wrong shapes,
// rejected common files whole or produced non-finite geometry.
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/App/Gerber/GerberProcessing.hpp"
#include "SDX/App/Gerber/GerberTestSupport.hpp"
#include "SDX/Base/Error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::GerberGeometry;
using Point = qel::Vector<float, 2>;

constexpr const char* kHeaderMM = "%MOMM*%%FSLAX26Y26*%";
constexpr const char* kHeaderIN = "%MOIN*%%FSLAX24Y24*%";

GerberGeometry Process(const std::string& text)
{
    GerberGeometry geometry;
    qel::ProcessGerber(geometry, text);
    return geometry;
}

// What every geometry must satisfy, whatever the input: runs from the
// strip's start, each of a shape at least, alternating in polarity.
void ExpectConsistent(const GerberGeometry& g)
{
    if (g.strip.empty()) {
        EXPECT_TRUE(g.runs.empty());
        return;
    }
    ASSERT_FALSE(g.runs.empty());
    EXPECT_EQ(g.runs[0].first, 0u);
    for (std::size_t r = 1; r < g.runs.size(); ++r) {
        EXPECT_GE(g.runs[r].first, g.runs[r - 1].first + 3);
        EXPECT_NE(g.runs[r].dark, g.runs[r - 1].dark);
    }
    EXPECT_GE(g.strip.size(), g.runs.back().first + 3u);
    for (const Point& p : g.strip)
        ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
}

void ExpectNear(Point actual, Point expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
}

// The message of the qel::Error (or other exception) the text raises; none
// when it processes.
std::optional<std::string> FailureOf(const std::string& text)
{
    try {
        GerberGeometry geometry;
        qel::ProcessGerber(geometry, text);
        ExpectConsistent(geometry);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

Point Centroid(const GerberGeometry& g, std::size_t first, std::size_t count)
{
    Point sum{};
    for (std::size_t i = first; i < first + count; ++i)
        sum += g.strip[i];
    return sum / static_cast<float>(count);
}

// The outline of a convex shape from its strip, which zigzags between the
// outline's two sides: 0, 1, n-1, 2, n-2, ...
std::vector<Point> Outline(const GerberGeometry& g, std::size_t first, std::size_t count)
{
    std::vector<Point> outline(count);
    outline[0] = g.strip[first];
    for (std::size_t k = 1, lo = 1, hi = count - 1; k < count; ++k)
        outline[k % 2 == 1 ? lo++ : hi--] = g.strip[first + k];
    return outline;
}

// How far the geometry reaches along a unit direction.
float Reach(const GerberGeometry& g, Point direction)
{
    float reach = -std::numeric_limits<float>::infinity();
    for (const Point& p : g.strip)
        reach = std::max(reach, p.x() * direction.x() + p.y() * direction.y());
    return reach;
}

// The area a run's triangles cover, counting overlaps twice: the area of its
// shapes when they do not overlap, and nothing for the joins between them.
double StripArea(const GerberGeometry& g, std::size_t first, std::size_t end)
{
    double area = 0.0;
    for (std::size_t i = first; i + 2 < end; ++i) {
        const Point a = g.strip[i];
        const Point b = g.strip[i + 1];
        const Point c = g.strip[i + 2];
        area += std::abs((static_cast<double>(b.x()) - a.x()) * (static_cast<double>(c.y()) - a.y())
                         - (static_cast<double>(b.y()) - a.y()) * (static_cast<double>(c.x()) - a.x()))
              / 2.0;
    }
    return area;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct CountCase {
    const char* name;
    std::string text;
    std::size_t points;
    std::size_t runs;
};

// The four readings of a layer: both readers (plain blocks, recognizers
// alone), each emitting shapes on the reading thread and on one of its own.
// Calls read with each one's options, under a trace that names it.
template <typename Read>
void ForEachReading(const Read& read)
{
    for (const bool plainBlocks : {true, false}) {
        for (const bool pipelined : {false, true}) {
            SCOPED_TRACE(std::string(plainBlocks ? "plain blocks" : "recognizers alone")
                         + (pipelined ? ", pipelined" : ""));
            read(qel::gerber_impl::GerberReadOptions{.pipelined = pipelined, .plainBlocks = plainBlocks});
        }
    }
}

// The edge cases of the executed subset, by what they emit. With the chord
// tolerance of 5 µm a circle of 0.5 mm radius has 23 segments, half a turn
// of it 12; 0.25 mm: 16 a turn, 8 a half; 0.1 mm: 10, 5. An arc of 1 mm
// radius stroked with 0.5 mm has 39 segments a turn on its outer edge.
TEST(GerberProcessing, EmittedCounts)
{
    const std::string mm = kHeaderMM;
    const CountCase cases[] = {
        {"only the end", "M02*", 0, 0},
        {"circle flash", mm + "%ADD10C,1*%D10*X0Y0D03*M02*", 23, 1},
        // A hole is see-through: the ring alone, 23 pairs of points and the
        // first pair again to close it.
        {"circle flash with hole", mm + "%ADD10C,1X0.4*%D10*X0Y0D03*M02*", 48, 1},
        // Two half discs of 13 points.
        {"linear stroke", mm + "%ADD10C,1*%D10*G01*X0Y0D02*X5000000Y0D01*M02*", 26, 1},
        {"zero-length stroke", mm + "%ADD10C,1*%D10*G01*X0Y0D02*X0Y0D01*M02*", 26, 1},
        // No interpolation mode set: linear, as other readers take it.
        {"D01 before G01", mm + "%ADD10C,1*%D10*X0Y0D02*X5000000Y0D01*M02*", 26, 1},
        {"stroke with polygon", mm + "%ADD10P,1X6*%D10*G01*X5000000Y0D01*M02*", 0, 0},
        {"stroke with rectangle", mm + "%ADD10R,1X2*%D10*G01*X5000000Y0D01*M02*", 0, 0},
        {"rectangle flash", mm + "%ADD12R,1X0.5*%D12*X0Y0D03*M02*", 4, 1},
        {"oblong flash: two half discs", mm + "%ADD12O,1X0.5*%D12*X0Y0D03*M02*", 18, 1},
        // The 4 corners and the hole's 10 directions, in pairs, closed.
        {"rectangle with hole: corners and the hole's directions", mm + "%ADD12R,1X0.5X0.2*%D12*X0Y0D03*M02*",
         30, 1},
        // Multi-quadrant: an arc back to its start is a full circle: 40
        // pairs and the two caps' 11 inner points each.
        {"arc end equals start after G75: full circle",
         mm + "%ADD10C,1*%D10*G75*G02*X1000000Y0D02*X1000000Y0I-1000000J0D01*M02*", 80 + 22, 1},
        {"single-quadrant arc end equals start: caps only",
         mm + "%ADD10C,1*%D10*G74*G02*X1000000Y0D02*X1000000Y0I1000000J0D01*M02*", 4 + 22, 1},
        {"G02 in the block of the arc", mm + "%ADD10C,1*%D10*X1000000Y0D02*G02X0Y-1000000I-1000000J0D01*M02*",
         22 + 22, 1},
        {"G01 in the block after an arc", mm + "%ADD10C,1*%D10*G02*X1000000Y0D02*G01X5000000Y0D01*M02*", 26, 1},
        {"quarter arc: caps and 10 segments", mm + "%ADD10C,1*%D10*G02*X1000000Y0D02*X0Y-1000000I-1000000J0D01*M02*",
         22 + 22, 1},
        {"half arc with only I zero", mm + "%ADD10C,1*%D10*G03*X1000000Y0D02*X1000000Y2000000I0J1000000D01*M02*",
         42 + 22, 1},
        {"polygon of 13", mm + "%ADD10P,1X13*%D10*X0Y0D03*M02*", 13, 1},
        // The corners lie on the hole's 16 directions.
        {"polygon with hole: a ring on the hole's directions", mm + "%ADD10P,1X4X0X0.5*%D10*X0Y0D03*M02*", 34, 1},
        {"zero-diameter circle stroke", mm + "%ADD10C,0*%D10*G01*X0Y0D02*X5000000Y0D01*M02*", 0, 0},
        {"region skipped", mm + "%ADD10C,1*%D10*G36*X0Y0D02*G01*X5000000Y0D01*G37*M02*", 0, 0},
        {"step and repeat skipped", mm + "%ADD10C,1*%D10*%SRX2Y2I1J1*%X0Y0D03*%SR*%M02*", 0, 0},
        {"aperture block skipped", mm + "%ADD10C,1*%%ABD20*%D10*X0Y0D03*%AB*%M02*", 0, 0},
        {"macro pads and tracks skipped",
         mm + "%AMCIRC*1,1,1.5,0,0*%%ADD11CIRC*%D11*X0Y0D03*G01*X1000000D01*G03*X0Y0I-500000J0D01*M02*", 0, 0},
        {"macro D-code defined anew draws",
         mm + "%AMCIRC*1,1,1.5,0,0*%%ADD11CIRC*%%ADD11C,1*%D11*X0Y0D03*M02*", 23, 1},
        {"clear polarity clears only the ring", mm + "%ADD10C,1X0.4*%%LPC*%D10*X0Y0D03*M02*", 48, 1},
        // Shapes of one polarity are joined by two repeated points; a change
        // of polarity starts a run instead.
        {"two flashes joined", mm + "%ADD10C,1*%D10*X0Y0D03*X2000000D03*M02*", 23 + 2 + 23, 1},
        {"dark, clear, dark", mm + "%ADD10C,1*%D10*X0Y0D03*%LPC*%D03*%LPD*%D03*M02*", 3 * 23, 3},
        {"clear, clear", mm + "%ADD10C,1*%%LPC*%D10*X0Y0D03*D03*M02*", 23 + 2 + 23, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GerberGeometry g;
        ASSERT_NO_THROW(g = Process(c.text));
        ExpectConsistent(g);
        EXPECT_EQ(g.strip.size(), c.points);
        EXPECT_EQ(g.runs.size(), c.runs);
    }
}

// How many of the strip's triangles contain the point (joins, without
// area, contain none).
int Coverage(const GerberGeometry& g, Point p)
{
    const auto side = [](Point a, Point b, Point c) {
        return (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
    };
    int covered = 0;
    for (std::size_t i = 0; i + 2 < g.strip.size(); ++i) {
        const Point a = g.strip[i];
        const Point b = g.strip[i + 1];
        const Point c = g.strip[i + 2];
        const float ab = side(a, b, p);
        const float bc = side(b, c, p);
        const float ca = side(c, a, p);
        if (side(a, b, c) != 0.0f && ((ab > 0 && bc > 0 && ca > 0) || (ab < 0 && bc < 0 && ca < 0)))
            ++covered;
    }
    return covered;
}

// Distance from p to the arc of radius r about the origin from angle a0
// sweeping by s (radians, either sign).
float ArcDistance(Point p, float r, float a0, float s)
{
    const float angle = std::atan2(p.y(), p.x());
    float into = s > 0.0f ? angle - a0 : a0 - angle;
    into = std::fmod(into + 4.0f * std::numbers::pi_v<float>, 2.0f * std::numbers::pi_v<float>);
    if (into <= std::abs(s))
        return std::abs(std::hypot(p.x(), p.y()) - r);
    const Point e0{{r * std::cos(a0), r * std::sin(a0)}};
    const Point e1{{r * std::cos(a0 + s), r * std::sin(a0 + s)}};
    return std::min(std::hypot(p.x() - e0.x(), p.y() - e0.y()), std::hypot(p.x() - e1.x(), p.y() - e1.y()));
}

struct CoverCase {
    const char* name;
    std::string text;
    // Signed distance from the true shape's edge, negative inside.
    std::function<float(Point)> edge;
};

// The strip's triangles cover each point of their shape once and nothing
// outside it, sampled on a grid away from the edges (by more than the chord
// tolerance): a triangle drawn twice or a gap would show, and so would a
// join that drew something.
TEST(GerberProcessing, StripsCoverEachPointOfTheirShapesOnce)
{
    const std::string mm = kHeaderMM;
    const float pi = std::numbers::pi_v<float>;
    const auto length = [](Point p) { return std::hypot(p.x(), p.y()); };
    const CoverCase cases[] = {
        {"circle flash", mm + "%ADD10C,1*%D10*X0Y0D03*M02*", [&](Point p) { return length(p) - 0.5f; }},
        {"rectangle flash", mm + "%ADD10R,2X1*%D10*X0Y0D03*M02*",
         [](Point p) { return std::max(std::abs(p.x()) - 1.0f, std::abs(p.y()) - 0.5f); }},
        {"oblong flash", mm + "%ADD10O,1X0.5*%D10*X0Y0D03*M02*",
         [&](Point p) { return length(Point{{std::max(std::abs(p.x()) - 0.25f, 0.0f), p.y()}}) - 0.25f; }},
        {"circle with hole", mm + "%ADD10C,1X0.4*%D10*X0Y0D03*M02*",
         [&](Point p) { return std::max(length(p) - 0.5f, 0.2f - length(p)); }},
        {"rectangle with hole", mm + "%ADD10R,2X1X0.5*%D10*X0Y0D03*M02*",
         [&](Point p) { return std::max({std::abs(p.x()) - 1.0f, std::abs(p.y()) - 0.5f, 0.25f - length(p)}); }},
        {"line stroke", mm + "%ADD10C,1*%D10*G01*X0Y0D02*X3000000Y0D01*M02*",
         [&](Point p) { return length(Point{{p.x() - std::clamp(p.x(), 0.0f, 3.0f), p.y()}}) - 0.5f; }},
        // Quarter arcs about the origin in each direction (output frame: the
        // file's Y negated), and a full circle: the caps overlap the band's
        // ends there, so its points are covered once or more.
        {"quarter arc clockwise", mm + "%ADD10C,1*%D10*G02*X2000000Y0D02*X0Y-2000000I-2000000J0D01*M02*",
         [&](Point p) { return ArcDistance(p, 2.0f, 0.0f, pi / 2.0f) - 0.5f; }},
        {"quarter arc counterclockwise", mm + "%ADD10C,1*%D10*G03*X2000000Y0D02*X0Y2000000I-2000000J0D01*M02*",
         [&](Point p) { return ArcDistance(p, 2.0f, 0.0f, -pi / 2.0f) - 0.5f; }},
        {"three quarters counterclockwise", mm + "%ADD10C,0.4*%D10*G03*X2000000Y0D02*X0Y-2000000I-2000000J0D01*M02*",
         [&](Point p) { return ArcDistance(p, 2.0f, 0.0f, -1.5f * pi) - 0.2f; }},
        {"two flashes joined", mm + "%ADD10C,1*%D10*X0Y0D03*X2000000D03*M02*",
         [&](Point p) { return std::min(length(p), length(p - Point{{2.0f, 0.0f}})) - 0.5f; }},
    };
    const float margin = 2.0f * qel::kGerberChordTolerance;
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GerberGeometry g = Process(c.text);
        ExpectConsistent(g);
        std::size_t inside = 0;
        std::size_t outside = 0;
        // Off every line of symmetry, where the points sit on shared edges.
        for (float y = -2.9871f; y <= 3.0f; y += 0.0251f) {
            for (float x = -2.9937f; x <= 3.0f; x += 0.0247f) {
                const float d = c.edge(Point{{x, y}});
                if (d < -margin) {
                    ++inside;
                    ASSERT_EQ(Coverage(g, Point{{x, y}}), 1) << x << ", " << y;
                } else if (d > margin) {
                    ++outside;
                    ASSERT_EQ(Coverage(g, Point{{x, y}}), 0) << x << ", " << y;
                }
            }
        }
        EXPECT_GT(inside, 500u);
        EXPECT_GT(outside, 500u);
    }
}

// Every chord of a curve stays within the tolerance of it, from a pad
// smaller than the least segment count resolves to an arc of a board's
// size; and no curve takes many more points than the tolerance needs.
TEST(GerberProcessing, CurvesStayWithinTheChordTolerance)
{
    const double tolerance = qel::kGerberChordTolerance;
    for (const double radius : {0.01, 0.025, 0.125, 0.5, 3.0, 40.0, 150.0}) {
        SCOPED_TRACE(radius);
        const GerberGeometry g = Process(std::string(kHeaderMM) + "%ADD10C," + std::to_string(2.0 * radius)
                                         + "*%D10*X0Y0D03*M02*");
        const std::vector<Point> outline = Outline(g, 0, g.strip.size());
        ASSERT_GE(outline.size(), static_cast<std::size_t>(qel::gerber_impl::kMinSegmentsPerTurn));
        for (std::size_t k = 0; k < outline.size(); ++k) {
            const Point a = outline[k];
            const Point b = outline[(k + 1) % outline.size()];
            EXPECT_NEAR(std::hypot(a.x(), a.y()), radius, 1e-6 * radius + 1e-6);
            // The chord's middle lies its sagitta inside the circle.
            const double sagitta = radius - std::hypot((a.x() + b.x()) / 2.0, (a.y() + b.y()) / 2.0);
            // The points are stored as floats: a few ulps more.
            EXPECT_LE(sagitta, tolerance + 8.0 * radius * std::numeric_limits<float>::epsilon());
        }
        // Within a few points of the fewest that keep the tolerance.
        const double needed = std::numbers::pi / std::acos(1.0 - tolerance / radius);
        if (needed > qel::gerber_impl::kMinSegmentsPerTurn) {
            EXPECT_LE(static_cast<double>(outline.size()), needed + 1.0);
        }
    }
    // A quarter arc of 90 mm radius stroked 0.2 mm wide: every point of the
    // band's outer edge on the circle, no chord of it farther than the
    // tolerance inside.
    const GerberGeometry g = Process(std::string(kHeaderMM)
                                     + "%ADD10C,0.2*%D10*G03*X90000000Y0D02*X0Y90000000I-90000000J0D01*M02*");
    const double outer = 90.1;
    std::vector<double> angles;
    for (const Point& p : g.strip) {
        if (std::abs(std::hypot(p.x(), p.y()) - outer) < 1e-4)
            angles.push_back(std::atan2(p.y(), p.x()));
    }
    std::sort(angles.begin(), angles.end());
    angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
    ASSERT_GT(angles.size(), 50u);
    EXPECT_NEAR(angles.front(), -std::numbers::pi / 2.0, 1e-5);
    EXPECT_NEAR(angles.back(), 0.0, 1e-5);
    for (std::size_t k = 0; k + 1 < angles.size(); ++k)
        EXPECT_LE(outer * (1.0 - std::cos((angles[k + 1] - angles[k]) / 2.0)), tolerance * 1.01) << k;
    EXPECT_LE(angles.size(), 2 + static_cast<std::size_t>(std::numbers::pi / 2.0
                                                         / (2.0 * std::acos(1.0 - tolerance / outer))));
}

// A flash with a hole is the ring between its outline and the hole, in
// pairs of points along the same direction: what lies under the hole stays
// visible. Under clear polarity the same ring is clear.
TEST(GerberProcessing, HoledFlashIsARingOfItsPolarity)
{
    for (const bool clear : {false, true}) {
        SCOPED_TRACE(clear ? "clear" : "dark");
        const GerberGeometry g = Process(std::string(kHeaderMM) + (clear ? "%LPC*%" : "")
                                         + "%ADD10C,1X0.4*%D10*X2000000Y1000000D03*M02*");
        // 23 directions, then the first pair again to close the ring.
        ASSERT_EQ(g.strip.size(), 48u);
        const Point centre{{2.0f, -1.0f}}; // the file's Y negated
        for (std::size_t k = 0; k < 24; ++k) {
            const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k % 23) / 23.0f;
            const Point ray{{std::cos(angle), std::sin(angle)}};
            ExpectNear(g.strip[2 * k], centre + ray * 0.5f, 2e-4f);
            ExpectNear(g.strip[2 * k + 1], centre + ray * 0.2f, 2e-4f);
        }
        ASSERT_EQ(g.runs.size(), 1u);
        EXPECT_EQ(g.runs[0].dark, !clear);
    }
    // Rectangle: every outline point lies on its border, every hole point on
    // the hole's circle.
    const GerberGeometry r = Process(std::string(kHeaderMM) + "%ADD10R,2X1X0.5*%D10*X0Y0D03*M02*");
    ASSERT_EQ(r.strip.size() % 2, 0u);
    for (std::size_t k = 0; k < r.strip.size(); k += 2) {
        const Point outer = r.strip[k];
        const Point inner = r.strip[k + 1];
        EXPECT_NEAR(std::max(std::abs(outer.x()), 2.0f * std::abs(outer.y())), 1.0f, 1e-4f) << k;
        EXPECT_NEAR(std::hypot(inner.x(), inner.y()), 0.25f, 1e-4f) << k;
    }
}

TEST(GerberProcessing, InchesAndPolygonRotation)
{
    // 22.5 degrees counterclockwise in the file is -22.5 degrees in the
    // Y-down output; '+' signs are accepted on parameters.
    const GerberGeometry g
        = Process(std::string(kHeaderIN) + "%ADD11P,+0.1X8X22.5*%D11*X1000Y1000D02*D03*M02*");
    ASSERT_EQ(g.strip.size(), 8u);
    const std::vector<Point> outline = Outline(g, 0, 8);
    const Point centre{{2.54f, -2.54f}};
    const float radius = 0.05f * 25.4f;
    for (std::size_t k = 0; k < 8; ++k) {
        const float angle = -22.5f * std::numbers::pi_v<float> / 180.0f
            + 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / 8.0f;
        ExpectNear(outline[k], centre + Point{{radius * std::cos(angle), radius * std::sin(angle)}});
    }
}

// A stroke: one convex outline of the half disc behind the start and the
// half disc ahead of the end; the current point ends at the target.
TEST(GerberProcessing, LinearStrokeWithCircle)
{
    const GerberGeometry g = Process(std::string(kHeaderMM)
                                     + "%ADD10C,1*%%ADD11C,0.2*%D10*G01*X0Y0D02*X4000000Y0D01*D11*D03*M02*");
    // The stroke's 26 points, the join, the flash's 10.
    ASSERT_EQ(g.strip.size(), 26u + 2u + 10u);
    const std::vector<Point> outline = Outline(g, 0, 26);
    ExpectNear(outline[0], Point{{0.0f, 0.5f}});   // start cap from θ + π/2
    ExpectNear(outline[6], Point{{-0.5f, 0.0f}});  // behind the start
    ExpectNear(outline[12], Point{{0.0f, -0.5f}}); // to θ - π/2
    ExpectNear(outline[13], Point{{4.0f, -0.5f}});
    ExpectNear(outline[19], Point{{4.5f, 0.0f}}); // ahead of the end
    ExpectNear(outline[25], Point{{4.0f, 0.5f}});
    ExpectNear(g.strip[26], g.strip[25]);
    ExpectNear(Centroid(g, 28, 10), Point{{4.0f, 0.0f}});
}

struct ArcCase {
    const char* name;
    std::string text;
    float scale;        // millimetres per file unit of the header
    Point middle;       // direction of the body's middle in the output frame
};

// Arcs in both directions and both units: the body runs the short way round
// between the caps, its middle pair at radius ± half the aperture.
TEST(GerberProcessing, ArcStrokesInBothDirectionsAndUnits)
{
    const float diagonal = std::numbers::sqrt2_v<float> / 2.0f;
    const ArcCase cases[] = {
        {"G02 mm", std::string(kHeaderMM) + "%ADD10C,0.2*%D10*G02*X1000000Y0D02*X0Y-1000000I-1000000J0D01*M02*",
         1.0f, {{diagonal, diagonal}}},
        {"G03 mm", std::string(kHeaderMM) + "%ADD10C,0.2*%D10*G03*X1000000Y0D02*X0Y1000000I-1000000J0D01*M02*",
         1.0f, {{diagonal, -diagonal}}},
        {"G02 in", std::string(kHeaderIN) + "%ADD10C,0.2*%D10*G02*X10000Y0D02*X0Y-10000I-10000J0D01*M02*",
         25.4f, {{diagonal, diagonal}}},
        {"G03 in", std::string(kHeaderIN) + "%ADD10C,0.2*%D10*G03*X10000Y0D02*X0Y10000I-10000J0D01*M02*",
         25.4f, {{diagonal, -diagonal}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const GerberGeometry g = Process(c.text);
        ExpectConsistent(g);
        const float r = 0.1f * c.scale;
        // The band's outer edge reaches the middle of the short way round
        // (within the chord tolerance: there need not be a point right
        // there), and nothing lies on the far side of the centre.
        const float slack = qel::kGerberChordTolerance + 1e-4f * c.scale;
        EXPECT_NEAR(Reach(g, c.middle), c.scale + r, slack);
        EXPECT_LT(Reach(g, c.middle * -1.0f), 0.0f);
        // The caps: half discs beyond the ends, along the arc's tangent.
        EXPECT_NEAR(Reach(g, Point{{0.0f, -c.middle.y() / std::abs(c.middle.y())}}), r, slack);
        EXPECT_NEAR(Reach(g, Point{{1.0f, 0.0f}}), c.scale + r, slack);
        EXPECT_NEAR(StripArea(g, 0, g.strip.size()), std::numbers::pi_v<float> / 4.0f * 4.0f * c.scale * r
                                                          + std::numbers::pi_v<float> * r * r,
                    (std::numbers::pi_v<float> * (c.scale + r)) * qel::kGerberChordTolerance + 1e-4f * c.scale);
    }
}

struct FailureCase {
    const char* name;
    std::string text;
    const char* message;
};

TEST(GerberProcessing, FailuresAreClearErrors)
{
    const std::string mm = kHeaderMM;
    const FailureCase cases[] = {
        {"length before MO", "%FSLAX26Y26*%%ADD10C,1*%M02*", "a length value was defined but length unit is unknown"},
        {"coordinate before FS", "%MOMM*%%ADD10C,1*%D10*X0Y0D03*M02*",
         "a coordinate before the coordinate format: %FS is missing before it"},
        {"length before MO names the missing command", "%FSLAX26Y26*%%ADD10C,1*%M02*", "%MO (MM or IN) is missing"},
        // Coordinate formats that cannot be read are named.
        {"incremental coordinates", "%FSLIX24Y24*%%MOIN*%M02*", "unsupported coordinate format %FSLIX24Y24*%"},
        {"no Y format", "%FSLAX24*%%MOIN*%M02*", "unsupported coordinate format %FSLAX24*%"},
        {"a letter the format does not have", "%FSLAX24Y24Q2*%%MOIN*%M02*",
         "unsupported coordinate format %FSLAX24Y24Q2*%"},
        {"one digit for X", "%FSLAX2Y24*%%MOIN*%M02*", "unsupported coordinate format %FSLAX2Y24*%"},
        {"X twice", "%FSLAX24X24Y24*%%MOIN*%M02*", "unsupported coordinate format %FSLAX24X24Y24*%"},
        // A block of two parameters is read parameter by parameter.
        {"incremental coordinates in a block of two", "%FSLIX23Y23*MOIN*%M02*",
         "unsupported coordinate format %FSLIX23Y23*%"},
        {"no closing asterisk", "%FSLAX23Y23%%MOIN*%M02*", "unsupported coordinate format %FSLAX23Y23%"},
        // Texts in which nothing is a Gerber command.
        {"empty text", "", "The file is not a Gerber file."},
        {"SVG", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M 10 10 L 20 20\"/></svg>\n",
         "The file is not a Gerber file."},
        {"drill file", "M48\n;DRILL file {KiCad 7}\nFMAT,2\nMETRIC\nT1C0.800\n%\nG90\nG05\nT1\nX12.7Y-25.4\nX15.24Y-25.4\nM30\n",
         "The file is not a Gerber file."},
        {"job file", "{\n  \"Header\": {\"GenerationSoftware\": {\"Vendor\": \"KiCad\"}},\n  \"FilesAttributes\": []\n}\n",
         "The file is not a Gerber file."},
        {"README", "Gerber files of the board, X and Y in mm.\nOrder 2 pieces.\n", "The file is not a Gerber file."},
        {"polygon of 2", mm + "%ADD10P,1X2*%M02*", "polygon vertex count must be >= 3."},
        {"polygon of 1001", mm + "%ADD10P,1X1001*%M02*", "polygon vertex count must be <= 1000."},
        {"polygon count fractional", mm + "%ADD10P,1X6.5*%M02*", "encountered invalid numeric format"},
        {"negative circle", mm + "%ADD10C,-1*%M02*", "circle diameter must be non-negative."},
        {"negative rectangle", mm + "%ADD10R,-1X1*%M02*", "rectangle size must be > 0."},
        {"negative oblong", mm + "%ADD10O,1X-1*%M02*", "round oblong size must be > 0."},
        {"negative hole", mm + "%ADD10C,1X-0.5*%M02*", "circular hole diameter must be non-negative."},
        {"negative polygon", mm + "%ADD10P,-1X5*%M02*", "polygon size must be > 0."},
        // Digits beyond the format would be read as a huge number (all 60 of
        // them: infinity) and poison every vertex after it.
        {"coordinate longer than FS", mm + "%ADD10C,1*%D10*X123456789Y0D03*M02*", "encountered invalid numeric format"},
        {"coordinate of 60 digits", mm + "%ADD10C,1*%D10*X" + std::string(60, '9') + "Y0D03*M02*",
         "encountered invalid numeric format"},
        {"D-code beyond int32", mm + "D99999999999*M02*", "encountered invalid numeric format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = FailureOf(c.text);
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find(c.message), std::string::npos) << *failure;
    }
}

// A failure names the file line of the command it came from, on both ways of
// reading (plain blocks and the recognizers alone) and also when the shapes
// are emitted on a thread of their own.
TEST(GerberProcessing, FailuresNameTheirFileLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string failure;
    };
    const Case cases[] = {
        {"coordinate longer than FS", std::string(kHeaderMM) + "\n%ADD10C,1*%\nD10*\nX0Y0D03*\nX123456789Y0D03*\nM02*",
         "line 5: encountered invalid numeric format"},
        {"coordinate before FS", "%MOMM*%\n\n%ADD10C,1*%D10*X0Y0D03*M02*",
         "line 3: a coordinate before the coordinate format: %FS is missing before it (FS command must appear "
         "before a D01, D02 or D03 command)"},
        {"bad aperture", std::string(kHeaderMM) + "\r\n\r\n%ADD10P,1X2*%\r\nM02*",
         "line 3: polygon vertex count must be >= 3."},
        {"length before MO in a later block", "%FSLAX26Y26*%\nG04 x*\nG04 y\nspans lines*\n%ADD10C,1*%M02*",
         "line 5: a length value was defined but length unit is unknown: %MO (MM or IN) is missing before it"},
        {"coordinate format that cannot be read", "%FSTIX24Y24*%\n%MOIN*%M02*",
         "line 1: unsupported coordinate format %FSTIX24Y24*%"},
        {"nesting", "\n\n%AMX*$1=" + std::string(200000, '(') + "1" + std::string(200000, ')') + "*%M02*",
         "line 3: the Gerber file nests commands or expressions too deeply to be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool plainBlocks : {true, false}) {
            for (const bool pipelined : {true, false}) {
                std::string failure;
                try {
                    GerberGeometry g;
                    qel::gerber_impl::ProcessGerberWith(g, c.text,
                                                        {.pipelined = pipelined, .plainBlocks = plainBlocks});
                } catch (const qel::Error& e) {
                    failure = e.what();
                }
                // Errors start with the source line they were thrown on.
                const std::size_t prefix = failure.find(") ");
                ASSERT_TRUE(failure.starts_with("(") && prefix != std::string::npos) << failure;
                EXPECT_EQ(failure.substr(prefix + 2), c.failure) << plainBlocks << pipelined;
            }
        }
    }
    // Not a command's fault: no line.
    const auto notGerber = FailureOf("Order 2 pieces.\n");
    ASSERT_TRUE(notGerber.has_value());
    EXPECT_TRUE(notGerber->ends_with(") The file is not a Gerber file.")) << *notGerber;
}

// A file's fault is told as the file's: no assertion report, in the log or
// in the message.
TEST(GerberProcessing, FailuresOfTheFileAreNotAssertions)
{
    const std::string mm = kHeaderMM;
    for (const std::string& text : {std::string("%MOMM*%%ADD10C,1*%D10*X0Y0D03*M02*"), mm + "%ADD10P,1X2*%M02*",
                                   mm + "%ADD10C,-1*%M02*", mm + "%ADD10R,-1X1*%M02*", mm + "%ADD10O,1X-1*%M02*",
                                   mm + "%ADD10P,-1X5*%M02*", mm + "%ADD10C,1X-1*%M02*"}) {
        SCOPED_TRACE(text);
        GerberLogCapture log;
        const auto failure = FailureOf(text);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->find("Assertion"), std::string::npos) << *failure;
        EXPECT_EQ(log.Text().find("Assertion"), std::string::npos) << log.Text();
    }
}

// Text that is not Gerber is refused as soon as it cannot be Gerber any
// more: 64 KiB of text without a command. What comes after is not read (a
// layer appended to a drill file is refused with it): text in which no
// command can end is refused before it is lexed, text that only looks as if
// one could is read up to the bound. A damaged start or a title block
// before the commands is read past (LayersOtherReadersDrawAreDrawnAlike).
TEST(GerberProcessing, TextThatIsNotGerberIsRefusedEarly)
{
    std::string drill = "M48\n;DRILL file {KiCad 7}\nFMAT,2\nMETRIC\nT1C0.800\n%\nG90\nG05\nT1\n";
    for (int i = 0; i < 6000; ++i)
        drill += "X" + std::to_string(100 + i) + ".7Y-25.4\n";
    ASSERT_GT(drill.size(), 64u * 1024u);
    drill += "M30\n";
    // The same with a code every hundred lines that looks like Gerber's but
    // is none (D0 is no aperture).
    std::string drillWithCodes;
    for (std::size_t line = 0, at = 0; at < drill.size(); ++line) {
        const std::size_t end = drill.find('\n', at) + 1;
        drillWithCodes += (line % 100 == 0 ? "D0*\n" : "") + drill.substr(at, end - at);
        at = end;
    }
    const std::string layer = std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*M02*";
    for (const bool plainBlocks : {true, false}) {
        SCOPED_TRACE(plainBlocks);
        for (const bool looksLikeACommand : {false, true}) {
            SCOPED_TRACE(looksLikeACommand);
            std::string failure;
            GerberGeometry refused;
            GerberLogCapture log;
            try {
                qel::gerber_impl::ProcessGerberWith(refused, (looksLikeACommand ? drillWithCodes : drill) + layer,
                                                    {.pipelined = false, .plainBlocks = plainBlocks});
            } catch (const qel::Error& e) {
                failure = e.what();
            }
            EXPECT_TRUE(failure.ends_with(") The file is not a Gerber file.")) << failure;
            EXPECT_TRUE(refused.strip.empty());
            // Stopped at the bound, before the layer after it, without
            // lexing: a lone code now and then in other text is no command.
            const std::string logged = log.Text();
            EXPECT_EQ(logged.find("fs digit counts"), std::string::npos) << logged;
            EXPECT_EQ(logged.find("syntax error"), std::string::npos) << logged;
        }
        // A few damaged lines before the layer are no reason to refuse it.
        GerberGeometry g;
        const std::string titled = "Board 12, rev. B: top copper\nmade 2026-03-01\n" + layer;
        ASSERT_NO_THROW(qel::gerber_impl::ProcessGerberWith(g, titled, {.pipelined = false, .plainBlocks = plainBlocks}));
        EXPECT_EQ(g.strip.size(), 23u);
    }
}

// Lines of a note as boards come with it: nothing in them is Gerber's.
std::string Prose(std::size_t bytes)
{
    static const char* const kLines[] = {
        "The board is 1.6 mm FR-4 with an ENIG finish; order 5 pieces, panel 2 x 3.\n",
        "Layers: top copper, bottom copper, both solder masks and the top silkscreen.\n",
        "Drill sizes are finished hole sizes, tolerance +/- 0.05 mm (see page 2).\n",
        "Contact the designer before changing anything: J. Doe, rev. B, 2026-03-01.\n",
    };
    std::string text;
    for (std::size_t k = 0; text.size() < bytes; ++k)
        text += kLines[k % 4];
    return text;
}

// Text stops being read as soon as it cannot be Gerber, wherever that is:
// 64 KiB without a command, before the first one or after any. Text in
// which nothing even looks like Gerber's (notes that quote a command now and
// then or put a capital word before a '*') is refused without lexing it;
// text that looks like it is read up to the bound. Before any command the
// text is not Gerber; after commands, the refusal names the line where the
// stretch without one begins. Both readers alike.
TEST(GerberProcessing, TextThatStopsLookingLikeGerberIsRefused)
{
    const std::string layer = std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*\n";
    std::string quotesACode;
    while (quotesACode.size() < 80 * 1024)
        quotesACode += "D0*\n" + Prose(2000);
    // Codes in a run that the reader finds to be none (D0 is no aperture).
    std::string looksLikeGerber;
    for (int k = 0; k < 70'000; ++k)
        looksLikeGerber += "D0*\n";
    const std::string notGerber = "The file is not a Gerber file.";
    const std::string fromLine2 = "line 2: no Gerber command in the 64 KiB of text from here on";
    struct Case {
        const char* name;
        std::string text;
        std::string failure; // the end of the message; empty: read
        // Refused before anything is lexed: no syntax error is logged.
        bool atAGlance;
        std::size_t points = 0;
    };
    const Case cases[] = {
        {"a note that quotes a command", "Set the units with %MOIN*% first.\n" + Prose(100'000), notGerber, true},
        {"NOTE*", "NOTE*\n" + Prose(100'000), notGerber, true},
        {"markdown **NOTE**", "**NOTE** read this first.\n" + Prose(100'000), notGerber, true},
        {"*IMPORTANT*", "*IMPORTANT* read this first.\n" + Prose(100'000), notGerber, true},
        {"a part number", "R5 RA1206*(10k)\n" + Prose(100'000), notGerber, true},
        {"a note that quotes the end code first", "Every layer ends with M02* as usual.\n" + Prose(100'000),
         notGerber, true},
        {"a note that quotes a code every 2 kB", quotesACode + "M02*", notGerber, true},
        {"a layer, then a note", layer + Prose(100'000) + "M02*", fromLine2, true},
        // The first code of the note continues the layer's run.
        {"a layer, then a note quoting a code", layer + quotesACode + "M02*",
         "line 3: no Gerber command in the 64 KiB of text from here on", true},
        {"a layer, then text that only looks like Gerber", layer + looksLikeGerber + "M02*", fromLine2, false},
        // Short notes are read: nothing in them draws.
        {"a short note that quotes a command", "Set the units with %MOIN*% first.\n" + Prose(600), "", false},
        // Nothing after the end of the file is read as commands.
        {"a note after the end", layer + "M02*\n" + Prose(100'000), "", false, 23},
        {"a layer between notes", Prose(60'000) + layer + Prose(60'000) + "M02*", "", false, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<GerberGeometry> first;
        std::string firstFailure;
        for (const bool plainBlocks : {true, false}) {
            SCOPED_TRACE(plainBlocks ? "plain blocks" : "recognizers alone");
            GerberLogCapture log;
            GerberGeometry g;
            std::string failure;
            try {
                const bool pipelined = c.text.size() >= qel::gerber_impl::kPipelinedTextBytes;
                qel::gerber_impl::ProcessGerberWith(g, c.text, {.pipelined = pipelined, .plainBlocks = plainBlocks});
            } catch (const qel::Error& e) {
                failure = e.what();
            }
            if (c.failure.empty()) {
                EXPECT_EQ(failure, "");
                EXPECT_EQ(g.strip.size(), c.points);
            } else {
                EXPECT_TRUE(failure.ends_with(") " + c.failure)) << failure;
            }
            EXPECT_EQ(log.Text().find("syntax error") == std::string::npos, c.atAGlance) << log.Text();
            if (first) {
                EXPECT_EQ(failure, firstFailure);
                EXPECT_TRUE(g.strip == first->strip);
                EXPECT_TRUE(g.runs == first->runs);
            } else {
                first = std::move(g);
                firstFailure = failure;
            }
        }
    }
    // One message, from one place, however the text was refused: at a
    // glance, at the reader's bound, after a read without a command.
    const auto glance = FailureOf(Prose(1000));
    const auto nothingRead = FailureOf("D0*\n" + Prose(1000));
    ASSERT_TRUE(glance && nothingRead);
    EXPECT_TRUE(glance->ends_with(") The file is not a Gerber file.")) << *glance;
    EXPECT_EQ(*nothingRead, *glance);
    const auto afterCommandsAtAGlance = FailureOf(layer + Prose(100'000) + "M02*");
    const auto afterCommandsAtTheBound = FailureOf(layer + looksLikeGerber + "M02*");
    ASSERT_TRUE(afterCommandsAtAGlance && afterCommandsAtTheBound);
    EXPECT_EQ(*afterCommandsAtTheBound, *afterCommandsAtAGlance);
}

TEST(GerberProcessing, WhatWasEmittedBeforeAFailureStays)
{
    GerberGeometry g;
    EXPECT_THROW(qel::ProcessGerber(g, std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*X123456789Y0D03*M02*"),
                 qel::Error);
    EXPECT_EQ(g.strip.size(), 23u);
    // Callers' geometry is appended to, never cleared: the new flash joins
    // the last one.
    qel::ProcessGerber(g, std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*M02*");
    ExpectConsistent(g);
    EXPECT_EQ(g.strip.size(), 48u);
    EXPECT_EQ(g.strip[23], g.strip[22]);
    EXPECT_EQ(g.runs.size(), 1u);
}

// Comments and attribute values are not read by the reader, and tools
// write them in their own code page: any bytes there are read past. A byte
// that is not ASCII anywhere else is damage, refused naming its line.
TEST(GerberProcessing, BytesThatAreNotAsciiAreReadOnlyInCommentsAndAttributeValues)
{
    const std::string board = std::string(kHeaderMM) + "\n%ADD10C,1*%\nD10*\nX0Y0D03*\n";
    for (const std::string& comment :
         {std::string("G04 \xFF*"), std::string("G04 Erstellt: Gr\xF6\xDF" "e 100x50 mm*"), std::string("G04 \xC0\xAF*"),
          std::string("G04 \xED\xA0\x80*"), std::string("G04 Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC*"),
          std::string("%TF.Part,Gr\xF6\xDF" "e*%"), std::string("%TO.C,R\xB5*%"),
          std::string("%AMX*0 Gr\xF6\xDF" "e*1,1,1,0,0*%")}) {
        SCOPED_TRACE(comment);
        for (const bool plainBlocks : {true, false}) {
            GerberGeometry g;
            ASSERT_NO_THROW(qel::gerber_impl::ProcessGerberWith(g, comment + "\n" + board + "M02*",
                                                                {.pipelined = false, .plainBlocks = plainBlocks}));
            EXPECT_EQ(g.strip.size(), 23u);
        }
    }
    struct Refused {
        std::string text;
        std::string failure;
    };
    const Refused refused[] = {
        {board + "X10\xF6Y0D03*\nM02*", "line 5: a byte that is not ASCII (0xF6) outside a comment or an attribute value"},
        {board + "\n\nD\xE9*\nM02*", "line 7: a byte that is not ASCII (0xE9) outside a comment or an attribute value"},
        {board + "%ADD11C,\xB5*%\nM02*", "line 5: a byte that is not ASCII (0xB5) outside a comment or an attribute value"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.text);
        for (const bool plainBlocks : {true, false}) {
            std::string failure;
            try {
                GerberGeometry g;
                qel::gerber_impl::ProcessGerberWith(g, c.text, {.pipelined = false, .plainBlocks = plainBlocks});
            } catch (const qel::Error& e) {
                failure = e.what();
            }
            EXPECT_TRUE(failure.ends_with(") " + c.failure)) << failure;
        }
    }
}

std::string Repeated(std::string_view piece, std::size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k)
        text += piece;
    return text;
}

// A layer that every reading (both readers, emitting on the reading thread
// and on one of its own) draws as the same layer written plainly, with its
// four operations and its end told truly (nothing after it).
struct DrawnAsPlainly {
    const char* name;
    std::string text;
    bool ended = true;
};

void ExpectDrawnAsPlainly(const DrawnAsPlainly& c, const GerberGeometry& expected)
{
    SCOPED_TRACE(c.name);
    ForEachReading([&](qel::gerber_impl::GerberReadOptions options) {
        GerberGeometry g;
        qel::GerberReadReport report;
        options.report = &report;
        std::string failure;
        try {
            qel::gerber_impl::ProcessGerberWith(g, c.text, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ASSERT_EQ(failure, "");
        EXPECT_TRUE(g.strip == expected.strip);
        EXPECT_TRUE(g.runs == expected.runs);
        EXPECT_EQ(report.ended, c.ended);
        // Padding and white space after the end code are no text.
        EXPECT_FALSE(report.textAfterEnd);
        EXPECT_EQ(report.operations, 4u);
    });
}

// Layers as other readers take them, drawn as the same layer written
// plainly: long blank stretches (the format allows line breaks anywhere
// between commands), white space, NUL padding before or instead of the end
// code, comments that hold '%', operation and interpolation codes without
// their zero. Each on both readers, emitting on the reading thread and on
// one of its own.
TEST(GerberProcessing, ConformingLayersAreDrawnAsWrittenPlainly)
{
    const std::string header = std::string(kHeaderMM) + "\n%ADD10C,1*%\nD10*\nG01*\n";
    const std::string first = "X0Y0D02*\nX5000000Y0D01*\n";
    const std::string second = "X0Y5000000D02*\nX5000000Y5000000D01*\n";
    const std::string plain = header + first + second + "M02*\n";
    const DrawnAsPlainly cases[] = {
        {"65 600 blank lines between the strokes", header + first + Repeated("\n", 65'600) + second + "M02*\n"},
        {"35 000 CRLF pairs", header + first + Repeated("\r\n", 35'000) + second + "M02*\n"},
        {"70 000 spaces", header + first + Repeated(" ", 70'000) + second + "M02*\n"},
        {"tabs and spaces at the ends of lines", header + " \tX0Y0D02*\t\nX5000000Y0D01* \n" + second + "M02*\n"},
        {"70 000 NULs before the end code", header + first + second + std::string(70'000, '\0') + "M02*\n"},
        {"70 000 NULs instead of the end code", header + first + second + std::string(70'000, '\0'), false},
        {"2 200 comments holding '%'",
         header + first + Repeated("G04 Copper fill 50% of area*\r\n", 2'200) + second + "M02*\n"},
        {"operation codes without their zero",
         header + "X0Y0D2*\nX5000000Y0D1*\nX0Y5000000D2*\nX5000000Y5000000D1*\nM02*\n"},
        {"operation codes with more zeros", header + "X0Y0D002*\nX5000000Y0D0001*\n" + second + "M02*\n"},
        {"interpolation codes without their zero",
         std::string(kHeaderMM) + "%ADD10C,1*%D10*G1*X0Y0D2*X5000000Y0D1*G1X0Y5000000D2*X5000000Y5000000D1*M02*"},
        {"G90 before the operations", header + "G90*\n" + first + second + "M02*\n"},
    };
    const GerberGeometry expected = Process(plain);
    ASSERT_EQ(expected.strip.size(), 26u + 2u + 26u);
    for (const DrawnAsPlainly& c : cases)
        ExpectDrawnAsPlainly(c, expected);
    // A flash written D3*, the same as D03*.
    EXPECT_TRUE(Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*X5000Y2500D3*M02*").strip
                == Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*X5000Y2500D03*M02*").strip);
    // 64 KiB of letters after the first stroke are still no layer: refused,
    // naming the line where they begin.
    std::string letters;
    while (letters.size() < 80 * 1024)
        letters += "abcdefghij klmnopqrst uvwxyz\n";
    const auto failure = FailureOf(header + first + "\n" + letters + second + "M02*\n");
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->ends_with(") line 8: no Gerber command in the 64 KiB of text from here on")) << *failure;
}

// Bytes and codes that other readers read past or take as what they are:
// a byte-order mark, a NUL between or inside commands (only NULs at the
// end, or before nothing but the end code, are padding), a title quoting
// the end code, the end code without its zero and the program stop as the
// end, the scaled linear codes of the earlier revisions. Each draws the
// layer written plainly, with its end told truly, on both readers,
// emitting on the reading thread and on one of its own.
TEST(GerberProcessing, StrayBytesAndOlderCodesDrawTheLayerWrittenPlainly)
{
    const std::string header = "%FSLAX26Y26*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nG01*\n";
    const std::string first = "X0Y0D02*\nX5000000Y0D01*\n";
    const std::string second = "X0Y5000000D02*\nX5000000Y5000000D01*\n";
    const std::string nul(1, '\0');
    const DrawnAsPlainly cases[] = {
        {"a byte-order mark", GerberFixture("byte_order_mark.gbr")},
        {"a NUL first, in a comment, in an attribute value, between blocks", GerberFixture("stray_nuls.gbr")},
        {"one NUL between blocks", header + first + nul + second + "M02*\n"},
        {"70 000 NULs between the strokes", header + first + std::string(70'000, '\0') + second + "M02*\n"},
        {"NUL padding after the end code", header + first + second + "M02*\n" + std::string(1000, '\0')},
        {"NUL padding instead of the end code", header + first + second + std::string(1000, '\0'), false},
        {"NUL padding, then the end code without its zero", header + first + second + std::string(50, '\0') + "M2*"},
        {"a title quoting the end code", GerberFixture("title_quoting_end_code.gbr")},
        {"the end code without its zero", GerberFixture("end_code_without_zero.gbr")},
        {"the end code with more zeros", header + first + second + "M002*\n"},
        {"the program stop as the end", GerberFixture("program_stop_as_end.gbr")},
        {"scaled linear codes", GerberFixture("scaled_linear_codes.gbr")},
    };
    const GerberGeometry expected = Process(header + first + second + "M02*\n");
    ASSERT_EQ(expected.strip.size(), 18u + 2u + 18u);
    for (const DrawnAsPlainly& c : cases)
        ExpectDrawnAsPlainly(c, expected);
    // Nothing after the end is read, in any of its forms.
    for (const char* end : {"M02*", "M2*", "M00*", "M0*"})
        EXPECT_TRUE(Process(header + first + end + "\n" + second).strip == Process(header + first + "M02*").strip)
            << end;
}

// Line ends of a lone CR (classic Mac tools) count as line ends in every
// message and log line, as "\n" and "\r\n" do, on both readers.
TEST(GerberProcessing, LoneCarriageReturnsEndLines)
{
    const std::string layer = GerberFixture("cr_line_ends.gbr");
    ASSERT_EQ(layer.find('\n'), std::string::npos);
    std::string withNewlines = layer;
    std::replace(withNewlines.begin(), withNewlines.end(), '\r', '\n');
    const GerberGeometry expected = Process(withNewlines);
    ASSERT_EQ(expected.strip.size(), 18u + 2u + 18u);
    const std::string broken = "%FSLAX26Y26*%\r%MOMM*%\r%ADD10C,0.5*%\rD10*\rX0Y0D03*\rG04 fine*\rX0Y0D02*\rX1\xE9"
                               "0Y0D01*\rM02*\r";
    ForEachReading([&](qel::gerber_impl::GerberReadOptions options) {
        {
            GerberLogCapture log;
            GerberGeometry g;
            ASSERT_NO_THROW(qel::gerber_impl::ProcessGerberWith(g, layer, options));
            EXPECT_TRUE(g.strip == expected.strip);
            EXPECT_EQ(Occurrences(log.Text(),
                                  "gerber: skipped operations with aperture D13, not defined: 1 time, first at line 4\n"),
                      1u)
                << log.Text();
        }
        GerberGeometry g;
        std::string failure;
        try {
            qel::gerber_impl::ProcessGerberWith(g, broken, options);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_TRUE(failure.ends_with(") line 8: a byte that is not ASCII (0xE9) outside a comment or an "
                                      "attribute value"))
            << failure;
    });
    // A syntax error's line and column in the log.
    GerberLogCapture log;
    Process("%FSLAX26Y26*%\r%MOMM*%\r\r%ADD10C,0.5*%\rD10*\r  X0Y0D03*\rM02*\r");
    EXPECT_NE(log.Text().find("first at line 6:0: token recognition error at: ' '"), std::string::npos)
        << log.Text();
}

// The log's messages without their times ("[12:00:00] "), one a line.
std::string LogMessages(const std::string& log)
{
    std::string messages;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string_view line(log.data() + at, end - at);
        if (line.starts_with('[') && line.size() > 11 && line.substr(9, 2) == "] ")
            line.remove_prefix(11);
        messages += line;
        at = end;
    }
    return messages;
}

// The log line that sums up the syntax errors ("" for none).
std::string SyntaxErrorLine(const std::string& log)
{
    const std::size_t at = log.find("syntax error");
    if (at == std::string::npos)
        return "";
    const std::size_t start = log.rfind("gerber: ", at);
    return log.substr(start, log.find('\n', at) - start);
}

// The bytes below 0x20 but the line ends, and DEL, in text.
std::size_t ControlBytes(std::string_view text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7F';
    }));
}

// A lone CR before a long line of white space (a syntax error at each
// space): the layer is drawn, and its errors told by the same count, file
// line and column, as without the CR, on both readers. Counting the line
// and column of every error by walking back to its line's start made such a
// read grow with the square of the line (the fuzz harness bounds its time,
// the benchmark of the blank line measures it).
TEST(GerberProcessing, ALoneCarriageReturnBeforeALongBlankLineReadsAsWithoutIt)
{
    const std::string withCR = GerberFixture("white_space_stretch_lone_cr.gbr");
    const std::string without = GerberFixture("white_space_stretch.gbr");
    ASSERT_EQ(Occurrences(withCR, "\r"), 1u);
    ASSERT_EQ(withCR.size(), without.size());
    const GerberGeometry expected = Process(without);
    ASSERT_EQ(expected.strip.size(), 26u + 2u + 26u);
    for (const bool plainBlocks : {true, false}) {
        SCOPED_TRACE(plainBlocks ? "plain blocks" : "recognizers alone");
        std::string logs[2];
        for (const bool loneCR : {false, true}) {
            GerberLogCapture log;
            GerberGeometry g;
            ASSERT_NO_THROW(qel::gerber_impl::ProcessGerberWith(g, loneCR ? withCR : without,
                                                                {.pipelined = true, .plainBlocks = plainBlocks}));
            EXPECT_TRUE(g.strip == expected.strip);
            logs[loneCR ? 1 : 0] = log.Text();
        }
        EXPECT_EQ(SyntaxErrorLine(logs[1]), SyntaxErrorLine(logs[0]));
        EXPECT_EQ(SyntaxErrorLine(logs[1]),
                  "gerber: 70000 syntax errors skipped, first at line 9:0: token recognition error at: ' '");
    }
}

// A stray NUL after every block (a broken writer, a damaged copy) is read
// past as the line break beside it: the layer is drawn and reported as
// without the NULs, with the same log, no syntax error and no NUL in it, on
// both readers. The blocks cover every lexer mode that reads past a NUL.
TEST(GerberProcessing, StrayNulsAfterEveryBlockAreReadPastWithoutErrors)
{
    const std::string plain = "G04 a NUL after every block*\n%TF.FileFunction,Copper,L1,Top*%\n%FSLAX26Y26*%\n"
                              "%MOMM*%\n%AMBOX*21,1,$1,$2,0,0,0*\n$3=$1x2*\n1,1,$3,0,0*%\n%ADD10C,0.5*%\n"
                              "%ADD11R,1X0.5*%\n%ADD12BOX,1X2*%\n%LR0*%\n%SRX1Y1I0J0*%\nD10*\nG01*\nX0Y0D02*\n"
                              "X5000000Y0D01*\nG36*\nX0Y0D02*\nX1000000Y0D01*\nX0Y1000000D01*\nG37*\n%TO.N,GND*%\n"
                              "X0Y5000000D02*\nX5000000Y5000000D01*\n%TD*%\nD12*\nX1000000Y1000000D03*\n%SR*%\n"
                              "D11*\nX2000000Y1000000D03*\nD10*\nX3000000Y1000000D03*\nM02*\n";
    std::string nuls;
    for (const char c : plain) {
        if (c == '\n')
            nuls += '\0';
        nuls += c;
    }
    ASSERT_EQ(Occurrences(nuls, std::string(1, '\0')), Occurrences(plain, "\n"));
    ForEachReading([&](qel::gerber_impl::GerberReadOptions options) {
        GerberGeometry g[2];
        qel::GerberReadReport report[2];
        std::string log[2];
        for (const int k : {0, 1}) {
            GerberLogCapture capture;
            options.report = &report[k];
            ASSERT_NO_THROW(qel::gerber_impl::ProcessGerberWith(g[k], k == 0 ? plain : nuls, options));
            log[k] = capture.Text();
        }
        EXPECT_FALSE(g[0].strip.empty());
        EXPECT_TRUE(g[1].strip == g[0].strip);
        EXPECT_TRUE(g[1].runs == g[0].runs);
        EXPECT_TRUE(report[1] == report[0]);
        EXPECT_EQ(SyntaxErrorLine(log[0]), "");
        EXPECT_EQ(LogMessages(log[1]), LogMessages(log[0]));
        EXPECT_EQ(ControlBytes(log[1]), 0u) << log[1];
    });
}

// Text quoted into a message or the log shows a control byte as its code:
// a NUL does not cut a message short, nor does any control byte reach the
// log, whatever path quotes the text (a refusal, a syntax error, a skipped
// command, a comment, the name of an included file).
TEST(GerberProcessing, ControlBytesAreQuotedAsTheirCodes)
{
    using namespace std::string_literals;
    const std::string header = "%FSLAX26Y26*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nX0Y0D03*\n";
    struct Case {
        const char* name;
        std::string text;
        const char* failureEnd; // null: read without a failure
        const char* logged;
    };
    const Case cases[] = {
        {"a NUL in the coordinate format", "%MOMM*%\n%FSLA\0X26Y26*%\nX0Y0D02*\nM02*\n"s,
         ") line 2: unsupported coordinate format %FSLA<0x00>X26Y26*%", nullptr},
        {"a control byte between blocks", header + "\x01X1D02*\nM02*\n",
         nullptr, "gerber: 1 syntax error skipped, first at line 6:0: token recognition error at: '<0x01>'\n"},
        {"control bytes in a comment", header + "G04 a\x01" "b\x7F" "c\0d*\nM02*\n"s, nullptr, "# a<0x01>b<0x7F>c<0x00>d\n"},
        {"a NUL in an unknown command", header + "%XYA\0B*%\nM02*\n"s, nullptr,
         "gerber: unknown cmd %XYA<0x00>B skipped: 1 time, first at line 6\n"},
        {"a control byte in a deprecated command", header + "%IPN\x02" "EG*%\nM02*\n", nullptr,
         "gerber: deprecated cmd %IPN<0x02>EG not applied: 1 time, first at line 6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GerberLogCapture log;
        std::string failure;
        try {
            Process(c.text);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (c.failureEnd) {
            EXPECT_TRUE(failure.ends_with(c.failureEnd)) << failure;
        } else {
            EXPECT_EQ(failure, "");
        }
        EXPECT_EQ(ControlBytes(failure), 0u);
        EXPECT_EQ(ControlBytes(log.Text()), 0u) << log.Text();
        if (c.logged) {
            EXPECT_EQ(Occurrences(LogMessages(log.Text()), c.logged), 1u) << log.Text();
        }
    }
    // The included file's name, as the caller is told it.
    GerberGeometry g;
    qel::GerberReadReport report;
    qel::ProcessGerber(g, header + "%IFa\0b.gbr*%\nM02*\n"s, report);
    EXPECT_EQ(report.includes, 1u);
    EXPECT_EQ(report.includedFile, "a<0x00>b.gbr");
}

// Text of the file runs to megabytes where a tool pads a comment or an
// include names garbage: the log and the caller get a bounded start of it
// and its length, never its megabytes (nor six times as many, each control
// byte written as its code). Twenty comments of 1 MB of NULs add a few
// kilobytes to the log.
TEST(GerberProcessing, LongTextIsQuotedByItsStartAndLength)
{
    using namespace std::string_literals;
    const std::string header = "%FSLAX26Y26*%\n%MOMM*%\n%ADD10C,0.5*%\nD10*\nX0Y0D03*\n";
    std::string comments = header;
    for (int k = 0; k < 20; ++k)
        comments += "G04 " + std::string(1'000'000, '\0') + "*\n";
    struct Case {
        const char* name;
        std::string text;
        const char* start;  // the start of the quote in the log
        const char* length; // how its length is told, if it is
        std::size_t quotes; // how many times
    };
    // The comments' text is what stands between "G04" and '*': a space and
    // the megabyte.
    const Case cases[] = {
        {"twenty comments of 1 MB of NULs", comments + "M02*\n", "# <0x00><0x00><0x00><0x00><0x00><0x00>",
         "<0x00>... (1000001 bytes)\n", 20},
        {"a comment of 1 MB of text", header + "G04 " + std::string(1'000'000, 'x') + "*\nM02*\n", "# xxxxxxxxxx",
         "xx... (1000001 bytes)\n", 1},
        {"a stray number of 30 000 digits", header + std::string(30'000, '7') + "\nM02*\n",
         "a command cannot start with '7777777777777777777777777777777777777777...'", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GerberLogCapture log;
        ASSERT_NO_THROW(Process(c.text));
        const std::string text = log.Text();
        EXPECT_LT(text.size(), 16'000u);
        EXPECT_NE(text.find(c.start), std::string::npos) << text.substr(0, 2000);
        if (c.length) {
            EXPECT_EQ(Occurrences(text, c.length), c.quotes) << text.substr(0, 2000);
        }
        EXPECT_EQ(ControlBytes(text), 0u);
    }
    // The name of an included file, as the caller is told it.
    GerberGeometry g;
    qel::GerberReadReport report;
    qel::ProcessGerber(g, header + "%IF" + std::string(1'000'000, '\0') + ".gbr*%\nM02*\n", report);
    EXPECT_EQ(report.includes, 1u);
    EXPECT_LT(report.includedFile.size(), 1000u);
    EXPECT_TRUE(report.includedFile.ends_with("... (1000004 bytes)"))
        << report.includedFile.substr(report.includedFile.size() - std::min<std::size_t>(report.includedFile.size(), 80));
}

// What a layer holds that is not drawn, and whether it ends with its end
// code, as the caller is told.
TEST(GerberProcessing, ReportsWhatTheGeometryLeavesOut)
{
    const std::string mm = kHeaderMM;
    struct Case {
        const char* name;
        std::string text;
        qel::GerberReadReport report;
    };
    const auto report = [](std::size_t operations, std::size_t regions, std::size_t macroPads, std::size_t repeated,
                           std::size_t strokes, std::size_t other, bool ended) {
        qel::GerberReadReport r;
        r.operations = operations;
        r.regions = regions;
        r.macroPads = macroPads;
        r.repeatedOperations = repeated;
        r.nonRoundStrokes = strokes;
        r.otherSkipped = other;
        r.ended = ended;
        // Each text is one line, ended by M02* when it ends.
        r.endCode = ended ? "M02*" : "";
        r.endLine = ended ? 1 : 0;
        return r;
    };
    const Case cases[] = {
        {"empty layer", mm + "M02*", report(0, 0, 0, 0, 0, 0, true)},
        {"regions only", mm + "G36*X0Y0D02*X1000000Y0D01*X0Y1000000D01*G37*G36*X0Y0D02*X1Y1D01*G37*M02*",
         report(0, 2, 0, 0, 0, 0, true)},
        {"regions and macro pads",
         mm + "%AMBOX*21,1,1,1,0,0,0*%%ADD12BOX*%D12*X0Y0D03*X1Y1D03*G36*X0Y0D02*X1Y1D01*G37*M02*",
         report(2, 1, 2, 0, 0, 0, true)},
        {"a step and repeat of six copies", mm + "%ADD10C,1*%D10*%SRX3Y2I10J10*%X0Y0D03*X1Y0D03*%SR*%M02*",
         report(2, 0, 0, 2, 0, 0, true)},
        {"strokes of a rectangle", mm + "%ADD11R,1X1*%D11*X0Y0D02*X1Y0D01*M02*", report(2, 0, 0, 0, 1, 0, true)},
        {"an undefined aperture", mm + "D13*X0Y0D03*M02*", report(1, 0, 0, 0, 0, 1, true)},
        {"clear shapes only", mm + "%LPC*%%ADD10C,1*%D10*X0Y0D03*M02*", report(1, 0, 0, 0, 0, 0, true)},
        {"its last block cut", mm + "%ADD10C,1*%D10*X0Y0D03*X1000000Y0D0", report(1, 0, 0, 0, 0, 0, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool plainBlocks : {true, false}) {
            GerberGeometry g;
            qel::GerberReadReport r;
            qel::gerber_impl::ProcessGerberWith(g, c.text,
                                                {.pipelined = false, .plainBlocks = plainBlocks, .report = &r});
            EXPECT_TRUE(r == c.report) << r.operations << " operations, " << r.regions << " regions, " << r.macroPads
                                       << " macro pads, " << r.repeatedOperations << " repeated, "
                                       << r.nonRoundStrokes << " strokes, " << r.otherSkipped << " other, ended "
                                       << r.ended;
        }
    }
}

// One reading of text with its report, the end told as a report tells it,
// and what the log got.
struct ReportedRead {
    GerberGeometry geometry;
    qel::GerberReadReport report;
    std::string log;
};

ReportedRead ReadReported(const std::string& text, qel::gerber_impl::GerberReadOptions options)
{
    ReportedRead read;
    GerberLogCapture log;
    options.report = &read.report;
    EXPECT_NO_THROW(qel::gerber_impl::ProcessGerberWith(read.geometry, text, options));
    EXPECT_TRUE(read.report.ended);
    read.log = log.Text();
    return read;
}

// A layer that ends at its end code before the rest of its text, in any
// of the code's forms, is told so with the code as written and its line;
// an end code followed by nothing but line breaks, white space and padding
// ends the layer as it should. Operations skipped because a block that
// cannot be read lost the point before them are told with the line of that
// block. The log names the end code as written. The same on both readers,
// emitting on the reading thread and on one of its own.
TEST(GerberProcessing, ReportsAnEarlyEndAndOperationsAtALostPoint)
{
    // Lines 1 to 4; a stroke on lines 5 and 6.
    const std::string header = std::string(kHeaderMM) + "\n%ADD10C,1*%\nD10*\nG01*\n";
    const std::string stroke = "X0Y0D02*\nX1000000Y0D01*\n";
    const std::string rest = "X1000000Y1000000D01*\nX0Y1000000D01*\n";
    struct Case {
        const char* name;
        std::string text;
        std::string endCode;
        std::size_t endLine;
        bool textAfterEnd;
        std::size_t lostOperations;
        std::size_t lostBlocks;
        std::size_t lostLine;
        // The syntax error summary's first error; empty: none about text
        // after the end code; none: not looked at.
        std::optional<std::string> logged;
    };
    const Case cases[] = {
        {"M00* after the first stroke", header + stroke + "M00*\n" + rest + "M02*\n", "M00*", 7, true, 0, 0, 0,
         "first at line 8:0: text after M00*"},
        {"M2* after the first stroke", header + stroke + "M2*\n" + rest + "M02*\n", "M2*", 7, true, 0, 0, 0,
         "first at line 8:0: text after M2*"},
        {"M0* after the first stroke", header + stroke + "M0*\n" + rest + "M02*\n", "M0*", 7, true, 0, 0, 0,
         "first at line 8:0: text after M0*"},
        {"M00* before any stroke", header + "M00*\n" + stroke + rest + "M02*\n", "M00*", 5, true, 0, 0, 0,
         "first at line 6:0: text after M00*"},
        {"another layer after M02*", header + stroke + "M02*\n" + header + rest + "M02*\n", "M02*", 7, true, 0, 0, 0,
         "first at line 8:0: text after M02*"},
        {"an end code of many zeros", header + stroke + "M" + std::string(30, '0') + "2*" + rest, "M000...02*", 7,
         true, 0, 0, 0, "first at line 7:33: text after M000...02*"},
        {"M00* with line breaks, white space and NULs after it",
         header + stroke + rest + "M00*\r\n \t\n" + std::string(3, '\0'), "M00*", 9, false, 0, 0, 0, ""},
        // A comment after it, as the format's annotated examples write one,
        // is nothing to read; a stroke after the comment is.
        {"M02* with a comment after it", header + stroke + rest + "M02*   G04 End of file*\n", "M02*", 9, false, 0, 0,
         0, std::nullopt},
        {"M00* with a comment and a stroke after it", header + stroke + "M00*\nG04 rest*\n" + rest, "M00*", 7, true, 0,
         0, 0, "first at line 8:0: text after M00*"},
        // The end code after the padding is where the layer ends, though the
        // recognizers never see it.
        {"NUL padding before the end code", header + stroke + rest + std::string(9, '\0') + "M2*", "M2*", 9, false, 0,
         0, 0, ""},
        {"M02* at the end", header + stroke + rest + "M02*\n", "M02*", 9, false, 0, 0, 0, ""},
        // X1.5: the coordinate cannot be read, the point is lost until a
        // block gives both coordinates again.
        {"one unreadable block before the strokes", header + "X1.5Y0D02*\nX1000000D01*\nY1000000D01*\nX0D01*\nM02*\n",
         "M02*", 9, false, 3, 1, 5, "first at line 5:2: token recognition error at: '.'"},
        {"two unreadable blocks", header + "X1.5Y0D02*\nX1000000D01*\nX0Y0D02*\nX2.5Y0D02*\nY1000000D01*\nM02*\n",
         "M02*", 10, false, 2, 2, 5, "first at line 5:2: token recognition error at: '.'"},
        {"an unreadable block after the strokes", header + stroke + "X1.5Y0D02*\nM02*\n", "M02*", 8, false, 0, 0, 0,
         "first at line 7:2: token recognition error at: '.'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachReading([&](qel::gerber_impl::GerberReadOptions options) {
            const auto [g, r, text] = ReadReported(c.text, options);
            EXPECT_EQ(r.endCode, c.endCode);
            EXPECT_EQ(r.endLine, c.endLine);
            EXPECT_EQ(r.textAfterEnd, c.textAfterEnd);
            EXPECT_EQ(r.lostPointOperations, c.lostOperations);
            EXPECT_EQ(r.lostPointBlocks, c.lostBlocks);
            EXPECT_EQ(r.lostPointLine, c.lostLine);
            if (c.logged && c.logged->empty()) {
                EXPECT_EQ(text.find("text after"), std::string::npos) << text;
            } else if (c.logged) {
                EXPECT_NE(text.find("syntax errors skipped, " + *c.logged + "\n"), std::string::npos) << text;
            }
        });
    }
}

// What follows the end code and could neither draw nor change the drawing
// (as CAM tools and editors leave it: a second end code, an end-of-file
// mark, a form feed, a comment, a lone '%') is no text left unread: the
// layer reads whole, drawn as without it, and neither the caller nor the
// log hears of text after its end. A tail that could draw still is told,
// naming the end code as written and its line. Each on both readers, on the
// reading thread and on one of its own.
TEST(GerberProcessing, OnlyATailThatCouldDrawIsToldUnread)
{
    using namespace std::string_literals;
    // Lines 1 to 4; a stroke on lines 5 and 6; the end code on line 7.
    const std::string layer = std::string(kHeaderMM) + "\n%ADD10C,1*%\nD10*\nG01*\nX0Y0D02*\nX1000000Y0D01*\n";
    struct Case {
        const char* name;
        const char* endCode;
        std::string tail;
        bool told;
    };
    const Case cases[] = {
        {"M00* then M02*, as older CAM tools end a layer", "M00*", "\nM02*\n", false},
        {"M02* twice", "M02*", "\nM02*\n", false},
        {"M0*, M01* and M002* after M00*", "M00*", "M0*\nM01*\nM002*", false},
        {"M02* then an end-of-file mark", "M02*", "\x1A", false},
        {"M02* then an end-of-file mark between line breaks", "M02*", "\r\n\x1A\r\n", false},
        {"M02* then a lone %", "M02*", "\n%\n", false},
        {"M02* then an empty %%", "M02*", "%%\n", false},
        {"M02* then a form feed", "M02*", "\n\f", false},
        {"M02* then a comment", "M02*", "\nG04 end of layer*\n", false},
        {"M02* then a comment without its end", "M02*", "\nG04 end of layer", false},
        {"M02* then a comment of control bytes", "M02*", "G04 \x01\x02\x7F*", false},
        {"M00* then padding, a comment, an end-of-file mark and M02*", "M00*",
         "\n" + std::string(64, '\0') + "G04 x*\x1A\nM02*"s, false},
        // What could draw or change the drawing is told.
        {"a stroke after M00*", "M00*", "\nX0Y1000000D01*\nM02*\n", true},
        {"a flash after a comment", "M02*", "\nG04 more*\nX0Y0D03*\n", true},
        {"an aperture after a lone %", "M02*", "\n%\n%ADD11C,2*%\n", true},
        {"a change of polarity", "M00*", "\n%LPC*%\nM02*\n", true},
        {"a stroke after an end-of-file mark", "M02*", "\x1AX0Y0D01*", true},
        {"a stroke after M01*", "M00*", "\nM01*\nX0Y1000000D01*\n", true},
    };
    const GerberGeometry whole = Process(layer + "M02*\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForEachReading([&](qel::gerber_impl::GerberReadOptions options) {
            const auto [g, r, text] = ReadReported(layer + c.endCode + c.tail, options);
            EXPECT_TRUE(g.strip == whole.strip);
            EXPECT_TRUE(g.runs == whole.runs);
            EXPECT_EQ(r.endCode, c.endCode);
            EXPECT_EQ(r.endLine, 7u);
            EXPECT_EQ(r.textAfterEnd, c.told);
            // A silent tail leaves no syntax error either.
            EXPECT_EQ(SyntaxErrorLine(text).empty(), !c.told) << text;
        });
    }
}

// A rectangle, obround or polygon of size zero outlines nothing: its
// D-code is skipped with a log line naming it, and the rest of the layer is
// drawn. Incremental coordinates (G91) would put every point after them
// somewhere else: refused by line, as %FSLI is.
TEST(GerberProcessing, ZeroSizeAperturesAreSkippedAndIncrementalCoordinatesRefused)
{
    const std::string mm = std::string(kHeaderMM) + "\n%ADD10C,1*%\n";
    for (const char* zero : {"%ADD11R,0X0*%", "%ADD11R,1X0*%", "%ADD11O,0X1*%", "%ADD11P,0X6*%"}) {
        SCOPED_TRACE(zero);
        GerberLogCapture log;
        GerberGeometry g;
        ASSERT_NO_THROW(g = Process(mm + zero + "\nD11*\nX0Y0D03*\nD10*\nX2000000Y0D03*\nM02*"));
        ASSERT_EQ(g.strip.size(), 23u);
        ExpectNear(Centroid(g, 0, 23), Point{{2.0f, 0.0f}});
        EXPECT_NE(log.Text().find("skipped aperture D11 of size zero"), std::string::npos) << log.Text();
        EXPECT_NE(log.Text().find("skipped operations with aperture D11"), std::string::npos) << log.Text();
    }
    // Negative sizes stay errors of the file.
    EXPECT_TRUE(FailureOf(mm + "%ADD11R,-1X1*%M02*").has_value());
    for (const bool plainBlocks : {true, false}) {
        std::string failure;
        try {
            GerberGeometry g;
            qel::gerber_impl::ProcessGerberWith(g, mm + "D10*\nX0Y0D03*\nG91*\nX1000Y0D03*\nM02*",
                                                {.pipelined = false, .plainBlocks = plainBlocks});
        } catch (const qel::Error& e) {
            failure = e.what();
        }
        EXPECT_TRUE(failure.ends_with(") line 5: incremental coordinates (G91) are not supported")) << failure;
    }
}

// Token texts after multi-byte characters are cut at the right bytes.
TEST(GerberProcessing, TextAfterMultiByteCharactersReadsRight)
{
    GerberLogCapture log;
    const GerberGeometry g = Process("G04 Grüße € \xF0\x9F\x98\x80*%MOMM*%%FSLAX26Y26*%G04 ß*%ADD10C,1*%D10*"
                                     "X2000000Y1000000D03*%TF.Part,Größe*%M02*");
    ASSERT_EQ(g.strip.size(), 23u);
    ExpectNear(Centroid(g, 0, 23), Point{{2.0f, -1.0f}});
    EXPECT_NE(log.Text().find("] # Grüße € \xF0\x9F\x98\x80\n"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("] # ß\n"), std::string::npos) << log.Text();
}

// A letter is paired with the number after it: Y100D03* has no X.
TEST(GerberProcessing, CoordinatesArePairedWithTheirLetters)
{
    GerberGeometry g = Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*X1000000Y0D02*Y2000000D03*M02*");
    ASSERT_EQ(g.strip.size(), 23u);
    ExpectNear(Centroid(g, 0, 23), Point{{1.0f, -2.0f}});

    // The stroke's 26 points, the join, the flash's 8 (the fewest a circle
    // takes).
    g = Process(std::string(kHeaderMM) + "%ADD10C,1*%%ADD11C,0.1*%D10*G01*X3000000Y0D02*Y2000000D01*D11*D03*M02*");
    ASSERT_EQ(g.strip.size(), 26u + 2u + 8u);
    ExpectNear(Centroid(g, 28, 8), Point{{3.0f, -2.0f}});

    // An omitted I or J is 0, never the other letter's value: a quarter arc
    // about the origin either way.
    for (const char* arc : {"G02*X0Y1000000D02*X1000000Y0J-1000000D01*", "G03*X1000000Y0D02*X0Y1000000I-1000000D01*"}) {
        SCOPED_TRACE(arc);
        g = Process(std::string(kHeaderMM) + "%ADD10C,0.1*%D10*" + arc + "M02*");
        ExpectConsistent(g);
        // The band runs round the origin through the 45 degree ray.
        const float d = std::numbers::sqrt2_v<float> / 2.0f;
        EXPECT_NEAR(Reach(g, Point{{d, -d}}), 1.05f, qel::kGerberChordTolerance + 1e-4f);
        EXPECT_LT(Reach(g, Point{{-d, d}}), 0.0f);
    }
}

// G74: each arc spans at most a quarter turn; the signs of its offsets are
// not written. The same block read as multi-quadrant is a loop around
// another centre.
TEST(GerberProcessing, SingleQuadrantArcsTakeTheQuarterTurnCentre)
{
    const float d = std::numbers::sqrt2_v<float> / 2.0f;
    struct Case {
        const char* arc;
        Point middle; // of the body, output frame (file Y negated)
    };
    const Case cases[] = {
        {"G02*X0Y1000000D02*X1000000Y0I0J1000000D01*", Point{{d, -d}}},
        {"G03*X1000000Y0D02*X0Y1000000I1000000J0D01*", Point{{d, -d}}},
        {"G02*X-1000000Y0D02*X0Y1000000I1000000J0D01*", Point{{-d, -d}}},
        {"G03*X0Y-1000000D02*X1000000Y0I0J1000000D01*", Point{{d, d}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arc);
        const GerberGeometry g = Process(std::string(kHeaderMM) + "%ADD10C,0.1*%D10*G74*" + c.arc + "M02*");
        ExpectConsistent(g);
        // A quarter turn about the origin through the middle direction,
        // nothing on the far side.
        EXPECT_NEAR(Reach(g, c.middle), 1.05f, qel::kGerberChordTolerance + 1e-4f);
        EXPECT_LT(Reach(g, c.middle * -1.0f), 0.0f);
    }
    // G75 brings multi-quadrant arcs back: a loop about (0, 2), over its
    // top.
    const GerberGeometry g = Process(std::string(kHeaderMM)
                                     + "%ADD10C,0.1*%D10*G74*G75*G02*X0Y1000000D02*X1000000Y0I0J1000000D01*M02*");
    EXPECT_GT(Reach(g, Point{{0.0f, -1.0f}}), 2.0f);
}

// Commands the parser only recovered are skipped with a warning: unknown
// '%' commands come out as an operation with a conjured D01, which drew a
// dot (or, in arc mode, rejected the file). The deprecated commands of the
// earlier revisions are not recovered at all: they are named.
TEST(GerberProcessing, RecoveredCommandsAreSkipped)
{
    for (const char* mode : {"G01*", "G02*", "G03*"}) {
        for (const char* deprecated : {"%LNFRONTSILK*%", "%IPPOS*%", "%INBOARD*%", "%OFA0B0*%", "%IR0*%", "G74*",
                                       "%ASAXBY*%", "%MIA0B0*%", "%SFA1B1*%", "%XYZ*%", "%KO*%", "%IJA0B0*%"}) {
            SCOPED_TRACE(std::string(mode) + deprecated);
            GerberLogCapture log;
            GerberGeometry g;
            ASSERT_NO_THROW(g = Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*" + mode + "X0Y0D02*" + deprecated
                                        + "X2000000Y0D03*M02*"));
            ExpectConsistent(g);
            // Only the flash after it draws.
            ASSERT_EQ(g.strip.size(), 23u);
            ExpectNear(Centroid(g, 0, 23), Point{{2.0f, 0.0f}});
        }
    }
    GerberLogCapture log;
    Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*G01*%9XY*%M02*");
    EXPECT_NE(log.Text().find("Warning: gerber: ignored malformed cmd X: 1 time, first at line 1\n"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("syntax errors skipped, first at line 1:"), std::string::npos) << log.Text();
}

// An extended command the reader does not know is skipped whole, to its
// closing '%': nothing inside it runs as coordinates. It is named once; the
// old photoplotter commands (KO, IC, IJ, IO, RO) as deprecated ones not
// applied. %IPPOS*% sets what is assumed anyway and is not reported.
TEST(GerberProcessing, UnknownExtendedCommandsAreSkippedWhole)
{
    GerberLogCapture log;
    testing::internal::CaptureStderr();
    const GerberGeometry g = Process(std::string(kHeaderMM)
                                     + "%ADD10C,1*%D10*G01*X0Y0D02*\n%KOCX0Y0I3000J3000*%\n%XYX5000000Y5000000*%"
                                       "%ICAS*%%IJA0B0*%%IOA0B0*%%RO45*%%ZZX1Y1\nD01*%\n%XYZ*%%IPPOS*%\n"
                                       "X2000000Y0D01*M02*");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectConsistent(g);
    // The one stroke along y = 0, nothing towards (5, 5) or back to the
    // origin from elsewhere.
    EXPECT_GT(Coverage(g, Point{{1.0123f, 0.0071f}}), 0);
    EXPECT_LT(Reach(g, Point{{0.0f, -1.0f}}), 0.51f);
    EXPECT_LT(Reach(g, Point{{1.0f, 0.0f}}), 2.51f);
    const std::string text = log.Text();
    for (const char* line : {"Warning: gerber: deprecated cmd %KOCX0Y0I3000J3000 not applied: 1 time, first at line 2\n",
                             "Warning: gerber: unknown cmd %XYX5000000Y5000000 skipped: 1 time, first at line 3\n",
                             "Warning: gerber: deprecated cmd %ICAS not applied: 1 time, first at line 3\n",
                             "Warning: gerber: deprecated cmd %IJA0B0 not applied: 1 time, first at line 3\n",
                             "Warning: gerber: deprecated cmd %IOA0B0 not applied: 1 time, first at line 3\n",
                             "Warning: gerber: deprecated cmd %RO45 not applied: 1 time, first at line 3\n",
                             "Warning: gerber: unknown cmd %ZZ skipped: 1 time, first at line 3\n",
                             "Warning: gerber: unknown cmd %XYZ skipped: 1 time, first at line 5\n"}) {
        EXPECT_EQ(Occurrences(text, line), 1u) << line << text;
    }
    EXPECT_EQ(text.find("IPPOS"), std::string::npos) << text;
    EXPECT_EQ(text.find("syntax error"), std::string::npos) << text;
    EXPECT_EQ(text.find("malformed"), std::string::npos) << text;
}

// The deprecated image commands are not applied, and the log says so by
// name, once per command: a negative image is not shown as its negative
// without a word.
TEST(GerberProcessing, DeprecatedCommandsAreNamedAsNotApplied)
{
    GerberLogCapture log;
    testing::internal::CaptureStderr();
    const GerberGeometry g = Process(std::string(kHeaderMM)
                                     + "\n%IPNEG*%\n%INBOARD 2*%%LNTOP*%\n%OFA0B0*%%SFA1.0B1.0*%%MIA1B0*%%ASAYBX*%\n"
                                       "%IR90*%%ADD10C,1*%D10*X0Y0D03*\n%IPNEG*%%LNBOTTOM*%M02*");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g.strip.size(), 23u);
    const std::string text = log.Text();
    for (const char* line : {"Warning: gerber: deprecated cmd %IPNEG not applied: 2 times, first at line 2\n",
                             "Warning: gerber: deprecated cmd %IN not applied: 1 time, first at line 3\n",
                             "Warning: gerber: deprecated cmd %LN not applied: 2 times, first at line 3\n",
                             "Warning: gerber: deprecated cmd %OFA0B0 not applied: 1 time, first at line 4\n",
                             "Warning: gerber: deprecated cmd %SFA1.0B1.0 not applied: 1 time, first at line 4\n",
                             "Warning: gerber: deprecated cmd %MIA1B0 not applied: 1 time, first at line 4\n",
                             "Warning: gerber: deprecated cmd %ASAYBX not applied: 1 time, first at line 4\n",
                             "Warning: gerber: deprecated cmd %IR90 not applied: 1 time, first at line 5\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
    EXPECT_EQ(text.find("malformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("syntax error"), std::string::npos) << text;
}

// Settings are logged as they are met; what was not executed or drawn is one
// line per kind with its count and first file line, not a line per command.
TEST(GerberProcessing, LogsSettingsAndOneLinePerKindOfSkippedCommand)
{
    GerberLogCapture log;
    std::string text = std::string(kHeaderMM) + "\nG04 Layer top*%LPD*%%AMCIRC*1,1,1.5,0,0*%%ADD11CIRC*%%ADD13P,1X13*%\n"
                       "%LMN*%%LR90*%%LS2*%G36*X0Y0D02*X1D01*G37*%ABD20*%%AB*%%SRX2Y1I5J0*%%SR*%\n"
                       "%TF.Part,Single*%%TA.AperFunction,Other*%%TD*%%ADD10C,1*%D10*G01*X0Y0D02*\n";
    for (int i = 0; i < 500; ++i)
        text += "%TO.N,A*%X0Y0D03*%TD*%\n";
    text += "%ADD12P,1X5*%D12*X1000000D01*\n";
    for (int i = 0; i < 30; ++i)
        text += "G04 comment " + std::to_string(i) + "*\n";
    text += "M02*";
    Process(text);
    const std::string logged = log.Text();
    for (const char* line :
         {"] gerber: using length unit MM (millimeters)\n", "] gerber: fs digit counts x[2.6] y[2.6]\n",
          "] # Layer top\n", "] gerber: switched to dark polarity\n", "] Processing Gerber file...\n\n",
          "] Warning: gerber: ignored unimplemented cmd %AM: 1 time, first at line 2\n",
          "] Warning: gerber: ignored aperture macro during load, unsupported: 1 time, first at line 2\n",
          "] Warning: gerber: non-standard polygon vertex count > 12 was accepted: 1 time, first at line 2\n",
          "] Warning: gerber: ignored unimplemented cmd %LMN*%: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd %LR: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd %LS: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd G36*: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd %AB: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd %SR: 1 time, first at line 3\n",
          "] Warning: gerber: ignored unimplemented cmd %TF: 1 time, first at line 4\n",
          "] Warning: gerber: ignored unimplemented cmd %TA: 1 time, first at line 4\n",
          "] Warning: gerber: ignored unimplemented cmd %TO: 500 times, first at line 5\n",
          "] Warning: gerber: ignored unimplemented cmd %TD: 501 times, first at line 4\n",
          "] Warning: gerber: unsupported: line plot using polygon aperture: 1 time, first at line 505\n",
          "] Warning: gerber: comments not logged: 11 times, first at line 525\n"}) {
        EXPECT_EQ(Occurrences(logged, line), 1u) << line << "\n" << logged;
    }
    // The region is one command; none of its contour is executed. Past the
    // first twenty, comments are only counted.
    EXPECT_EQ(Occurrences(logged, "G36*"), 1u);
    EXPECT_EQ(Occurrences(logged, "] # comment "), 19u) << logged;
    EXPECT_EQ(Occurrences(logged, "Warning:"), 15u) << logged;
}

// The recognizers' reports go to the log as one line, never to the standard
// error stream; the commands around a broken one are drawn, and a failure
// after it still reports it.
TEST(GerberProcessing, SyntaxErrorsGoToTheLogAsOneLine)
{
    GerberLogCapture log;
    // What the caller had stays first.
    GerberGeometry g = Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*X9000000Y-9000000D03*M02*");
    testing::internal::CaptureStderr();
    ASSERT_NO_THROW(qel::ProcessGerber(g, std::string(kHeaderMM)
                                              + "G04 before*%ADD10C,1*%D10*X0Y0D03*\nQ*X1X1D02*\nX2000000Y0D03*\n"
                                                "%IPPOS*%\nX4000000Y0D03*M02*"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ExpectConsistent(g);
    // Four flashes of 23 points, each joined to the one before.
    ASSERT_EQ(g.strip.size(), 23u + 3 * 25u);
    ExpectNear(Centroid(g, 0, 23), Point{{9.0f, 9.0f}});
    ExpectNear(Centroid(g, 25, 23), Point{{0.0f, 0.0f}});
    ExpectNear(Centroid(g, 50, 23), Point{{2.0f, 0.0f}});
    ExpectNear(Centroid(g, 75, 23), Point{{4.0f, 0.0f}});
    const std::string text = log.Text();
    EXPECT_EQ(Occurrences(text, "] # before\n"), 1u) << text;
    EXPECT_EQ(Occurrences(text, "syntax error"), 1u) << text;
    EXPECT_NE(text.find("syntax errors skipped, first at line 2:0: token recognition error at: 'Q'"), std::string::npos)
        << text;

    // A failing command after a syntax error: the error is still reported,
    // and what was drawn before the failure stays.
    GerberLogCapture failing;
    GerberGeometry h;
    testing::internal::CaptureStderr();
    EXPECT_THROW(qel::ProcessGerber(h, std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*X1X1D02*X123456789D03*M02*"),
                 qel::Error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h.strip.size(), 23u);
    EXPECT_NE(failing.Text().find("syntax error"), std::string::npos) << failing.Text();
    // Without M02* the layer is drawn and the missing end reported.
    GerberLogCapture unended;
    EXPECT_EQ(Process(std::string(kHeaderMM) + "%ADD10C,1*%D10*X0Y0D03*").strip.size(), 23u);
    EXPECT_NE(unended.Text().find("missing M02*"), std::string::npos) << unended.Text();
}

// A flash or stroke with an aperture the reader did not store is skipped,
// with one warning naming the D-code and the first line; everything else is
// drawn and the file is not rejected. The current point follows the skipped
// operations.
TEST(GerberProcessing, UnusableAperturesAreSkippedNamingTheDCodeAndLine)
{
    struct Case {
        const char* name;
        std::string definitions;
        const char* warning;
    };
    const Case cases[] = {
        {"macro", "%AMRR*1,1,$1,0,0*%%ADD11RR,0.5*%", "skipped operations with aperture D11, macro aperture, unsupported"},
        {"macro name with underscore", "%AMRR_1*1,1,$1,0,0*%%ADD11RR_1,0.5*%",
         "skipped operations with aperture D11, macro aperture, unsupported"},
        {"circle with a rectangular hole", "%ADD11C,1X0.5X0.5*%",
         "skipped operations with aperture D11, rectangular hole, unsupported"},
        {"rectangle with a rectangular hole", "%ADD11R,1X1X0.5X0.5*%",
         "skipped operations with aperture D11, rectangular hole, unsupported"},
        {"block aperture", "%ABD11*%D10*X0Y0D03*%AB*%",
         "skipped operations with aperture D11, aperture block, unsupported"},
        {"malformed definition", "%ADD11C,*%", "skipped operations with aperture D11, not defined"},
        {"never defined", "", "skipped operations with aperture D11, not defined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GerberLogCapture log;
        testing::internal::CaptureStderr();
        GerberGeometry g;
        ASSERT_NO_THROW(g = Process(std::string(kHeaderMM) + "%ADD10C,1*%" + c.definitions
                                    + "\nD11*X0Y0D03*\nX1000000Y0D03*G01*X2000000Y0D01*\nD10*D03*M02*"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(g.strip.size(), 23u);
        ExpectNear(Centroid(g, 0, 23), Point{{2.0f, 0.0f}});
        const std::string expected = std::string("Warning: gerber: ") + c.warning + ": 3 times, first at line 2\n";
        EXPECT_EQ(Occurrences(log.Text(), expected), 1u) << expected << log.Text();
    }
    GerberLogCapture log;
    EXPECT_EQ(Process(std::string(kHeaderMM) + "X0Y0D03*M02*").strip.size(), 0u);
    EXPECT_NE(log.Text().find("skipped operations without a selected aperture: 1 time"), std::string::npos);
}

TEST(GerberProcessing, LaterDefinitionOfADCodeWins)
{
    const GerberGeometry g = Process(std::string(kHeaderMM) + "%ADD10C,1*%%ADD10P,1X5*%D10*X0Y0D03*M02*");
    EXPECT_EQ(g.strip.size(), 5u);
}

// Crafted nesting must not exhaust the stack: a clear error instead.
TEST(GerberProcessing, NestingTooDeepIsAnErrorNotACrash)
{
    const std::string parentheses = "%AMX*$1=" + std::string(200000, '(') + "1" + std::string(200000, ')') + "*%M02*";
    const std::string signs = "%AMX*$1=" + std::string(200000, '-') + "1*%M02*";
    std::string blocksText;
    for (int i = 0; i < 100000; ++i)
        blocksText += "%ABD10*%";
    const std::string blocks = blocksText;
    // A syntax error first: the whole parse runs again with full prediction.
    const std::string afterError = "%IPPOS*%" + parentheses;
    for (const std::string* text : {&parentheses, &signs, &blocks, &afterError}) {
        const auto failure = FailureOf(*text);
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find("too deeply"), std::string::npos) << *failure;
    }
    // Ordinary nesting is fine.
    EXPECT_FALSE(FailureOf("%AMX*$1=((((1+2)x3)))*%%SRX1Y1I0J0*%%SRX1Y1I0J0*%%SR*%%SR*%M02*").has_value());
}

TEST(GerberProcessing, FixturesProcess)
{
    for (const char* name : {"x2_attributes.gbr", "macros_regions.gbr", "step_repeat_blocks.gbr", "board.gbr"}) {
        SCOPED_TRACE(name);
        GerberGeometry g;
        ASSERT_NO_THROW(g = Process(GerberFixture(name)));
        ExpectConsistent(g);
        EXPECT_FALSE(g.strip.empty());
    }
}

// A few megabytes of crafted flashes must not ask for gigabytes: past its
// limit the geometry stops with a clear error.
TEST(GerberProcessing, GeometryHasAVertexLimit)
{
    GerberGeometry g;
    qel::gerber_impl::GerberProcessState state(g);
    state.maxVertices = 100;
    qel::gerber_impl::EmitRegularPolygon(state, 1.0f, 64, 0.0f, true);
    // 64 more and the join; a stroke of 102 points.
    EXPECT_THROW(qel::gerber_impl::EmitRegularPolygon(state, 1.0f, 64, 0.0f, true), qel::Error);
    EXPECT_THROW(qel::gerber_impl::EmitLineStroke(state, 10.0f, Point{}, Point{{1.0f, 0.0f}}, true), qel::Error);
    EXPECT_EQ(g.strip.size(), 64u);
    // One point short of a quarter arc with its caps and the join (28 + 2):
    // nothing of it is appended.
    state.maxVertices = 64 + 29;
    state.mode = qel::gerber_impl::InterpolationMode::Clockwise;
    EXPECT_THROW(qel::gerber_impl::EmitArcStroke(state, 0.1f, Point{{1.0f, 0.0f}}, Point{{0.0f, 1.0f}}, Point{}, true),
                 qel::Error);
    EXPECT_EQ(g.strip.size(), 64u);
    state.maxVertices = 64 + 30;
    qel::gerber_impl::EmitArcStroke(state, 0.1f, Point{{1.0f, 0.0f}}, Point{{0.0f, 1.0f}}, Point{}, true);
    EXPECT_EQ(g.strip.size(), 94u);
    ExpectConsistent(g);
    EXPECT_GT(qel::gerber_impl::kMaxVertices, 10'000'000u);
}

// count points evenly round a circle, and from a to b (both ends included).
std::vector<Point> Circle(Point centre, float radius, int count)
{
    std::vector<Point> points;
    for (int k = 0; k < count; ++k) {
        const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(count);
        points.push_back(centre + Point{{radius * std::cos(angle), radius * std::sin(angle)}});
    }
    return points;
}
std::vector<Point> Along(Point a, Point b, int count)
{
    std::vector<Point> points;
    for (int k = 0; k < count; ++k)
        points.push_back(a + (b - a) * (static_cast<float>(k) / static_cast<float>(count - 1)));
    return points;
}
template <typename... Lists>
std::vector<Point> Joined(const Lists&... lists)
{
    std::vector<Point> points;
    (points.insert(points.end(), lists.begin(), lists.end()), ...);
    return points;
}

// The corners of a box in the file's frame (millimetres, Y up).
struct Extent {
    Point min;
    Point max;
};

struct DrawnCase {
    const char* name;
    std::string text;
    // Points in the file's frame (millimetres, Y up) that the geometry must
    // cover, and points it must leave uncovered.
    std::vector<Point> covered;
    std::vector<Point> uncovered;
    // Log lines (after "Warning: gerber: ") that must be there.
    std::vector<std::string> warnings;
    // The box the geometry fills, within the chord tolerance; none: not
    // checked.
    std::optional<Extent> extent = std::nullopt;
};

// Reads the case's text on both readers (plain blocks and the recognizers
// alone): it draws, covers and leaves uncovered its points, fills its
// extent and logs its warnings, with nothing on the standard error stream.
void ExpectDraws(const DrawnCase& c)
{
    SCOPED_TRACE(c.name);
    for (const bool plainBlocks : {true, false}) {
        SCOPED_TRACE(plainBlocks ? "plain blocks" : "recognizers alone");
        GerberLogCapture log;
        testing::internal::CaptureStderr();
        GerberGeometry g;
        std::string failure;
        try {
            qel::gerber_impl::ProcessGerberWith(g, c.text, {.pipelined = false, .plainBlocks = plainBlocks});
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // The capture ends before anything may return: the next case starts
        // its own.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(failure, "");
        ExpectConsistent(g);
        ASSERT_FALSE(g.runs.empty());
        // Off the middle of strokes and pads, where the points would sit
        // on the triangles' shared edges; strokes are 0.2 mm wide or more.
        const auto sample = [](Point p) { return Point{{p.x() + 0.0123f, -p.y() - 0.0071f}}; };
        for (const Point& p : c.covered)
            EXPECT_GT(Coverage(g, sample(p)), 0) << p.x() << ", " << p.y();
        for (const Point& p : c.uncovered)
            EXPECT_EQ(Coverage(g, sample(p)), 0) << p.x() << ", " << p.y();
        if (c.extent) {
            // Chords lie inside their curves by up to the tolerance.
            constexpr float kTolerance = 2.0f * qel::kGerberChordTolerance;
            EXPECT_NEAR(-Reach(g, Point{{-1.0f, 0.0f}}), c.extent->min.x(), kTolerance);
            EXPECT_NEAR(Reach(g, Point{{1.0f, 0.0f}}), c.extent->max.x(), kTolerance);
            EXPECT_NEAR(-Reach(g, Point{{0.0f, 1.0f}}), c.extent->min.y(), kTolerance);
            EXPECT_NEAR(Reach(g, Point{{0.0f, -1.0f}}), c.extent->max.y(), kTolerance);
        }
        const std::string text = log.Text();
        for (const std::string& warning : c.warnings)
            EXPECT_NE(text.find("Warning: gerber: " + warning + "\n"), std::string::npos) << warning << "\n" << text;
    }
}

// Layers as CAD tools write them that once lost their tracks, drew strokes
// that are not in the file or were refused: what is drawn and what is not,
// point by point, and the warnings that say what was assumed or skipped.
TEST(GerberProcessing, LayersOfOlderToolsDrawWhatTheyHoldAndNothingElse)
{
    const std::string mm = kHeaderMM;
    const DrawnCase cases[] = {
        // No G01 anywhere: linear assumed, once.
        {"no interpolation mode", GerberFixture("no_interpolation_mode.gbr"),
         {{{0.0f, 0.0f}}, {{2.5f, 0.05f}}, {{4.9f, 0.0f}}, {{5.0f, 2.5f}}, {{5.05f, 4.9f}}},
         {{{2.5f, 2.5f}}, {{2.5f, 0.3f}}, {{5.3f, 2.5f}}, {{0.0f, 2.5f}}},
         {"interpolation mode not set before the first D01; linear assumed: 1 time, first at line 6"}},
        // The only G01 is inside a region (KiCad 5): the region is skipped,
        // its G01 holds, and the stroke after it starts at its last point.
        {"mode set in a region", GerberFixture("mode_set_in_region.gbr"),
         {{{0.0f, 1.0f}}, {{2.5f, 3.0f}}, {{0.2f, 1.16f}}, {{5.0f, 5.0f}}},
         {{{0.2f, 1.6f}}, {{0.5f, 0.5f}}, {{0.0f, 0.0f}}, {{0.5f, 2.0f}}},
         {"ignored unimplemented cmd G36*: 1 time, first at line 5"}},
        // The same with the G01 before the region's first contour.
        {"mode set before a region's contour",
         mm + "%ADD10C,0.25*%D10*G36*G01*X0Y1000000D02*X1000000Y1000000D01*X0Y2000000D01*X0Y1000000D01*G37*"
              "X5000000Y5000000D01*M02*",
         {{{0.0f, 1.0f}}, {{2.5f, 3.0f}}, {{5.0f, 5.0f}}},
         {{{0.2f, 1.6f}}, {{0.5f, 0.5f}}, {{0.0f, 0.0f}}},
         {"ignored unimplemented cmd G36*: 1 time, first at line 1"}},
        // X..Y..* repeats the D01 before it: three sides, no diagonal.
        {"coordinates without an operation code", GerberFixture("coordinates_without_operation.gbr"),
         {{{2.5f, 0.0f}}, {{5.0f, 2.5f}}, {{2.5f, 5.0f}}, {{0.05f, 5.0f}}},
         {{{2.5f, 2.5f}}, {{1.25f, 1.25f}}, {{0.0f, 2.5f}}, {{3.75f, 3.75f}}},
         {}},
        // G01X..* sets the mode, then repeats the D01: the arc three quarters
        // round (1, 0), then two strokes along y = 1.
        {"G code with coordinates", GerberFixture("g_code_with_coordinates.gbr"),
         {{{1.0f, -1.0f}}, {{2.0f, 0.0f}}, {{1.5f, 1.0f}}, {{2.5f, 1.0f}}, {{3.0f, 1.0f}}},
         {{{0.293f, 0.707f}}, {{1.0f, 0.0f}}, {{3.3f, 1.0f}}, {{1.5f, 1.3f}}},
         {}},
        // A stroke that cannot be drawn still moves the point: the next one
        // starts at its end, not where it started.
        {"after a stroke with a rectangle",
         mm + "%ADD10C,0.2*%%ADD11R,0.5X0.5*%G01*D11*X0Y0D02*X5000000Y0D01*D10*X5000000Y5000000D01*M02*",
         {{{5.0f, 2.5f}}, {{5.0f, 0.05f}}, {{5.0f, 4.95f}}},
         {{{2.5f, 2.5f}}, {{2.5f, 0.0f}}, {{1.0f, 1.0f}}},
         {"unsupported: line plot using rectangle aperture: 1 time, first at line 1"}},
        // An arc without a centre is that operation's fault alone: skipped,
        // and the point moves to its end.
        {"arc without a centre",
         mm + "%ADD10C,0.2*%D10*\nX3000000Y3000000D03*\nG02*\nX0Y0D02*\nX1000000Y0D01*\nX1000000Y0I0J0D01*\nG01*\n"
              "X1000000Y1000000D01*M02*",
         {{{3.0f, 3.0f}}, {{1.0f, 0.5f}}},
         {{{0.5f, 0.0f}}, {{0.5f, 0.5f}}, {{0.0f, 0.0f}}},
         {"encountered illegal zero value as a center offset for arc: 2 times, first at line 5"}},
        // A block that cannot be read may have moved the point: nothing is
        // drawn from there until an operation gives both coordinates.
        {"after an unreadable block",
         mm + "%ADD10C,0.2*%D10*G01*X0Y0D02*\nX1.5Y3000000D01*\nX5000000D01*\nX0Y5000000D01*\nX2000000Y5000000D01*\n"
              "Y1000000*\n1000Y2000000D01*\nX3000000D01*\nM02*",
         {{{1.0f, 5.0f}}, {{2.0f, 3.0f}}},
         {{{2.5f, 0.0f}}, {{2.5f, 2.5f}}, {{2.5f, 5.0f}}, {{0.0f, 2.5f}}, {{0.75f, 0.0f}}, {{2.0f, 0.5f}},
          {{2.5f, 2.0f}}},
         {"skipped operations at a position lost to an unreadable block before them: 5 times, first at line 2"}},
        // Flashes and moves repeat too; before any operation code,
        // coordinates only move the point.
        {"repeated flashes and moves",
         mm + "%ADD10C,0.4*%D10*X1000000Y1000000*X0Y0D03*X2000000Y0*Y2000000*X0Y0D02*X3000000Y3000000*G01*"
              "X3000000Y3000000D01*M02*",
         {{{0.0f, 0.0f}}, {{2.0f, 0.0f}}, {{2.0f, 2.0f}}, {{3.0f, 3.0f}}},
         {{{1.0f, 1.0f}}, {{1.5f, 1.5f}}, {{1.0f, 0.0f}}},
         {"coordinates without an operation code before any D01, D02 or D03, read as D02: 1 time, first at line 1"}},
        // Two G codes in a block and the offsets before the end point (older
        // gEDA): a half turn counterclockwise about (1, 0), multi-quadrant
        // despite the G74 before it; then coordinates alone repeat it, a
        // half turn about (2, 1).
        {"two G codes and offsets first",
         mm + "%ADD10C,0.2*%D10*G74*X0Y0D02*G75G03I1000000J0X2000000Y0D01*J1000000Y2000000*M02*",
         {{{1.0f, -1.0f}}, {{0.0f, 0.0f}}, {{2.0f, 0.0f}}, {{1.0f + 0.7071f, -0.7071f}}, {{3.0f, 1.0f}},
          {{2.0f, 2.0f}}},
         {{{1.0f, 0.0f}}, {{1.0f - 0.7071f, 0.7071f}}, {{2.0f, 1.0f}}, {{1.0f, 1.0f}}},
         {}},
        // The codes and the last point of a region hold after it: G03 inside,
        // then an arc in that mode from the region's last point.
        {"arc mode and quadrant mode set in a region",
         mm + "%ADD10C,0.2*%D10*G36*X0Y0D02*G01*X1000000Y0D01*G74*G03X2000000Y1000000I1000000J0D01*G37*"
              "X1000000Y2000000I1000000J0D01*M02*",
         {{{2.0f, 1.0f}}, {{1.0f + 0.7071f, 1.0f + 0.7071f}}, {{1.0f, 2.0f}}},
         {{{1.0f - 0.7071f, 1.0f - 0.7071f}}, {{0.5f, 0.0f}}, {{1.5f, 0.5f}}},
         {"ignored unimplemented cmd G36*: 1 time, first at line 1"}},
        // Quarter arcs with unsigned offsets and no G74 or G75 anywhere
        // (older CAD): one ring of radius 0.1054 in about (0.1969, 0.1969)
        // in. The first two end on their circle only read single-quadrant
        // (multi-quadrant they were loops reaching 15 mm); the last two
        // have offsets that point at the centre either way, and are read
        // single-quadrant as well.
        {"arcs without a quadrant mode", GerberFixture("arcs_without_quadrant_mode.gbr"),
         Circle(Point{{5.0013f, 5.0013f}}, 2.6772f, 8),
         Joined(Circle(Point{{5.0013f, 5.0013f}}, 2.6772f + 0.4f, 720),
                Circle(Point{{5.0013f, 5.0013f}}, 2.6772f - 0.4f, 720), std::vector<Point>{{{5.0f, 5.0f}}}),
         {"arcs without a quadrant mode (no G74 or G75 before them), first at line 6: 4 read single-quadrant (a "
          "quarter turn at most, their end on their circle), 0 multi-quadrant"}},
        // An arc whose end lies on its circle as written stays
        // multi-quadrant: a half turn about the origin.
        {"multi-quadrant arc without a quadrant mode",
         mm + "%ADD10C,0.2*%D10*X1000000Y0D02*G03X-1000000Y0I-1000000J0D01*M02*",
         {{{0.0f, 1.0f}}, {{0.7071f, 0.7071f}}, {{-0.7071f, 0.7071f}}},
         {{{0.0f, -1.0f}}, {{0.0f, 0.0f}}, {{1.0f, -1.0f}}},
         {"arcs without a quadrant mode (no G74 or G75 before them), first at line 1: 0 read single-quadrant (a "
          "quarter turn at most, their end on their circle), 1 multi-quadrant"}},
        // A comment and attributes between a region's blocks: the region is
        // skipped whole, only the stroke after it is drawn.
        {"comment and attributes in a region", GerberFixture("comment_in_region.gbr"),
         {{{20.0f, 5.0f}}, {{20.0f, 0.3f}}, {{20.0f, 9.7f}}},
         Joined(Along(Point{{0.3f, 0.0f}}, Point{{9.7f, 0.0f}}, 60), Along(Point{{10.0f, 0.3f}}, Point{{10.0f, 9.7f}}, 60),
                Along(Point{{9.7f, 10.0f}}, Point{{0.3f, 10.0f}}, 60), Along(Point{{0.0f, 9.7f}}, Point{{0.0f, 0.3f}}, 60),
                std::vector<Point>{{{5.0f, 5.0f}}}),
         {"ignored unimplemented cmd G36*: 1 time, first at line 6"}},
        // Unknown and old photoplotter commands are skipped to their closing
        // '%': the coordinates inside them draw no line to the origin.
        {"unknown extended commands", GerberFixture("unknown_extended_command.gbr"),
         {{{26.0f, 25.4f}}, {{38.1f, 25.4f}}, {{50.5f, 25.4f}}},
         Along(Point{{1.0f, 0.5f}}, Point{{48.0f, 24.0f}}, 80),
         {"deprecated cmd %KOCX0Y0I3000J3000 not applied: 1 time, first at line 8",
          "unknown cmd %XYX0Y0 skipped: 1 time, first at line 9"}},
        // The coordinate formats of the earlier revisions, each drawing the
        // same: a stroke from (1, 0.5) in to (2, 0.5) in to (2, 1.5) in, a
        // pad at (0.5, 1.5) in.
        {"trailing zeros omitted (%FSTAX24Y24*%)", GerberFixture("fs_trailing_zeros.gbr"),
         {{{38.1f, 12.7f}}, {{50.8f, 25.4f}}, {{12.7f, 38.1f}}},
         {{{0.0f, 0.0f}}, {{2.54f, 1.27f}}, {{38.1f, 25.4f}}, {{25.4f, 38.1f}}},
         {}},
        {"no zero omission letter (%FSAX24Y24*%)", GerberFixture("fs_no_zero_letter.gbr"),
         {{{38.1f, 12.7f}}, {{50.8f, 25.4f}}, {{12.7f, 38.1f}}},
         {{{0.0f, 0.0f}}, {{2.54f, 1.27f}}, {{38.1f, 25.4f}}, {{25.4f, 38.1f}}},
         {}},
        {"block number digits and block numbers (%FSLAN2X34Y34*%)", GerberFixture("fs_block_numbers.gbr"),
         {{{38.1f, 12.7f}}, {{50.8f, 25.4f}}, {{12.7f, 38.1f}}},
         {{{0.0f, 0.0f}}, {{2.54f, 1.27f}}, {{38.1f, 25.4f}}, {{25.4f, 38.1f}}},
         {}},
        // Y before X (written by some tools): both coordinates are read.
        {"Y before X", mm + "%ADD10C,0.4*%D10*Y2000000X3000000D03*G01*Y0X0D02*Y1000000X1000000D01*Y3000000X3000000*M02*",
         {{{3.0f, 2.0f}}, {{0.5f, 0.5f}}, {{2.0f, 2.0f}}},
         {{{0.0f, 2.0f}}, {{3.0f, 0.0f}}, {{1.5f, 0.5f}}},
         {}},
    };
    for (const DrawnCase& c : cases)
        ExpectDraws(c);
}

// Lines of plain text as some tools write them before a layer.
std::string TitleBlock(int lines)
{
    std::string text;
    for (int k = 1; k <= lines; ++k)
        text += "Title block line " + std::to_string(k) + ": board ABC rev 2, layer top\n";
    return text;
}

// Layers that other readers draw and this one once left empty, refused or
// drew as loops: what they draw, on both readers.
TEST(GerberProcessing, LayersOtherReadersDrawAreDrawnAlike)
{
    const std::string mm = kHeaderMM;
    // The layer of several fixtures: a stroke of 0.254 mm along the x axis
    // from the origin to 25.4 mm, then up to (25.4, 25.4) mm.
    const std::vector<Point> lCovered = {{{12.7f, 0.0f}}, {{25.4f, 12.7f}}, {{0.0f, 0.0f}}, {{25.4f, 25.4f}}};
    const std::vector<Point> lUncovered = {{{12.7f, 12.7f}}, {{0.0f, 25.4f}}, {{12.7f, 1.0f}}};
    const Extent lExtent{{{-0.127f, -0.127f}}, {{25.527f, 25.527f}}};
    const DrawnCase cases[] = {
        // A step and repeat of one copy that is never closed (the earlier
        // revisions' default state): it runs to the end of the file, and
        // what it holds is drawn once. It was one malformed command to the
        // end, and the layer came out empty.
        {"unclosed step and repeat of one copy", GerberFixture("unclosed_step_repeat.gbr"), lCovered, lUncovered,
         {}, lExtent},
        // Closed, the same.
        {"closed step and repeat of one copy",
         mm + "%ADD10C,0.4*%D10*%SRX1Y1I0J0*%X0Y0D03*%SR*%X2000000Y0D03*M02*",
         {{{0.0f, 0.0f}}, {{2.0f, 0.0f}}},
         {{{1.0f, 0.0f}}},
         {}},
        // More copies are not drawn (one warning); a new step and repeat
        // closes the one before, and one that is never closed runs to the
        // end of the file.
        // A title block before the first command: plain text, a syntax error
        // at nearly every character, is read past however long it is (the
        // text before the first command that refuses a file is far longer).
        {"title block of 5 lines", GerberFixture("title_block.gbr"), lCovered, lUncovered, {}, lExtent},
        {"title block of 30 lines", TitleBlock(25) + GerberFixture("title_block.gbr"), lCovered, lUncovered, {},
         lExtent},
        {"title block of 200 lines", TitleBlock(195) + GerberFixture("title_block.gbr"), lCovered, lUncovered, {},
         lExtent},
        // Arcs without a quadrant code whose unsigned offsets fit both
        // readings are read single-quadrant. A small arc of a coarse format,
        // where the rounding allowed is a large part of the radius: 37
        // degrees about (3, -4) mil, not a loop about (3, 4) mil reaching
        // 0.22 mm.
        {"small arc of a coarse format", GerberFixture("arc_small_coarse.gbr"),
         {},
         {{{0.076f, 0.2f}}, {{0.0f, 0.15f}}},
         {"arcs without a quadrant mode (no G74 or G75 before them), first at line 7: 1 read single-quadrant (a "
          "quarter turn at most, their end on their circle), 0 multi-quadrant"},
         Extent{{{-0.0127f, -0.0127f}}, {{0.0889f, 0.0381f}}}},
        // A quarter turn about the origin whose ends mirror each other: both
        // centres fit exactly; multi-quadrant it was three quarters of a
        // circle about (0, 35.9) mm.
        {"quarter arc whose ends mirror each other", GerberFixture("arc_mirrored_quarter.gbr"),
         {{{0.0f, 25.4f}}, {{-9.72f, 23.47f}}, {{9.72f, 23.47f}}},
         {{{0.0f, 61.3f}}, {{25.4f, 35.9f}}, {{0.0f, 0.0f}}, {{0.0f, 35.9f}}},
         {},
         Extent{{{-18.088f, 17.834f}}, {{18.088f, 25.527f}}}},
        // An arc that ends where it starts is a point, not a full circle,
        // unless G75 came before it.
        {"arc that ends where it starts", GerberFixture("arc_start_equals_end.gbr"),
         {{{25.4f, 0.0f}}},
         {{{50.8f, 25.4f}}, {{76.2f, 0.0f}}, {{50.8f, -25.4f}}},
         {},
         Extent{{{25.273f, -0.127f}}, {{25.527f, 0.127f}}}},
        {"arc that ends where it starts, after G75",
         [] {
             std::string text = GerberFixture("arc_start_equals_end.gbr");
             return text.insert(text.find("D10*"), "G75*\n");
         }(),
         {{{25.4f, 0.0f}}, {{50.8f, 25.4f}}, {{76.2f, 0.0f}}, {{50.8f, -25.4f}}},
         {{{50.8f, 0.0f}}},
         {},
         Extent{{{25.273f, -25.527f}}, {{76.327f, 25.527f}}}},
        // The earlier revisions' unit codes in place of %MO.
        {"inches by G70", GerberFixture("units_g70.gbr"), lCovered, lUncovered, {}, lExtent},
        {"millimetres by G71", GerberFixture("units_g71.gbr"), lCovered, lUncovered, {},
         Extent{{{-0.125f, -0.125f}}, {{25.525f, 25.525f}}}},
        // An FS block that carries a second parameter: each is read.
        {"unit in the FS block", GerberFixture("fs_second_parameter.gbr"), lCovered, lUncovered, {}, lExtent},
        {"format in the MO block, over two lines",
         "%MOIN*\nFSLAX24Y24*%\n%ADD10C,0.0100*%\nD10*\nG01*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nM02*\n",
         lCovered, lUncovered, {}, lExtent},
        {"step and repeat of more copies",
         mm + "%ADD10C,0.4*%D10*X0Y0D03*%SRX2Y2I5J5*%X1000000Y1000000D03*%SRX1Y1I0J0*%X3000000Y3000000D03*"
              "%SRX3Y1I2J0*%X4000000Y0D03*M02*",
         {{{0.0f, 0.0f}}, {{3.0f, 3.0f}}},
         {{{1.0f, 1.0f}}, {{4.0f, 0.0f}}, {{6.0f, 0.0f}}},
         {"ignored unimplemented cmd %SR: 2 times, first at line 1"}},
        // One copy needs no steps: %SRX1Y1*% draws what it holds. It was
        // malformed, and the rest of the layer was lost with it.
        {"step and repeat of one copy without steps", GerberFixture("step_repeat_without_steps.gbr"), lCovered,
         lUncovered, {}, lExtent},
        // A negative offset exists only in the multi-quadrant reading: G02
        // from the origin to (0, 0.6) in about (-0.4, 0.3) in, the long way
        // round (radius 0.5 in), not a short arc about (0.4, 0.3) in.
        {"arc with a negative offset and no quadrant code", GerberFixture("arc_signed_offset.gbr"),
         {{{-22.86f, 7.62f}}, {{-10.16f, -5.08f}}, {{-10.16f, 20.32f}}},
         {{{-2.54f, 7.62f}}, {{2.54f, 7.62f}}},
         {"arcs without a quadrant mode (no G74 or G75 before them), first at line 8: 0 read single-quadrant (a "
          "quarter turn at most, their end on their circle), 1 multi-quadrant"},
         Extent{{{-22.987f, -5.207f}}, {{0.127f, 20.447f}}}},
        // What a step and repeat that is not drawn sets holds after it: the
        // stroke after it is drawn with the aperture selected inside it
        // (0.508 mm), its flash is not drawn.
        {"aperture selected in a step and repeat that is not drawn", GerberFixture("aperture_in_skipped_repeat.gbr"),
         {{{12.7f, 0.2f}}, {{0.0f, 0.0f}}},
         {{{5.08f, 5.08f}}, {{12.7f, 0.3f}}},
         {"ignored unimplemented cmd %SR: 1 time, first at line 7"},
         Extent{{{-0.254f, -0.254f}}, {{25.654f, 0.254f}}}},
    };
    for (const DrawnCase& c : cases)
        ExpectDraws(c);
}

// A file that sets its quadrant mode is read in it, without guessing: the
// arcs of the older CAD file after a G75 are the loops they then are.
TEST(GerberProcessing, ArcsAfterAQuadrantCodeAreNotGuessed)
{
    std::string text = GerberFixture("arcs_without_quadrant_mode.gbr");
    text.insert(text.find("D10*"), "G75*\n");
    for (const bool plainBlocks : {true, false}) {
        GerberLogCapture log;
        GerberGeometry g;
        qel::gerber_impl::ProcessGerberWith(g, text, {.pipelined = false, .plainBlocks = plainBlocks});
        EXPECT_GT(Reach(g, Point{{1.0f, 0.0f}}), 10.0f);
        EXPECT_EQ(log.Text().find("quadrant mode"), std::string::npos) << log.Text();
    }
}

TEST(GerberNumbers, Readers)
{
    using qel::gerber_impl::DecimalToNum;
    EXPECT_EQ(DecimalToNum<std::int32_t>("-12"), -12);
    EXPECT_EQ(DecimalToNum<std::int32_t>("+7"), 7);
    EXPECT_EQ(DecimalToNum<std::int32_t>("-2147483648"), INT32_MIN);
    EXPECT_FLOAT_EQ(DecimalToNum<float>("22.5"), 22.5f);
    EXPECT_FLOAT_EQ(DecimalToNum<float>(".5"), 0.5f);
    EXPECT_FLOAT_EQ(DecimalToNum<float>("+1.25"), 1.25f);
    for (const char* bad : {"", "-", "+", "1.", ".", "1e3", "0x10", " 1", "1 ", "2147483648", "1.5"}) {
        EXPECT_THROW(DecimalToNum<std::int32_t>(bad), qel::Error) << bad;
    }
    for (const char* bad : {"", "-", "1.", ".", "1e3", "inf", "nan", "1.2.3", "--1"}) {
        EXPECT_THROW(DecimalToNum<float>(bad), qel::Error) << bad;
    }
}

} // namespace

namespace {

// A layer of every drawn kind, large enough for many batches of shapes.
std::string LargeLayer(std::size_t blocks)
{
    std::string text = std::string(kHeaderMM) + "%ADD10C,0.2*%%ADD11C,1X0.4*%%ADD12R,1X2*%%ADD13O,1X2X0.3*%%ADD14P,1X6*%\n";
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::string x = std::to_string(1000000 + 37 * i);
        const std::string y = std::to_string(2000000 + 53 * (i % 977));
        text += "D10*G01*X" + x + "Y" + y + "D02*X" + std::to_string(3000000 + 41 * i) + "D01*G03X" + x + "Y" + y
              + "I-500000J0D01*\nD" + std::to_string(11 + i % 4) + "*X" + x + "Y" + y + "D03*%LPC*%D14*D03*%LPD*%\n";
    }
    return text;
}

GerberGeometry ProcessWith(const std::string& text, bool pipelined, std::optional<std::string>* failure = nullptr)
{
    GerberGeometry g;
    try {
        qel::gerber_impl::ProcessGerberWith(g, text, {.pipelined = pipelined});
    } catch (const std::exception& e) {
        if (!failure)
            throw;
        *failure = e.what();
    }
    return g;
}

} // namespace

// Large layers emit their shapes on a thread of their own: the geometry is
// the same, byte for byte, as emitting at once, also when a command fails
// after thousands of shapes.
TEST(GerberProcessing, EmittingOnAThreadGivesTheSameGeometry)
{
    const std::string layer = LargeLayer(3000) + "M02*";
    const GerberGeometry at = ProcessWith(layer, false);
    const GerberGeometry threaded = ProcessWith(layer, true);
    ExpectConsistent(threaded);
    // Several blocks of points, thousands of runs.
    ASSERT_GT(at.strip.size(), 3 * qel::GerberPoints::kBlockPoints);
    ASSERT_GT(at.runs.size(), 1000u);
    EXPECT_TRUE(at.strip == threaded.strip);
    EXPECT_TRUE(at.runs == threaded.runs);

    const std::string failing = LargeLayer(3000) + "X123456789Y0D03*" + LargeLayer(10) + "M02*";
    std::optional<std::string> atFailure;
    std::optional<std::string> threadedFailure;
    const GerberGeometry partAt = ProcessWith(failing, false, &atFailure);
    const GerberGeometry partThreaded = ProcessWith(failing, true, &threadedFailure);
    ASSERT_TRUE(atFailure.has_value());
    EXPECT_EQ(atFailure, threadedFailure);
    EXPECT_TRUE(partAt.strip == partThreaded.strip);
    EXPECT_EQ(partThreaded.strip.size(), at.strip.size());
}
