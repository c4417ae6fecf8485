/*
 * Turns Boost error codes into Error. System and generic codes read through FormatSystemError,
 * other categories through their own message, and the result becomes "what: text" thrown from the
 * caller's line. A failed code throws; an empty code does nothing.
 */
#include "SDX/Base/LibraryError.hpp"

#include <fmt/format.h>

namespace qel {

std::string LibraryErrorText(const boost::system::error_code& code)
{
    const auto& category = code.category();
    if (category == boost::system::system_category() || category == boost::system::generic_category()) {
        // A number the system has no words for still says which it was.
        if (std::string text = FormatSystemError(static_cast<unsigned int>(code.value())); !text.empty())
            return text;
    }
    return code.message();
}

Error MakeLibraryError(const boost::system::error_code& code, std::string_view what, std::source_location where)
{
    const std::string text = LibraryErrorText(code);
    return what.empty() ? Error(text, where) : Error(fmt::format("{}: {}", what, text), where);
}

void ThrowIfFailed(const boost::system::error_code& code, std::string_view what, std::source_location where)
{
    if (code)
        throw MakeLibraryError(code, what, where);
}

void ThrowUnspecifiedIfFailed(const boost::system::error_code& code, std::string_view what,
                              std::source_location where)
{
    if (code)
        ThrowUnspecifiedError(fmt::format("{}: {}", what, LibraryErrorText(code)), where);
}

} // namespace qel
