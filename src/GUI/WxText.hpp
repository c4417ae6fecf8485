#pragma once

// Text crosses between the program (UTF-8 std::string everywhere) and wx
// (wxString) only through these two, so no window shows or returns text in
// the locale's encoding by accident.

#include <wx/string.h>

#include <string>
#include <string_view>

namespace qel {

inline wxString FromUtf8(std::string_view text)
{
    return wxString::FromUTF8(text.data(), text.size());
}

inline std::string ToUtf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

} // namespace qel
