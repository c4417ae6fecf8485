/*
 * Turns the project's prompts into message boxes and a save-file chooser, converting the UTF-8
 * texts to wxString first; one shared instance serves every page.
 */
#include "GUI/Project/WxProjectPrompts.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/DialogOwner.hpp"

#include "GUI/SaveFileChooser.hpp"
#include "GUI/WxText.hpp"


namespace qel {
void WxProjectPrompts::ShowMessage(std::string_view message, std::string_view caption)
{
    ShowMessageBox(FromUtf8(message), FromUtf8(caption), wxOK | wxCENTRE);
}

IProjectPrompts::Answer WxProjectPrompts::AskYesNoCancel(std::string_view question, std::string_view caption)
{
    switch (ShowMessageBox(FromUtf8(question), FromUtf8(caption), wxYES_NO | wxCANCEL | wxCENTRE)) {
    case wxYES: return Answer::Yes;
    case wxNO: return Answer::No;
    // Anything but Yes or No, the Cancel button included, maps to Cancel.
    default: return Answer::Cancel;
    }
}

std::optional<std::string> WxProjectPrompts::ChooseSaveFile(std::string_view title, std::string_view filter,
                                                            std::string_view defaultName)
{
    return ChooseSavePath(DialogOwner(), title, filter, defaultName);
}

std::shared_ptr<IProjectPrompts> WxProjectPrompts::Shared()
{
    // A function-local static is made once, on the first call, with thread-safe initialisation
    // guaranteed by the language, and every caller gets a shared_ptr to that same object.
    static const auto prompts = std::make_shared<WxProjectPrompts>();
    return prompts;
}

} // namespace qel
