#include "SDX/App/Gerber/GerberProcessing.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace qel::gerber_impl {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kHalfPi = 1.57079632679489661923f;
constexpr std::string_view kInvalidNumber = "encountered invalid numeric format";

// Single-precision powers 10^0 ... 10^-9, one per decimal digit count.
constexpr float kPowersOfTen[] = {1.0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f, 1e-8f, 1e-9f};

bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Removes a leading sign; true when it was '-'.
bool TakeSign(std::string_view& text) noexcept
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        const bool negative = text.front() == '-';
        text.remove_prefix(1);
        return negative;
    }
    return false;
}

std::uint8_t CoverageOf(bool dark) noexcept
{
    return dark ? std::uint8_t{0xFF} : std::uint8_t{0x00};
}

// The sweep from start to end, brought into [0, 2π).
float Sweep(float from, float to) noexcept
{
    float sweep = std::fmod(to - from, kTwoPi);
    if (sweep < 0.0f)
        sweep += kTwoPi;
    return sweep;
}

// Refuses a shape that would take the geometry past its limit.
void CheckRoom(const GerberProcessState& state, std::size_t vertices)
{
    if (state.output.positions.size() + vertices > state.maxVertices)
        throw Error(fmt::format("the Gerber file makes more than {} vertices, too many to draw", state.maxVertices));
}

// Room for a shape of so many vertices and indices, so that appending it
// never reallocates on the way.
void MakeRoom(GerberGeometry& out, std::size_t vertices, std::size_t indices)
{
    GrowFor(out.positions, vertices);
    GrowFor(out.coverage, vertices);
    GrowFor(out.indices, indices);
}

void AppendFan(GerberGeometry& out, std::size_t base, std::size_t count)
{
    if (count < 3)
        return;
    // Computed into a small buffer and inserted by the block: each index is
    // written once into the geometry, where resizing first would write every
    // new page twice (zeros, then the indices) and pushing one by one checks
    // the capacity each time.
    const auto first = static_cast<std::uint32_t>(base);
    constexpr std::size_t kBlock = 64;
    std::uint32_t block[3 * kBlock];
    for (std::size_t k = 1; k + 1 < count;) {
        const std::size_t n = std::min(kBlock, count - 1 - k);
        for (std::size_t t = 0; t < n; ++t) {
            const auto corner = first + static_cast<std::uint32_t>(k + t);
            block[3 * t] = first;
            block[3 * t + 1] = corner;
            block[3 * t + 2] = corner + 1;
        }
        out.indices.insert(out.indices.end(), block, block + 3 * n);
        k += n;
    }
}

// Appends count points at centre + radius·(cos a, sin a), a going from
// start by step. Successive directions come from turning the first by the
// step in double precision, which stays within a few ulps over a full turn
// and saves two transcendental calls per point (most of a layer's points are
// on caps and circles).
void AppendCirclePoints(GerberGeometry& out, Vector<float, 2> centre, float radius, float start, float step,
                        std::size_t count, std::uint8_t coverage)
{
    out.coverage.resize(out.coverage.size() + count, coverage);
    double c = std::cos(static_cast<double>(start));
    double s = std::sin(static_cast<double>(start));
    const double turnC = std::cos(static_cast<double>(step));
    const double turnS = std::sin(static_cast<double>(step));
    const double r = radius;
    // Computed into a small buffer and appended by the block: one write per
    // point into the geometry.
    constexpr std::size_t kBlock = 128;
    Vector<float, 2> block[kBlock];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min(kBlock, count - done);
        for (std::size_t k = 0; k < n; ++k) {
            block[k] = Vector<float, 2>{{centre.x() + static_cast<float>(r * c), centre.y() + static_cast<float>(r * s)}};
            const double nextC = c * turnC - s * turnS;
            s = c * turnS + s * turnC;
            c = nextC;
        }
        out.positions.insert(out.positions.end(), block, block + n);
        done += n;
    }
}

// Strokes draw only with circles; the others are counted and draw nothing.
const CircleAperture* StrokeAperture(GerberProcessState& state, const Aperture& aperture)
{
    if (const auto* circle = std::get_if<CircleAperture>(&aperture))
        return circle;
    if (std::holds_alternative<RectangleAperture>(aperture))
        state.skipped.Add("unsupported: line plot using rectangle aperture", state.line);
    else if (std::holds_alternative<OblongAperture>(aperture))
        state.skipped.Add("unsupported: line plot using oblong aperture", state.line);
    else
        state.skipped.Add("unsupported: line plot using polygon aperture", state.line);
    return nullptr;
}

// The outline of a standard aperture around its centre, in order of
// increasing angle (output frame).
std::vector<Vector<float, 2>> RegularOutline(float radius, int vertexCount, float startAngle)
{
    std::vector<Vector<float, 2>> outline;
    outline.reserve(static_cast<std::size_t>(vertexCount));
    const float step = kTwoPi / static_cast<float>(vertexCount);
    float angle = startAngle;
    for (int k = 0; k < vertexCount; ++k) {
        outline.push_back({{radius * std::cos(angle), radius * std::sin(angle)}});
        angle += step;
    }
    return outline;
}

std::vector<Vector<float, 2>> RectangleOutline(float xSize, float ySize)
{
    const float x = xSize / 2.0f;
    const float y = ySize / 2.0f;
    return {{{x, -y}}, {{x, y}}, {{-x, y}}, {{-x, -y}}};
}

// Two half discs joined by straight sides along the longer axis; a circle
// when both sizes are equal.
std::vector<Vector<float, 2>> OblongOutline(float xSize, float ySize)
{
    const bool wide = xSize >= ySize;
    const float radius = (wide ? ySize : xSize) / 2.0f;
    const float offset = (wide ? xSize - ySize : ySize - xSize) / 2.0f;
    constexpr int kHalfTurnSegments = kSegmentsPerTurn / 2;
    std::vector<Vector<float, 2>> outline;
    outline.reserve(2 * (kHalfTurnSegments + 1));
    // The first half disc is centred on the positive side of the long axis.
    const float first = wide ? -kHalfPi : 0.0f;
    for (int end = 0; end < 2; ++end) {
        const float sign = end == 0 ? 1.0f : -1.0f;
        const Vector<float, 2> centre = wide ? Vector<float, 2>{{sign * offset, 0.0f}}
                                             : Vector<float, 2>{{0.0f, sign * offset}};
        for (int k = 0; k <= kHalfTurnSegments; ++k) {
            const float angle = first + kPi * static_cast<float>(end) + kPi * static_cast<float>(k) / kHalfTurnSegments;
            outline.push_back(centre + Vector<float, 2>{{radius * std::cos(angle), radius * std::sin(angle)}});
        }
    }
    return outline;
}

// Shapes erase under clear polarity; holes then leave what lies below as it
// was, which one coverage byte per vertex can only say by emitting nothing.
bool ShapesAreDark(const GerberProcessState& state) noexcept
{
    return state.polarity != Polarity::Clear;
}

} // namespace

void SkipSummary::Add(std::string_view what, std::size_t line)
{
    const auto [found, added] = index_.try_emplace(std::string(what), entries_.size());
    if (added)
        entries_.push_back(Entry{std::string(what), 0, line});
    ++entries_[found->second].count;
}

void SkipSummary::Write() const
{
    for (const Entry& entry : entries_)
        LogWarning(fmt::format("gerber: {}: {} time{}, first at line {}", entry.what, entry.count,
                               entry.count == 1 ? "" : "s", entry.firstLine));
}

std::size_t SkipSummary::Count(std::string_view what) const noexcept
{
    const auto found = index_.find(std::string(what));
    return found == index_.end() ? 0 : entries_[found->second].count;
}

const Aperture* OperationAperture(GerberProcessState& state)
{
    const auto found = state.apertures.find(state.currentDCode);
    if (found != state.apertures.end())
        return &found->second;
    if (state.currentDCode < 0) {
        state.skipped.Add("skipped operations without a selected aperture", state.line);
    } else {
        const auto unusable = state.unusableApertures.find(state.currentDCode);
        state.skipped.Add(fmt::format("skipped operations with aperture D{}, {}", state.currentDCode,
                                      unusable == state.unusableApertures.end() ? "not defined" : unusable->second),
                          state.line);
    }
    return nullptr;
}

std::int32_t DecimalToInt(std::string_view text)
{
    std::string_view digits = text;
    const bool negative = TakeSign(digits);
    if (digits.empty())
        throw Error(kInvalidNumber);
    for (const char c : digits)
        if (!IsDigit(c))
            throw Error(kInvalidNumber);
    std::int64_t value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            throw Error(kInvalidNumber);
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min())
        throw Error(kInvalidNumber);
    return static_cast<std::int32_t>(value);
}

float DecimalToFloat(std::string_view text)
{
    std::string_view body = text;
    const bool negative = TakeSign(body);
    // digits ['.' digits] | '.' digits
    std::size_t i = 0;
    while (i < body.size() && IsDigit(body[i]))
        ++i;
    const std::size_t integerDigits = i;
    if (i < body.size() && body[i] == '.') {
        ++i;
        const std::size_t fractionStart = i;
        while (i < body.size() && IsDigit(body[i]))
            ++i;
        if (i == fractionStart)
            throw Error(kInvalidNumber);
    } else if (integerDigits == 0) {
        throw Error(kInvalidNumber);
    }
    if (i != body.size())
        throw Error(kInvalidNumber);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value))
        throw Error(kInvalidNumber);
    return negative ? -value : value;
}

float ValueToMM(const GerberProcessState& state, float value)
{
    switch (state.unit) {
    case LengthUnit::Millimetres:
        return value;
    case LengthUnit::Inches: {
        const float inches = value * 0.0254f;
        return inches * 1000.0f;
    }
    case LengthUnit::None:
        break;
    }
    throw Error("a length value was defined but length unit is unknown");
}

float DCoordToNumber(const GerberProcessState& state, std::string_view text, CoordAxis axis)
{
    std::string_view digits = text;
    const bool negative = TakeSign(digits);
    const std::int32_t integerCount = axis == CoordAxis::X ? state.xIntegerDigits : state.yIntegerDigits;
    const std::int32_t decimalCount = axis == CoordAxis::X ? state.xDecimalDigits : state.yDecimalDigits;
    Verify(integerCount >= 0 && decimalCount >= 0,
           "Assertion failed: FS command must appear before a D01, D02 or D03 command.");
    // More digits than the format holds is not a coordinate of this file (read
    // as written it can exceed every float and poison the geometry).
    if (digits.empty() || digits.size() > static_cast<std::size_t>(integerCount + decimalCount))
        throw Error(kInvalidNumber);
    float value = DecimalToFloat(digits);
    value *= kPowersOfTen[decimalCount];
    if (negative)
        value = -value;
    return ValueToMM(state, value);
}

void EmitRegularPolygon(GerberProcessState& state, float radius, int vertexCount, float startAngle, bool dark)
{
    if (!(radius > 0.0f) || vertexCount <= 0)
        return;
    const auto count = static_cast<std::size_t>(vertexCount);
    CheckRoom(state, count);
    GerberGeometry& out = state.output;
    MakeRoom(out, count, 3 * (count > 2 ? count - 2 : 0));
    const std::size_t base = out.positions.size();
    AppendCirclePoints(out, state.currentPoint, radius, startAngle, kTwoPi / static_cast<float>(vertexCount), count,
                       CoverageOf(dark));
    AppendFan(out, base, count);
}

void EmitArcFan(GerberProcessState& state, float radius, int segmentsPerTurn, float startAngle, float endAngle,
                bool dark)
{
    if (!(radius > 0.0f))
        return;
    const float sweep = Sweep(startAngle, endAngle);
    const float vertices = std::ceil(sweep / kTwoPi * static_cast<float>(segmentsPerTurn) - 0.5f);
    if (!(vertices >= 1.0f))
        return;
    const auto count = static_cast<std::size_t>(vertices);
    CheckRoom(state, count);
    // One vertex has no step to take (and the division would be by zero).
    const float step = count > 1 ? sweep / static_cast<float>(count - 1) : 0.0f;
    GerberGeometry& out = state.output;
    MakeRoom(out, count, count > 2 ? 3 * (count - 2) : 0);
    const std::size_t base = out.positions.size();
    AppendCirclePoints(out, state.currentPoint, radius, startAngle, step, count, CoverageOf(dark));
    AppendFan(out, base, count);
}

void EmitOutlineWithHole(GerberProcessState& state, const std::vector<Vector<float, 2>>& outline, float holeRadius,
                         bool dark)
{
    const std::size_t corners = outline.size();
    if (corners < 3)
        return;
    GerberGeometry& out = state.output;
    if (!(holeRadius > 0.0f)) {
        CheckRoom(state, corners);
        MakeRoom(out, corners, 3 * (corners - 2));
        const std::size_t base = out.positions.size();
        for (const Vector<float, 2>& corner : outline) {
            out.positions.push_back(state.currentPoint + corner);
            out.coverage.push_back(CoverageOf(dark));
        }
        AppendFan(out, base, corners);
        return;
    }
    // The ring is sampled along rays from the centre: at every corner of the
    // outline and at the hole's own 64 directions. Along each ray the outline
    // point and the hole point (never beyond the outline) make one pair.
    std::vector<float> angles;
    angles.reserve(corners + kSegmentsPerTurn);
    for (const Vector<float, 2>& corner : outline)
        angles.push_back(Sweep(0.0f, std::atan2(corner.y(), corner.x())));
    for (int k = 0; k < kSegmentsPerTurn; ++k)
        angles.push_back(kTwoPi * static_cast<float>(k) / kSegmentsPerTurn);
    std::sort(angles.begin(), angles.end());
    // A corner on one of the hole's directions is one sample.
    constexpr float kSameDirection = 1e-5f;
    angles.erase(std::unique(angles.begin(), angles.end(),
                             [](float a, float b) { return b - a < kSameDirection; }),
                 angles.end());
    if (angles.size() > 1 && angles.back() > kTwoPi - kSameDirection)
        angles.pop_back();
    const std::size_t samples = angles.size();
    CheckRoom(state, 2 * samples);
    MakeRoom(out, 2 * samples, 6 * samples);
    const std::size_t base = out.positions.size();
    const auto cross = [](Vector<float, 2> a, Vector<float, 2> b) { return a.x() * b.y() - a.y() * b.x(); };
    for (const float angle : angles) {
        const Vector<float, 2> ray{{std::cos(angle), std::sin(angle)}};
        // The outline's edge that the ray crosses: its ends lie on either
        // side of the ray (the most clearly so, against rounding at corners).
        float reach = 0.0f;
        float clearest = -std::numeric_limits<float>::infinity();
        for (std::size_t k = 0; k < corners; ++k) {
            const Vector<float, 2> a = outline[k];
            const Vector<float, 2> b = outline[(k + 1) % corners];
            const Vector<float, 2> edge = b - a;
            const float denominator = cross(ray, edge);
            const float side = std::min(cross(a, ray) / std::hypot(a.x(), a.y()),
                                        cross(ray, b) / std::hypot(b.x(), b.y()));
            if (denominator > 0.0f && side > clearest) {
                clearest = side;
                reach = std::max(0.0f, cross(a, edge) / denominator);
            }
        }
        const float inner = std::min(holeRadius, reach);
        out.positions.push_back(state.currentPoint + ray * reach);
        out.positions.push_back(state.currentPoint + ray * inner);
        out.coverage.push_back(CoverageOf(dark));
        out.coverage.push_back(CoverageOf(dark));
    }
    for (std::size_t k = 0; k < samples; ++k) {
        const auto o = static_cast<std::uint32_t>(base + 2 * k);
        const auto next = static_cast<std::uint32_t>(base + 2 * ((k + 1) % samples));
        out.indices.insert(out.indices.end(), {o, next, next + 1, o, next + 1, o + 1});
    }
}

void EmitArcStroke(GerberProcessState& state, float radius, int segmentsPerTurn, Vector<float, 2> p0,
                   Vector<float, 2> p1, Vector<float, 2> centre, bool dark)
{
    const Vector<float, 2> d0 = p0 - centre;
    const Vector<float, 2> d1 = p1 - centre;
    const float theta0 = std::atan2(d0.y(), d0.x());
    const float theta1 = std::atan2(d1.y(), d1.x());
    const bool clockwise = state.mode == InterpolationMode::Clockwise;
    const float direction = clockwise ? 1.0f : -1.0f;
    float sweep = clockwise ? Sweep(theta0, theta1) : Sweep(theta1, theta0);
    if (!state.singleQuadrant && p0 == p1)
        sweep = kTwoPi;

    state.currentPoint = p0;
    if (clockwise)
        EmitArcFan(state, radius, segmentsPerTurn, theta0 + kPi, theta0, dark);
    else
        EmitArcFan(state, radius, segmentsPerTurn, theta0, theta0 + kPi, dark);
    state.currentPoint = p1;
    if (clockwise)
        EmitArcFan(state, radius, segmentsPerTurn, theta1, theta1 + kPi, dark);
    else
        EmitArcFan(state, radius, segmentsPerTurn, theta1 - kPi, theta1, dark);

    // The body always uses 64 segments per turn. A zero sweep has no body (its
    // radius blend would divide by zero).
    const auto segments = static_cast<int>(std::ceil(sweep / kTwoPi * static_cast<float>(kSegmentsPerTurn)));
    if (segments <= 0 || !(radius > 0.0f))
        return;
    CheckRoom(state, 2 * (static_cast<std::size_t>(segments) + 1));
    const float r0 = std::hypot(d0.x(), d0.y());
    const float r1 = std::hypot(d1.x(), d1.y());
    GerberGeometry& out = state.output;
    MakeRoom(out, 2 * (static_cast<std::size_t>(segments) + 1), 6 * static_cast<std::size_t>(segments));
    const std::size_t base = out.positions.size();
    const auto pairs = static_cast<std::size_t>(segments) + 1;
    out.coverage.resize(base + 2 * pairs, CoverageOf(dark));
    // Directions by turning, as for circles.
    const double step = static_cast<double>(direction) * static_cast<double>(sweep / static_cast<float>(segments));
    const double turnC = std::cos(step);
    const double turnS = std::sin(step);
    double c = std::cos(static_cast<double>(theta0));
    double s = std::sin(static_cast<double>(theta0));
    for (int i = 0; i <= segments; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(segments);
        const float r = (1.0f - t) * r0 + t * r1;
        const Vector<float, 2> unit{{static_cast<float>(c), static_cast<float>(s)}};
        out.positions.push_back(centre + unit * (r + radius));
        out.positions.push_back(centre + unit * (r - radius));
        const double nextC = c * turnC - s * turnS;
        s = c * turnS + s * turnC;
        c = nextC;
    }
    for (int i = 0; i < segments; ++i) {
        const auto o = static_cast<std::uint32_t>(base + 2 * static_cast<std::size_t>(i));
        const std::uint32_t inner = o + 1;
        out.indices.insert(out.indices.end(), {o, o + 2, inner + 2, o, inner + 2, inner});
    }
}

Vector<float, 2> SingleQuadrantCentre(const GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1,
                                      float i, float j)
{
    const bool clockwise = state.mode == InterpolationMode::Clockwise;
    // A quarter turn, with room for the rounding of the file's coordinates.
    constexpr float kQuarterTurn = kHalfPi * 1.001f;
    Vector<float, 2> best = p0 + Vector<float, 2>{{std::abs(i), std::abs(j)}};
    float bestMismatch = std::numeric_limits<float>::infinity();
    bool bestWithinQuarter = false;
    for (const float si : {1.0f, -1.0f}) {
        for (const float sj : {1.0f, -1.0f}) {
            const Vector<float, 2> centre = p0 + Vector<float, 2>{{si * std::abs(i), sj * std::abs(j)}};
            const Vector<float, 2> d0 = p0 - centre;
            const Vector<float, 2> d1 = p1 - centre;
            const float theta0 = std::atan2(d0.y(), d0.x());
            const float theta1 = std::atan2(d1.y(), d1.x());
            const float sweep = clockwise ? Sweep(theta0, theta1) : Sweep(theta1, theta0);
            const bool withinQuarter = sweep <= kQuarterTurn;
            const float mismatch = std::abs(std::hypot(d0.x(), d0.y()) - std::hypot(d1.x(), d1.y()));
            if ((withinQuarter && !bestWithinQuarter) || (withinQuarter == bestWithinQuarter && mismatch < bestMismatch)) {
                best = centre;
                bestMismatch = mismatch;
                bestWithinQuarter = withinQuarter;
            }
        }
    }
    return best;
}

void EmitShape(GerberProcessState& emitter, const Shape& shape)
{
    switch (shape.kind) {
    case Shape::Kind::Flash:
        emitter.currentPoint = shape.p0;
        if (const auto* circle = std::get_if<CircleAperture>(&shape.aperture)) {
            const float radius = circle->diameter / 2.0f;
            // The common round pad without a hole needs no outline of its own.
            if (radius > 0.0f && !(circle->holeDiameter > 0.0f))
                EmitRegularPolygon(emitter, radius, kSegmentsPerTurn, 0.0f, shape.dark);
            else if (radius > 0.0f)
                EmitOutlineWithHole(emitter, RegularOutline(radius, kSegmentsPerTurn, 0.0f),
                                    circle->holeDiameter / 2.0f, shape.dark);
        } else if (const auto* polygon = std::get_if<PolygonAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter,
                                RegularOutline(polygon->outerDiameter / 2.0f, polygon->vertexCount, polygon->startAngle),
                                polygon->holeDiameter / 2.0f, shape.dark);
        } else if (const auto* rectangle = std::get_if<RectangleAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter, RectangleOutline(rectangle->xSize, rectangle->ySize),
                                rectangle->holeDiameter / 2.0f, shape.dark);
        } else if (const auto* oblong = std::get_if<OblongAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter, OblongOutline(oblong->xSize, oblong->ySize), oblong->holeDiameter / 2.0f,
                                shape.dark);
        }
        break;
    case Shape::Kind::Line: {
        const Vector<float, 2> p0 = shape.p0;
        const Vector<float, 2> p1 = shape.p1;
        const float theta = std::atan2(p1.y() - p0.y(), p1.x() - p0.x());
        GerberGeometry& out = emitter.output;
        emitter.currentPoint = p0;
        const std::size_t s0 = out.positions.size();
        EmitArcFan(emitter, shape.radius, kSegmentsPerTurn, theta + kHalfPi, theta - kHalfPi, shape.dark);
        emitter.currentPoint = p1;
        const std::size_t s1 = out.positions.size();
        EmitArcFan(emitter, shape.radius, kSegmentsPerTurn, theta - kHalfPi, theta + kHalfPi, shape.dark);
        const std::size_t e1 = out.positions.size() - 1;
        GrowFor(out.indices, 6);
        out.indices.insert(out.indices.end(),
                           {static_cast<std::uint32_t>(s0), static_cast<std::uint32_t>(s1 - 1),
                            static_cast<std::uint32_t>(s1), static_cast<std::uint32_t>(s0),
                            static_cast<std::uint32_t>(s1), static_cast<std::uint32_t>(e1)});
        break;
    }
    case Shape::Kind::Arc:
        emitter.mode = shape.clockwise ? InterpolationMode::Clockwise : InterpolationMode::CounterClockwise;
        emitter.singleQuadrant = shape.singleQuadrant;
        EmitArcStroke(emitter, shape.radius, kSegmentsPerTurn, shape.p0, shape.p1, shape.centre, shape.dark);
        break;
    }
}

namespace {

// Emits now, or hands the shape to the emitting thread.
void Draw(GerberProcessState& state, const Shape& shape)
{
    if (state.shapes)
        state.shapes->Push(shape);
    else
        EmitShape(state, shape);
}

} // namespace

void Flash(GerberProcessState& state)
{
    const Aperture* aperture = OperationAperture(state);
    if (!aperture)
        return;
    Shape shape;
    shape.kind = Shape::Kind::Flash;
    shape.dark = ShapesAreDark(state);
    shape.p0 = state.currentPoint;
    shape.aperture = *aperture;
    Draw(state, shape);
}

void PlotLine(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1)
{
    if (state.mode != InterpolationMode::Linear)
        return;
    const Aperture* aperture = OperationAperture(state);
    if (!aperture) {
        state.currentPoint = p1;
        return;
    }
    const CircleAperture* circle = StrokeAperture(state, *aperture);
    if (!circle)
        return;
    const float radius = circle->diameter / 2.0f;
    if (radius > 0.0f) {
        Shape shape;
        shape.kind = Shape::Kind::Line;
        shape.dark = ShapesAreDark(state);
        shape.radius = radius;
        shape.p0 = p0;
        shape.p1 = p1;
        Draw(state, shape);
    }
    state.currentPoint = p1;
}

void PlotArc(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, Vector<float, 2> centre)
{
    if (state.mode != InterpolationMode::Clockwise && state.mode != InterpolationMode::CounterClockwise)
        return;
    const Aperture* aperture = OperationAperture(state);
    if (!aperture) {
        state.currentPoint = p1;
        return;
    }
    const CircleAperture* circle = StrokeAperture(state, *aperture);
    if (!circle)
        return;
    Shape shape;
    shape.kind = Shape::Kind::Arc;
    shape.dark = ShapesAreDark(state);
    shape.clockwise = state.mode == InterpolationMode::Clockwise;
    shape.singleQuadrant = state.singleQuadrant;
    shape.radius = circle->diameter / 2.0f;
    shape.p0 = p0;
    shape.p1 = p1;
    shape.centre = centre;
    Draw(state, shape);
    state.currentPoint = p1;
}

ShapePipeline::ShapePipeline(GerberGeometry& output) : emitter_(output)
{
    worker_ = std::thread([this] { WorkerMain(); });
}

ShapePipeline::~ShapePipeline()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void ShapePipeline::Push(const Shape& shape)
{
    filling_.push_back(shape);
    if (filling_.size() >= kBatch)
        HandOver();
}

void ShapePipeline::HandOver()
{
    std::unique_lock lock(mutex_);
    // At most one batch waits: memory stays bounded whatever the file's size.
    changed_.wait(lock, [&] { return pending_.empty() || failure_; });
    if (failure_)
        std::rethrow_exception(failure_);
    pending_.swap(filling_);
    filling_.clear();
    lock.unlock();
    changed_.notify_all();
}

void ShapePipeline::Finish()
{
    if (!filling_.empty())
        HandOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return (pending_.empty() && !emitting_) || failure_; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void ShapePipeline::WorkerMain()
{
    pthread_setname_np(pthread_self(), "gerber-emit");
    std::vector<Shape> batch;
    batch.reserve(kBatch);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !pending_.empty() || stopping_; });
            if (pending_.empty())
                return;
            batch.swap(pending_);
            emitting_ = true;
        }
        changed_.notify_all();
        std::exception_ptr failure;
        try {
            for (const Shape& shape : batch)
                EmitShape(emitter_, shape);
        } catch (...) {
            // The last catch of the thread: the failure (a layer past the
            // vertex limit, memory) goes to the reading thread.
            failure = std::current_exception();
        }
        batch.clear();
        {
            const std::lock_guard lock(mutex_);
            emitting_ = false;
            if (failure)
                failure_ = failure;
        }
        changed_.notify_all();
        if (failure)
            return;
    }
}

void AdviseHugePages(void* data, std::size_t bytes) noexcept
{
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

} // namespace qel::gerber_impl
