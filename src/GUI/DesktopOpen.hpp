#pragma once

#include <string>

namespace qel {

// Opens a file, folder or web address in the desktop's program for it. When
// that cannot be done (xdg-open missing, or no program for the file, no
// browser), a box over the main frame says what could not be opened, why,
// and where it is, so that the user can open it some other way. Any
// thread; the box is shown on the GUI thread.
//   what: how the box names the target, "The data folder", "The log file",
//         "The tutorial video".
void OpenOnDesktop(const std::string& path, const std::string& what);

// The box itself: "{what} could not be opened ({reason}).\nIt is here:\n{path}"
// with the caption "Sondrake", queued for the GUI thread.
void ShowNotOpened(const std::string& path, const std::string& what, const std::string& reason);

} // namespace qel
