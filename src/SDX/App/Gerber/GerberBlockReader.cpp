#include "SDX/App/Gerber/GerberBlockReader.hpp"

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

    // D01* D02* D03* (one token each, before any D-code): 1, 2 or 3; 0 for
    // none.
    int OperationCode() const noexcept
    {
        if (Peek() != 'D' || Peek(1) != '0' || Peek(3) != '*')
            return 0;
        const char code = Peek(2);
        return code >= '1' && code <= '3' ? code - '0' : 0;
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

std::optional<PlainBlock> Done(PlainBlock block, std::size_t start, const Cursor& cursor) noexcept
{
    block.length = cursor.At() - start;
    return block;
}

// interpolation? (X INTEGER)? (Y INTEGER)? (I INTEGER)? (J INTEGER)? D01,
// without I and J for D02 and D03.
std::optional<PlainBlock> ReadOperation(Cursor& cursor, std::size_t start, InterpolationMode mode) noexcept
{
    PlainBlock block;
    block.kind = PlainBlock::Kind::Operation;
    block.mode = mode;
    std::optional<std::string_view>* const slots[] = {&block.x, &block.y, &block.i, &block.j};
    constexpr char kLetters[] = {'X', 'Y', 'I', 'J'};
    for (std::size_t k = 0; k < 4; ++k) {
        if (cursor.Peek() != kLetters[k])
            continue;
        cursor.Skip(1);
        const std::string_view number = cursor.Integer();
        if (number.empty())
            return std::nullopt;
        *slots[k] = number;
    }
    block.operation = cursor.OperationCode();
    if (block.operation == 0 || (block.operation != 1 && (block.i || block.j)))
        return std::nullopt;
    cursor.Skip(4);
    return Done(block, start, cursor);
}

} // namespace

std::optional<PlainBlock> ReadPlainBlock(std::string_view text, std::size_t at) noexcept
{
    Cursor cursor(text, at);
    switch (cursor.Peek()) {
    case 'X':
    case 'Y':
    case 'I':
    case 'J':
        return ReadOperation(cursor, at, InterpolationMode::NotSet);
    case 'D': {
        if (cursor.OperationCode() != 0)
            return ReadOperation(cursor, at, InterpolationMode::NotSet);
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
        // G04 ANY* '*' with ANY = ~[%*]: up to the first '*', unless a '%'
        // comes first.
        const std::size_t end = text.find_first_of("%*", at + 3);
        if (end == std::string_view::npos || text[end] != '*')
            return std::nullopt;
        block.kind = PlainBlock::Kind::Comment;
        block.text = text.substr(at + 3, end - at - 3);
        block.length = end + 1 - at;
        return block;
    }
    if (a == '0' && b >= '1' && b <= '3') {
        const auto mode = b == '1' ? InterpolationMode::Linear
                        : b == '2' ? InterpolationMode::Clockwise
                                   : InterpolationMode::CounterClockwise;
        if (!asterisk) {
            // The code in the block of an operation.
            cursor.Skip(3);
            return ReadOperation(cursor, at, mode);
        }
        block.kind = PlainBlock::Kind::Interpolation;
        block.mode = mode;
        block.length = 4;
        return block;
    }
    if (a == '7' && (b == '4' || b == '5') && asterisk) {
        block.kind = PlainBlock::Kind::Quadrant;
        block.singleQuadrant = b == '4';
        block.length = 4;
        return block;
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

} // namespace qel::gerber_impl
