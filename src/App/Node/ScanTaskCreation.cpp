/*
 * Builds the task that runs a scan node and the heat-map options a new result starts with.
 * MakeScanTask checks the scanner before the analyzer and throws on the first one missing. It then
 * stamps an empty result of the node's kind with both devices' identities and the user's name, and
 * takes the task arguments from the node and from that result kind. The result is filed in the
 * node only after the task exists. SetUpSpatialOptions reads the node's positioner parameters and
 * kind.
 */
#include "App/Node/ScanTaskCreation.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/CellScan.hpp"
#include "SDX/System/UserName.hpp"

namespace qel {

namespace {

// The heat map's bed, as the spatial options store it.
enum ScannerGridType : std::int32_t {
    // Stored in options.ScannerGridType; GridTypeOf never answers kLiveTrackingGrid, which only
    // the node's kind selects.
    kAdapterGrid = 1,
    kMagicianGrid = 2,
    kLiveTrackingGrid = 3,
    kMagicianRailGrid = 4,
    kMagicianE6Grid = 5,
};

// Positioners without subdivision scan whole 7.5 mm cells.
float CellSizeOf(const ScannerParameters* parameters)
{
    // A null pointer casts to null, so missing parameters also give kCellSize.
    if (const auto* subdivision = dynamic_cast<const CellSubdivision*>(parameters))
        return subdivision->GetCellPitch();
    return kCellSize;
}

std::int32_t GridTypeOf(const ScannerParameters* parameters)
{
    // Parameters that are null or have no cell grid count as the adapter bed.
    const auto* grid = dynamic_cast<const ICellGridParameters*>(parameters);
    if (grid == nullptr)
        return kAdapterGrid;
    switch (grid->GetCellGridLayout()) {
    case CellGridLayout::Adapter:
        return kAdapterGrid;
    case CellGridLayout::Magician:
        return kMagicianGrid;
    case CellGridLayout::MagicianRail:
        return kMagicianRailGrid;
    case CellGridLayout::MagicianE6:
        return kMagicianE6Grid;
    }
    // A layout the switch does not list also falls back to the adapter bed.
    return kAdapterGrid;
}

} // namespace

void SetUpSpatialOptions(ISpatialDataViewOptions& options, const ScanNode& node)
{
    options.View3D = 0;
    options.ScannerGrid = true;
    options.LengthUnit = 0;

    const ScannerParameters* parameters = node.GetScannerParameters();
    // Without parameters the scan area fields keep whatever the options already held, while the
    // cell size below is still set.
    if (parameters) {
        Vector<float, 3> min{};
        Vector<float, 3> max{};
        // Min and max are copied even when GetScanArea answers false; ScanAreaValid tells readers
        // whether to use them.
        options.ScanAreaValid = parameters->GetScanArea(min, max);
        options.ScanArea.Min = min;
        options.ScanArea.Max = max;
    }
    options.GridCellSize = CellSizeOf(parameters);
    if (node.Kind == ScannerKind::LiveTracking) {
        options.ScannerGridType = kLiveTrackingGrid;
        options.CameraName = node.ScannerKey;
    } else {
        options.ScannerGridType = GridTypeOf(parameters);
    }
    // Only registered positioners with an overlay set change the options' overlay and placement;
    // other kinds leave both untouched.
    if (node.Kind == ScannerKind::Device && node.BoardOverlay) {
        options.BoardOverlay = node.BoardOverlay;
        options.Placement = node.Placement;
    }
}

std::unique_ptr<GenericScanTask> MakeScanTask(ScanNode& node, std::uint64_t* entryId)
{
    // Nothing chosen is told apart from a chosen device that is absent (the
    // live-tracking lookup finds a scanner even for an empty camera key);
    // the scanner is looked at first.
    if (node.ScannerKey.empty())
        throw Error(kNoScannerChosen);
    const std::shared_ptr<Scanner> scanner = FindScanner(node.ScannerKey, node.Kind);
    if (!scanner)
        throw Error("The selected scanner is not connected to the system. Check your connections and try again.");
    if (node.AnalyzerKey.empty())
        throw Error(kNoAnalyzerChosen);
    std::shared_ptr<Analyzer> analyzer;
    {
        // The shared device lock is held only for the analyzer lookup and is released before the
        // null check.
        const auto lock = LockDevicesShared();
        analyzer = FindAnalyzer(node.AnalyzerKey);
    }
    if (!analyzer)
        throw Error("The selected analyzer is not connected to the system. Check your connections and try again.");

    // The kind decides spatialMode, peakCount and rangeUse, which are copied into the arguments
    // below.
    ScanResultKind result = node.MakeScanResult();
    ScanDeviceIdentity scannerIdentity;
    scannerIdentity.Assign(*scanner);
    result.data->SetScannerIdentity(scannerIdentity);
    ScanDeviceIdentity analyzerIdentity;
    analyzerIdentity.Assign(*analyzer);
    result.data->SetAnalyzerIdentity(analyzerIdentity);
    result.data->SetUserName(GetUserDisplayName());

    GenericScanArguments arguments;
    arguments.ScannerName = node.ScannerKey;
    arguments.ScannerKind = node.Kind;
    arguments.ScannerParameters = node.GetScannerParameters();
    arguments.AnalyzerName = node.AnalyzerKey;
    arguments.AnalyzerParameters = node.GetAnalyzerParameters();
    arguments.RepeatMode = node.GetRepeatingBehavior();
    arguments.SpatialMode = result.spatialMode;
    arguments.PeakCount = result.peakCount;
    arguments.RangeUse = result.rangeUse;

    // The task is made before the result is filed, so that a task that
    // cannot be made leaves no empty result behind in the node.
    auto task = std::make_unique<GenericScanTask>(result.data, result.options, arguments);
    // If AddEntry throws because no id is left, the task is destroyed on unwinding and the node
    // keeps no new entry.
    const std::uint64_t id = node.AddEntry(result.data, result.options);
    // A null entryId still files the result; the caller just does not learn its id.
    if (entryId)
        *entryId = id;
    return task;
}

} // namespace qel
