#include "SDX/App/Gerber/GerberRecognizers.hpp"

#include <pthread.h>

#include <cstring>

namespace qel::gerber_impl {

bool IsValidUtf8(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p < end) {
        // Runs of ASCII eight bytes at a time: Gerber is almost all ASCII.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof(word));
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07u;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length)
            return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

bool IsAscii(std::string_view text) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    for (; end - p >= 8; p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof(word));
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; p < end; ++p)
        if (*p >= 0x80)
            return false;
    return true;
}

namespace {

bool IsCapital(char c) noexcept
{
    return c >= 'A' && c <= 'Z';
}

bool IsDecimalDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

// Finds, from left to right, what only Gerber has (see
// LooksLikeGerberThroughout). Every query starts at or after the one before
// it: the searches for a comment's or an extended command's end remember
// what they found, so that text full of starts without an end is still
// scanned once.
class GerberMarks final {
public:
    explicit GerberMarks(std::string_view text) noexcept : text_(text) {}

    // One past the end of the mark that starts at text[at]; 0 for none.
    std::size_t EndOfMarkAt(std::size_t at) noexcept
    {
        switch (text_[at]) {
        case '%':
            return ExtendedCommandEnd(at);
        case 'G':
            return CommentEnd(at);
        case 'D':
        case 'M':
            return CodeEnd(at);
        case 'X':
        case 'Y':
        case 'I':
        case 'J':
            return CoordinatesEnd(at);
        default:
            return 0;
        }
    }

private:
    char At(std::size_t at) const noexcept { return at < text_.size() ? text_[at] : '\0'; }

    // '%', two capitals, anything but '%', then '*' (line breaks may follow
    // it) and '%'.
    std::size_t ExtendedCommandEnd(std::size_t at) noexcept
    {
        if (!IsCapital(At(at + 1)) || !IsCapital(At(at + 2)))
            return 0;
        const std::size_t close = Next(percent_, "%", at + 3);
        if (close == std::string_view::npos)
            return 0;
        std::size_t before = close;
        while (before > at + 3 && (text_[before - 1] == '\n' || text_[before - 1] == '\r'))
            --before;
        return before > at + 3 && text_[before - 1] == '*' ? close + 1 : 0;
    }

    // "G04", anything but '%', then '*'.
    std::size_t CommentEnd(std::size_t at) noexcept
    {
        if (At(at + 1) != '0' || At(at + 2) != '4')
            return 0;
        const std::size_t close = Next(starOrPercent_, "*%", at + 3);
        return close != std::string_view::npos && text_[close] == '*' ? close + 1 : 0;
    }

    // 'D' or 'M', digits, '*'.
    std::size_t CodeEnd(std::size_t at) const noexcept
    {
        std::size_t p = at + 1;
        while (IsDecimalDigit(At(p)))
            ++p;
        return p > at + 1 && At(p) == '*' ? p + 1 : 0;
    }

    // One or more of X, Y, I, J each with a signed integer, then '*' or a D
    // code ending the block.
    std::size_t CoordinatesEnd(std::size_t at) noexcept
    {
        // Each later letter of a run that failed fails where it did: the run
        // is not scanned again from each of them.
        if (at < failedRun_)
            return 0;
        std::size_t p = at;
        for (char c = At(p); c == 'X' || c == 'Y' || c == 'I' || c == 'J'; c = At(p)) {
            ++p;
            if (At(p) == '+' || At(p) == '-')
                ++p;
            const std::size_t digits = p;
            while (IsDecimalDigit(At(p)))
                ++p;
            if (p == digits)
                return 0;
        }
        if (At(p) == '*')
            return p + 1;
        const std::size_t end = At(p) == 'D' ? CodeEnd(p) : 0;
        if (end == 0)
            failedRun_ = p;
        return end;
    }

    // The first of the characters at or after from, remembered in found.
    struct Found {
        std::size_t from = 0;
        std::size_t at = 0;
        bool valid = false;
    };
    std::size_t Next(Found& found, std::string_view characters, std::size_t from) noexcept
    {
        // A later query within the stretch already searched has the same
        // answer.
        if (!found.valid || from < found.from || from > found.at) {
            found.from = from;
            found.at = text_.find_first_of(characters, from);
            found.valid = true;
        }
        return found.at;
    }

    std::string_view text_;
    Found percent_;
    Found starOrPercent_;
    std::size_t failedRun_ = 0;
};

} // namespace

bool LooksLikeGerberThroughout(std::string_view text, std::size_t bytes) noexcept
{
    GerberMarks marks(text);
    // The end of the last mark (the text's start before the first).
    std::size_t last = 0;
    bool any = false;
    for (std::size_t at = 0; at < text.size();) {
        if (at - last >= bytes)
            return false;
        const std::size_t end = marks.EndOfMarkAt(at);
        if (end == 0) {
            ++at;
            continue;
        }
        // Nothing after the end of the file is read.
        if (text.compare(at, 4, "M02*") == 0)
            return true;
        any = true;
        last = at = end;
    }
    return any && text.size() - last < bytes;
}

Utf8InputStream::Utf8InputStream(std::string_view text) : utf8_(text)
{
    if (IsAscii(text)) {
        ascii_ = reinterpret_cast<const unsigned char*>(text.data());
        return;
    }
    _data.resize(text.size());
    offsets_.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t points = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        offsets_.push_back(i);
        if (c < 0x80) {
            _data[points++] = c;
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t code = c & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        _data[points++] = code;
        i += length;
    }
    _data.resize(points);
    offsets_.push_back(text.size());
}

GuardedParser::GuardedParser(antlr4::TokenStream* input) : GerberParser(input)
{
    char here = 0;
    start_ = reinterpret_cast<std::uintptr_t>(&here);
    budget_ = kMaxBudget;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low) {
            const auto bottom = reinterpret_cast<std::uintptr_t>(low);
            if (start_ > bottom)
                budget_ = std::min<std::uintptr_t>(kMaxBudget, (start_ - bottom) / 4);
        }
        pthread_attr_destroy(&attributes);
    }
}

} // namespace qel::gerber_impl
