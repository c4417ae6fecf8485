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

bool CommandCanEndWithin(std::string_view text, std::size_t bytes) noexcept
{
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto inBlock = [&](char c) {
        return capital(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',';
    };
    const std::size_t end = std::min(text.size(), bytes);
    for (std::size_t at = 0; at < end;) {
        if (!capital(text[at])) {
            ++at;
            continue;
        }
        if (text.substr(at, 3) == "G04") {
            const std::size_t close = text.find_first_of("%*", at + 3);
            if (close < end && text[close] == '*')
                return true;
        }
        std::size_t next = at + 1;
        while (next < end && inBlock(text[next]))
            ++next;
        if (next < end && text[next] == '*')
            return true;
        at = next;
    }
    return false;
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
