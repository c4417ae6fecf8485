#pragma once

#include "App/Node/Node.hpp"

#include <cstdint>
#include <vector>

namespace qel {

// Lists the stored results that the report writer puts into a document
// ("ReportGen", shown as "Report Generator"). The ids only name results: one
// may name a result that has since been removed.
//
// Body: u64 count, then the ids as u64 in report order.
class ReportGeneratorNode final : public Node {
public:
    explicit ReportGeneratorNode(const std::shared_ptr<Node>& parent = {}) : Node(parent) {}

    // A copy carries name, description and the id list.
    std::unique_ptr<Node> Clone(const std::shared_ptr<Node>& parent) const override;
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    std::string_view GetDisplayName() const override { return "Report Generator"; }

    const std::vector<std::uint64_t>& GetEntryIds() const noexcept { return entryIds_; }
    void SetEntryIds(std::vector<std::uint64_t> ids) { entryIds_ = std::move(ids); }

    // The listed ids, as named.
    void VisitIds(const IdVisit& visit) override;

protected:
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;

private:
    ReportGeneratorNode(const ReportGeneratorNode& source, const std::shared_ptr<Node>& parent)
        : Node(source, parent), entryIds_(source.entryIds_)
    {
    }

    std::vector<std::uint64_t> entryIds_;
};

} // namespace qel
