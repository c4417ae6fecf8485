#pragma once

#include <wx/aui/auibook.h>

#include <cstddef>

namespace qel {

class ProjectPanel;

// The notebook of open projects in the main frame, one project page per
// project. Closing a page asks its project first; a page whose project
// answers no stays.
//
// Every page is a ProjectPanel; callers reach the pages as such through the
// accessors below rather than converting the toolkit's page windows
// themselves.
class ProjectsNotebook final : public wxAuiNotebook {
public:
    explicit ProjectsNotebook(wxWindow* parent);
    ProjectsNotebook(const ProjectsNotebook&) = delete;
    ProjectsNotebook& operator=(const ProjectsNotebook&) = delete;

    // The project page at index; null past the last page.
    ProjectPanel* GetProjectPanel(std::size_t index) const;
    // The page on show; null while no page is open.
    ProjectPanel* GetCurrentProjectPanel() const;
    // The window as one of this notebook's project pages; null for a window
    // (or null) that is none of them.
    ProjectPanel* FindProjectPanel(wxWindow* window) const;

    void OnPageClose(wxAuiNotebookEvent& event);

protected:
    // The toolkit's best size is the largest page's with the tabs above it;
    // the pages lie inside the frame of the notebook's pane, which it leaves
    // out: a frame sized to that minimum gave its page two pixels less than
    // the page needs.
    wxSize DoGetBestSize() const override;
};

} // namespace qel
