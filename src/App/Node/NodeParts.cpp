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
    int icon;      // index into the project tree's node icons
    bool spatial;  // its analyzer page offers a span
    bool heatMaps; // its results keep heat maps
};

// Icon 4 ("immunity") is loaded with the others but belongs to no kind.
constexpr std::array kNodeKinds{
    //         tag               icon  spatial heatMaps
    NodeKindRow{"RootNode",       0,   false,  false},
    NodeKindRow{"Spectral",       1,   false,  false},
    NodeKindRow{"Spatial",        2,   true,   true},
    NodeKindRow{"CombinedNode",   3,   false,  true},
    NodeKindRow{"ReportGen",      5,   false,  false},
    NodeKindRow{"ComparisonNode", 6,   false,  false},
};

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

NodeParts FindNodeParts(Node& node)
{
    return FindParts(node);
}

ConstNodeParts FindNodeParts(const Node& node)
{
    return FindParts(node);
}

} // namespace qel
