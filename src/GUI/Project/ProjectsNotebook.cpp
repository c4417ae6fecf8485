#include "GUI/Project/ProjectsNotebook.hpp"

#include "GUI/Project/ProjectPanel.hpp"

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

void ProjectsNotebook::OnPageClose(wxAuiNotebookEvent& event)
{
    ProjectPanel* page = event.GetSelection() == wxNOT_FOUND
                             ? nullptr
                             : GetProjectPanel(static_cast<std::size_t>(event.GetSelection()));
    if (page != nullptr && !page->GetProject().ConfirmClose())
        event.Veto();
}

} // namespace qel
