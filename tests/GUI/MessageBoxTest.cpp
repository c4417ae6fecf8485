// Whose window a box stands on, and the title it shows. Every box, chooser
// and question of the program goes over the window the user is working in:
// a box owned by the main frame while a modal sheet is open falls behind
// the sheet at its first click, and the sheet then ignores every click.
#include "GUI/DialogOwner.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Project.hpp"
#include "GUI/DesktopOpen.hpp"
#include "GUI/Project/WxProjectPrompts.hpp"
#include "GUI/Report/WxReportFailureSink.hpp"
#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;

// The program's main frame, shown and made the application's top window.
// The test environment's start-up frame stays hidden, as the program's does:
// it must never own a box.
class DialogOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        main_.emplace();
        frame_ = &main_->Frame();
        page_ = new wxPanel(frame_);
        ASSERT_TRUE(main_->OnScreen());
    }

    std::optional<MainFrameOnScreen> main_;
    wxFrame* frame_ = nullptr;
    wxPanel* page_ = nullptr;
};

// Each way the program shows a box or a chooser, made while a modal sheet
// is open (whatever parent the caller names, or none): its owner is the
// sheet. Some come queued, after the call has returned, as the report's do.
TEST_F(DialogOwnerTest, BoxesAndChoosersShownWhileAModalDialogIsOpenAreOwnedByIt)
{
    const TempDir folder;
    const std::string report = folder / "report.docx";
    struct Case {
        const char* name;
        const char* key; // the box's text or the chooser's message
        std::function<void()> show;
    };
    const auto prompts = qel::WxProjectPrompts::Shared();
    qel::WxReportFailureSink sink;
    const std::vector<Case> cases = {
        {"a box without a parent", "A box without a parent.", [] { qel::ShowMessageBox("A box without a parent."); }},
        {"a box whose caller names the main frame", "A box for the main frame.",
         [this] { qel::ShowMessageBox("A box for the main frame.", "Sondrake", wxOK, frame_); }},
        {"a box whose caller names a page of the main frame", "A box for the page.",
         [this] { qel::ShowMessageBox("A box for the page.", "Sondrake", wxOK | wxICON_WARNING, page_); }},
        {"the project's message", "Project saved successfully.",
         [&] { prompts->ShowMessage("Project saved successfully.", "Sondrake"); }},
        {"the project's question", "Save your changes to this project?",
         [&] { prompts->AskYesNoCancel("Save your changes to this project?", "board"); }},
        {"the project's save chooser", "Save Sondrake project...",
         [&] { prompts->ChooseSaveFile("Save Sondrake project...", "Sondrake Project (*.sdx)|*.sdx", "board"); }},
        {"the written report's box, queued", "The report was written to:", [&] { sink.ShowWritten(report); }},
        {"the stopped report's box, queued", "The report was stopped after 1 of 3 results.",
         [&] { sink.ShowStopped(report, 1, 3); }},
        {"a file the desktop could not open, queued", "The report could not be opened",
         [&] { qel::ShowNotOpened(report, "The report", "no opener"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxDialog sheet(frame_, wxID_ANY, "Node Properties", wxDefaultPosition, wxSize(400, 300));
        DialogScript dialogs;
        std::vector<wxWindow*> owners;
        dialogs.Script(c.key, [&](wxDialog& box) {
            owners.push_back(box.GetParent());
            return wxID_CANCEL;
        });
        EXPECT_EQ(ShowModalWhile(dialogs, sheet, c.show, [&] { return !owners.empty(); }), wxID_OK);
        ASSERT_EQ(owners.size(), 1u) << ::testing::PrintToString(dialogs.Messages());
        EXPECT_EQ(owners[0], &sheet) << "owned by " << (owners[0] == frame_ ? "the main frame" : "another window");
    }
}

// A dialog opened from a page of a modal sheet is itself modal: a box
// shown from there, even for the main frame, goes over that dialog, not
// over the sheet below it.
TEST_F(DialogOwnerTest, ABoxOverNestedModalDialogsIsOwnedByTheTopmost)
{
    wxDialog sheet(frame_, wxID_ANY, "Node Properties", wxDefaultPosition, wxSize(500, 400));
    auto* sheetPage = new wxPanel(&sheet);
    DialogScript dialogs;
    std::vector<wxWindow*> owners;
    wxWindow* report = nullptr;
    dialogs.Script("The connected scanner is incompatible", [&](wxDialog& box) {
        owners.push_back(box.GetParent());
        owners.push_back(qel::TopmostModalDialog());
        return wxID_OK;
    });
    const int answer = ShowModalWhile(
        dialogs, sheet,
        [&] {
            wxDialog inner(sheetPage, wxID_ANY, "Report Generator", wxDefaultPosition, wxSize(300, 200));
            report = &inner;
            ShowModalWhile(
                dialogs, inner,
                [&] {
                    qel::ShowMessageBox("The connected scanner is incompatible with Sondrake.", "Sondrake",
                                        wxOK | wxICON_ERROR, frame_);
                },
                [] { return true; });
        },
        [] { return true; });
    EXPECT_EQ(answer, wxID_OK);
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], report);
    EXPECT_EQ(owners[1], report);
}

// Without a modal dialog the box goes to the window the user is in (the
// active one), even when its caller names another or a window that is not
// on the screen.
TEST_F(DialogOwnerTest, WithoutAModalDialogTheActiveWindowOwnsTheBox)
{
    wxFrame* other = new wxFrame(nullptr, wxID_ANY, "Scan view");
    auto* otherPage = new wxPanel(other);
    other->Show();
    other->Raise();
    otherPage->SetFocus();
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*other) && wxGetTopLevelParent(wxGetActiveWindow()) == other; }))
        << "the window manager did not activate the window";
    EXPECT_EQ(qel::TopmostModalDialog(), nullptr);
    EXPECT_EQ(qel::DialogOwner(), other);
    EXPECT_EQ(qel::DialogOwner(page_), other);
    EXPECT_EQ(qel::DialogOwner(otherPage), other);

    wxFrame* hidden = new wxFrame(nullptr, wxID_ANY, "");
    EXPECT_EQ(qel::DialogOwner(hidden), other);
    DestroyTopLevel(hidden);
    DestroyTopLevel(other);
}

// With nothing on the screen, not even the main window made yet, a box has
// no owner: not the hidden start-up frame, even as the application's top
// window.
TEST(DialogOwner, NoWindowOnTheScreenOwnsNothing)
{
    SONDRAKE_REQUIRE_WX();
    wxFrame* startup = new wxFrame(nullptr, wxID_ANY, "");
    auto* canvas = new wxPanel(startup);
    wxTheApp->SetTopWindow(startup);
    EXPECT_EQ(qel::DialogOwner(), nullptr);
    EXPECT_EQ(qel::DialogOwner(canvas), nullptr);
    EXPECT_EQ(qel::TopmostModalDialog(), nullptr);
    wxTheApp->SetTopWindow(nullptr);
    DestroyTopLevel(startup);
}

// What the window manager is told: the box's X window is transient for the
// sheet's, so the manager keeps it above the sheet however the sheet is
// clicked, and the box carries the program's name as its title.
TEST_F(DialogOwnerTest, TheServerKeepsAQueuedBoxAboveTheOpenSheet)
{
    const TempDir folder;
    wxDialog sheet(frame_, wxID_ANY, "Node Properties", wxDefaultPosition, wxSize(400, 300));
    DialogScript dialogs;
    DialogScript::Owner box;
    dialogs.InspectOwner("The report was written to:", box, wxID_OK);
    qel::WxReportFailureSink sink;
    EXPECT_EQ(
        ShowModalWhile(dialogs, sheet, [&] { sink.ShowWritten(folder / "report.docx"); }, [&] { return box.seen; }),
        wxID_OK);
    ASSERT_TRUE(box.seen) << ::testing::PrintToString(dialogs.Messages());
    EXPECT_NE(XWindowOf(sheet), 0u);
    EXPECT_EQ(box.transientFor, XWindowOf(sheet)) << "the main frame's X window is " << XWindowOf(*frame_);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[1].title, "Sondrake");
}

// A box shown while a box stands (news that comes while the user reads the
// first) goes over that box, as the X server is told, not over the sheet
// under it: GTK runs a box in a loop of its own, which no rule that looks at
// wx's windows can see; the program's stack of modal dialogs does.
TEST_F(DialogOwnerTest, ABoxShownWhileABoxStandsIsOwnedByThatBox)
{
    wxDialog sheet(frame_, wxID_ANY, "Node Properties", wxDefaultPosition, wxSize(400, 300));
    DialogScript dialogs;
    DialogScript::Owner second;
    wxWindow* firstBox = nullptr;
    unsigned long firstWindow = 0;
    dialogs.InspectOwner("The second box.", second, wxID_OK);
    dialogs.Inspect("The first box.", [&](wxDialog& box) {
        firstBox = &box;
        firstWindow = XWindowOf(box);
        qel::ShowMessageBox("The second box.", "Sondrake", wxOK | wxICON_WARNING, &sheet);
    });
    EXPECT_EQ(ShowModalWhile(
                  dialogs, sheet, [] { qel::ShowMessageBox("The first box.", "Sondrake", wxOK); },
                  [&] { return second.seen; }),
              wxID_OK);
    ASSERT_TRUE(second.seen) << ::testing::PrintToString(dialogs.Messages());
    ASSERT_NE(firstWindow, 0u);
    EXPECT_EQ(second.parent, firstBox) << (second.parent == &sheet ? "owned by the sheet" : "owned by another window");
    EXPECT_EQ(second.transientFor, firstWindow) << "the sheet's X window is " << XWindowOf(sheet);
    // Both gone, the stack holds the sheet no more either.
    EXPECT_EQ(qel::TopmostModalDialog(), nullptr);
}

// News queued one after the other (the report written, then the desktop
// unable to open it) reaches the user in that order: the second box shows
// only once the first is answered, not over it while it stands open.
TEST_F(DialogOwnerTest, QueuedBoxesShowOneAfterTheOtherInTheirOrder)
{
    const TempDir folder;
    const std::string report = folder / "report.docx";
    DialogScript dialogs;
    std::optional<std::size_t> seenWhileTheFirstWasOpen;
    // The desktop's answer comes while the first box stands open, and what
    // is queued runs at once.
    dialogs.Inspect("The report was written to:", [&](wxDialog&) {
        qel::ShowNotOpened(report, "The report", "no opener");
        wxTheApp->ProcessPendingEvents();
        seenWhileTheFirstWasOpen = dialogs.Shown().size();
    });
    dialogs.Answer("The report could not be opened", wxID_OK);
    qel::WxReportFailureSink sink;
    sink.ShowWritten(report);
    ASSERT_TRUE(PumpUntil([&] { return dialogs.Shown().size() == 2; }, 30s))
        << ::testing::PrintToString(dialogs.Messages());
    EXPECT_EQ(seenWhileTheFirstWasOpen, 1u) << "boxes shown while the first stood open";
    const std::vector<std::string> messages = dialogs.Messages();
    EXPECT_TRUE(messages[0].starts_with("The report was written to:")) << messages[0];
    EXPECT_TRUE(messages[1].starts_with("The report could not be opened")) << messages[1];
}

// The project's own boxes, as the user sees them: the title the X server
// holds for the box's window is the program's name (a box captioned with
// the toolkit's default "Message" has none on the screen).
TEST_F(DialogOwnerTest, TheProjectsBoxesShowTheProgramsNameAsTheirTitle)
{
    const TempDir folder;
    const std::string path = folder / "board.sdx";
    qel::Project project;
    project.SetPrompts(qel::WxProjectPrompts::Shared());
    DialogScript dialogs;
    dialogs.ChoosePath("Save Sondrake project...", path);
    std::vector<std::string> titles;
    const auto read = [&](wxDialog& box) { titles.push_back(WindowTitle(XWindowOf(box))); };
    dialogs.Inspect("Project saved successfully.", read);
    dialogs.Inspect("An error occurred while trying to save this project.", read);
    ASSERT_TRUE(project.SaveAs());
    ASSERT_TRUE(std::filesystem::exists(path));

    // A save that fails: the folder the project was saved in is gone.
    std::filesystem::remove_all(folder.Path());
    EXPECT_FALSE(project.Save());

    EXPECT_EQ(titles, (std::vector<std::string>{"Sondrake", "Sondrake"}))
        << ::testing::PrintToString(dialogs.Messages());
    for (const ShownDialog& shown : dialogs.Shown())
        EXPECT_TRUE(shown.scripted) << shown.message;
}

} // namespace
