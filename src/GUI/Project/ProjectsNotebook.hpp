#pragma once

#include <wx/aui/auibook.h>

namespace qel {

// The notebook of open projects in the main frame, one page per project.
// Starts empty; the project pages and the page-close handler belong to the
// project editing GUI.
class ProjectsNotebook final : public wxAuiNotebook {
public:
    explicit ProjectsNotebook(wxWindow* parent);
    ProjectsNotebook(const ProjectsNotebook&) = delete;
    ProjectsNotebook& operator=(const ProjectsNotebook&) = delete;
};

} // namespace qel
