/*
 * Keeps one node's comparisons as a map from comparison id to a shared ComparisonData record, each
 * holding a set of compared result ids, a creation time and view options. AddComparison numbers
 * new comparisons from the owning project's counter. Serialize and DeserializeBody write and read
 * the map in ascending id order, in matching field order. VisitIds lets the project renumber both
 * the held comparison ids and the result ids they name, and VisitOverlayReferences lets it clear
 * removed overlays from the view options.
 */
#include "App/Node/ComparisonNode.hpp"

#include "App/Node/NodeOwner.hpp"
#include "App/Node/StoredCount.hpp"
#include "SDX/Base/Error.hpp"

#include <chrono>
#include <string>

namespace qel {

namespace {

// duration_cast truncates toward zero, so 1.57 µs past the epoch gives 15 ticks.
std::int64_t TicksSince1970()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The smallest comparison record: id, count, time and an empty typed object.
constexpr std::size_t kMinRecordSize = 8 + 8 + 8 + 8;

} // namespace

// Every record starts with the current time; DeserializeBody overwrites it with the stored one.
ComparisonData::ComparisonData()
    : time_(TicksSince1970()), options_(std::make_shared<ComparisonDataViewOptions>())
{
}

void ComparisonData::AddEntry(std::uint64_t id)
{
    // set::insert reports whether the id was new, so adding an id twice emits Changed once.
    if (entryIds_.insert(id).second)
        Changed();
}

std::vector<std::uint64_t> ComparisonData::GetEntryIds() const
{
    // A std::set iterates in ascending order, which gives the promised order.
    return {entryIds_.begin(), entryIds_.end()};
}

std::unique_ptr<Node> ComparisonNode::Clone(const std::shared_ptr<Node>& parent) const
{
    // The private copy constructor passes only the Node part on, so comparisons_ stays empty in
    // the copy.
    return std::unique_ptr<Node>(new ComparisonNode(*this, parent));
}

const std::string& ComparisonNode::GetTypeTag() const
{
    // The registry files the prototype under this tag and CreateNode finds saved nodes by it, so
    // changing it stops saved comparison nodes from loading as this type.
    static const std::string tag = "ComparisonNode";
    return tag;
}

std::uint64_t ComparisonNode::AddComparison()
{
    INodeOwner* owner = GetOwner();
    Verify(owner != nullptr, "a comparison node outside a project cannot number comparisons");
    // One record is made before the loop and reused on every retry, so skipped ids cost no
    // allocation.
    auto comparison = std::make_shared<ComparisonData>();
    for (;;) {
        // As for results: an id held already is passed over, never answered.
        const std::uint64_t id = TakeEntryId(*owner);
        // try_emplace leaves a held id's record untouched and reports false, so the loop takes the
        // next id.
        if (comparisons_.try_emplace(id, comparison).second)
            return id;
    }
}

std::shared_ptr<ComparisonData> ComparisonNode::GetComparison(std::uint64_t id) const
{
    const auto found = comparisons_.find(id);
    // An unknown id yields null rather than an empty record.
    return found == comparisons_.end() ? nullptr : found->second;
}

bool ComparisonNode::RemoveComparison(std::uint64_t id)
{
    return comparisons_.erase(id) != 0;
}

std::vector<std::uint64_t> ComparisonNode::GetComparisonIds() const
{
    std::vector<std::uint64_t> ids;
    ids.reserve(comparisons_.size());
    for (const auto& entry : comparisons_)
        ids.push_back(entry.first);
    return ids;
}

// Example: a comparison of {5, 7} where the visit maps 5 to 9 and 7 to kNoScanDataEntry ends up
// comparing {9}.
void ComparisonNode::VisitIds(const IdVisit& visit)
{
    std::map<std::uint64_t, std::shared_ptr<ComparisonData>> comparisons;
    bool moved = false;
    for (const auto& [id, comparison] : comparisons_) {
        std::set<std::uint64_t> compared;
        for (const std::uint64_t entryId : comparison->entryIds_) {
            const std::uint64_t to = visit(entryId, IdUse::Named);
            // A result mapped to kNoScanDataEntry is dropped, unless the id was kNoScanDataEntry
            // to begin with.
            if (to != kNoScanDataEntry || entryId == kNoScanDataEntry)
                compared.insert(to);
        }
        // The set is written directly rather than through AddEntry, so no Changed is emitted here.
        if (compared != comparison->entryIds_)
            comparison->entryIds_ = std::move(compared);
        const std::uint64_t to = visit(id, IdUse::Held);
        moved = moved || to != id;
        comparisons.emplace(to, comparison);
    }
    // The records are shared with the new map, so when no held id moved, keeping the old map loses
    // none of the entry changes above.
    if (moved)
        comparisons_ = std::move(comparisons);
}

std::string ComparisonNode::Serialize() const
{
    std::string out;
    SerializeValue(out, static_cast<std::uint64_t>(comparisons_.size()));
    for (const auto& [id, comparison] : comparisons_) {
        SerializeValue(out, id);
        SerializeValue(out, static_cast<std::uint64_t>(comparison->entryIds_.size()));
        for (const std::uint64_t entryId : comparison->entryIds_)
            SerializeValue(out, entryId);
        // The signed time is stored as its unsigned bit pattern; DeserializeBody casts it back.
        SerializeValue(out, static_cast<std::uint64_t>(comparison->time_));
        SerializeObject(out, comparison->options_.get());
    }
    return out;
}

void ComparisonNode::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    const std::size_t count = ReadStoredCount<std::uint64_t>(body, kMinRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = ViewDeserializeValue<std::uint64_t>(body);
        // Ids are unique in a node as every build writes them: a repeated one
        // is damage (an id that lost a bit), and merging the two records would
        // lose one comparison's time and options.
        auto& comparison = comparisons_[id];
        VerifyInput(comparison == nullptr, "The project is corrupted.");
        comparison = std::make_shared<ComparisonData>();
        // Each compared id takes exactly one u64.
        const std::size_t idCount = ReadStoredCount<std::uint64_t>(body, sizeof(std::uint64_t));
        for (std::size_t k = 0; k < idCount; ++k)
            comparison->entryIds_.insert(ViewDeserializeValue<std::uint64_t>(body));
        comparison->time_ = static_cast<std::int64_t>(ViewDeserializeValue<std::uint64_t>(body));
        std::unique_ptr<ISerializable> options = DeserializeObject(body, info);
        // Options of any other type, or none, leave options_ empty, which GetViewOptions callers
        // and VisitOverlayReferences must allow for.
        if (auto* typed = dynamic_cast<ComparisonDataViewOptions*>(options.get())) {
            // release before reset hands the object to the shared_ptr so that exactly one owner
            // deletes it.
            options.release();
            comparison->options_.reset(typed);
        } else {
            comparison->options_.reset();
        }
    }
}

void ComparisonNode::VisitOverlayReferences(const OverlayReferenceVisit& visit)
{
    // A removed overlay must not stay drawn under a comparison either.
    for (auto& entry : comparisons_)
        if (const auto& options = entry.second->options_)
            visit(options->BoardOverlay);
}

namespace {
const NodeRegistration<ComparisonNode> registerComparisonNode;
} // namespace

} // namespace qel
