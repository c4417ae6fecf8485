#pragma once

#include "SDX/App/Task/UserChoice.hpp"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <vector>

namespace qel {

// Asks the user to pick one of several labelled choices: the question above
// a row of buttons, one per choice in order. ShowModal answers the index of
// the button clicked, or wxID_CANCEL (kUserChoiceCancelled) when the dialog
// was closed without a choice (its close box, Escape); with no choices only
// closing ends it.
//
// GUI thread only. The request's texts are copied into the windows while
// the dialog is built; nothing refers to the request afterwards.
class UserChoiceDialog final : public wxDialog {
public:
    UserChoiceDialog(wxWindow* parent, const UserChoiceRequest& request);
    UserChoiceDialog(const UserChoiceDialog&) = delete;
    UserChoiceDialog& operator=(const UserChoiceDialog&) = delete;

    wxStaticText* GetMessageText() const noexcept { return message_; }
    // In choice order; a button's id is its choice's index.
    const std::vector<wxButton*>& GetChoiceButtons() const noexcept { return buttons_; }

private:
    wxBoxSizer* sizer_ = nullptr;
    wxBoxSizer* row_ = nullptr;
    wxStaticText* message_ = nullptr;
    std::vector<wxButton*> buttons_;
};

} // namespace qel
