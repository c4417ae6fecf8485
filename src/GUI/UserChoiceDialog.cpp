#include "GUI/UserChoiceDialog.hpp"

#include "GUI/DialogKeys.hpp"
#include "GUI/WxText.hpp"

#include <string_view>

namespace qel {

UserChoiceDialog::UserChoiceDialog(wxWindow* parent, const UserChoiceRequest& request)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    SetTitle(FromUtf8(request.title));
    sizer_ = new wxBoxSizer(wxVERTICAL);
    message_ = new wxStaticText(this, wxID_ANY, wxString());
    message_->SetLabelText(FromUtf8(request.message));
    sizer_->Add(message_, 1, wxEXPAND | wxALL, 20);
    row_ = new wxBoxSizer(wxHORIZONTAL);
    sizer_->Add(row_, 0, wxEXPAND | wxALL, 4);
    for (std::size_t i = 0; i < request.choices.size(); ++i) {
        const int index = static_cast<int>(i);
        auto* button = new wxButton(this, index, wxString());
        button->SetLabelText(FromUtf8(request.choices[i]));
        // Bound on the button itself: an index that happens to equal one of
        // the toolkit's standard ids must still answer its index.
        button->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { EndModal(index); });
        row_->Add(button, 0);
        buttons_.push_back(button);
    }
    SetSizer(sizer_);
    Layout();
    // No choice is a Cancel: Escape answers as the close box does.
    EndOnEscape(*this);
}

} // namespace qel
