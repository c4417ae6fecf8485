/*
 * Gives the main frame's notebook typed access to its project pages and vetoes closing a page
 * whose project declines. Every lookup ends in GetProjectPanel, which bounds-checks the index and
 * casts the page, so an index past the end, a null or foreign window, or a page of another type
 * all yield null.
 */
#include "GUI/Project/ProjectsNotebook.hpp"

#include "GUI/Project/ProjectPanel.hpp"

#include <wx/aui/dockart.h>

namespace qel {

ProjectsNotebook::ProjectsNotebook(wxWindow* parent)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_DEFAULT_STYLE)
{
    Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &ProjectsNotebook::OnPageClose, this);
}

ProjectPanel* ProjectsNotebook::GetProjectPanel(std::size_t index) const
{
    if (index >= GetPageCount())
        return nullptr;
    return dynamic_cast<ProjectPanel*>(GetPage(index));
}

ProjectPanel* ProjectsNotebook::GetCurrentProjectPanel() const
{
    return FindProjectPanel(GetCurrentPage());
}

ProjectPanel* ProjectsNotebook::FindProjectPanel(wxWindow* window) const
{
    if (window == nullptr)
        return nullptr;
    const int index = GetPageIndex(window);
    return index == wxNOT_FOUND ? nullptr : GetProjectPanel(static_cast<std::size_t>(index));
}

wxSize ProjectsNotebook::DoGetBestSize() const
{
    wxSize best = wxAuiNotebook::DoGetBestSize();
    // With no art provider the toolkit's size stands; the border counts once per side, so a
    // 1-pixel border adds 2 pixels to both width and height.
    if (wxAuiDockArt* art = GetAuiManager().GetArtProvider())
        best.IncBy(2 * art->GetMetric(wxAUI_DOCKART_PANE_BORDER_SIZE));
    return best;
}

void ProjectsNotebook::OnPageClose(wxAuiNotebookEvent& event)
{
    ProjectPanel* page = event.GetSelection() == wxNOT_FOUND
                             ? nullptr
                             : GetProjectPanel(static_cast<std::size_t>(event.GetSelection()));
    if (page != nullptr && !page->GetProject().ConfirmClose())
        event.Veto();
}

} // namespace qel
