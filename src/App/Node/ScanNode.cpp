#include "App/Node/ScanNode.hpp"

#include "App/Node/ScanTaskCreation.hpp"

namespace qel {

namespace {
// The body writer's first reservation; typical bodies fit.
constexpr std::size_t kBodyReserve = 8 * 1024;
} // namespace

std::string ScanNode::Serialize() const
{
    std::string out;
    out.reserve(kBodyReserve);
    SerializeString(out, ScannerKey, kMaxKeyLength);
    SerializeValue(out, static_cast<std::uint8_t>(static_cast<std::int32_t>(Kind) & 0xFF));
    SerializeObject(out, GetScannerParameters());
    SerializeOverlayReference(out, BoardOverlay, Placement);
    SerializeString(out, AnalyzerKey, kMaxKeyLength);
    SerializeObject(out, GetAnalyzerParameters());
    return out;
}

void ScanNode::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ScannerKey = ViewDeserializeString(body);
    Kind = static_cast<ScannerKind>(ViewDeserializeValue<std::uint8_t>(body));
    TakeScannerParameters(DeserializeScannerParameters(body, info));
    DeserializeOverlayReference(body, info, BoardOverlay, Placement);
    AnalyzerKey = ViewDeserializeString(body);
    TakeAnalyzerParameters(DeserializeAnalyzerParameters(body, info));
}

std::size_t ScanNode::ClearOverlayReferences(const Overlay* overlay)
{
    return ClearOverlay(overlay) + TaskNode::ClearOverlayReferences(overlay);
}

std::unique_ptr<Task> ScanNode::MakeTask(std::uint64_t* entryId)
{
    return MakeScanTask(*this, entryId);
}

std::unique_ptr<Node> SpatialNode::Clone(const std::shared_ptr<Node>& parent) const
{
    return std::unique_ptr<Node>(new SpatialNode(*this, parent));
}

const std::string& SpatialNode::GetTypeTag() const
{
    static const std::string tag = "Spatial";
    return tag;
}

std::unique_ptr<Node> SpectralNode::Clone(const std::shared_ptr<Node>& parent) const
{
    return std::unique_ptr<Node>(new SpectralNode(*this, parent));
}

const std::string& SpectralNode::GetTypeTag() const
{
    static const std::string tag = "Spectral";
    return tag;
}

std::unique_ptr<Node> CombinedNode::Clone(const std::shared_ptr<Node>& parent) const
{
    return std::unique_ptr<Node>(new CombinedNode(*this, parent));
}

const std::string& CombinedNode::GetTypeTag() const
{
    static const std::string tag = "CombinedNode";
    return tag;
}

namespace {
const NodeRegistration<SpatialNode> registerSpatialNode;
const NodeRegistration<SpectralNode> registerSpectralNode;
const NodeRegistration<CombinedNode> registerCombinedNode;
} // namespace

} // namespace qel
