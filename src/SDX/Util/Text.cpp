/*
 * Converts, splits and formats text. It converts UTF-8 to and from the system's wide strings and
 * splits at a delimiter. It also prints numbers with a set count of significant digits and quotes
 * raw bytes shortened and printable.
 */
#include "SDX/Util/Text.hpp"

#include "SDX/Base/Error.hpp"

#include <qel/Text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace qel {

std::wstring WidenString(std::string_view text)
{
    try {
        return utf8_to_os(text);
    } catch (const std::range_error&) {
        // A sequence that cannot be converted becomes a system error with EILSEQ.
        throw MakeSystemError(EILSEQ);
    }
}

std::string NarrowString(std::wstring_view text)
{
    try {
        return os_to_utf8(text);
    } catch (const std::range_error&) {
        throw MakeSystemError(EILSEQ);
    }
}

// "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. The pieces view `text`,
// which must outlive them.
std::vector<std::string_view> SplitString(std::string_view text, char delimiter)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(delimiter, start);
        if (found == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
}

std::string FormatSignificantDigits(float value, int digits)
{
    const double x = value;
    if (!std::isfinite(x))
        return fmt::format("{}", x);
    // Magnitudes below 1e-4 print as 0.
    if (std::fabs(x) < 1e-4)
        return "0";
    // For 123.456 with 4 digits, floor(log10) is 2, so there is 1 decimal and the result is
    // "123.5". For 12345 with 2 digits, the decimals are -3, the value rounds to 12000 and prints
    // without a point.
    const int decimals = digits - (static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1);
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(x * scale) / scale; // halves away from zero
    // {fmt} prints independently of the global locale, as the labels need.
    std::string text = fmt::format("{:.{}f}", rounded, decimals > 0 ? decimals : 0);
    // Trailing zeros are trimmed only after a point, so 12000 keeps its own.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string QuotedText(std::string_view text, std::size_t shown)
{
    std::string_view start = text.substr(0, shown);
    // A code page's (or UTF-8's) character is not cut in two: back to the
    // first byte of a UTF-8 sequence the bound falls into.
    if (start.size() < text.size()) {
        std::size_t cut = start.size();
        // Steps back over at most three continuation bytes. If the cut still falls on one, the
        // text is not UTF-8 and the plain cut stays.
        for (std::size_t k = 0; k < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++k)
            --cut;
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80)
            start = text.substr(0, cut);
    }
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
    std::string shownText;
    shownText.reserve(start.size() + 32);
    // Runs of ordinary bytes are copied whole; a control byte costs a few
    // stores, never a format call.
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t at = 0; at < start.size();) {
        const auto plain = std::find_if(start.begin() + static_cast<std::ptrdiff_t>(at), start.end(), control);
        const auto plainEnd = static_cast<std::size_t>(plain - start.begin());
        shownText.append(start, at, plainEnd - at);
        at = plainEnd;
        for (; at < start.size() && control(start[at]); ++at) {
            const auto c = static_cast<unsigned char>(start[at]);
            if (c == '\n' || c == '\r' || c == '\t') {
                shownText += ' ';
            } else {
                // Other control bytes show as their hex code, 0x1B as <0x1B>.
                const char code[] = {'<', '0', 'x', kHex[c >> 4], kHex[c & 0xF], '>'};
                shownText.append(code, sizeof code);
            }
        }
    }
    // The suffix gives the full size, not the shown one.
    if (start.size() < text.size())
        shownText += fmt::format("... ({} bytes)", text.size());
    return shownText;
}

} // namespace qel
