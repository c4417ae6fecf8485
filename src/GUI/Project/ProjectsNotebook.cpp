#include "GUI/Project/ProjectsNotebook.hpp"

namespace qel {

ProjectsNotebook::ProjectsNotebook(wxWindow* parent) : wxAuiNotebook(parent, wxID_ANY)
{
}

} // namespace qel
