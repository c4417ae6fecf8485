#include "GUI/Project/ProjectsNotebook.hpp"

#include "GUI/Project/ProjectPanel.hpp"

namespace qel {

ProjectsNotebook::ProjectsNotebook(wxWindow* parent)
    : wxAuiNotebook(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxAUI_NB_DEFAULT_STYLE)
{
    Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &ProjectsNotebook::OnPageClose, this);
}

void ProjectsNotebook::OnPageClose(wxAuiNotebookEvent& event)
{
    auto* page = dynamic_cast<ProjectPanel*>(GetPage(static_cast<std::size_t>(event.GetSelection())));
    if (page != nullptr && !page->GetProject().ConfirmClose())
        event.Veto();
}

} // namespace qel
