#include "SDX/App/Gerber/GerberProcessing.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Util/Text.hpp"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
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

using Point = Vector<float, 2>;

// The sweep from start to end, brought into [0, 2π).
float Sweep(float from, float to) noexcept
{
    float sweep = std::fmod(to - from, kTwoPi);
    if (sweep < 0.0f)
        sweep += kTwoPi;
    return sweep;
}

// Starts a shape of count points whose strip begins with first: checks the
// limit, then either starts a run (a new polarity) or joins the shape to the
// last one by repeating that one's last point and first. False, with
// nothing appended, for a shape of fewer than three points (no area).
bool BeginShape(GerberProcessState& state, std::size_t count, Point first, bool dark)
{
    if (count < 3)
        return false;
    GerberGeometry& out = state.output;
    const bool joined = !out.runs.empty() && out.runs.back().dark == dark;
    if (out.strip.size() + count + (joined ? 2 : 0) > state.maxVertices)
        throw Error(fmt::format("the Gerber file makes more than {} vertices, too many to draw", state.maxVertices));
    if (joined) {
        const Point last = out.strip.back();
        out.strip.push_back(last);
        out.strip.push_back(first);
    } else {
        out.runs.push_back({static_cast<std::uint32_t>(out.strip.size()), dark});
    }
    return true;
}

// A convex outline (in order round it) at offset, as a strip that zigzags
// between its two sides: 0, 1, n-1, 2, n-2, ...
void AppendConvex(GerberProcessState& state, std::span<const Point> outline, Point offset, bool dark)
{
    const std::size_t n = outline.size();
    if (n < 3 || !BeginShape(state, n, offset + outline[0], dark))
        return;
    GerberPoints& strip = state.output.strip;
    strip.push_back(offset + outline[0]);
    for (std::size_t lo = 1, hi = n - 1; lo <= hi; ++lo, --hi) {
        strip.push_back(offset + outline[lo]);
        if (lo != hi)
            strip.push_back(offset + outline[hi]);
    }
}

// Replaces points with count offsets radius·(cos a, sin a), a going from
// start by step. Successive directions come from turning the first by the
// step in double precision, which stays within a few ulps over a full turn
// and saves two transcendental calls per point (most of a layer's points are
// on caps and circles).
void CirclePoints(std::vector<Point>& points, float radius, double start, double step, std::size_t count)
{
    points.resize(count);
    double c = std::cos(start);
    double s = std::sin(start);
    const double turnC = std::cos(step);
    const double turnS = std::sin(step);
    const double r = radius;
    for (Point& point : points) {
        point = Point{{static_cast<float>(r * c), static_cast<float>(r * s)}};
        const double nextC = c * turnC - s * turnS;
        s = c * turnS + s * turnC;
        c = nextC;
    }
}

// Strokes draw only with circles; the others are counted and draw nothing.
const CircleAperture* StrokeAperture(GerberProcessState& state, const Aperture& aperture)
{
    if (const auto* circle = std::get_if<CircleAperture>(&aperture))
        return circle;
    ++state.report.nonRoundStrokes;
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
    const int halfTurnSegments = SegmentsFor(radius, kPi);
    std::vector<Vector<float, 2>> outline;
    outline.reserve(2 * (static_cast<std::size_t>(halfTurnSegments) + 1));
    // The first half disc is centred on the positive side of the long axis.
    const float first = wide ? -kHalfPi : 0.0f;
    for (int end = 0; end < 2; ++end) {
        const float sign = end == 0 ? 1.0f : -1.0f;
        const Vector<float, 2> centre = wide ? Vector<float, 2>{{sign * offset, 0.0f}}
                                             : Vector<float, 2>{{0.0f, sign * offset}};
        for (int k = 0; k <= halfTurnSegments; ++k) {
            const float angle = first + kPi * static_cast<float>(end)
                              + kPi * static_cast<float>(k) / static_cast<float>(halfTurnSegments);
            outline.push_back(centre + Vector<float, 2>{{radius * std::cos(angle), radius * std::sin(angle)}});
        }
    }
    return outline;
}

// Shapes erase under clear polarity; holes then leave what lies below as it
// was, which a run of one polarity can only say by emitting nothing.
bool ShapesAreDark(const GerberProcessState& state) noexcept
{
    return state.polarity != Polarity::Clear;
}

} // namespace

std::string PrintableText(std::string_view text)
{
    return QuotedText(text, kQuotedBytes);
}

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
        LogWarning(fmt::format("gerber: {}: {} time{}, first at line {}", PrintableText(entry.what), entry.count,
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
        ++state.report.otherSkipped;
        state.skipped.Add("skipped operations without a selected aperture", state.line);
    } else {
        const auto unusable = state.unusableApertures.find(state.currentDCode);
        const std::string_view reason
            = unusable == state.unusableApertures.end() ? std::string_view() : std::string_view(unusable->second);
        if (reason == kMacroAperture)
            ++state.report.macroPads;
        else if (reason == kRectangularHole)
            ++state.report.rectangularHoleOperations;
        else if (reason == kBlockAperture)
            ++state.report.blockApertureOperations;
        else
            ++state.report.otherSkipped;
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

bool ModalCodes::Add(int number) noexcept
{
    switch (number) {
    case 1:
        mode = InterpolationMode::Linear;
        return true;
    case 2:
        mode = InterpolationMode::Clockwise;
        return true;
    case 3:
        mode = InterpolationMode::CounterClockwise;
        return true;
    case 74:
        singleQuadrant = true;
        return true;
    case 75:
        singleQuadrant = false;
        return true;
    default:
        return false;
    }
}

void ModalCodes::Add(const ModalCodes& later) noexcept
{
    if (later.mode != InterpolationMode::NotSet)
        mode = later.mode;
    if (later.singleQuadrant)
        singleQuadrant = later.singleQuadrant;
}

// While the point is unknown, a further block that cannot be read loses
// nothing more: the first one is the one to name.
void LosePoint(GerberProcessState& state, std::size_t line) noexcept
{
    if (state.pointKnown) {
        state.pointLostLine = line;
        state.pointLossReported = false;
    }
    state.pointKnown = false;
}

void ApplyModalCodes(GerberProcessState& state, const ModalCodes& codes) noexcept
{
    if (codes.mode != InterpolationMode::NotSet)
        state.mode = codes.mode;
    if (codes.singleQuadrant) {
        state.singleQuadrant = *codes.singleQuadrant;
        state.quadrantSet = true;
    }
}

void ReadCoordinateFormat(GerberProcessState& state, std::string_view text)
{
    const auto unsupported = [&] {
        // A token may run over lines and pages: enough of it to find it.
        constexpr std::size_t kShown = 40;
        std::string shown = PrintableText(text.substr(0, kShown));
        if (text.size() > kShown)
            shown += "...";
        return Error(fmt::format("unsupported coordinate format {}", shown));
    };
    if (!text.starts_with("%FS") || !text.ends_with("*%"))
        throw unsupported();
    std::string_view body = text.substr(3, text.size() - 5);
    const auto take = [&](char letter) {
        if (!body.starts_with(letter))
            return false;
        body.remove_prefix(1);
        return true;
    };
    // Zero omission, then notation; each letter may be left out (the
    // earliest files wrote neither).
    bool trailing = false;
    if (take('T'))
        trailing = true;
    else if (!take('L'))
        take('D'); // no zeros omitted: every digit written, read either way
    if (take('I'))
        throw unsupported(); // incremental coordinates
    take('A');
    std::int32_t digits[2][2] = {{-1, -1}, {-1, -1}};
    while (!body.empty()) {
        const char letter = body.front();
        if (letter == 'X' || letter == 'Y') {
            std::int32_t(&counts)[2] = digits[letter == 'X' ? 0 : 1];
            if (body.size() < 3 || !IsDigit(body[1]) || !IsDigit(body[2]) || counts[0] >= 0)
                throw unsupported();
            counts[0] = body[1] - '0';
            counts[1] = body[2] - '0';
            body.remove_prefix(3);
        } else if (letter == 'N' || letter == 'G' || letter == 'D' || letter == 'M') {
            // Digit counts of block numbers, G and D codes, M codes.
            if (body.size() < 2 || !IsDigit(body[1]))
                throw unsupported();
            body.remove_prefix(2);
        } else {
            throw unsupported();
        }
    }
    if (digits[0][0] < 0 || digits[1][0] < 0 || digits[0][0] + digits[0][1] == 0 || digits[1][0] + digits[1][1] == 0)
        throw unsupported();
    state.xIntegerDigits = digits[0][0];
    state.xDecimalDigits = digits[0][1];
    state.yIntegerDigits = digits[1][0];
    state.yDecimalDigits = digits[1][1];
    state.trailingZerosOmitted = trailing;
}

bool ArcQuadrantGuess(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, float i, float j)
{
    // The end lies on the circle when its distance from the centre is the
    // start's within what rounding the coordinates to the format's last
    // digit can make of it (end, start and offsets each half a unit off: at
    // most about two units, three allowed), and single precision.
    const std::int32_t decimals = std::min(state.xDecimalDigits, state.yDecimalDigits);
    const float unit = ValueToMM(state, kPowersOfTen[std::clamp(decimals, 0, 9)]);
    const auto fits = [&](Vector<float, 2> centre) {
        const Vector<float, 2> d0 = p0 - centre;
        const Vector<float, 2> d1 = p1 - centre;
        const float r0 = std::hypot(d0.x(), d0.y());
        const float r1 = std::hypot(d1.x(), d1.y());
        const float tolerance = std::max({3.0f * unit, 1e-4f, 1e-5f * std::max(r0, r1)});
        return std::abs(r0 - r1) <= tolerance;
    };
    const auto withinQuarter = [&](Vector<float, 2> centre) {
        const Vector<float, 2> d0 = p0 - centre;
        const Vector<float, 2> d1 = p1 - centre;
        const float theta0 = std::atan2(d0.y(), d0.x());
        const float theta1 = std::atan2(d1.y(), d1.x());
        const bool clockwise = state.mode == InterpolationMode::Clockwise;
        return (clockwise ? Sweep(theta0, theta1) : Sweep(theta1, theta0)) <= kHalfPi * 1.001f;
    };
    // Single-quadrant whenever that reading fits, also where the
    // multi-quadrant one would too: the earlier revisions' offsets are
    // unsigned, and then a small arc of a coarse format, a quarter arc whose
    // ends mirror each other and an arc that ends where it starts (a point,
    // not a full circle) fit both.
    // A negative offset exists only in the multi-quadrant reading; the
    // output frame's j is the file's J negated.
    const bool signedOffset = i < 0.0f || j > 0.0f;
    const Vector<float, 2> centre = SingleQuadrantCentre(state, p0, p1, i, j);
    const bool single = !signedOffset && fits(centre) && withinQuarter(centre);
    if (state.guessedArcs.singleQuadrant + state.guessedArcs.multiQuadrant == 0)
        state.guessedArcs.firstLine = state.line;
    ++(single ? state.guessedArcs.singleQuadrant : state.guessedArcs.multiQuadrant);
    return single;
}

void WriteArcQuadrantGuesses(const GerberProcessState& state)
{
    const auto& guessed = state.guessedArcs;
    if (guessed.singleQuadrant + guessed.multiQuadrant == 0)
        return;
    LogWarning(fmt::format("gerber: arcs without a quadrant mode (no G74 or G75 before them), first at line {}: "
                           "{} read single-quadrant (a quarter turn at most, their end on their circle), {} "
                           "multi-quadrant",
                           guessed.firstLine, guessed.singleQuadrant, guessed.multiQuadrant));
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
    throw Error("a length value was defined but length unit is unknown: %MO (MM or IN) is missing before it");
}

float DCoordToNumber(const GerberProcessState& state, std::string_view text, CoordAxis axis)
{
    std::string_view digits = text;
    const bool negative = TakeSign(digits);
    const std::int32_t integerCount = axis == CoordAxis::X ? state.xIntegerDigits : state.yIntegerDigits;
    const std::int32_t decimalCount = axis == CoordAxis::X ? state.xDecimalDigits : state.yDecimalDigits;
    if (integerCount < 0 || decimalCount < 0)
        throw Error("a coordinate before the coordinate format: %FS is missing before it "
                    "(FS command must appear before a D01, D02 or D03 command)");
    // More digits than the format holds is not a coordinate of this file (read
    // as written it can exceed every float and poison the geometry).
    const auto written = static_cast<std::int32_t>(digits.size());
    if (digits.empty() || written > integerCount + decimalCount)
        throw Error(kInvalidNumber);
    float value = DecimalToFloat(digits);
    if (state.trailingZerosOmitted && written < integerCount + decimalCount) {
        // The digits written are the leading ones: the value is theirs
        // followed by the omitted zeros, scaled by the decimal count.
        value = static_cast<float>(static_cast<double>(value) * std::pow(10.0, integerCount - written));
    } else {
        value *= kPowersOfTen[decimalCount];
    }
    if (negative)
        value = -value;
    return ValueToMM(state, value);
}

int SegmentsFor(float radius, float sweep) noexcept
{
    // The angle of a chord whose middle lies the tolerance inside the arc.
    double step = 2.0 * kPi / kMinSegmentsPerTurn;
    if (radius > kGerberChordTolerance)
        step = std::min(step, 2.0 * std::acos(1.0 - static_cast<double>(kGerberChordTolerance) / radius));
    step = std::max(step, 2.0 * kPi / kMaxSegmentsPerTurn);
    // Rounding must not add a segment to a sweep of whole steps.
    const double segments = std::ceil(static_cast<double>(sweep) / step - 1e-6);
    return segments >= 1.0 ? static_cast<int>(segments) : 1;
}

void EmitRegularPolygon(GerberProcessState& state, float radius, int vertexCount, float startAngle, bool dark)
{
    if (!(radius > 0.0f) || vertexCount < 3)
        return;
    CirclePoints(state.scratch, radius, startAngle, 2.0 * kPi / vertexCount, static_cast<std::size_t>(vertexCount));
    AppendConvex(state, state.scratch, state.currentPoint, dark);
}

void EmitOutlineWithHole(GerberProcessState& state, const std::vector<Vector<float, 2>>& outline, float holeRadius,
                         int holeDirections, bool dark)
{
    const std::size_t corners = outline.size();
    if (corners < 3)
        return;
    if (!(holeRadius > 0.0f)) {
        AppendConvex(state, outline, state.currentPoint, dark);
        return;
    }
    // The ring is sampled along rays from the centre: at every corner of the
    // outline and at the hole's own directions. Along each ray the outline
    // point and the hole point (never beyond the outline) make one pair.
    const auto directions = static_cast<std::size_t>(std::max(holeDirections, 3));
    std::vector<float> angles;
    angles.reserve(corners + directions);
    for (const Vector<float, 2>& corner : outline)
        angles.push_back(Sweep(0.0f, std::atan2(corner.y(), corner.x())));
    for (std::size_t k = 0; k < directions; ++k)
        angles.push_back(kTwoPi * static_cast<float>(k) / static_cast<float>(directions));
    std::sort(angles.begin(), angles.end());
    // A corner on one of the hole's directions is one sample.
    constexpr float kSameDirection = 1e-5f;
    angles.erase(std::unique(angles.begin(), angles.end(),
                             [](float a, float b) { return b - a < kSameDirection; }),
                 angles.end());
    if (angles.size() > 1 && angles.back() > kTwoPi - kSameDirection)
        angles.pop_back();
    const auto cross = [](Vector<float, 2> a, Vector<float, 2> b) { return a.x() * b.y() - a.y() * b.x(); };
    // Outer and inner point of each ray, in turn: the ring's strip, closed
    // by its first pair again.
    std::vector<Point>& ring = state.scratch;
    ring.clear();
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
        ring.push_back(state.currentPoint + ray * reach);
        ring.push_back(state.currentPoint + ray * inner);
    }
    ring.push_back(ring[0]);
    ring.push_back(ring[1]);
    if (BeginShape(state, ring.size(), ring[0], dark))
        state.output.strip.append(ring);
}

void EmitLineStroke(GerberProcessState& state, float radius, Vector<float, 2> p0, Vector<float, 2> p1, bool dark)
{
    if (!(radius > 0.0f))
        return;
    // The half disc behind p0 from the left of the direction to its right,
    // then the one ahead of p1 back to the left: a convex outline in order.
    const double theta = std::atan2(p1.y() - p0.y(), p1.x() - p0.x());
    const int segments = SegmentsFor(radius, kPi);
    const auto points = static_cast<std::size_t>(segments) + 1;
    std::vector<Point>& outline = state.scratch;
    CirclePoints(outline, radius, theta + kHalfPi, kPi / segments, points);
    outline.resize(2 * points);
    for (std::size_t k = 0; k < points; ++k) {
        outline[points + k] = p1 - outline[k];
        outline[k] = p0 + outline[k];
    }
    AppendConvex(state, outline, Point{}, dark);
}

void EmitArcStroke(GerberProcessState& state, float radius, Vector<float, 2> p0, Vector<float, 2> p1,
                   Vector<float, 2> centre, bool dark)
{
    if (!(radius > 0.0f))
        return;
    const Vector<float, 2> d0 = p0 - centre;
    const Vector<float, 2> d1 = p1 - centre;
    const float theta0 = std::atan2(d0.y(), d0.x());
    const float theta1 = std::atan2(d1.y(), d1.x());
    const bool clockwise = state.mode == InterpolationMode::Clockwise;
    const double direction = clockwise ? 1.0 : -1.0;
    float sweep = clockwise ? Sweep(theta0, theta1) : Sweep(theta1, theta0);
    if (!state.singleQuadrant && p0 == p1)
        sweep = kTwoPi;
    const float r0 = std::hypot(d0.x(), d0.y());
    const float r1 = std::hypot(d1.x(), d1.y());
    // A zero sweep has no band: the pairs at the two ends only.
    const int segments = sweep > 0.0f ? SegmentsFor(std::max(r0, r1) + radius, sweep) : 1;
    const int capSegments = SegmentsFor(radius, kPi);
    const auto pairs = static_cast<std::size_t>(segments) + 1;
    const auto capInterior = static_cast<std::size_t>(capSegments) - 1;

    // One strip: the half disc behind p0 ending on the band's first pair
    // (inner, outer), the band's pairs, then the half disc ahead of p1
    // starting from its last pair. A half disc's points zigzag from its
    // diameter outwards.
    std::vector<Point>& strip = state.scratch;
    strip.resize(2 * capInterior + 2 * pairs);
    Point* band = strip.data() + capInterior;
    const double step = direction * static_cast<double>(sweep) / segments;
    const double turnC = std::cos(step);
    const double turnS = std::sin(step);
    double c = std::cos(static_cast<double>(theta0));
    double s = std::sin(static_cast<double>(theta0));
    for (std::size_t i = 0; i < pairs; ++i) {
        // The last pair from the end itself, not the sum of the turns.
        if (i + 1 == pairs) {
            c = std::cos(static_cast<double>(theta1));
            s = std::sin(static_cast<double>(theta1));
        }
        const float t = static_cast<float>(i) / static_cast<float>(segments);
        const float r = (1.0f - t) * r0 + t * r1;
        const Point unit{{static_cast<float>(c), static_cast<float>(s)}};
        band[2 * i] = centre + unit * (r - radius);
        band[2 * i + 1] = centre + unit * (r + radius);
        const double nextC = c * turnC - s * turnS;
        s = c * turnS + s * turnC;
        c = nextC;
    }
    // Cap points k = 1 .. capSegments - 1 turned from the outer point about
    // the cap's centre (the middle of its pair): behind the start against
    // the direction of travel, ahead of the end with it.
    const auto capPoint = [&](const Point& inner, const Point& outer, double turn, std::size_t k) {
        const Point middle = (inner + outer) * 0.5f;
        const Point arm = outer - middle;
        const double angle = turn * static_cast<double>(k) * kPi / capSegments;
        const double ca = std::cos(angle);
        const double sa = std::sin(angle);
        return middle + Point{{static_cast<float>(arm.x() * ca - arm.y() * sa),
                               static_cast<float>(arm.x() * sa + arm.y() * ca)}};
    };
    // Behind the start, reversed: ..., c[2], c[n-1], c[1] before (inner,
    // outer) = (c[n], c[0]).
    std::size_t at = capInterior;
    for (std::size_t lo = 1, hi = capInterior; lo <= hi; ++lo, --hi) {
        strip[--at] = capPoint(band[0], band[1], -direction, lo);
        if (lo != hi)
            strip[--at] = capPoint(band[0], band[1], -direction, hi);
    }
    // Ahead of the end, after (inner, outer) = (d[n], d[0]): d[n-1], d[1],
    // d[n-2], d[2], ...
    at = capInterior + 2 * pairs;
    const Point& endInner = band[2 * pairs - 2];
    const Point& endOuter = band[2 * pairs - 1];
    for (std::size_t lo = 1, hi = capInterior; lo <= hi; ++lo, --hi) {
        strip[at++] = capPoint(endInner, endOuter, direction, hi);
        if (lo != hi)
            strip[at++] = capPoint(endInner, endOuter, direction, lo);
    }
    if (BeginShape(state, strip.size(), strip[0], dark))
        state.output.strip.append(strip);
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
            const int segments = SegmentsFor(radius, kTwoPi);
            // The common round pad without a hole needs no outline of its own.
            if (radius > 0.0f && !(circle->holeDiameter > 0.0f))
                EmitRegularPolygon(emitter, radius, segments, 0.0f, shape.dark);
            else if (radius > 0.0f)
                EmitOutlineWithHole(emitter, RegularOutline(radius, segments, 0.0f), circle->holeDiameter / 2.0f,
                                    segments, shape.dark);
        } else if (const auto* polygon = std::get_if<PolygonAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter,
                                RegularOutline(polygon->outerDiameter / 2.0f, polygon->vertexCount, polygon->startAngle),
                                polygon->holeDiameter / 2.0f, SegmentsFor(polygon->holeDiameter / 2.0f, kTwoPi),
                                shape.dark);
        } else if (const auto* rectangle = std::get_if<RectangleAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter, RectangleOutline(rectangle->xSize, rectangle->ySize),
                                rectangle->holeDiameter / 2.0f, SegmentsFor(rectangle->holeDiameter / 2.0f, kTwoPi),
                                shape.dark);
        } else if (const auto* oblong = std::get_if<OblongAperture>(&shape.aperture)) {
            EmitOutlineWithHole(emitter, OblongOutline(oblong->xSize, oblong->ySize), oblong->holeDiameter / 2.0f,
                                SegmentsFor(oblong->holeDiameter / 2.0f, kTwoPi), shape.dark);
        }
        break;
    case Shape::Kind::Line:
        EmitLineStroke(emitter, shape.radius, shape.p0, shape.p1, shape.dark);
        break;
    case Shape::Kind::Arc:
        emitter.mode = shape.clockwise ? InterpolationMode::Clockwise : InterpolationMode::CounterClockwise;
        emitter.singleQuadrant = shape.singleQuadrant;
        EmitArcStroke(emitter, shape.radius, shape.p0, shape.p1, shape.centre, shape.dark);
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
    shape.line = state.line;
    Draw(state, shape);
}

void PlotLine(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1)
{
    // Drawn or not, the stroke ends at p1: the next one starts there, never
    // from a point left behind.
    state.currentPoint = p1;
    if (state.mode != InterpolationMode::Linear)
        return;
    const Aperture* aperture = OperationAperture(state);
    if (!aperture)
        return;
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
        shape.line = state.line;
        Draw(state, shape);
    }
}

void PlotArc(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, Vector<float, 2> centre,
             bool singleQuadrant)
{
    state.currentPoint = p1;
    if (state.mode != InterpolationMode::Clockwise && state.mode != InterpolationMode::CounterClockwise)
        return;
    const Aperture* aperture = OperationAperture(state);
    if (!aperture)
        return;
    const CircleAperture* circle = StrokeAperture(state, *aperture);
    if (!circle)
        return;
    Shape shape;
    shape.kind = Shape::Kind::Arc;
    shape.dark = ShapesAreDark(state);
    shape.clockwise = state.mode == InterpolationMode::Clockwise;
    shape.singleQuadrant = singleQuadrant;
    shape.radius = circle->diameter / 2.0f;
    shape.p0 = p0;
    shape.p1 = p1;
    shape.centre = centre;
    shape.line = state.line;
    Draw(state, shape);
}

ShapePipeline::ShapePipeline(GerberGeometry& output) : emitter_(output)
{
    worker_ = WorkerThread("SDX2: Gerber Emitter", [this](std::stop_token stop) { WorkerMain(stop); });
}

// The worker, declared last, is stopped and joined first.
ShapePipeline::~ShapePipeline() = default;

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

std::size_t ShapePipeline::FailureLine()
{
    const std::lock_guard lock(mutex_);
    return failureLine_;
}

void ShapePipeline::WorkerMain(std::stop_token stop)
{
    std::vector<Shape> batch;
    batch.reserve(kBatch);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A batch handed over before the stop is still emitted.
            changed_.wait(lock, stop, [&] { return !pending_.empty(); });
            if (pending_.empty())
                return;
            batch.swap(pending_);
            emitting_ = true;
        }
        changed_.notify_all();
        std::exception_ptr failure;
        std::size_t line = 0;
        try {
            for (const Shape& shape : batch) {
                line = shape.line;
                EmitShape(emitter_, shape);
            }
        } catch (...) {
            // A failure of the emitting (a layer past the vertex limit,
            // memory) goes to the reading thread, which rethrows it.
            failure = std::current_exception();
        }
        batch.clear();
        {
            const std::lock_guard lock(mutex_);
            emitting_ = false;
            if (failure) {
                failure_ = failure;
                failureLine_ = line;
            }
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

namespace qel {

void GerberPoints::Open()
{
    if (blocks_.empty() || blocks_.back().size() == kBlockPoints) {
        blocks_.emplace_back();
        // Past the first, a block is taken whole: it is filled anyway.
        if (blocks_.size() > 1)
            blocks_.back().reserve(kBlockPoints);
    }
    std::vector<Point>& block = blocks_.back();
    if (block.size() == block.capacity())
        block.reserve(std::min(kBlockPoints, std::max<std::size_t>(256, 2 * block.capacity())));
}

void GerberPoints::push_back(Point point)
{
    Open();
    blocks_.back().push_back(point);
    ++size_;
}

void GerberPoints::append(std::span<const Point> points)
{
    while (!points.empty()) {
        Open();
        std::vector<Point>& block = blocks_.back();
        const std::size_t n = std::min(points.size(), block.capacity() - block.size());
        block.insert(block.end(), points.begin(), points.begin() + static_cast<std::ptrdiff_t>(n));
        size_ += n;
        points = points.subspan(n);
    }
}

std::size_t GerberPoints::CapacityBytes() const noexcept
{
    std::size_t points = 0;
    for (const std::vector<Point>& block : blocks_)
        points += block.capacity();
    return points * sizeof(Point) + blocks_.capacity() * sizeof(blocks_[0]);
}

bool operator==(const GerberPoints& a, const GerberPoints& b) noexcept
{
    return a.size_ == b.size_ && a.blocks_ == b.blocks_;
}

} // namespace qel
