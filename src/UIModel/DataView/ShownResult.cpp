/*
 * Keeps weak notes of what a scan view shows so they can be judged later against the project as it
 * is then. Each Show method resets the notes, then records the node, the id and the shown objects.
 * Judge compares the notes with what the node and project hold now, by object identity.
 * IsInProjectTree serves both Judge and NodeToKeep, so a node out of the tree clears the view
 * whatever it showed.
 */
#include "UIModel/DataView/ShownResult.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Project.hpp"

#include <algorithm>

namespace qel {

bool IsInProjectTree(const Project& project, const Node& node)
{
    const Node* at = &node;
    // Keeps each parent alive while its children are looked at.
    std::shared_ptr<const Node> held;
    for (;;) {
        std::shared_ptr<const Node> parent = at->GetParent();
        // At the top: only the project's own root counts, because the top node of a detached
        // subtree has no parent either.
        if (parent == nullptr)
            return at == project.GetRootNode().get();
        bool listed = false;
        // The node counts only if its parent still lists this very object among its children.
        for (std::size_t i = 0; i < parent->GetChildCount() && !listed; ++i)
            listed = parent->GetChild(i).get() == at;
        if (!listed)
            return false;
        held = std::move(parent);
        at = held.get();
    }
}

// Assigning a fresh object first drops the kind, id, objects and compared list of any earlier
// show.
void ShownResult::ShowNothing(const std::shared_ptr<Node>& node)
{
    *this = ShownResult{};
    node_ = node;
    // A dead weak pointer and an empty one both lock to null, so this flag tells a node that has
    // died from never having had one.
    hadNode_ = node != nullptr;
}

void ShownResult::ShowEntry(const std::shared_ptr<Node>& node, std::uint64_t id,
                            const std::shared_ptr<ScanDataEntry>& entry)
{
    ShowNothing(node);
    // A null entry leaves the view showing nothing, still noting the node.
    if (entry == nullptr)
        return;
    kind_ = Kind::Entry;
    id_ = id;
    entry_ = entry;
}

void ShownResult::ShowComparison(const std::shared_ptr<Node>& node, std::uint64_t id,
                                 const std::shared_ptr<ComparisonData>& comparison, const Project& project)
{
    ShowNothing(node);
    if (comparison == nullptr)
        return;
    kind_ = Kind::Comparison;
    id_ = id;
    comparison_ = comparison;
    // A compared id the project does not hold is drawn by no curve: only
    // the results found now can go.
    for (const std::uint64_t compared : comparison->GetEntryIds())
        if (std::shared_ptr<ScanDataEntry> entry = project.FindScanDataEntry(compared))
            compared_.emplace_back(compared, entry);
}

ShownResult::Step ShownResult::Judge(const Project& project) const
{
    const std::shared_ptr<Node> node = node_.lock();
    // No live node: clear when there was one or something was shown; an empty view that was given
    // no node stays as it is.
    if (node == nullptr)
        return hadNode_ || kind_ != Kind::Nothing ? Step::Clear : Step::Keep;
    if (!IsInProjectTree(project, *node))
        return Step::Clear;
    switch (kind_) {
    case Kind::Nothing:
        return Step::Keep;
    case Kind::Entry: {
        const std::shared_ptr<ScanDataEntry> held = node->FindHeld(id_).result;
        if (held == nullptr)
            return Step::Clear;
        // Same id but another object means the result was replaced, so the id is shown again
        // rather than cleared.
        return held == entry_.lock() ? Step::Keep : Step::Reshow;
    }
    case Kind::Comparison: {
        const std::shared_ptr<ComparisonData> held = node->FindHeld(id_).comparison;
        if (held == nullptr)
            return Step::Clear;
        if (held != comparison_.lock())
            return Step::Reshow;
        // Each compared result must still be found under its id and be the same object; an empty
        // list keeps.
        const bool comparedStayed = std::all_of(compared_.begin(), compared_.end(), [&](const auto& compared) {
            const std::shared_ptr<ScanDataEntry> now = project.FindScanDataEntry(compared.first);
            return now != nullptr && now == compared.second.lock();
        });
        return comparedStayed ? Step::Keep : Step::Reshow;
    }
    }
    // Reached only for a kind value outside the enum.
    return Step::Clear;
}

std::shared_ptr<Node> ShownResult::NodeToKeep(const Project& project) const
{
    std::shared_ptr<Node> node = node_.lock();
    if (node != nullptr && IsInProjectTree(project, *node))
        return node;
    return nullptr;
}

} // namespace qel
