/*
 * Stores and reads the report node's list of result ids and lets project walks renumber or drop
 * them. Serialize writes the count and then each id as u64 in list order, and DeserializeBody
 * reads them back in that same order. VisitIds hands each id to the visit as named, so an id the
 * visit answers with kNoScanDataEntry falls out of the list.
 */
#include "App/Node/ReportGeneratorNode.hpp"

#include "App/Node/StoredCount.hpp"

#include <utility>
#include <vector>

namespace qel {

std::unique_ptr<Node> ReportGeneratorNode::Clone(const std::shared_ptr<Node>& parent) const
{
    return std::unique_ptr<Node>(new ReportGeneratorNode(*this, parent));
}

const std::string& ReportGeneratorNode::GetTypeTag() const
{
    static const std::string tag = "ReportGen";
    return tag;
}

std::string ReportGeneratorNode::Serialize() const
{
    std::string out;
    out.reserve(sizeof(std::uint64_t) * (entryIds_.size() + 1));
    SerializeValue(out, static_cast<std::uint64_t>(entryIds_.size()));
    for (const std::uint64_t id : entryIds_)
        SerializeValue(out, id);
    return out;
}

void ReportGeneratorNode::DeserializeBody(std::string_view& body, const SerializeInfo&)
{
    const std::size_t count = ReadStoredCount<std::uint64_t>(body, sizeof(std::uint64_t));
    std::vector<std::uint64_t> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(ViewDeserializeValue<std::uint64_t>(body));
    entryIds_ = std::move(ids);
}

void ReportGeneratorNode::VisitIds(const IdVisit& visit)
{
    std::vector<std::uint64_t> listed;
    listed.reserve(entryIds_.size());
    for (const std::uint64_t id : entryIds_) {
        const std::uint64_t to = visit(id, IdUse::Named);
        // Keeps the visit's answer unless it drops the id; an id already kNoScanDataEntry stays.
        // Ids {5, 9} answered with 12 and kNoScanDataEntry become {12}.
        if (to != kNoScanDataEntry || id == kNoScanDataEntry)
            listed.push_back(to);
    }
    entryIds_ = std::move(listed);
}

namespace {
const NodeRegistration<ReportGeneratorNode> registerReportGenerator;
} // namespace

} // namespace qel
