#pragma once

#include "SDX/Base/ChangeSignal.hpp"
#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/Node.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qel {

// One comparison: the stored results it compares (by project-wide id) and
// the options of the comparison view.
class ComparisonData final {
public:
    // Creation time now, no ids, default options.
    ComparisonData();
    ComparisonData(const ComparisonData&) = delete;
    ComparisonData& operator=(const ComparisonData&) = delete;

    // Inserts the id; emits Changed when it was new.
    void AddEntry(std::uint64_t id);
    // Ascending.
    std::vector<std::uint64_t> GetEntryIds() const;
    // 100-ns ticks since 1970-01-01 UTC.
    std::int64_t GetTime() const noexcept { return time_; }
    // Empty after reading options that are not comparison options.
    const std::shared_ptr<ComparisonDataViewOptions>& GetViewOptions() const noexcept { return options_; }

    ChangeSignal Changed;

private:
    friend class ComparisonNode;

    std::set<std::uint64_t> entryIds_;
    std::int64_t time_ = 0;
    std::shared_ptr<ComparisonDataViewOptions> options_;
};

// Holds comparisons of stored results ("ComparisonNode", shown as
// "Comparison Node"). Comparison ids come from the project's result-id
// counter, so they never collide with result ids. Used on the GUI thread.
//
// Body: u64 count, then per comparison in ascending id order: u64 id, u64 id
// count, the compared ids ascending (u64), u64 creation time, typed "CompDV"
// options (two empty strings when none).
class ComparisonNode final : public Node {
public:
    explicit ComparisonNode(const std::shared_ptr<Node>& parent = {}) : Node(parent) {}

    // A copy has name and description only: no comparisons.
    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    std::string_view GetDisplayName() const override { return "Comparison Node"; }

    // Takes the next id from the project's counter (the node must belong to a
    // project) and files a new, empty comparison under it; ids the node holds
    // already are passed over. Throws qel::Error (kNoEntryIdLeft), filing
    // nothing, once the counter has no id left that a save can store.
    std::uint64_t AddComparison();
    std::shared_ptr<ComparisonData> GetComparison(std::uint64_t id) const;
    bool RemoveComparison(std::uint64_t id);
    std::vector<std::uint64_t> GetComparisonIds() const;

    // Held under ids: the comparisons.
    HeldKind GetHeldKind() const noexcept override { return HeldKind::Comparisons; }
    std::vector<std::uint64_t> GetHeldIds() const override { return GetComparisonIds(); }
    HeldItem FindHeld(std::uint64_t id) const override { return {.result = nullptr, .comparison = GetComparison(id)}; }
    bool RemoveHeld(std::uint64_t id) override { return RemoveComparison(id); }

    // The comparisons' ids as held, the results they compare as named; the
    // comparisons' view overlays.
    void VisitIds(const IdVisit& visit) override;
    void VisitOverlayReferences(const OverlayReferenceVisit& visit) override;

    // Emitted by the node's editors after they added comparisons.
    ChangeSignal Changed;

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    ComparisonNode(const ComparisonNode& source, const std::shared_ptr<Node>& parent) : Node(source, parent) {}

    std::map<std::uint64_t, std::shared_ptr<ComparisonData>> comparisons_;
};

} // namespace qel
