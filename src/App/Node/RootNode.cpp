/*
 * Gives a Module its two scanner defaults, an adapter-board entry and a Dobot Magician entry, and
 * stores, reads and copies them. Both constructors install fresh defaults, so a clone never
 * carries the source's defaults; CopyScannerDefaultsFrom is what copies them. The body holds entry
 * 0 then entry 1, and VisitOverlayReferences offers both entries' overlays to the project's walks.
 */
#include "App/Node/RootNode.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

namespace qel {

RootNode::RootNode(const std::shared_ptr<Node>& parent) : Node(parent)
{
    InstallFreshDefaults();
}

RootNode::RootNode(const RootNode& source, const std::shared_ptr<Node>& parent) : Node(source, parent)
{
    // Node(source, parent) has copied name and description only; the defaults start fresh here as
    // well.
    InstallFreshDefaults();
}

void RootNode::InstallFreshDefaults()
{
    // Resetting the array first drops any earlier parameters and overlays before each entry takes
    // a fresh parameter object of its own type.
    scannerDefaults_ = {};
    scannerDefaults_[kAdapterBoardDefault].TakeScannerParameters(std::make_unique<TarnelV2Parameters>());
    scannerDefaults_[kDobotMagicianDefault].TakeScannerParameters(std::make_unique<DobotMagicianParameters>());
}

std::unique_ptr<Node> RootNode::Clone(const std::shared_ptr<Node>& parent) const
{
    return std::unique_ptr<Node>(new RootNode(*this, parent));
}

const std::string& RootNode::GetTypeTag() const
{
    static const std::string tag = "RootNode";
    return tag;
}

ScannerNodeProperties& RootNode::GetScannerDefault(std::size_t index)
{
    // index must be kAdapterBoardDefault or kDobotMagicianDefault.
    Verify(index < scannerDefaults_.size(), "scanner default index out of range");
    return scannerDefaults_[index];
}

const ScannerNodeProperties& RootNode::GetScannerDefault(std::size_t index) const
{
    Verify(index < scannerDefaults_.size(), "scanner default index out of range");
    return scannerDefaults_[index];
}

void RootNode::CopyScannerDefaultsFrom(const RootNode& source)
{
    if (&source != this)
        scannerDefaults_ = source.scannerDefaults_;
}

std::string RootNode::Serialize() const
{
    std::string out;
    for (const auto& entry : scannerDefaults_)
        entry.SerializeDefault(out);
    return out;
}

void RootNode::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    // Files older than kArmDefaultVersion hold entry 0 only: stored is then 1, and entry 1 keeps
    // the fresh Dobot defaults the constructor installed.
    const std::size_t stored = info.version >= fileversion::kArmDefaultVersion ? 2 : 1;
    for (std::size_t i = 0; i < stored; ++i)
        scannerDefaults_[i].DeserializeDefault(body, info);
}

void RootNode::VisitOverlayReferences(const OverlayReferenceVisit& visit)
{
    for (auto& entry : scannerDefaults_)
        visit(entry.BoardOverlay);
}

namespace {
const NodeRegistration<RootNode> registerRootNode;
} // namespace

} // namespace qel
