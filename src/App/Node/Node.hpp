#pragma once

#include "SDX/Base/Serialization.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel {

class ComparisonData;
class IAnalyzerNode;
class IScannerNode;
class INodeOwner;
class Overlay;
class Project;
struct ScanDataEntry;

// What a node holds under project-wide ids. The ids of results and of
// comparisons come from the project's one counter, so they never collide.
enum class HeldKind : std::uint8_t {
    Nothing,     // holds nothing under ids
    Results,     // a task node: the results of its runs
    Comparisons, // a comparison node: its comparisons
};

// Stored results by id, in ascending id order.
using ResultMap = std::map<std::uint64_t, std::shared_ptr<ScanDataEntry>>;

// What one held id stands for: a result or a comparison, both empty for an
// id the node does not hold.
struct HeldItem {
    std::shared_ptr<ScanDataEntry> result;
    std::shared_ptr<ComparisonData> comparison;
};

// A node of a project tree: a name and description, a weak reference to its
// parent, shared references to its children in display order, and a plain
// pointer to the project that owns the tree (null for registry prototypes
// and nodes still being read). The pointer is held as the project's
// INodeOwner: nodes need nothing of the project class above them. Node
// classes are stored in the project file by type tag through a registry of
// their own (NodeRegistry), like the typed objects of
// SDX/Base/Serialization.hpp.
//
// Nodes are created, changed, copied and destroyed on the GUI thread only.
// Their identity matters (views, tasks and the tree control point at them),
// so they are never copied by value: Clone and CloneTree make new nodes.
class Node {
public:
    virtual ~Node() = default;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // A new node of the same class without children under parent (which may
    // be empty); it takes the parent's project. Each class states what else
    // it carries over; the base copies name and description.
    virtual std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const = 0;
    virtual const std::string& GetTypeTag() const = 0;
    // The body stored in the project file. Default: empty.
    virtual std::string Serialize() const { return {}; }
    // Reads a body; the cursor moves past what was read.
    void Deserialize(std::string_view& body, const SerializeInfo& info) { DeserializeBody(body, info); }
    void Deserialize(const std::string& body, const SerializeInfo& info)
    {
        std::string_view view(body);
        DeserializeBody(view, info);
    }
    // Shown for a node without a name of its own.
    virtual std::string_view GetDisplayName() const { return "Node"; }

    // The positioner and analyzer choices of a scan node; null for a node
    // that carries none. Callers that only read or change the device
    // settings reach them here instead of asking for the node's class.
    virtual IScannerNode* GetScannerSettings() noexcept { return nullptr; }
    virtual const IScannerNode* GetScannerSettings() const noexcept { return nullptr; }
    virtual IAnalyzerNode* GetAnalyzerSettings() noexcept { return nullptr; }
    virtual const IAnalyzerNode* GetAnalyzerSettings() const noexcept { return nullptr; }

    // What the node holds under ids; the project page (its list and view),
    // the result trees, the report, the scan menu and the project's id walks
    // go by these instead of asking for the node's class. Nothing for a node
    // that holds nothing (the defaults below).
    virtual HeldKind GetHeldKind() const noexcept { return HeldKind::Nothing; }
    // The held ids, ascending, each once.
    virtual std::vector<std::uint64_t> GetHeldIds() const { return {}; }
    virtual HeldItem FindHeld(std::uint64_t /*id*/) const { return {}; }
    // Forgets what the id stands for; false when the node did not hold it.
    virtual bool RemoveHeld(std::uint64_t /*id*/) { return false; }

    // The project holding the tree; null outside one.
    Project* GetProject() const noexcept;
    // What the node takes from that project (its id counter); null outside one.
    INodeOwner* GetOwner() const noexcept { return owner_; }
    // Sets the project of this node and of every descendant (a Project
    // converts to its INodeOwner).
    void SetProject(INodeOwner* project) noexcept;

    // The handle of the project panel's tree item showing this node; 0 = none.
    std::uintptr_t GetTreeItem() const noexcept { return treeItem_; }
    void SetTreeItem(std::uintptr_t item) noexcept { treeItem_ = item; }

    const std::string& GetName() const noexcept { return name_; }
    // An empty name stores the display name instead.
    void SetName(std::string_view name);
    const std::string& GetDescription() const noexcept { return description_; }
    void SetDescription(std::string_view description) { description_ = description; }

    // Empty for the root, a detached node, or when the parent has gone.
    std::shared_ptr<Node> GetParent() const { return parent_.lock(); }
    // Stores the weak reference and takes the parent's project. The parent
    // must not be empty.
    void SetParent(const std::shared_ptr<Node>& parent);
    // Appends a child; the caller sets the child's parent.
    void AddChild(std::shared_ptr<Node> child);
    // Removes the first child that is this object; the others keep their order.
    bool RemoveChild(const std::shared_ptr<Node>& child);
    std::size_t GetChildCount() const noexcept { return children_.size(); }
    // index must be below GetChildCount.
    const std::shared_ptr<Node>& GetChild(std::size_t index) const;

    // A deep copy of this node and its subtree under newParent. Copies start
    // with tree item 0; task nodes come without results and comparison nodes
    // without comparisons, so no stored id is ever held twice.
    std::shared_ptr<Node> CloneTree(const std::shared_ptr<Node>& newParent) const;

    // Copies device settings from source where both nodes have them: scanner
    // key, kind, parameters and overlay; analyzer key and parameters; the root
    // node's scanner defaults. Names, children, results and the run options
    // stay as they are.
    void CopySettingsFrom(const std::shared_ptr<Node>& source);

    // Clears every reference to overlay held by this subtree (scanner
    // settings, the root's defaults, the view options of stored results and
    // comparisons) without firing change signals; answers how many there were.
    std::size_t RemoveOverlayReferences(const Overlay* overlay);

protected:
    explicit Node(const std::shared_ptr<Node>& parent = {});
    // For Clone: copies name and description, places the node under parent.
    Node(const Node& source, const std::shared_ptr<Node>& parent);

    // Reads the body. Default: nothing.
    virtual void DeserializeBody(std::string_view& body, const SerializeInfo& info);
    // Clears this node's own references to overlay (not its children's).
    virtual std::size_t ClearOverlayReferences(const Overlay* overlay);

private:
    INodeOwner* owner_ = nullptr;
    std::uintptr_t treeItem_ = 0;
    std::string name_;
    std::string description_;
    std::weak_ptr<Node> parent_;
    std::vector<std::shared_ptr<Node>> children_;
};

// Stands for a node whose type this build does not register (a newer
// build's, or a damaged tag). Its name, description and children are kept
// like those of any node; so are the tag and body it was read with, which it
// writes back wrapped (tag, body, format version) under its own tag
// "UnknownNode", so that a build that knows the type restores the real node.
// The results stored with it are kept as read and written back with it; it
// is no task node, so nothing lists, runs or changes them (only a removed
// overlay's references are cleared, as everywhere).
class UnknownNode final : public Node, public IUnknownDeserialized {
public:
    explicit UnknownNode(const std::shared_ptr<Node>& parent = {}) : Node(parent) {}

    // A copy keeps name and description only: no kept type, no results.
    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    // Empty when nothing was kept; else the wrapped tag, body and version.
    std::string Serialize() const override;

    // The results read with the node (the project reader and writer).
    const ResultMap& GetKeptResults() const noexcept { return keptResults_; }
    void KeepResults(ResultMap results) noexcept { keptResults_ = std::move(results); }

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
    std::size_t ClearOverlayReferences(const Overlay* overlay) override;

private:
    UnknownNode(const UnknownNode& source, const std::shared_ptr<Node>& parent) : Node(source, parent) {}

    ResultMap keptResults_;
};

// The process-wide map from node type tag to prototype, filled by static
// initialisers before main (NodeRegistration) and only read afterwards.
using NodeRegistryMap = std::unordered_map<std::string, std::unique_ptr<Node>>;
const NodeRegistryMap& NodeRegistry();

// Enters a prototype under its tag; the first registration of a tag wins.
void RegisterNode(std::unique_ptr<Node> prototype);

// Registers a default-constructed T (no parent, no project) at static
// initialisation:  const qel::NodeRegistration<qel::RootNode> registration;
template <typename T>
struct NodeRegistration {
    NodeRegistration() { RegisterNode(std::make_unique<T>()); }
};

// A new node made from a stored tag and body: a clone of the registered
// prototype that read the body, or an UnknownNode keeping tag, body and
// info's version when the tag is not registered. A stored UnknownNode whose
// kept tag is registered by now comes back as the real class.
std::shared_ptr<Node> CreateNode(std::string_view tag, std::string_view body, const SerializeInfo& info);

} // namespace qel
