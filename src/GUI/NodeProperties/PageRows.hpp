#pragma once

// The row the sheet's device pages open with: a label and a read-only
// choice that fills the rest of the width, 8 pixels from every edge.

#include <wx/string.h>

class wxBoxSizer;
class wxComboBox;
class wxWindow;

namespace qel {

// Adds the row to the page's vertical sizer and returns its empty choice.
wxComboBox* AddChoiceRow(wxWindow* page, wxBoxSizer* column, const wxString& label);

} // namespace qel
