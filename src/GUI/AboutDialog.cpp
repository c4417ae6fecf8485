#include "GUI/AboutDialog.hpp"
#include "GUI/DialogOwner.hpp"

#include "GUI/DialogKeys.hpp"
#include "SDX/System/Version.hpp"

#include <wx/dcscreen.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace qel {

const char* AboutDialog::NoticeText() noexcept
{
    return "Sondrake measures the electromagnetic near field of circuit boards with a probe moved by a "
           "scanner and read by a spectrum analyzer. Measurements taken with it are indications for "
           "engineering work and do not replace a compliance test in an accredited laboratory. "
           "This program is provided as is, without any warranty; see the licence that came with it.";
}

AboutDialog::AboutDialog()
    : wxDialog(DialogOwner(), wxID_ANY, "About Sondrake", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
{
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    outer->AddSpacer(70);
    outer->Add(column, 0, 0);
    outer->AddSpacer(40);

    auto* grid = new wxFlexGridSizer(2, 10, 100);
    column->Add(grid, 1, wxEXPAND | wxALL, 8);
    grid->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(GetVersionString())), 0, 0);
    grid->Add(new wxStaticText(this, wxID_ANY, kBuildChannel), 0, 0);

    auto* notice = new wxStaticText(this, wxID_ANY, NoticeText());
    notice->SetFont(GetFont().Scaled(0.75F));
    notice->Wrap(500);
    // GTK reports the label's size in the font it had before the dialog was
    // styled, a third wider than the wrapped text: the size is measured here
    // in the font the label is drawn with.
    wxScreenDC dc;
    dc.SetFont(notice->GetFont());
    notice->SetInitialSize(dc.GetMultiLineTextExtent(notice->GetLabel()));
    column->Add(notice, 0, 0);
    column->AddSpacer(30);

    SetSizerAndFit(outer);

    // The box has no buttons for the toolkit's Escape to press.
    EndOnEscape(*this);
}

AboutDialog::~AboutDialog() = default;

} // namespace qel
