/*
 * Implements the simulated analyzer. Write splits the controller's bytes into LF-ended messages,
 * and ExecuteMessage splits each message into ';' units. ExecuteUnit matches each unit's header
 * against the patterns in one if-chain; it then changes a setting, returns an answer, or queues an
 * error. The answers of one message are joined into a single response held in output_ until Read
 * or ReadResponse takes it, and errors wait in errors_ until SYST:ERR? pops them. Frequencies are
 * stored only as center and span, so start and stop are always derived from those two values.
 */
#include "fakes/visa/SimulatedScpiAnalyzer.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sondrake::test {
namespace {

// Power-on and *RST values. Start and stop follow from them: 1e9 ± 50e6 gives a start of 950 MHz
// and a stop of 1.05 GHz.
constexpr double kDefaultCenterHz = 1.0e9;
constexpr double kDefaultSpanHz = 100.0e6;
// Upper bound for any frequency setting. Values above it, or below zero, are rejected with -224.
constexpr double kMaxFrequencyHz = 1.0e12;
constexpr int kMinPoints = 2;
constexpr int kMaxPoints = 40001;

// Removes leading and trailing whitespace. An all-space text becomes empty, which callers use to
// skip blank messages and units.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Case folding for every comparison. Headers, units, switch words and persona words all match
// regardless of case.
std::string Upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

// One node of a header pattern such as "FREQuency": the capitals are the
// short form, the whole word the long form; either matches, in any case.
bool MatchesMnemonic(std::string_view given, std::string_view node)
{
    // Collects the capitals of the pattern node. For "FREQuency" that gives "FREQ", so only the
    // full short form or the full long form matches, and "FREQU" does not.
    std::string shortForm;
    for (char c : node)
        if (std::isupper(static_cast<unsigned char>(c)))
            shortForm += c;
    const std::string upper = Upper(given);
    return upper == shortForm || upper == Upper(node);
}

// Patterns are nodes separated by spaces; "[NODE]" may be left out.
bool MatchesPath(const std::vector<std::string_view>& given, std::size_t at,
                 const std::vector<std::string_view>& pattern, std::size_t node)
{
    // All pattern nodes have been used, so the match succeeds only if every given node was
    // consumed as well.
    if (node == pattern.size())
        return at == given.size();
    std::string_view name = pattern[node];
    // Bracketed nodes are optional. The pattern is first tried without the node, and only if that
    // fails is the node itself matched against the next given node.
    const bool optional = name.front() == '[';
    if (optional) {
        name.remove_prefix(1);
        name.remove_suffix(1);
        if (MatchesPath(given, at, pattern, node + 1))
            return true;
    }
    // Each given node must match one pattern node in order, so "SENS:FREQ:CENT" matches "[SENSe]
    // FREQuency CENTer" and so does "FREQ:CENT".
    return at < given.size() && MatchesMnemonic(given[at], name) && MatchesPath(given, at + 1, pattern, node + 1);
}

// Keeps empty parts. "A::B" gives "A", "", "B", and a trailing separator gives a trailing empty
// part. Write and ExecuteUnit both rely on this.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool Matches(const std::vector<std::string_view>& given, std::string_view pattern)
{
    // Patterns are written with spaces between their nodes, which is why they are split on ' '
    // here and not on ':'.
    return MatchesPath(given, 0, Split(pattern, ' '), 0);
}

// A decimal number with an optional frequency unit.
std::optional<double> ParseFrequency(std::string_view text)
{
    text = Trim(text);
    if (text.empty())
        return std::nullopt;
    const std::string owned(text);
    char* end = nullptr;
    // strtod needs a terminated string, hence the owned copy. A text that does not start with a
    // number, or an infinite or NaN value, yields nothing.
    const double value = std::strtod(owned.c_str(), &end);
    if (end == owned.c_str() || !std::isfinite(value))
        return std::nullopt;
    // The unit may follow the number directly or after spaces. For "10 MHZ", end points at " MHZ",
    // which trims to MHZ, so the result is 10 × 1e6 = 1e7.
    const std::string unit = Upper(Trim(std::string_view(end)));
    double scale = 1;
    if (unit.empty() || unit == "HZ")
        scale = 1;
    else if (unit == "KHZ")
        scale = 1e3;
    else if (unit == "MHZ" || unit == "MAHZ")
        scale = 1e6;
    else if (unit == "GHZ")
        scale = 1e9;
    else
        return std::nullopt;
    return value * scale;
}

std::optional<long> ParseInteger(std::string_view text)
{
    // The whole trimmed text must be a base-10 integer. For "12x", end stops at 'x', so it is
    // rejected, while " 501 " parses as 501.
    text = Trim(text);
    const std::string owned(text);
    if (owned.empty())
        return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(owned.c_str(), &end, 10);
    if (*end != '\0')
        return std::nullopt;
    return value;
}

std::optional<bool> ParseSwitch(std::string_view text)
{
    const std::string word = Upper(Trim(text));
    if (word == "ON" || word == "1")
        return true;
    if (word == "OFF" || word == "0")
        return false;
    return std::nullopt;
}

// Queries answer plain decimals: no exponent, no trailing zeros.
std::string FormatNumber(double value)
{
    // %.6f always prints a '.', so stripping zeros stops at it and never eats integer digits.
    // 1234.5 becomes "1234.500000" and then "1234.5". 2.5e9 becomes "2500000000.000000", then
    // "2500000000." and finally "2500000000".
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string result(text);
    while (result.back() == '0')
        result.pop_back();
    if (result.back() == '.')
        result.pop_back();
    return result;
}

// Only the header, up to the first space or tab, decides: "TRAC? TRACE1" is a query, while a '?'
// inside a parameter does not count.
bool IsQuery(std::string_view unit)
{
    unit = Trim(unit);
    const std::size_t space = unit.find_first_of(" \t");
    const std::string_view header = unit.substr(0, space);
    return !header.empty() && header.back() == '?';
}

} // namespace

std::optional<ScpiPersona> ScpiPersona::Parse(std::string_view text)
{
    ScpiPersona persona;
    std::string words(text);
    // Commas become spaces so both separators split the same way. Repeated separators give empty
    // words, which the loop skips.
    std::replace(words.begin(), words.end(), ',', ' ');
    std::size_t start = 0;
    while (start < words.size()) {
        // When no space follows, find returns npos, and min clamps it to the text's end, so the
        // last word is taken as well.
        const std::size_t end = std::min(words.find(' ', start), words.size());
        const std::string word = Upper(std::string_view(words).substr(start, end - start));
        start = end + 1;
        if (word.empty() || word == "STANDARD")
            continue;
        if (word == "NO-410")
            persona.queryInterrupts = false;
        else if (word == "NO-BLOCK-PREFIX")
            persona.blockPrefix = false;
        else if (word == "NO-LF")
            persona.lineFeed = false;
        else if (word == "SILENT")
            persona.answers = false;
        else if (word == "NO-ERRORS")
            persona.errorReports = false;
        else if (word == "INST-SEL")
            persona.selectMode = true;
        else if (word == "NORM-ONLY")
            persona.normalOrderOnly = true;
        else if (word == "NO-POINTS-QUERY")
            persona.pointsQuery = false;
        else
            return std::nullopt;
    }
    return persona;
}

SimulatedScpiAnalyzer::SimulatedScpiAnalyzer(Persona persona)
    : persona_(persona)
{
    // The constructor shares Reset with tests, so a new analyzer and a reset one start from
    // identical state, including a trace seed of zero.
    Reset();
}

void SimulatedScpiAnalyzer::Reset()
{
    output_.clear();
    errors_.clear();
    centerHz_ = kDefaultCenterHz;
    spanHz_ = kDefaultSpanHz;
    points_ = kDefaultPoints;
    continuous_ = true;
    swapped_ = false;
    // Unlike *RST, Reset also clears output and errors and restarts the sweep count, so the next
    // trace repeats the first one.
    sweeps_ = 0;
}

void SimulatedScpiAnalyzer::Write(std::string_view bytes)
{
    // The last piece runs even without a LF. A trailing LF leaves an empty last piece, which the
    // Trim check below skips.
    for (std::string_view message : Split(bytes, '\n')) {
        // A CR before the LF is dropped so CRLF-terminated messages parse the same as
        // LF-terminated ones.
        if (!message.empty() && message.back() == '\r')
            message.remove_suffix(1);
        if (!Trim(message).empty())
            ExecuteMessage(message);
    }
}

void SimulatedScpiAnalyzer::ExecuteMessage(std::string_view message)
{
    const std::vector<std::string_view> units = Split(message, ';');
    // The check covers the whole message before any unit runs. A message such as "FREQ:CENT
    // 1;*IDN?" therefore discards older unread output, while its own new answer is not touched.
    const bool query = std::any_of(units.begin(), units.end(), IsQuery);
    // A response that has only been partly read still sits in output_ and so still counts as
    // unread.
    if (query && !output_.empty() && persona_.queryInterrupts) {
        output_.clear();
        PushError(-410, "Query INTERRUPTED");
    }
    std::string response;
    bool answered = false;
    for (std::string_view unit : units) {
        if (Trim(unit).empty())
            continue;
        if (std::optional<std::string> answer = ExecuteUnit(unit)) {
            // Commands return nothing, so separators go only between answers: "*IDN?;FREQ:CENT
            // 1;SWE:POIN?" gives two answers joined by one ';'.
            if (answered)
                response += ';';
            response += *answer;
            answered = true;
        }
    }
    // A silent persona still runs every unit and queues errors; only the response is dropped. A
    // message without queries queues nothing, not even a bare LF.
    if (!answered || !persona_.answers)
        return;
    if (persona_.lineFeed)
        response += '\n';
    output_.push_back(std::move(response));
}

std::optional<std::string> SimulatedScpiAnalyzer::ExecuteUnit(std::string_view unit)
{
    unit = Trim(unit);
    const std::size_t space = unit.find_first_of(" \t");
    std::string_view header = unit.substr(0, space);
    // The parameter is everything after the first space or tab, trimmed, so "FREQ:SPAN 10 MHZ"
    // keeps "10 MHZ" whole.
    const std::string_view parameter = space == std::string_view::npos ? std::string_view() : Trim(unit.substr(space));
    const bool query = header.back() == '?';
    if (query)
        header.remove_suffix(1);
    // Only one leading ':' is stripped. "::FREQ" or "FREQ::CENT" leave an empty node, which ends
    // in -113.
    if (!header.empty() && header.front() == ':')
        header.remove_prefix(1);
    const std::vector<std::string_view> path = Split(header, ':');
    const bool emptyNode = std::any_of(path.begin(), path.end(), [](std::string_view node) { return node.empty(); });

    // -224 covers every parse or range failure. The setting keeps its old value because apply
    // never runs.
    auto badParameter = [this]() -> std::optional<std::string> {
        PushError(-224, "Illegal parameter value");
        return std::nullopt;
    };
    // A setting command: parses its parameter, or a query: answers the value.
    auto setting = [&](auto parse, auto apply, auto answer) -> std::optional<std::string> {
        // A query ignores its parameter entirely and answers the current value.
        if (query)
            return answer();
        const auto value = parse(parameter);
        if (!value || !apply(*value))
            return badParameter();
        return std::nullopt;
    };
    auto frequencySetting = [&](auto apply, auto answer) {
        // The range check runs before apply, so "FREQ:CENT -5" queues -224 and leaves the center
        // unchanged.
        return setting(ParseFrequency, [&](double hz) { return hz >= 0 && hz <= kMaxFrequencyHz && apply(hz); },
                       [&] { return FormatNumber(answer()); });
    };

    const std::string upper = Upper(header);
    if (emptyNode) {
        // falls through to the unknown header below
    } else if (upper == "*IDN" && query) {
        // *IDN without '?' is not matched here and falls through to -113.
        return std::string(kIdentity);
    } else if (upper == "*OPC") {
        // Every command completes at once, so *OPC? always answers "1" and *OPC has no effect.
        return query ? std::optional<std::string>("1") : std::nullopt;
    } else if ((upper == "*CLS" || upper == "*RST" || upper == "*WAI") && !query) {
        if (upper == "*CLS")
            errors_.clear();
        // *RST restores the settings but keeps the error queue, the unread output and the sweep
        // count, so the next trace still advances.
        if (upper == "*RST") {
            centerHz_ = kDefaultCenterHz;
            spanHz_ = kDefaultSpanHz;
            points_ = kDefaultPoints;
            continuous_ = true;
            swapped_ = false;
        }
        return std::nullopt;
    } else if (Matches(path, "SYSTem ERRor [NEXT]") && query) {
        if (errors_.empty())
            return std::string("0,\"No error\"");
        // The oldest error comes out first. An empty queue answers code 0.
        Error error = std::move(errors_.front());
        errors_.pop_front();
        return std::to_string(error.code) + ",\"" + error.message + "\"";
    } else if (Matches(path, "INSTrument [SELect]")) {
        // This persona's firmware knows its mode only under the long path.
        if (persona_.selectMode && !query && path.size() < 2) {
            PushError(-113, "Undefined header");
            return std::nullopt;
        }
        const std::string mode = persona_.selectMode ? "SWP" : "SA";
        // The wanted mode is upper-cased, so "sa" sets SA. Any other mode is rejected with -224.
        // Nothing is stored because only one mode exists.
        return setting([](std::string_view text) { return std::optional<std::string>(Upper(Trim(text))); },
                       [mode](const std::string& wanted) { return wanted == mode; }, [mode] { return mode; });
    } else if (Matches(path, "INITiate CONTinuous")) {
        // The comma operator stores the switch and then yields true, so apply never fails here.
        return setting(ParseSwitch, [this](bool on) { return continuous_ = on, true; },
                       [this] { return std::string(continuous_ ? "1" : "0"); });
    } else if (Matches(path, "INITiate [IMMediate]") && !query) {
        // Each sweep advances the seed of the next trace. "INIT?" is not matched here and falls
        // through to -113.
        ++sweeps_;
        return std::nullopt;
    } else if (Matches(path, "[SENSe] FREQuency CENTer")) {
        return frequencySetting([this](double hz) { return centerHz_ = hz, true; }, [this] { return centerHz_; });
    } else if (Matches(path, "[SENSe] FREQuency SPAN")) {
        return frequencySetting([this](double hz) { return spanHz_ = hz, true; }, [this] { return spanHz_; });
    } else if (Matches(path, "[SENSe] FREQuency STARt")) {
        return frequencySetting(
            [this](double hz) {
                // START keeps the stop fixed. With center 1e9 and span 1e8, the stop is 1.05e9,
                // and START 1e9 gives center 1.025e9 and span 5e7. A start above the stop is
                // rejected.
                const double stop = centerHz_ + spanHz_ / 2;
                if (hz > stop)
                    return false;
                centerHz_ = (hz + stop) / 2;
                spanHz_ = stop - hz;
                return true;
            },
            [this] { return centerHz_ - spanHz_ / 2; });
    } else if (Matches(path, "[SENSe] FREQuency STOP")) {
        return frequencySetting(
            [this](double hz) {
                // STOP keeps the start fixed. With start 1e8, STOP 3e8 gives center 2e8 and span
                // 2e8. A stop below the start is rejected.
                const double start = centerHz_ - spanHz_ / 2;
                if (hz < start)
                    return false;
                centerHz_ = (start + hz) / 2;
                spanHz_ = hz - start;
                return true;
            },
            [this] { return centerHz_ + spanHz_ / 2; });
    } else if (Matches(path, "[SENSe] SWEep POINts") && (persona_.pointsQuery || !query)) {
        return setting(ParseInteger,
                       [this](long points) {
                           if (points < kMinPoints || points > kMaxPoints)
                               return false;
                           points_ = static_cast<int>(points);
                           return true;
                       },
                       [this] { return std::to_string(points_); });
    } else if (Matches(path, "FORMat BORDer")) {
        // NORM maps to false and SWAP to true. The norm-only persona rejects SWAP with -224 and
        // keeps the current order.
        return setting(
            [this](std::string_view text) -> std::optional<bool> {
                const std::string word = Upper(Trim(text));
                if (word == "NORM" || word == "NORMAL")
                    return false;
                if (word == "SWAP" || word == "SWAPPED")
                    return persona_.normalOrderOnly ? std::nullopt : std::optional<bool>(true);
                return std::nullopt;
            },
            [this](bool swap) { return swapped_ = swap, true; },
            [this] { return std::string(swapped_ ? "SWAP" : "NORM"); });
    } else if (Matches(path, "FORMat [DATA]")) {
        return setting(
            [](std::string_view text) -> std::optional<bool> {
                std::string word = Upper(Trim(text));
                // Spaces are removed so "real, 32" matches as well. Only REAL,32 is accepted, and
                // accepting it changes nothing.
                word.erase(std::remove_if(word.begin(), word.end(), [](char c) { return c == ' '; }), word.end());
                if (word == "REAL,32")
                    return true;
                return std::nullopt;
            },
            [](bool) { return true; }, [] { return std::string("REAL,32"); });
    } else if (Matches(path, "TRACe [DATA]") && query) {
        // The trace name is required; both an empty parameter and TRACE2 give -224.
        if (Upper(parameter) != "TRACE1")
            return badParameter();
        return TraceBlock();
    }
    // Reached by any header that no pattern matched, and also by a known header used in the wrong
    // form, such as a query where only a command exists.
    PushError(-113, "Undefined header");
    return std::nullopt;
}

void SimulatedScpiAnalyzer::PushError(int code, std::string message)
{
    if (!persona_.errorReports)
        return;
    // When the queue is full, the newest entry is overwritten with -350, so the oldest errors
    // survive. Further overflows rewrite that same last slot again.
    if (errors_.size() >= kErrorQueueSize) {
        errors_.back() = Error{-350, "Queue overflow"};
        return;
    }
    errors_.push_back(Error{code, std::move(message)});
}

std::vector<float> SimulatedScpiAnalyzer::MakeTrace(int points, std::uint64_t seed)
{
    // xorshift64*: the same values on every platform, unlike the standard
    // library's distributions.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    // Every value is noise in [-82, -78) dBm. The seed fixes the sequence, so equal points and
    // sweep counts give identical traces.
    std::vector<float> trace(static_cast<std::size_t>(points));
    for (float& value : trace) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const std::uint64_t bits = state * 0x2545F4914F6CDD1DULL;
        const double unit = static_cast<double>(bits >> 11) / 9007199254740992.0; // [0, 1)
        value = static_cast<float>(-80.0 + (unit - 0.5) * 4.0);
    }
    // The peak sits at points/2, which is index 500 for 1001 points and index 5 for 11 points. It
    // is lifted by 50, to about -30 dBm.
    trace[static_cast<std::size_t>(points / 2)] += 50.0F;
    return trace;
}

std::vector<float> SimulatedScpiAnalyzer::PeekTrace() const
{
    // Uses the current sweep count without advancing it, which is exactly the seed the next
    // TraceBlock will use.
    return MakeTrace(points_, sweeps_);
}

std::string SimulatedScpiAnalyzer::TraceBlock()
{
    // The post-increment uses the current count as the seed and then advances it, so two TRAC?
    // queries give different traces.
    const std::vector<float> trace = MakeTrace(points_, sweeps_++);
    std::string data;
    data.reserve(trace.size() * 4);
    for (float value : trace) {
        std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        for (int byte = 0; byte < 4; ++byte) {
            // NORM sends the most significant byte first, with shifts 24, 16, 8, 0. SWAP reverses
            // the order to shifts 0, 8, 16, 24.
            const int shift = swapped_ ? 8 * byte : 8 * (3 - byte);
            data += static_cast<char>((bits >> shift) & 0xFFU);
        }
    }
    if (!persona_.blockPrefix)
        return data;
    const std::string length = std::to_string(data.size());
    // Writes the digit count and then the length: 1001 points give 4004 bytes and the header
    // "#44004", while 11 points give "#244".
    return "#" + std::to_string(length.size()) + length + data;
}

std::optional<SimulatedScpiAnalyzer::Chunk> SimulatedScpiAnalyzer::Read(std::size_t max, std::optional<char> terminator)
{
    if (output_.empty())
        return std::nullopt;
    std::string& pending = output_.front();
    std::size_t take = std::min(max, pending.size());
    Chunk chunk;
    if (terminator) {
        // A terminator beyond `max` is ignored. When found within the limit, the piece ends just
        // after it, terminator included.
        const std::size_t at = pending.find(*terminator);
        if (at != std::string::npos && at < take) {
            take = at + 1;
            chunk.terminated = true;
        }
    }
    chunk.bytes = pending.substr(0, take);
    pending.erase(0, take);
    // END is set only when the piece empties its response, which is then removed so the next Read
    // starts on the following response.
    chunk.end = pending.empty();
    if (chunk.end)
        output_.pop_front();
    return chunk;
}

std::optional<std::string> SimulatedScpiAnalyzer::ReadResponse()
{
    // With the default maximum and no terminator, the whole remainder is taken in one piece.
    std::optional<Chunk> chunk = Read();
    if (!chunk)
        return std::nullopt;
    return std::move(chunk->bytes);
}

} // namespace sondrake::test
