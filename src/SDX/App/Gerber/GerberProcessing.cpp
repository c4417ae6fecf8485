#include "SDX/App/Gerber/GerberProcessing.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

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
    for (std::size_t k = 1; k + 1 < count; ++k) {
        out.indices.push_back(static_cast<std::uint32_t>(base));
        out.indices.push_back(static_cast<std::uint32_t>(base + k));
        out.indices.push_back(static_cast<std::uint32_t>(base + k + 1));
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
    CheckRoom(state, static_cast<std::size_t>(vertexCount));
    GerberGeometry& out = state.output;
    MakeRoom(out, static_cast<std::size_t>(vertexCount), 3 * static_cast<std::size_t>(std::max(vertexCount - 2, 0)));
    const std::size_t base = out.positions.size();
    const float step = kTwoPi / static_cast<float>(vertexCount);
    float angle = startAngle;
    for (int k = 0; k < vertexCount; ++k) {
        out.positions.push_back(state.currentPoint + Vector<float, 2>{{radius * std::cos(angle), radius * std::sin(angle)}});
        out.coverage.push_back(CoverageOf(dark));
        angle += step;
    }
    AppendFan(out, base, static_cast<std::size_t>(vertexCount));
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
    float angle = startAngle;
    for (std::size_t k = 0; k < count; ++k) {
        out.positions.push_back(state.currentPoint + Vector<float, 2>{{radius * std::cos(angle), radius * std::sin(angle)}});
        out.coverage.push_back(CoverageOf(dark));
        angle += step;
    }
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
    const float step = sweep / static_cast<float>(segments);
    float psi = theta0;
    for (int i = 0; i <= segments; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(segments);
        const float r = (1.0f - t) * r0 + t * r1;
        const Vector<float, 2> unit{{std::cos(psi), std::sin(psi)}};
        out.positions.push_back(centre + unit * (r + radius));
        out.positions.push_back(centre + unit * (r - radius));
        out.coverage.push_back(CoverageOf(dark));
        out.coverage.push_back(CoverageOf(dark));
        psi += direction * step;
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

void Flash(GerberProcessState& state)
{
    const Aperture* aperture = OperationAperture(state);
    if (!aperture)
        return;
    const bool dark = ShapesAreDark(state);
    if (const auto* circle = std::get_if<CircleAperture>(aperture)) {
        const float radius = circle->diameter / 2.0f;
        if (!(radius > 0.0f))
            return;
        EmitOutlineWithHole(state, RegularOutline(radius, kSegmentsPerTurn, 0.0f), circle->holeDiameter / 2.0f, dark);
    } else if (const auto* polygon = std::get_if<PolygonAperture>(aperture)) {
        EmitOutlineWithHole(state,
                            RegularOutline(polygon->outerDiameter / 2.0f, polygon->vertexCount, polygon->startAngle),
                            polygon->holeDiameter / 2.0f, dark);
    } else if (const auto* rectangle = std::get_if<RectangleAperture>(aperture)) {
        EmitOutlineWithHole(state, RectangleOutline(rectangle->xSize, rectangle->ySize),
                            rectangle->holeDiameter / 2.0f, dark);
    } else if (const auto* oblong = std::get_if<OblongAperture>(aperture)) {
        EmitOutlineWithHole(state, OblongOutline(oblong->xSize, oblong->ySize), oblong->holeDiameter / 2.0f, dark);
    }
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
        const bool dark = ShapesAreDark(state);
        const float theta = std::atan2(p1.y() - p0.y(), p1.x() - p0.x());
        GerberGeometry& out = state.output;
        state.currentPoint = p0;
        const std::size_t s0 = out.positions.size();
        EmitArcFan(state, radius, kSegmentsPerTurn, theta + kHalfPi, theta - kHalfPi, dark);
        state.currentPoint = p1;
        const std::size_t s1 = out.positions.size();
        EmitArcFan(state, radius, kSegmentsPerTurn, theta - kHalfPi, theta + kHalfPi, dark);
        const std::size_t e1 = out.positions.size() - 1;
        GrowFor(out.indices, 6);
        out.indices.insert(out.indices.end(),
                           {static_cast<std::uint32_t>(s0), static_cast<std::uint32_t>(s1 - 1),
                            static_cast<std::uint32_t>(s1), static_cast<std::uint32_t>(s0),
                            static_cast<std::uint32_t>(s1), static_cast<std::uint32_t>(e1)});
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
    EmitArcStroke(state, circle->diameter / 2.0f, kSegmentsPerTurn, p0, p1, centre, ShapesAreDark(state));
    state.currentPoint = p1;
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
