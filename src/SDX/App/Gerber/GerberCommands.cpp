#include "SDX/App/Gerber/GerberCommands.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <GerberLexer.h>

#include <fmt/format.h>

#include <source_location>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <typeinfo>

namespace qel::gerber_impl {

namespace {

bool IsConjured(antlr4::tree::TerminalNode* node) noexcept
{
    return dynamic_cast<antlr4::tree::ErrorNode*>(node) != nullptr
        || node->getSymbol()->getTokenIndex() == INVALID_INDEX;
}

// The text of a token that must be really there.
std::string TokenText(antlr4::tree::TerminalNode* node)
{
    if (!node || IsConjured(node))
        throw Error("encountered invalid numeric format");
    return node->getText();
}

std::string StartText(antlr4::ParserRuleContext* context)
{
    if (context->getStart() && context->getStart()->getTokenIndex() != INVALID_INDEX)
        return context->getStart()->getText();
    return "(?)";
}

// The coordinates of an operation, each letter paired with the number after
// it (a position in the list of numbers says nothing: Y100D01* has no X).
struct OperationCoordinates {
    std::optional<std::string> x, y, i, j;
};

antlr4::tree::TerminalNode* AsTerminal(antlr4::tree::ParseTree* child) noexcept
{
    return dynamic_cast<antlr4::tree::TerminalNode*>(child);
}

// Where the number after a coordinate letter goes; none for other tokens.
std::optional<std::string>* CoordinateSlot(OperationCoordinates& coordinates, std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::X:
        return &coordinates.x;
    case GerberLexer::Y:
        return &coordinates.y;
    case GerberLexer::I:
        return &coordinates.i;
    case GerberLexer::J:
        return &coordinates.j;
    default:
        return nullptr;
    }
}

// The number of a modal G code's token (G01*, G01 in an operation's block,
// ..., G75); -1 for any other token. What the number means is ModalCodes'.
int GCodeOfToken(std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::G01:
    case GerberLexer::G01_PREFIX:
        return 1;
    case GerberLexer::G02:
    case GerberLexer::G02_PREFIX:
        return 2;
    case GerberLexer::G03:
    case GerberLexer::G03_PREFIX:
        return 3;
    case GerberLexer::G74:
    case GerberLexer::G74_PREFIX:
        return 74;
    case GerberLexer::G75:
    case GerberLexer::G75_PREFIX:
        return 75;
    default:
        return -1;
    }
}

// An operation parsed as written, read from its tokens in the stream rather
// than from its tree: the tree's children are found by casts, which cost more
// than the rest of the operation. The tokens run from the command's start to
// its stop with nothing between (the lexer skips only line breaks, which
// make no tokens): an interpolation code, letters each followed by its
// number, the operation code.
OperationCoordinates ReadOperationTokens(GerberProcessState& state, antlr4::TokenStream& tokens,
                                         antlr4::ParserRuleContext* operation)
{
    OperationCoordinates coordinates;
    gerber_impl::ModalCodes codes;
    const std::size_t first = operation->getStart()->getTokenIndex();
    const std::size_t last = operation->getStop()->getTokenIndex();
    for (std::size_t k = first; k < last; ++k) {
        antlr4::Token* token = tokens.get(k);
        if (codes.Add(GCodeOfToken(token->getType())))
            continue;
        std::optional<std::string>* slot = CoordinateSlot(coordinates, token->getType());
        if (!slot)
            continue;
        *slot = tokens.get(++k)->getText();
    }
    gerber_impl::ApplyModalCodes(state, codes);
    return coordinates;
}

void ReadCoordinatesInto(OperationCoordinates& coordinates, antlr4::ParserRuleContext* operation)
{
    const auto& children = operation->children;
    for (std::size_t k = 0; k < children.size(); ++k) {
        auto* terminal = AsTerminal(children[k]);
        if (!terminal)
            continue;
        std::optional<std::string>* slot = CoordinateSlot(coordinates, terminal->getSymbol()->getType());
        if (!slot)
            continue;
        auto* number = k + 1 < children.size() ? AsTerminal(children[k + 1]) : nullptr;
        if (!number || number->getSymbol()->getType() != GerberLexer::INTEGER)
            throw Error("encountered invalid numeric format");
        *slot = TokenText(number);
        ++k;
    }
}

// The letters of an operation, also where I and J come before X and Y.
OperationCoordinates ReadCoordinates(antlr4::ParserRuleContext* operation)
{
    OperationCoordinates coordinates;
    ReadCoordinatesInto(coordinates, operation);
    for (antlr4::tree::ParseTree* child : operation->children)
        if (auto* offsetsFirst = dynamic_cast<GerberParser::Offsets_firstContext*>(child))
            ReadCoordinatesInto(coordinates, offsetsFirst);
    return coordinates;
}

// The target of an operation: the current point with the given coordinates
// replaced. Coordinates: OperationCoordinates or a PlainBlock.
template <typename Coordinates>
Vector<float, 2> Target(const GerberProcessState& state, const Coordinates& coordinates)
{
    Vector<float, 2> target = state.currentPoint;
    if (coordinates.x)
        target.x() = gerber_impl::DCoordToNumber(state, *coordinates.x, CoordAxis::X);
    if (coordinates.y)
        target.y() = -gerber_impl::DCoordToNumber(state, *coordinates.y, CoordAxis::Y);
    return target;
}

// A check of what the file says: failing it is the file's fault, not the
// program's, and is reported as such (no assertion report).
void Require(bool condition, std::string_view what, std::source_location where = std::source_location::current())
{
    if (!condition)
        throw Error(what, where);
}

// The D-code of a DCODE token: the decimal number after the 'D'.
std::int32_t DCodeNumber(antlr4::tree::TerminalNode* node)
{
    const std::string text = TokenText(node);
    if (text.size() < 2)
        throw Error("encountered invalid numeric format");
    return gerber_impl::DecimalToNum<std::int32_t>(std::string_view(text).substr(1));
}

// A parameter in millimetres; 0 without conversion when absent.
float LengthParameter(const GerberProcessState& state, antlr4::tree::TerminalNode* node)
{
    if (!node)
        return 0.0f;
    return gerber_impl::ValueToMM(state, gerber_impl::DecimalToNum<float>(TokenText(node)));
}

// The coordinate format of an FS command's text (%FSLAX26Y26*%).
void ProcessFS(GerberProcessState& state, std::string_view text)
{
    gerber_impl::ReadCoordinateFormat(state, text);
    LogSuccess(fmt::format("gerber: fs digit counts x[{}.{}] y[{}.{}]", state.xIntegerDigits,
                           state.xDecimalDigits, state.yIntegerDigits, state.yDecimalDigits));
}

// MO, and the earlier revisions' G70 (inches) and G71 (millimetres).
void SetUnit(GerberProcessState& state, gerber_impl::LengthUnit unit)
{
    state.unit = unit;
    if (unit == gerber_impl::LengthUnit::Millimetres)
        LogSuccess("gerber: using length unit MM (millimeters)");
    else
        LogSuccess("gerber: using length unit IN (inches)");
}

// The polarity of an LP command's text (%LPD*%, %LPC*%).
void SetPolarity(GerberProcessState& state, std::string_view text)
{
    if (text.size() > 3 && text[3] == 'D') {
        state.polarity = gerber_impl::Polarity::Dark;
        LogSuccess("gerber: switched to dark polarity");
    } else {
        state.polarity = gerber_impl::Polarity::Clear;
        LogSuccess("gerber: switched to clear polarity");
    }
}

// A later definition of a D-code replaces the earlier one, whatever it was.
void StoreAperture(GerberProcessState& state, std::int32_t dcode, gerber_impl::Aperture aperture)
{
    state.apertures[dcode] = aperture;
    state.unusableApertures.erase(dcode);
}

// A D-code whose aperture cannot be drawn: operations with it are skipped
// and counted under the reason.
void StoreUnusable(GerberProcessState& state, std::int32_t dcode, std::string reason)
{
    state.apertures.erase(dcode);
    state.unusableApertures[dcode] = std::move(reason);
}

// Older files give a standard aperture a rectangular hole (two sizes after
// the outline's); the reader draws only round holes.
bool HasRectangularHole(GerberProcessState& state, std::int32_t dcode, antlr4::tree::TerminalNode* secondHoleSize)
{
    if (!secondHoleSize)
        return false;
    StoreUnusable(state, dcode, std::string(gerber_impl::kRectangularHole));
    return true;
}

// A rectangle, obround or polygon with a side of size zero outlines
// nothing (a circle of size zero is allowed by the format and draws
// nothing): its D-code is skipped, as an undefined one is, and the layer is
// read on.
bool HasZeroSize(GerberProcessState& state, std::int32_t dcode, float x, float y, std::string_view shape)
{
    if (x > 0.0f && y > 0.0f)
        return false;
    state.skipped.Add(fmt::format("skipped aperture D{} of size zero ({})", dcode, shape), state.line);
    StoreUnusable(state, dcode, fmt::format("{} of size zero", shape));
    return true;
}

void ProcessAdP(GerberProcessState& state, GerberParser::AdPContext* definition)
{
    const std::int32_t dcode = DCodeNumber(definition->DCODE());
    if (HasRectangularHole(state, dcode, definition->DECIMAL(4)))
        return;
    const float diameter = LengthParameter(state, definition->DECIMAL(0));
    const std::int32_t vertices
        = definition->DECIMAL(1) ? gerber_impl::DecimalToNum<std::int32_t>(TokenText(definition->DECIMAL(1))) : 0;
    // Degrees, counterclockwise in the file's frame; fractional values such as
    // 22.5 are common.
    const float rotation
        = definition->DECIMAL(2) ? gerber_impl::DecimalToNum<float>(TokenText(definition->DECIMAL(2))) : 0.0f;
    const float hole = LengthParameter(state, definition->DECIMAL(3));
    Require(diameter >= 0.0f, "polygon size must be > 0.");
    Require(vertices >= 3, "polygon vertex count must be >= 3.");
    Require(vertices <= gerber_impl::kMaxPolygonVertices, "polygon vertex count must be <= 1000.");
    Require(hole >= 0.0f, "circular hole diameter must be non-negative.");
    if (HasZeroSize(state, dcode, diameter, diameter, "polygon"))
        return;
    if (vertices > 12)
        state.skipped.Add("non-standard polygon vertex count > 12 was accepted", state.line);
    constexpr float kRadiansPerDegree = 3.14159265358979323846f / 180.0f;
    StoreAperture(state, dcode, gerber_impl::PolygonAperture{diameter, vertices, -rotation * kRadiansPerDegree, hole});
}

void ProcessAd(GerberProcessState& state, GerberParser::AdContext* definition)
{
    if (auto* circle = dynamic_cast<GerberParser::AdCContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(circle->DCODE());
        if (HasRectangularHole(state, dcode, circle->DECIMAL(2)))
            return;
        const float diameter = LengthParameter(state, circle->DECIMAL(0));
        const float hole = LengthParameter(state, circle->DECIMAL(1));
        Require(diameter >= 0.0f, "circle diameter must be non-negative.");
        Require(hole >= 0.0f, "circular hole diameter must be non-negative.");
        StoreAperture(state, dcode, gerber_impl::CircleAperture{diameter, hole});
    } else if (auto* rectangle = dynamic_cast<GerberParser::AdRContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(rectangle->DCODE());
        if (HasRectangularHole(state, dcode, rectangle->DECIMAL(3)))
            return;
        const float x = LengthParameter(state, rectangle->DECIMAL(0));
        const float y = LengthParameter(state, rectangle->DECIMAL(1));
        const float hole = LengthParameter(state, rectangle->DECIMAL(2));
        Require(x >= 0.0f && y >= 0.0f, "rectangle size must be > 0.");
        if (HasZeroSize(state, dcode, x, y, "rectangle"))
            return;
        Require(hole >= 0.0f, "circular hole diameter must be positive.");
        StoreAperture(state, dcode, gerber_impl::RectangleAperture{x, y, hole});
    } else if (auto* oblong = dynamic_cast<GerberParser::AdOContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(oblong->DCODE());
        if (HasRectangularHole(state, dcode, oblong->DECIMAL(3)))
            return;
        const float x = LengthParameter(state, oblong->DECIMAL(0));
        const float y = LengthParameter(state, oblong->DECIMAL(1));
        const float hole = LengthParameter(state, oblong->DECIMAL(2));
        Require(x >= 0.0f && y >= 0.0f, "round oblong size must be > 0.");
        if (HasZeroSize(state, dcode, x, y, "obround"))
            return;
        Require(hole >= 0.0f, "circular hole diameter must be positive.");
        StoreAperture(state, dcode, gerber_impl::OblongAperture{x, y, hole});
    } else if (auto* polygon = dynamic_cast<GerberParser::AdPContext*>(definition)) {
        ProcessAdP(state, polygon);
    } else if (auto* named = dynamic_cast<GerberParser::AdNamedContext*>(definition)) {
        const std::int32_t dcode = DCodeNumber(named->DCODE());
        state.skipped.Add("ignored aperture macro during load, unsupported", state.line);
        StoreUnusable(state, dcode, std::string(gerber_impl::kMacroAperture));
    }
}

// The operation of a command parsed as written: its only child. Intact
// operations are most of a layer, and asking the context for it searches
// the children with a cast each time.
template <typename Operation>
Operation* OnlyChild(antlr4::ParserRuleContext* command) noexcept
{
    return static_cast<Operation*>(command->children.front());
}

// The interpolation code in an operation's block: its first child when
// there is one.
GerberParser::InterpolationContext* BlockInterpolation(antlr4::ParserRuleContext* operation) noexcept
{
    if (operation->children.empty()
        || &typeid(*operation->children.front()) != &typeid(GerberParser::InterpolationContext))
        return nullptr;
    return static_cast<GerberParser::InterpolationContext*>(operation->children.front());
}

// The modal codes among a context's tokens, in order.
gerber_impl::ModalCodes ModalCodesOf(antlr4::ParserRuleContext* context)
{
    gerber_impl::ModalCodes codes;
    if (!context)
        return codes;
    for (antlr4::tree::ParseTree* child : context->children)
        if (auto* token = AsTerminal(child))
            codes.Add(GCodeOfToken(token->getSymbol()->getType()));
    return codes;
}

// The G codes written in the same block as the operation
// (G02X..Y..I..J..D01*, G75G03X..D01*) set their modes before it, in
// order.
void SetInterpolation(GerberProcessState& state, GerberParser::InterpolationContext* codes)
{
    if (!codes)
        return;
    gerber_impl::ApplyModalCodes(state, ModalCodesOf(codes));
}

constexpr std::string_view kModeNotSet = "interpolation mode not set before the first D01; linear assumed";
constexpr std::string_view kZeroArcOffset = "encountered illegal zero value as a center offset for arc";
constexpr std::string_view kPointLost
    = "skipped operations at a position lost to an unreadable block before them";

// An operation skipped at a point lost to a block that could not be read:
// said in the log, and counted for the caller with the block's line.
void SkipAtLostPoint(GerberProcessState& state)
{
    state.skipped.Add(kPointLost, state.line);
    GerberReadReport& report = state.report;
    if (report.lostPointOperations++ == 0)
        report.lostPointLine = state.pointLostLine;
    if (!state.pointLossReported) {
        state.pointLossReported = true;
        ++report.lostPointBlocks;
    }
}

// Moves the current point to the operation's target: the point with the
// given coordinates replaced. Coordinates: OperationCoordinates or a
// PlainBlock. False when the target is not known (see pointKnown).
template <typename Coordinates>
bool MoveTo(GerberProcessState& state, const Coordinates& coordinates)
{
    state.currentPoint = Target(state, coordinates);
    state.pointKnown = state.pointKnown || (coordinates.x && coordinates.y);
    return state.pointKnown;
}

// D01 to the given coordinates in the current interpolation mode. The point
// moves to the target whether anything is drawn or not.
template <typename Coordinates>
void PlotTo(GerberProcessState& state, const Coordinates& coordinates)
{
    const Vector<float, 2> p0 = state.currentPoint;
    const bool fromKnown = state.pointKnown;
    if (!MoveTo(state, coordinates) || !fromKnown) {
        SkipAtLostPoint(state);
        return;
    }
    const Vector<float, 2> target = state.currentPoint;
    // Files whose only G01 is inside a region, or that have none at all:
    // linear, as the other readers take it.
    if (state.mode == InterpolationMode::NotSet) {
        state.skipped.Add(kModeNotSet, state.line);
        state.mode = InterpolationMode::Linear;
    }
    switch (state.mode) {
    case InterpolationMode::Linear:
        gerber_impl::PlotLine(state, p0, target);
        break;
    case InterpolationMode::Clockwise:
    case InterpolationMode::CounterClockwise: {
        // An omitted offset is 0. An arc without a centre is this one
        // operation's fault, not the layer's.
        const float i = coordinates.i ? gerber_impl::DCoordToNumber(state, *coordinates.i, CoordAxis::X) : 0.0f;
        const float j = coordinates.j ? -gerber_impl::DCoordToNumber(state, *coordinates.j, CoordAxis::Y) : 0.0f;
        if (i == 0.0f && j == 0.0f) {
            state.skipped.Add(kZeroArcOffset, state.line);
            break;
        }
        // Files of the format's earlier revisions that set no quadrant
        // mode: each arc as its data fits.
        const bool single
            = state.quadrantSet ? state.singleQuadrant : gerber_impl::ArcQuadrantGuess(state, p0, target, i, j);
        const Vector<float, 2> centre
            = single ? gerber_impl::SingleQuadrantCentre(state, p0, target, i, j) : p0 + Vector<float, 2>{{i, j}};
        gerber_impl::PlotArc(state, p0, target, centre, single);
        break;
    }
    case InterpolationMode::NotSet:
        break;
    }
}

// D01, D02 or D03 (operation 1, 2, 3) to the coordinates. Inside a step
// and repeat that is not drawn, each only moves the point.
template <typename Coordinates>
void Operate(GerberProcessState& state, int operation, const Coordinates& coordinates)
{
    state.lastOperation = operation;
    ++state.report.operations;
    if (state.inSkippedRepeat) {
        if (operation != 2)
            ++state.report.repeatedOperations;
        MoveTo(state, coordinates);
        return;
    }
    switch (operation) {
    case 1:
        PlotTo(state, coordinates);
        return;
    case 2:
        MoveTo(state, coordinates);
        return;
    default:
        if (MoveTo(state, coordinates))
            gerber_impl::Flash(state);
        else
            SkipAtLostPoint(state);
        return;
    }
}

// Coordinates without an operation code (X..Y..*): the last operation again,
// as the format's earlier revisions define it. Before any operation they
// only move the point.
template <typename Coordinates>
void Repeat(GerberProcessState& state, const Coordinates& coordinates)
{
    if (state.lastOperation == 0) {
        ++state.report.operations;
        state.skipped.Add("coordinates without an operation code before any D01, D02 or D03, read as D02", state.line);
        MoveTo(state, coordinates);
        return;
    }
    Operate(state, state.lastOperation, coordinates);
}

// A region is not drawn, but its contours are operations and codes of the
// file like any other: after it the modes are the last ones set in it, the
// current point is its last point, and coordinates without an operation
// code repeat its last operation. last: the last X and Y written in it.
template <typename Coordinates>
void LeaveRegion(GerberProcessState& state, std::string_view start, const gerber_impl::ModalCodes& codes,
                 int operation, const Coordinates& last)
{
    state.skipped.Add(fmt::format("ignored unimplemented cmd {}", start), state.line);
    ++state.report.regions;
    gerber_impl::ApplyModalCodes(state, codes);
    if (operation != 0)
        state.lastOperation = operation;
    MoveTo(state, last);
}

// A region parsed as written, from its tree: G36, codes and asides,
// contour+, G37, each contour an operation, a code or an aside (a comment, an
// attribute) after another.
void ProcessRegion(GerberProcessState& state, GerberParser::ComREGIONContext* region)
{
    gerber_impl::ModalCodes codes;
    int operation = 0;
    OperationCoordinates last;
    for (antlr4::tree::ParseTree* child : region->children) {
        if (auto* before = dynamic_cast<GerberParser::Region_codeContext*>(child)) {
            codes.Add(ModalCodesOf(before));
            continue;
        }
        auto* contour = dynamic_cast<GerberParser::ContourContext*>(child);
        if (!contour)
            continue;
        for (antlr4::tree::ParseTree* part : contour->children) {
            if (auto* between = dynamic_cast<GerberParser::Region_codeContext*>(part)) {
                codes.Add(ModalCodesOf(between));
                continue;
            }
            auto* block = dynamic_cast<antlr4::ParserRuleContext*>(part);
            if (!block || dynamic_cast<GerberParser::Region_asideContext*>(part))
                continue;
            codes.Add(ModalCodesOf(BlockInterpolation(block)));
            if (dynamic_cast<GerberParser::D01Context*>(block))
                operation = 1;
            else if (dynamic_cast<GerberParser::D02Context*>(block))
                operation = 2;
            const OperationCoordinates coordinates = ReadCoordinates(block);
            if (coordinates.x)
                last.x = coordinates.x;
            if (coordinates.y)
                last.y = coordinates.y;
        }
    }
    LeaveRegion(state, StartText(region), codes, operation, last);
}

// Commands the processing executes are skipped, with a warning, when the
// parser only recovered them. One that may have been an operation leaves
// the current point unknown: what it moved the point to cannot be read.
bool SkipIfRecovered(GerberProcessState& state, antlr4::ParserRuleContext* command, bool recovering)
{
    if (!recovering || IsIntact(command))
        return false;
    state.skipped.Add(fmt::format("ignored malformed cmd {}", StartText(command)), state.line);
    return true;
}

// Token types an operation (or coordinates without one) can start with.
bool StartsOperation(std::size_t type) noexcept
{
    switch (type) {
    case GerberLexer::X:
    case GerberLexer::Y:
    case GerberLexer::I:
    case GerberLexer::J:
    case GerberLexer::INTEGER:
    case GerberLexer::D01:
    case GerberLexer::D02:
    case GerberLexer::D03:
    case GerberLexer::G01_PREFIX:
    case GerberLexer::G02_PREFIX:
    case GerberLexer::G03_PREFIX:
    case GerberLexer::G74_PREFIX:
    case GerberLexer::G75_PREFIX:
    case GerberLexer::G36:
        return true;
    default:
        return false;
    }
}

// A command that could not be read as written and may have moved the
// current point.
void LosePointIfOperation(GerberProcessState& state, antlr4::ParserRuleContext* command)
{
    const antlr4::Token* start = command->getStart();
    if (start && start->getTokenIndex() != INVALID_INDEX && StartsOperation(start->getType()))
        gerber_impl::LosePoint(state, state.line);
}

// The codes of the earlier revisions' extended commands that this reader
// does not apply.
bool IsDeprecatedCode(std::string_view code) noexcept
{
    static constexpr std::string_view kDeprecated[] = {"IP", "IN", "OF", "SF", "MI", "AS", "IR",
                                                       "LN", "KO", "IC", "IJ", "IO", "RO"};
    return std::find(std::begin(kDeprecated), std::end(kDeprecated), code) != std::end(kDeprecated);
}

// An extended command that is not executed, by its text (%IPNEG*%): a
// deprecated one of the format's earlier revisions is not applied, any
// other is unknown and skipped whole; either is said once per command.
// Names (IN, LN) and overlong texts are reported by their code alone.
// %IPPOS*% says what is assumed anyway: nothing to report.
void ReportExtended(GerberProcessState& state, std::string_view text)
{
    if (text == "%IPPOS*%")
        return;
    std::string_view shown = text;
    if (shown.ends_with("*%"))
        shown.remove_suffix(2);
    else if (shown.ends_with('%'))
        shown.remove_suffix(1);
    const std::string_view code = text.substr(1, 2);
    constexpr std::size_t kShownBytes = 24;
    if (code == "IN" || code == "LN" || shown.size() > kShownBytes || shown.find_first_of("\r\n") != std::string_view::npos)
        shown = text.substr(0, 3);
    if (IsDeprecatedCode(code))
        state.skipped.Add(fmt::format("deprecated cmd {} not applied", shown), state.line);
    else
        state.skipped.Add(fmt::format("unknown cmd {} skipped", shown), state.line);
}

// A step and repeat of one copy (1x1, the earlier revisions' default state)
// is its contents drawn once, as if it were not there. More copies are not
// drawn: up to the close, the next step and repeat or the end of the file,
// whichever comes first, the contents draw nothing, but everything else
// they do holds after them (apertures defined or selected, modes, the
// point). A malformed one is not drawn likewise.
void OpenRepeat(GerberProcessState& state, GerberParser::ComSRContext* command, bool recovering)
{
    if (SkipIfRecovered(state, command, recovering)) {
        state.inSkippedRepeat = true;
        return;
    }
    GerberParser::Sr_openContext* open = command->sr_open();
    const float x = DecimalToNum<float>(TokenText(open->DECIMAL(0)));
    const float y = DecimalToNum<float>(TokenText(open->DECIMAL(1)));
    state.inSkippedRepeat = !(x == 1.0f && y == 1.0f);
    if (state.inSkippedRepeat)
        state.skipped.Add(fmt::format("ignored unimplemented cmd {}", StartText(command)), state.line);
}

// One parameter of an extended command as the command it is on its own
// (%MOIN*%, %FSLAX24Y24*%, %LPD*%); any other is reported.
void ProcessParameter(GerberProcessState& state, std::string_view text)
{
    if (text.starts_with("%FS"))
        ProcessFS(state, text);
    else if (text == "%MOIN*%")
        SetUnit(state, gerber_impl::LengthUnit::Inches);
    else if (text == "%MOMM*%")
        SetUnit(state, gerber_impl::LengthUnit::Millimetres);
    else if (text == "%LPD*%" || text == "%LPC*%")
        SetPolarity(state, text);
    else
        ReportExtended(state, text);
}

// An include (%IFname*%): the file it names is not read, and the caller is
// told which.
void ReportInclude(GerberProcessState& state, std::string_view text)
{
    std::string_view name = text.substr(3);
    if (name.ends_with("*%"))
        name.remove_suffix(2);
    else if (name.ends_with('%'))
        name.remove_suffix(1);
    if (state.report.includes++ == 0)
        state.report.includedFile = gerber_impl::PrintableText(name);
    state.skipped.Add("included file not read", state.line);
}

// An aperture block (%ABD12*%...%AB*%) is not drawn: operations with its
// D-code are skipped as those of an aperture of a kind not drawn.
void DefineBlockAperture(GerberProcessState& state, GerberParser::ComABContext* block)
{
    state.skipped.Add(fmt::format("ignored unimplemented cmd {}", StartText(block)), state.line);
    if (antlr4::tree::TerminalNode* dcode = block->DCODE())
        StoreUnusable(state, DCodeNumber(dcode), std::string(gerber_impl::kBlockAperture));
}

// An extended command the grammar has no token for. The earlier revisions
// let one block carry several parameters, each ending in '*'
// (%FSLAX24Y24*MOIN*%): when the first is a command this reader knows, each
// is read as the command it is on its own. A coordinate format that cannot
// be read (%FSLAX24Y24%) is refused rather than skipped: every coordinate
// depends on it. Anything else is reported whole.
void ProcessUnknownExtended(GerberProcessState& state, std::string_view text)
{
    const std::string_view code = text.substr(1, 2);
    if (code == "IF") {
        ReportInclude(state, text);
        return;
    }
    const bool parameters
        = text.ends_with("*%") && (code == "FS" || code == "MO" || code == "LP" || IsDeprecatedCode(code));
    if (!parameters) {
        if (code == "FS")
            gerber_impl::ReadCoordinateFormat(state, text);
        ReportExtended(state, text);
        return;
    }
    std::string_view rest = text.substr(1, text.size() - 2);
    for (std::size_t end = rest.find('*'); end != std::string_view::npos; end = rest.find('*')) {
        std::string_view parameter = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        while (!parameter.empty() && (parameter.front() == '\n' || parameter.front() == '\r'))
            parameter.remove_prefix(1);
        if (!parameter.empty())
            ProcessParameter(state, fmt::format("%{}*%", parameter));
    }
}

constexpr std::size_t kLoggedComments = 20;
constexpr std::string_view kCommentsNotLogged = "comments not logged";

// A G04 comment, its text without "G04" and '*'. Some tools write an
// attribute per object as a comment: past the first few, comments are only
// counted. A long one (a megabyte of padding) is logged by its start and
// its length.
void LogComment(GerberProcessState& state, std::string_view text)
{
    if (++state.loggedComments > kLoggedComments) {
        state.skipped.Add(kCommentsNotLogged, state.line);
        return;
    }
    Log("#" + gerber_impl::PrintableText(text));
}

// An operation parsed as written, by the exact class of its context,
// compared by address, and read from its tokens: the casts of the
// processing below walk the class hierarchy (and compare type names) for
// every command. False for any other command.
bool ProcessIntactOperation(GerberProcessState& state, GerberParser::ComContext* command,
                            antlr4::TokenStream& tokens)
{
    const std::type_info& type = typeid(*command);
    if (&type == &typeid(GerberParser::ComD01Context))
        Operate(state, 1, ReadOperationTokens(state, tokens, command));
    else if (&type == &typeid(GerberParser::ComD02Context))
        Operate(state, 2, ReadOperationTokens(state, tokens, command));
    else if (&type == &typeid(GerberParser::ComD03Context))
        Operate(state, 3, ReadOperationTokens(state, tokens, command));
    else if (&type == &typeid(GerberParser::ComCoordinatesContext))
        Repeat(state, ReadOperationTokens(state, tokens, command));
    else
        return false;
    return true;
}

// A recovered command that may have been an operation: skipped, and the
// point it moved to is lost. False for one to execute.
bool SkipOperationIfRecovered(GerberProcessState& state, antlr4::ParserRuleContext* command, bool recovering)
{
    if (!SkipIfRecovered(state, command, recovering))
        return false;
    LosePointIfOperation(state, command);
    return true;
}

// Operations (D01, D02, D03, coordinates alone) and regions, from their
// tree. False for any other command.
bool ProcessOperation(GerberProcessState& state, GerberParser::ComContext* command, bool recovering)
{
    if (auto* plot = dynamic_cast<GerberParser::ComD01Context*>(command)) {
        if (SkipOperationIfRecovered(state, plot, recovering))
            return true;
        SetInterpolation(state, BlockInterpolation(plot->d01()));
        Operate(state, 1, ReadCoordinates(plot->d01()));
    } else if (auto* move = dynamic_cast<GerberParser::ComD02Context*>(command)) {
        if (SkipOperationIfRecovered(state, move, recovering))
            return true;
        SetInterpolation(state, move->d02()->interpolation());
        Operate(state, 2, ReadCoordinates(move->d02()));
    } else if (auto* flash = dynamic_cast<GerberParser::ComD03Context*>(command)) {
        if (SkipOperationIfRecovered(state, flash, recovering))
            return true;
        SetInterpolation(state, flash->d03()->interpolation());
        Operate(state, 3, ReadCoordinates(flash->d03()));
    } else if (auto* modal = dynamic_cast<GerberParser::ComCoordinatesContext*>(command)) {
        if (SkipOperationIfRecovered(state, modal, recovering))
            return true;
        SetInterpolation(state, modal->coordinates()->interpolation());
        Repeat(state, ReadCoordinates(modal->coordinates()));
    } else if (auto* region = dynamic_cast<GerberParser::ComREGIONContext*>(command)) {
        if (!SkipOperationIfRecovered(state, region, recovering))
            ProcessRegion(state, region);
    } else {
        return false;
    }
    return true;
}

// The commands that set what later ones use: comments (logged), units,
// format, polarity, apertures and their selection, the modal codes; G91
// refuses the file. False for any other command.
bool ProcessSetting(GerberProcessState& state, GerberParser::ComContext* command, bool recovering)
{
    if (auto* comment = dynamic_cast<GerberParser::ComG04Context*>(command)) {
        if (SkipIfRecovered(state, comment, recovering))
            return true;
        const std::string text = TokenText(comment->G04());
        LogComment(state, std::string_view(text).substr(3, text.size() >= 4 ? text.size() - 4 : 0));
    } else if (auto* units = dynamic_cast<GerberParser::ComMOContext*>(command)) {
        if (!SkipIfRecovered(state, units, recovering))
            ProcessParameter(state, TokenText(units->MO()));
    } else if (auto* format = dynamic_cast<GerberParser::ComFSContext*>(command)) {
        if (!SkipIfRecovered(state, format, recovering))
            ProcessFS(state, TokenText(format->FS()));
    } else if (auto* polarity = dynamic_cast<GerberParser::ComLPContext*>(command)) {
        if (!SkipIfRecovered(state, polarity, recovering))
            SetPolarity(state, TokenText(polarity->LP()));
    } else if (dynamic_cast<GerberParser::ComG70Context*>(command)) {
        SetUnit(state, gerber_impl::LengthUnit::Inches);
    } else if (dynamic_cast<GerberParser::ComG71Context*>(command)) {
        SetUnit(state, gerber_impl::LengthUnit::Millimetres);
    } else if (dynamic_cast<GerberParser::ComG90Context*>(command)) {
        // Absolute coordinates: what the reader reads anyway.
    } else if (dynamic_cast<GerberParser::ComG91Context*>(command)) {
        // Every coordinate after it would be read wrong: refused, as the
        // incremental notation of FS is.
        throw Error("incremental coordinates (G91) are not supported");
    } else if (auto* aperture = dynamic_cast<GerberParser::ComADContext*>(command)) {
        if (!SkipIfRecovered(state, aperture, recovering))
            ProcessAd(state, aperture->ad());
    } else if (auto* select = dynamic_cast<GerberParser::ComDNNContext*>(command)) {
        if (!SkipIfRecovered(state, select, recovering))
            state.currentDCode = DCodeNumber(select->dnn()->DCODE());
    } else if (dynamic_cast<GerberParser::ComG01Context*>(command) || dynamic_cast<GerberParser::ComG02Context*>(command)
               || dynamic_cast<GerberParser::ComG03Context*>(command) || dynamic_cast<GerberParser::ComG74Context*>(command)
               || dynamic_cast<GerberParser::ComG75Context*>(command)) {
        gerber_impl::ModalCodes codes;
        codes.Add(GCodeOfToken(command->getStart()->getType()));
        gerber_impl::ApplyModalCodes(state, codes);
    } else {
        return false;
    }
    return true;
}

// The commands that are not executed, each said in the log: deprecated and
// unknown extended commands, steps and repeats (of one copy their
// contents are drawn), aperture blocks, and anything malformed.
void ProcessNotExecuted(GerberProcessState& state, GerberParser::ComContext* command, bool recovering)
{
    if (auto* deprecated = dynamic_cast<GerberParser::ComDeprecatedContext*>(command)) {
        ReportExtended(state, StartText(deprecated));
    } else if (auto* unknown = dynamic_cast<GerberParser::ComUnknownContext*>(command)) {
        ProcessUnknownExtended(state, StartText(unknown));
    } else if (auto* repeat = dynamic_cast<GerberParser::ComSRContext*>(command)) {
        OpenRepeat(state, repeat, recovering);
    } else if (auto* block = dynamic_cast<GerberParser::ComABContext*>(command)) {
        if (!SkipIfRecovered(state, block, recovering))
            DefineBlockAperture(state, block);
    } else if (auto* close = dynamic_cast<GerberParser::ComSRCloseContext*>(command)) {
        SkipIfRecovered(state, close, recovering);
        state.inSkippedRepeat = false;
    } else if (command->exception) {
        // No alternative matched at all.
        state.skipped.Add(fmt::format("ignored malformed cmd {}", StartText(command)), state.line);
        LosePointIfOperation(state, command);
    } else {
        state.skipped.Add(fmt::format("ignored unimplemented cmd {}", StartText(command)), state.line);
    }
}

} // namespace

bool IsIntact(antlr4::ParserRuleContext* context) noexcept
{
    if (context->exception)
        return false;
    for (antlr4::tree::ParseTree* child : context->children) {
        if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(child)) {
            if (IsConjured(terminal))
                return false;
        } else if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(child)) {
            if (!IsIntact(rule))
                return false;
        }
    }
    return true;
}

void ExecutePlainBlock(GerberProcessState& state, const PlainBlock& block)
{
    using Kind = gerber_impl::PlainBlock::Kind;
    switch (block.kind) {
    case Kind::Operation:
        gerber_impl::ApplyModalCodes(state, block.codes);
        if (block.operation == 0)
            Repeat(state, block);
        else
            Operate(state, block.operation, block);
        return;
    case Kind::Modes:
        gerber_impl::ApplyModalCodes(state, block.codes);
        return;
    case Kind::Select:
        state.currentDCode = gerber_impl::DecimalToNum<std::int32_t>(block.text);
        return;
    case Kind::Comment:
        LogComment(state, block.text);
        return;
    case Kind::NotExecuted:
        state.skipped.Add(fmt::format("ignored unimplemented cmd {}", block.text), state.line);
        return;
    case Kind::Region:
        LeaveRegion(state, block.text, block.codes, block.operation, block);
        return;
    }
}

void ProcessCommand(GerberProcessState& state, GerberParser::ComContext* command, bool recovering,
                    antlr4::TokenStream* tokens)
{
    if (!recovering && tokens && command->getStop() && ProcessIntactOperation(state, command, *tokens))
        return;
    // Operations first: they are most of a layer.
    if (ProcessOperation(state, command, recovering) || ProcessSetting(state, command, recovering))
        return;
    ProcessNotExecuted(state, command, recovering);
}

} // namespace qel::gerber_impl
