/*
 * Tests for the node tree's popup menu (NodeMenu, whose commands go to OnNodeMenuCommand) and for
 * the scan list's menu (BuildScanMenu and OnScanMenuCommand). FakePage implements both host
 * interfaces. It holds a real wxTreeCtrl, so item counts can be checked, and it records every
 * other call: runs, added nodes, property pages, modification marks, refreshes and the clipboard
 * node. Choose delivers a command the way a popup does, as a menu event on the menu, so the
 * handler gets the menu back from the event. DialogScript answers the boxes and choosers a command
 * shows, keyed by their text, and records what was shown. ScanMenuTest adds a project with one
 * spectral node holding a three-point sweep, and selects that node and its result on the page.
 */
#include "GUI/NodeMenus/NodeMenus.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/treectrl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

namespace {

using namespace sondrake::test;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so the tests'
// rfind(..., 0) == 0 checks fail on it rather than crash.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The begin and end istreambuf_iterators build the string in one pass; the braced {} is the
    // default end-of-stream iterator.
    return {std::istreambuf_iterator<char>(in), {}};
}

// Finds no table for any name, so scan commands run with no compensation applied.
struct NoCompensation final : qel::ICompensationSource {
    const qel::CompensationTable* FindCompensation(std::string_view) const override { return nullptr; }
};

// The project page as the menus see it: a real tree control, the rest
// recorded.
class FakePage final : public qel::INodeTreeHost, public qel::IScanListHost {
public:
    // The tree is made as a child of the given window, so wx destroys it along with that window.
    // parent_ is what DialogParent hands to the menus.
    explicit FakePage(wxWindow* parent) : tree(new wxTreeCtrl(parent, wxID_ANY)), parent_(parent) {}

    // INodeTreeHost
    void RunNode(const std::shared_ptr<qel::Node>&, bool continuous) override { runs.push_back(continuous); }
    // Records only the new child. The tree item for it is made through AppendNodeItem.
    void AddNewNode(const std::shared_ptr<qel::Node>&, std::shared_ptr<qel::Node> child) override
    {
        added.push_back(std::move(child));
    }
    // Makes real items labelled with the node's name, so a paste that rebuilds a subtree shows up
    // in GetChildrenCount.
    wxTreeItemId AppendNodeItem(wxTreeItemId parentItem, const std::shared_ptr<qel::Node>& node) override
    {
        return tree->AppendItem(parentItem, wxString::FromUTF8(node->GetName()));
    }
    wxTreeItemId ParentItem(wxTreeItemId item) override { return tree->GetItemParent(item); }
    void DeleteItem(wxTreeItemId item) override { tree->Delete(item); }
    void SelectItem(wxTreeItemId item) override { tree->SelectItem(item, true); }
    // Keeps only the page name; Rename is expected to open the properties at "Description".
    void ShowNodeProperties(const std::shared_ptr<qel::Node>&, std::string_view page, bool) override
    {
        propertiesPages.emplace_back(page);
    }
    // Counts calls, so each test can tell how many edits marked the project modified.
    void MarkModified() override { ++modified; }
    // Dereferences the shared box; it gives an empty pointer until a Cut or Copy stores a node.
    std::shared_ptr<qel::Node> GetClipboardNode() const override { return *clipboard; }
    void SetClipboardNode(std::shared_ptr<qel::Node> node) override { *clipboard = std::move(node); }
    wxWindow* DialogParent() override { return parent_; }

    // IScanListHost
    std::shared_ptr<qel::Node> SelectedNode() override { return selected; }
    // Returns whatever the test set, including ids the node no longer holds, as a list not yet
    // refreshed would.
    std::vector<std::uint64_t> SelectedIds() override { return ids; }
    void RefreshScanList() override { ++refreshes; }
    const qel::ICompensationSource& Compensation() override { return compensation_; }

    wxTreeCtrl* tree;
    // The clipboard's node is held here by shared ownership, so a cut node stays alive after its
    // project is destroyed.
    std::shared_ptr<std::shared_ptr<qel::Node>> clipboard = std::make_shared<std::shared_ptr<qel::Node>>();
    // One entry per RunNode call, holding its continuous flag.
    std::vector<bool> runs;
    std::vector<std::shared_ptr<qel::Node>> added;
    std::vector<std::string> propertiesPages;
    int modified = 0;
    int refreshes = 0;
    std::shared_ptr<qel::Node> selected;
    std::vector<std::uint64_t> ids;

private:
    // Window handed out as the dialogs' parent.
    wxWindow* parent_;
    NoCompensation compensation_;
};

// Each test gets a shown frame to host the page's tree; TearDown destroys it together with the
// tree.
class NodeMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "project page");
        frame_->Show();
    }
    void TearDown() override
    {
        // SetUp can skip before the frame is made, leaving frame_ null.
        if (frame_)
            DestroyTopLevel(frame_);
    }
    // The command as the popup delivers it: a menu event on the menu.
    static void Choose(qel::NodeMenu& menu, int id, FakePage& page)
    {
        // Set by the handler, so the EXPECT below fails if the event never reached it.
        bool handled = false;
        // The handler casts the event object back to the NodeMenu. This relies on
        // SetEventObject(&menu) below, as a popup's event would carry it.
        menu.Bind(wxEVT_MENU, [&](wxCommandEvent& event) {
            handled = true;
            qel::OnNodeMenuCommand(page, *static_cast<qel::NodeMenu*>(event.GetEventObject()), event.GetId());
        });
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(&menu);
        // ProcessEvent runs the handler synchronously, so the command has taken effect when Choose
        // returns.
        menu.ProcessEvent(event);
        EXPECT_TRUE(handled);
    }

    wxFrame* frame_ = nullptr;
};

TEST_F(NodeMenusTest, EnabledStatesFollowNodeAndClipboard)
{
    qel::Project project;
    auto root = project.GetRootNode();
    ASSERT_NE(root, nullptr);
    auto child = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(child);

    FakePage page(frame_);
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        bool clipboard;
        std::map<int, bool> enabled;
    };
    // Only the listed ids are checked in each case. The root cannot be run, duplicated or removed,
    // Cut stays enabled for it, and Paste follows the clipboard flag given to the menu.
    const Case cases[] = {
        {"root", root, false,
         {{qel::kNodeMenuRun, false}, {qel::kNodeMenuDuplicate, false}, {qel::kNodeMenuRemove, false},
          {qel::kNodeMenuPaste, false}, {qel::kNodeMenuCut, true}, {qel::kNodeMenuProperties, true}}},
        {"root after a copy", root, true, {{qel::kNodeMenuPaste, true}}},
        {"scan node", child, false,
         {{qel::kNodeMenuRun, true}, {qel::kNodeMenuRunContinuously, true}, {qel::kNodeMenuDuplicate, true},
          {qel::kNodeMenuRemove, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty tree item is enough here: the enabled states come from the node and the
        // clipboard flag alone.
        qel::NodeMenu menu(c.node, wxTreeItemId(), c.clipboard);
        EXPECT_EQ(menu.FindItem(9), nullptr);
        for (const auto& [id, on] : c.enabled) {
            // ASSERT inside the loop ends the whole test, not just this case, when an item is
            // missing.
            ASSERT_NE(menu.FindItem(id), nullptr) << id;
            EXPECT_EQ(menu.IsEnabled(id), on) << id;
        }
    }
}

TEST_F(NodeMenusTest, CutThenPasteBringsTheWholeSubtreeBackWithItsResults)
{
    // The cut node is the root's last child, so pasting it on the root puts
    // everything back where it was: the project's bytes are those from before.
    qel::Project project;
    const auto root = project.GetRootNode();
    auto first = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(first);
    auto cut = std::make_shared<qel::SpatialNode>(root);
    cut->SetName("Moved");
    cut->SetDescription("top side");
    root->AddChild(cut);
    auto below = std::make_shared<qel::SpectralNode>(cut);
    cut->AddChild(below);
    const auto scan = std::make_shared<qel::SpectralScanData>();
    scan->SetDescription("first pass");
    const auto id = below->AddEntry(scan, nullptr);
    // Byte snapshot of the whole project, compared after the paste to prove the subtree came back
    // unchanged.
    const std::string before = project.SerializeBinary();

    FakePage page(frame_);
    // The tree mirrors the nodes: root, "Spectral Node", "Moved" with its own child. Cut must
    // delete "Moved" together with its child item.
    const auto rootItem = page.tree->AddRoot("Project");
    page.tree->AppendItem(rootItem, "Spectral Node");
    const auto cutItem = page.tree->AppendItem(rootItem, "Moved");
    page.tree->AppendItem(cutItem, "Spectral Node");
    {
        // The scope destroys the node's menu before the paste, which uses a menu of its own on the
        // root.
        qel::NodeMenu menu(cut, cutItem, false);
        Choose(menu, qel::kNodeMenuCut, page);
    }
    EXPECT_EQ(page.modified, 1) << "Cut marks the project modified";
    EXPECT_EQ(*page.clipboard, cut);
    EXPECT_EQ(root->GetChildCount(), 1u);
    // Counting recursively leaves 1, the first spectral node's item: the cut item went with its
    // child.
    EXPECT_EQ(page.tree->GetChildrenCount(rootItem, true), 1u);
    EXPECT_NE(project.SerializeBinary(), before);
    // A cut node belongs to no project until it is pasted.
    EXPECT_EQ(cut->GetProject(), nullptr);

    // Made with the clipboard flag set so Paste is enabled; it is reused for both pastes below.
    qel::NodeMenu rootMenu(root, rootItem, true);
    Choose(rootMenu, qel::kNodeMenuPaste, page);
    EXPECT_EQ(project.SerializeBinary(), before) << "the subtree did not come back as it was";
    ASSERT_EQ(root->GetChildCount(), 2u);
    EXPECT_EQ(root->GetChild(1), cut);
    EXPECT_EQ(below->GetProject(), &project);
    EXPECT_EQ(below->GetScanData(id), scan);
    // 3 = the first node's item, "Moved" and the child under it, all rebuilt by AppendNodeItem.
    EXPECT_EQ(page.tree->GetChildrenCount(rootItem, true), 3u) << "the subtree's items";
    EXPECT_EQ(page.modified, 2);

    // The clipboard keeps the node, now back in the tree: a second paste
    // adds a copy of its own settings.
    EXPECT_EQ(*page.clipboard, cut);
    // The clipboard node is back in the tree now, so this paste adds a copy. The copy has no
    // children (0) while the original keeps its one.
    Choose(rootMenu, qel::kNodeMenuPaste, page);
    ASSERT_EQ(root->GetChildCount(), 3u);
    const auto copy = root->GetChild(2);
    EXPECT_NE(copy, cut);
    EXPECT_EQ(copy->GetName(), "Moved");
    EXPECT_EQ(copy->GetChildCount(), 0u);
    EXPECT_EQ(root->GetChild(1)->GetChildCount(), 1u);
}

TEST_F(NodeMenusTest, ACutNodeOutlivesItsProjectAndPastesIntoAnother)
{
    // Held by unique_ptr so the project can be destroyed midway, while the cut node lives on in
    // the clipboard.
    auto first = std::make_unique<qel::Project>();
    qel::Project second;
    // Both projects hold result 1: the pasted result takes a new id.
    second.GetRootNode()->AddChild(std::make_shared<qel::SpectralNode>(second.GetRootNode()));
    const auto kept = std::dynamic_pointer_cast<qel::SpectralNode>(second.GetRootNode()->GetChild(0));
    const auto keptScan = std::make_shared<qel::SpectralScanData>();
    // The second project's first result takes id 1, the same id the cut subtree's result holds
    // below.
    ASSERT_EQ(kept->AddEntry(keptScan, nullptr), 1u);

    auto cutNode = std::make_shared<qel::SpatialNode>(first->GetRootNode());
    cutNode->SetName("Moved");
    first->GetRootNode()->AddChild(cutNode);
    auto grandchild = std::make_shared<qel::SpectralNode>(cutNode);
    cutNode->AddChild(grandchild);
    const auto scan = std::make_shared<qel::SpectralScanData>();
    // This 1 clashes with the kept result's 1, so the paste has to renumber it.
    ASSERT_EQ(grandchild->AddEntry(scan, nullptr), 1u);

    FakePage page(frame_);
    const auto firstRoot = page.tree->AddRoot("first");
    const auto cutItem = page.tree->AppendItem(firstRoot, "Moved");
    // "second" only has to give the pasted items somewhere to go; it is placed under firstRoot.
    const auto secondRoot = page.tree->AppendItem(firstRoot, "second");
    {
        qel::NodeMenu menu(cutNode, cutItem, false);
        Choose(menu, qel::kNodeMenuCut, page);
    }
    EXPECT_EQ(first->GetRootNode()->GetChildCount(), 0u);
    // The cut node no longer refers to this project (its parent removed it), so the clipboard's
    // node outlives it.
    first.reset(); // closed without saving: the clipboard still holds the node

    // A fresh root menu for each paste: the first moves the cut node in, the second adds a copy.
    for (int paste = 0; paste < 2; ++paste) {
        qel::NodeMenu menu(second.GetRootNode(), secondRoot, true);
        Choose(menu, qel::kNodeMenuPaste, page);
    }
    const auto& pastedRoot = second.GetRootNode();
    ASSERT_EQ(pastedRoot->GetChildCount(), 3u);
    EXPECT_EQ(pastedRoot->GetChild(1), cutNode) << "the first paste brings the cut node itself";
    EXPECT_EQ(cutNode->GetProject(), &second);
    ASSERT_EQ(cutNode->GetChildCount(), 1u);
    EXPECT_EQ(grandchild->GetProject(), &second);
    // Renumbered from 1 to 2, since the kept result already holds 1 in this project. It is still
    // the same scan object, and the node holds only it.
    EXPECT_EQ(grandchild->GetScanData(2), scan);
    EXPECT_EQ(grandchild->GetEntriesMap().size(), 1u);
    EXPECT_EQ(kept->GetScanData(1), keptScan);
    // Next id 3: 1 is the kept result and 2 the pasted one.
    EXPECT_EQ(second.PeekScanDataEntryId(), 3u);

    const auto copy = pastedRoot->GetChild(2);
    EXPECT_NE(copy, cutNode);
    EXPECT_EQ(copy->GetName(), "Moved");
    EXPECT_EQ(copy->GetChildCount(), 0u);
    EXPECT_EQ(copy->GetParent(), pastedRoot);
    // Items: "second" holds the moved node with its child, then the copy.
    EXPECT_EQ(page.tree->GetChildrenCount(secondRoot, false), 2u);
    // 3 = the moved node, its child and the copy, which has no children of its own.
    EXPECT_EQ(page.tree->GetChildrenCount(secondRoot, true), 3u);
    EXPECT_EQ(*page.clipboard, cutNode);
    // One Cut and two Pastes.
    EXPECT_EQ(page.modified, 3);
}

// A Module made with the toolbar's "New module node" sits under the root
// like any node: cut, it leaves the project with everything under it, and
// pasted into another open project it arrives whole, its combined node with
// both results, and a save writes them there.
TEST_F(NodeMenusTest, ACutModuleArrivesInAnotherProjectWithEverythingUnderIt)
{
    qel::Project first;
    qel::Project second;
    // A RootNode takes no parent in its constructor, so SetParent links it under the project's
    // root by hand.
    const auto module = std::make_shared<qel::RootNode>(); // as the toolbar makes it
    module->SetParent(first.GetRootNode());
    first.GetRootNode()->AddChild(module);
    auto combined = std::make_shared<qel::CombinedNode>(module);
    module->AddChild(combined);
    std::vector<std::shared_ptr<qel::CombinedScanData>> scans;
    // Two results, so the paste has to carry more than one held id.
    for (int i = 0; i < 2; ++i) {
        scans.push_back(std::make_shared<qel::CombinedScanData>());
        combined->AddEntry(scans.back(), nullptr);
    }

    FakePage page(frame_);
    const auto firstRoot = page.tree->AddRoot("first");
    const auto moduleItem = page.tree->AppendItem(firstRoot, "Module");
    page.tree->AppendItem(moduleItem, "Combined Node");
    const auto secondRoot = page.tree->AppendItem(firstRoot, "second");
    {
        qel::NodeMenu menu(module, moduleItem, false);
        Choose(menu, qel::kNodeMenuCut, page);
    }
    EXPECT_EQ(first.GetRootNode()->GetChildCount(), 0u);
    {
        // A script with no answers, kept only so the test can show that the paste raised no box.
        DialogScript script;
        qel::NodeMenu menu(second.GetRootNode(), secondRoot, true);
        Choose(menu, qel::kNodeMenuPaste, page);
        EXPECT_TRUE(script.Messages().empty());
    }
    ASSERT_EQ(second.GetRootNode()->GetChildCount(), 1u);
    EXPECT_EQ(second.GetRootNode()->GetChild(0), module);
    ASSERT_EQ(module->GetChildCount(), 1u);
    EXPECT_EQ(module->GetChild(0), combined);
    EXPECT_EQ(combined->GetProject(), &second);
    // Each id is checked against the scan added in that position.
    const auto ids = combined->GetHeldIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(combined->GetScanData(ids[0]), scans[0]);
    EXPECT_EQ(combined->GetScanData(ids[1]), scans[1]);
    EXPECT_EQ(page.tree->GetChildrenCount(secondRoot, true), 2u) << "the Module's item and its node's";

    // A round trip through the binary form shows a save of the second project writes the module,
    // its combined node and both results.
    qel::Project reopened;
    reopened.DeserializeBinary(second.SerializeBinary());
    ASSERT_EQ(reopened.GetRootNode()->GetChildCount(), 1u);
    ASSERT_EQ(reopened.GetRootNode()->GetChild(0)->GetChildCount(), 1u);
    EXPECT_EQ(reopened.GetRootNode()->GetChild(0)->GetChild(0)->GetHeldIds().size(), 2u);
}

// A report pasted into another project that holds results under the same
// numbers lists none of them, and one warning says how many references the
// paste left out; pasted into its own project it lists what it listed, and
// nothing is said.
TEST_F(NodeMenusTest, APasteFromAnotherProjectSaysOnceWhatItLeftOut)
{
    // Both projects get the same shape: a spectral node holding results 1 and 2, and a report
    // listing {2, 1}. The same numbers therefore name different results in each project.
    const auto build = [](qel::Project& project) {
        const auto root = project.GetRootNode();
        auto sweeps = std::make_shared<qel::SpectralNode>(root);
        root->AddChild(sweeps);
        sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        auto report = std::make_shared<qel::ReportGeneratorNode>(root);
        report->SetName("report");
        report->SetEntryIds({2, 1});
        root->AddChild(report);
        return report;
    };
    qel::Project first;
    qel::Project second;
    const auto report = build(first);
    build(second);

    FakePage page(frame_);
    const auto firstRoot = page.tree->AddRoot("first");
    const auto reportItem = page.tree->AppendItem(firstRoot, "report");
    const auto secondRoot = page.tree->AppendItem(firstRoot, "second");
    {
        qel::NodeMenu menu(report, reportItem, false);
        // Copy, not Cut: the report stays in the first project, so it can be pasted into both
        // projects below.
        Choose(menu, qel::kNodeMenuCopy, page);
    }

    // One box for both references: "2" counts what was dropped from the report's list of 2 and 1.
    const std::string leftOut = "The pasted node comes from another project. Left out: 2 references to compared or "
                                "reported results. Each named something that project holds; the same number here "
                                "would name something else.";
    {
        DialogScript script;
        script.Answer(leftOut, wxID_OK);
        qel::NodeMenu menu(second.GetRootNode(), secondRoot, true);
        Choose(menu, qel::kNodeMenuPaste, page);
        EXPECT_EQ(script.Messages(), std::vector<std::string>{leftOut});
        ASSERT_EQ(script.Shown().size(), 1u);
        // The box carries the exclamation icon.
        EXPECT_NE(script.Shown()[0].style & wxICON_EXCLAMATION, 0);
    }
    // The sweeps node, the second project's own report, and the pasted one at index 2.
    ASSERT_EQ(second.GetRootNode()->GetChildCount(), 3u);
    const auto* pasted = dynamic_cast<const qel::ReportGeneratorNode*>(second.GetRootNode()->GetChild(2).get());
    ASSERT_NE(pasted, nullptr);
    EXPECT_TRUE(pasted->GetEntryIds().empty()) << "it would report the second project's results 2 and 1";
    // Without recursion: just the pasted report's item.
    EXPECT_EQ(page.tree->GetChildrenCount(secondRoot, false), 1u);
    EXPECT_EQ(page.modified, 1);

    {
        // Pasting into the project it came from keeps the ids and shows nothing.
        DialogScript script;
        qel::NodeMenu menu(first.GetRootNode(), firstRoot, true);
        Choose(menu, qel::kNodeMenuPaste, page);
        EXPECT_TRUE(script.Messages().empty());
    }
    ASSERT_EQ(first.GetRootNode()->GetChildCount(), 3u);
    const auto* copy = dynamic_cast<const qel::ReportGeneratorNode*>(first.GetRootNode()->GetChild(2).get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetEntryIds(), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(page.modified, 2);
}

TEST_F(NodeMenusTest, DuplicateRenameAndTheRootNode)
{
    qel::Project project;
    auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    node->SetName("Twin");
    project.GetRootNode()->AddChild(node);
    FakePage page(frame_);
    const auto rootItem = page.tree->AddRoot("root");
    const auto item = page.tree->AppendItem(rootItem, "Twin");

    {
        qel::NodeMenu menu(node, item, false);
        // Both commands on one menu. Duplicate appends a second "Twin" after the original, and
        // Rename opens the properties on their "Description" page.
        Choose(menu, qel::kNodeMenuDuplicate, page);
        Choose(menu, qel::kNodeMenuRename, page);
    }
    ASSERT_EQ(project.GetRootNode()->GetChildCount(), 2u);
    EXPECT_EQ(project.GetRootNode()->GetChild(1)->GetName(), "Twin");
    EXPECT_EQ(page.tree->GetChildrenCount(rootItem, false), 2u);
    ASSERT_EQ(page.propertiesPages.size(), 1u);
    EXPECT_EQ(page.propertiesPages[0], "Description");

    // For the project node, Duplicate is refused with a box, and Remove changes nothing and shows
    // no box of its own.
    DialogScript script;
    script.Answer("You can not duplicate the project node.", wxID_OK);
    qel::NodeMenu rootMenu(project.GetRootNode(), rootItem, false);
    Choose(rootMenu, qel::kNodeMenuDuplicate, page);
    Choose(rootMenu, qel::kNodeMenuRemove, page);
    EXPECT_EQ(script.Messages(), std::vector<std::string>{"You can not duplicate the project node."});
    EXPECT_EQ(project.GetRootNode()->GetChildCount(), 2u);
}

// Adds a project with one spectral node and its one result, with the page's selection set to them.
class ScanMenuTest : public NodeMenusTest {
protected:
    void SetUp() override
    {
        NodeMenusTest::SetUp();
        // With the frame missing there is no window for the page, so setting up would be
        // pointless.
        if (IsSkipped() || HasFatalFailure())
            return;
        node_ = std::make_shared<qel::SpectralNode>(project_.GetRootNode());
        project_.GetRootNode()->AddChild(node_);
        auto scan = std::make_shared<qel::SpectralScanData>();
        // Three points from 10 MHz in steps of 0.5 MHz, which gives 10, 10.5 and 11 MHz, as the
        // CSV below expects.
        qel::FullScanMeasurement sweep;
        sweep.StartFrequency = 10e6;
        sweep.FrequencyStep = 0.5e6;
        sweep.Amplitudes = {qel::DecibelMilliwatts(-50.0f), qel::DecibelMilliwatts(-40.0f),
                            qel::DecibelMilliwatts(-60.0f)};
        // PointCount is kept equal to the number of amplitudes; UpdateMinMax follows once the
        // points are set.
        sweep.PointCount = sweep.Amplitudes.size();
        sweep.UpdateMinMax();
        scan->AddMeasurement(sweep, qel::RepeatingBehavior::Overwrite);
        // Peaks are found here so the peak export has rows to write.
        scan->FindPeaks(1);
        scan->SetDescription("first pass");
        id_ = node_->AddEntry(scan, nullptr);
        scan_ = scan;
        page_ = std::make_unique<FakePage>(frame_);
        // The selected node and its one id, as the scan list would report them.
        page_->selected = node_;
        page_->ids = {id_};
    }

    qel::Project project_;
    std::shared_ptr<qel::SpectralNode> node_;
    std::shared_ptr<qel::SpectralScanData> scan_;
    std::uint64_t id_ = 0;
    std::unique_ptr<FakePage> page_;
    // Folder for the export files made in each test.
    TempDir dir_;
};

// A name chosen without its type gets the CSV chooser's ".csv", for data
// and peak exports alike.
TEST_F(ScanMenuTest, AnExportNamedWithoutItsTypeIsWrittenAsACsvFile)
{
    // Both data and peak exports go through the same chooser.
    for (int id : {qel::kScanMenuExportSpectral, qel::kScanMenuExportPeaks}) {
        SCOPED_TRACE(id);
        // No extension in the chosen name.
        const std::string typed = dir_ / ("export " + std::to_string(id));
        DialogScript script;
        script.ChoosePath("Export scan data to CSV...", typed);
        script.Answer("Data exported successfully.", wxID_OK);
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, id));
        // Nothing is written under the bare name. The file is "<name>.csv", and its text starts
        // with "Frequency".
        EXPECT_FALSE(std::filesystem::exists(typed));
        EXPECT_EQ(ReadAll(typed + ".csv").rfind("Frequency", 0), 0u) << ReadAll(typed + ".csv");
    }
}

TEST_F(ScanMenuTest, ExportsWriteTheChosenFilesAndReportFailures)
{
    const std::string spectral = dir_ / "spectral.csv";
    const std::string peaks = dir_ / "peaks.csv";
    {
        DialogScript script;
        script.ChoosePath("Export scan data to CSV...", spectral);
        script.Answer("Data exported successfully.", wxID_OK);
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuExportSpectral));
        // Frequencies in MHz, one row per point: 10e6 / 1e6 = 10, and so on in 0.5 steps.
        EXPECT_EQ(ReadAll(spectral), "Frequency(MHz),Max Amplitude(dBm)\n10,-50\n10.5,-40\n11,-60\n");
        EXPECT_EQ(script.Messages().back(), "Data exported successfully.");
    }
    {
        // A peak export that works says nothing.
        DialogScript script;
        script.ChoosePath("Export scan data to CSV...", peaks);
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuExportPeaks));
        EXPECT_EQ(ReadAll(peaks).rfind("Frequency (MHz),Amplitude (dBm)\n", 0), 0u) << ReadAll(peaks);
        // Nothing is shown after the chooser: no success box.
        ASSERT_EQ(script.Shown().size(), 1u); // the file dialog alone
    }
    {
        // "(*.*)" as the second filter's pattern matched nothing.
        DialogScript script;
        std::string wildcard;
        // Reads the chooser's filters and cancels. The command still returns true, since it
        // handled the id.
        script.Script("Export scan data to CSV...", [&](wxDialog& dialog) {
            if (auto* chooser = dynamic_cast<wxFileDialog*>(&dialog))
                wildcard = std::string(chooser->GetWildcard().utf8_str());
            return wxID_CANCEL;
        });
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuExportSpectral));
        EXPECT_EQ(wildcard, "CSV (*.csv)|*.csv|All files (*.*)|*.*");
    }
    // A file that cannot be written: the reason, never the success box; for
    // peak exports too.
    // Not even root may create files in /proc.
    const std::string unwritable = "/proc/sondrake-export-test.csv";
    for (int id : {qel::kScanMenuExportSpectral, qel::kScanMenuExportPeaks}) {
        SCOPED_TRACE(id);
        DialogScript script;
        script.ChoosePath("Export scan data to CSV...", unwritable);
        // Any box not scripted gets OK, so the failure box is answered whatever its text.
        script.SetFallback(wxID_OK);
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, id));
        const auto messages = script.Messages();
        ASSERT_FALSE(messages.empty());
        // The failure is the last thing said, and it starts with the error prefix.
        EXPECT_EQ(messages.back().rfind("ERROR: Data failed to export: ", 0), 0u) << messages.back();
        for (const auto& m : messages)
            EXPECT_NE(m, "Data exported successfully.");
        EXPECT_FALSE(std::filesystem::exists(unwritable));
    }
}

TEST_F(ScanMenuTest, EditsMarkTheProjectModifiedAndVanishedRowsAreSkipped)
{
    {
        DialogScript script;
        // Types into the entry as a user would. TransferDataFromWindow moves the control's text
        // into the dialog's value before OK.
        script.Script("Sondrake", [](wxDialog& dialog) {
            auto* entry = dynamic_cast<wxTextEntryDialog*>(&dialog);
            EXPECT_NE(entry, nullptr);
            if (entry) {
                entry->SetValue("second pass");
                entry->TransferDataFromWindow();
            }
            return wxID_OK;
        });
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuEditDescription));
    }
    EXPECT_EQ(scan_->GetDescription(), "second pass");
    // One edit, one mark.
    EXPECT_EQ(page_->modified, 1);

    // The scan carries no parameter copies: the warning, nothing changed.
    {
        DialogScript script;
        // Yes to the overwrite warning. The scan has no parameter copies, so a second box comes
        // and nothing changes, leaving modified at 1.
        script.Answer("Warning: This will overwrite", wxID_YES);
        script.Answer("older version of Sondrake", wxID_OK);
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuCopyParameters));
        EXPECT_EQ(script.Messages().size(), 2u);
    }
    EXPECT_EQ(page_->modified, 1);

    // A row that vanished since the last refresh is skipped.
    page_->ids = {id_ + 100, id_};
    EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuDelete));
    EXPECT_EQ(node_->GetEntry(id_), nullptr);
    EXPECT_EQ(page_->modified, 2);
    {
        DialogScript script;
        // The selected id was just deleted, so no chooser or box appears.
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuExportPeaks));
        EXPECT_TRUE(script.Shown().empty());
    }
    // False for an id it does not handle.
    EXPECT_FALSE(qel::OnScanMenuCommand(*page_, 99));
}

// The project file keeps a description for combined scans only: the editor
// of any other scan says, before anything is typed, that its text is not
// saved.
TEST_F(ScanMenuTest, TheDescriptionEditorSaysWhereTheDescriptionIsNotSaved)
{
    const auto combinedNode = std::make_shared<qel::CombinedNode>(project_.GetRootNode());
    project_.GetRootNode()->AddChild(combinedNode);
    const auto combined = std::make_shared<qel::CombinedScanData>();
    const std::uint64_t combinedId = combinedNode->AddEntry(combined, nullptr);
    const auto spatialNode = std::make_shared<qel::SpatialNode>(project_.GetRootNode());
    project_.GetRootNode()->AddChild(spatialNode);
    // Spatial and combined results next to the fixture's spectral one, so each kind of scan is
    // covered.
    const std::uint64_t spatialId = spatialNode->AddEntry(std::make_shared<qel::SpatialScanData>(), nullptr);
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        std::uint64_t id;
        bool saved;
    };
    const Case cases[] = {
        {"spectral", node_, id_, false},
        {"spatial", spatialNode, spatialId, false},
        {"combined", combinedNode, combinedId, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page_->selected = c.node;
        page_->ids = {c.id};
        std::string shown;
        DialogScript script;
        // Collects the entry dialog's static text, which is where the notice shows before anything
        // is typed.
        script.Script("Sondrake", [&](wxDialog& dialog) {
            EXPECT_NE(dynamic_cast<wxTextEntryDialog*>(&dialog), nullptr);
            for (const wxWindow* child : dialog.GetChildren())
                if (const auto* text = dynamic_cast<const wxStaticText*>(child))
                    shown += text->GetLabel().utf8_string();
            return wxID_CANCEL;
        });
        EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuEditDescription));
        ASSERT_EQ(script.Shown().size(), 1u);
        EXPECT_TRUE(shown.starts_with("Edit scan description:")) << shown;
        // "not saved" appears exactly for the kinds whose description the project file does not
        // keep.
        EXPECT_EQ(shown.find("not saved") != std::string::npos, !c.saved) << shown;
    }
}

TEST_F(ScanMenuTest, MenuItemsFollowTheNodeKind)
{
    auto spectralMenu = qel::BuildScanMenu(*node_);
    EXPECT_TRUE(spectralMenu->IsEnabled(qel::kScanMenuExportSpectral));
    EXPECT_FALSE(spectralMenu->IsEnabled(qel::kScanMenuExportSpatial));
    EXPECT_TRUE(spectralMenu->IsEnabled(qel::kScanMenuExportPeaks));
    // A node with no parent or project is enough to build its menu.
    qel::SpatialNode spatial;
    auto spatialMenu = qel::BuildScanMenu(spatial);
    EXPECT_FALSE(spatialMenu->IsEnabled(qel::kScanMenuExportSpectral));
    EXPECT_TRUE(spatialMenu->IsEnabled(qel::kScanMenuExportSpatial));
    EXPECT_FALSE(spatialMenu->IsEnabled(qel::kScanMenuExportPeaks));
    // The project root gets an empty scan menu.
    EXPECT_EQ(qel::BuildScanMenu(*project_.GetRootNode())->GetMenuItemCount(), 0u);
}

// Every kind of node: which items its scan menu has, which are enabled, and
// what deleting a selected row removes.
TEST_F(ScanMenuTest, EachNodeKindGetsItsOwnScanMenu)
{
    const auto root = project_.GetRootNode();
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        std::size_t items;
        bool spectral, spatial, peaks;
    };
    // Scan nodes get seven items, each with its own export items enabled; a comparison gets one
    // (its delete); the report and the root get none.
    const Case cases[] = {
        {"spectral", node_, 7, true, false, true},
        {"spatial", std::make_shared<qel::SpatialNode>(root), 7, false, true, false},
        {"combined", std::make_shared<qel::CombinedNode>(root), 7, true, true, true},
        {"comparison", std::make_shared<qel::ComparisonNode>(root), 1, false, false, false},
        {"report", std::make_shared<qel::ReportGeneratorNode>(root), 0, false, false, false},
        {"root", root, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto menu = qel::BuildScanMenu(*c.node);
        ASSERT_EQ(menu->GetMenuItemCount(), c.items);
        // The lone item of a comparison's menu is its delete, labelled for comparisons.
        if (c.items == 1) {
            EXPECT_EQ(menu->GetLabel(qel::kScanMenuDelete), "Delete comparison");
        }
        // Only the seven-item menus carry export items to check.
        if (c.items != 7)
            continue;
        EXPECT_EQ(menu->IsEnabled(qel::kScanMenuExportSpectral), c.spectral);
        EXPECT_EQ(menu->IsEnabled(qel::kScanMenuExportSpatial), c.spatial);
        EXPECT_EQ(menu->IsEnabled(qel::kScanMenuExportPeaks), c.peaks);
        EXPECT_EQ(menu->GetLabel(qel::kScanMenuDelete), "Delete scan data");
    }

    // A comparison node's delete removes its comparisons; a result id it
    // does not hold is passed over.
    const auto comparison = std::make_shared<qel::ComparisonNode>(root);
    root->AddChild(comparison);
    const std::uint64_t compared = comparison->AddComparison();
    page_->selected = comparison;
    // id_ belongs to the spectral node, not to the comparison. It is passed over, so the spectral
    // result survives while the comparison's own id is removed.
    page_->ids = {id_, compared};
    EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuDelete));
    EXPECT_TRUE(comparison->GetComparisonIds().empty());
    EXPECT_NE(node_->GetEntry(id_), nullptr);
    EXPECT_EQ(page_->modified, 1);

    // Peaks of a node that keeps no spectra: the warning, no file asked for.
    const auto spatial = std::make_shared<qel::SpatialNode>(root);
    root->AddChild(spatial);
    spatial->SetName("Board");
    page_->selected = spatial;
    page_->ids = {id_};
    DialogScript script;
    script.Answer("doesn't support exporting peak data", wxID_OK);
    EXPECT_TRUE(qel::OnScanMenuCommand(*page_, qel::kScanMenuExportPeaks));
    // One message: the warning alone, no file chooser.
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0], "Board doesn't support exporting peak data.");
}

} // namespace
