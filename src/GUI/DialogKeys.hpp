#pragma once

class wxDialog;

namespace qel {

// For a dialog without a Cancel or Close button: wx's Escape presses such a
// button (or OK) and finds none, so the dialog would stay open. Bound here,
// Escape ends it as its close box does: a modal dialog with wxID_CANCEL, a
// modeless one through Close(). Other keys go on as before.
void EndOnEscape(wxDialog& dialog);

} // namespace qel
