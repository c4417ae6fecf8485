#pragma once

#include <wx/aui/auibook.h>

namespace qel {

// The notebook of open projects in the main frame, one project page per
// project. Closing a page asks its project first; a page whose project
// answers no stays.
class ProjectsNotebook final : public wxAuiNotebook {
public:
    explicit ProjectsNotebook(wxWindow* parent);
    ProjectsNotebook(const ProjectsNotebook&) = delete;
    ProjectsNotebook& operator=(const ProjectsNotebook&) = delete;

    void OnPageClose(wxAuiNotebookEvent& event);
};

} // namespace qel
