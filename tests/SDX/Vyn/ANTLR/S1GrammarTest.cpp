// The S1 grammar as a template writer sees it: which tokens a text makes and
// how expressions group. Trees are rendered with every operator application
// in parentheses, so a grouping shows as text.
#include <S1Lexer.h>
#include <S1Parser.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Counts errors and ignores their messages and positions. Recognize removes the default listeners
// and installs one of these for each pass, so lexer errors and parser errors are tallied apart.
class CountingListener final : public antlr4::BaseErrorListener {
public:
    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t, size_t, const std::string&,
                     std::exception_ptr) override
    {
        // Every report adds one, whether it is a token recognition error from the lexer or a
        // syntax error from the parser.
        ++errors;
    }
    int errors = 0;
};

// Result of one Recognize call. The token list and lexErrors come from a lexing pass on its own;
// tree and parseErrors come from a second, parsing pass.
struct Recognized {
    std::string tokens; // symbolic names, blank-separated
    // Statement renderings joined by single blanks, e.g. "FREQ {f} Hz" gives "Text[FREQ ] {Id[f]}
    // Text[ Hz]".
    std::string tree;
    int lexErrors = 0;   // token recognition errors
    int parseErrors = 0; // syntax errors of the parser
};

// Gives every unary or binary operator application its own pair of parentheses, so grouping
// becomes visible text. A null node renders as "<missing>", so a tree with absent children still
// renders.
std::string Render(S1Parser::ExprContext* expr)
{
    if (!expr)
        return "<missing>";
    // Source parentheses add nothing of their own: "(1+2)*3" renders the same as a grouping by
    // precedence would, "((Int[1] + Int[2]) * Int[3])".
    if (auto* paren = dynamic_cast<S1Parser::ParenContext*>(expr))
        return Render(paren->expr());
    if (auto* call = dynamic_cast<S1Parser::CallContext*>(expr)) {
        std::string text = call->ID()->getText() + "(";
        // The generated indexed accessor returns null past the last argument, which ends the loop.
        // Arguments join with bare commas, so "f(1, 2)" renders "f(Int[1],Int[2])" and "f ( )"
        // renders "f()".
        for (std::size_t i = 0; call->expr(i); ++i)
            text += (i ? "," : "") + Render(call->expr(i));
        return text + ")";
    }
    if (auto* unary = dynamic_cast<S1Parser::UnaryContext*>(expr))
        return "(" + unary->op->getText() + " " + Render(unary->expr()) + ")";
    if (auto* bin = dynamic_cast<S1Parser::BinContext*>(expr))
        return "(" + Render(bin->expr(0)) + " " + bin->op->getText() + " " + Render(bin->expr(1)) + ")";
    // Value and unit are taken from separate tokens and joined by one blank, so "1.5GHz" written
    // without a blank renders "Freq[1.5 GHz]".
    if (auto* freq = dynamic_cast<S1Parser::FreqContext*>(expr))
        return "Freq[" + freq->value->getText() + " " + freq->unit->getText() + "]";
    // Leaves render their source text inside a tag naming the alternative, e.g. "Id[f]" or
    // "Float[.5]".
    if (dynamic_cast<S1Parser::IdContext*>(expr))
        return "Id[" + expr->getText() + "]";
    if (dynamic_cast<S1Parser::StrContext*>(expr))
        return "Str[" + expr->getText() + "]";
    if (dynamic_cast<S1Parser::FloatContext*>(expr))
        return "Float[" + expr->getText() + "]";
    if (dynamic_cast<S1Parser::IntContext*>(expr))
        return "Int[" + expr->getText() + "]";
    // Reached only by an alternative none of the casts above match.
    return "<unknown>";
}

// Lexes the text twice. The first pass lists the tokens and counts lexer errors. The second pass
// starts from a fresh stream and lexer for the parser, and its lexer errors are dropped so that
// they are not counted a second time.
Recognized Recognize(const std::string& text)
{
    Recognized result;
    {
        CountingListener listener;
        antlr4::ANTLRInputStream input(text);
        S1Lexer lexer(&input);
        // Without this the default console listener would also print each error.
        lexer.removeErrorListeners();
        lexer.addErrorListener(&listener);
        // EOF ends the loop and is not listed. Text the lexer cannot recognize yields no token, so
        // "\xC3\xA9" gives an empty list with one error.
        for (auto token = lexer.nextToken(); token->getType() != antlr4::Token::EOF; token = lexer.nextToken())
            result.tokens += (result.tokens.empty() ? "" : " ") + lexer.getVocabulary().getSymbolicName(token->getType());
        result.lexErrors = listener.errors;
    }
    CountingListener listener;
    antlr4::ANTLRInputStream input(text);
    S1Lexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    S1Parser parser(&tokens);
    // The lexer keeps no listener in this pass; its errors were already counted above.
    lexer.removeErrorListeners();
    parser.removeErrorListeners();
    parser.addErrorListener(&listener);
    // Each statement is either literal text or an eval block. Text keeps its blanks verbatim. A
    // block without an expression renders "{}", an assignment renders "{a := Int[1]}", and
    // anything else renders "<damaged>".
    for (S1Parser::StatementContext* statement : parser.prog()->statement()) {
        if (!result.tree.empty())
            result.tree += " ";
        if (statement->TEXT())
            result.tree += "Text[" + statement->TEXT()->getText() + "]";
        else if (auto* output = dynamic_cast<S1Parser::OutputContext*>(statement->eval()))
            result.tree += "{" + (output->expr() ? Render(output->expr()) : "") + "}";
        else if (auto* assignment = dynamic_cast<S1Parser::AssignmentContext*>(statement->eval()))
            result.tree += "{" + assignment->ID()->getText() + " := " + Render(assignment->expr()) + "}";
        else
            result.tree += "<damaged>";
    }
    // Read after prog() returns, so errors the parser recovered from anywhere in the input are
    // included.
    result.parseErrors = listener.errors;
    return result;
}

// The names are listed in type order, 1 through 38, and the test checks both the count and each
// name. Type 0 is not checked. WS is numbered, but it never appears in the token lists below.
TEST(S1GrammarTest, TokenTypesAreNumberedInRuleOrder)
{
    const std::vector<std::string> names = {
        "DIRECTIVE", "TEXT", "BEGIN_EVAL", "BEGIN_EVAL_2", "END_EVAL", "STRING", "KW_HZ", "KW_KHZ",
        "KW_MHZ", "KW_GHZ", "FLOAT", "INT", "HEX", "OCT", "OPEN_PAREN", "CLOSE_PAREN", "COMMA", "IDIV",
        "DIV", "MUL", "ADD", "SUB", "NEQ", "ASSIGN", "EQ", "GT", "GTE", "LT", "LTE", "NOT", "AND", "OR",
        "XOR", "BAND", "BOR", "BXOR", "ID", "WS",
    };
    // An empty input suffices, since the vocabulary and mode names do not depend on the text.
    antlr4::ANTLRInputStream input("");
    S1Lexer lexer(&input);
    const antlr4::dfa::Vocabulary& vocabulary = lexer.getVocabulary();
    EXPECT_EQ(vocabulary.getMaxTokenType(), names.size());
    // The type is streamed into the message so a failure names the index that differs.
    for (std::size_t type = 1; type <= names.size(); ++type)
        EXPECT_EQ(vocabulary.getSymbolicName(type), names[type - 1]) << type;
    EXPECT_EQ(lexer.getModeNames(), (std::vector<std::string>{"DEFAULT_MODE", "MODE_EVAL_BLOCK"}));
}

TEST(S1GrammarTest, Tokens)
{
    struct Case {
        std::string text;
        std::string tokens;
        int errors; // token recognition errors (of one lexing pass)
    };
    // Line feeds and tabs are not text: "A\nB" gives two TEXT tokens and one error, and a '}'
    // outside a block adds a second error in "A\tB}". Strings may span line feeds and escape a
    // quote with a backslash. "1e6" is INT then ID, so there is no exponent form. Unit keywords
    // ignore case, but "mhz2" is an ID. The word operators match only in all lower or all upper
    // case, so "Not" is an ID. A lone ':' fails, leaving "=" as EQ.
    const std::vector<Case> cases = {
        {"SWE:TIME {SweepTime} MS", "TEXT BEGIN_EVAL ID END_EVAL TEXT", 0},
        {"A\\{B\\}C\\@", "TEXT", 0},
        {"@", "DIRECTIVE", 0},
        {"A\nB", "TEXT TEXT", 1},
        {"A\tB}", "TEXT TEXT", 2},
        {"\xC3\xA9", "", 1}, // a code point above U+007F is no text
        {"{ \"a}\nb\" }", "BEGIN_EVAL STRING END_EVAL", 0},
        {"{'it\\'s'}", "BEGIN_EVAL STRING END_EVAL", 0},
        {"{'a\\'}", "BEGIN_EVAL STRING END_EVAL", 0},
        {"{0 012 0x1F 0x .5 2.5}", "BEGIN_EVAL INT OCT HEX HEX FLOAT FLOAT END_EVAL", 0},
        // The lone '.' fails, and the runtime's recovery drops the character
        // it failed on with it.
        {"{5.}", "BEGIN_EVAL INT", 1},
        {"{5. }", "BEGIN_EVAL INT END_EVAL", 1},
        {"{1e6}", "BEGIN_EVAL INT ID END_EVAL", 0},
        {"{hz KHZ Mhz gHz mhz2}", "BEGIN_EVAL KW_HZ KW_KHZ KW_MHZ KW_GHZ ID END_EVAL", 0},
        {"{100 MHz 100MHz}", "BEGIN_EVAL INT KW_MHZ INT KW_MHZ END_EVAL", 0},
        {"{! != not NOT Not}", "BEGIN_EVAL NOT NEQ NOT NOT ID END_EVAL", 0},
        {"{&& & and AND And}", "BEGIN_EVAL AND BAND AND AND ID END_EVAL", 0},
        {"{|| | or OR Or xor XOR Xor ^}", "BEGIN_EVAL OR BOR OR OR ID XOR XOR ID BXOR END_EVAL", 0},
        {"{// / * + - := = > >= < <=}", "BEGIN_EVAL IDIV DIV MUL ADD SUB ASSIGN EQ GT GTE LT LTE END_EVAL", 0},
        {"{a : = 1}", "BEGIN_EVAL ID EQ INT END_EVAL", 1},
        {"{{1}}", "BEGIN_EVAL BEGIN_EVAL_2 INT END_EVAL END_EVAL", 0},
        {"{f(1,2)}", "BEGIN_EVAL ID OPEN_PAREN INT COMMA INT CLOSE_PAREN END_EVAL", 0},
    };
    // Each case is lexed on its own, and its text is streamed so a failure names the case.
    for (const Case& c : cases) {
        const Recognized r = Recognize(c.text);
        EXPECT_EQ(r.tokens, c.tokens) << c.text;
        EXPECT_EQ(r.lexErrors, c.errors) << c.text;
    }
}

TEST(S1GrammarTest, Groupings)
{
    // The expected renderings pin precedence and associativity. '*' binds tighter than '+', and
    // '/' tighter than '*' ("8*4/2" groups 4/2 first). '&' binds tighter than '+'. '-' and '//'
    // group from the left. Unary operators bind tighter than '='. 'or' groups before 'and'. '<'
    // groups before '='. An empty text gives an empty tree with no error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"{}", "{}"},
        {"{a:=1}", "{a := Int[1]}"},
        {"{a = 1}", "{(Id[a] = Int[1])}"},
        {"{1+2*3}", "{(Int[1] + (Int[2] * Int[3]))}"},
        {"{8/2*2}", "{((Int[8] / Int[2]) * Int[2])}"},
        {"{8*4/2}", "{(Int[8] * (Int[4] / Int[2]))}"},
        {"{1+2&3}", "{(Int[1] + (Int[2] & Int[3]))}"},
        {"{1-2-3}", "{((Int[1] - Int[2]) - Int[3])}"},
        {"{7//2/3}", "{((Int[7] // Int[2]) / Int[3])}"},
        {"{-2*3}", "{((- Int[2]) * Int[3])}"},
        {"{not a = b}", "{((not Id[a]) = Id[b])}"},
        {"{a or b and c}", "{((Id[a] or Id[b]) and Id[c])}"},
        {"{a<b=c}", "{((Id[a] < Id[b]) = Id[c])}"},
        {"{(1+2)*3}", "{((Int[1] + Int[2]) * Int[3])}"},
        {"{f(1, 2)}", "{f(Int[1],Int[2])}"},
        {"{f ( )}", "{f()}"},
        {"{f}", "{Id[f]}"},
        {"{5 kHz}", "{Freq[5 kHz]}"},
        {"{1.5GHz}", "{Freq[1.5 GHz]}"},
        {"{'x'}", "{Str['x']}"},
        {"{.5}", "{Float[.5]}"},
        {"FREQ {f} Hz", "Text[FREQ ] {Id[f]} Text[ Hz]"},
    };
    // Each grouping case must also produce no lexer or parser error.
    for (const auto& [text, tree] : cases) {
        const Recognized r = Recognize(text);
        EXPECT_EQ(r.tree, tree) << text;
        EXPECT_EQ(r.lexErrors + r.parseErrors, 0) << text;
    }
}

TEST(S1GrammarTest, SyntaxErrorsAreReportedAndRecovered)
{
    // Every text here must yield at least one error of either kind. "{hz}", "{012}", "{0x1F}", "@"
    // and "{{1}}" lex without error in Tokens, so their errors here come from the parser.
    for (const char* text : {"{a : = 1}", "{5 Khz2}", "{hz}", "{012}", "{0x1F}", "@", "{{1}}", "{1 +}", "{f(1,)}",
                             "{1", "A}B"}) {
        const Recognized r = Recognize(text);
        EXPECT_GT(r.lexErrors + r.parseErrors, 0) << text;
    }
    // The text around a damaged block survives recovery.
    EXPECT_EQ(Recognize("A{1 +}B").tree.substr(0, 7), "Text[A]");
    // The line feed is dropped with a lexer error, and the text on each side becomes a separate
    // text statement.
    EXPECT_EQ(Recognize("A\nB").tree, "Text[A] Text[B]");
}

} // namespace
