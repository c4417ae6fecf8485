/*
 * Tests for how the result tree model turns a project's node tree into checkable rows for the
 * report list and the scan selector, how a comparison is filed from exactly two selected scans,
 * and how a report generator's sheet writes its ticked ids. The fixture builds one small project
 * in SetUp and keeps the ids of its scans and its comparison. Flatten renders each row as indented
 * label plus check mark, so a whole tree compares as one vector of strings. EndedInError gathers
 * the ids of rows flagged as failed, in tree order. ReportSheetPages and RefusingPage stand in for
 * a sheet's pages handed to ApplyAll.
 */
#include "UIModel/Report/ResultTreeModel.hpp"

#include "GUI/Report/ReportTestSupport.hpp"
#include "SDX/Base/Error.hpp"
#include "UIModel/NodeProperties/NodeSheetApply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::ResultTreeRow;
using qel::RowCheck;

// Root -> Spatial (3 scans) -> Child (1 scan); root -> Empty (a spectral
// node without scans); root -> Reports (report generator) -> Nested (1
// scan); root -> Comparisons (no children, 1 comparison).
class ResultTreeModelTest : public ::testing::Test {
protected:
    // The order of the AddNode calls fixes the child indices used later: Spatial, Empty, Reports
    // and Comparisons are the root's children 0 to 3, so root->GetChild(2) is Reports.
    void SetUp() override
    {
        root = project.GetRootNode();
        root->SetName("Project");
        spatial = AddNode<qel::SpatialNode>(root, "Spatial");
        for (int i = 0; i < 3; ++i)
            s.push_back(AddSpectrum(*spatial));
        child = AddNode<qel::SpectralNode>(spatial, "Child");
        c1 = AddSpectrum(*child);
        AddNode<qel::SpectralNode>(root, "Empty");
        auto reports = AddNode<qel::ReportGeneratorNode>(root, "Reports");
        auto nested = AddNode<qel::SpectralNode>(reports, "Nested");
        n1 = AddSpectrum(*nested);
        comparisons = AddNode<qel::ComparisonNode>(root, "Comparisons");
        k1 = comparisons->AddComparison();
    }

    // Every row as "depth label [check]" in tree order.
    static void Flatten(const ResultTreeRow& row, int depth, std::vector<std::string>& out)
    {
        // Indexed by the row's check cast to int, so the order must follow RowCheck's values:
        // unchecked, ticked, mixed.
        static const char* const marks[] = {"[ ]", "[x]", "[-]"};
        // Two spaces per level, so a scan under Spatial (depth 2) gets four spaces before its
        // label.
        out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + row.label + " " +
                      marks[static_cast<int>(row.check)]);
        for (const ResultTreeRow& child : row.children)
            Flatten(child, depth + 1, out);
    }
    // No tree at all flattens to an empty vector, so the tests can compare a missing tree like any
    // other.
    static std::vector<std::string> Flatten(const std::optional<ResultTreeRow>& rows)
    {
        std::vector<std::string> out;
        if (rows)
            Flatten(*rows, 0, out);
        return out;
    }
    // Builds the label a row is expected to carry, e.g. Id("Scan ", 7) gives "Scan #7".
    std::string Id(const char* format, std::uint64_t id) const
    {
        return std::string(format) + "#" + std::to_string(id);
    }

    // The project owns the node tree and hands out the ids; the pointers below let tests reach
    // particular nodes.
    qel::Project project;
    std::shared_ptr<qel::Node> root;
    std::shared_ptr<qel::SpatialNode> spatial;
    std::shared_ptr<qel::SpectralNode> child;
    std::shared_ptr<qel::ComparisonNode> comparisons;
    // s holds Spatial's three scan ids in creation order; c1 is Child's scan, n1 the scan under
    // Reports/Nested, k1 the comparison.
    std::vector<std::uint64_t> s;
    std::uint64_t c1 = 0, n1 = 0, k1 = 0;
};

// The Reports subtree is left out entirely. With s[0] and s[2] ticked, Spatial is mixed because
// s[1] and Child are not, while Comparisons is ticked because its only comparison is.
TEST_F(ResultTreeModelTest, ReportListHasEveryNodeButReportGeneratorsWithTheirResults)
{
    const std::vector<std::string> expected = {
        "Project [-]",
        "  Spatial [-]",
        "    " + Id("Scan Data ", s[0]) + " [x]",
        "    " + Id("Scan Data ", s[1]) + " [ ]",
        "    " + Id("Scan Data ", s[2]) + " [x]",
        "    Child [ ]",
        "      " + Id("Scan Data ", c1) + " [ ]",
        "  Empty [ ]",
        "  Comparisons [x]",
        "    " + Id("Comparison Data ", k1) + " [x]",
    };
    // An id that names nothing any more changes no row.
    EXPECT_EQ(Flatten(qel::BuildReportListRows(root, {s[0], s[2], k1, 9999})), expected);
}

// The selector keeps the report generator and its nested node, drops the comparison node and
// labels scans "Scan #id"; with an empty selection every row is unticked.
TEST_F(ResultTreeModelTest, ScanSelectorHasScanNodesAndTheNodesAboveThem)
{
    const std::vector<std::string> expected = {
        "Project [ ]",
        "  Spatial [ ]",
        "    " + Id("Scan ", s[0]) + " [ ]",
        "    " + Id("Scan ", s[1]) + " [ ]",
        "    " + Id("Scan ", s[2]) + " [ ]",
        "    Child [ ]",
        "      " + Id("Scan ", c1) + " [ ]",
        "  Empty [ ]",
        "  Reports [ ]",
        "    Nested [ ]",
        "      " + Id("Scan ", n1) + " [ ]",
    };
    EXPECT_EQ(Flatten(qel::BuildScanSelectorRows(root, {})), expected);
    // A lone comparison node, or a report generator without children: no row.
    EXPECT_FALSE(qel::BuildScanSelectorRows(comparisons, {}).has_value());
    // A fresh report generator has no children, so it yields no row either.
    EXPECT_FALSE(qel::BuildScanSelectorRows(std::make_shared<qel::ReportGeneratorNode>(), {}).has_value());
    EXPECT_FALSE(qel::BuildScanSelectorRows(nullptr, {}).has_value());
}

TEST_F(ResultTreeModelTest, ANodeRowIsTickedOnlyWhenEverythingBelowItIs)
{
    // The node's own scans all ticked but its child node's not: mixed, not
    // ticked (the child's rows come after the node's results).
    struct Case {
        const char* what;
        std::set<std::uint64_t> selection;
        const char* project;
        const char* spatial;
        const char* child;
    };
    // Project is mixed in every case with a tick, because n1 under Reports is never ticked.
    // Spatial is ticked only when both its own scans and Child's scan are.
    const Case cases[] = {
        {"nothing", {}, "[ ]", "[ ]", "[ ]"},
        {"own scans only", {s[0], s[1], s[2]}, "[-]", "[-]", "[ ]"},
        {"child only", {c1}, "[-]", "[-]", "[x]"},
        {"all below", {s[0], s[1], s[2], c1}, "[-]", "[x]", "[x]"},
        {"one scan", {s[1]}, "[-]", "[-]", "[ ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = Flatten(qel::BuildScanSelectorRows(root, c.selection));
        // Child is the sixth row: Project, Spatial, Spatial's three scans, then Child.
        ASSERT_GE(rows.size(), 6u);
        EXPECT_EQ(rows[0], std::string("Project ") + c.project);
        EXPECT_EQ(rows[1], std::string("  Spatial ") + c.spatial);
        EXPECT_EQ(rows[5], std::string("    Child ") + c.child);
    }
    // With every scan of the project ticked the project row is ticked too;
    // a node without rows below it never is.
    const auto all = Flatten(qel::BuildScanSelectorRows(spatial, {s[0], s[1], s[2], c1}));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], "Spatial [x]");
    // A node with nothing below combines an empty list of checks, which gives Unchecked.
    EXPECT_EQ(qel::CombinedCheck({}), RowCheck::Unchecked);
}

// The ids of the rows marked as ended in error, in tree order.
void CollectEndedInError(const ResultTreeRow& row, std::vector<std::uint64_t>& out)
{
    // Only the flag matters here, not the row's kind; node rows are expected never to carry it.
    if (row.endedInError)
        out.push_back(row.id);
    for (const ResultTreeRow& child : row.children)
        CollectEndedInError(child, out);
}

std::vector<std::uint64_t> EndedInError(const std::optional<ResultTreeRow>& rows)
{
    std::vector<std::uint64_t> out;
    if (rows)
        CollectEndedInError(*rows, out);
    return out;
}

// A scan whose task failed is marked in both trees, whatever else it holds;
// scans still running or finished, comparisons (even of a failed scan) and
// node rows are not.
TEST_F(ResultTreeModelTest, ScansThatEndedInErrorAreMarkedInBothTrees)
{
    using State = qel::ScanDataState;
    // Looks the scan's entry up among the task node's entries and sets the state on its data.
    const auto setState = [](qel::TaskNode& node, std::uint64_t id, State state) {
        const std::shared_ptr<qel::ScanDataEntry> entry = node.GetEntry(id);
        ASSERT_NE(entry, nullptr);
        entry->data->SetState(state);
    };
    setState(*spatial, s[0], State::Complete);
    setState(*spatial, s[1], State::Failed);
    setState(*spatial, s[2], State::Scanning);
    setState(*child, c1, State::Failed);
    // Child 2 of the root is Reports and its child 0 is Nested; the cast reaches Nested's task
    // entries.
    auto nested = std::dynamic_pointer_cast<qel::TaskNode>(root->GetChild(2)->GetChild(0));
    ASSERT_NE(nested, nullptr);
    setState(*nested, n1, State::Failed);
    // Comparison k1 now holds the failed s[1], yet its row must stay unmarked.
    comparisons->GetComparison(k1)->AddEntry(s[1]);

    // The report list leaves the report generator's subtree out.
    EXPECT_EQ(EndedInError(qel::BuildReportListRows(root, {})), (std::vector<std::uint64_t>{s[1], c1}));
    // Ticking s[1] does not change the marks: they follow the task state alone.
    EXPECT_EQ(EndedInError(qel::BuildScanSelectorRows(root, {s[1]})), (std::vector<std::uint64_t>{s[1], c1, n1}));
    // Nothing failed: nothing marked.
    setState(*spatial, s[1], State::Complete);
    setState(*child, c1, State::Complete);
    setState(*nested, n1, State::Complete);
    EXPECT_TRUE(EndedInError(qel::BuildReportListRows(root, {})).empty());
    EXPECT_TRUE(EndedInError(qel::BuildScanSelectorRows(root, {})).empty());
}

TEST_F(ResultTreeModelTest, OnlyTwoSelectedScansBecomeAComparison)
{
    struct Case {
        std::set<std::uint64_t> selection;
        const char* message;
    };
    // Zero, one and three scans are all refused, and the message gives the current count.
    const Case refused[] = {
        {{}, "Please select 2 scans to compare (Currently selected 0)"},
        {{s[0]}, "Please select 2 scans to compare (Currently selected 1)"},
        {{s[0], s[1], c1}, "Please select 2 scans to compare (Currently selected 3)"},
    };
    int changes = 0;
    // Counts every Changed signal the comparison node raises while the test runs.
    const auto counted = comparisons->Changed.connect([&] { ++changes; });
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        const auto result = qel::GenerateComparison(*comparisons, c.selection);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.message);
    }
    EXPECT_EQ(comparisons->GetComparisonIds(), std::vector<std::uint64_t>{k1});
    // A refused request files nothing and raises no Changed signal.
    EXPECT_EQ(changes, 0);

    // The new comparison takes the id the project's counter is about to hand out.
    const std::uint64_t next = project.PeekScanDataEntryId();
    const auto made = qel::GenerateComparison(*comparisons, {c1, s[0]});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, next);
    EXPECT_EQ(comparisons->GetComparisonIds(), (std::vector<std::uint64_t>{k1, next}));
    const auto comparison = comparisons->GetComparison(next);
    ASSERT_NE(comparison, nullptr);
    // Given as {c1, s[0]}, the entries are expected as s[0] then c1; s[0] was created first.
    EXPECT_EQ(comparison->GetEntryIds(), (std::vector<std::uint64_t>{s[0], c1}));
    EXPECT_EQ(changes, 1);

    // Outside a project there is no counter: an error, nothing filed.
    qel::ComparisonNode loose;
    // A node that belongs to no project has no id counter, so the call throws and files nothing.
    EXPECT_THROW(qel::GenerateComparison(loose, {s[0], s[1]}), qel::Error);
    EXPECT_TRUE(loose.GetComparisonIds().empty());
}

// The sheet's answers for a report generator: only the report selection and
// the texts matter here.
class ReportSheetPages final : public qel::INodeSheetPages {
public:
    // ApplyAll validates and applies these pages; an empty list means there is nothing to refuse.
    std::vector<qel::IApplyable*> ApplyablePages() override { return pages; }
    std::optional<bool> PeakHold() const override { return std::nullopt; }
    bool HasAnalyzerPage() const override { return false; }
    std::string AnalyzerKey() const override { return {}; }
    const qel::AnalyzerParameters* WorkingAnalyzerParameters() const override { return nullptr; }
    std::string NameText() const override { return "Monthly"; }
    void ShowName(std::string_view) override {}
    void SetTreeText(std::string_view) override {}
    std::string DescriptionText() const override { return {}; }
    std::optional<int> MarkPeaks() const override { return std::nullopt; }
    // nullopt stands for a sheet without the report page; an empty vector stands for a page with
    // nothing ticked.
    std::optional<std::vector<std::uint64_t>> ReportSelection() const override { return selection; }

    std::vector<qel::IApplyable*> pages;
    std::optional<std::vector<std::uint64_t>> selection;
};

// Its Validate always fails, so ApplyAll must stop before writing anything to the node.
class RefusingPage final : public qel::IApplyable {
public:
    void Apply() override {}
    std::expected<void, std::string> Validate() const override { return std::unexpected("no"); }
};

TEST(ReportSheetApply, TheTickedIdsBecomeTheNodesListAscendingAndOnce)
{
    qel::ReportGeneratorNode node;
    node.SetEntryIds({40, 2});
    ReportSheetPages pages;

    // A refusing page: nothing is written.
    RefusingPage refusing;
    pages.pages = {&refusing};
    pages.selection = std::vector<std::uint64_t>{9, 3};
    // The failed validation shows as an empty result, and the node keeps {40, 2}.
    EXPECT_FALSE(qel::ApplyAll(pages, node).has_value());
    EXPECT_EQ(node.GetEntryIds(), (std::vector<std::uint64_t>{40, 2}));

    pages.pages.clear();
    // A duplicate 9, a large id and an unsorted order come back sorted and once each; the name
    // from NameText is written as well.
    pages.selection = std::vector<std::uint64_t>{9, 3, 9, 1234567, 5};
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    EXPECT_EQ(node.GetEntryIds(), (std::vector<std::uint64_t>{3, 5, 9, 1234567}));
    EXPECT_EQ(node.GetName(), "Monthly");

    // A sheet without the page leaves the list alone; an empty one clears it.
    pages.selection.reset();
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    // With no report page the four ids from the previous apply remain.
    EXPECT_EQ(node.GetEntryIds().size(), 4u);
    pages.selection = std::vector<std::uint64_t>{};
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    EXPECT_TRUE(node.GetEntryIds().empty());
}

} // namespace
