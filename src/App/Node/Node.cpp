/*
 * Implements the base node of the project tree and the registry that builds nodes from saved data.
 * A node keeps a link to its parent, owns its children through shared_ptr, and takes its owner
 * from the parent when created or re-parented; SetProject pushes an owner through a whole subtree.
 * The base visit hooks do nothing and the base stored-results visit reports an empty map.
 * CreateNode clones a registered prototype for a tag and has it read the body; tags without a
 * prototype become UnknownNode records that keep tag, body and version.
 */
#include "App/Node/Node.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/NodeOwner.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/Base/Error.hpp"

#include <algorithm>

namespace qel {

Node::Node(const std::shared_ptr<Node>& parent)
{
    if (parent) {
        parent_ = parent;
        hadParent_ = true;
        // The owner, and with it the last project identity, is inherited from the parent at
        // construction.
        AttachOwner(parent->owner_);
    }
}

// Only name and description are copied; CloneTree supplies the children.
Node::Node(const Node& source, const std::shared_ptr<Node>& parent) : Node(parent)
{
    name_ = source.name_;
    description_ = source.description_;
}

void Node::DeserializeBody(std::string_view&, const SerializeInfo&) {}

void Node::VisitIds(const IdVisit&) {}

void Node::VisitOverlayReferences(const OverlayReferenceVisit&) {}

void Node::VisitStoredResults(const StoredResultsVisit& visit) const
{
    // A single static empty map serves every node without stored results.
    static const ResultMap none;
    visit(none);
}

void Node::TakeStoredResults(ResultMap) {}

Project* Node::GetProject() const noexcept
{
    return owner_ ? owner_->GetProject() : nullptr;
}

void Node::AttachOwner(INodeOwner* owner) noexcept
{
    owner_ = owner;
    // Detaching (null owner) keeps lastProject_ from the previous owner.
    if (owner)
        lastProject_ = owner->GetProjectIdentity();
}

void Node::SetProject(INodeOwner* project) noexcept
{
    AttachOwner(project);
    // Recurses, so every node in the subtree gets the same owner.
    for (const auto& child : children_)
        child->SetProject(project);
}

void Node::SetName(std::string_view name)
{
    // An empty name falls back to the type's display name, so a comparison node named "" becomes
    // "Comparison Node".
    name_ = name.empty() ? GetDisplayName() : name;
}

void Node::SetParent(const std::shared_ptr<Node>& parent)
{
    Verify(parent != nullptr, "a node's new parent must exist");
    parent_ = parent;
    hadParent_ = true;
    // Only the child's side of the link changes; the parent's children list is left to AddChild
    // and RemoveChild.
    AttachOwner(parent->owner_);
}

void Node::AddChild(std::shared_ptr<Node> child)
{
    // Nothing here rejects a child already present or points its parent back at this node.
    children_.push_back(std::move(child));
}

bool Node::RemoveChild(const std::shared_ptr<Node>& child)
{
    // Children are matched by pointer, and only the first match is removed.
    const auto found = std::find(children_.begin(), children_.end(), child);
    if (found == children_.end())
        return false;
    children_.erase(found);
    return true;
}

const std::shared_ptr<Node>& Node::GetChild(std::size_t index) const
{
    Verify(index < children_.size(), "child index out of range");
    return children_[index];
}

std::shared_ptr<Node> Node::CloneTree(const std::shared_ptr<Node>& newParent) const
{
    // Each child is cloned with the copy as its parent, so the whole new subtree takes its owner
    // from newParent.
    std::shared_ptr<Node> copy = Clone(newParent);
    for (const auto& child : children_)
        copy->AddChild(child->CloneTree(copy));
    return copy;
}

void Node::CopySettingsFrom(const std::shared_ptr<Node>& source)
{
    if (!source)
        return;
    const Node& from = *source;
    // A settings group is copied only when both nodes have it; the assignments clone the
    // parameters.
    if (auto* toScanner = GetScannerSettings(); toScanner && from.GetScannerSettings())
        *toScanner = *from.GetScannerSettings();
    if (auto* toAnalyzer = GetAnalyzerSettings(); toAnalyzer && from.GetAnalyzerSettings())
        *toAnalyzer = *from.GetAnalyzerSettings();
    const auto* fromRoot = dynamic_cast<const RootNode*>(source.get());
    // The inequality check keeps a root from copying defaults onto itself.
    if (auto* toRoot = dynamic_cast<RootNode*>(this); toRoot && fromRoot && toRoot != fromRoot)
        toRoot->CopyScannerDefaultsFrom(*fromRoot);
}

std::size_t Node::RemoveOverlayReferences(const Overlay* overlay)
{
    std::size_t count = 0;
    // A null overlay resets nothing but still walks the subtree, returning 0.
    if (overlay != nullptr)
        VisitOverlayReferences([overlay, &count](std::shared_ptr<Overlay>& reference) {
            if (reference.get() == overlay) {
                reference.reset();
                // Example: two references to the overlay here and one in a child give a result of
                // 3.
                ++count;
            }
        });
    for (const auto& child : children_)
        count += child->RemoveOverlayReferences(overlay);
    return count;
}

// UnknownNode.

std::unique_ptr<Node> UnknownNode::Clone(const std::shared_ptr<Node>& parent) const
{
    // A copy is an ordinary node without a type of its own.
    return std::unique_ptr<Node>(new UnknownNode(*this, parent));
}

const std::string& UnknownNode::GetTypeTag() const
{
    static const std::string tag = "UnknownNode";
    return tag;
}

std::string UnknownNode::Serialize() const
{
    // Without a kept tag the node writes an empty body.
    if (GetUnknownTag().empty())
        return {};
    return SerializeUnknown();
}

void UnknownNode::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    // Older builds write this placeholder with an empty body.
    if (!body.empty())
        DeserializeUnknown(body);
}

void UnknownNode::VisitIds(const IdVisit& visit)
{
    RefileResults(keptResults_, visit);
}

void UnknownNode::VisitOverlayReferences(const OverlayReferenceVisit& visit)
{
    VisitResultOverlays(keptResults_, visit);
}

// The registry.

namespace {
NodeRegistryMap& MutableNodeRegistry()
{
    // A function-local static is built on first use, so registrations made during static
    // initialization in other files find it ready.
    static NodeRegistryMap registry;
    return registry;
}
} // namespace

const NodeRegistryMap& NodeRegistry()
{
    return MutableNodeRegistry();
}

void RegisterNode(std::unique_ptr<Node> prototype)
{
    if (!prototype)
        return;
    std::string tag = prototype->GetTypeTag();
    // try_emplace keeps the first prototype registered under a tag; later ones are dropped.
    MutableNodeRegistry().try_emplace(std::move(tag), std::move(prototype));
}

std::shared_ptr<Node> CreateNode(std::string_view tag, std::string_view body, const SerializeInfo& info)
{
    const auto& registry = NodeRegistry();
    std::string currentTag(tag);
    std::string currentBody(body);
    int version = info.version;
    // Each pass either returns or unwraps one level of a kept UnknownNode.
    for (;;) {
        const auto found = registry.find(currentTag);
        // An unregistered tag is kept whole, with its body and version, for later saving.
        if (found == registry.end()) {
            auto unknown = std::make_shared<UnknownNode>();
            unknown->SetUnknownTag(std::move(currentTag));
            unknown->SetUnknownData(std::move(currentBody));
            unknown->SetUnknownVersion(version);
            return unknown;
        }
        // The prototype is cloned without a parent; the caller attaches the node.
        std::shared_ptr<Node> node = found->second->Clone({});
        std::string_view view(currentBody);
        // The version passed on is that of the current level, which for an unwrapped record is the
        // version it was kept under.
        node->Deserialize(view, SerializeInfo{info.overlays, version});
        VerifyBodyRead(view, version);
        // A kept node of a type registered by now is restored; each step
        // reads a strictly shorter body, so this ends.
        auto* unknown = dynamic_cast<UnknownNode*>(node.get());
        if (!unknown || unknown->GetUnknownTag().empty() || !registry.contains(unknown->GetUnknownTag()))
            return node;
        currentTag = unknown->GetUnknownTag();
        currentBody = unknown->GetUnknownData();
        version = unknown->GetUnknownVersion();
    }
}

namespace {
const NodeRegistration<UnknownNode> registerUnknownNode;
} // namespace

} // namespace qel
