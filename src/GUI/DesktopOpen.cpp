#include "GUI/DesktopOpen.hpp"
#include "GUI/MessageBox.hpp"

#include "SDX/Filesystem/Filesystem.hpp"

#include <fmt/format.h>
#include <wx/app.h>

namespace qel {

void OpenOnDesktop(const std::string& path, const std::string& what)
{
    fs::ShellOpen(path, [path, what](const std::string& reason) { ShowNotOpened(path, what, reason); });
}

void ShowNotOpened(const std::string& path, const std::string& what, const std::string& reason)
{
    if (wxTheApp == nullptr)
        return;
    const std::string text = fmt::format("{} could not be opened ({}).\nIt is here:\n{}", what, reason, path);
    // Queued even on the GUI thread: the failure may come from inside a
    // window's end (the report's), where no box should open.
    QueueMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_INFORMATION);
}

} // namespace qel
