#include "common/DialogScript.hpp"

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

namespace sondrake::test {
namespace {

std::string Utf8(const wxString& text)
{
    return text.ToStdString(wxConvUTF8);
}

} // namespace

DialogScript::DialogScript() : fallback_(wxID_CANCEL)
{
    Register();
}

DialogScript::~DialogScript()
{
    Unregister();
}

void DialogScript::Answer(std::string key, int answer)
{
    entries_.push_back({std::move(key), [answer](wxDialog&) { return answer; }});
}

void DialogScript::ChoosePath(std::string key, std::string path, int answer)
{
    entries_.push_back({std::move(key), [path = std::move(path), answer](wxDialog& dialog) {
                            const wxString value = wxString::FromUTF8(path);
                            if (auto* files = dynamic_cast<wxFileDialog*>(&dialog))
                                files->SetPath(value);
                            else if (auto* folders = dynamic_cast<wxDirDialog*>(&dialog))
                                folders->SetPath(value);
                            return answer;
                        }});
}

void DialogScript::Script(std::string key, Action action)
{
    entries_.push_back({std::move(key), std::move(action)});
}

std::vector<std::string> DialogScript::Messages() const
{
    std::vector<std::string> messages;
    for (const ShownDialog& dialog : shown_)
        messages.push_back(dialog.message);
    return messages;
}

int DialogScript::Enter(wxDialog* dialog)
{
    if (dialog == nullptr)
        return wxID_NONE;
    ShownDialog shown;
    shown.title = Utf8(dialog->GetTitle());
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        shown.message = Utf8(box->GetMessage());
        shown.style = box->GetMessageDialogStyle();
    } else if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
        shown.message = Utf8(files->GetMessage());
    } else if (auto* folders = dynamic_cast<wxDirDialog*>(dialog)) {
        shown.message = Utf8(folders->GetMessage());
    }
    shown.answer = fallback_;
    for (const Entry& entry : entries_) {
        if (entry.key == shown.title || entry.key == shown.message ||
            (!entry.key.empty() && shown.message.find(entry.key) != std::string::npos)) {
            shown.answer = entry.action(*dialog);
            shown.scripted = true;
            break;
        }
    }
    shown_.push_back(shown);
    // wxID_NONE would let the dialog show and wait for a person.
    return shown.answer == wxID_NONE ? wxID_CANCEL : shown.answer;
}

void DialogScript::Exit(wxDialog*)
{
}

} // namespace sondrake::test
