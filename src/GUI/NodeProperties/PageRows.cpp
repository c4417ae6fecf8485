#include "GUI/NodeProperties/PageRows.hpp"

#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace qel {

wxComboBox* AddChoiceRow(wxWindow* page, wxBoxSizer* column, const wxString& label)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    auto* choice =
        new wxComboBox(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_READONLY);
    row->Add(choice, 1, wxEXPAND);
    column->Add(row, 0, wxEXPAND | wxALL, 8);
    return choice;
}

} // namespace qel
