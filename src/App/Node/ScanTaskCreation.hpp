#pragma once

#include "SDX/App/Task/GenericScanTask.hpp"

#include <cstdint>
#include <memory>

namespace qel {

class ISpatialDataViewOptions;
class ScanNode;

// Running a spatial, spectral or combined node: finds the node's positioner
// and analyzer in the device registry, creates empty scan data of the
// node's kind (ScanNode::MakeScanResult) stamped with both devices'
// identities and the user's name, with the matching view options, files both under a new project-wide
// id in the node (written through entryId when given) and returns the task
// that fills them. ScanNode::MakeTask answers with it.
//
// Throws qel::Error when the node names no scanner or no analyzer
// (kNoScannerChosen, kNoAnalyzerChosen), when a device it names is missing
// ("The selected scanner is not connected ...", tested first, then the
// analyzer) or when the task cannot be made; nothing is filed in the node
// then. Runs on the GUI thread.
std::unique_ptr<GenericScanTask> MakeScanTask(ScanNode& node, std::uint64_t* entryId);

// The heat-map settings a new result of the node starts with: the scan
// area of its parameters, the cell size, the bed's grid type (with the
// camera for live tracking) and, for registered positioners, the node's
// board overlay and its placement.
void SetUpSpatialOptions(ISpatialDataViewOptions& options, const ScanNode& node);

} // namespace qel
