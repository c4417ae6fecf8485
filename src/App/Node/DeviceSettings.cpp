/*
 * Copies, stores and inherits the device settings of scan nodes. Scanner and analyzer parameters
 * are owned through unique_ptr and cloned on each copy, while the board overlay pointer is shared
 * between copies. SetScanner walks from a start node up through its ancestors: a scan node with
 * the same scanner key passes on its settings, and otherwise the root node's per-family default is
 * used. SerializeDefault and DeserializeDefault use one field order, parameters first and then the
 * overlay reference.
 */
#include "App/Node/DeviceSettings.hpp"

#include "App/Node/Node.hpp"
#include "App/Node/RootNode.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <utility>

namespace qel {

namespace {

template <typename T>
std::unique_ptr<T> CloneOrNone(const T* source)
{
    // A null source gives null instead of being dereferenced.
    return source ? source->Clone() : nullptr;
}

} // namespace

// ScannerNodeProperties.

ScannerNodeProperties::ScannerNodeProperties(const ScannerNodeProperties& other)
    : BoardOverlay(other.BoardOverlay),
      Placement(other.Placement),
      scannerParameters_(CloneOrNone(other.scannerParameters_.get()))
{
}

ScannerNodeProperties& ScannerNodeProperties::operator=(const ScannerNodeProperties& other)
{
    // Clone first: other may be this object.
    auto parameters = CloneOrNone(other.scannerParameters_.get());
    // Nothing is assigned until the clone exists, so a throwing Clone leaves this object
    // unchanged.
    BoardOverlay = other.BoardOverlay;
    Placement = other.Placement;
    scannerParameters_ = std::move(parameters);
    return *this;
}

void ScannerNodeProperties::SetScannerParameters(const ScannerParameters* parameters)
{
    // Replaces any held parameters; null clears them.
    scannerParameters_ = CloneOrNone(parameters);
}

void ScannerNodeProperties::TakeScannerParameters(std::unique_ptr<ScannerParameters> parameters) noexcept
{
    // Ownership moves in without a clone.
    scannerParameters_ = std::move(parameters);
}

void ScannerNodeProperties::SerializeDefault(std::string& out) const
{
    SerializeObject(out, scannerParameters_.get());
    // DeserializeDefault reads in this same order, so the two must change together.
    SerializeOverlayReference(out, BoardOverlay, Placement);
}

void ScannerNodeProperties::DeserializeDefault(std::string_view& in, const SerializeInfo& info)
{
    scannerParameters_ = DeserializeScannerParameters(in, info);
    DeserializeOverlayReference(in, info, BoardOverlay, Placement);
}

// IScannerNode.

std::shared_ptr<Scanner> IScannerNode::GetScanner() const
{
    // The lookup is always made as a device, whatever Kind says.
    return FindScanner(ScannerKey, ScannerKind::Device);
}

bool IScannerNode::SetScanner(const std::shared_ptr<Node>& start)
{
    // An empty start begins the search at the owner node's parent, so the node never inherits from
    // itself.
    std::shared_ptr<Node> current = start ? start : GetOwnerNode().GetParent();
    for (; current; current = current->GetParent()) {
        // std::as_const selects the const overload, so the ancestor's settings are only read.
        if (const IScannerNode* ancestor = std::as_const(*current).GetScannerSettings()) {
            if (ancestor == this || ancestor->ScannerKey != ScannerKey)
                continue;
            // SetScannerParameters clones, so this node never shares the ancestor's parameters.
            SetScannerParameters(ancestor->GetScannerParameters());
            Kind = ancestor->Kind;
            BoardOverlay = ancestor->BoardOverlay;
            Placement = ancestor->Placement;
            return true;
        }
        // Nodes that are neither a matching scan node nor the root are passed over.
        const auto* root = dynamic_cast<const RootNode*>(current.get());
        if (!root)
            continue;
        // A damaged or foreign file may have left a default without parameters
        // of the expected type: then nothing is installed and the caller falls
        // back to fresh defaults.
        const ScannerNodeProperties* source = nullptr;
        std::unique_ptr<ScannerParameters> parameters;
        switch (ClassifyPositioner(GetScanner().get())) {
        case PositionerFamily::TarnelV2: {
            source = &root->GetScannerDefault(RootNode::kAdapterBoardDefault);
            if (const auto* v2 = dynamic_cast<const TarnelV2Parameters*>(source->GetScannerParameters()))
                parameters = v2->Clone();
            break;
        }
        case PositionerFamily::TarnelV1: {
            // The adapter-board default serves both generations: the first
            // takes the cell mask part of it.
            source = &root->GetScannerDefault(RootNode::kAdapterBoardDefault);
            if (const auto* v1 = dynamic_cast<const TarnelV1Parameters*>(source->GetScannerParameters()))
                parameters = std::make_unique<TarnelV1Parameters>(*v1);
            break;
        }
        case PositionerFamily::DobotMagician: {
            source = &root->GetScannerDefault(RootNode::kDobotMagicianDefault);
            if (const auto* arm = dynamic_cast<const DobotMagicianParameters*>(source->GetScannerParameters()))
                parameters = arm->Clone();
            break;
        }
        default:
            // The root keeps defaults for these three families only.
            break;
        }
        // The root ends the search: defaults of the wrong type, or an unhandled family, give false
        // without looking further up.
        if (!parameters)
            return false;
        TakeScannerParameters(std::move(parameters));
        // The overlay and placement are taken from the same default that supplied the parameters.
        BoardOverlay = source->BoardOverlay;
        Placement = source->Placement;
        return true;
    }
    // Reached only when no matching ancestor and no root lie on the path.
    return false;
}

// IAnalyzerNode.

IAnalyzerNode::IAnalyzerNode(const IAnalyzerNode& other)
    : AnalyzerKey(other.AnalyzerKey), analyzerParameters_(CloneOrNone(other.analyzerParameters_.get()))
{
}

IAnalyzerNode& IAnalyzerNode::operator=(const IAnalyzerNode& other)
{
    // Cloned before anything is assigned, for the same reason as in
    // ScannerNodeProperties::operator=.
    auto parameters = CloneOrNone(other.analyzerParameters_.get());
    AnalyzerKey = other.AnalyzerKey;
    analyzerParameters_ = std::move(parameters);
    return *this;
}

void IAnalyzerNode::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    analyzerParameters_ = CloneOrNone(parameters);
}

void IAnalyzerNode::TakeAnalyzerParameters(std::unique_ptr<AnalyzerParameters> parameters) noexcept
{
    analyzerParameters_ = std::move(parameters);
}

} // namespace qel
