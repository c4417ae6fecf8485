/*
 * Checks the application menu bar without showing its menus: the File menu's layout and its
 * recent-project labels, the routing of project commands to an IProjectCommands recorder, the
 * vendor items that write the visapref file and confirm in message boxes, and the folder, log and
 * video items that hand a target to xdg-open or report where it is. Commands are sent as
 * wxEVT_MENU events straight to the menu that holds them. DialogScript answers and records the
 * message boxes, and PATH is pointed at a temporary folder so that only a test script named
 * xdg-open can run.
 */
#include "GUI/MainMenuBar.hpp"

#include "AppTestSupport.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/DialogScript.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::DialogScript;
using sondrake::test::PumpUntil;
using sondrake::test::TempDir;
using qel::MainMenuBar;

TEST(MainMenuBarRecentLabel, NumbersNamesAndShortensLongPaths)
{
    // 1 + 43 + 6 characters; one more 'a' in the next line crosses the shortening limit.
    const std::string folder50 = "/" + std::string(43, 'a') + "/b.sdx"; // 50 characters
    const std::string folder51 = "/" + std::string(44, 'a') + "/b.sdx"; // 51 characters
    ASSERT_EQ(folder50.size(), 50u);
    struct Case {
        std::size_t index;
        std::string path;
        std::string label;
    };
    // A path of 50 characters is shown whole; at 51 its first four characters give way to "...",
    // so the label's path is again 50 long. The index is zero-based and shown from 1, and the name
    // drops the extension.
    const std::vector<Case> cases = {
        {0, "/projects/Board.sdx", "1. Board (/projects/Board.sdx)"},
        {9, "/p/Ü x.sdx", "10. Ü x (/p/Ü x.sdx)"},
        {1, folder50, "2. b (" + folder50 + ")"},
        {2, folder51, "3. b (..." + folder51.substr(4) + ")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MainMenuBar::RecentLabel(c.index, wxFileName(wxString::FromUTF8(c.path))).utf8_string(), c.label)
            << c.path;
    // "..." plus these 47 characters gives the 50 characters kept.
    EXPECT_EQ(folder51.substr(4).size(), 47u);
}

// Records each project command as a short word, so a test can compare the whole sequence of calls
// at once.
struct RecordedProjects final : qel::IProjectCommands {
    std::vector<std::string> calls;
    void OnNewProject() override { calls.push_back("new"); }
    void OnOpenProject(const std::string& path) override { calls.push_back("open " + path); }
    void OnSaveCurrentProject(bool saveAs) override { calls.push_back(saveAs ? "save as" : "save"); }
    void OnSaveAllProjects() override { calls.push_back("save all"); }
};

// The event goes to the menu's own handlers, as a click would deliver it, without showing the
// menu; the ASSERT returns from this helper only, so the caller goes on.
void Command(wxMenu* menu, int id)
{
    ASSERT_NE(menu, nullptr);
    wxCommandEvent event(wxEVT_MENU, id);
    menu->ProcessEvent(event);
}

// Separators are listed with id -1 so they can be told apart from real items.
std::vector<std::pair<int, std::string>> Items(wxMenu* menu)
{
    std::vector<std::pair<int, std::string>> items;
    for (wxMenuItem* item : menu->GetMenuItems())
        items.emplace_back(item->IsSeparator() ? -1 : item->GetId(), item->GetItemLabel().utf8_string());
    return items;
}

// Without recents the File menu has eight items and Exit is the last; recents add a separator and
// at most ten items after them.
TEST(MainMenuBar, FileMenuEndsAtExitWithoutRecentsAndHoldsAtMostTenOfThem)
{
    SONDRAKE_REQUIRE_WX();
    {
        const std::unique_ptr<MainMenuBar> bar = std::make_unique<MainMenuBar>(nullptr, nullptr,
                                                                               std::vector<wxFileName>{});
        const auto items = Items(bar->GetFileMenu());
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back().first, wxID_EXIT);
        EXPECT_EQ(items.size(), 8u);
        EXPECT_EQ(bar->GetMenuCount(), 4u);
        EXPECT_EQ(bar->GetMenuLabel(0), "&File");
        EXPECT_EQ(bar->GetMenuLabel(3), "&Help");
    }
    // Twelve recents are given so that p10 and p11 must be dropped.
    std::vector<wxFileName> recent;
    for (int i = 0; i < 12; ++i)
        recent.emplace_back(wxString::Format("/projects/p%d.sdx", i));
    RecordedProjects projects;
    const std::unique_ptr<MainMenuBar> bar = std::make_unique<MainMenuBar>(&projects, nullptr, recent);
    const auto items = Items(bar->GetFileMenu());
    ASSERT_EQ(items.size(), 8u + 1u + 10u);
    EXPECT_EQ(items[8].first, -1);
    // Recent items take ids from 50 on, so recent[i] has id 50 + i.
    EXPECT_EQ(items[9], (std::pair<int, std::string>{50, "1. p0 (/projects/p0.sdx)"}));
    EXPECT_EQ(items[18], (std::pair<int, std::string>{59, "10. p9 (/projects/p9.sdx)"}));

    // Every project command reaches its operation; a recent item opens the
    // path it was made from.
    for (int id : {0, 1, 8, 9, 10, 52, 59, 60, 7})
        Command(bar->GetFileMenu(), id);
    // Id 1 opens with an empty path, 52 opens recent[2] and 59 recent[9]; ids 60 and 7 add no
    // call.
    EXPECT_EQ(projects.calls, (std::vector<std::string>{"new", "open ", "save", "save as", "save all",
                                                        "open /projects/p2.sdx", "open /projects/p9.sdx"}));
}

class MainMenuBarCommands : public testing::Test {
protected:
    // The visapref file is removed before each test, so what a test reads back was written by the
    // command it sent.
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::fs::MakeDirectory(qel::fs::GetDataDirectory());
        visapref_ = std::string(qel::fs::GetDataDirectory()) + "/visapref";
        std::filesystem::remove(visapref_);
        bar_ = std::make_unique<MainMenuBar>(&projects_, nullptr, std::vector<wxFileName>{});
    }
    void TearDown() override { std::filesystem::remove(visapref_); }

    RecordedProjects projects_;
    std::unique_ptr<MainMenuBar> bar_;
    std::string visapref_;
};

TEST_F(MainMenuBarCommands, VendorItemsStoreTheirValueAndConfirm)
{
    struct Case {
        int id;
        const char* stored;
    };
    // Ids 26 to 29 store "", "agvisa32", "nivisa64" and "none"; only 29 first asks the question,
    // so it shows two boxes and the others one.
    for (const Case& c : {Case{27, "agvisa32"}, Case{28, "nivisa64"}, Case{26, ""}, Case{29, "none"}}) {
        DialogScript dialogs;
        dialogs.Answer("Are you sure you want to continue?", wxID_YES);
        Command(bar_->GetInstrumentMenu(), c.id);
        EXPECT_EQ(qel::fs::ReadFile(visapref_), c.stored) << c.id;
        ASSERT_FALSE(dialogs.Shown().empty());
        EXPECT_EQ(dialogs.Shown().back().message, MainMenuBar::VendorConfirmation(c.id));
        EXPECT_EQ(dialogs.Shown().back().title, "Sondrake");
        EXPECT_TRUE(dialogs.Shown().back().style & wxICON_INFORMATION);
        EXPECT_EQ(dialogs.Shown().size(), c.id == 29 ? 2u : 1u);
    }
}

// Answering No to the question for 29 leaves a file written beforehand untouched, and the question
// box is the only one shown, with an exclamation icon.
TEST_F(MainMenuBarCommands, DoNotLoadVisaAnsweredNoChangesNothing)
{
    qel::fs::WriteFile(visapref_, "nivisa64");
    DialogScript dialogs;
    dialogs.Answer("Are you sure you want to continue?", wxID_NO);
    Command(bar_->GetInstrumentMenu(), 29);
    EXPECT_EQ(qel::fs::ReadFile(visapref_), "nivisa64");
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_EXCLAMATION);
}

// Without a working xdg-open the user is told where the folder, the file or
// the video is. The items are chosen in a shown frame's menu bar, each
// through the menu that holds it, as a click sends it (the videos sit in a
// submenu of Help).
TEST_F(MainMenuBarCommands, FolderLogAndVideoItemsShowTheTargetWhenXdgOpenIsMissingOrFails)
{
    const std::string data(qel::fs::GetDataDirectory());
    const std::string video = MainMenuBar::kScannerVideoAddress;
    const std::string probeVideo = MainMenuBar::kProbeVideoAddress;
    struct Case {
        const char* name;
        const char* script; // the stand-in xdg-open, none when null
        int item;
        std::string message;
    };
    // Ids 22 and 23 open the data folder and its log.txt; ids 61 and 63 open the two video
    // addresses. A script's exit status appears in the message.
    const Case cases[] = {
        {"folder, missing", nullptr, 22,
         "The data folder could not be opened (xdg-open is not installed).\nIt is here:\n" + data},
        {"log, failing", "#!/bin/sh\nexit 4\n", 23,
         "The log file could not be opened (xdg-open ended with status 4).\nIt is here:\n" + data + "/log.txt"},
        {"video, missing", nullptr, 61,
         "The tutorial video could not be opened (xdg-open is not installed).\nIt is here:\n" + video},
        {"video, failing", "#!/bin/sh\nexit 3\n", 63,
         "The tutorial video could not be opened (xdg-open ended with status 3).\nIt is here:\n" + probeVideo},
    };
    // Frames are top-level windows, so they are ended with Destroy rather than delete.
    const auto destroy = [](wxFrame* window) { window->Destroy(); };
    const std::unique_ptr<wxFrame, decltype(destroy)> frame(new wxFrame(nullptr, wxID_ANY, "Menus"), destroy);
    auto* bar = new MainMenuBar(&projects_, nullptr, std::vector<wxFileName>{});
    frame->SetMenuBar(bar);
    frame->Show();
    const char* old = std::getenv("PATH");
    const std::string saved = old != nullptr ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir bin;
        // With no script the folder is empty, and xdg-open is not found anywhere on PATH.
        if (c.script != nullptr) {
            std::ofstream(bin / "xdg-open") << c.script;
            std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        }
        wxMenu* holder = nullptr;
        // FindItem also reports the menu or submenu holding the item, so the event is sent where a
        // click would send it.
        ASSERT_NE(bar->FindItem(c.item, &holder), nullptr);
        ASSERT_NE(holder, nullptr);
        // Only the stand-in's folder: the machine's own xdg-open is not found.
        ::setenv("PATH", bin.Path().c_str(), 1);
        DialogScript dialogs;
        holder->SendEvent(c.item);
        ::setenv("PATH", saved.c_str(), 1);
        ASSERT_TRUE(PumpUntil([&] { return !dialogs.Shown().empty(); }, 10s));
        EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{c.message});
        EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    }
    EXPECT_TRUE(projects_.calls.empty());
}

// The script appends each argument it gets to a file, so the order and exact text of every target
// can be checked.
TEST_F(MainMenuBarCommands, FolderLogAndVideoItemsHandTheirTargetToXdgOpen)
{
    // A stand-in xdg-open, first on PATH for this test only, that writes
    // down its argument.
    TempDir bin;
    const std::string record = bin / "opened";
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // Without the stand-in the real handler would start a browser.
    ASSERT_EQ(::access((bin / "xdg-open").c_str(), X_OK), 0);
    // Puts the folder first on PATH and restores the old value in its destructor, so an ASSERT
    // that leaves the test early still restores it.
    struct PathGuard {
        std::string saved;
        explicit PathGuard(const std::string& first)
        {
            const char* old = std::getenv("PATH");
            saved = old != nullptr ? old : "";
            ::setenv("PATH", (first + ":" + saved).c_str(), 1);
        }
        ~PathGuard() { ::setenv("PATH", saved.c_str(), 1); }
        PathGuard(const PathGuard&) = delete;
        PathGuard& operator=(const PathGuard&) = delete;
    };
    // Held in an optional so PATH can be restored before the final read.
    std::optional<PathGuard> path;
    path.emplace(bin.Path());

    const std::string data(qel::fs::GetDataDirectory());
    const std::vector<std::pair<wxMenu*, int>> items = {{bar_->GetViewMenu(), 22},
                                                        {bar_->GetViewMenu(), 23},
                                                        {bar_->GetHelpMenu(), 61},
                                                        {bar_->GetHelpMenu(), 63}};
    std::string expected;
    const std::vector<std::string> targets = {data, data + "/log.txt", MainMenuBar::kScannerVideoAddress,
                                              MainMenuBar::kProbeVideoAddress};
    // Each command is awaited until the record has grown by its target, so the lines are written
    // in the order of the commands.
    for (std::size_t i = 0; i < items.size(); ++i) {
        Command(items[i].first, items[i].second);
        expected += targets[i] + "\n";
        // One at a time: the handlers run concurrently otherwise.
        const bool written = PumpUntil(
            [&] { return std::filesystem::exists(record) && qel::fs::ReadFile(record).size() >= expected.size(); },
            10s);
        EXPECT_TRUE(written) << targets[i];
    }
    path.reset();
    EXPECT_EQ(qel::fs::ReadFile(record), expected);
    EXPECT_TRUE(projects_.calls.empty());
}

} // namespace
