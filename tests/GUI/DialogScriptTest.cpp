// The modal-dialog script every window test relies on: no dialog may wait
// for a person, whatever kind it is.
#include "GUI/MessageBox.hpp"
#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <fstream>
#include <vector>
#include <string>

namespace {

using sondrake::test::DialogScript;

TEST(DialogScript, AnswersMessageBoxesByTitleOrTextAndRecordsTheUnexpected)
{
    SONDRAKE_REQUIRE_WX();
    DialogScript dialogs;
    dialogs.Answer("Save your changes to this project?", wxID_NO);
    dialogs.Answer("Overwrite", wxID_YES); // a caption
    EXPECT_EQ(wxMessageBox("Save your changes to this project?", "Sondrake", wxYES_NO | wxCANCEL), wxNO);
    EXPECT_EQ(wxMessageBox("The file exists.", "Overwrite", wxYES_NO), wxYES);
    EXPECT_EQ(wxMessageBox("Nobody expects this.", "Sondrake", wxOK | wxCANCEL), wxCANCEL); // the fallback

    ASSERT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_TRUE(dialogs.Shown()[0].scripted);
    EXPECT_TRUE(dialogs.Shown()[0].style & wxCANCEL);
    EXPECT_EQ(dialogs.Shown()[1].title, "Overwrite");
    EXPECT_FALSE(dialogs.Shown()[2].scripted);
    EXPECT_EQ(dialogs.Shown()[2].message, "Nobody expects this.");
}

// A box shown without a title fails the test that met it, whichever test
// that is; a box with one passes.
TEST(DialogScript, AMessageBoxWithoutATitleFailsTheTest)
{
    SONDRAKE_REQUIRE_WX();
    EXPECT_NONFATAL_FAILURE(
        {
            DialogScript dialogs;
            wxMessageBox("Whose box is this?", " ", wxOK);
        },
        "a message box without a title: \"Whose box is this?\"");
    DialogScript dialogs;
    wxMessageBox("Whose box is this?", "Sondrake", wxOK);
    EXPECT_EQ(dialogs.Shown().size(), 1u);
}

// The program's own way to a box: a caption that names nothing becomes the
// program's name; a caption given is kept.
TEST(DialogScript, TheProgramsBoxesWithoutACaptionCarryItsName)
{
    SONDRAKE_REQUIRE_WX();
    DialogScript dialogs;
    qel::ShowMessageBox("No caption");
    qel::ShowMessageBox("A blank caption", " \t", wxOK | wxICON_WARNING);
    qel::ShowMessageBox("A caption", "Node Properties");
    // The toolkit's default caption is no title on the screen.
    qel::ShowMessageBox("The default caption", wxASCII_STR(wxMessageBoxCaptionStr));
    ASSERT_EQ(dialogs.Shown().size(), 4u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_EQ(dialogs.Shown()[1].title, "Sondrake");
    EXPECT_TRUE(dialogs.Shown()[1].style & wxICON_WARNING);
    EXPECT_EQ(dialogs.Shown()[2].title, "Node Properties");
    EXPECT_EQ(dialogs.Shown()[3].title, "Sondrake");
}

// Titles are what the user sees. wxGTK leaves the toolkit's default caption
// off a box: answered unseen, such a box counts as one without a title; shown
// for real, the server holds no title of the caption's for it, while a box
// with a caption of its own has it as its window's title.
TEST(DialogScript, ABoxsTitleIsTheOneOnTheScreenNotTheCaptionPassed)
{
    SONDRAKE_REQUIRE_WX();
    EXPECT_NONFATAL_FAILURE(
        {
            DialogScript dialogs;
            wxMessageBox("A default caption.", wxASCII_STR(wxMessageBoxCaptionStr), wxOK);
        },
        "a message box without a title: \"A default caption.\"");

    std::vector<std::string> onScreen;
    const auto read = [&](wxDialog& box) {
        onScreen.push_back(sondrake::test::WindowTitle(sondrake::test::XWindowOf(box)));
    };
    {
        DialogScript dialogs;
        dialogs.Inspect("A caption of its own.", read);
        EXPECT_EQ(wxMessageBox("A caption of its own.", "Sondrake", wxOK), wxOK);
    }
    EXPECT_NONFATAL_FAILURE(
        {
            DialogScript dialogs;
            dialogs.Inspect("A default caption.", read);
            wxMessageBox("A default caption.", wxASCII_STR(wxMessageBoxCaptionStr), wxOK);
        },
        "a message box without a title on the screen: \"A default caption.\"");
    ASSERT_EQ(onScreen.size(), 2u);
    EXPECT_EQ(onScreen[0], "Sondrake");
    EXPECT_NE(onScreen[1], "Message");
}

// A box shown for real is answered as a person would, with the answer given.
TEST(DialogScript, InspectedBoxesAreShownAndAnswered)
{
    SONDRAKE_REQUIRE_WX();
    DialogScript dialogs;
    int seen = 0;
    dialogs.Inspect("Save your changes to this project?", [&](wxDialog&) { ++seen; }, wxID_NO);
    dialogs.Inspect("Replace it?", [&](wxDialog&) { ++seen; }, wxID_YES);
    dialogs.Inspect("Done.", [&](wxDialog&) { ++seen; });
    EXPECT_EQ(wxMessageBox("Save your changes to this project?", "Sondrake", wxYES_NO | wxCANCEL), wxNO);
    EXPECT_EQ(wxMessageBox("Replace it?", "Sondrake", wxYES_NO), wxYES);
    EXPECT_EQ(wxMessageBox("Done.", "Sondrake", wxOK), wxOK);
    EXPECT_EQ(seen, 3);
    ASSERT_EQ(dialogs.Shown().size(), 3u);
    for (const sondrake::test::ShownDialog& shown : dialogs.Shown()) {
        EXPECT_EQ(shown.title, "Sondrake");
        EXPECT_TRUE(shown.scripted);
    }
}

TEST(DialogScript, ChoosesPathsInFileAndFolderDialogs)
{
    SONDRAKE_REQUIRE_WX();
    const sondrake::test::TempDir folder;
    const std::string project = folder / "board.sdx";
    const std::string saved = folder / "new board.sdx";
    std::ofstream(project) << "x";
    DialogScript dialogs;
    dialogs.ChoosePath("Open Sondrake project...", project);
    dialogs.ChoosePath("Save Sondrake project...", saved);
    dialogs.ChoosePath("Choose a folder", folder.Path());
    wxFileDialog files(nullptr, "Open Sondrake project...", "", "", "Sondrake Project (*.sdx)|*.sdx", wxFD_OPEN);
    ASSERT_EQ(files.ShowModal(), wxID_OK);
    EXPECT_EQ(files.GetPath().utf8_string(), project);
    wxFileDialog save(nullptr, "Save Sondrake project...", "", "", "Sondrake Project (*.sdx)|*.sdx",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    ASSERT_EQ(save.ShowModal(), wxID_OK);
    EXPECT_EQ(save.GetPath().utf8_string(), saved);
    wxDirDialog folders(nullptr, "Choose a folder");
    ASSERT_EQ(folders.ShowModal(), wxID_OK);
    EXPECT_EQ(folders.GetPath().utf8_string(), folder.Path());
    ASSERT_EQ(dialogs.Shown().size(), 3u);
    EXPECT_EQ(dialogs.Shown()[0].message, "Open Sondrake project...");
}

} // namespace
