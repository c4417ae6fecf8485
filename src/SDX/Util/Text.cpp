#include "SDX/Util/Text.hpp"

#include "SDX/Base/Error.hpp"

#include <qel/Text.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <stdexcept>

namespace qel {

std::wstring WidenString(std::string_view text)
{
    try {
        return utf8_to_os(text);
    } catch (const std::range_error&) {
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
    if (std::fabs(x) < 1e-4)
        return "0";
    const int decimals = digits - (static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1);
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(x * scale) / scale; // halves away from zero
    // {fmt} prints independently of the global locale, as the labels need.
    std::string text = fmt::format("{:.{}f}", rounded, decimals > 0 ? decimals : 0);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

} // namespace qel
