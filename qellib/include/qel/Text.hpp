#pragma once

#include "qel/Export.hpp"

#include <string>
#include <string_view>

namespace qel {

// Strict conversions between the library's UTF-8 text and the wide text of
// operating-system calls. On this platform a wide string holds UTF-32 code
// points. Invalid input (a malformed or overlong UTF-8 sequence, a surrogate
// code point, a value above U+10FFFF) throws std::range_error("bad conversion");
// nothing is ever replaced or dropped silently.
QEL_API std::wstring utf8_to_os(std::string_view text);
QEL_API std::string os_to_utf8(std::wstring_view text);

} // namespace qel
