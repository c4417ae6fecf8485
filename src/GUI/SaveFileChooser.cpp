/*
 * Implements the program's open and save choosers and the replace question's text. Both choosers
 * start in the folder the shared DocumentFolder gives and note the chosen path back into it. The
 * save chooser runs in rounds: each round shows a wxFileDialog, turns the typed path into the
 * final name for the chosen filter, then either returns that name or, when the user declines to
 * replace an existing file, opens again in that name's folder with that file name and the same
 * filter.
 */
#include "GUI/SaveFileChooser.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/DialogOwner.hpp"
#include "GUI/WxText.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "UIModel/DocumentFolder.hpp"
#include "UIModel/SaveFileName.hpp"

#include <fmt/format.h>
#include <wx/filedlg.h>
#include <wx/filename.h>

#include <filesystem>
#include <system_error>

namespace qel {

std::string ReplaceFileQuestion(std::string_view path)
{
    // The path is split as given: "dir/walk1.sdx" names the file "walk1.sdx" in the folder "dir".
    const std::filesystem::path file(path);
    return fmt::format("A file named \"{}\" already exists in \"{}\". Do you want to replace it?",
                       file.filename().string(), file.parent_path().string());
}

DocumentFolder& DocumentChoosers()
{
    // A function-local static, built on first use with GetDocumentsDirectory and shared by every
    // chooser for the rest of the run.
    static DocumentFolder folder(GetDocumentsDirectory);
    return folder;
}

std::optional<std::string> ChooseOpenPath(wxWindow* parent, std::string_view message, std::string_view wildcard)
{
    wxFileDialog chooser(DialogOwner(parent), FromUtf8(message), FromUtf8(DocumentChoosers().StartFolder()),
                         wxEmptyString, FromUtf8(wildcard), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK)
        return std::nullopt;
    std::string path = ToUtf8(chooser.GetPath());
    DocumentChoosers().NoteChosen(path);
    return path;
}

std::optional<std::string> ChooseSavePath(wxWindow* parent, std::string_view message, std::string_view wildcard,
                                          std::string_view defaultName)
{
    wxString folder = FromUtf8(DocumentChoosers().StartFolder());
    wxString name = FromUtf8(defaultName);
    // Carried from round to round, so a chooser that opens again keeps the file type the user
    // picked.
    int filter = 0;
    for (;;) {
        // No wxFD_OVERWRITE_PROMPT: the question is asked below, for the
        // name that is saved.
        wxFileDialog chooser(DialogOwner(parent), FromUtf8(message), folder, name, FromUtf8(wildcard), wxFD_SAVE);
        chooser.SetFilterIndex(filter);
        if (chooser.ShowModal() != wxID_OK)
            return std::nullopt;
        filter = chooser.GetFilterIndex();
        std::string path = FinalSaveName(ToUtf8(chooser.GetPath()), wildcard, filter);
        // The error_code overload of exists does not throw, and it answers false when the check
        // fails. Such a path is returned without the question.
        std::error_code error;
        if (path.empty() || !std::filesystem::exists(path, error) ||
            ShowMessageBox(FromUtf8(ReplaceFileQuestion(path)), "Sondrake", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING,
                           parent) == wxYES) {
            DocumentChoosers().NoteChosen(path);
            return path;
        }
        const wxFileName chosen(FromUtf8(path));
        folder = chosen.GetPath();
        name = chosen.GetFullName();
    }
}

} // namespace qel
