#include "SDX/Vyn/VynCompiler.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Vyn/ANTLR/S1Listener.hpp"

#include <S1Lexer.h>
#include <S1Parser.h>
#include <qel/Text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace qel {
namespace {

struct BuiltinEntry {
    VynBuiltin id;
    std::size_t leastArguments;
    std::size_t greatestArguments;
};

const std::unordered_map<std::string_view, BuiltinEntry>& Builtins()
{
    static const std::unordered_map<std::string_view, BuiltinEntry> table = {
        {"typeof", {VynBuiltin::TypeOf, 1, 1}},
        {"read_output", {VynBuiltin::ReadOutput, 0, 1}},
    };
    return table;
}

// The recognizers share their ATN and DFA caches between all instances, and
// the 4.9 runtime does not guard every update of them.
std::mutex& RecognizerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The runtime's recognizers recurse once or more per nested parenthesis,
// prefix operator or operand, and so does the tree walk below. Templates are
// short SCPI commands; a brace block this long is damaged or hostile input and
// would otherwise exhaust the stack.
constexpr std::size_t kMaxTokensPerBlock = 512;

// Real SCPI templates are a few hundred bytes. The recognizers keep a token
// object per token and a context per tree node, several hundred bytes for
// every byte of a template of many small blocks; this bounds a whole template
// (and what one compilation may allocate) well above any real command.
constexpr std::size_t kMaxTemplateBytes = 64 * 1024;

// How much of a run of dropped characters a log line shows.
constexpr std::size_t kShownDroppedCharacters = 32;

// The template decoded strictly into code points, a leading byte-order mark
// skipped. The runtime's own decoder accepts what it should not (and reports
// it with a different text), so the stream is filled here.
class CodePointStream final : public antlr4::ANTLRInputStream {
public:
    explicit CodePointStream(std::string_view utf8)
    {
        if (utf8.starts_with("\xEF\xBB\xBF"))
            utf8.remove_prefix(3);
        std::wstring codePoints;
        try {
            codePoints = utf8_to_os(utf8);
        } catch (const std::range_error&) {
            throw antlr4::IllegalArgumentException("UTF-8 string contains an illegal byte sequence");
        }
        _data.assign(codePoints.begin(), codePoints.end());
    }
};

// The lexer drops each character that matches no rule and reports it on its
// own. A template with a long run of such characters (tabs, line breaks, a
// pasted binary block) would write a log line per character; this lexer
// reports each run of consecutive dropped characters once, with the runtime's
// own message text when the run is short.
class S1RunLexer final : public S1Lexer {
public:
    using S1Lexer::S1Lexer;

    std::unique_ptr<antlr4::Token> nextToken() override
    {
        std::unique_ptr<antlr4::Token> next = S1Lexer::nextToken();
        ReportDropped(); // a token ends every run
        return next;
    }

    // Called before recover() for each error; the report waits until the run ends.
    void notifyListeners(const antlr4::LexerNoViableAltException&) override
    {
        if (dropped_ && tokenStartCharIndex != droppedEnd_)
            ReportDropped();
        if (!dropped_) {
            dropped_ = true;
            droppedStart_ = tokenStartCharIndex;
            droppedLine_ = tokenStartLine;
            droppedColumn_ = tokenStartCharPositionInLine;
        }
    }

    void recover(const antlr4::LexerNoViableAltException& error) override
    {
        S1Lexer::recover(error);
        droppedEnd_ = _input->index();
    }

private:
    void ReportDropped()
    {
        if (!dropped_)
            return;
        dropped_ = false;
        const std::size_t count = droppedEnd_ > droppedStart_ ? droppedEnd_ - droppedStart_ : 1;
        const std::size_t shown = std::min(count, kShownDroppedCharacters);
        const antlr4::misc::Interval head(droppedStart_, droppedStart_ + shown - 1);
        std::string message = "token recognition error at: '" + getErrorDisplay(_input->getText(head));
        if (shown < count)
            message += fmt::format("...' ({} characters)", count);
        else
            message += "'";
        getErrorListenerDispatch().syntaxError(this, nullptr, droppedLine_, droppedColumn_, message, nullptr);
    }

    bool dropped_ = false;
    std::size_t droppedStart_ = 0;
    std::size_t droppedEnd_ = 0;
    std::size_t droppedLine_ = 0;
    std::size_t droppedColumn_ = 0;
};

void CheckBlockLengths(antlr4::CommonTokenStream& tokens)
{
    tokens.fill();
    std::size_t depth = 0;
    std::size_t length = 0;
    for (const antlr4::Token* token : tokens.getTokens()) {
        switch (token->getType()) {
        case S1Lexer::BEGIN_EVAL:
        case S1Lexer::BEGIN_EVAL_2:
            ++depth;
            break;
        case S1Lexer::END_EVAL:
            if (depth > 0 && --depth == 0)
                length = 0;
            break;
        default:
            break;
        }
        if (depth > 0 && ++length > kMaxTokensPerBlock)
            throw Error(fmt::format("Expression too long: a brace block may hold at most {} tokens",
                                    kMaxTokensPerBlock));
    }
}

// "Ordinary decimal conversion" of a FLOAT or INT token: digits with at most
// one point, no sign. from_chars reports overflow and underflow instead of
// returning infinity or zero as strtod does, and unlike strtod it ignores
// the locale.
double ToDouble(const std::string& digits)
{
    double value = 0.0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
        const bool large = digits.find_first_of("123456789") < digits.find('.');
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return value;
}

// An INT token; above the greatest 64-bit integer it saturates there.
std::int64_t ToInteger(const std::string& digits)
{
    std::int64_t value = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<std::int64_t>::max();
    return value;
}

// A STRING token without its quotes; a backslash makes the next character
// literal (no control escapes). A backslash right before the closing quote
// escapes nothing and stays.
std::string Unescape(std::string_view quoted)
{
    std::string text;
    if (quoted.size() < 2)
        return text;
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    text.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] == '\\' && i + 1 < inner.size())
            ++i;
        text.push_back(inner[i]);
    }
    return text;
}

VynOpcode BinaryOpcode(const antlr4::Token* op)
{
    switch (op ? op->getType() : 0) {
    case S1Parser::IDIV: return VynOpcode::IDiv;
    case S1Parser::DIV: return VynOpcode::Div;
    case S1Parser::MUL: return VynOpcode::Mul;
    case S1Parser::SUB: return VynOpcode::Sub;
    case S1Parser::NEQ: return VynOpcode::Neq;
    case S1Parser::EQ: return VynOpcode::Eq;
    case S1Parser::GT: return VynOpcode::Gt;
    case S1Parser::GTE: return VynOpcode::Gte;
    case S1Parser::LT: return VynOpcode::Lt;
    case S1Parser::LTE: return VynOpcode::Lte;
    case S1Parser::AND: return VynOpcode::And;
    case S1Parser::OR: return VynOpcode::Or;
    case S1Parser::XOR: return VynOpcode::Xor;
    case S1Parser::BAND: return VynOpcode::Band;
    case S1Parser::BOR: return VynOpcode::Bor;
    case S1Parser::BXOR: return VynOpcode::Bxor;
    default: return VynOpcode::Add;
    }
}

double UnitScale(const antlr4::Token* unit)
{
    switch (unit ? unit->getType() : 0) {
    case S1Parser::KW_KHZ: return 1e3;
    case S1Parser::KW_MHZ: return 1e6;
    case S1Parser::KW_GHZ: return 1e9;
    default: return 1.0;
    }
}

// One compilation: the target, whether anything was output, and the slot the
// expression being compiled leaves its value in. Every statement computes
// into slot 0; a right operand goes one slot higher, call arguments into
// consecutive slots from the call's own.
class TemplateCompiler final {
public:
    explicit TemplateCompiler(VynByteCode& code) : code_(code) {}

    void CompileStatement(S1Parser::StatementContext* statement)
    {
        if (antlr4::tree::TerminalNode* text = statement->TEXT()) {
            output_ = true;
            Emit(VynByteCodeInstruction::MakeOutputString(code_.AddString(text->getText())));
        } else if (auto* output = dynamic_cast<S1Parser::OutputContext*>(statement->eval())) {
            if (S1Parser::ExprContext* expr = output->expr()) {
                if (!CompileIntact(expr))
                    return;
                output_ = true;
                Emit(VynByteCodeInstruction::Make(VynOpcode::Output, slot_));
            }
        } else if (auto* assignment = dynamic_cast<S1Parser::AssignmentContext*>(statement->eval())) {
            antlr4::tree::TerminalNode* id = assignment->ID();
            if (id && CompileIntact(assignment->expr()))
                Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::StoreVariable, slot_,
                                                           code_.AddString(id->getText())));
        }
        // Anything else is what error recovery left of a damaged block.
    }

    void Finish()
    {
        if (output_)
            Emit(VynByteCodeInstruction::Make(VynOpcode::EndLine));
    }

private:
    void Emit(const VynByteCodeInstruction& instruction) { code_.instructions.push_back(instruction); }

    // Compiles a statement's expression; when a part of it failed to parse
    // its instructions are taken back, and the statement compiles to nothing.
    // Otherwise an operator whose operand is missing would work on whatever
    // an earlier run left in that slot, and send that to the instrument.
    bool CompileIntact(S1Parser::ExprContext* expr)
    {
        const std::size_t mark = code_.instructions.size();
        if (CompileExpression(expr))
            return true;
        code_.instructions.resize(mark);
        slot_ = 0;
        return false;
    }

    // Returns false when a part of the expression is missing or of no known
    // alternative: what the parser could not build after a syntax error.
    bool CompileExpression(S1Parser::ExprContext* expr)
    {
        const std::uint16_t s = slot_;
        if (!expr) {
            return false;
        } else if (auto* paren = dynamic_cast<S1Parser::ParenContext*>(expr)) {
            return CompileExpression(paren->expr());
        } else if (auto* call = dynamic_cast<S1Parser::CallContext*>(expr)) {
            return CompileCall(call);
        } else if (auto* unary = dynamic_cast<S1Parser::UnaryContext*>(expr)) {
            if (!CompileExpression(unary->expr()))
                return false;
            const bool negate = unary->op && unary->op->getType() == S1Parser::SUB;
            Emit(VynByteCodeInstruction::MakeOperands(negate ? VynOpcode::Neg : VynOpcode::Not, s, s));
        } else if (auto* bin = dynamic_cast<S1Parser::BinContext*>(expr)) {
            if (!CompileExpression(bin->expr(0)))
                return false;
            ++slot_;
            const bool right = CompileExpression(bin->expr(1));
            --slot_;
            if (!right)
                return false;
            Emit(VynByteCodeInstruction::MakeOperands(BinaryOpcode(bin->op), s, s, static_cast<std::uint16_t>(s + 1)));
        } else if (auto* freq = dynamic_cast<S1Parser::FreqContext*>(expr)) {
            if (!freq->value || !freq->unit)
                return false;
            Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::LoadFrequency, s,
                                                       ToDouble(freq->value->getText()) * UnitScale(freq->unit)));
        } else if (auto* id = dynamic_cast<S1Parser::IdContext*>(expr)) {
            Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::LoadVariable, s, code_.AddString(id->getText())));
        } else if (auto* str = dynamic_cast<S1Parser::StrContext*>(expr)) {
            Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::LoadString, s,
                                                       code_.AddString(Unescape(str->getText()))));
        } else if (auto* real = dynamic_cast<S1Parser::FloatContext*>(expr)) {
            Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::LoadFloat, s, ToDouble(real->getText())));
        } else if (auto* integer = dynamic_cast<S1Parser::IntContext*>(expr)) {
            Emit(VynByteCodeInstruction::MakeImmediate(VynOpcode::LoadInteger, s, ToInteger(integer->getText())));
        } else {
            return false;
        }
        return true;
    }

    bool CompileCall(S1Parser::CallContext* call)
    {
        const std::uint16_t s = slot_;
        const std::string name = call->ID() ? call->ID()->getText() : std::string();
        const auto found = Builtins().find(name);
        if (found == Builtins().end())
            Verify(false, fmt::format("There is no function defined with the name \"{}\"", name));
        const BuiltinEntry& builtin = found->second;

        std::size_t count = 0;
        bool intact = true;
        while (S1Parser::ExprContext* argument = call->expr(count)) {
            intact = CompileExpression(argument) && intact;
            ++slot_;
            ++count;
        }
        const std::size_t expected = std::clamp(count, builtin.leastArguments, builtin.greatestArguments);
        if (count != expected)
            throw Error(fmt::format("Number of args for built-in function \"{}\": expected {}, got {}", name,
                                    expected, count));
        slot_ = s;
        if (!intact)
            return false;
        Emit(VynByteCodeInstruction::MakeOperands(VynOpcode::CallBuiltin, s, static_cast<std::uint16_t>(builtin.id), s,
                                                  static_cast<std::uint16_t>(count)));
        return true;
    }

    VynByteCode& code_;
    bool output_ = false;
    std::uint16_t slot_ = 0;
};

} // namespace

VynByteCode& VynCompiler::Compile(VynByteCode& target, std::string_view source) const
{
    if (source.size() > kMaxTemplateBytes)
        throw Error(fmt::format("Template too long: {} bytes, a template may hold at most {} bytes", source.size(),
                                kMaxTemplateBytes));
    CodePointStream input(source);

    const std::lock_guard lock(RecognizerMutex());
    S1RunLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    S1Parser parser(&tokens);
    S1Listener listener;
    lexer.addErrorListener(&listener);
    parser.addErrorListener(&listener);

    CheckBlockLengths(tokens);
    S1Parser::ProgContext* program = parser.prog();

    TemplateCompiler compiler(target);
    for (S1Parser::StatementContext* statement : program->statement())
        compiler.CompileStatement(statement);
    compiler.Finish();
    return target;
}

VynByteCode VynCompiler::Compile(std::string_view source) const
{
    VynByteCode code;
    Compile(code, source);
    return code;
}

} // namespace qel
