#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>
#include <vector>

class wxButton;
class wxListBox;
class wxMenu;

namespace qel {

class IVisaAddressBook;

// The user's own list of VISA resource strings, for instruments the VISA
// library does not report. The list box starts as a copy of the
// application's list; edits stay in the box until "OK" or "Apply", which
// replace the application's list whole (the device loader reads it on its
// own thread) and then write "visa_addresses". "Cancel" drops every edit
// since the last "Apply".
class ManualVISAAddressDialog final : public wxDialog {
public:
    // The only characters an address may hold.
    static constexpr const char* kAddressCharacters =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ:.-";
    // The ids of the list box's context menu.
    static constexpr int kRemoveSelectedId = 0;
    static constexpr int kRemoveAllId = 1;

    // The list comes from and goes to `book` (not owned, outlives the
    // dialog); without one the box starts empty and saving keeps nothing.
    ManualVISAAddressDialog(wxWindow* parent, IVisaAddressBook* book);
    ~ManualVISAAddressDialog() override;
    ManualVISAAddressDialog(const ManualVISAAddressDialog&) = delete;
    ManualVISAAddressDialog& operator=(const ManualVISAAddressDialog&) = delete;

    void OnAdd(wxCommandEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnApply(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    // Replaces the application's list by the list box's entries, then
    // writes the file. A failed write is shown ("The VISA addresses could
    // not be saved: ...") and answers false; the list stays replaced for
    // this run, and OK keeps the dialog open for a retry or Cancel.
    bool SaveAddresses();

    // The context menu for the list box as it is now.
    std::unique_ptr<wxMenu> MakeContextMenu() const;
    // The entries of the list box, in order.
    std::vector<std::string> Entries() const;
    // Whether a typed address is accepted: not empty once trailing white
    // space is gone, and only of kAddressCharacters.
    static bool IsAcceptableAddress(const std::string& address);

    wxListBox* GetList() const noexcept { return list_; }
    wxButton* GetAddButton() const noexcept { return add_; }
    wxButton* GetOkButton() const noexcept { return ok_; }
    wxButton* GetCancelButton() const noexcept { return cancel_; }
    wxButton* GetApplyButton() const noexcept { return apply_; }

private:
    // Ends the modal loop with the code; outside one, only records it.
    void Finish(int code);

    IVisaAddressBook* book_;
    wxListBox* list_ = nullptr;
    wxButton* add_ = nullptr;
    wxButton* ok_ = nullptr;
    wxButton* cancel_ = nullptr;
    wxButton* apply_ = nullptr;
};

} // namespace qel
