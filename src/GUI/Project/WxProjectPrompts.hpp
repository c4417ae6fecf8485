#pragma once

#include "App/Project.hpp"

namespace qel {

// The project's questions as the user sees them: message boxes and the
// save-file chooser, each owned by the window the user is working in
// (DialogOwner), whichever window made the project ask.
class WxProjectPrompts final : public IProjectPrompts {
public:
    void ShowMessage(std::string_view message, std::string_view caption) override;
    Answer AskYesNoCancel(std::string_view question, std::string_view caption) override;
    std::optional<std::string> ChooseSaveFile(std::string_view title, std::string_view filter,
                                              std::string_view defaultName) override;

    // One shared instance for every page.
    static std::shared_ptr<IProjectPrompts> Shared();
};

} // namespace qel
