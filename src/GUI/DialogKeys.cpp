/*
 * Binds a char hook so Escape ends the dialog: modal ones with wxID_CANCEL, others through Close.
 */
#include "GUI/DialogKeys.hpp"

#include <wx/dialog.h>

namespace qel {

void EndOnEscape(wxDialog& dialog)
{
    dialog.Bind(wxEVT_CHAR_HOOK, [&dialog](wxKeyEvent& event) {
        if (event.GetKeyCode() != WXK_ESCAPE) {
            event.Skip();
            return;
        }
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
        else
            dialog.Close();
    });
}

} // namespace qel
