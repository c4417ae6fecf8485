#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The file a save chooser's answer names, decided without a window.
//
// A chooser offers types in a wildcard ("CSV (*.csv)|*.csv|All files
// (*.*)|*.*": description and pattern, in pairs). When the type the user
// left chosen stands for plain extensions ("*.sdx", "*.jpg;*.jpeg"), a name
// that does not end in one of them gets the first: "walk1" saved as a
// project becomes "walk1.sdx", which Open, listing only "*.sdx", shows
// again; "scan 1.5 GHz" becomes "scan 1.5 GHz.sdx". A type that takes any
// name ("*.*", "*") keeps the name as typed. Extensions compare without
// regard to ASCII case ("BOARD.SDX" stays).

// The extensions, without their dots, that the chooser's type at
// filterIndex stands for; empty when it takes any name or there is no such
// type. A wildcard without '|' is one pattern, its own description.
std::vector<std::string> SaveTypeExtensions(std::string_view wildcard, int filterIndex);

// The path to save to for the path the chooser answered with its type at
// filterIndex: the typed path, with the type's first extension added when
// its file name has none of the type's (trailing dots give way to it). A
// path without a file name stays as it is.
std::string FinalSaveName(std::string_view typedPath, std::string_view wildcard, int filterIndex);

} // namespace qel
