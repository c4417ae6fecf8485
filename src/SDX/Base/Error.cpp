/*
 * Builds the "(line) message" texts of Error and takes them apart again. ErrorMessage strips that
 * prefix. Relayed and WithContext use it to tell whether a text already carries a line code, so a
 * relayed or wrapped failure keeps the line where it began. The remaining functions either log
 * before throwing or turn errno numbers into Error texts.
 */
#include "SDX/Base/Error.hpp"

#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace qel {

Error::Error(std::string_view message, std::source_location where)
    : text_(fmt::format("({1}) {0}", message, where.line()))
    , where_(where)
{
}

Error::Error(std::source_location where)
    : text_("unspecified error")
    , where_(where)
{
}

Error::Error(Verbatim, std::string_view text, std::source_location where) : text_(text), where_(where) {}

Error Error::Relayed(std::string_view text, std::source_location where)
{
    // A shorter message means the text already starts with "(digits) ", so it is kept as it is.
    // For example, "(42) bad" keeps 42 rather than taking where's line.
    if (ErrorMessage(text).size() != text.size())
        return Error(Verbatim{}, text, where);
    return Error(text, where);
}

std::string WithContext(std::string_view context, std::string_view cause, std::source_location where)
{
    const std::string_view message = ErrorMessage(cause);
    // code is the "(line) " prefix the cause carried, or empty when it had none. For example,
    // cause "(42) bad" with context "read" gives "(42) read: bad".
    const std::string_view code = cause.substr(0, cause.size() - message.size());
    const std::string joined = context.empty() ? std::string(message) : fmt::format("{}: {}", context, message);
    if (!code.empty())
        return fmt::format("{}{}", code, joined);
    // A cause without a code gets where's line through the Error constructor.
    return Error(joined, where).what();
}

Error ErrorWithContext(std::string_view context, const std::exception& cause, std::source_location where)
{
    if (const auto* error = dynamic_cast<const Error*>(&cause))
        return Error::Relayed(WithContext(context, error->what(), error->Where()), error->Where());
    return Error::Relayed(WithContext(context, cause.what(), where), where);
}

std::string_view ErrorMessage(std::string_view text) noexcept
{
    // The inverse of the text above: "(", the line's digits, ") ".
    if (!text.starts_with('('))
        return text;
    const std::size_t close = text.find_first_not_of("0123456789", 1);
    // close is the first non-digit after "(". When close is 1 there are no digits, so "()" and
    // "(x) " come back whole, and so does "(12" with no closing.
    if (close == 1 || close == std::string_view::npos || text.substr(close, 2) != ") ")
        return text;
    return text.substr(close + 2);
}

void detail::VerifyFailed(std::string_view what, const std::source_location& where)
{
    LogError("Assertion failed:\nWhat: {}\nWhere: {}", what, where.function_name());
    throw Error(what, where);
}

void ThrowUnspecifiedError(std::string_view reason, std::source_location where)
{
    LogError(reason);
    throw Error(where);
}

std::string FormatSystemError(unsigned long code)
{
    // A number above INT32_MAX would not fit the cast to int, so it gets the empty text.
    if (code > static_cast<unsigned long>(INT32_MAX))
        return {};
    // strerrordesc_np knows every number without consulting the locale and
    // answers null where the system has no text, rather than "Unknown error".
    const char* text = ::strerrordesc_np(static_cast<int>(code));
    return text ? std::string(text) : std::string();
}

std::string GetLastErrorMessage()
{
    return FormatSystemError(static_cast<unsigned long>(errno));
}

Error MakeSystemError(unsigned long code, std::source_location where)
{
    return Error(FormatSystemError(code), where);
}

Error MakeLastError(std::source_location where)
{
    return MakeSystemError(static_cast<unsigned long>(errno), where);
}

} // namespace qel
