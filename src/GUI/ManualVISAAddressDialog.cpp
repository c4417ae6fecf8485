/*
 * Lets the user edit a list of VISA addresses kept by an IVisaAddressBook, which may be absent.
 * The constructor lays out the explanation, a list box, "Add" and the OK/Cancel/Apply row, then
 * fills the box from the book. Each edit (Add, or a removal from the list's context menu) changes
 * only the box. SaveAddresses copies the box into the book and writes it; OK closes only when that
 * succeeds, and Cancel closes without saving.
 */
#include "GUI/ManualVISAAddressDialog.hpp"
#include "GUI/MessageBox.hpp"
#include "GUI/DialogOwner.hpp"

#include "GUI/AppContext.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <exception>
#include <string_view>

namespace qel {

namespace {

constexpr const char* kExplanation =
    "Devices that appear in your connection software but not Sondrake can be added here. Click \"Add\" and "
    "type or paste the VISA address. To remove, select an address, right-click and choose \"Remove\".\n"
    "Examples:\n"
    "USB0::0x0123::0x4567::SERIAL::0::INSTR\n"
    "TCPIP0::192.168.10.20::inst0::INSTR";

} // namespace

ManualVISAAddressDialog::ManualVISAAddressDialog(wxWindow* parent, IVisaAddressBook* book)
    : wxDialog(parent, wxID_ANY, "Add VISA address manually", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE),
      book_(book)
{
    // The client width also sets the wrap width of the explanation: at 100% scaling 400 pixels,
    // less the two 8-pixel side spacers, gives a wrap of 384.
    const int width = FromDIP(400);
    SetClientSize(width, FromDIP(400));

    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    outer->AddSpacer(8);
    outer->Add(column, 1, wxEXPAND);
    outer->AddSpacer(8);

    column->AddSpacer(8);
    auto* text = new wxStaticText(this, wxID_ANY, kExplanation);
    // Wrapped wider than the column, GTK would wrap the long lines again
    // and cut the text off before the examples.
    text->Wrap(std::min(500, width - 16));
    column->Add(text);
    column->AddSpacer(8);
    list_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    column->Add(list_, 1, wxEXPAND);
    column->AddSpacer(8);
    add_ = new wxButton(this, wxID_ANY, "Add");
    column->Add(add_);
    column->AddSpacer(32);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    ok_ = new wxButton(this, wxID_ANY, "OK");
    cancel_ = new wxButton(this, wxID_ANY, "Cancel");
    // Escape and the close box press Cancel: a dialog has no button of its
    // own that Escape would press otherwise.
    SetEscapeId(cancel_->GetId());
    apply_ = new wxButton(this, wxID_ANY, "Apply");
    row->Add(ok_);
    row->Add(cancel_);
    row->Add(apply_);
    column->Add(row, 0, wxEXPAND);
    column->AddSpacer(8);
    SetSizer(outer);
    Layout();

    // Without a book the box starts empty; an empty handle from Get() also leaves it empty.
    if (book_ != nullptr) {
        if (const ManualVisaAddresses::List addresses = book_->GetManualVisaAddresses().Get())
            for (const std::string& address : *addresses)
                list_->Append(wxString::FromUTF8(address));
    }

    add_->Bind(wxEVT_BUTTON, &ManualVISAAddressDialog::OnAdd, this);
    list_->Bind(wxEVT_CONTEXT_MENU, &ManualVISAAddressDialog::OnListContextMenu, this);
    // Bound on the dialog because PopupMenu is called on the dialog, so the context menu's
    // commands reach it there.
    Bind(wxEVT_MENU, &ManualVISAAddressDialog::OnMenu, this);
    ok_->Bind(wxEVT_BUTTON, &ManualVISAAddressDialog::OnOk, this);
    cancel_->Bind(wxEVT_BUTTON, &ManualVISAAddressDialog::OnCancel, this);
    apply_->Bind(wxEVT_BUTTON, &ManualVISAAddressDialog::OnApply, this);
}

ManualVISAAddressDialog::~ManualVISAAddressDialog() = default;

bool ManualVISAAddressDialog::IsAcceptableAddress(const std::string& address)
{
    if (address.empty())
        return false;
    return std::string_view(address).find_first_not_of(kAddressCharacters) == std::string_view::npos;
}

void ManualVISAAddressDialog::OnAdd(wxCommandEvent&)
{
    wxTextEntryDialog entry(DialogOwner(this), "Enter a VISA address:", "Add VISA address manually...", wxEmptyString,
                            wxOK | wxCANCEL | wxCENTRE);
    wxTextValidator validator(wxFILTER_INCLUDE_CHAR_LIST);
    validator.SetCharIncludes(kAddressCharacters);
    entry.SetTextValidator(validator);
    if (entry.ShowModal() != wxID_OK)
        return;
    wxString value = entry.GetValue();
    // Only trailing white space is removed, so "ABC  " becomes "ABC", but a leading space stays
    // and then fails the check.
    value.Trim(true);
    const std::string address = value.utf8_string();
    // The validator filters typing and checks on OK; a value that reached
    // here some other way is held to the same set.
    if (IsAcceptableAddress(address))
        list_->Append(value);
}

std::unique_ptr<wxMenu> ManualVISAAddressDialog::MakeContextMenu() const
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kRemoveSelectedId, "Remove selected");
    menu->Append(kRemoveAllId, "Remove all");
    wxArrayInt selections;
    // "Remove selected" is enabled only while a row is selected, and "Remove all" only while the
    // box has rows.
    menu->Enable(kRemoveSelectedId, list_->GetSelections(selections) > 0);
    menu->Enable(kRemoveAllId, list_->GetCount() > 0);
    return menu;
}

void ManualVISAAddressDialog::OnListContextMenu(wxContextMenuEvent&)
{
    const std::unique_ptr<wxMenu> menu = MakeContextMenu();
    // PopupMenu returns only once the menu has closed, so the menu can be destroyed when this
    // handler ends.
    PopupMenu(menu.get(), ScreenToClient(wxGetMousePosition()));
}

void ManualVISAAddressDialog::OnMenu(wxCommandEvent& event)
{
    if (event.GetId() == kRemoveSelectedId) {
        // Freezes repainting until the handler returns, so the deletions are drawn once.
        const wxWindowUpdateLocker freeze(list_);
        wxArrayInt selections;
        // For selections {1, 3}: row 3 is deleted first and then row 1; in the other order row 3
        // would have moved to 2.
        list_->GetSelections(selections);
        // From the last, so that the positions still to delete stay valid.
        for (size_t i = selections.size(); i-- > 0;)
            list_->Delete(static_cast<unsigned int>(selections[i]));
    } else if (event.GetId() == kRemoveAllId) {
        list_->Clear();
    }
}

std::vector<std::string> ManualVISAAddressDialog::Entries() const
{
    std::vector<std::string> entries;
    for (unsigned int i = 0; i < list_->GetCount(); ++i)
        entries.push_back(list_->GetString(i).utf8_string());
    return entries;
}

bool ManualVISAAddressDialog::SaveAddresses()
{
    // Without a book there is nothing to write, so the call answers true and OK still closes the
    // dialog.
    if (book_ == nullptr)
        return true;
    // The book's list is replaced before the write, so even a failed write leaves the new list in
    // use for this run.
    book_->GetManualVisaAddresses().Replace(Entries());
    try {
        book_->SaveVisaAddresses();
    } catch (const std::exception& error) {
        ShowMessageBox(wxString::FromUTF8(fmt::format("The VISA addresses could not be saved: {}", error.what())),
                       "Sondrake", wxICON_ERROR | wxOK, this);
        return false;
    }
    return true;
}

void ManualVISAAddressDialog::Finish(int code)
{
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void ManualVISAAddressDialog::OnOk(wxCommandEvent&)
{
    if (SaveAddresses())
        Finish(0);
}

void ManualVISAAddressDialog::OnApply(wxCommandEvent&)
{
    // Apply keeps the dialog open whether or not the save succeeds; a failure has already been
    // shown.
    SaveAddresses();
}

void ManualVISAAddressDialog::OnCancel(wxCommandEvent&)
{
    // Nothing is saved here; a list replaced by an earlier Apply stays replaced.
    Finish(0);
}

} // namespace qel
