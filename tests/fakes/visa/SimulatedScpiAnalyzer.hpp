#pragma once

// A small SCPI spectrum analyzer that lives in the test process: the
// instrument behind the fake VISA library's USB resource and behind
// ScpiTcpServer. It parses what a controller writes and queues what an
// instrument would answer, with the IEEE 488.2 habits that drivers trip over:
// an error queue, a query that interrupts unread output (-410), binary blocks
// in either byte order, and answers that end with LF.
//
// Not thread-safe: its owner serialises Write and Read.
//
// What it understands (headers are case-insensitive, long or short form, an
// optional leading ':' and an optional SENSe root):
//   *IDN? *CLS *RST *WAI *OPC *OPC?       SYSTem:ERRor[:NEXT]?
//   INSTrument[:SELect][?] SA              INITiate[:IMMediate], INITiate:CONTinuous[?] ON|OFF|1|0
//   FREQuency:CENTer|SPAN|STARt|STOP[?] <number>[HZ|KHZ|MHZ|GHZ]
//   SWEep:POINts[?] <2..40001>             FORMat[:DATA][?] REAL,32
//   FORMat:BORDer[?] NORMal|SWAPped        TRACe[:DATA]? TRACE1
// A write holds one or more messages separated by LF; a message holds units
// separated by ';'. The answers to the queries of one message form one
// response, joined by ';' and ended by LF; that last byte carries END.
// Each unit is read from the root: "FREQ:CENT 1e9;SPAN 1e6" is an unknown
// header in its second unit, not the span.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sondrake::test {

// How faithfully the instrument follows the standard; each switch off
// imitates a real instrument's lapse. Later personas join this record.
struct ScpiPersona {
    bool queryInterrupts = true; // a query while output is unread discards it and queues -410
    bool blockPrefix = true;     // the trace starts with "#4<length>"
    bool lineFeed = true;        // each response ends with LF
    bool answers = true;         // queries are answered at all
    bool errorReports = true;    // errors are queued (else SYST:ERR? always says none)
    bool selectMode = false;     // the mode is "SWP", set only as "INST:SEL SWP"
    bool normalOrderOnly = false; // FORMat:BORDer knows only NORMal: big-endian data
    bool pointsQuery = true;     // SWEep:POINts? is answered (else an unknown header)

    // "" or "standard" is the default; otherwise words separated by ',' or
    // spaces: "no-410", "no-block-prefix", "no-lf", "silent", "no-errors",
    // "inst-sel", "norm-only", "no-points-query".
    // An unknown word gives nothing.
    static std::optional<ScpiPersona> Parse(std::string_view text);
    bool operator==(const ScpiPersona&) const = default;
};

class SimulatedScpiAnalyzer final {
public:
    using Persona = ScpiPersona;

    // A piece of the pending response.
    struct Chunk {
        std::string bytes;
        bool end = false;         // the piece finishes its response (END)
        bool terminated = false;  // the piece stopped after the terminator byte
    };

    static constexpr const char* kIdentity = "ACME,SIMSA,SN0001,1.0";
    static constexpr int kDefaultPoints = 1001;
    static constexpr std::size_t kErrorQueueSize = 16;

    explicit SimulatedScpiAnalyzer(Persona persona = {});

    void SetPersona(const Persona& persona) { persona_ = persona; }
    const Persona& GetPersona() const noexcept { return persona_; }

    // Power-on state: settings, error queue, output and trace seed.
    void Reset();

    // One write of the controller: complete messages, the last one ended by
    // the end of the bytes whether or not a LF follows.
    void Write(std::string_view bytes);

    // Takes up to `max` bytes of the oldest pending response, stopping after
    // `terminator` when one is given; nothing when no response is pending.
    std::optional<Chunk> Read(std::size_t max = SIZE_MAX, std::optional<char> terminator = std::nullopt);

    // The rest of the oldest pending response, whole.
    std::optional<std::string> ReadResponse();

    bool HasOutput() const noexcept { return !output_.empty(); }
    // Device clear: the output is dropped; settings and errors stay.
    void ClearOutput() noexcept { output_.clear(); }

    std::size_t PendingErrors() const noexcept { return errors_.size(); }
    double CenterHz() const noexcept { return centerHz_; }
    double SpanHz() const noexcept { return spanHz_; }
    int Points() const noexcept { return points_; }

    // The trace the next TRAC? would give, in dBm (for tests that check the
    // decoded block against it).
    std::vector<float> PeekTrace() const;

private:
    struct Error {
        int code;
        std::string message;
    };

    void ExecuteMessage(std::string_view message);
    // Answers the unit's response text, or nothing for a command.
    std::optional<std::string> ExecuteUnit(std::string_view unit);
    void PushError(int code, std::string message);
    std::string TraceBlock();
    static std::vector<float> MakeTrace(int points, std::uint64_t seed);

    Persona persona_;
    std::deque<std::string> output_;
    std::deque<Error> errors_;
    double centerHz_ = 0;
    double spanHz_ = 0;
    int points_ = kDefaultPoints;
    bool continuous_ = true;
    bool swapped_ = false;
    std::uint64_t sweeps_ = 0;
};

} // namespace sondrake::test
