#pragma once

#include "SDX/App/Gerber/Gerber.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

// The executing half of the Gerber reader: processing state, apertures,
// number readers and the emitters of triangles. The tree walk that drives
// them is in Gerber.cpp. All geometry is single precision; curves use 64
// segments per full turn.
namespace qel::gerber_impl {

// Lengths in millimetres.
struct CircleAperture {
    float diameter = 0.0f;
    float holeDiameter = 0.0f; // 0 = none
};
struct RectangleAperture {
    float xSize = 0.0f;
    float ySize = 0.0f;
    float holeDiameter = 0.0f;
};
struct OblongAperture {
    float xSize = 0.0f;
    float ySize = 0.0f;
    float holeDiameter = 0.0f;
};
struct PolygonAperture {
    float outerDiameter = 0.0f;
    std::int32_t vertexCount = 0;
    float startAngle = 0.0f; // radians, output frame (Y down)
    float holeDiameter = 0.0f;
};
using Aperture = std::variant<CircleAperture, RectangleAperture, OblongAperture, PolygonAperture>;

enum class LengthUnit : std::int32_t { None = 0, Millimetres = 1, Inches = 2 };
enum class Polarity : std::int32_t { NotSet = 0, Dark = 1, Clear = 2 };
enum class InterpolationMode : std::int32_t { NotSet = 0, Linear = 1, Clockwise = 2, CounterClockwise = 3 };

// Which FS digit counts apply: X for X and I values, Y for Y and J values.
enum class CoordAxis { X, Y };

// The largest polygon vertex count accepted: far beyond any real aperture,
// small enough that one definition cannot make a flash allocate without end.
inline constexpr std::int32_t kMaxPolygonVertices = 1000;
// Segments per full turn of circles, caps and arc bodies.
inline constexpr int kSegmentsPerTurn = 64;
// The most vertices one read may emit (about 0.7 GB with their indices):
// ten times what a dense 10 MB layer makes, while a few megabytes of crafted
// flashes of 1000-vertex polygons would otherwise ask for many gigabytes.
inline constexpr std::size_t kMaxVertices = std::size_t{1} << 25;

// Everything modal within one call; never carried to another.
struct GerberProcessState {
    explicit GerberProcessState(GerberGeometry& geometry) noexcept : output(geometry) {}

    GerberGeometry& output;
    std::int32_t xIntegerDigits = -1; // -1 until FS
    std::int32_t xDecimalDigits = -1;
    std::int32_t yIntegerDigits = -1;
    std::int32_t yDecimalDigits = -1;
    LengthUnit unit = LengthUnit::None;
    Polarity polarity = Polarity::NotSet;
    InterpolationMode mode = InterpolationMode::NotSet;
    std::int32_t currentDCode = -1;
    Vector<float, 2> currentPoint{}; // millimetres, output frame
    std::unordered_map<std::int32_t, Aperture> apertures;
    // D-codes defined by an aperture macro, which is not drawn: operations
    // with them are skipped (today's CAD tools make most SMD pads so), with
    // one warning per D-code. Defining the D-code anew ends that.
    std::unordered_set<std::int32_t> macroApertures;
    std::unordered_set<std::int32_t> warnedMacroApertures;
    // Emitting past this many positions is an error (kMaxVertices; tests
    // lower it).
    std::size_t maxVertices = kMaxVertices;
};

// True, after a warning the first time, when the current D-code names a
// macro aperture: the operation draws nothing and, for strokes, the current
// point moves on as if it had drawn.
bool SkipMacroAperture(GerberProcessState& state);

// The whole text: an optional sign ('-' or '+') and decimal digits within
// int32. Anything else throws qel::Error "encountered invalid numeric format".
std::int32_t DecimalToInt(std::string_view text);
// The whole text: an optional sign, digits, an optional fraction ("1", "1.5",
// ".5"), no exponent; finite. Otherwise the same error.
float DecimalToFloat(std::string_view text);

template <typename T>
T DecimalToNum(std::string_view text);
template <>
inline std::int32_t DecimalToNum<std::int32_t>(std::string_view text)
{
    return DecimalToInt(text);
}
template <>
inline float DecimalToNum<float>(std::string_view text)
{
    return DecimalToFloat(text);
}

// A length in the file's unit to millimetres; throws qel::Error "a length
// value was defined but length unit is unknown" before MO.
float ValueToMM(const GerberProcessState& state, float value);

// An INTEGER coordinate token's text (sign, then digits with leading zeros
// omitted) to millimetres under the FS format of the axis. Throws before FS,
// and as a malformed number when the text has no digits or more digits than
// the format's integer and decimal counts together.
float DCoordToNumber(const GerberProcessState& state, std::string_view text, CoordAxis axis);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
// with huge pages when it faults them in; a hint only, for buffers of many
// megabytes that are about to be filled: taking a hundred megabytes of fresh
// memory in 4 KiB pages costs more than computing what goes into it.
void AdviseHugePages(void* data, std::size_t bytes) noexcept;

// Room for at least extra more elements, at least doubling the capacity as
// push_back would; a large new buffer is advised before anything is copied
// into it.
template <typename T>
void GrowFor(std::vector<T>& buffer, std::size_t extra)
{
    const std::size_t needed = buffer.size() + extra;
    if (needed <= buffer.capacity())
        return;
    const std::size_t capacity = std::max(needed, 2 * buffer.capacity());
    constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;
    if (capacity * sizeof(T) < kLargeBuffer) {
        buffer.reserve(capacity);
        return;
    }
    std::vector<T> larger;
    larger.reserve(capacity);
    AdviseHugePages(larger.data(), capacity * sizeof(T));
    larger.insert(larger.end(), buffer.begin(), buffer.end());
    buffer.swap(larger);
}

// Emitters: append positions, coverage and indices at the current point.
void EmitRegularPolygon(GerberProcessState& state, float radius, int vertexCount, float startAngle, bool dark);
void EmitArcFan(GerberProcessState& state, float radius, int segmentsPerTurn, float startAngle, float endAngle,
                bool dark);
void EmitArcStroke(GerberProcessState& state, float radius, int segmentsPerTurn, Vector<float, 2> p0,
                   Vector<float, 2> p1, Vector<float, 2> centre, bool dark);

// Operations with the current aperture; throw qel::Error "Failed to flash:
// no aperture specified or aperture has not been defined" without one.
void Flash(GerberProcessState& state);
void PlotLine(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1);
void PlotArc(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, Vector<float, 2> centre);

// The first stages of ProcessGerber alone, as it runs them (same input
// stream, token factory and prediction), for measuring where reading spends
// its time: the number of tokens lexed; the number of top-level commands
// parsed. Text that is not UTF-8 throws as ProcessGerber does.
std::size_t LexGerber(std::string_view text);
std::size_t ParseGerber(std::string_view text);

} // namespace qel::gerber_impl
