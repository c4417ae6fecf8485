#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// UTF-8 (the program's text) to the wide text of system and GUI calls and
// back. Invalid input throws qel::Error with the system's text for an illegal
// byte sequence; the empty string converts to the empty string.
std::wstring WidenString(std::string_view text);
std::string NarrowString(std::wstring_view text);

// The pieces between delimiters, as views into text. Always one piece more
// than the text has delimiters; empty pieces are kept.
std::vector<std::string_view> SplitString(std::string_view text, char delimiter);

// value rounded to digits significant digits for plot and scale labels, in
// fixed notation without trailing zeros: (1234.5678, 3) -> "1230",
// (0.012345, 2) -> "0.012"; magnitudes below 1e-4 print as "0".
std::string FormatSignificantDigits(float value, int digits);

// Outside text (a file's, a device's reply) as a message or the log may
// quote it: line breaks and tabs become spaces and any other control byte
// (NUL, DEL, ...) its code ("<0x00>"), so that a line is neither cut short
// nor broken; other bytes are kept. Text longer than `shown` bytes is quoted
// by its start and its length: "start... (1048576 bytes)", the start never
// ending inside a UTF-8 sequence. Costs about a copy of what it quotes.
std::string QuotedText(std::string_view text, std::size_t shown = std::string_view::npos);

} // namespace qel
