#pragma once

// What the checkable result trees of the node sheet show, free of windows:
// the report list (every node but report generators, with its scans and
// comparisons) and the scan selector of the comparison page (scan nodes and
// the nodes above them, with their scans). The panels mirror these rows into
// their tree lists; tests read them directly.
//
// Easy to break: a node row's check state is decided only once all rows
// below it exist. Deciding it while its results are appended, before its
// child nodes follow, shows a node as ticked while a child's scans are not.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qel {

class ComparisonNode;
class Node;

enum class RowCheck { Unchecked, Checked, Mixed };

struct ResultTreeRow {
    static constexpr std::uint64_t NoId = ~std::uint64_t{0};

    // A node row holds its node; a result row holds none, but an id.
    std::shared_ptr<Node> node;
    std::uint64_t id = NoId;
    std::string label;
    RowCheck check = RowCheck::Unchecked;
    // A scan row whose scan ended in error (state Failed): the trees mark it
    // in the project page list's red, so it is not taken for a measurement
    // when it is compared or reported.
    bool endedInError = false;
    std::vector<ResultTreeRow> children;

    bool IsResult() const noexcept { return node == nullptr; }
};

// The scan selector's rows from node down: a row for a scan node or a node
// with children, its scans as "Scan #{id}" in ascending order, then its
// children; a scan that ended in error is marked (endedInError). None for a
// node that gets no row (or no node).
std::optional<ResultTreeRow> BuildScanSelectorRows(const std::shared_ptr<Node>& node,
                                                   const std::set<std::uint64_t>& selection);

// The report list's rows from node down: a row for every node, a task
// node's results as "Scan Data #{id}" or a comparison node's comparisons as
// "Comparison Data #{id}" in ascending order (a scan that ended in error
// marked), then every child that is not a report generator (whose subtree is
// left out too).
std::optional<ResultTreeRow> BuildReportListRows(const std::shared_ptr<Node>& node,
                                                 const std::set<std::uint64_t>& selection);

// A node row's state from its children: ticked when all are, unticked when
// none is (or there are none), mixed otherwise.
RowCheck CombinedCheck(const std::vector<ResultTreeRow>& children) noexcept;

// The text shown when "Generate Comparison" is pressed without exactly two
// scans ticked.
std::string SelectTwoScansMessage(std::size_t selected);

// Files a new comparison of the two selected results in the node, in
// ascending id order, emits the node's change signal and answers the new id;
// the message above, and no change, unless exactly two are selected. A node
// outside a project cannot number comparisons, nor one whose project has no
// id left that its file can store: qel::Error.
std::expected<std::uint64_t, std::string> GenerateComparison(ComparisonNode& node,
                                                             const std::set<std::uint64_t>& selection);

} // namespace qel
