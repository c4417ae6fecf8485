#pragma once

// What a node holds, answered in one place for everything that goes by the
// kind of node: the property sheet (its pages and the order it writes them
// in), the node and scan menus, the project page and its tree icons.
//
// A new kind of node brings its own class files (class, type tag,
// registration) and one row in the table of kinds in NodeParts.cpp; the
// parts below follow from its bases (TaskNode, ScanNode, ISpectralNode, ...)
// and from that row. What it holds under ids it answers itself
// (Node::GetHeldKind and the questions beside it); a scan node also the
// result a run of it starts (ScanNode::MakeScanResult, which the compiler
// asks of every kind). The row names the kind's icon; the windows map that
// name to their picture (a kind with a picture of its own adds it there).

#include <span>
#include <string_view>
#include <type_traits>

namespace qel {

class ComparisonNode;
class IAnalyzerNode;
class IScannerNode;
class ISpectralNode;
class Node;
class ReportGeneratorNode;
class RootNode;
class ScanNode;
class TaskNode;

// The icon of a node kind without a row of its own (an UnknownNode among
// them).
inline constexpr std::string_view kOtherNodeIcon = "custom";

// The icon of every row of the table of kinds, then kOtherNodeIcon: every
// name a node's parts can give.
std::span<const std::string_view> NodeIconNames() noexcept;

// The parts of one node, looked up once; each is null (false) where the node
// has none. The pointers keep the constness of the node they were found in.
template <typename N>
struct BasicNodeParts {
    template <typename T>
    using Like = std::conditional_t<std::is_const_v<N>, const T, T>;

    Like<IScannerNode>* scanner = nullptr;       // positioner choice: the "Probes" pages
    Like<IAnalyzerNode>* analyzer = nullptr;     // the "Analyzer" page
    Like<ScanNode>* scan = nullptr;              // runs as a scan: "Peak hold"
    Like<ISpectralNode>* spectral = nullptr;     // "Mark peaks"; its results keep spectra and peaks
    Like<TaskNode>* task = nullptr;              // runs; keeps its results under ids
    Like<ComparisonNode>* comparison = nullptr;  // keeps comparisons under ids
    Like<ReportGeneratorNode>* report = nullptr; // the "Report Generator" page
    Like<RootNode>* root = nullptr;              // a Module (a project's root or under it): the "Scanners" page
    bool spatial = false;                        // its analyzer page offers a span
    bool heatMaps = false;                       // its results keep heat maps
    std::string_view icon = kOtherNodeIcon;      // the name of its icon
};

using NodeParts = BasicNodeParts<Node>;
using ConstNodeParts = BasicNodeParts<const Node>;

NodeParts FindNodeParts(Node& node);
ConstNodeParts FindNodeParts(const Node& node);

} // namespace qel
