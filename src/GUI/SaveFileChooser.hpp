#pragma once

#include <optional>
#include <string>
#include <string_view>

class wxWindow;

namespace qel {

class DocumentFolder;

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
// The chooser opens where DocumentChoosers() says (the folder of the last
// file chosen in any chooser of the user's files, else the documents
// folder), and the path saved to becomes the next one's folder.
//
// GUI thread. Answers the path (UTF-8), or none when the user cancelled.
std::optional<std::string> ChooseSavePath(wxWindow* parent, std::string_view message, std::string_view wildcard,
                                          std::string_view defaultName);

// An existing file of the user's to open (a project, an overlay drawing),
// asked by an open chooser that opens and notes its folder as the save
// chooser does. GUI thread. The path (UTF-8), or none when cancelled.
std::optional<std::string> ChooseOpenPath(wxWindow* parent, std::string_view message, std::string_view wildcard);

// The folder memory that every chooser of the user's files shares, for the
// program's run (a new start of the application forgets it). GUI thread.
DocumentFolder& DocumentChoosers();

// The replace question's text for a path that exists.
std::string ReplaceFileQuestion(std::string_view path);

} // namespace qel
