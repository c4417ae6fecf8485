#include "AppTestSupport.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/NodeParts.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "GUI/MainFrame.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"
#include "GUI/SaveFileChooser.hpp"
#include "GUI/Scanner/ScannerPages.hpp"
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "UIModel/DataView/ShownResult.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/App/Shell/DeviceLoader.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Base/Log.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/StandaloneAppContext.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::DialogScript;
using sondrake::test::PumpUntil;

// The program started up to its main frame, undone afterwards; every page
// and registered device goes with it.
class ProjectPages : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        ASSERT_NO_FATAL_FAILURE(sondrake::test::StartUpToMainFrame(working_, services_));
        notebook = App().GetMainFrame()->GetProjectsNotebook();
    }

    void TearDown() override
    {
        if (!sondrake::test::WxTestEnvironment::Available())
            return;
        App().ResetForNextStart();
        App().UseServices(qel::ApplicationServices::Get());
        for (const auto& device : qel::RegisteredDevices())
            qel::UnregisterDevice(qel::MakeDeviceKey(*device));
    }

    std::string TabText(qel::ProjectPanel* page) const
    {
        return notebook->GetPageText(static_cast<std::size_t>(notebook->GetPageIndex(page))).utf8_string();
    }

    // A project file with a spectral node under the root.
    std::string WriteFixture(const std::string& name)
    {
        qel::Project project;
        auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
        node->SetName("Board");
        project.GetRootNode()->AddChild(node);
        const std::string path = working_ / name;
        std::ofstream(path, std::ios::binary) << project.SerializeBinary();
        return path;
    }

    void Click(int tool)
    {
        wxCommandEvent event(wxEVT_MENU, tool);
        App().GetMainFrame()->OnToolbarCommand(event);
    }

    const sondrake::test::CurrentFolderGuard restore_;
    const sondrake::test::WorkingFolder working_;
    qel::ApplicationServices services_;
    qel::ProjectsNotebook* notebook = nullptr;
};

TEST_F(ProjectPages, NewPagesAreNumberedAndShowTheRootWithTheProjectIcon)
{
    const int before = App().GetPageCounter();
    Click(qel::MainFrame::kToolNew);
    Click(qel::MainFrame::kToolNew);
    ASSERT_EQ(notebook->GetPageCount(), 2u);
    const auto pages = App().GetProjectPanels();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(TabText(pages[0]), fmt::format("Project ({})", before + 1));
    EXPECT_EQ(TabText(pages[1]), fmt::format("Project ({})", before + 2));
    EXPECT_EQ(App().GetCurrentPage(), pages[1]);
    EXPECT_TRUE(notebook->IsShown());

    wxTreeCtrl* tree = pages[0]->GetTree();
    ASSERT_TRUE(tree->GetRootItem().IsOk());
    EXPECT_EQ(tree->GetCount(), 1u);
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()).utf8_string(), "Project");
    EXPECT_EQ(tree->GetItemImage(tree->GetRootItem()), 0);
    EXPECT_FALSE(pages[0]->GetProject().IsModified());
}

TEST_F(ProjectPages, TheNotebookAnswersOnlyItsOwnPagesAsProjectPages)
{
    ASSERT_EQ(notebook->GetPageCount(), 0u);
    EXPECT_EQ(notebook->GetCurrentProjectPanel(), nullptr);
    EXPECT_EQ(notebook->GetProjectPanel(0), nullptr);

    Click(qel::MainFrame::kToolNew);
    Click(qel::MainFrame::kToolNew);
    const auto pages = App().GetProjectPanels();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(notebook->GetProjectPanel(0), pages[0]);
    EXPECT_EQ(notebook->GetProjectPanel(1), pages[1]);
    EXPECT_EQ(notebook->GetProjectPanel(2), nullptr);
    EXPECT_EQ(notebook->GetCurrentProjectPanel(), pages[1]);
    EXPECT_EQ(notebook->FindProjectPanel(pages[0]), pages[0]);
    // A window on a page, or no window, is no page.
    EXPECT_EQ(notebook->FindProjectPanel(pages[0]->GetTree()), nullptr);
    EXPECT_EQ(notebook->FindProjectPanel(nullptr), nullptr);
}

TEST_F(ProjectPages, OpenShowsTheFileOnceAndAFailedOpenMakesNoPage)
{
    const std::string path = WriteFixture("board.sdx");
    DialogScript dialogs;
    App().OpenProject(path);
    ASSERT_EQ(notebook->GetPageCount(), 1u);
    auto* page = App().GetCurrentPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TabText(page), "board");
    EXPECT_EQ(page->GetTree()->GetCount(), 2u);
    const auto recent = qel::SondrakeApp::GetRecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_TRUE(recent.front().SameAs(wxFileName(wxString::FromUTF8(path))));

    // Again: its page is selected, nothing new is made.
    Click(qel::MainFrame::kToolNew);
    const int counter = App().GetPageCounter();
    App().OpenProject(path);
    EXPECT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(App().GetCurrentPage(), page);

    // A file that does not read: the project's own message, no page, no
    // number used.
    const std::string bad = working_ / "bad.sdx";
    std::ofstream(bad, std::ios::binary) << "not a project";
    App().OpenProject(bad);
    EXPECT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(App().GetPageCounter(), counter);
    EXPECT_EQ(dialogs.Shown().size(), 1u);

    // A project whose node tree's tag lost a bit: no empty page that a save
    // would write over it, the file as it was.
    std::string damaged = qel::fs::ReadFile(path);
    const std::size_t tag = damaged.find("PROJ");
    ASSERT_NE(tag, std::string::npos);
    damaged[tag] = static_cast<char>(damaged[tag] ^ 0x01);
    const std::string damagedPath = working_ / "damaged.sdx";
    std::ofstream(damagedPath, std::ios::binary) << damaged;
    App().OpenProject(damagedPath);
    EXPECT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(App().GetCurrentPage(), page);
    EXPECT_EQ(App().GetPageCounter(), counter);
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    // The box has a title and names the file.
    const std::string& message = dialogs.Shown()[1].message;
    EXPECT_EQ(dialogs.Shown()[1].title, "Sondrake");
    EXPECT_TRUE(message.starts_with(fmt::format("The project \"{}\" could not be opened.\nThere was an error reading "
                                                "the project data: (",
                                                damagedPath)) &&
                message.ends_with(") The project is corrupted."))
        << message;
    EXPECT_EQ(qel::fs::ReadFile(damagedPath), damaged);
}

// A project holding a node of a kind this build does not know opens, with
// one box that says what is kept as it was; the node stays in the tree.
TEST_F(ProjectPages, AnOpenTellsOnceWhatIsKeptAsItWas)
{
    qel::Project project;
    auto future = std::make_shared<qel::UnknownNode>(project.GetRootNode());
    future->SetUnknownTag("FutureNode");
    future->SetName("From a newer build");
    project.GetRootNode()->AddChild(future);
    const std::string path = working_ / "future.sdx";
    std::ofstream(path, std::ios::binary) << project.SerializeBinary();

    DialogScript dialogs;
    App().OpenProject(path);
    ASSERT_EQ(notebook->GetPageCount(), 1u);
    EXPECT_EQ(App().GetCurrentPage()->GetTree()->GetCount(), 2u);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_EQ(dialogs.Shown()[0].message, "Some parts of this project could not be read by this version of Sondrake. "
                                          "They are kept as they were and saved back unchanged:\n- node of type "
                                          "\"FutureNode\": 1");
}

TEST_F(ProjectPages, SaveAsNamesTheTabAndLeadsTheRecentList)
{
    DialogScript dialogs;
    dialogs.Answer("Project saved successfully.", wxID_OK);
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const std::string path = working_ / "x.sdx";
    dialogs.ChoosePath("Save Sondrake project...", path);
    App().SaveProject(page, true);
    EXPECT_EQ(TabText(page), "x");
    EXPECT_TRUE(std::filesystem::exists(path));
    const auto recent = qel::SondrakeApp::GetRecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_TRUE(recent.front().SameAs(wxFileName(wxString::FromUTF8(path))));

    dialogs.Clear();
    App().SaveProject(nullptr, false);
    EXPECT_EQ(dialogs.Messages(), (std::vector<std::string>{"There is no project to save."}));
}

// A name chosen without its type is saved as a project file, which Open
// (listing "*.sdx" alone) shows; the tab, the recent list and the next Save
// use that file.
TEST_F(ProjectPages, SaveAsANameWithoutItsTypeSavesTheProjectFile)
{
    DialogScript dialogs;
    dialogs.Answer("Project saved successfully.", wxID_OK);
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    dialogs.ChoosePath("Save Sondrake project...", working_ / "walk1");
    App().SaveProject(page, true);

    const std::string path = working_ / "walk1.sdx";
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(working_ / "walk1"));
    EXPECT_EQ(page->GetProject().GetFileName(), path);
    EXPECT_EQ(TabText(page), "walk1");
    const auto recent = qel::SondrakeApp::GetRecentFiles();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.front().GetFullPath().utf8_string(), path);
    EXPECT_EQ(dialogs.Messages(),
              (std::vector<std::string>{"Save Sondrake project...", "Project saved successfully."}));

    // Saved as the same name again: the question is about the file that
    // exists, asked once; No shows the chooser again.
    dialogs.Clear();
    int asked = 0;
    dialogs.Script("already exists", [&](wxDialog&) { return ++asked == 1 ? wxID_NO : wxID_YES; });
    App().SaveProject(page, true);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialogs.Messages(),
              (std::vector<std::string>{"Save Sondrake project...", qel::ReplaceFileQuestion(path),
                                        "Save Sondrake project...", qel::ReplaceFileQuestion(path),
                                        "Project saved successfully."}));
    EXPECT_FALSE(std::filesystem::exists(working_ / "walk1"));

    // Open finds it as the open page's file.
    App().OpenProject(path);
    EXPECT_EQ(notebook->GetPageCount(), 1u);
}

TEST_F(ProjectPages, ClosingAModifiedPageAsksAndCancelKeepsIt)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    page->GetProject().SetModified(true);
    DialogScript dialogs;
    dialogs.Answer("Save your changes to this project?", wxID_CANCEL);
    wxAuiNotebookEvent event(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
    event.SetSelection(0);
    event.SetEventObject(notebook);
    notebook->OnPageClose(event);
    EXPECT_FALSE(event.IsAllowed());
    EXPECT_EQ(dialogs.Shown().size(), 1u);

    // Not modified: no question, the page may go.
    page->GetProject().SetModified(false);
    wxAuiNotebookEvent again(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
    again.SetSelection(0);
    notebook->OnPageClose(again);
    EXPECT_TRUE(again.IsAllowed());
    EXPECT_EQ(dialogs.Shown().size(), 1u);
}

// The question the quit asks names an untitled project as its tab does
// ("Project (2)"), not by a name the user never saw.
TEST_F(ProjectPages, TheQuitQuestionNamesAnUntitledPageAsItsTab)
{
    ASSERT_NE(App().NewProject(), nullptr);
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    page->GetProject().SetModified(true);
    DialogScript dialogs;
    dialogs.Answer("Save your changes to this project?", wxID_CANCEL);
    EXPECT_FALSE(page->GetProject().ConfirmClose());
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(TabText(page), fmt::format("Project ({})", App().GetPageCounter()));
    EXPECT_EQ(dialogs.Shown()[0].title, TabText(page));
}

TEST_F(ProjectPages, TheMenuMakesPagesAndRunFollowsTheCurrentPagesSelection)
{
    // The menu bar's New reaches the application's project command.
    auto* menu = dynamic_cast<qel::MainMenuBar*>(App().GetMainFrame()->GetMenuBar());
    ASSERT_NE(menu, nullptr);
    wxCommandEvent newProject(wxEVT_MENU, qel::MainMenuBar::kNew);
    menu->OnMenuCommand(newProject);
    ASSERT_EQ(App().GetProjectPanels().size(), 1u);
    wxToolBar* toolbar = App().GetMainFrame()->GetMainToolBar();
    // The root is selected: nothing to run.
    ASSERT_TRUE(PumpUntil([&] { return !toolbar->GetToolEnabled(qel::MainFrame::kToolRun); }, 2s));
    // A spatial node selected on the page: Run and Continuous come on with
    // the task column's next tick.
    DialogScript dialogs;
    dialogs.Answer("Node Properties", wxID_OK);
    Click(qel::MainFrame::kToolSpatial);
    ASSERT_NE(std::dynamic_pointer_cast<qel::TaskNode>(App().GetCurrentPage()->GetSelectedNode()), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return toolbar->GetToolEnabled(qel::MainFrame::kToolRun); }, 2s));
    EXPECT_TRUE(toolbar->GetToolEnabled(qel::MainFrame::kToolContinuous));
}

TEST_F(ProjectPages, RunWithoutASelectedNodeAsksForOne)
{
    DialogScript dialogs;
    Click(qel::MainFrame::kToolRun); // no page: nothing
    EXPECT_TRUE(dialogs.Shown().empty());
    App().NewProject();
    Click(qel::MainFrame::kToolRun);
    EXPECT_EQ(dialogs.Messages(), (std::vector<std::string>{"Select a node to run."}));
    EXPECT_EQ(App().GetMainFrame()->GetTaskScheduler()->GetScheduler()->GetEntries().size(), 0u);
}

TEST_F(ProjectPages, NodesThatCannotRunAndMissingDevicesChangeNothing)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    DialogScript dialogs;
    dialogs.Answer("Node Properties", wxID_OK);
    const auto root = page->GetProject().GetRootNode();
    auto comparison = std::make_shared<qel::ComparisonNode>();
    page->AddNewNode(root, comparison);
    dialogs.Clear();
    page->GetProject().SetModified(false);
    EXPECT_EQ(page->RunNode(comparison, false), ~std::uint64_t{0});
    EXPECT_EQ(page->RunNode(root, false), ~std::uint64_t{0});
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[0].message, "Tasks can not be run from this node.");
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_FALSE(page->GetProject().IsModified());

    // No device registered: the node keeps what it inherited (no scanner)
    // and its run fails before anything is filed, with the user's message
    // in the box and the log, and no assertion report.
    dialogs.Clear();
    auto spectral = std::make_shared<qel::SpectralNode>();
    page->AddNewNode(root, spectral);
    ASSERT_TRUE(spectral->ScannerKey.empty());
    dialogs.Clear();
    page->GetProject().SetModified(false);
    qel::OpenLog();
    EXPECT_EQ(page->RunNode(spectral, false), ~std::uint64_t{0});
    qel::CloseLog();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    const std::string& shown = dialogs.Shown()[0].message;
    EXPECT_TRUE(shown.starts_with("Failed to start scan: (")) << shown;
    EXPECT_TRUE(shown.ends_with(") " + std::string(qel::kNoScannerChosen))) << shown;
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find(shown), std::string::npos) << log;
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
    EXPECT_EQ(page->GetScanList()->GetItemCount(), 0);
    EXPECT_TRUE(spectral->GetEntriesMap().empty());
    EXPECT_EQ(App().GetMainFrame()->GetTaskScheduler()->GetScheduler()->GetEntries().size(), 0u);
    EXPECT_FALSE(page->GetProject().IsModified());
}

// A page asks its context whether scans may start and where they run: while
// devices are refreshed nothing starts; without a scheduler the filed result
// is taken back.
TEST(ProjectPageContext, ARunIsRefusedWhileDevicesRefreshAndFailsWithoutAScheduler)
{
    SONDRAKE_REQUIRE_WX();
    struct Case {
        bool refreshing;
        std::string message;
        long style;
    };
    const Case cases[] = {
        {true, "Devices are currently being refreshed, a scan cannot be run now.", wxICON_INFORMATION},
        {false, "Failed to start scan: The task scheduler is not running.", wxOK | wxICON_EXCLAMATION},
    };
    const auto scanner = qel::RegisterDevice(std::make_shared<qel::NullScanner>(0));
    const auto analyzer = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(0));
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(analyzer, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        sondrake::test::StandaloneAppContext context;
        context.SetRefreshingDevices(c.refreshing);
        qel::Project project;
        const auto root = project.GetRootNode();
        auto spectral = std::make_shared<qel::SpectralNode>(root);
        root->AddChild(spectral);
        spectral->ScannerKey = qel::MakeDeviceKey(*scanner);
        spectral->AnalyzerKey = qel::MakeDeviceKey(*analyzer);
        const qel::NullScannerParameters grid;
        const qel::NullAnalyzerParameters sweep;
        spectral->SetScannerParameters(&grid);
        spectral->SetAnalyzerParameters(&sweep);
        auto* frame = new wxFrame(nullptr, wxID_ANY, "page");
        auto* page = new qel::ProjectPanel(frame, std::move(project), context.Context());
        page->GetProject().SetModified(false);
        DialogScript dialogs;
        // A refusal files nothing; a failed start answers the id of the
        // result it filed and took back.
        const std::uint64_t id = page->RunNode(spectral, false);
        EXPECT_EQ(id == ~std::uint64_t{0}, c.refreshing) << id;
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_EQ(dialogs.Shown()[0].message, c.message);
        EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
        EXPECT_EQ(dialogs.Shown()[0].style & (wxICON_INFORMATION | wxICON_EXCLAMATION),
                  c.style & (wxICON_INFORMATION | wxICON_EXCLAMATION));
        EXPECT_TRUE(spectral->GetEntriesMap().empty());
        EXPECT_EQ(page->GetScanList()->GetItemCount(), 0);
        frame->Destroy();
        sondrake::test::PumpEvents();
    }
    qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
    qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
}

TEST_F(ProjectPages, SpectralRunFillsAResultRowThatTurnsBlackAndIsSavedWithTheProject)
{
    const auto scanner = qel::RegisterDevice(std::make_shared<qel::NullScanner>(0));
    const auto analyzer = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(0));
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(analyzer, nullptr);
    DialogScript dialogs;
    // The toolbar's Spectral makes the page and the node, with the
    // registered devices chosen.
    dialogs.Answer("Node Properties", wxID_OK);
    Click(qel::MainFrame::kToolSpectral);
    dialogs.Clear();
    qel::ProjectPanel* page = App().GetCurrentPage();
    ASSERT_NE(page, nullptr);
    auto node = std::dynamic_pointer_cast<qel::SpectralNode>(page->GetSelectedNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->ScannerKey, qel::MakeDeviceKey(*scanner));
    EXPECT_EQ(node->AnalyzerKey, qel::MakeDeviceKey(*analyzer));
    // What the properties dialog's device pages install for these devices.
    const qel::NullScannerParameters grid;
    const qel::NullAnalyzerParameters sweep;
    node->SetScannerParameters(&grid);
    node->SetAnalyzerParameters(&sweep);
    EXPECT_EQ(page->GetTree()->GetItemImage(page->GetTree()->GetSelection()), 1);
    EXPECT_TRUE(App().GetMainFrame()->HasRunnableSelection());
    page->GetProject().SetModified(false);

    Click(qel::MainFrame::kToolRun);
    ASSERT_TRUE(dialogs.Shown().empty()) << dialogs.Messages().front();
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 1);
    const std::uint64_t id = list->GetItemData(0);
    EXPECT_EQ(list->GetItemText(0, 0).utf8_string(), fmt::format("#{}", id));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_TRUE(list->IsSelected(0));
    EXPECT_TRUE(page->GetProject().IsModified());
    const auto entries = App().GetMainFrame()->GetTaskScheduler()->GetScheduler()->GetEntries();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_NE(entries[0].lock(), nullptr);
    EXPECT_EQ(entries[0].lock()->GetName(), fmt::format("Task: {} ({})", node->GetName(), fmt::format("#{}", id)));

    // The selected row's result is in the scan view, growing while it runs.
    EXPECT_EQ(page->GetScanView()->GetViews().size(), 1u);
    EXPECT_EQ(page->GetScanView()->GetNode(), node);

    // The row follows the result: orange while its task exists, black when
    // it finished; the description is the frequency text.
    std::vector<wxColour> seen;
    const auto colour = [&] {
        page->RefreshScanList();
        const wxColour now = list->GetItemTextColour(0);
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
        return now;
    };
    colour();
    EXPECT_TRUE(PumpUntil([&] { return colour() == wxColour(0, 0, 0); }, 60s))
        << "state " << static_cast<int>(node->GetScanData(id)->GetState());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), wxColour(255, 128, 0));
    EXPECT_EQ(seen.back(), wxColour(0, 0, 0));
    EXPECT_EQ(list->GetItemText(0, 2).utf8_string(), "FRQ: 10-110MHz, RBW: 100.000000kHz");
    if (const char* folder = std::getenv("SONDRAKE_SCREENSHOT_DIR")) {
        wxFrame* frame = App().GetMainFrame();
        frame->SetSize(1280, 900);
        // Let it lay out (the list places its rows when idle) and paint.
        PumpUntil([] { wxTheApp->ProcessIdle(); return false; }, 500ms);
        const wxRect area = frame->GetScreenRect();
        wxScreenDC screen;
        wxBitmap bitmap(area.GetSize());
        {
            wxMemoryDC memory(bitmap);
            memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
        }
        bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(folder) + "/projectpage.png", wxBITMAP_TYPE_PNG);
    }

    // Saved and opened again, the result is still there.
    const std::string path = working_ / "run.sdx";
    dialogs.ChoosePath("Save Sondrake project...", path);
    dialogs.Answer("Project saved successfully.", wxID_OK);
    App().SaveProject(page, true);
    // For a look at the page in the program.
    if (const char* folder = std::getenv("SONDRAKE_SCREENSHOT_DIR"))
        std::filesystem::copy_file(path, std::filesystem::path(folder) / "run.sdx",
                                   std::filesystem::copy_options::overwrite_existing);
    notebook->DeletePage(static_cast<std::size_t>(notebook->GetPageIndex(page)));
    App().OpenProject(path);
    qel::ProjectPanel* reopened = App().GetCurrentPage();
    ASSERT_NE(reopened, nullptr);
    const auto root = reopened->GetProject().GetRootNode();
    ASSERT_EQ(root->GetChildCount(), 1u);
    auto loaded = std::dynamic_pointer_cast<qel::SpectralNode>(root->GetChild(0));
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->GetScanData(id), nullptr);
    EXPECT_FALSE(loaded->GetScanData(id)->IsEmpty());
    // Selecting its node lists it and selects it as the newest.
    reopened->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(loaded->GetTreeItem())));
    EXPECT_EQ(reopened->GetSelectedNode(), loaded);
    ASSERT_EQ(reopened->GetScanList()->GetItemCount(), 1);
    EXPECT_EQ(reopened->GetScanList()->GetItemText(0, 0).utf8_string(), fmt::format("#{}", id));
    EXPECT_TRUE(reopened->GetScanList()->IsSelected(0));
}

} // namespace

namespace {

TEST(NodeIcons, EachNodeTypeHasItsIcon)
{
    const std::vector<std::pair<std::shared_ptr<qel::Node>, int>> cases{
        {std::make_shared<qel::RootNode>(), 0},           {std::make_shared<qel::SpectralNode>(), 1},
        {std::make_shared<qel::SpatialNode>(), 2},        {std::make_shared<qel::CombinedNode>(), 3},
        {std::make_shared<qel::ReportGeneratorNode>(), 5}, {std::make_shared<qel::ComparisonNode>(), 6},
        {std::make_shared<qel::UnknownNode>(), 7},
    };
    for (const auto& [node, index] : cases)
        EXPECT_EQ(qel::GetNodeIconIndex(*node), index) << node->GetTypeTag();
}

// Every icon the node kinds name has a picture in the tree's image list,
// and a picture file of that name among the program's assets.
TEST(NodeIcons, EveryIconTheNodeKindsNameHasAPicture)
{
    const auto pictures = qel::NodeIconPictureNames();
    int checked = 0;
    for (const std::string_view name : qel::NodeIconNames()) {
        SCOPED_TRACE(std::string(name));
        const std::optional<int> index = qel::FindNodeIconIndex(name);
        ASSERT_TRUE(index.has_value());
        ASSERT_LT(static_cast<std::size_t>(*index), pictures.size());
        EXPECT_EQ(pictures[static_cast<std::size_t>(*index)], name);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(SONDRAKE_BUILD_ASSETS) / "textures/node" /
                                                     fmt::format("{}.png", name)));
        ++checked;
    }
    EXPECT_EQ(checked, 7);
    EXPECT_FALSE(qel::FindNodeIconIndex("no such icon").has_value());
}

TEST_F(ProjectPages, TheListFollowsTheSelectedNodesResultsInNumericOrder)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    auto empty = std::make_shared<qel::SpatialNode>(root);
    root->AddChild(empty);
    page->RebuildTree(wxTreeItemId());
    EXPECT_EQ(page->GetTree()->GetCount(), 3u);

    // Results made elsewhere, ids 3, 12 and 7.
    qel::TaskNode::EntryMap entries;
    for (const std::uint64_t id : {3u, 12u, 7u}) {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->SetState(id == 12 ? qel::ScanDataState::Scanning : qel::ScanDataState::Complete);
        entries[id] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
    }
    node->ReplaceEntries(entries);

    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 3);
    std::vector<std::string> ids;
    for (long row = 0; row < list->GetItemCount(); ++row)
        ids.push_back(list->GetItemText(row, 0).utf8_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"#3", "#7", "#12"}));
    // The time stamps are whole, and the description has the rest of the
    // list's width.
    sondrake::test::PumpEvents();
    EXPECT_GT(list->GetColumnWidth(1), list->GetTextExtent(list->GetItemText(0, 1)).GetWidth());
    EXPECT_GE(list->GetColumnWidth(0) + list->GetColumnWidth(1) + list->GetColumnWidth(2),
              list->GetClientSize().GetWidth() - 1);
    // The newest is selected, alone.
    EXPECT_TRUE(list->IsSelected(2));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_EQ(list->GetItemTextColour(2), wxColour(255, 128, 0));
    EXPECT_EQ(list->GetItemTextColour(0), wxColour(0, 0, 0));

    // One result goes, another comes: the timer's refresh follows.
    entries.erase(7);
    auto data = std::make_shared<qel::SpectralScanData>();
    data->SetState(qel::ScanDataState::Failed);
    entries[5] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
    node->ReplaceEntries(entries);
    EXPECT_TRUE(PumpUntil([&] { return list->GetItemCount() == 3 && list->GetItemText(1, 0) == "#5"; }, 10s));
    EXPECT_EQ(list->GetItemTextColour(1), wxColour(200, 0, 0));

    // The selected result is shown; a node without results empties the
    // list and the view, which must not show another node's result.
    list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_EQ(page->GetScanView()->GetViews().size(), 1u);
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(empty->GetTreeItem())));
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_TRUE(page->GetScanView()->GetViews().empty());
}

TEST_F(ProjectPages, AComparisonRowReadsTheComparedIdsInItsColour)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::ComparisonNode>(root);
    root->AddChild(node);
    const std::uint64_t id = node->AddComparison();
    ASSERT_NE(node->GetComparison(id), nullptr);
    node->GetComparison(id)->AddEntry(2);
    node->GetComparison(id)->AddEntry(5);
    page->RebuildTree(wxTreeItemId());
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0).utf8_string(), fmt::format("#{}", id));
    EXPECT_EQ(list->GetItemText(0, 2).utf8_string(), "2,5");
    EXPECT_EQ(list->GetItemText(0, 1).utf8_string().size(), 19u);
    EXPECT_EQ(list->GetItemTextColour(0), wxColour(0, 64, 128));
    EXPECT_TRUE(list->IsSelected(0));
}

TEST_F(ProjectPages, TheDataViewsReachThePageThroughItsProject)
{
    const std::string path = WriteFixture("owned.sdx");
    App().OpenProject(path);
    qel::ProjectPanel* page = App().GetCurrentPage();
    ASSERT_NE(page, nullptr);
    qel::IProjectPanel* owner = page->GetProject().GetOwner();
    ASSERT_EQ(owner, &page->GetPanelSeam());

    // What the spectral view does: a node under the shown one, selected,
    // run (no device here: the failure box), then row 0 selected.
    const auto shown = page->GetProject().GetRootNode()->GetChild(0);
    auto added = std::make_shared<qel::SpatialNode>(shown);
    shown->AddChild(added);
    const std::uintptr_t item = owner->AppendNodeItem(shown->GetTreeItem(), added);
    ASSERT_NE(item, 0u);
    EXPECT_EQ(added->GetTreeItem(), item);
    owner->ExpandTreeItem(shown->GetTreeItem());
    owner->SelectTreeItem(item);
    EXPECT_EQ(page->GetSelectedNode(), added);
    EXPECT_EQ(page->GetTree()->GetItemImage(wxTreeItemId(reinterpret_cast<void*>(item))), 2);
    DialogScript dialogs;
    owner->RunNode(added, false);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_TRUE(dialogs.Shown()[0].message.starts_with("Failed to start scan: "));
    owner->SelectFirstScanRow();
    EXPECT_EQ(page->GetScanList()->GetItemCount(), 0);

    // The page goes: the project no longer names it.
    notebook->DeletePage(static_cast<std::size_t>(notebook->GetPageIndex(page)));
    EXPECT_EQ(App().GetCurrentPage(), nullptr);
}

// In a frame that fits a 1024 x 600 screen, and at the frame's smallest
// size, an open page gives its views room to be read (the heat map at least
// 250 pixels wide): the left pane yields what they need and takes its place
// back when the frame grows. The options panel lies within the frame with
// each of its controls there once the panel is scrolled to it; GTK
// complains of no control squeezed below its size.
TEST_F(ProjectPages, OnASmallScreenTheViewsKeepTheirRoomAndEveryOptionControlIsWithinTheFrame)
{
    ASSERT_TRUE(sondrake::test::GtkDiagnostics::Installed());
    const sondrake::test::GtkDiagnostics diagnostics;
    // A combined scan: the options panel with every block but the
    // comparison's.
    qel::Project project;
    auto node = std::make_shared<qel::CombinedNode>(project.GetRootNode());
    node->SetName("Board");
    project.GetRootNode()->AddChild(node);
    auto data = std::make_shared<qel::CombinedScanData>();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            data->AddMeasurement(sondrake::test::Sweep(100e6, 10e6, {-60.0f, -40.0f - 5.0f * i, -55.0f},
                                                       {{(i + 0.5f) * 0.0075f, (j + 0.5f) * 0.0075f, 0.0f}}),
                                 qel::RepeatingBehavior::Overwrite);
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    options->GridCellSize = 0.0075f;
    node->AddEntry(data, options);
    const std::string path = working_ / "combined.sdx";
    std::ofstream(path, std::ios::binary) << project.SerializeBinary();
    App().OpenProject(path);
    qel::ProjectPanel* page = App().GetCurrentPage();
    ASSERT_NE(page, nullptr);
    const auto shown = page->GetProject().GetRootNode()->GetChild(0);
    page->GetPanelSeam().SelectTreeItem(shown->GetTreeItem());
    qel::ScanViewWindow* view = page->GetScanView();
    ASSERT_TRUE(PumpUntil([&] { return view->IsShown() && view->GetViews().size() == 2; }, 10s));

    qel::MainFrame* frame = App().GetMainFrame();
    frame->Maximize(false);
    ASSERT_TRUE(PumpUntil([&] { return !frame->IsMaximized(); }, 10s));
    // Small enough for the smallest screens the program is used on.
    EXPECT_LE(frame->GetMinSize().x, 1024);
    EXPECT_LE(frame->GetMinSize().y, 600);

    struct Case {
        const char* name;
        bool smallest; // else the frame is 1024 x 600 with its borders
    };
    for (const Case c : {Case{"1024 x 600", false}, Case{"smallest", true}}) {
        SCOPED_TRACE(c.name);
        if (c.smallest) {
            const wxSize smallest = frame->GetMinClientSize();
            frame->SetClientSize(smallest);
            EXPECT_TRUE(PumpUntil([&] { return frame->GetClientSize() == frame->GetMinClientSize(); }, 10s))
                << frame->GetClientSize().x << " x " << frame->GetClientSize().y;
        } else {
            frame->SetSize(wxSize(1024, 600));
            EXPECT_TRUE(PumpUntil([&] { return frame->GetSize() == wxSize(1024, 600); }, 10s))
                << frame->GetSize().x << " x " << frame->GetSize().y;
        }
        PumpUntil([] { return false; }, 300ms);

        const wxRect inside(frame->ClientToScreen(wxPoint(0, 0)), frame->GetClientSize());
        const auto onScreen = [](const wxWindow* window) {
            return wxRect(window->GetScreenPosition(), window->GetSize());
        };
        // The left pane gave room, but not all of it.
        EXPECT_LE(page->GetSplitter()->GetSashPosition(), qel::ProjectPanel::kLeftPaneWidth);
        EXPECT_GE(page->GetSplitter()->GetSashPosition(), qel::ProjectPanel::kLeftPaneLeast);
        ASSERT_EQ(view->GetViews().size(), 2u);
        for (const qel::BaseDataView* dataView : view->GetViews()) {
            EXPECT_TRUE(inside.Contains(onScreen(dataView)));
            EXPECT_GE(dataView->GetSize().x, view->FromDIP(250))
                << "the views have " << dataView->GetSize().x << " pixels across";
        }
        wxWindow* panel = view->GetOptionsPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(inside.Contains(onScreen(panel)))
            << "frame " << inside.x << "," << inside.y << " " << inside.width << "x" << inside.height << ", panel "
            << onScreen(panel).x << "," << onScreen(panel).y << " " << panel->GetSize().x << "x"
            << panel->GetSize().y;

        const auto& controls = view->GetControls();
        const std::vector<wxWindow*> each = {
            controls.logarithmicX, controls.heatmapShading, controls.view3D,         controls.scannerGrid,
            controls.interpolation, controls.overlay,       controls.overlayOpacity, controls.overlayHeight,
            controls.resultUnit,   view->GetCompensationChoice(), controls.cellSize, controls.cellSizeUnit};
        auto* scrolled = dynamic_cast<wxScrolledWindow*>(panel);
        ASSERT_NE(scrolled, nullptr);
        int unitX = 0;
        int unitY = 0;
        scrolled->GetScrollPixelsPerUnit(&unitX, &unitY);
        ASSERT_GT(unitY, 0);
        for (wxWindow* control : each) {
            ASSERT_NE(control, nullptr);
            SCOPED_TRACE(control->GetClassInfo()->GetClassName());
            // Scrolled so that the control is at its top, or as near as the
            // panel goes.
            scrolled->Scroll(-1, scrolled->CalcUnscrolledPosition(control->GetPosition()).y / unitY);
            PumpUntil([] { return false; }, 50ms);
            const wxRect visible(panel->GetScreenPosition(), panel->GetClientSize());
            EXPECT_TRUE(visible.Contains(onScreen(control)));
            EXPECT_TRUE(inside.Contains(onScreen(control)));
        }
    }
    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});

    // Room again: the left pane is back at its place.
    frame->Maximize(true);
    EXPECT_TRUE(PumpUntil([&] {
        return frame->IsMaximized() && page->GetSplitter()->GetSashPosition() == qel::ProjectPanel::kLeftPaneWidth;
    }, 10s)) << "the sash stayed at " << page->GetSplitter()->GetSashPosition();
}

TEST_F(ProjectPages, ANewNodeTakesItsInheritedDevicesOrTheFirstConnectedOnes)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    // A parent whose devices are not connected.
    auto parent = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(parent);
    parent->ScannerKey = "{Gone}{s1}";
    parent->AnalyzerKey = "{Gone}{a1}";
    page->RebuildTree(wxTreeItemId());

    // The sheet of each new node is accepted as it is.
    DialogScript dialogs;
    dialogs.Answer("Node Properties", wxID_OK);

    // Nothing connected: the inherited names stay.
    auto lonely = std::make_shared<qel::SpectralNode>();
    page->AddNewNode(parent, lonely);
    EXPECT_EQ(lonely->ScannerKey, "{Gone}{s1}");
    EXPECT_EQ(lonely->AnalyzerKey, "{Gone}{a1}");
    EXPECT_TRUE(page->GetProject().IsModified());
    EXPECT_EQ(page->GetSelectedNode(), lonely);
    EXPECT_EQ(lonely->GetParent(), parent);

    const auto scanner = qel::RegisterDevice(std::make_shared<qel::NullScanner>(0));
    const auto analyzer = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(0));
    ASSERT_NE(scanner, nullptr);
    ASSERT_NE(analyzer, nullptr);
    auto connected = std::make_shared<qel::SpatialNode>();
    page->AddNewNode(parent, connected);
    EXPECT_EQ(connected->ScannerKey, qel::MakeDeviceKey(*scanner));
    EXPECT_EQ(connected->AnalyzerKey, qel::MakeDeviceKey(*analyzer));
    EXPECT_EQ(page->GetTree()->GetItemImage(page->GetTree()->GetSelection()), 2);
    EXPECT_EQ(parent->GetChildCount(), 2u);

    // Under a hand-held parent the camera is inherited as it is: a camera
    // is no registered positioner, and a positioner's key would name no
    // camera. Its sheet opens on "Live Tracking" with that camera.
    parent->Kind = qel::ScannerKind::LiveTracking;
    parent->ScannerKey = "/dev/v4l/by-id/board-camera";
    auto handheld = std::make_shared<qel::SpatialNode>();
    page->AddNewNode(parent, handheld);
    EXPECT_EQ(handheld->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(handheld->ScannerKey, "/dev/v4l/by-id/board-camera");
    EXPECT_EQ(handheld->AnalyzerKey, qel::MakeDeviceKey(*analyzer));
    EXPECT_EQ(parent->GetChildCount(), 3u);
}

TEST_F(ProjectPages, ANodesPropertiesShowItsSheetOnTheNamedPageAndAnswerItsResult)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    node->SetName("Probe A");
    page->RebuildTree(wxTreeItemId());
    page->GetProject().SetModified(false);

    struct Seen {
        bool sheet = false;
        std::string name;
        std::string page;
    };
    // The sheet, seen before it would show; each pass answers differently,
    // OK as the sheet's own button gives it.
    const auto look = [](Seen& seen, int answer) {
        return [&seen, answer](wxDialog& dialog) -> int {
            auto* sheet = dynamic_cast<qel::NodePropertiesDialog*>(&dialog);
            seen.sheet = sheet != nullptr;
            if (sheet == nullptr)
                return wxID_ABORT;
            const int selected = sheet->GetBookCtrl()->GetSelection();
            if (selected != wxNOT_FOUND)
                seen.page = sheet->GetBookCtrl()->GetPageText(static_cast<std::size_t>(selected)).utf8_string();
            if (sheet->DescriptionPage() != nullptr)
                seen.name = sheet->DescriptionPage()->NameField()->GetValue().utf8_string();
            if (answer == wxID_OK) {
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(sheet);
                sheet->ProcessWindowEvent(ok);
                return sheet->GetReturnCode();
            }
            return answer;
        };
    };

    // Only an applied sheet changes the project: Cancel does not, nor does
    // any read-only view, whatever its answer.
    struct Case {
        std::string_view pageTitle;
        int answer;
        bool readOnly;
        std::string expectedPage;
        bool modified;
    };
    for (const Case& c : {Case{"Description", wxID_CANCEL, false, "Description", false},
                          Case{"View Options", wxID_OK, false, "View Options", true},
                          Case{"Description", wxID_CANCEL, true, "Description", false},
                          Case{"Description", wxID_OK, true, "Description", false}}) {
        SCOPED_TRACE(std::string(c.pageTitle) + (c.readOnly ? " read-only" : "") +
                     (c.answer == wxID_OK ? " OK" : " Cancel"));
        Seen seen;
        DialogScript dialogs;
        dialogs.Script("Node Properties", look(seen, c.answer));
        EXPECT_EQ(page->ShowNodeProperties(node, c.pageTitle, c.readOnly), c.answer);
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_TRUE(dialogs.Shown()[0].scripted);
        EXPECT_TRUE(seen.sheet);
        EXPECT_EQ(seen.name, "Probe A");
        EXPECT_EQ(seen.page, c.expectedPage);
        EXPECT_EQ(page->GetProject().IsModified(), c.modified);
        page->GetProject().SetModified(false);
    }
}

// A command as the popup delivers it: a menu event on the menu; whether
// something handled it (a skipped event is not handled).
bool Choose(wxMenu& menu, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&menu);
    return menu.ProcessEvent(event);
}

TEST_F(ProjectPages, TheNodeMenuCopiesAndPastesThroughTheApplicationsClipboard)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    App().SetClipboardNode(nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    node->SetName("Probe A");
    page->RebuildTree(wxTreeItemId());
    page->GetProject().SetModified(false);
    const wxTreeItemId rootItem = page->GetTree()->GetRootItem();
    const wxTreeItemId nodeItem(reinterpret_cast<void*>(node->GetTreeItem()));

    // An empty clipboard: no Paste.
    std::unique_ptr<qel::NodeMenu> before = page->MakeNodeMenu(rootItem);
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->IsEnabled(qel::kNodeMenuPaste));

    std::unique_ptr<qel::NodeMenu> menu = page->MakeNodeMenu(nodeItem);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetNode(), node);
    EXPECT_TRUE(Choose(*menu, qel::kNodeMenuCopy));
    EXPECT_EQ(App().GetClipboardNode(), node);

    // Pasted under the root: a copy of its own, shown and selected.
    std::unique_ptr<qel::NodeMenu> after = page->MakeNodeMenu(rootItem);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->IsEnabled(qel::kNodeMenuPaste));
    EXPECT_TRUE(Choose(*after, qel::kNodeMenuPaste));
    ASSERT_EQ(root->GetChildCount(), 2u);
    const auto pasted = root->GetChild(1);
    EXPECT_NE(pasted, node);
    EXPECT_EQ(pasted->GetName(), "Probe A");
    EXPECT_EQ(page->GetSelectedNode(), pasted);
    EXPECT_EQ(page->GetTree()->GetChildrenCount(rootItem, false), 2u);
    EXPECT_TRUE(page->GetProject().IsModified());
    App().SetClipboardNode(nullptr);
}

// A row keeps its result's id whole, as the file and the node keep it: ids
// from 2^31 up sort after the small ones, keep their rows (and selection)
// across refreshes, and are the ids the scan menu acts on.
TEST_F(ProjectPages, RowsKeepTheirIdsWholeUpToTheLargestAFileStores)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    page->RebuildTree(wxTreeItemId());
    qel::TaskNode::EntryMap entries;
    for (const std::uint64_t id : {std::uint64_t{4294967295}, std::uint64_t{3}, std::uint64_t{2147483648}}) {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->SetState(qel::ScanDataState::Complete);
        entries[id] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
    }
    node->ReplaceEntries(entries);
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    const auto rows = [list] {
        std::vector<std::string> ids;
        for (long row = 0; row < list->GetItemCount(); ++row)
            ids.push_back(list->GetItemText(row, 0).utf8_string());
        return ids;
    };
    const std::vector<std::string> ordered = {"#3", "#2147483648", "#4294967295"};
    EXPECT_EQ(rows(), ordered);

    // The middle row selected alone stays so over refreshes: its row is
    // the same row, not one made again.
    for (long row = 0; row < list->GetItemCount(); ++row)
        list->Select(row, row == 1);
    for (int i = 0; i < 3; ++i)
        page->RefreshScanList();
    EXPECT_EQ(rows(), ordered);
    EXPECT_TRUE(list->IsSelected(1));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);

    std::unique_ptr<wxMenu> menu = page->MakeScanMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(Choose(*menu, qel::kScanMenuDelete));
    EXPECT_EQ(node->GetEntriesMap().count(2147483648), 0u);
    EXPECT_EQ(node->GetEntriesMap().size(), 2u);
    EXPECT_EQ(rows(), (std::vector<std::string>{"#3", "#4294967295"}));
}

TEST_F(ProjectPages, TheScanMenuDeletesTheSelectedRowsAndSkipsWhatItDoesNotKnow)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    page->RebuildTree(wxTreeItemId());
    qel::TaskNode::EntryMap entries;
    for (const std::uint64_t id : {3u, 7u, 12u}) {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->SetState(qel::ScanDataState::Complete);
        entries[id] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
    }
    node->ReplaceEntries(entries);
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 3);
    // Rows #3 and #12 selected, #7 not.
    list->Select(0, true);
    list->Select(1, false);
    list->Select(2, true);
    page->GetProject().SetModified(false);

    std::unique_ptr<wxMenu> menu = page->MakeScanMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->FindItem(qel::kScanMenuDelete), nullptr);
    EXPECT_TRUE(Choose(*menu, qel::kScanMenuDelete));
    EXPECT_EQ(node->GetEntriesMap().size(), 1u);
    EXPECT_EQ(node->GetEntriesMap().count(7), 1u);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(list->GetItemText(0, 0), "#7");
    EXPECT_TRUE(page->GetProject().IsModified());

    // An id the menu does not know goes on to the next handler.
    EXPECT_FALSE(Choose(*menu, 999));
}

// A finished spectral result of one sweep: 10, 11 and 12 MHz at -40, -35
// and -50 dBm.
std::shared_ptr<qel::SpectralScanData> CompleteThreePointSweep()
{
    auto data = std::make_shared<qel::SpectralScanData>();
    qel::FullScanMeasurement sweep;
    sweep.StartFrequency = 10e6;
    sweep.FrequencyStep = 1e6;
    sweep.PointCount = 3;
    sweep.Amplitudes = {qel::DecibelMilliwatts(-40.0f), qel::DecibelMilliwatts(-35.0f),
                        qel::DecibelMilliwatts(-50.0f)};
    data->AddMeasurement(sweep, qel::RepeatingBehavior::Overwrite);
    data->SetState(qel::ScanDataState::Complete);
    return data;
}

TEST_F(ProjectPages, AClickedRowStaysSelectedAcrossRefreshesAndTheScanMenuExportsIt)
{
    DialogScript dialogs;
    dialogs.Answer("Data exported successfully.", wxID_OK);
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    page->RebuildTree(wxTreeItemId());
    qel::TaskNode::EntryMap entries;
    const auto add = [&](std::uint64_t id) {
        auto data = CompleteThreePointSweep();
        entries[id] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
        node->ReplaceEntries(entries);
    };
    for (const std::uint64_t id : {3u, 7u, 12u})
        add(id);
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 3);
    ASSERT_TRUE(list->IsSelected(2));
    // The user clicks #7 beside the row the program chose: the click's row
    // becomes the only selection.
    // A click reaches the list only once the window manager has put the
    // project's window on the screen and it is laid out.
    ASSERT_TRUE(PumpUntil([&] { return sondrake::test::IsOnScreen(*list); }));
    {
        const sondrake::test::PointerLock pointer;
        wxRect rect;
        ASSERT_TRUE(list->GetItemRect(1, rect));
        wxUIActionSimulator mouse;
        mouse.MouseMove(list->ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2)));
        sondrake::test::PumpEvents();
        mouse.MouseClick();
    }
    ASSERT_TRUE(PumpUntil([&] { return list->IsSelected(1) && list->GetSelectedItemCount() == 1; }));
    // Shown once; a view shown anew would be another window.
    ASSERT_EQ(page->GetScanView()->GetViews().size(), 1u);
    const wxWeakRef<wxWindow> view(static_cast<wxWindow*>(page->GetScanView()->GetViews().front()));

    // Twenty refreshes of the timer leave the choice alone.
    const auto stillChosen = [&] {
        return list->IsSelected(1) && list->GetSelectedItemCount() == 1 && list->GetFocusedItem() == 1
               && list->GetItemText(1, 0) == "#7";
    };
    for (int tick = 0; tick < 20; ++tick) {
        PumpUntil([] { return false; }, 60ms);
        ASSERT_TRUE(stillChosen()) << "tick " << tick;
    }
    // A result of a lower id than the last row's puts the rows in order
    // again; the choice follows its row and is not shown anew.
    add(5);
    ASSERT_TRUE(PumpUntil([&] { return list->GetItemCount() == 4; }));
    std::vector<std::string> ids;
    for (long row = 0; row < list->GetItemCount(); ++row)
        ids.push_back(list->GetItemText(row, 0).utf8_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"#3", "#5", "#7", "#12"}));
    EXPECT_TRUE(list->IsSelected(2));
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_EQ(list->GetFocusedItem(), 2);
    sondrake::test::PumpEvents();
    EXPECT_TRUE(view.get() != nullptr
                && static_cast<wxWindow*>(page->GetScanView()->GetViews().front()) == view.get());

    // The scan menu acts on the chosen row.
    const std::string path = working_ / "seven.csv";
    dialogs.ChoosePath("Export scan data to CSV...", path);
    std::unique_ptr<wxMenu> menu = page->MakeScanMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(Choose(*menu, qel::kScanMenuExportSpectral));
    ASSERT_TRUE(std::filesystem::exists(path));
    std::ifstream written(path);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text; // a header and the three points
    EXPECT_EQ(dialogs.Messages(),
              (std::vector<std::string>{"Export scan data to CSV...", "Data exported successfully."}));
}

// An SCPI instrument that only tells who it is: enough to be registered.
class IdentityOnlyConnection final : public qel::Connection {
public:
    bool Open() override
    {
        open_ = true;
        return true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() override { return open_; }
    bool IsAlive() override { return open_; }
    std::size_t Write(const void*, std::size_t length) override
    {
        pending_ = "WIRED,SIM9,W0009,1.0\n";
        return length;
    }
    std::size_t Read(void* buffer, std::size_t length, std::uint64_t) override
    {
        const std::size_t count = std::min(length, pending_.size());
        std::memcpy(buffer, pending_.data(), count);
        pending_.erase(0, count);
        return count;
    }

private:
    bool open_ = false;
    std::string pending_;
};

TEST_F(ProjectPages, TheSheetTheProgramOpensKnowsTheDriverAnalyzers)
{
    // Nothing of this instrument is known to the simulated analyzers: only
    // the program's own classifier gives it its panel.
    const std::string address = "TCPIP0::127.0.0.1::5025::SOCKET";
    auto instrument = std::make_shared<qel::AutoSCPIAnalyzer>(address, std::make_unique<IdentityOnlyConnection>());
    ASSERT_NE(qel::RegisterDevice(instrument), nullptr);
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(node);
    node->AnalyzerKey = qel::MakeDeviceKey(*instrument);
    page->RebuildTree(wxTreeItemId());

    std::string shown = "no sheet";
    DialogScript dialogs;
    dialogs.Script("Node Properties", [&shown](wxDialog& dialog) {
        auto* sheet = dynamic_cast<qel::NodePropertiesDialog*>(&dialog);
        if (sheet == nullptr || sheet->AnalyzerPage() == nullptr)
            return wxID_CANCEL;
        const auto* blank = dynamic_cast<const qel::AutoSCPIAnalyzerBlankPanel*>(sheet->AnalyzerPage()->HostedPanel());
        shown = blank != nullptr ? blank->Address() : "another panel";
        return wxID_CANCEL;
    });
    EXPECT_EQ(page->ShowNodeProperties(node, {}, false), wxID_CANCEL);
    // No feature set stored for it: the panel that starts discovery.
    EXPECT_EQ(shown, address);
}

TEST_F(ProjectPages, AResultsRecordedSettingsShowReadOnlyWithItsCells)
{
    auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    ASSERT_NE(page, nullptr);
    const auto root = page->GetProject().GetRootNode();
    auto node = std::make_shared<qel::SpatialNode>(root);
    root->AddChild(node);
    // The adapter it ran on is not connected now.
    node->ScannerKey = "{Maker}{V2-9}";
    page->RebuildTree(wxTreeItemId());
    auto data = std::make_shared<qel::SpatialScanData>();
    qel::TarnelV2Parameters cells;
    cells.SetCellEnabled(2, 2, true);
    cells.SetCellEnabled(3, 2, true);
    data->SetScannerParameters(&cells);
    const qel::NullAnalyzerParameters sweep;
    data->SetAnalyzerParameters(&sweep);
    data->SetState(qel::ScanDataState::Complete);
    qel::TaskNode::EntryMap entries;
    entries[4] = std::make_shared<qel::ScanDataEntry>(qel::ScanDataEntry{data, nullptr});
    node->ReplaceEntries(entries);
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    ASSERT_EQ(list->GetItemCount(), 1);

    int editorCells = -1;
    bool readOnly = false;
    DialogScript dialogs;
    dialogs.Script("Node Properties", [&](wxDialog& dialog) {
        auto* sheet = dynamic_cast<qel::NodePropertiesDialog*>(&dialog);
        if (sheet == nullptr || sheet->ScannerPage() == nullptr)
            return wxID_CANCEL;
        readOnly = !sheet->ProbesNotebook()->IsEnabled();
        if (const auto* editor = dynamic_cast<const qel::TarnelParametersPanel*>(sheet->ScannerPage()->HostedPanel())) {
            editorCells = 0;
            for (const auto state : editor->GetCanvas()->GetGrid().GetStates().GetCells())
                editorCells += state == static_cast<unsigned char>(qel::ScannerGrid::CellState::Selected);
        }
        return wxID_CANCEL;
    });
    wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
    activated.SetEventObject(list);
    activated.m_itemIndex = 0;
    activated.m_item.SetId(0);
    activated.m_item.SetData(list->GetItemData(0));
    list->ProcessWindowEvent(activated);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(editorCells, 2) << "the recorded cells, in the project's editor";
    EXPECT_EQ(node->GetScannerParameters(), nullptr) << "the node stays as it is";
}

// A page whose tree holds a node "A" with a spectral node "B" below it, B
// holding two measured results, and a comparison node comparing them.
struct ResultsPage {
    qel::ProjectPanel* page = nullptr;
    std::shared_ptr<qel::SpectralNode> group;
    std::shared_ptr<qel::SpectralNode> scans;
    std::shared_ptr<qel::ComparisonNode> comparisons;
    std::uint64_t ids[2] = {};
    std::uint64_t comparison = 0;

    wxTreeItemId Item(const qel::Node& node) const { return wxTreeItemId(reinterpret_cast<void*>(node.GetTreeItem())); }
};

ResultsPage MakeResultsPage()
{
    ResultsPage made;
    made.page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
    if (made.page == nullptr)
        return made;
    const auto root = made.page->GetProject().GetRootNode();
    made.group = std::make_shared<qel::SpectralNode>(root);
    made.group->SetName("A");
    root->AddChild(made.group);
    made.scans = std::make_shared<qel::SpectralNode>(made.group);
    made.scans->SetName("B");
    made.group->AddChild(made.scans);
    made.comparisons = std::make_shared<qel::ComparisonNode>(root);
    root->AddChild(made.comparisons);
    for (std::uint64_t& id : made.ids) {
        auto data = CompleteThreePointSweep();
        id = made.scans->AddEntry(data, std::make_shared<qel::SpectralDataViewOptions>());
    }
    made.comparison = made.comparisons->AddComparison();
    for (const std::uint64_t id : made.ids)
        made.comparisons->GetComparison(made.comparison)->AddEntry(id);
    made.page->RebuildTree(wxTreeItemId());
    return made;
}

// A result that leaves the project leaves the views at once, whichever way
// it leaves: deleted from the scan list, its comparison deleted, its node
// (or one above it) removed or cut, another project put into the page. The
// views then hold no result (their windows, and the drawing with them, are
// gone), as when nothing is selected; once the tree has chosen another item
// and the refresh timer has ticked, nothing that has gone is back.
TEST_F(ProjectPages, AResultThatLeavesTheProjectLeavesTheViews)
{
    struct Case {
        const char* name;
        bool comparison; // the comparison shown, else B's newest result
        std::function<void(ResultsPage&)> act;
        bool nodeStays; // the shown result's node is still in the project
    };
    using Pick = std::function<std::shared_ptr<qel::Node>(const ResultsPage&)>;
    const auto nodeCommand = [](Pick pick, int id) {
        return [pick, id](ResultsPage& p) {
            std::unique_ptr<qel::NodeMenu> menu = p.page->MakeNodeMenu(p.Item(*pick(p)));
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(menu->IsEnabled(id));
            EXPECT_TRUE(Choose(*menu, id));
        };
    };
    const Pick scans = [](const ResultsPage& p) { return p.scans; };
    const Pick group = [](const ResultsPage& p) { return p.group; };
    const Pick comparisons = [](const ResultsPage& p) { return p.comparisons; };
    const auto deleteRows = [](ResultsPage& p) {
        std::unique_ptr<wxMenu> menu = p.page->MakeScanMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->FindItem(qel::kScanMenuDelete), nullptr);
        EXPECT_TRUE(Choose(*menu, qel::kScanMenuDelete));
    };
    const Case cases[] = {
        {"Delete scan data", false, deleteRows, true},
        {"Delete comparison", true, deleteRows, true},
        {"Remove", false, nodeCommand(scans, qel::kNodeMenuRemove), false},
        {"Remove of the node above", false, nodeCommand(group, qel::kNodeMenuRemove), false},
        {"Cut", false, nodeCommand(scans, qel::kNodeMenuCut), false},
        {"Remove of the comparison node", true, nodeCommand(comparisons, qel::kNodeMenuRemove), false},
        {"another project in the page", false, [](ResultsPage& p) { p.page->SetProject(qel::Project()); }, false},
    };
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScript dialogs;
        App().SetClipboardNode(nullptr);
        ResultsPage p = MakeResultsPage();
        ASSERT_NE(p.page, nullptr);
        const std::shared_ptr<qel::Node> shownNode =
            c.comparison ? std::shared_ptr<qel::Node>(p.comparisons) : std::shared_ptr<qel::Node>(p.scans);
        const std::uint64_t shownId = c.comparison ? p.comparison : p.ids[1];
        // Selecting the node shows its newest row, drawn (the processor's
        // first pass: bounded, not timed).
        p.page->SelectTreeItem(p.Item(*shownNode));
        qel::ScanViewWindow* view = p.page->GetScanView();
        ASSERT_EQ(view->GetViews().size(), 1u);
        ASSERT_EQ(view->GetNode(), shownNode);
        qel::BaseDataView* shown = view->GetViews().front();
        if (c.comparison) {
            auto* comparison = dynamic_cast<qel::ComparisonView*>(shown);
            ASSERT_NE(comparison, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return comparison->GetSpectralGraph().HasSeries(static_cast<int>(p.ids[0])); },
                                  60s));
        } else {
            auto* spectral = dynamic_cast<qel::SpectralView*>(shown);
            ASSERT_NE(spectral, nullptr);
            ASSERT_TRUE(PumpUntil([&] { return spectral->HasData(); }, 60s));
        }
        const wxWeakRef<wxWindow> drawn(static_cast<wxWindow*>(shown));

        c.act(p);

        const auto holdsNoGoneResult = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(drawn.get(), nullptr) << "the view that drew it is still there";
            const std::shared_ptr<qel::Node> node = view->GetNode();
            EXPECT_TRUE(node == nullptr || qel::IsInProjectTree(p.page->GetProject(), *node));
            const std::shared_ptr<qel::Node> selected = p.page->GetSelectedNode();
            EXPECT_TRUE(selected == nullptr || qel::IsInProjectTree(p.page->GetProject(), *selected));
            wxListView* list = p.page->GetScanList();
            for (long row = 0; row < list->GetItemCount(); ++row)
                EXPECT_NE(list->GetItemData(row), shownId) << "row " << row;
        };
        holdsNoGoneResult("at once");
        EXPECT_TRUE(view->GetViews().empty());
        EXPECT_EQ(view->GetNode() == shownNode, c.nodeStays);
        // The tree control picks another item when idle; the refresh
        // timer's ticks follow.
        for (int tick = 0; tick < 3; ++tick) {
            sondrake::test::PumpEvents();
            p.page->RefreshScanList();
        }
        // Another item the tree chose may show a result of its own.
        holdsNoGoneResult("afterwards");
        if (!c.nodeStays) {
            EXPECT_NE(view->GetNode(), shownNode);
        }
        EXPECT_TRUE(dialogs.Shown().empty()) << dialogs.Messages().front();
        App().SetClipboardNode(nullptr);
        notebook->DeletePage(static_cast<std::size_t>(notebook->GetPageIndex(p.page)));
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

// A result a shown comparison draws that goes by another way: the timer's
// refresh shows the comparison again without it.
TEST_F(ProjectPages, AComparisonDrawsNoComparedResultThatHasGone)
{
    ResultsPage p = MakeResultsPage();
    ASSERT_NE(p.page, nullptr);
    p.page->SelectTreeItem(p.Item(*p.comparisons));
    qel::ScanViewWindow* view = p.page->GetScanView();
    ASSERT_EQ(view->GetViews().size(), 1u);
    auto* before = dynamic_cast<qel::ComparisonView*>(view->GetViews().front());
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before->GetSpectralProcessor(p.ids[0]), nullptr);

    ASSERT_TRUE(p.scans->RemoveEntry(p.ids[0]));
    const auto redrawn = [&]() -> qel::ComparisonView* {
        if (view->GetViews().size() != 1)
            return nullptr;
        auto* now = dynamic_cast<qel::ComparisonView*>(view->GetViews().front());
        return now != nullptr && now->GetSpectralProcessor(p.ids[0]) == nullptr ? now : nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] { return redrawn() != nullptr; }, 60s));
    EXPECT_NE(redrawn()->GetSpectralProcessor(p.ids[1]), nullptr);
    EXPECT_EQ(view->GetNode(), p.comparisons);
    EXPECT_TRUE(p.page->GetScanList()->IsSelected(0));
}

} // namespace
