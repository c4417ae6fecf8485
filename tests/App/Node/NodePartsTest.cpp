// What each kind of node holds: the parts the sheet, the menus and the
// project page go by, and what a node keeps under project-wide ids.

#include "App/Node/NodeParts.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/NodeOwner.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Which parts of each kind of node are found: the sheet's pages and the
// writes of its ApplyAll, the menus' items and the tree's icon follow from
// these alone.
TEST(NodeParts, PartsFollowTheNodeKind)
{
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        bool scan;     // scanner, analyzer and peak hold
        bool spatial;  // the analyzer page's span
        bool spectral; // mark peaks; results with spectra and peaks
        bool task;     // runs; results under ids
        bool heatMaps; // results with heat maps
        bool report;
        bool comparison;
        bool root;
        std::string_view icon;
    };
    const Case cases[] = {
        {"spatial", std::make_shared<qel::SpatialNode>(), true, true, false, true, true, false, false, false, "spatial"},
        {"spectral", std::make_shared<qel::SpectralNode>(), true, false, true, true, false, false, false, false, "spectral"},
        {"combined", std::make_shared<qel::CombinedNode>(), true, false, true, true, true, false, false, false, "combined"},
        {"report", std::make_shared<qel::ReportGeneratorNode>(), false, false, false, false, false, true, false, false,
         "reportgen"},
        {"comparison", std::make_shared<qel::ComparisonNode>(), false, false, false, false, false, false, true, false,
         "comparison"},
        {"root", std::make_shared<qel::RootNode>(), false, false, false, false, false, false, false, true, "project"},
        {"unknown", std::make_shared<qel::UnknownNode>(), false, false, false, false, false, false, false, false,
         qel::kOtherNodeIcon},
    };
    int checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qel::NodeParts parts = qel::FindNodeParts(*c.node);
        auto* node = c.node.get();
        EXPECT_EQ(parts.scanner != nullptr, c.scan);
        EXPECT_EQ(parts.analyzer != nullptr, c.scan);
        EXPECT_EQ(parts.scanner, node->GetScannerSettings());
        EXPECT_EQ(parts.analyzer, node->GetAnalyzerSettings());
        EXPECT_EQ(parts.scan, c.scan ? static_cast<qel::ScanNode*>(node) : nullptr);
        EXPECT_EQ(parts.spatial, c.spatial);
        EXPECT_EQ(parts.spectral != nullptr, c.spectral);
        EXPECT_EQ(parts.task, c.task ? static_cast<qel::TaskNode*>(node) : nullptr);
        EXPECT_EQ(parts.heatMaps, c.heatMaps);
        EXPECT_EQ(parts.report, c.report ? static_cast<qel::ReportGeneratorNode*>(node) : nullptr);
        EXPECT_EQ(parts.comparison, c.comparison ? static_cast<qel::ComparisonNode*>(node) : nullptr);
        EXPECT_EQ(parts.root, c.root ? static_cast<qel::RootNode*>(node) : nullptr);
        EXPECT_EQ(parts.icon, c.icon);
        // Every icon a node gives is among the names the windows are told of.
        EXPECT_NE(std::ranges::find(qel::NodeIconNames(), parts.icon), qel::NodeIconNames().end());

        // A const node gives the same parts, read-only.
        const qel::ConstNodeParts read = qel::FindNodeParts(std::as_const(*node));
        EXPECT_EQ(read.scanner, parts.scanner);
        EXPECT_EQ(read.analyzer, parts.analyzer);
        EXPECT_EQ(read.scan, parts.scan);
        EXPECT_EQ(read.spectral, parts.spectral);
        EXPECT_EQ(read.task, parts.task);
        EXPECT_EQ(read.comparison, parts.comparison);
        EXPECT_EQ(read.report, parts.report);
        EXPECT_EQ(read.root, parts.root);
        EXPECT_EQ(read.spatial, parts.spatial);
        EXPECT_EQ(read.heatMaps, parts.heatMaps);
        EXPECT_EQ(read.icon, parts.icon);
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

// An owner that only hands out ids from its own counter.
class CountingOwner final : public qel::INodeOwner {
public:
    std::uint64_t TakeScanDataEntryId() noexcept override { return next++; }
    qel::Project* GetProject() noexcept override { return nullptr; }
    std::uint64_t next = 100;
};

// Files one result or comparison in the node, as its kind keeps them;
// answers its id, or nothing for a node that keeps neither.
std::optional<std::uint64_t> File(qel::Node& node)
{
    if (auto* task = dynamic_cast<qel::TaskNode*>(&node))
        return task->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    if (auto* comparisons = dynamic_cast<qel::ComparisonNode*>(&node))
        return comparisons->AddComparison();
    return std::nullopt;
}

// What a node holds under ids, per kind: task nodes their results,
// comparison nodes their comparisons, the others nothing (a report
// generator names results but holds none). Ids that a sibling took from
// the same counter are none of the node's.
TEST(NodeParts, HeldUnderIdsFollowsTheNodeKind)
{
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        qel::HeldKind kind;
    };
    const Case cases[] = {
        {"spatial", std::make_shared<qel::SpatialNode>(), qel::HeldKind::Results},
        {"spectral", std::make_shared<qel::SpectralNode>(), qel::HeldKind::Results},
        {"combined", std::make_shared<qel::CombinedNode>(), qel::HeldKind::Results},
        {"comparison", std::make_shared<qel::ComparisonNode>(), qel::HeldKind::Comparisons},
        {"report", std::make_shared<qel::ReportGeneratorNode>(), qel::HeldKind::Nothing},
        {"root", std::make_shared<qel::RootNode>(), qel::HeldKind::Nothing},
        {"unknown", std::make_shared<qel::UnknownNode>(), qel::HeldKind::Nothing},
    };
    int checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CountingOwner owner;
        auto root = std::make_shared<qel::RootNode>();
        root->SetProject(&owner);
        c.node->SetParent(root);
        root->AddChild(c.node);
        auto sibling = std::make_shared<qel::SpectralNode>(root);
        root->AddChild(sibling);

        // Ids from one counter, the sibling's between the node's.
        std::vector<std::uint64_t> filed;
        for (int i = 0; i < 3; ++i) {
            if (const auto id = File(*c.node))
                filed.push_back(*id);
            sibling->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        }
        const std::uint64_t foreign = owner.next - 1; // the sibling's last
        if (auto* report = dynamic_cast<qel::ReportGeneratorNode*>(c.node.get()))
            report->SetEntryIds({foreign, 100});

        const qel::Node& node = *c.node;
        EXPECT_EQ(node.GetHeldKind(), c.kind);
        EXPECT_EQ(node.GetHeldIds(), filed);
        EXPECT_EQ(filed.empty(), c.kind == qel::HeldKind::Nothing);

        const qel::HeldItem none = node.FindHeld(foreign);
        EXPECT_EQ(none.result, nullptr);
        EXPECT_EQ(none.comparison, nullptr);
        EXPECT_FALSE(c.node->RemoveHeld(foreign));
        EXPECT_EQ(sibling->GetHeldIds().size(), 3u) << "the sibling keeps its own";

        for (const std::uint64_t id : filed) {
            const qel::HeldItem item = node.FindHeld(id);
            if (c.kind == qel::HeldKind::Results) {
                EXPECT_EQ(item.result, static_cast<const qel::TaskNode&>(node).GetEntry(id));
                EXPECT_NE(item.result, nullptr);
                EXPECT_EQ(item.comparison, nullptr);
            } else {
                EXPECT_EQ(item.comparison, static_cast<const qel::ComparisonNode&>(node).GetComparison(id));
                EXPECT_NE(item.comparison, nullptr);
                EXPECT_EQ(item.result, nullptr);
            }
        }
        if (filed.size() == 3) {
            // The middle one goes, once; the others stay in order.
            EXPECT_TRUE(c.node->RemoveHeld(filed[1]));
            EXPECT_FALSE(c.node->RemoveHeld(filed[1]));
            EXPECT_EQ(node.GetHeldIds(), (std::vector<std::uint64_t>{filed[0], filed[2]}));
            const qel::HeldItem gone = node.FindHeld(filed[1]);
            EXPECT_EQ(gone.result, nullptr);
            EXPECT_EQ(gone.comparison, nullptr);
        }
        root->SetProject(nullptr);
        ++checked;
    }
    EXPECT_EQ(checked, 7);
}

} // namespace
