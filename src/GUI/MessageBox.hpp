#pragma once

// Every message box of the program is shown through ShowMessageBox, so that
// none stands on the desktop without a title: a box whose caller gives no
// caption (empty or blank; the model's prompts and the tasks' messages pass
// theirs on as they come) carries the program's name instead. Call it where
// wxMessageBox would be called: on the GUI thread. A test of the source
// tree keeps wxMessageBox out of every other file.

#include <wx/defs.h>
#include <wx/string.h>

class wxWindow;

namespace qel {

// The caption a box is shown with: caption itself, or the program's name
// when caption names nothing.
wxString MessageBoxCaption(const wxString& caption);

// wxMessageBox with the caption rule above; answers as wxMessageBox does
// (wxOK, wxYES, wxNO, wxCANCEL).
int ShowMessageBox(const wxString& message, const wxString& caption = wxEmptyString, long style = wxOK | wxCENTRE,
                   wxWindow* parent = nullptr);

} // namespace qel
