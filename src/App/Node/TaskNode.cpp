#include "App/Node/TaskNode.hpp"

#include "App/Node/NodeOwner.hpp"
#include "SDX/Base/Error.hpp"

#include <mutex>

namespace qel {

std::uint64_t TaskNode::AddEntry(std::shared_ptr<IScanData> data, std::shared_ptr<DataViewOptions> options)
{
    INodeOwner* owner = GetOwner();
    Verify(owner != nullptr, "a task node outside a project cannot file results");
    auto entry = std::make_shared<ScanDataEntry>();
    entry->data = std::move(data);
    entry->options = std::move(options);
    std::unique_lock lock(entriesMutex_);
    for (;;) {
        // An id this node holds already (a counter that fell behind its
        // results) is passed over: the id returned is the one filed under.
        const std::uint64_t id = TakeEntryId(*owner);
        if (entries_.try_emplace(id, entry).second)
            return id;
    }
}

std::shared_ptr<ScanDataEntry> TaskNode::GetEntry(std::uint64_t id) const
{
    std::shared_lock lock(entriesMutex_);
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : found->second;
}

std::shared_ptr<IScanData> TaskNode::GetScanData(std::uint64_t id) const
{
    const auto entry = GetEntry(id);
    return entry ? entry->data : nullptr;
}

std::vector<std::uint64_t> TaskNode::GetHeldIds() const
{
    // Scans on worker threads file new results meanwhile.
    std::vector<std::uint64_t> ids;
    const std::shared_lock lock(entriesMutex_);
    ids.reserve(entries_.size());
    for (const auto& entry : entries_)
        ids.push_back(entry.first);
    return ids;
}

bool TaskNode::RemoveEntry(std::uint64_t id)
{
    std::unique_lock lock(entriesMutex_);
    return entries_.erase(id) != 0;
}

void TaskNode::ReplaceEntries(EntryMap entries)
{
    std::unique_lock lock(entriesMutex_);
    // The old entries go with the parameter, after the lock is released.
    entries_.swap(entries);
}

void VisitResultOverlays(const ResultMap& results, const OverlayReferenceVisit& visit)
{
    for (const auto& [id, entry] : results)
        if (auto* spatial = dynamic_cast<ISpatialDataViewOptions*>(entry->options.get()))
            visit(spatial->BoardOverlay);
}

void RefileResults(ResultMap& results, const IdVisit& visit)
{
    ResultMap refiled;
    bool moved = false;
    for (const auto& [id, entry] : results) {
        const std::uint64_t to = visit(id, IdUse::Held);
        moved = moved || to != id;
        refiled.emplace(to, entry);
    }
    if (moved)
        results.swap(refiled);
}

void TaskNode::VisitIds(const IdVisit& visit)
{
    // Exclusive: a result filed by a scan meanwhile must not be lost to a
    // refiled map.
    std::unique_lock lock(entriesMutex_);
    RefileResults(entries_, visit);
}

void TaskNode::VisitOverlayReferences(const OverlayReferenceVisit& visit)
{
    std::shared_lock lock(entriesMutex_);
    VisitResultOverlays(entries_, visit);
}

void TaskNode::VisitStoredResults(const StoredResultsVisit& visit) const
{
    std::shared_lock lock(entriesMutex_);
    visit(entries_);
}

} // namespace qel
