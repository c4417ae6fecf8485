/*
 * Drives the dialog for entering VISA addresses by hand through its real modal loop, with clicks
 * and menu events sent from a callback queued on the dialog. A modal hook or a DialogScript
 * answers the nested text entry box and the message boxes. The fixture seeds the application's
 * list with one USB address and removes the visa_addresses file, so each test can check what
 * reaches the application and the file only after OK or Apply, and what is left after Cancel or a
 * failed write.
 */
#include "GUI/ManualVISAAddressDialog.hpp"

#include "AppTestSupport.hpp"
#include "common/DialogScript.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/valtext.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using sondrake::test::App;

// Answers the address entry box from the test and lets the address dialog
// itself run its real modal loop, driven by the test's clicks.
class EntryHook final : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxTextEntryDialog&)>;
    // The hook sees every modal dialog from construction until destruction, so it must live as
    // long as the dialog under test.
    EntryHook() { Register(); }
    ~EntryHook() override { Unregister(); }
    EntryHook(const EntryHook&) = delete;
    EntryHook& operator=(const EntryHook&) = delete;

    std::vector<Answer> answers; // one per entry box, in order
    int asked = 0;

protected:
    // Any dialog that is not a text entry box gets wxID_NONE and is shown for real; entry boxes
    // are not shown and take the next answer's return value as their result, or wxID_CANCEL once
    // the answers run out. Every entry box counts in asked.
    int Enter(wxDialog* dialog) override
    {
        auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
        if (entry == nullptr)
            return wxID_NONE;
        const std::size_t index = static_cast<std::size_t>(asked++);
        return index < answers.size() ? answers[index](*entry) : wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// The value is typed before the result is returned, so a Cancel answer still has text that must be
// ignored.
EntryHook::Answer Type(std::string value, int answer = wxID_OK)
{
    return [value, answer](wxTextEntryDialog& entry) {
        entry.SetValue(wxString::FromUTF8(value));
        return answer;
    };
}

void Click(wxButton* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Sent to the dialog itself, as its context menu would send the choice.
void Menu(qel::ManualVISAAddressDialog& dialog, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    dialog.ProcessWindowEvent(event);
}

class ManualVisaAddresses : public testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::fs::MakeDirectory(qel::fs::GetDataDirectory());
        std::filesystem::remove(file_);
        App().GetManualVisaAddresses().Replace({"USB0::0x0123::0x4567::S1::0::INSTR"});
    }
    // FindApp is checked first so that teardown does not reach for an application that no longer
    // exists; remove_all also clears the folder one test puts where the file belongs.
    void TearDown() override
    {
        if (sondrake::test::FindApp() != nullptr)
            App().GetManualVisaAddresses().Replace({});
        std::filesystem::remove_all(file_);
    }
    // Runs the dialog modally; `steps` runs inside its loop and must end it.
    int RunModal(qel::ManualVISAAddressDialog& dialog, std::function<void()> steps)
    {
        // The steps run once the modal loop starts handling events. If they leave the dialog
        // modal, EndModal(-1) makes the result differ from the 0 the tests expect, instead of
        // leaving the loop running forever.
        dialog.CallAfter([&dialog, steps] {
            steps();
            if (dialog.IsModal())
                dialog.EndModal(-1); // the steps did not end it: fail, not hang
        });
        return dialog.ShowModal();
    }
    static std::vector<std::string> AppList() { return *App().GetManualVisaAddresses().Get(); }

    const std::string file_ = std::string(qel::fs::GetDataDirectory()) + "/visa_addresses";
};

TEST_F(ManualVisaAddresses, AddedAddressesAreTrimmedKeptTwiceAndApplyWritesWhileTheDialogStays)
{
    const std::string tcp = "TCPIP0::10.0.0.5::inst0::INSTR";
    EntryHook hook;
    // Trailing whitespace is trimmed and the same address may be added twice; a cancelled box and
    // a value of only spaces add nothing, so four clicks add two entries.
    hook.answers = {Type(tcp + " \t"), Type(tcp), Type("USB0::0x9::0x9::X::0::INSTR", wxID_CANCEL), Type("   ")};
    qel::ManualVISAAddressDialog dialog(nullptr, &App());
    EXPECT_EQ(dialog.GetTitle(), "Add VISA address manually");
    ASSERT_EQ(dialog.GetList()->GetCount(), 1u);

    bool modalAfterApply = false;
    std::string fileAfterApply;
    std::vector<std::string> listAfterApply;
    // Apply must write the file and the application's list while the dialog stays open; OK then
    // ends it with result 0.
    const int result = RunModal(dialog, [&] {
        for (int i = 0; i < 4; ++i)
            Click(dialog.GetAddButton());
        Click(dialog.GetApplyButton());
        modalAfterApply = dialog.IsModal();
        fileAfterApply = qel::fs::ReadFile(file_);
        listAfterApply = AppList();
        Click(dialog.GetOkButton());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hook.asked, 4);
    EXPECT_TRUE(modalAfterApply);
    const std::vector<std::string> expected = {"USB0::0x0123::0x4567::S1::0::INSTR", tcp, tcp};
    EXPECT_EQ(listAfterApply, expected);
    // Each address is written on its own line, each followed by a newline, in list order.
    EXPECT_EQ(fileAfterApply, "USB0::0x0123::0x4567::S1::0::INSTR\n" + tcp + "\n" + tcp + "\n");
    EXPECT_EQ(AppList(), expected);
}

TEST_F(ManualVisaAddresses, CancelLeavesTheListAndTheFileAsTheyWere)
{
    EntryHook hook;
    hook.answers = {Type("TCPIP0::10.0.0.6::inst0::INSTR")};
    qel::ManualVISAAddressDialog dialog(nullptr, &App());
    // The list is emptied and refilled in the dialog only; Cancel still returns 0, the application
    // keeps its seeded address, and no file is made.
    const int result = RunModal(dialog, [&] {
        Click(dialog.GetAddButton());
        Menu(dialog, qel::ManualVISAAddressDialog::kRemoveAllId);
        Click(dialog.GetAddButton());
        Click(dialog.GetCancelButton());
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(AppList(), std::vector<std::string>{"USB0::0x0123::0x4567::S1::0::INSTR"});
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(ManualVisaAddresses, AFileThatCannotBeWrittenIsReportedAndOkKeepsTheDialogForARetry)
{
    // A folder where the file belongs: the new file cannot be put in place.
    std::filesystem::create_directories(file_ + "/inner");
    const std::string tcp = "TCPIP0::10.0.0.8::inst0::INSTR";
    // One script for every box: the address dialog shows, the entry box is
    // typed into, the failure box is answered.
    sondrake::test::DialogScript script;
    script.LetShow("Add VISA address manually");
    script.Script("Add VISA address manually...",
                  [entry = Type(tcp)](wxDialog& box) { return entry(dynamic_cast<wxTextEntryDialog&>(box)); });
    script.Answer("The VISA addresses could not be saved: ", wxID_OK);
    qel::ManualVISAAddressDialog dialog(nullptr, &App());
    bool modalAfterFailure = false;
    // The first OK fails and keeps the dialog open; once the folder is gone, the second OK writes
    // the file and ends the dialog.
    const int result = RunModal(dialog, [&] {
        Click(dialog.GetAddButton());
        Click(dialog.GetOkButton());
        modalAfterFailure = dialog.IsModal();
        std::filesystem::remove_all(file_);
        Click(dialog.GetOkButton());
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(modalAfterFailure);
    ASSERT_EQ(script.Shown().size(), 3u); // the dialog, the entry box, the failure
    EXPECT_TRUE(script.Shown()[2].message.starts_with("The VISA addresses could not be saved: "))
        << script.Shown()[2].message;
    EXPECT_TRUE(script.Shown()[2].style & wxICON_ERROR);
    EXPECT_EQ(qel::fs::ReadFile(file_), "USB0::0x0123::0x4567::S1::0::INSTR\n" + tcp + "\n");
    // Nothing of the failed save stays beside the file.
    for (const std::string& item : qel::fs::GetDirectoryItems(qel::fs::GetDataDirectory()))
        EXPECT_FALSE(item.starts_with("visa_addresses.")) << item;
}

TEST_F(ManualVisaAddresses, TheEntryBoxAdmitsOnlyAddressCharacters)
{
    EntryHook hook;
    std::string caption, message;
    struct Case {
        const char* value;
        bool valid;
    };
    // Letters, digits, dots, hyphens and colons pass; a semicolon, a space, a slash and a
    // non-ASCII letter are refused.
    const std::vector<Case> cases = {
        {"TCPIP0::192.168.10.20::inst0::INSTR", true},
        {"USB0::0x0123::0x4567::SERIAL-1.2::0::INSTR", true},
        {"TCPIP0::10.0.0.1::inst0::INSTR;rm", false},
        {"USB0::0x0123 0x4567", false},
        {"ASRL/dev/ttyS0::INSTR", false},
        {"GPIB0::Ü::INSTR", false},
    };
    std::vector<bool> verdicts;
    // The caption, prompt and text control are found among the entry box's children; a missing
    // wxTextValidator ends the box with Cancel, so the size check below fails.
    hook.answers = {[&](wxTextEntryDialog& entry) {
        caption = entry.GetTitle().utf8_string();
        wxTextCtrl* text = nullptr;
        for (wxWindow* child : entry.GetChildren()) {
            if (auto* found = dynamic_cast<wxTextCtrl*>(child))
                text = found;
            else if (auto* label = dynamic_cast<wxStaticText*>(child))
                message += label->GetLabel().utf8_string();
        }
        auto* validator = text == nullptr ? nullptr : dynamic_cast<wxTextValidator*>(text->GetValidator());
        if (validator == nullptr)
            return wxID_CANCEL;
        for (const Case& c : cases)
            verdicts.push_back(validator->IsValid(wxString::FromUTF8(c.value)).empty());
        // A value the box would refuse does not reach the list either way.
        entry.SetValue("TCPIP0::10.0.0.1::inst0::INSTR;rm");
        return wxID_OK;
    }};
    qel::ManualVISAAddressDialog dialog(nullptr, &App());
    Click(dialog.GetAddButton());
    EXPECT_EQ(caption, "Add VISA address manually...");
    EXPECT_EQ(message, "Enter a VISA address:");
    ASSERT_EQ(verdicts.size(), cases.size()) << "no text validator on the entry box";
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(verdicts[i], cases[i].valid) << cases[i].value;
    EXPECT_EQ(dialog.GetList()->GetCount(), 1u);
}

// The application's list is emptied first, so the dialog starts with no entries.
TEST_F(ManualVisaAddresses, ContextMenuEnablesWhatCanActAndRemoves)
{
    App().GetManualVisaAddresses().Replace({});
    qel::ManualVISAAddressDialog dialog(nullptr, &App());
    const auto enabled = [&] {
        const std::unique_ptr<wxMenu> menu = dialog.MakeContextMenu();
        return std::vector<bool>{menu->IsEnabled(qel::ManualVISAAddressDialog::kRemoveSelectedId),
                                 menu->IsEnabled(qel::ManualVISAAddressDialog::kRemoveAllId)};
    };
    // Remove all needs at least one entry and Remove selected needs a selection, so both are
    // disabled on an empty list.
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false}));

    wxListBox* list = dialog.GetList();
    list->Append("A::1");
    list->Append("B::2");
    list->Append("C::3");
    EXPECT_EQ(enabled(), (std::vector<bool>{false, true}));
    list->SetSelection(1);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true}));

    Menu(dialog, 7); // not an item of the menu: nothing
    EXPECT_EQ(list->GetCount(), 3u);
    // Index 1 was selected, so "B::2" is removed.
    Menu(dialog, qel::ManualVISAAddressDialog::kRemoveSelectedId);
    EXPECT_EQ(dialog.Entries(), (std::vector<std::string>{"A::1", "C::3"}));
    Menu(dialog, qel::ManualVISAAddressDialog::kRemoveAllId);
    EXPECT_TRUE(dialog.Entries().empty());
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false}));
    // Nothing reaches the application before OK or Apply.
    EXPECT_TRUE(AppList().empty());
}

} // namespace
