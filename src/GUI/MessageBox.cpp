#include "GUI/MessageBox.hpp"

#include "GUI/DialogOwner.hpp"

#include <wx/msgdlg.h>

namespace qel {

wxString MessageBoxCaption(const wxString& caption)
{
    wxString trimmed = caption;
    trimmed.Trim(true).Trim(false);
    // wxGTK sets no title at all on a box whose caption is the toolkit's
    // default: to the user it is a box without one.
    if (trimmed.empty() || caption == wxASCII_STR(wxMessageBoxCaptionStr))
        return "Sondrake";
    return caption;
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    return wxMessageBox(message, MessageBoxCaption(caption), style, DialogOwner(parent));
}

} // namespace qel
