#pragma once

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/Node.hpp"
#include "SDX/App/Data/ScanData.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace qel {

class Task;

// One stored result of a task node: the scan data and the view options it
// is shown with (empty when none were stored).
struct ScanDataEntry {
    std::shared_ptr<IScanData> data;
    std::shared_ptr<DataViewOptions> options;
};

// Whether entry holds a scan that ended in error (state Failed); false for
// no entry or an entry without data.
inline bool EndedInError(const ScanDataEntry* entry)
{
    return entry != nullptr && entry->data != nullptr && entry->data->GetState() == ScanDataState::Failed;
}

// For the visits of a node that keeps results (the caller holds whatever
// guards them): the overlay reference of every result's spatial view
// options; every result's id as held, each result refiled under the id
// visit answers.
void VisitResultOverlays(const ResultMap& results, const OverlayReferenceVisit& visit);
void RefileResults(ResultMap& results, const IdVisit& visit);

// A node that can be run: it makes a task and keeps every result its runs
// produced under project-wide ids, in ascending id order.
//
// The entry map has its own reader/writer lock: the GUI thread walks it
// (scan list, reports, saving) under the shared lock and changes it under
// the exclusive one. The lock guards the map only; tasks and views reach the
// results through their own shared pointers and the scan data's own lock.
class TaskNode : public Node {
public:
    using EntryMap = ResultMap;

    // Makes the task that runs this node, files its new result and writes
    // the result's id through entryId (when not null). Throws qel::Error when
    // a device is missing; nothing is filed then.
    virtual std::unique_ptr<Task> MakeTask(std::uint64_t* entryId) = 0;

    // Takes the next id from the project's counter (the node must belong to
    // a project) and files a new entry under it. An id the node holds
    // already keeps its entry and the next one is taken: the id answered is
    // always the new entry's. Throws qel::Error (kNoEntryIdLeft), filing
    // nothing, once the counter has no id left that a save can store.
    std::uint64_t AddEntry(std::shared_ptr<IScanData> data, std::shared_ptr<DataViewOptions> options);
    // Empty for an id this node does not hold.
    std::shared_ptr<ScanDataEntry> GetEntry(std::uint64_t id) const;
    std::shared_ptr<IScanData> GetScanData(std::uint64_t id) const;
    bool RemoveEntry(std::uint64_t id);

    // Held under ids: the results, copied under the entries lock.
    HeldKind GetHeldKind() const noexcept override { return HeldKind::Results; }
    std::vector<std::uint64_t> GetHeldIds() const override;
    HeldItem FindHeld(std::uint64_t id) const override { return {.result = GetEntry(id), .comparison = nullptr}; }
    bool RemoveHeld(std::uint64_t id) override { return RemoveEntry(id); }

    // Replaces every entry at once.
    void ReplaceEntries(EntryMap entries);

    // The entries: held ids, their views' overlays, stored with the node.
    void VisitIds(const IdVisit& visit) override;
    void VisitOverlayReferences(const OverlayReferenceVisit& visit) override;
    void VisitStoredResults(const StoredResultsVisit& visit) const override;
    void TakeStoredResults(ResultMap results) override { ReplaceEntries(std::move(results)); }

    // For walks over all entries: hold GetEntriesMutex() shared meanwhile.
    const EntryMap& GetEntriesMap() const noexcept { return entries_; }
    std::shared_mutex& GetEntriesMutex() const noexcept { return entriesMutex_; }

    // How a continuous run treats the previous pass; not stored in the file.
    RepeatingBehavior GetRepeatingBehavior() const noexcept { return repeatingBehavior_; }
    void SetRepeatingBehavior(RepeatingBehavior behavior) noexcept { repeatingBehavior_ = behavior; }

protected:
    explicit TaskNode(const std::shared_ptr<Node>& parent) : Node(parent) {}
    // For Clone: name, description and repeating behaviour; no entries.
    TaskNode(const TaskNode& source, const std::shared_ptr<Node>& parent)
        : Node(source, parent), repeatingBehavior_(source.repeatingBehavior_)
    {
    }

private:
    EntryMap entries_;
    mutable std::shared_mutex entriesMutex_;
    RepeatingBehavior repeatingBehavior_ = RepeatingBehavior::Overwrite;
};

} // namespace qel
