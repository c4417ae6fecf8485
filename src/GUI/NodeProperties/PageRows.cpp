#include "GUI/NodeProperties/PageRows.hpp"

#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <algorithm>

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

void GrowSheetToFit(wxWindow& page)
{
    auto* sheet = wxDynamicCast(wxGetTopLevelParent(&page), wxTopLevelWindow);
    if (sheet == nullptr || sheet == &page)
        return;
    // Each window caches its best size, computed from its children's: the
    // page's and those of every window above it no longer hold.
    page.InvalidateBestSize();
    // The sheet's own sizer cannot say how much is missing: the book's
    // minimum size is set in full, so the sizer takes it as it stands and
    // never asks the pages. The page can: what it needs beyond what it got.
    // Every window between it and the sheet stretches with the sheet.
    const wxSize needed = page.GetBestSize();
    const wxSize got = page.GetSize();
    const wxSize missing(std::max(0, needed.x - got.x), std::max(0, needed.y - got.y));
    if (missing.x == 0 && missing.y == 0)
        return;

    const wxSize current = sheet->GetSize();
    const int display = wxDisplay::GetFromWindow(sheet);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    wxRect placed(sheet->GetPosition(), current + missing);
    placed.width = std::min(placed.width, std::max(current.x, area.width));
    placed.height = std::min(placed.height, std::max(current.y, area.height));
    placed.x = std::max(area.x, std::min(placed.x, area.GetRight() + 1 - placed.width));
    placed.y = std::max(area.y, std::min(placed.y, area.GetBottom() + 1 - placed.height));
    sheet->SetSize(placed);
    sheet->Layout();
}

void LayoutWithinItsMinimum(wxWindow& page)
{
    wxSizer* sizer = page.GetSizer();
    if (sizer == nullptr)
        return;
    const wxSize got = page.GetClientSize();
    const wxSize needed = sizer->GetMinSize();
    sizer->SetDimension(wxPoint(0, 0), wxSize(std::max(got.x, needed.x), std::max(got.y, needed.y)));
}

} // namespace qel
