#pragma once

#include "App/Node/NodeOwner.hpp"
#include "SDX/Base/Serialization.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How a node has a project-wide id: it holds what the id stands for (a
// result, a comparison, a result kept with a node of an unknown kind), or it
// names an id held elsewhere (a result a comparison compares or a report
// lists, which may be gone since).
enum class IdUse : std::uint8_t { Held, Named };

// Sees one id of a node and answers the id it is filed under from then on:
// the same id for a walk that only looks. For a named id it may answer
// kNoScanDataEntry: the node then names it no more (a reference that would
// name something else where the node goes); an id that is kNoScanDataEntry
// already stays.
using IdVisit = std::function<std::uint64_t(std::uint64_t id, IdUse use)>;
// Sees one overlay reference of a node; it may clear the reference.
using OverlayReferenceVisit = std::function<void(std::shared_ptr<Overlay>& reference)>;
// Sees the results stored with a node.
using StoredResultsVisit = std::function<void(const ResultMap& results)>;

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

    // The node's own part of the project's walks (the project goes through
    // the tree and asks each node; no walk asks for a node's class). A new
    // kind of node that holds or names ids, keeps overlay references or
    // stores results overrides these, and every walk sees them. A visit
    // must not reach back into the node: it may run under the node's lock.
    //
    // Every id the node holds or names, each refiled under the id visit
    // answers (collecting what a tree holds or names, renumbering a subtree
    // that joins a project). Default: none.
    virtual void VisitIds(const IdVisit& visit);
    // Every overlay reference the node itself keeps: its scanner settings',
    // the root's defaults', those of the view options of its stored results
    // and of its comparisons. Default: none.
    virtual void VisitOverlayReferences(const OverlayReferenceVisit& visit);
    // The results stored with the node in the project file (a task node's,
    // those kept with a node of an unknown kind), under the lock that guards
    // them. Default: an empty map.
    virtual void VisitStoredResults(const StoredResultsVisit& visit) const;
    // Takes the results read with the node from the project file. Default:
    // they are dropped (only task nodes and unknown nodes store results).
    virtual void TakeStoredResults(ResultMap results);

    // The project holding the tree; null outside one.
    Project* GetProject() const noexcept;
    // What the node takes from that project (its id counter); null outside one.
    INodeOwner* GetOwner() const noexcept { return owner_; }
    // Sets the project of this node and of every descendant (a Project
    // converts to its INodeOwner).
    void SetProject(INodeOwner* project) noexcept;
    // The project the node was last part of: its own while in a tree, the
    // one it was cut out of (or that closed under it) after; kNoProject when
    // it never was in one. Set with the project, kept when that is cleared.
    ProjectIdentity GetLastProject() const noexcept { return lastProject_; }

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
    // Whether the node was ever placed under a parent (made with one, or
    // given one). A project's own root never is; every other node of a tree
    // is, a Module among them, and stays so once cut out or once its parent
    // has gone: that tells a cut node from a project's root.
    bool HasHadParent() const noexcept { return hadParent_; }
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

    // Clears every reference to overlay held by this subtree (each node's
    // VisitOverlayReferences) without firing change signals; answers how
    // many there were.
    std::size_t RemoveOverlayReferences(const Overlay* overlay);

protected:
    explicit Node(const std::shared_ptr<Node>& parent = {});
    // For Clone: copies name and description, places the node under parent.
    Node(const Node& source, const std::shared_ptr<Node>& parent);

    // Reads the body. Default: nothing.
    virtual void DeserializeBody(std::string_view& body, const SerializeInfo& info);

private:
    // Takes the owner and remembers its project.
    void AttachOwner(INodeOwner* owner) noexcept;

    INodeOwner* owner_ = nullptr;
    ProjectIdentity lastProject_ = kNoProject;
    std::uintptr_t treeItem_ = 0;
    std::string name_;
    std::string description_;
    std::weak_ptr<Node> parent_;
    bool hadParent_ = false;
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

    // The results read with the node.
    const ResultMap& GetKeptResults() const noexcept { return keptResults_; }
    void KeepResults(ResultMap results) noexcept { keptResults_ = std::move(results); }

    // The kept results: held ids, their views' overlays, stored with the node.
    void VisitIds(const IdVisit& visit) override;
    void VisitOverlayReferences(const OverlayReferenceVisit& visit) override;
    void VisitStoredResults(const StoredResultsVisit& visit) const override { visit(keptResults_); }
    void TakeStoredResults(ResultMap results) override { KeepResults(std::move(results)); }

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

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
