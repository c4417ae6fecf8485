#pragma once

#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

// The executing half of the Gerber reader: processing state, apertures,
// number readers and the emitters of triangles. The commands that drive
// them are executed in GerberCommands.cpp. All geometry is single precision;
// curves are cut into as many segments as keep their chords within
// kGerberChordTolerance.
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

// The modes a run of G codes sets: G01, G02, G03 the interpolation, G74 and
// G75 the quadrant mode, the last code of each kind winning. The one place
// where these codes get their meaning: both readers (the block reader and
// the generated recognizers) hand their codes to it.
struct ModalCodes {
    InterpolationMode mode = InterpolationMode::NotSet;
    // G74 (true) or G75 (false); none while neither was written.
    std::optional<bool> singleQuadrant;

    // Adds G<number>; false, with nothing changed, for any other code.
    bool Add(int number) noexcept;
    // Adds codes written after these.
    void Add(const ModalCodes& later) noexcept;
    friend bool operator==(const ModalCodes&, const ModalCodes&) = default;
};

// The largest polygon vertex count accepted: far beyond any real aperture,
// small enough that one definition cannot make a flash allocate without end.
inline constexpr std::int32_t kMaxPolygonVertices = 1000;
// Segments per full turn of a curve, whatever its radius: at least enough
// that a tiny pad stays round, at most what a curve of a metre's radius needs.
inline constexpr int kMinSegmentsPerTurn = 8;
inline constexpr int kMaxSegmentsPerTurn = 1024;
// The most points one read may emit (256 MiB): far more than a dense 10 MB
// layer makes, while a few megabytes of crafted flashes of 1000-vertex
// polygons would otherwise ask for many gigabytes.
inline constexpr std::size_t kMaxVertices = std::size_t{1} << 25;

// The segments for an arc of the given radius and sweep (radians, up to a
// full turn): as few as keep every chord within kGerberChordTolerance of the
// arc, within kMin/kMaxSegmentsPerTurn per turn; at least one.
int SegmentsFor(float radius, float sweep) noexcept;

// The most of the file's text one message or log line quotes: a comment
// of a megabyte is told by its start and its length.
inline constexpr std::size_t kQuotedBytes = 100;

// Text of the file as a message or the log may quote it (qel::QuotedText):
// line breaks and tabs become spaces, and any other control byte (NUL, DEL,
// ...) is shown as its code ("<0x00>"), so that a message is not cut short at
// a NUL nor a log line broken. Other bytes are kept (comments are in their
// tool's code page). Past kQuotedBytes only the length is told.
std::string PrintableText(std::string_view text);

// What a read did not execute or did not draw, one entry per kind in the
// order first met: the log gets one line per kind with its count and first
// file line instead of one line per command (a layer of today's tools holds
// thousands of attributes).
class SkipSummary final {
public:
    void Add(std::string_view what, std::size_t line);
    // One warning per kind: "gerber: {what}: {n} time(s), first at line {l}".
    void Write() const;
    std::size_t Count(std::string_view what) const noexcept;
    bool Empty() const noexcept { return entries_.empty(); }

private:
    struct Entry {
        std::string what;
        std::size_t count = 0;
        std::size_t firstLine = 0;
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

class ShapePipeline;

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
    // G74: each arc spans at most a quarter turn and its centre offsets are
    // unsigned. G75 is multi-quadrant.
    bool singleQuadrant = false;
    // Until a G74 or G75, each arc is read in the quadrant mode its data
    // fits (ArcQuadrantGuess).
    bool quadrantSet = false;
    // From FS: the written digits of a coordinate are its leading ones
    // (trailing zeros omitted) rather than its trailing ones.
    bool trailingZerosOmitted = false;
    std::int32_t currentDCode = -1;
    Vector<float, 2> currentPoint{}; // millimetres, output frame
    // False once a block that could not be read may have moved the point
    // somewhere unknown; an operation that gives both coordinates makes it
    // known again. Nothing is drawn from or at an unknown point.
    bool pointKnown = true;
    // The file line of the block that last lost the point, and whether an
    // operation skipped for that loss has been reported yet.
    std::size_t pointLostLine = 0;
    bool pointLossReported = false;
    // The last operation code (1, 2, 3 for D01, D02, D03; 0 before any):
    // coordinates written without one repeat it.
    int lastOperation = 0;
    // Inside a step and repeat of more than one copy, which is not drawn:
    // until it closes (a new step and repeat closes it too), its operations
    // only move the point; everything else its commands set holds.
    bool inSkippedRepeat = false;
    std::unordered_map<std::int32_t, Aperture> apertures;
    // D-codes defined with an aperture the reader cannot draw (a macro, a
    // rectangular hole), with the reason: operations with them are skipped
    // and counted. Defining the D-code anew ends that.
    std::unordered_map<std::int32_t, std::string> unusableApertures;
    // The first file line of the command being executed.
    std::size_t line = 0;
    std::size_t loggedComments = 0;
    SkipSummary skipped;
    // Arcs read before any G74 or G75, by the quadrant mode chosen for
    // them, and the file line of the first.
    struct {
        std::size_t singleQuadrant = 0;
        std::size_t multiQuadrant = 0;
        std::size_t firstLine = 0;
    } guessedArcs;
    // Emitting past this many positions is an error (kMaxVertices; tests
    // lower it).
    std::size_t maxVertices = kMaxVertices;
    // Where decided shapes go to be emitted; null: emitted at once, into
    // output.
    ShapePipeline* shapes = nullptr;
    // The emitters' working room for a shape's points, kept between shapes.
    std::vector<Vector<float, 2>> scratch;
    // What the geometry leaves out, for the caller.
    GerberReadReport report;
};

// The reasons stored for D-codes of kinds the reader does not draw
// (unusableApertures): a macro, a standard aperture with a rectangular
// hole, an aperture block (%AB).
inline constexpr std::string_view kMacroAperture = "macro aperture, unsupported";
inline constexpr std::string_view kRectangularHole = "rectangular hole, unsupported";
inline constexpr std::string_view kBlockAperture = "aperture block, unsupported";

// A shape the processing has decided on, with everything needed to emit it
// (the state moves on meanwhile): a flash of an aperture at p0, a stroke of
// a circle of the given radius from p0 to p1, or an arc about centre.
struct Shape {
    enum class Kind : std::uint8_t { Flash, Line, Arc };
    Kind kind = Kind::Flash;
    bool dark = true;
    bool clockwise = false;
    bool singleQuadrant = false;
    float radius = 0.0f;
    Vector<float, 2> p0{}, p1{}, centre{};
    Aperture aperture;
    // The file line of the operation, for a failure to emit it.
    std::size_t line = 0;
};

// Appends a shape's strip to emitter.output (emitter.currentPoint, mode
// and quadrant mode are its scratch). Throws qel::Error past maxVertices.
void EmitShape(GerberProcessState& emitter, const Shape& shape);

// Emits shapes on a thread of its own while the reading thread lexes,
// parses and decides the next ones: emitting (trigonometry, fresh memory)
// costs about what parsing does, and the two overlap. Shapes are emitted in
// the order pushed, so the geometry is the same as emitting at once.
//
// Owner and threads: made, pushed to and finished by one reading thread; the
// worker ("SDX2: Gerber Emitter") only emits. Memory stays bounded: at most
// one full batch waits while another is emitted. A failure of the worker is
// rethrown by the next Push or by Finish, and nothing after the failing
// shape is emitted. The destructor stops and joins the worker (shapes not
// yet emitted are dropped: call Finish to have them).
class ShapePipeline final {
public:
    explicit ShapePipeline(GerberGeometry& output);
    ~ShapePipeline();
    ShapePipeline(const ShapePipeline&) = delete;
    ShapePipeline& operator=(const ShapePipeline&) = delete;

    void Push(const Shape& shape);
    // Everything pushed is emitted when it returns.
    void Finish();
    // After a failure of the worker: the file line of the shape it failed
    // on.
    std::size_t FailureLine();

private:
    static constexpr std::size_t kBatch = 2048;
    void HandOver();
    void WorkerMain(std::stop_token stop);

    GerberProcessState emitter_;
    std::vector<Shape> filling_; // reading thread only
    std::mutex mutex_;           // guards the members below
    // Both threads wait on it; the worker also for its stop token, whose
    // request wakes it (hence the _any).
    std::condition_variable_any changed_;
    std::vector<Shape> pending_;
    bool emitting_ = false;
    std::exception_ptr failure_;
    std::size_t failureLine_ = 0;
    // Last: stopped and joined before the members the worker uses go.
    WorkerThread worker_;
};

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

// A block that could not be read on the given file line may have moved the
// point: it is unknown until an operation gives both coordinates.
void LosePoint(GerberProcessState& state, std::size_t line) noexcept;

// Sets the state's modes to the codes written; a quadrant code ends the
// guessing of each arc's quadrant mode.
void ApplyModalCodes(GerberProcessState& state, const ModalCodes& codes) noexcept;

// Reads the coordinate format of an FS token's text ("%FSLAX26Y26*%") into
// the state: leading (L, or no letter) or trailing (T) zeros omitted, or
// none (D); absolute notation (A, or no letter); the X and Y digit counts.
// Digit counts of N, G, D and M (earlier revisions) are accepted and
// ignored. Anything else throws qel::Error "unsupported coordinate format
// {text}".
void ReadCoordinateFormat(GerberProcessState& state, std::string_view text);

// The quadrant mode of an arc from p0 to p1 with the centre offsets (i, j)
// (output frame) in a file that has set none: multi-quadrant when an offset
// is negative in the file (single-quadrant offsets are unsigned), else
// single-quadrant whenever that reading fits (an arc of at most a quarter
// turn with p1 on its circle, within the coordinates' rounding; an arc that
// ends where it starts is a point), multi-quadrant otherwise. Counted in
// guessedArcs.
bool ArcQuadrantGuess(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, float i, float j);
// The one warning about the guesses, when any arc was guessed.
void WriteArcQuadrantGuesses(const GerberProcessState& state);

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

// Emitters: append one shape's strip at the current point (see
// GerberGeometry), nothing for a shape without area. Throw qel::Error past
// maxVertices, before appending anything.
void EmitRegularPolygon(GerberProcessState& state, float radius, int vertexCount, float startAngle, bool dark);
// A convex outline around the current point (offsets from it, in order of
// increasing angle) filled, less a round hole of the given radius at its
// centre sampled in holeDirections directions: the hole is see-through, only
// the ring between outline and hole is emitted, so that what lies under the
// hole stays visible.
void EmitOutlineWithHole(GerberProcessState& state, const std::vector<Vector<float, 2>>& outline, float holeRadius,
                         int holeDirections, bool dark);
// A stroke of a round aperture of the given radius from p0 to p1: the
// rectangle between them and a half disc at each end.
void EmitLineStroke(GerberProcessState& state, float radius, Vector<float, 2> p0, Vector<float, 2> p1, bool dark);
// An arc stroke about centre in the state's direction: a half disc behind
// p0, the band along the arc (its radius blending from p0's to p1's) and a
// half disc ahead of p1. In multi-quadrant mode an arc whose end equals its
// start is a full circle; in single-quadrant mode it has no band.
void EmitArcStroke(GerberProcessState& state, float radius, Vector<float, 2> p0, Vector<float, 2> p1,
                   Vector<float, 2> centre, bool dark);

// The centre of a single-quadrant arc from p0 to p1 with the unsigned
// offsets (i, j) (output frame): of the four signed offsets, the one whose
// arc in the current direction spans at most a quarter turn, the closest
// radii deciding between those that do.
Vector<float, 2> SingleQuadrantCentre(const GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1,
                                      float i, float j);

// Operations with the current aperture. Circle, rectangle, oblong and
// polygon flashes draw (a hole see-through); strokes draw with circles.
// A stroke moves the current point to its end whether it draws or not.
void Flash(GerberProcessState& state);
void PlotLine(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1);
// singleQuadrant: the arc's quadrant mode (an arc whose end equals its
// start is a full circle only in multi-quadrant mode).
void PlotArc(GerberProcessState& state, Vector<float, 2> p0, Vector<float, 2> p1, Vector<float, 2> centre,
             bool singleQuadrant);

// The first stages of ProcessGerber alone, as it runs them (same input
// stream, token factory and prediction), for measuring where reading spends
// its time: the number of tokens lexed; the number of top-level commands
// parsed.
std::size_t LexGerber(std::string_view text);
// How ProcessGerberWith reads: the result is the same either way.
struct GerberReadOptions {
    // The shapes emitted on a thread of their own (ShapePipeline) or at
    // once; ProcessGerber chooses by the text's size.
    bool pipelined = false;
    // Plain blocks read straight from the text (GerberBlockReader.hpp), as
    // ProcessGerber does; false runs every command through the generated
    // recognizers.
    bool plainBlocks = true;
    // Filled with what the geometry leaves out, as ProcessGerber's report.
    GerberReadReport* report = nullptr;
};
// ProcessGerber read as the options say.
void ProcessGerberWith(GerberGeometry& out, std::string_view text, const GerberReadOptions& options);
// From this size on, ProcessGerber emits on a thread of its own: below it,
// starting the thread costs more than the overlap saves.
inline constexpr std::size_t kPipelinedTextBytes = 64 * 1024;
// Plain blocks count as commands.
std::size_t ParseGerber(std::string_view text);

} // namespace qel::gerber_impl
