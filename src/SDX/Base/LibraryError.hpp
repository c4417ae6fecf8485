#pragma once

// Turning the error codes QELLIB reports into the program's exception, so
// that every driver words a library failure the same way. Kept apart from
// Error.hpp, which most files include, to keep Boost.System out of them.

#include "SDX/Base/Error.hpp"

#include <boost/system/error_code.hpp>

#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qel {

// The text of an error code from QELLIB. System and generic codes (errno
// values) read as FormatSystemError gives them, the same words in every
// locale; the library's categories ("qel", "device", "crypt", "visa") and
// any other give their own message.
std::string LibraryErrorText(const boost::system::error_code& code);

// "what: text", or the text alone when `what` is empty, thrown from `where`.
Error MakeLibraryError(const boost::system::error_code& code, std::string_view what = {},
                       std::source_location where = std::source_location::current());

// The value of a library result, or its error thrown as MakeLibraryError.
template <typename T>
T ValueOrThrow(std::expected<T, boost::system::error_code> result, std::string_view what = {},
               std::source_location where = std::source_location::current())
{
    if (!result)
        throw MakeLibraryError(result.error(), what, where);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

// For calls that answer an error code (empty on success): nothing on
// success, otherwise the code thrown as MakeLibraryError(code, what). Reads
// the way the call is meant: ThrowIfFailed(unit.Read(value), "read").
void ThrowIfFailed(const boost::system::error_code& code, std::string_view what = {},
                   std::source_location where = std::source_location::current());

// The same where the failure's text is fixed to "unspecified error": the
// reason, "what: text", goes to the log (ThrowUnspecifiedError).
void ThrowUnspecifiedIfFailed(const boost::system::error_code& code, std::string_view what,
                              std::source_location where = std::source_location::current());

} // namespace qel
