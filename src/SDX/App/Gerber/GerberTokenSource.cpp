#include "SDX/App/Gerber/GerberTokenSource.hpp"

#include <array>
#include <cstring>

namespace qel::gerber_impl {

namespace {

using L = GerberLexer;

bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}
bool IsNewline(char c) noexcept
{
    return c == '\r' || c == '\n';
}
bool IsLetter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) noexcept
{
    return text.size() - at >= prefix.size() && std::memcmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

// The built-in attribute names of the TX mode; the longest that matches
// wins.
struct Literal {
    std::string_view text;
    std::size_t type;
};
constexpr std::array kAttributeNames{
    Literal{".Part", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".FileFunction", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".FilePolarity", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".SameCoordinates", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".CreationDate", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".GenerationSoftware", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".ProjectId", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".MD5", L::FILE_ATTRIBUTE_BUILTIN},
    Literal{".AperFunction", L::APERTURE_ATTRIBUTE_BUILTIN},
    Literal{".DrillTolerance", L::APERTURE_ATTRIBUTE_BUILTIN},
    Literal{".FlashText", L::APERTURE_ATTRIBUTE_BUILTIN},
    Literal{".N", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".P", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CRot", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CMfr", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CMPN", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CVal", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CMnt", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CFtp", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CPgN", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CPgD", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CHgt", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CLbN", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CLbD", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".CSup", L::OBJECT_ATTRIBUTE_BUILTIN},
    Literal{".C", L::OBJECT_ATTRIBUTE_BUILTIN},
};

} // namespace

std::size_t BuiltinAttributeName(std::string_view text, std::size_t at, std::size_t& type) noexcept
{
    std::size_t length = 0;
    for (const Literal& name : kAttributeNames) {
        if (name.text.size() > length && StartsWith(text, at, name.text)) {
            length = name.text.size();
            type = name.type;
        }
    }
    return length;
}

std::size_t EndCodeLength(std::string_view text, std::size_t at) noexcept
{
    if (at >= text.size() || text[at] != 'M')
        return 0;
    std::size_t i = at + 1;
    while (i < text.size() && text[i] == '0')
        ++i;
    const bool zeros = i > at + 1;
    if (i + 1 < text.size() && text[i] == '2' && text[i + 1] == '*')
        return i + 2 - at;
    if (zeros && i < text.size() && text[i] == '*')
        return i + 1 - at;
    return 0;
}

GerberTokenSource::GerberTokenSource(antlr4::CharStream* input, std::string_view text)
    : input_(input), text_(text), fallback_(input), factory_(fallback_.getTokenFactory())
{
}

void GerberTokenSource::setTokenFactory(antlr4::TokenFactory<antlr4::CommonToken>* factory)
{
    factory_ = factory;
    fallback_.setTokenFactory(factory);
}

void GerberTokenSource::ResumeAt(std::size_t position, std::size_t line, std::size_t column) noexcept
{
    position_ = position;
    line_ = line;
    column_ = column;
    mode_ = antlr4::Lexer::DEFAULT_MODE;
    stack_.clear();
    ended_ = false;
}

void GerberTokenSource::Advance(std::size_t length) noexcept
{
    for (std::size_t end = position_ + length; position_ < end; ++position_) {
        if (text_[position_] == '\n') {
            ++line_;
            column_ = 0;
        } else {
            ++column_;
        }
    }
}

void GerberTokenSource::PopMode() noexcept
{
    // The generated lexer fails on popping an empty stack; a token that
    // would do so has gone to it instead (see nextToken).
    mode_ = stack_.back();
    stack_.pop_back();
}

std::unique_ptr<antlr4::Token> GerberTokenSource::Emit(std::size_t type, std::size_t length)
{
    auto token = factory_->create({this, input_}, type, std::string(), antlr4::Token::DEFAULT_CHANNEL, position_,
                                  position_ + length - 1, line_, column_);
    Advance(length);
    return token;
}

std::unique_ptr<antlr4::Token> GerberTokenSource::Delegate()
{
    input_->seek(position_);
    fallback_.setLine(line_);
    fallback_.setCharPositionInLine(column_);
    fallback_.mode = mode_;
    fallback_.modeStack = stack_;
    std::unique_ptr<antlr4::Token> token = fallback_.nextToken();
    position_ = input_->index();
    line_ = fallback_.getLine();
    column_ = fallback_.getCharPositionInLine();
    mode_ = fallback_.mode;
    stack_ = fallback_.modeStack;
    if (token->getType() == antlr4::Token::EOF)
        ended_ = true;
    return token;
}

void GerberTokenSource::RecognitionError(char c)
{
    input_->seek(position_);
    // White space comes in long runs: its reports are made once.
    static const std::string kSpace = "token recognition error at: ' '";
    static const std::string kTab = "token recognition error at: '\\t'";
    if (c == ' ' || c == '\t') {
        fallback_.getErrorListenerDispatch().syntaxError(&fallback_, nullptr, line_, column_, c == ' ' ? kSpace : kTab,
                                                         nullptr);
    } else {
        fallback_.getErrorListenerDispatch().syntaxError(
            &fallback_, nullptr, line_, column_,
            "token recognition error at: '" + fallback_.getErrorDisplay(std::string(1, c)) + "'", nullptr);
    }
    Advance(1);
}

bool GerberTokenSource::CanStartToken(char c) noexcept
{
    switch (c) {
    case '%':
    case '*':
    case 'X':
    case 'Y':
    case 'I':
    case 'J':
    case 'D':
    case 'G':
    case 'M':
    case 'N':
    case '+':
    case '-':
    case '\r':
    case '\n':
        return true;
    default:
        return IsDigit(c);
    }
}

// SIGN? DIGIT+ ('.' DIGIT+)? | '.' DIGIT+
std::size_t GerberTokenSource::DecimalLength(std::size_t at) const noexcept
{
    std::size_t i = at;
    if (At(i) == '+' || At(i) == '-')
        ++i;
    const std::size_t digits = i;
    while (IsDigit(At(i)))
        ++i;
    if (i == digits) {
        // Only '.' DIGIT+, and without a sign.
        if (at != digits || At(i) != '.' || !IsDigit(At(i + 1)))
            return 0;
        ++i;
        while (IsDigit(At(i)))
            ++i;
        return i - at;
    }
    if (At(i) == '.' && IsDigit(At(i + 1))) {
        ++i;
        while (IsDigit(At(i)))
            ++i;
    }
    return i - at;
}

// 'D' '0'* POSITIVE_DIGIT DIGIT*
std::size_t GerberTokenSource::DCodeLength(std::size_t at) const noexcept
{
    std::size_t i = at + 1;
    while (At(i) == '0')
        ++i;
    if (At(i) < '1' || At(i) > '9')
        return 0;
    while (IsDigit(At(i)))
        ++i;
    return i - at;
}

// [._$A-Za-z] [._0-9A-Za-z]*
std::size_t GerberTokenSource::NameLength(std::size_t at) const noexcept
{
    const char first = At(at);
    if (!(IsLetter(first) || first == '.' || first == '_' || first == '$'))
        return 0;
    std::size_t i = at + 1;
    for (char c = At(i); IsLetter(c) || IsDigit(c) || c == '.' || c == '_'; c = At(++i)) {
    }
    return i - at;
}

// After '%' in the default mode: the longest command prefix, else END.
std::size_t GerberTokenSource::PercentMatch(std::size_t& type) noexcept
{
    const std::size_t at = position_;
    const auto three = [&](std::string_view prefix) { return StartsWith(text_, at, prefix); };
    if (three("%MO") && (StartsWith(text_, at + 3, "MM*%") || StartsWith(text_, at + 3, "IN*%"))) {
        type = L::MO;
        return 7;
    }
    // '%FS' ~[%*]* '*%'
    if (three("%FS")) {
        const std::size_t end = text_.find_first_of("%*", at + 3);
        if (end != std::string_view::npos && text_[end] == '*' && At(end + 1) == '%') {
            type = L::FS;
            return end + 2 - at;
        }
    }
    if (three("%LP") && (At(at + 3) == 'C' || At(at + 3) == 'D') && StartsWith(text_, at + 4, "*%")) {
        type = L::LP;
        return 6;
    }
    if (three("%LM")) {
        const std::size_t name = At(at + 3) == 'N' || At(at + 3) == 'Y' ? 1
                               : At(at + 3) == 'X'                      ? (At(at + 4) == 'Y' ? 2 : 1)
                                                                        : 0;
        // XY is the longer match; X alone when XY is not followed by *%.
        if (name == 2 && StartsWith(text_, at + 5, "*%")) {
            type = L::LM;
            return 7;
        }
        if (name > 0 && StartsWith(text_, at + 4, "*%")) {
            type = L::LM;
            return 6;
        }
    }
    // A deprecated command is one token up to its "*%"; without that end
    // the '%' alone is END.
    static constexpr std::string_view kDeprecated[] = {"IP", "IN", "OF", "SF", "MI", "AS", "IR",
                                                       "LN", "KO", "IC", "IJ", "IO", "RO"};
    for (const std::string_view code : kDeprecated) {
        if (!StartsWith(text_, at + 1, code))
            continue;
        const std::size_t end = text_.find_first_of("%*", at + 3);
        if (end != std::string_view::npos && text_[end] == '*' && At(end + 1) == '%') {
            type = L::DEPRECATED;
            return end + 2 - at;
        }
        break;
    }
    struct Prefix {
        std::string_view text;
        std::size_t type;
        std::size_t mode; // pushed, or DEFAULT_MODE for none
    };
    static constexpr Prefix kPrefixes[] = {
        {"%AD", L::AD, L::MODE_AD}, {"%AM", L::AM, L::MODE_AM}, {"%LR", L::LR, L::COMMAND},
        {"%LS", L::LS, L::COMMAND}, {"%AB", L::AB, 0},          {"%SR", L::SR, L::COORD},
        {"%TF", L::TF, L::TX},      {"%TA", L::TA, L::TX},      {"%TO", L::TO, L::TX},
        {"%TD", L::TD, L::TX},
    };
    for (const Prefix& prefix : kPrefixes) {
        if (three(prefix.text)) {
            type = prefix.type;
            if (prefix.mode != 0)
                PushMode(prefix.mode);
            return 3;
        }
    }
    // Any other '%' and two capitals, up to the next '%' (the codes of the
    // prefixes above have returned already).
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (capital(At(at + 1)) && capital(At(at + 2))) {
        if (const std::size_t end = text_.find('%', at + 3); end != std::string_view::npos) {
            type = L::UNKNOWN_EXTENDED;
            return end + 1 - at;
        }
    }
    type = L::END;
    return 1;
}

// 'D' '0'* [123] '*' (rules D01, D02, D03 and, without their zero or with
// more of them, D1, D2, D3 of GerberLexer.g4): an operation; else the
// D-code of a selection (rule DCODE).
std::size_t GerberTokenSource::DCodeMatch(std::size_t& type) const noexcept
{
    const std::size_t at = position_;
    std::size_t code = at + 1;
    while (At(code) == '0')
        ++code;
    if (At(code + 1) == '*' && (At(code) == '1' || At(code) == '2' || At(code) == '3')) {
        type = At(code) == '1' ? L::D01 : At(code) == '2' ? L::D02 : L::D03;
        return code + 2 - at;
    }
    type = L::DCODE;
    return DCodeLength(at);
}

// G04 ANY* '*' with ANY : ~[*] (rule G04 of GerberLexer.g4): a comment
// holds any byte but '*', up to the first '*'. Where no '*' follows, none
// follows any later comment either.
std::size_t GerberTokenSource::CommentMatch(std::size_t& type) noexcept
{
    const std::size_t at = position_;
    if (at + 3 >= noAsteriskFrom_)
        return 0;
    const std::size_t end = text_.find('*', at + 3);
    if (end == std::string_view::npos) {
        noAsteriskFrom_ = at + 3;
        return 0;
    }
    type = L::G04;
    return end + 1 - at;
}

// The G codes of two digits: the token of "Gab*" (4 characters) and of
// "Gab" not followed by '*' (3), 0 for none. G10, G11 and G12 are G01
// (rules G10 and G10_PREFIX); G54 is one token also before a '*'.
std::size_t GerberTokenSource::TwoDigitGCodeMatch(std::size_t& type) const noexcept
{
    struct Code {
        char a;
        char b;
        std::size_t alone;  // before '*', 0 for no such token
        std::size_t prefix; // without '*', 0 for no such token
    };
    static constexpr Code kCodes[] = {
        {'0', '1', L::G01, L::G01_PREFIX}, {'0', '2', L::G02, L::G02_PREFIX}, {'0', '3', L::G03, L::G03_PREFIX},
        {'7', '4', L::G74, L::G74_PREFIX}, {'7', '5', L::G75, L::G75_PREFIX}, {'3', '6', L::G36, 0},
        {'3', '7', L::G37, 0},             {'7', '0', L::G70, 0},             {'7', '1', L::G71, 0},
        {'9', '0', L::G90, 0},             {'9', '1', L::G91, 0},             {'5', '4', 0, L::G54},
        {'1', '0', L::G01, L::G01_PREFIX}, {'1', '1', L::G01, L::G01_PREFIX}, {'1', '2', L::G01, L::G01_PREFIX},
    };
    const std::size_t at = position_;
    const bool star = At(at + 3) == '*';
    for (const Code& code : kCodes) {
        if (At(at + 1) != code.a || At(at + 2) != code.b)
            continue;
        if (star && code.alone != 0) {
            type = code.alone;
            return 4;
        }
        if (code.prefix != 0) {
            type = code.prefix;
            return 3;
        }
        return 0;
    }
    return 0;
}

// 'G' and a code: a comment, a code of two digits, or G1, G2, G3 without
// their zero (rules G1, G2, G3, G1_PREFIX, G2_PREFIX, G3_PREFIX of
// GerberLexer.g4; "G36" without its '*' is a G3 too).
std::size_t GerberTokenSource::GCodeMatch(std::size_t& type) noexcept
{
    const std::size_t at = position_;
    const char a = At(at + 1);
    const char b = At(at + 2);
    if (a == '0' && b == '4')
        return CommentMatch(type);
    if (const std::size_t length = TwoDigitGCodeMatch(type); length > 0)
        return length;
    if (a == '1' || a == '2' || a == '3') {
        if (b == '*')
            type = a == '1' ? L::G01 : a == '2' ? L::G02 : L::G03;
        else
            type = a == '1' ? L::G01_PREFIX : a == '2' ? L::G02_PREFIX : L::G03_PREFIX;
        return b == '*' ? 3 : 2;
    }
    return 0;
}

// INTEGER : SIGN? DIGIT+.
std::size_t GerberTokenSource::IntegerMatch(std::size_t& type) const noexcept
{
    const std::size_t at = position_;
    const char c = At(at);
    if (!(IsDigit(c) || ((c == '+' || c == '-') && IsDigit(At(at + 1)))))
        return 0;
    std::size_t i = at + 1;
    while (IsDigit(At(i)))
        ++i;
    type = L::INTEGER;
    return i - at;
}

// The default mode, the commands of the file's body.
std::size_t GerberTokenSource::DefaultMatch(std::size_t& type) noexcept
{
    switch (At(position_)) {
    case '%':
        return PercentMatch(type);
    case '*':
        type = L::ASTERISK;
        return 1;
    case 'X':
        type = L::X;
        return 1;
    case 'Y':
        type = L::Y;
        return 1;
    case 'I':
        type = L::I;
        return 1;
    case 'J':
        type = L::J;
        return 1;
    case 'D':
        return DCodeMatch(type);
    case 'G':
        return GCodeMatch(type);
    case 'M':
        type = L::M02;
        return EndCodeLength(text_, position_);
    default:
        return IntegerMatch(type);
    }
}

std::unique_ptr<antlr4::Token> GerberTokenSource::nextToken()
{
    try {
        return MakeToken();
    } catch (const StopReading&) {
        // The text ends here; the generated lexer makes the EOF.
        position_ = text_.size();
        mode_ = antlr4::Lexer::DEFAULT_MODE;
        stack_.clear();
        return Delegate();
    }
}

std::unique_ptr<antlr4::Token> GerberTokenSource::MakeToken()
{
    // Skipped line breaks and characters no rule matches change no mode.
    lastStartedInDefault_ = InDefaultMode();
    for (;;) {
        if (ended_ || position_ >= text_.size()) {
            // The end goes through the generated lexer too: it checks what
            // the runtime checks at the end of the input.
            return Delegate();
        }
        if (SkipLineBreaks() || SkipNuls())
            continue;
        if (std::unique_ptr<antlr4::Token> token = TokenInMode())
            return token;
        // Something was skipped: a block number, a character no rule
        // matches.
    }
}

bool GerberTokenSource::SkipLineBreaks() noexcept
{
    // Every mode skips runs of line breaks.
    std::size_t length = 0;
    while (IsNewline(At(position_ + length)))
        ++length;
    Advance(length);
    return length > 0;
}

bool GerberTokenSource::SkipNuls() noexcept
{
    // Stray NULs are skipped where a token may start (rules NUL, COM_NUL,
    // ...), except where they are text: a macro comment, an attribute value.
    if (mode_ == L::MODE_STRING || mode_ == L::FIELDS)
        return false;
    std::size_t length = 0;
    while (position_ + length < text_.size() && text_[position_ + length] == '\0')
        ++length;
    Advance(length);
    return length > 0;
}

std::unique_ptr<antlr4::Token> GerberTokenSource::TokenInMode()
{
    switch (mode_) {
    case antlr4::Lexer::DEFAULT_MODE:
        return DefaultModeToken();
    case L::MODE_AD:
        return ApertureCodeToken();
    case L::MODE_AD1:
        return ApertureTemplateToken();
    case L::COORD:
        return ParameterToken();
    case L::COMMAND:
        return CommandValueToken();
    case L::TX:
        return AttributeNameToken();
    case L::FIELDS:
        return AttributeValueToken();
    default:
        // Macro bodies and their comments: rare, left to the generated
        // lexer.
        return Delegate();
    }
}

std::unique_ptr<antlr4::Token> GerberTokenSource::DefaultModeToken()
{
    const char c = text_[position_];
    if (c == 'N' && IsDigit(At(position_ + 1))) {
        // A block number, skipped (rule BLOCK_NUMBER).
        std::size_t length = 2;
        while (IsDigit(At(position_ + length)))
            ++length;
        Advance(length);
        return nullptr;
    }
    std::size_t type = 0;
    const std::size_t length = DefaultMatch(type);
    if (length == 0 && !CanStartToken(c)) {
        // No rule starts with it (white space, prose): reported and
        // skipped as the generated lexer does, without its exception for
        // each character.
        RecognitionError(c);
        return nullptr;
    }
    if (length == 0)
        return Delegate();
    // PercentMatch may have pushed a mode for the token it found; the token
    // itself starts here.
    return Emit(type, length);
}

// After '%AD': the D-code.
std::unique_ptr<antlr4::Token> GerberTokenSource::ApertureCodeToken()
{
    std::size_t length = 0;
    if (text_[position_] == 'D' && (length = DCodeLength(position_)) > 0) {
        mode_ = L::MODE_AD1;
        return Emit(L::DCODE, length);
    }
    return Delegate();
}

// After the D-code: a standard template's letter or a macro's name.
std::unique_ptr<antlr4::Token> GerberTokenSource::ApertureTemplateToken()
{
    const char c = text_[position_];
    const std::size_t length = NameLength(position_);
    if (length == 0)
        return Delegate();
    mode_ = L::COORD;
    if (length == 1 && (c == 'C' || c == 'R' || c == 'O' || c == 'P'))
        return Emit(c == 'C' ? L::AD_C : c == 'R' ? L::AD_R : c == 'O' ? L::AD_O : L::AD_P, 1);
    return Emit(L::NAME, length);
}

// The parameters of AD and SR.
std::unique_ptr<antlr4::Token> GerberTokenSource::ParameterToken()
{
    switch (text_[position_]) {
    case 'X':
        return Emit(L::X, 1);
    case 'Y':
        return Emit(L::Y, 1);
    case 'I':
        return Emit(L::I, 1);
    case 'J':
        return Emit(L::J, 1);
    case '*':
        return Emit(L::ASTERISK, 1);
    case ',':
        return Emit(L::SEP, 1);
    case '%':
        if (stack_.empty())
            return Delegate();
        PopMode();
        return Emit(L::END, 1);
    default:
        if (const std::size_t length = DecimalLength(position_); length > 0)
            return Emit(L::DECIMAL, length);
        return Delegate();
    }
}

// The '*' that closes a mode pushed for a command, popping it.
std::unique_ptr<antlr4::Token> GerberTokenSource::ClosingAsterisk()
{
    if (stack_.empty())
        return Delegate();
    PopMode();
    return Emit(L::ASTERISK, 1);
}

// The value of LR and LS.
std::unique_ptr<antlr4::Token> GerberTokenSource::CommandValueToken()
{
    const char c = text_[position_];
    if (c == '*')
        return ClosingAsterisk();
    if (c == ',')
        return Emit(L::SEP, 1);
    if (const std::size_t length = DecimalLength(position_); length > 0)
        return Emit(L::DECIMAL, length);
    return Delegate();
}

// An attribute's name.
std::unique_ptr<antlr4::Token> GerberTokenSource::AttributeNameToken()
{
    const char c = text_[position_];
    if (c == ',') {
        mode_ = L::FIELDS;
        return Emit(L::SEP, 1);
    }
    if (c == '*')
        return ClosingAsterisk();
    if (c == '.') {
        std::size_t type = 0;
        const std::size_t length = BuiltinAttributeName(text_, position_, type);
        if (length == 0)
            return Delegate();
        return Emit(type, length);
    }
    if (IsLetter(c) || c == '_' || c == '$') {
        std::size_t i = position_ + 1;
        for (char n = At(i); IsLetter(n) || IsDigit(n) || n == '.' || n == '_'; n = At(++i)) {
        }
        return Emit(L::USER_NAME, i - position_);
    }
    return Delegate();
}

// An attribute's values: FIELD : ~[\r\n%*,]+, any other byte included.
std::unique_ptr<antlr4::Token> GerberTokenSource::AttributeValueToken()
{
    const char c = text_[position_];
    if (c == ',')
        return Emit(L::SEP, 1);
    if (c == '*')
        return ClosingAsterisk();
    if (c == '%')
        return Delegate();
    std::size_t i = position_ + 1;
    for (char n = At(i); i < text_.size() && !IsNewline(n) && n != '%' && n != '*' && n != ','; n = At(++i)) {
    }
    return Emit(L::FIELD, i - position_);
}

} // namespace qel::gerber_impl
