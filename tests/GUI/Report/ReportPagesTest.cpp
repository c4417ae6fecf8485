/*
 * Tests the report generator and comparison pages of the node properties sheet, and the scan
 * selector panel, against a small project that the fixture builds. Helpers read a wxTreeListCtrl
 * back as indented text rows with check marks, tick boxes either through the data view model or
 * with a simulated pointer click, wait until GTK has laid out a row, and count red pixels read
 * back from the screen. Tests that drive a modal sheet queue their actions on ModalSteps, a timer
 * that fires inside the dialog's own loop. DialogScript answers and records message boxes, and
 * written reports are found by comparing the reports listed in SetUp with those listed later.
 */
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/Report/NodePropertiesComparisonPanel.hpp"
#include "GUI/Report/NodePropertiesReportGeneratorPanel.hpp"
#include "common/GtkDiagnostics.hpp"
#include "GUI/Report/ResultTreeList.hpp"
#include "GUI/Report/ScanSelectorPanel.hpp"
#include "GUI/Report/WxReportFailureSink.hpp"

#include "GUI/Report/ReportTestSupport.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Report/Automation.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "common/DialogScript.hpp"
#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/renderer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;

// Converts explicitly to UTF-8 so that labels compare with std::string literals whatever the
// locale.
std::string Utf8(const wxString& text)
{
    return text.ToStdString(wxConvUTF8);
}

// Every row as "depth label [check]" in tree order.
std::vector<std::string> Rows(const wxTreeListCtrl& tree)
{
    // Indexed by wxCheckBoxState: wxCHK_UNCHECKED (0), wxCHK_CHECKED (1) and wxCHK_UNDETERMINED
    // (2), the last shown as mixed.
    static const char* const marks[] = {"[ ]", "[x]", "[-]"};
    std::vector<std::string> rows;
    // GetNextItem walks depth first through the whole model, collapsed rows included, so the rows
    // come out without expanding anything.
    for (wxTreeListItem item = tree.GetFirstItem(); item.IsOk(); item = tree.GetNextItem(item)) {
        // Counts the ancestors below the hidden root, so "Project" gets depth 0. The child's scan
        // has Child, Spatial and Project above it, which gives depth 3 and six spaces of indent.
        std::size_t depth = 0;
        for (wxTreeListItem up = tree.GetItemParent(item); up.IsOk() && up != tree.GetRootItem();
             up = tree.GetItemParent(up))
            ++depth;
        rows.push_back(std::string(depth * 2, ' ') + Utf8(tree.GetItemText(item)) + " " +
                       marks[tree.GetCheckedState(item)]);
    }
    return rows;
}

// Returns the first row in tree order with that exact label, or an invalid item if there is none.
wxTreeListItem FindRow(const wxTreeListCtrl& tree, const std::string& label)
{
    for (wxTreeListItem item = tree.GetFirstItem(); item.IsOk(); item = tree.GetNextItem(item))
        if (Utf8(tree.GetItemText(item)) == label)
            return item;
    return wxTreeListItem();
}

std::string Check(const wxTreeListCtrl& tree, const std::string& label)
{
    // A missing row gives "(no row)" rather than an index into marks, so a failing EXPECT_EQ shows
    // a readable value.
    const wxTreeListItem item = FindRow(tree, label);
    if (!item.IsOk())
        return "(no row)";
    static const char* const marks[] = {"[ ]", "[x]", "[-]"};
    return marks[tree.GetCheckedState(item)];
}

// What a click on a row's check box does: the box's renderer hands the
// next state (ticked from unticked, unticked from ticked or mixed) to the
// control's model, which tells the page.
void ToggleCheckBox(wxTreeListCtrl& tree, const std::string& label)
{
    const wxTreeListItem item = FindRow(tree, label);
    ASSERT_TRUE(item.IsOk()) << label;
    // The next state follows what a click does, which is why a mixed box becomes unticked rather
    // than ticked.
    const wxCheckBoxState next = tree.GetCheckedState(item) == wxCHK_UNCHECKED ? wxCHK_CHECKED : wxCHK_UNCHECKED;
    wxVariant value;
    // The label is passed back unchanged, so only the check state differs from the current value.
    value << wxDataViewCheckIconText(tree.GetItemText(item), wxBitmapBundle(), next);
    // Going through the model works on a sheet that was never shown, which the tests that never
    // call Show rely on.
    tree.GetDataView()->GetModel()->ChangeValue(value, wxDataViewItem(item.GetID()), 0);
}

// The same with the X pointer, on the check box at the left of the row.
void ClickCheckBox(wxTreeListCtrl& tree, const std::string& label)
{
    const wxTreeListItem item = FindRow(tree, label);
    ASSERT_TRUE(item.IsOk()) << label;
    wxDataViewCtrl* view = tree.GetDataView();
    // The rectangle is in the data view main window's client coordinates, which is why
    // ClientToScreen below uses that window.
    const wxRect cell = view->GetItemRect(wxDataViewItem(item.GetID()), view->GetColumn(0));
    ASSERT_FALSE(cell.IsEmpty()) << label;
    const wxPoint target = view->GetMainWindow()->ClientToScreen(
        wxPoint(cell.x + wxRendererNative::Get().GetCheckBoxSize(view).GetWidth() / 2 + 1, cell.y + cell.height / 2));
    wxUIActionSimulator mouse;
    mouse.MouseMove(target);
    // Lets the move be handled before the press, so the click lands where the pointer now is.
    PumpEvents();
    mouse.MouseClick();
}

// Whether the row has found its place: GTK lays out rows that were just
// opened later (when it is idle), and a click aimed at a row before that
// lands elsewhere. Settled: the same place for 100 ms of asking.
struct RowPlace {
    // The rectangle seen at the last call.
    wxRect cell;
    // When that rectangle was first seen unchanged.
    std::chrono::steady_clock::time_point since;
};

bool RowSettled(wxTreeListCtrl& tree, const std::string& label, RowPlace& last)
{
    const wxTreeListItem item = FindRow(tree, label);
    if (!item.IsOk())
        return false;
    wxDataViewCtrl* view = tree.GetDataView();
    const wxRect cell = view->GetItemRect(wxDataViewItem(item.GetID()), view->GetColumn(0));
    const auto now = std::chrono::steady_clock::now();
    // An empty rectangle means the row is not laid out yet. The first call with a fresh RowPlace
    // always lands here, so at least two calls 100 ms apart are needed before this returns true.
    if (cell.IsEmpty() || cell != last.cell) {
        last = {cell, now};
        return false;
    }
    return now - last.since >= std::chrono::milliseconds(100);
}

// The pixels of a row that the screen shows in the project page list's red
// for failed scans (give or take what smoothing does to an edge).
std::size_t RedPixelsOfRow(wxTreeListCtrl& tree, const std::string& label)
{
    const wxTreeListItem item = FindRow(tree, label);
    if (!item.IsOk())
        return 0;
    wxDataViewCtrl* view = tree.GetDataView();
    const wxRect cell = view->GetItemRect(wxDataViewItem(item.GetID()), view->GetColumn(0));
    if (cell.IsEmpty())
        return 0;
    const wxPoint origin = view->GetMainWindow()->ClientToScreen(cell.GetPosition());
    // The screen is read in device pixels. At scale 2, a 100×20 cell at (10, 30) becomes a 200×40
    // area at (20, 60).
    const double scale = view->GetContentScaleFactor();
    const ScreenArea area = ReadScreenArea(wxRect(static_cast<int>(origin.x * scale), static_cast<int>(origin.y * scale),
                                                  static_cast<int>(cell.width * scale),
                                                  static_cast<int>(cell.height * scale)));
    const auto& red = qel::kScanEndedInErrorColour;
    std::size_t count = 0;
    // A tolerance of 24 on each channel also counts edge pixels that smoothing has blended with
    // the background.
    for (const std::array<int, 3>& pixel : area.pixels)
        if (std::abs(pixel[0] - red[0]) <= 24 && std::abs(pixel[1] - red[1]) <= 24 && std::abs(pixel[2] - red[2]) <= 24)
            ++count;
    return count;
}

// Opens every row, as a person would to reach the rows below.
void ExpandAll(wxTreeListCtrl& tree)
{
    // Since GetNextItem visits children after their parent, nested rows with children are expanded
    // in the same pass.
    for (wxTreeListItem item = tree.GetFirstItem(); item.IsOk(); item = tree.GetNextItem(item))
        if (tree.GetFirstChild(item).IsOk())
            tree.Expand(item);
}

// Steps run one after another inside a modal dialog's own loop: each is
// asked every few milliseconds until it answers done. Past the limit the
// dialog ends with wxID_ABORT.
class ModalSteps final : public wxTimer {
public:
    // The 10 ms timer starts here. The object must therefore be built just before ShowModal so
    // that its ticks run inside the modal loop. The deadline is 20 seconds as scaled by Scaled.
    ModalSteps(wxDialog& dialog, std::vector<std::function<bool()>> steps)
        : dialog_(dialog), steps_(std::move(steps)), deadline_(std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(20)))
    {
        Start(10);
    }
    // True once every step has answered true. After a timeout it stays false, which the tests
    // check.
    bool Finished() const noexcept { return next_ == steps_.size(); }

    // Asks only the current step on each tick. A step returning false is asked again on the next
    // tick, so an acting step is followed by one that waits for the effect.
    void Notify() override
    {
        if (Finished()) {
            Stop();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline_) {
            Stop();
            // Ends the loop so that ShowModal returns wxID_ABORT instead of hanging the test.
            dialog_.EndModal(wxID_ABORT);
            return;
        }
        if (steps_[next_]())
            ++next_;
    }

private:
    // Referenced, not owned: in the tests the timer is declared after the dialog and so is
    // destroyed first.
    wxDialog& dialog_;
    std::vector<std::function<bool()>> steps_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

void ClickButton(wxButton& button)
{
    wxUIActionSimulator mouse;
    // Aims at the button's centre: an 80×30 button at (100, 200) is clicked at (140, 215).
    mouse.MouseMove(button.GetScreenPosition() + wxPoint(button.GetSize().GetWidth() / 2, button.GetSize().GetHeight() / 2));
    PumpEvents();
    mouse.MouseClick();
}

// Root -> Spatial (3 scans) -> Child (1 scan); root -> Reports (the report
// generator under test) -> Nested (1 scan); root -> Comparisons (one
// comparison, no children).
class ReportPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        root = project.GetRootNode();
        root->SetName("Project");
        spatial = AddNode<qel::SpatialNode>(root, "Spatial");
        // s keeps the three scan ids in the order they were added.
        for (int i = 0; i < 3; ++i)
            s.push_back(AddSpectrum(*spatial));
        child = AddNode<qel::SpectralNode>(spatial, "Child");
        // The note passed here comes back in the report as "Notes: the child's scan".
        c1 = AddSpectrum(*child, "the child's scan");
        reports = AddNode<qel::ReportGeneratorNode>(root, "Reports");
        auto nested = AddNode<qel::SpectralNode>(reports, "Nested");
        n1 = AddSpectrum(*nested);
        comparisons = AddNode<qel::ComparisonNode>(root, "Comparisons");
        k1 = comparisons->AddComparison();
        // Comparison k1 holds s[0] as its only entry.
        comparisons->GetComparison(k1)->AddEntry(s[0]);

        // The frame and its tree are the parent and tree handed to every sheet. The tree item
        // passed with them is an invalid wxTreeItemId.
        frame = new wxFrame(nullptr, wxID_ANY, "project", wxDefaultPosition, wxSize(400, 300));
        tree = new wxTreeCtrl(frame, wxID_ANY);
        tree->AddRoot("Project");
        frame->Show();
        // The reports that existed before the test, so that NewReports returns only what the test
        // writes.
        before = ListReports();
    }
    void TearDown() override
    {
        // The sheets are stack objects and are gone by now. Only the frame, with its tree and any
        // panel left on it, remains to destroy.
        if (frame)
            DestroyTopLevel(frame);
    }
    // The report generator's tree labels scans as "Scan Data #id".
    std::string ScanData(std::uint64_t id) const { return "Scan Data #" + std::to_string(id); }
    // The scan selector labels scans as "Scan #id".
    std::string Scan(std::uint64_t id) const { return "Scan #" + std::to_string(id); }

    qel::Project project;
    std::shared_ptr<qel::Node> root;
    std::shared_ptr<qel::SpatialNode> spatial;
    std::shared_ptr<qel::SpectralNode> child;
    std::shared_ptr<qel::ReportGeneratorNode> reports;
    std::shared_ptr<qel::ComparisonNode> comparisons;
    std::vector<std::uint64_t> s;
    // c1 is the scan under Child, n1 the scan under Nested, and k1 the comparison.
    std::uint64_t c1 = 0, n1 = 0, k1 = 0;
    wxFrame* frame = nullptr;
    wxTreeCtrl* tree = nullptr;
    std::set<std::string> before;
};

// A scan whose task failed is marked in both sheets' trees in the red of
// the project page's list, as its report line is; the scans beside it are
// not. What the screen shows is read back.
TEST_F(ReportPagesTest, BothTreesMarkAScanThatEndedInErrorInTheListsRed)
{
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*frame); }, std::chrono::seconds(10)));
    // s[1] failed and s[0] completed; s[2] keeps its initial state and is not checked.
    spatial->GetEntry(s[1])->data->SetState(qel::ScanDataState::Failed);
    spatial->GetEntry(s[0])->data->SetState(qel::ScanDataState::Complete);
    struct Case {
        qel::Node* node;
        std::string failed;
        std::string finished;
    };
    // The same two scans are checked on each page, each under that page's label form.
    const Case cases[] = {
        {reports.get(), ScanData(s[1]), ScanData(s[0])},
        {comparisons.get(), Scan(s[1]), Scan(s[0])},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node->GetName());
        qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), c.node, false);
        // A report generator node gives a report page and a comparison node gives a comparison
        // page, as the next test checks.
        wxTreeListCtrl* list = dialog.ReportGeneratorPage() != nullptr
                                   ? dialog.ReportGeneratorPage()->GetTree()
                                   : dialog.ComparisonPage()->GetScanSelector()->GetTree();
        dialog.Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(dialog) && list->IsShownOnScreen(); }, std::chrono::seconds(10)));
        ExpandAll(*list);
        RowPlace failedPlace;
        RowPlace finishedPlace;
        // Both rows must stay put before the screen is read, or the read may catch a row
        // mid-layout.
        ASSERT_TRUE(PumpUntil(
            [&] { return RowSettled(*list, c.failed, failedPlace) && RowSettled(*list, c.finished, finishedPlace); },
            std::chrono::seconds(10)));
        // A 16-pixel disc holds about 170 pixels of the red beside its mark.
        std::size_t red = 0;
        // The wait's own result is ignored. red keeps the last count, so the EXPECT below reports
        // it even after a timeout.
        PumpUntil([&] { return (red = RedPixelsOfRow(*list, c.failed)) >= 60; }, std::chrono::seconds(5));
        EXPECT_GE(red, 60u);
        // Exactly zero: a row that did not fail shows none of the red.
        EXPECT_EQ(RedPixelsOfRow(*list, c.finished), 0u);
        // Hidden before the dialog goes out of scope and the next case shows its own sheet.
        dialog.Hide();
    }
}

TEST_F(ReportPagesTest, TheSheetOfEachKindOfNodeHasItsPage)
{
    struct Case {
        const char* what;
        qel::Node* node;
        std::vector<std::string> titles;
        bool report;
        bool comparison;
    };
    const Case cases[] = {
        {"report generator", reports.get(), {"Report Generator", "View Options", "Description"}, true, false},
        {"comparison", comparisons.get(), {"Comparison", "View Options", "Description"}, false, true},
        {"root", root.get(), {"View Options", "Description"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), c.node, false);
        // Pages of other kinds of node may come before these.
        const auto titles = dialog.PageTitles();
        ASSERT_GE(titles.size(), c.titles.size());
        // Compares only the last titles. For the root, the last two titles must be "View Options"
        // and "Description".
        EXPECT_EQ(std::vector<std::string>(titles.end() - static_cast<std::ptrdiff_t>(c.titles.size()), titles.end()),
                  c.titles);
        // Each of these nodes has at most one of the two pages.
        EXPECT_EQ(dialog.ReportGeneratorPage() != nullptr, c.report);
        EXPECT_EQ(dialog.ComparisonPage() != nullptr, c.comparison);
    }
}

// Shown on the screen, the sheets of both kinds give their lists and
// buttons the room they need: GTK complains of nothing squeezed.
TEST_F(ReportPagesTest, ShownSheetsGiveTheirListsTheirRoom)
{
    ASSERT_TRUE(sondrake::test::GtkDiagnostics::Installed());
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*frame); }, std::chrono::seconds(10)));
    // The predicate never holds, so this just pumps events for 200 ms to let the frame finish
    // settling.
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    for (qel::Node* node : {static_cast<qel::Node*>(reports.get()), static_cast<qel::Node*>(comparisons.get())}) {
        SCOPED_TRACE(node->GetName());
        sondrake::test::GtkDiagnostics diagnostics;
        qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), node, false);
        dialog.Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(dialog); }, std::chrono::seconds(10)));
        // Gives GTK 200 ms after the sheet appears to lay it out and report any squeezed widget.
        PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
        dialog.Hide();
    }
}

TEST_F(ReportPagesTest, TickingANodeTicksItsResultsAndOneUntickedResultMakesItMixed)
{
    // 999999 names no scan. It has no row but stays in the selection all through the test.
    reports->SetEntryIds({s[1], 999999});
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(), false);
    qel::NodePropertiesReportGeneratorPanel* page = dialog.ReportGeneratorPage();
    ASSERT_NE(page, nullptr);
    wxTreeListCtrl& list = *page->GetTree();
    // Report generators are never listed, nor anything below them.
    const std::vector<std::string> rows = {
        "Project [-]",
        "  Spatial [-]",
        "    " + ScanData(s[0]) + " [ ]",
        "    " + ScanData(s[1]) + " [x]",
        "    " + ScanData(s[2]) + " [ ]",
        "    Child [ ]",
        "      " + ScanData(c1) + " [ ]",
        "  Comparisons [ ]",
        "    Comparison Data #" + std::to_string(k1) + " [ ]",
    };
    // Spatial and Project are mixed because only s[1] is ticked. Child has no ticked scan, so it
    // is unticked, and Reports is missing as the comment above says.
    EXPECT_EQ(Rows(list), rows);
    EXPECT_EQ(page->GetSelection(), (std::set<std::uint64_t>{s[1], 999999}));

    // Clicking the mixed node row unticks everything below it.
    ToggleCheckBox(list, "Spatial");
    EXPECT_EQ(Check(list, "Spatial"), "[ ]");
    EXPECT_EQ(Check(list, ScanData(s[1])), "[ ]");
    EXPECT_EQ(page->GetSelection(), (std::set<std::uint64_t>{999999}));

    // Ticking a node ticks its whole subtree, Child included. Project stays mixed because
    // Comparisons is still unticked.
    ToggleCheckBox(list, "Spatial");
    for (const std::string& label : {std::string("Spatial"), ScanData(s[0]), ScanData(s[2]), std::string("Child"),
                                     ScanData(c1)})
        EXPECT_EQ(Check(list, label), "[x]") << label;
    EXPECT_EQ(Check(list, "Project"), "[-]");
    EXPECT_EQ(page->GetSelection(), (std::set<std::uint64_t>{s[0], s[1], s[2], c1, 999999}));

    // Unticking Child's only scan unticks Child, and Spatial turns mixed even though its own three
    // scans are still ticked.
    ToggleCheckBox(list, ScanData(c1));
    EXPECT_EQ(Check(list, "Child"), "[ ]");
    EXPECT_EQ(Check(list, "Spatial"), "[-]");
    EXPECT_EQ(Check(list, ScanData(s[0])), "[x]");
    EXPECT_EQ(page->GetSelection(), (std::set<std::uint64_t>{s[0], s[1], s[2], 999999}));

    ToggleCheckBox(list, "Comparisons");
    EXPECT_EQ(Check(list, "Comparison Data #" + std::to_string(k1)), "[x]");
    // Comparison ids go into the same selection set as scan ids.
    EXPECT_TRUE(page->GetSelection().contains(k1));
}

TEST_F(ReportPagesTest, TheTicksReachTheNodeOnlyOnOk)
{
    reports->SetEntryIds({999999, s[2]});
    {
        // Cancel: the sheet goes without applying.
        qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(),
                                         false);
        // The dialog is destroyed at the end of this block without OK, so the tick on Child must
        // not reach the node.
        ToggleCheckBox(*dialog.ReportGeneratorPage()->GetTree(), "Child");
    }
    EXPECT_EQ(reports->GetEntryIds(), (std::vector<std::uint64_t>{999999, s[2]}));

    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(), false);
    // Ticking Child adds c1, and the second toggle adds s[0].
    ToggleCheckBox(*dialog.ReportGeneratorPage()->GetTree(), "Child");
    ToggleCheckBox(*dialog.ReportGeneratorPage()->GetTree(), ScanData(s[0]));
    EXPECT_EQ(reports->GetEntryIds(), (std::vector<std::uint64_t>{999999, s[2]}));
    // The OK press is sent straight to the dialog's handlers with no pointer, and the sheet
    // applies its pages on it.
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(ok);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    // Ascending; the id that names nothing stays.
    EXPECT_EQ(reports->GetEntryIds(), (std::vector<std::uint64_t>{s[0], s[2], c1, 999999}));
}

TEST_F(ReportPagesTest, TheScanSelectorListsScansOfScanNodesOnly)
{
    // The panel reads and writes this set through the pointer, so the assertions below inspect it
    // directly.
    std::set<std::uint64_t> selection = {n1};
    auto* panel = new qel::ScanSelectorPanel(frame, &project, &selection);
    // Unlike the report page, this list holds Reports and its nested scan node, and has no
    // Comparisons row. The mixed Project shows that parents are derived from the ticked n1.
    const std::vector<std::string> rows = {
        "Project [-]",
        "  Spatial [ ]",
        "    " + Scan(s[0]) + " [ ]",
        "    " + Scan(s[1]) + " [ ]",
        "    " + Scan(s[2]) + " [ ]",
        "    Child [ ]",
        "      " + Scan(c1) + " [ ]",
        "  Reports [x]",
        "    Nested [x]",
        "      " + Scan(n1) + " [x]",
    };
    EXPECT_EQ(Rows(*panel->GetTree()), rows);
    // Unticking Reports removes n1, its only scan, leaving the selection empty.
    ToggleCheckBox(*panel->GetTree(), "Reports");
    EXPECT_TRUE(selection.empty());
    // Project is now unticked, so a toggle ticks every listed scan, five in all.
    ToggleCheckBox(*panel->GetTree(), "Project");
    EXPECT_EQ(selection, (std::set<std::uint64_t>{s[0], s[1], s[2], c1, n1}));
    panel->Destroy();
}

TEST_F(ReportPagesTest, GenerateComparisonNeedsExactlyTwoTickedScans)
{
    DialogScript script;
    // The error box is answered with OK instead of waiting for a person.
    script.Answer("Please select 2 scans to compare", wxID_OK);
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), comparisons.get(),
                                     false);
    qel::NodePropertiesComparisonPanel* page = dialog.ComparisonPage();
    ASSERT_NE(page, nullptr);
    wxTreeListCtrl& list = *page->GetScanSelector()->GetTree();
    // The comparison node itself has no children: no row.
    EXPECT_FALSE(FindRow(list, "Comparisons").IsOk());
    ToggleCheckBox(list, Scan(s[0]));
    ToggleCheckBox(list, Scan(s[1]));
    ToggleCheckBox(list, Scan(c1));
    // Three scans, one more than a comparison takes.
    ASSERT_EQ(page->GetSelection().size(), 3u);

    wxCommandEvent press(wxEVT_BUTTON, page->GetGenerateButton()->GetId());
    press.SetEventObject(page->GetGenerateButton());
    // Pressed through the button's own handlers, so no pointer or shown window is needed.
    page->GetGenerateButton()->ProcessWindowEvent(press);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].message, "Please select 2 scans to compare (Currently selected 3)");
    EXPECT_EQ(script.Shown()[0].title, "Sondrake");
    EXPECT_TRUE(script.Shown()[0].style & wxICON_ERROR);
    EXPECT_EQ(comparisons->GetComparisonIds(), std::vector<std::uint64_t>{k1});
    // The sheet was not ended, so the return code keeps its initial 0.
    EXPECT_EQ(dialog.GetReturnCode(), 0);
    EXPECT_FALSE(dialog.ChangedProject()); // nothing filed
}

TEST_F(ReportPagesTest, TwoTickedScansBecomeAComparisonAndTheSheetEndsWithZero)
{
    const PointerLock pointer;
    DialogScript script;
    // Lets the sheet itself show, so that ShowModal below can run the steps inside its loop.
    script.LetShow("Node Properties");
    // The new name is typed during the steps, to show that the sheet applies its pages when
    // Generate ends it.
    comparisons->SetName("Before");
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), comparisons.get(),
                                     false);
    qel::NodePropertiesComparisonPanel* page = dialog.ComparisonPage();
    ASSERT_NE(page, nullptr);
    wxTreeListCtrl& list = *page->GetScanSelector()->GetTree();
    // Two scans of different nodes, ticked and generated with the mouse.
    ModalSteps steps(dialog, {
        [&] { return IsOnScreen(*page); },
        [&] {
            dialog.DescriptionPage()->NameField()->ChangeValue("After");
            ExpandAll(list);
            return true;
        },
        [&, last = RowPlace()]() mutable { return RowSettled(list, Scan(c1), last); },
        [&] {
            ClickCheckBox(list, Scan(c1));
            return true;
        },
        [&] { return page->GetSelection().size() == 1; },
        [&] {
            ClickCheckBox(list, Scan(s[2]));
            return true;
        },
        [&] { return page->GetSelection().size() == 2; },
        [&] {
            ClickButton(*page->GetGenerateButton());
            return true;
        },
    });
    // Zero is the code the sheet ends with after generating. A timeout would give wxID_ABORT
    // instead.
    EXPECT_EQ(dialog.ShowModal(), 0);
    EXPECT_TRUE(steps.Finished());
    const auto ids = comparisons->GetComparisonIds();
    ASSERT_EQ(ids.size(), 2u);
    const auto made = comparisons->GetComparison(ids.back());
    ASSERT_NE(made, nullptr);
    // c1 was ticked first yet comes second among the entries.
    EXPECT_EQ(made->GetEntryIds(), (std::vector<std::uint64_t>{s[2], c1}));
    // The sheet applied its pages before it ended, and says so.
    EXPECT_EQ(comparisons->GetName(), "After");
    EXPECT_TRUE(dialog.ChangedProject());
    // No message box came up: the sheet was the only dialog.
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "Node Properties");
    EXPECT_EQ(script.Shown()[0].answer, 0);
}

TEST_F(ReportPagesTest, GenerateReportWritesTheTickedResultsWithoutChangingTheNode)
{
    const PointerLock pointer;
    DialogScript script;
    script.LetShow("Report Generator");
    // s[0] is already ticked, so the click on Child below brings the selection to two.
    reports->SetEntryIds({s[0]});
    // A user opens the sheet with a click on the project: a window manager
    // gives a new window of a program the focus only after such input.
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*tree); }));
    {
        wxUIActionSimulator mouse;
        mouse.MouseMove(tree->GetScreenRect().GetPosition() + wxPoint(5, 5));
        PumpEvents();
        mouse.MouseClick();
        PumpEvents();
    }
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(), false);
    dialog.Show();
    qel::NodePropertiesReportGeneratorPanel* page = dialog.ReportGeneratorPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*page); }));
    ExpandAll(*page->GetTree());
    RowPlace last;
    // Clicking before Child's row has settled could hit another row.
    ASSERT_TRUE(PumpUntil([&] { return RowSettled(*page->GetTree(), "Child", last); }));
    ClickCheckBox(*page->GetTree(), "Child");
    ASSERT_TRUE(PumpUntil([&] { return page->GetSelection().size() == 2; }));
    ClickButton(*page->GetGenerateButton());
    // Writing the report may take a while, hence the longer 30-second wait.
    ASSERT_TRUE(PumpUntil([&] { return !NewReports(before).empty(); }, std::chrono::seconds(30)));
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "Report Generator");
    EXPECT_EQ(script.Shown()[0].answer, wxID_OK);

    const auto written = NewReports(before);
    ASSERT_EQ(written.size(), 1u);
    const Document report = ReadDocument(written.front());
    // Each ticked scan appears exactly once, and no other scan appears at all.
    EXPECT_EQ(Count(report.text, "Scan ID: #" + std::to_string(s[0]) + "\n"), 1);
    EXPECT_EQ(Count(report.text, "Scan ID: #" + std::to_string(c1) + "\n"), 1);
    EXPECT_EQ(Count(report.text, "Scan ID: #"), 2);
    EXPECT_NE(report.text.find("Notes: the child's scan\n"), std::string::npos);
    // Two pictures go with the two scans.
    EXPECT_EQ(report.pictures.size(), 2u);
    // Only OK writes the ticks into the node.
    EXPECT_EQ(reports->GetEntryIds(), std::vector<std::uint64_t>{s[0]});
}

// "Generate Report" tells where the report went, and with nothing ticked it
// says so and writes nothing.
TEST_F(ReportPagesTest, GenerateReportSaysWhereTheFileWentAndWithNothingTickedWritesNothing)
{
    // The sink is installed for this test only.
    qel::DocxApplication::SetFailureSink(std::make_shared<qel::WxReportFailureSink>());
    struct RemoveSink {
        // The destructor removes the sink when the test leaves, even after an ASSERT has returned
        // early.
        ~RemoveSink() { qel::DocxApplication::SetFailureSink(nullptr); }
    } removeSink;
    // Presses a button through its handlers, without the pointer.
    const auto press = [](wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    };
    {
        DialogScript script;
        reports->SetEntryIds({});
        qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(),
                                         false);
        press(dialog.ReportGeneratorPage()->GetGenerateButton());
        PumpEvents();
        // With an empty selection the press gives only this message and writes no file.
        EXPECT_EQ(script.Messages(), std::vector<std::string>{"No results are ticked."});
        EXPECT_TRUE(NewReports(before).empty());
    }
    DialogScript script;
    script.LetShow("Report Generator");
    // The information box that reports the path is answered with OK.
    script.Answer("The report was written to:", wxID_OK);
    reports->SetEntryIds({s[0]});
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(), false);
    press(dialog.ReportGeneratorPage()->GetGenerateButton());
    // Two dialogs are expected: the sheet and then the box with the path.
    ASSERT_TRUE(PumpUntil([&] { return script.Shown().size() == 2; }, std::chrono::seconds(30)));
    const auto written = NewReports(before);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "Report Generator");
    // The message ends with the full path of the file that was written.
    EXPECT_EQ(script.Shown()[1].message, "The report was written to:\n" + *written.begin());
    EXPECT_TRUE(script.Shown()[1].style & wxICON_INFORMATION);
}

TEST_F(ReportPagesTest, AReportWithoutTheWordProcessorIsAnErrorAndNoFile)
{
    // While hidden lives, "Word.Application" is registered with nullptr, so report generation has
    // no word processor to use.
    const qel::com::ServerRegistration hidden(u"Word.Application", nullptr);
    DialogScript script;
    script.Answer("An error occurred while trying to generate the report.", wxID_OK);
    reports->SetEntryIds({s[0]});
    qel::NodePropertiesDialog dialog(tree, qel::ApplicationServices::Get(), tree, wxTreeItemId(), reports.get(), false);
    wxButton* button = dialog.ReportGeneratorPage()->GetGenerateButton();
    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
    press.SetEventObject(button);
    button->ProcessWindowEvent(press);
    // One error box comes up, titled with the program's name.
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "Sondrake");
    EXPECT_EQ(script.Shown()[0].message, "An error occurred while trying to generate the report.");
    EXPECT_TRUE(script.Shown()[0].style & wxICON_ERROR);
    // The failure leaves no file behind.
    EXPECT_TRUE(NewReports(before).empty());
    // The page's ticks survive the failure.
    EXPECT_EQ(dialog.ReportGeneratorPage()->GetSelection(), std::set<std::uint64_t>{s[0]});
}

} // namespace
