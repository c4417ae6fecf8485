/*
 * Builds the checkable rows of the two result trees by walking a node and its children
 * depth-first. Each node row gets its held ids as sorted leaf rows from AppendResults, then the
 * rows of its children, and only after that its own check state from CombinedCheck. The selection
 * set decides which leaf rows are ticked. GenerateComparison is separate: it checks the selection
 * size, then files the selected ids into a new comparison and signals the change.
 */
#include "UIModel/Report/ResultTreeModel.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/NodeParts.hpp"
#include "App/Node/TaskNode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qel {

namespace {

// The node's results (its scans, or its comparisons) under its row.
void AppendResults(ResultTreeRow& row, const Node& node, std::string_view format,
                   const std::set<std::uint64_t>& selection)
{
    // Sorted here so rows come out in ascending id order whatever order the node hands its ids
    // back in.
    std::vector<std::uint64_t> ids = node.GetHeldIds();
    std::sort(ids.begin(), ids.end());
    for (const std::uint64_t id : ids) {
        ResultTreeRow result;
        result.id = id;
        // The format arrives at run time, so fmt::runtime skips compile-time checking; "Scan #{}"
        // with id 7 gives "Scan #7".
        result.label = fmt::format(fmt::runtime(format), id);
        // A leaf is ticked exactly when its id is in the selection; leaves are never Mixed.
        result.check = selection.contains(id) ? RowCheck::Checked : RowCheck::Unchecked;
        result.endedInError = EndedInError(node.FindHeld(id).result.get());
        row.children.push_back(std::move(result));
    }
}

ResultTreeRow NodeRow(const std::shared_ptr<Node>& node)
{
    ResultTreeRow row;
    row.node = node;
    row.label = node->GetName();
    return row;
}

} // namespace

RowCheck CombinedCheck(const std::vector<ResultTreeRow>& children) noexcept
{
    if (children.empty())
        return RowCheck::Unchecked;
    // Example: children {Checked, Checked} give Checked; {Checked, Unchecked} give Mixed; a Mixed
    // child fails both tests, so its parent is Mixed too.
    const auto all = [&](RowCheck state) {
        return std::all_of(children.begin(), children.end(),
                           [state](const ResultTreeRow& child) { return child.check == state; });
    };
    if (all(RowCheck::Checked))
        return RowCheck::Checked;
    if (all(RowCheck::Unchecked))
        return RowCheck::Unchecked;
    return RowCheck::Mixed;
}

std::optional<ResultTreeRow> BuildScanSelectorRows(const std::shared_ptr<Node>& node,
                                                   const std::set<std::uint64_t>& selection)
{
    if (!node)
        return std::nullopt;
    const bool scan = FindNodeParts(std::as_const(*node)).scan != nullptr;
    // A node with neither a scan part nor children gets no row. A node whose children all yield no
    // rows still gets one, with no children, so it shows Unchecked.
    if (!scan && node->GetChildCount() == 0)
        return std::nullopt;
    ResultTreeRow row = NodeRow(node);
    if (scan)
        AppendResults(row, *node, "Scan #{}", selection);
    for (std::size_t i = 0; i < node->GetChildCount(); ++i) {
        if (auto child = BuildScanSelectorRows(node->GetChild(i), selection))
            row.children.push_back(std::move(*child));
    }
    // The node's own scans and its child node rows count together; one ticked scan beside an
    // unticked child row makes the node Mixed.
    row.check = CombinedCheck(row.children);
    return row;
}

std::optional<ResultTreeRow> BuildReportListRows(const std::shared_ptr<Node>& node,
                                                 const std::set<std::uint64_t>& selection)
{
    if (!node)
        return std::nullopt;
    ResultTreeRow row = NodeRow(node);
    // Unlike the scan selector, every node gets a row here, even one that holds nothing and has no
    // children.
    switch (node->GetHeldKind()) {
    case HeldKind::Results:
        AppendResults(row, *node, "Scan Data #{}", selection);
        break;
    case HeldKind::Comparisons:
        AppendResults(row, *node, "Comparison Data #{}", selection);
        break;
    case HeldKind::Nothing:
        break;
    }
    for (std::size_t i = 0; i < node->GetChildCount(); ++i) {
        const std::shared_ptr<Node>& child = node->GetChild(i);
        // Null children and report generators are skipped along with their whole subtree, so their
        // results never appear in the list.
        if (!child || FindNodeParts(std::as_const(*child)).report != nullptr)
            continue;
        if (auto childRow = BuildReportListRows(child, selection))
            row.children.push_back(std::move(*childRow));
    }
    row.check = CombinedCheck(row.children);
    return row;
}

std::string SelectTwoScansMessage(std::size_t selected)
{
    return fmt::format("Please select 2 scans to compare (Currently selected {})", selected);
}

std::expected<std::uint64_t, std::string> GenerateComparison(ComparisonNode& node,
                                                             const std::set<std::uint64_t>& selection)
{
    // With 0, 1 or 3 ids selected, only the message comes back; no comparison is created and
    // nothing is signalled.
    if (selection.size() != 2)
        return std::unexpected(SelectTwoScansMessage(selection.size()));
    const std::uint64_t id = node.AddComparison();
    const std::shared_ptr<ComparisonData> comparison = node.GetComparison(id);
    // A std::set iterates in ascending order, so the lower id is always added first.
    for (const std::uint64_t entry : selection)
        comparison->AddEntry(entry);
    // Signalled once, after both entries are in, so listeners never see a half-filled comparison.
    node.Changed();
    return id;
}

} // namespace qel
