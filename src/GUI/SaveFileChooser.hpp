#pragma once

#include <optional>
#include <string>
#include <string_view>

class wxWindow;

namespace qel {

// Where to save a file, asked the one way every save command of the program
// asks: a save chooser, then the final name (FinalSaveName: a name typed
// without the chosen type's extension gets it), then, when a file of that
// final name exists, whether to replace it. No answers the chooser again,
// with the final name filled in.
//
// The replace question is ours, not the chooser's: the chooser's own would
// see only the name as typed ("walk1", not the "walk1.sdx" about to be
// replaced), and both together would ask twice for a name typed in full.
//
// GUI thread. Answers the path (UTF-8), or none when the user cancelled.
std::optional<std::string> ChooseSavePath(wxWindow* parent, std::string_view message, std::string_view wildcard,
                                          std::string_view defaultName);

// The replace question's text for a path that exists.
std::string ReplaceFileQuestion(std::string_view path);

} // namespace qel
