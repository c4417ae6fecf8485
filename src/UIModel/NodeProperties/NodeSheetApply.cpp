#include "UIModel/NodeProperties/NodeSheetApply.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/NodeParts.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qel {

std::string DefaultNodeName(const Node& node)
{
    const std::string display(node.GetDisplayName());
    if (const IScannerNode* scanner = node.GetScannerSettings(); scanner && scanner->Kind == ScannerKind::LiveTracking)
        return fmt::format("Handheld {}", display);
    return display;
}

std::expected<void, std::string> ApplyAll(INodeSheetPages& pages, Node& node)
{
    const auto applyables = pages.ApplyablePages();
    for (const IApplyable* page : applyables) {
        if (!page)
            continue;
        if (auto checked = page->Validate(); !checked)
            return checked;
    }
    const NodeParts parts = FindNodeParts(node);
    const auto probes = pages.Probes();
    IScannerNode* scannerNode = parts.scanner;
    const bool scannerTab = probes && scannerNode && probes->showing == ProbesPages::Tab::Scanner;
    if (scannerTab && probes->scannerPanel) {
        if (auto checked = probes->scannerPanel->Validate(); !checked)
            return checked;
    }
    // A camera key that is not listed any more (the camera unplugged) is
    // still the user's choice and stays; only "None" is refused.
    if (probes && scannerNode && !scannerTab && probes->cameraKey.empty())
        return std::unexpected(std::string(kNoCameraChosen));

    // 1. The pages that write themselves (the analyzer page into its
    // working parameters).
    for (IApplyable* page : applyables) {
        if (page)
            page->Apply();
    }
    // 2. Peak hold.
    if (parts.scan) {
        if (const auto hold = pages.PeakHold())
            parts.scan->SetRepeatingBehavior(*hold ? RepeatingBehavior::PeakHold : RepeatingBehavior::Overwrite);
    }
    // 3. The probes tab that shows: the scanner tab's working copy (after
    // its panel wrote into it), or live tracking with the chosen camera.
    if (probes && scannerNode) {
        if (scannerTab) {
            if (probes->scannerPanel)
                probes->scannerPanel->Apply();
            if (probes->scannerCopy)
                *scannerNode = *probes->scannerCopy;
        } else {
            scannerNode->Kind = ScannerKind::LiveTracking;
            scannerNode->ScannerKey = probes->cameraKey;
            scannerNode->SetScannerParameters(probes->liveParameters);
        }
    }
    // 4. The analyzer and a copy of its working parameters.
    if (parts.analyzer && pages.HasAnalyzerPage()) {
        parts.analyzer->AnalyzerKey = pages.AnalyzerKey();
        parts.analyzer->SetAnalyzerParameters(pages.WorkingAnalyzerParameters());
    }
    // 5. The report generator's ticked results, ascending, each once. Ids
    // that no longer name a result stay: the page keeps them selected.
    if (parts.report) {
        if (auto ids = pages.ReportSelection()) {
            std::sort(ids->begin(), ids->end());
            ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
            parts.report->SetEntryIds(std::move(*ids));
        }
    }
    // 6. The comparison page files its comparisons at once: nothing here.
    // 7. The name, or the default for an empty field.
    const std::string name = pages.NameText();
    if (!name.empty()) {
        node.SetName(name);
    } else {
        const std::string fallback = DefaultNodeName(node);
        node.SetName(fallback);
        pages.ShowName(fallback);
    }
    // 8. The tree shows the name the node now has.
    pages.SetTreeText(node.GetName());
    // 9. Description.
    node.SetDescription(pages.DescriptionText());
    // 10. Peaks to mark, within the spin control's range.
    if (parts.spectral) {
        if (const auto peaks = pages.MarkPeaks())
            parts.spectral->PeaksToMark = static_cast<std::uint32_t>(std::clamp(*peaks, 0, 1000));
    }
    return {};
}

} // namespace qel
