/*
 * Writes and reads a scan node's device settings as its body and defines the three registered scan
 * kinds: spatial, spectral and combined. Each kind gives its tag, a clone through its copy
 * constructor, and the empty result data with view options that a run of it starts with. Running
 * goes through MakeTask to MakeScanTask; overlay walks see the node's board overlay and then what
 * TaskNode offers.
 */
#include "App/Node/ScanNode.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ScanTaskCreation.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

namespace qel {

namespace {
// The body writer's first reservation; typical bodies fit.
constexpr std::size_t kBodyReserve = 8 * 1024;
} // namespace

std::string ScanNode::Serialize() const
{
    std::string out;
    out.reserve(kBodyReserve);
    // Scanner key, kind, scanner parameters, overlay with placement, analyzer key and analyzer
    // parameters: DeserializeBody reads them in exactly this order, so a field added or moved here
    // must change there too.
    SerializeString(out, ScannerKey, kMaxKeyLength);
    // Only the low eight bits of the kind's value are stored, so a kind reads back the same only
    // while its value lies in 0 to 255.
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

void ScanNode::VisitOverlayReferences(const OverlayReferenceVisit& visit)
{
    visit(BoardOverlay);
    // The base class adds its own references after the board overlay.
    TaskNode::VisitOverlayReferences(visit);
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

ScanResultKind SpatialNode::MakeScanResult() const
{
    auto options = std::make_shared<SpatialDataViewOptions>();
    options->ResultUnit = 0;
    // Both spatial kinds fill their view options from the node's own settings; the spectral kind
    // does not.
    SetUpSpatialOptions(*options, *this);
    return {std::make_shared<SpatialScanData>(), std::move(options), true, 0,
            FrequencyRangeUse::SweepOrSingleFrequency};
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

ScanResultKind SpectralNode::MakeScanResult() const
{
    auto options = std::make_shared<SpectralDataViewOptions>();
    options->ResultUnit = 0;
    options->ReservedByte = 2;
    return {std::make_shared<SpectralScanData>(), std::move(options), false, PeaksToMark};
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

ScanResultKind CombinedNode::MakeScanResult() const
{
    auto options = std::make_shared<CombinedDataViewOptions>();
    options->ResultUnit = 0;
    SetUpSpatialOptions(*options, *this);
    return {std::make_shared<CombinedScanData>(), std::move(options), true, PeaksToMark};
}

namespace {
// Each registration enters a default-constructed prototype under its tag before main; CreateNode
// clones it when a file names that tag.
const NodeRegistration<SpatialNode> registerSpatialNode;
const NodeRegistration<SpectralNode> registerSpectralNode;
const NodeRegistration<CombinedNode> registerCombinedNode;
} // namespace

} // namespace qel
