#include "SDX/App/Gerber/GerberBlockReader.hpp"

#include "SDX/App/Gerber/GerberTokenSource.hpp"

#include <GerberLexer.h>

namespace qel::gerber_impl {

namespace {

bool IsDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

class Cursor final {
public:
    Cursor(std::string_view text, std::size_t at) noexcept : text_(text), at_(at) {}

    char Peek(std::size_t ahead = 0) const noexcept
    {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    std::size_t At() const noexcept { return at_; }
    void Skip(std::size_t count) noexcept { at_ += count; }

    // INTEGER : [+-]? DIGIT+, the longest there is; empty for none.
    std::string_view Integer() noexcept
    {
        std::size_t end = at_;
        if (Peek() == '+' || Peek() == '-')
            ++end;
        const std::size_t digits = end;
        while (end < text_.size() && IsDigit(text_[end]))
            ++end;
        if (end == digits)
            return {};
        const std::string_view number = text_.substr(at_, end - at_);
        at_ = end;
        return number;
    }

    // D01* D02* D03*, also D1* or D001* ('D' '0'* [123] '*', one token
    // each, before any D-code: rules D01, D02, D03 and, for the codes
    // without their zero, D1, D2, D3 of GerberLexer.g4): 1, 2 or 3, and the
    // length in length; 0 for none.
    int OperationCode(std::size_t& length) const noexcept
    {
        if (Peek() != 'D')
            return 0;
        std::size_t code = 1;
        while (Peek(code) == '0')
            ++code;
        const char digit = Peek(code);
        if (digit < '1' || digit > '3' || Peek(code + 1) != '*')
            return 0;
        length = code + 2;
        return digit - '0';
    }
    int OperationCode() const noexcept
    {
        std::size_t length = 0;
        return OperationCode(length);
    }

    // DCODE : 'D' '0'* [1-9] DIGIT*, then '*': the digits; empty for none.
    std::string_view DCodeThenAsterisk() noexcept
    {
        if (Peek() != 'D')
            return {};
        std::size_t end = at_ + 1;
        while (end < text_.size() && text_[end] == '0')
            ++end;
        if (end >= text_.size() || text_[end] < '1' || text_[end] > '9')
            return {};
        while (end < text_.size() && IsDigit(text_[end]))
            ++end;
        if (end >= text_.size() || text_[end] != '*')
            return {};
        const std::string_view digits = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        return digits;
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// A G code at the cursor as the lexer reads it: two digits after 'G', or
// one of 1, 2, 3 without its zero (rules G1, G2, G3 and G1_PREFIX,
// G2_PREFIX, G3_PREFIX of GerberLexer.g4; not followed by a '*': the G1 of
// G13); G10, G11 and G12 are G01 (rules G10 and G10_PREFIX). Its number,
// and its length in length; -1 for anything else.
int GCodeNumber(const Cursor& cursor, std::size_t& length) noexcept
{
    if (cursor.Peek() != 'G')
        return -1;
    const char tens = cursor.Peek(1);
    const char ones = cursor.Peek(2);
    if (tens == '0' && IsDigit(ones)) {
        length = 3;
        return ones - '0';
    }
    if (tens == '1' && (ones == '0' || ones == '1' || ones == '2')) {
        length = 3;
        return 1;
    }
    if (tens >= '1' && tens <= '3' && !(tens == '3' && (ones == '6' || ones == '7') && cursor.Peek(3) == '*')) {
        length = 2;
        return tens - '0';
    }
    if (!IsDigit(tens) || !IsDigit(ones))
        return -1;
    length = 3;
    return (tens - '0') * 10 + (ones - '0');
}

std::optional<PlainBlock> Done(PlainBlock block, std::size_t start, const Cursor& cursor) noexcept
{
    block.length = cursor.At() - start;
    return block;
}

// One optional letter and its number; false for the letter without one.
bool ReadCoordinate(Cursor& cursor, char letter, std::optional<std::string_view>& slot) noexcept
{
    if (cursor.Peek() != letter)
        return true;
    cursor.Skip(1);
    const std::string_view number = cursor.Integer();
    if (number.empty())
        return false;
    slot = number;
    return true;
}

// interpolation? (X INTEGER)? (Y INTEGER)? (I INTEGER)? (J INTEGER)? D01,
// or Y INTEGER X INTEGER in place of the first two, or with I and J before
// X and Y (offsets_first: at least one of each pair), without I and J for
// D02 and D03; or, without an operation code, at least one of the
// coordinates and '*' (operation 0). The block's G codes are read by the
// caller.
std::optional<PlainBlock> ReadOperation(Cursor& cursor, std::size_t start, PlainBlock block) noexcept
{
    block.kind = PlainBlock::Kind::Operation;
    if (!ReadCoordinate(cursor, 'X', block.x) || !ReadCoordinate(cursor, 'Y', block.y))
        return std::nullopt;
    // Y before X: Y INTEGER X INTEGER, then the offsets as after X and Y.
    if (!block.x && block.y && cursor.Peek() == 'X' && !ReadCoordinate(cursor, 'X', block.x))
        return std::nullopt;
    if (!ReadCoordinate(cursor, 'I', block.i) || !ReadCoordinate(cursor, 'J', block.j))
        return std::nullopt;
    if (!block.x && !block.y && (block.i || block.j)
        && (!ReadCoordinate(cursor, 'X', block.x) || !ReadCoordinate(cursor, 'Y', block.y)))
        return std::nullopt;
    std::size_t codeLength = 0;
    block.operation = cursor.OperationCode(codeLength);
    if (block.operation == 0) {
        if (cursor.Peek() != '*' || !(block.x || block.y || block.i || block.j))
            return std::nullopt;
        cursor.Skip(1);
        return Done(block, start, cursor);
    }
    if (block.operation != 1 && (block.i || block.j))
        return std::nullopt;
    cursor.Skip(codeLength);
    return Done(block, start, cursor);
}

bool IsNameStart(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
}

bool IsNameCharacter(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_' || c == '.';
}

// tf : TF file_attribute_name (SEP FIELD)* ASTERISK END, and ta, to, td
// alike (td with an optional name of any kind and no fields), each on one
// line. The END must be a '%' on its own: before anything else it could
// begin the next command's token.
std::optional<PlainBlock> ReadAttribute(std::string_view text, std::size_t at) noexcept
{
    if (text.size() - at < 4 || text[at + 1] != 'T')
        return std::nullopt;
    const char which = text[at + 2];
    std::size_t builtin = 0;
    switch (which) {
    case 'F':
        builtin = GerberLexer::FILE_ATTRIBUTE_BUILTIN;
        break;
    case 'A':
        builtin = GerberLexer::APERTURE_ATTRIBUTE_BUILTIN;
        break;
    case 'O':
        builtin = GerberLexer::OBJECT_ATTRIBUTE_BUILTIN;
        break;
    case 'D':
        break;
    default:
        return std::nullopt;
    }
    std::size_t p = at + 3;
    const auto next = [&] { return p < text.size() ? text[p] : '\0'; };
    if (next() == '.') {
        std::size_t type = 0;
        const std::size_t length = BuiltinAttributeName(text, p, type);
        if (length == 0 || (which != 'D' && type != builtin))
            return std::nullopt;
        p += length;
    } else if (IsNameStart(next())) {
        for (++p; IsNameCharacter(next()); ++p) {
        }
    } else if (which != 'D') {
        return std::nullopt;
    }
    while (which != 'D' && next() == ',') {
        const std::size_t field = ++p;
        for (char c = next(); c != '\0' && c != '\r' && c != '\n' && c != '%' && c != '*' && c != ','; c = next())
            ++p;
        if (p == field)
            return std::nullopt;
    }
    if (next() != '*')
        return std::nullopt;
    ++p;
    if (next() != '%')
        return std::nullopt;
    ++p;
    if (const char after = next(); after != '\0' && after != '\n' && after != '\r' && after != '%')
        return std::nullopt;
    PlainBlock block;
    block.kind = PlainBlock::Kind::NotExecuted;
    block.text = text.substr(at, 3);
    block.length = p - at;
    return block;
}

std::optional<PlainBlock> ReadBlock(std::string_view text, std::size_t at, bool regions) noexcept;

// G36 (region_code | region_aside)* contour+ G37 with contour : d02 (d01 |
// coordinates | region_code | region_aside)*, region_code : G01 | G02 | G03
// | G74 | G75 and region_aside : G04 | tf | ta | to | td, the contours'
// operations, comments and attributes plain blocks, line breaks between
// blocks. What the region leaves behind is gathered as it is read: the
// last interpolation and quadrant mode set in it, the last X and Y written,
// the last operation code.
std::optional<PlainBlock> ReadRegion(std::string_view text, std::size_t at) noexcept
{
    PlainBlock region;
    region.kind = PlainBlock::Kind::Region;
    std::size_t p = at + 4;
    bool contour = false;
    for (;;) {
        while (p < text.size() && (text[p] == '\n' || text[p] == '\r'))
            ++p;
        if (contour && text.substr(p, 4) == "G37*")
            break;
        // A region inside is no contour: not looked for, so that G36*G36*...
        // cannot recurse without end.
        const std::optional<PlainBlock> block = ReadBlock(text, p, false);
        if (!block)
            return std::nullopt;
        const bool operation = block->kind == PlainBlock::Kind::Operation;
        // Codes, comments and attributes may stand before the first contour
        // and between blocks.
        const bool aside = block->kind == PlainBlock::Kind::Modes || block->kind == PlainBlock::Kind::Comment
                        || block->kind == PlainBlock::Kind::NotExecuted;
        if (operation && block->operation == 2)
            contour = true;
        else if (!aside && !(contour && operation && (block->operation == 1 || block->operation == 0)))
            return std::nullopt;
        region.codes.Add(block->codes);
        if (operation) {
            if (block->operation != 0)
                region.operation = block->operation;
            if (block->x)
                region.x = block->x;
            if (block->y)
                region.y = block->y;
        }
        p += block->length;
    }
    region.text = text.substr(at, 4);
    region.length = p + 4 - at;
    return region;
}

std::optional<PlainBlock> ReadBlock(std::string_view text, std::size_t at, bool regions) noexcept
{
    Cursor cursor(text, at);
    switch (cursor.Peek()) {
    case '%':
        return ReadAttribute(text, at);
    case 'X':
    case 'Y':
    case 'I':
    case 'J':
        return ReadOperation(cursor, at, PlainBlock{});
    case 'D': {
        if (cursor.OperationCode() != 0)
            return ReadOperation(cursor, at, PlainBlock{});
        PlainBlock block;
        block.kind = PlainBlock::Kind::Select;
        block.text = cursor.DCodeThenAsterisk();
        if (block.text.empty())
            return std::nullopt;
        return Done(block, at, cursor);
    }
    case 'G':
        break;
    default:
        return std::nullopt;
    }
    const char a = cursor.Peek(1);
    const char b = cursor.Peek(2);
    const bool asterisk = cursor.Peek(3) == '*';
    PlainBlock block;
    if (a == '0' && b == '4') {
        // G04 ANY* '*' with ANY : ~[*] (rule G04 of GerberLexer.g4: a
        // comment holds any byte but '*'): up to the first '*'.
        const std::size_t end = text.find('*', at + 3);
        if (end == std::string_view::npos)
            return std::nullopt;
        block.kind = PlainBlock::Kind::Comment;
        block.text = text.substr(at + 3, end - at - 3);
        block.length = end + 1 - at;
        return block;
    }
    // G01, G02, G03, G74, G75 (also G1, G2, G3): the modal codes, alone
    // (G01*) or in the block of an operation, as many as there are
    // (G75G03X..D01*).
    std::size_t codeLength = 0;
    const int first = GCodeNumber(cursor, codeLength);
    const bool modal = ModalCodes{}.Add(first);
    if (modal && cursor.Peek(codeLength) != '*') {
        for (;;) {
            std::size_t length = 0;
            const int code = GCodeNumber(cursor, length);
            if (cursor.Peek(length) == '*' || !block.codes.Add(code))
                break;
            cursor.Skip(length);
        }
        return ReadOperation(cursor, at, block);
    }
    if (modal) {
        block.kind = PlainBlock::Kind::Modes;
        block.codes.Add(first);
        block.length = codeLength + 1;
        return block;
    }
    if (a == '3' && b == '6' && asterisk) {
        if (!regions)
            return std::nullopt;
        return ReadRegion(text, at);
    }
    if (a == '5' && b == '4') {
        // The deprecated prefix of a selection; G54D01* is no command.
        cursor.Skip(3);
        if (cursor.OperationCode() != 0)
            return std::nullopt;
        block.kind = PlainBlock::Kind::Select;
        block.text = cursor.DCodeThenAsterisk();
        if (block.text.empty())
            return std::nullopt;
        return Done(block, at, cursor);
    }
    return std::nullopt;
}

} // namespace

std::optional<PlainBlock> ReadPlainBlock(std::string_view text, std::size_t at) noexcept
{
    return ReadBlock(text, at, true);
}

} // namespace qel::gerber_impl
