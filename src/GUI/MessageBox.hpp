#pragma once

// Every message box of the program is shown through ShowMessageBox, so that
// none stands on the desktop without a title and none hides behind the
// window it belongs to:
//   - a box whose caller gives no caption (empty or blank; the model's
//     prompts and the tasks' messages pass theirs on as they come) carries
//     the program's name instead, and so does one captioned with the
//     toolkit's default ("Message"), which GTK leaves off and shows as no
//     title at all;
//   - its owner is the window the user is working in (MessageBoxOwner: the
//     topmost modal dialog when one is open, a box standing open included,
//     else the active window), the parent given being only where to look
//     when neither is.
// Call it where wxMessageBox would be called: on the GUI thread. A test of
// the source tree keeps wxMessageBox out of every other file.

#include <wx/defs.h>
#include <wx/string.h>

class wxWindow;

namespace qel {

// The caption a box is shown with: caption itself, or the program's name
// when caption names nothing on the screen.
wxString MessageBoxCaption(const wxString& caption);

// wxMessageBox with the caption and owner rules above; answers as
// wxMessageBox does (wxOK, wxYES, wxNO, wxCANCEL).
int ShowMessageBox(const wxString& message, const wxString& caption = wxEmptyString, long style = wxOK | wxCENTRE,
                   wxWindow* parent = nullptr);

// A box shown later, on the GUI thread, for news that comes from the
// background or from inside a window's end (a report written, a file the
// desktop could not open). Callable from any thread. Queued boxes show one
// at a time, in the order queued, each once the one before it is answered:
// a box queued while another is open would otherwise stand over it, and
// the user would read the later news first.
void QueueMessageBox(const wxString& message, const wxString& caption, long style);

} // namespace qel
