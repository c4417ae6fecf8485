#include "GUI/MessageBox.hpp"

#include <wx/msgdlg.h>

namespace qel {

wxString MessageBoxCaption(const wxString& caption)
{
    wxString trimmed = caption;
    trimmed.Trim(true).Trim(false);
    if (trimmed.empty())
        return "Sondrake";
    return caption;
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    return wxMessageBox(message, MessageBoxCaption(caption), style, parent);
}

} // namespace qel
