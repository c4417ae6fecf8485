#include "App/Node/NodeParts.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/DeviceSettings.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Node/TaskNode.hpp"

#include <array>
#include <string>
#include <string_view>

namespace qel {

namespace {

// What a kind of node has of its own, beyond what its bases give it. Rows go
// by type tag: every node class stores its own tag, so the tag names the
// class. A kind without a row has none of these (and the last icon).
struct NodeKindRow {
    std::string_view tag;
    std::string_view icon; // the name of its icon
    bool spatial;          // its analyzer page offers a span
    bool heatMaps;         // its results keep heat maps
};

constexpr std::array kNodeKinds{
    //         tag               icon          spatial heatMaps
    NodeKindRow{"RootNode",       "project",    false,  false},
    NodeKindRow{"Spectral",       "spectral",   false,  false},
    NodeKindRow{"Spatial",        "spatial",    true,   true},
    NodeKindRow{"CombinedNode",   "combined",   false,  true},
    NodeKindRow{"ReportGen",      "reportgen",  false,  false},
    NodeKindRow{"ComparisonNode", "comparison", false,  false},
};

constexpr auto kIconNames = [] {
    std::array<std::string_view, kNodeKinds.size() + 1> names{};
    for (std::size_t i = 0; i < kNodeKinds.size(); ++i)
        names[i] = kNodeKinds[i].icon;
    names.back() = kOtherNodeIcon;
    return names;
}();

template <typename N>
BasicNodeParts<N> FindParts(N& node)
{
    using Parts = BasicNodeParts<N>;
    Parts parts;
    // The device settings are the node's own answer; the other parts come
    // with the node's bases.
    parts.scanner = node.GetScannerSettings();
    parts.analyzer = node.GetAnalyzerSettings();
    parts.scan = dynamic_cast<typename Parts::template Like<ScanNode>*>(&node);
    parts.spectral = dynamic_cast<typename Parts::template Like<ISpectralNode>*>(&node);
    parts.task = dynamic_cast<typename Parts::template Like<TaskNode>*>(&node);
    parts.comparison = dynamic_cast<typename Parts::template Like<ComparisonNode>*>(&node);
    parts.report = dynamic_cast<typename Parts::template Like<ReportGeneratorNode>*>(&node);
    parts.root = dynamic_cast<typename Parts::template Like<RootNode>*>(&node);
    const std::string& tag = node.GetTypeTag();
    for (const NodeKindRow& row : kNodeKinds) {
        if (row.tag == tag) {
            parts.icon = row.icon;
            parts.spatial = row.spatial;
            parts.heatMaps = row.heatMaps;
            break;
        }
    }
    return parts;
}

} // namespace

std::span<const std::string_view> NodeIconNames() noexcept
{
    return kIconNames;
}

NodeParts FindNodeParts(Node& node)
{
    return FindParts(node);
}

ConstNodeParts FindNodeParts(const Node& node)
{
    return FindParts(node);
}

} // namespace qel
