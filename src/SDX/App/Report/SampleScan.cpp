/*
 * Synthesises a sample combined-scan entry. MakeSampleScanEntry fills a CombinedScanData with a
 * grid of made-up sweeps and pairs it with view options that frame a scan area around the grid.
 * GetSampleScanEntry builds it once and hands the same shared entry to every caller.
 */
#include "SDX/App/Report/SampleScan.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace qel {

namespace {

std::shared_ptr<ScanDataEntry> MakeSampleScanEntry()
{
    // The scan area of 0.315 x 0.2175 is 42 x 29 cells of kCell, larger than the 11 x 11 grid
    // placed in its corner.
    constexpr float kCell = 0.0075f;
    auto data = std::make_shared<CombinedScanData>();
    auto options = std::make_shared<CombinedDataViewOptions>();
    options->GridCellSize = kCell;
    options->OverlayShown = false;
    options->ScanAreaValid = true;
    options->ScanArea = BoundingBox{{0.0f, 0.0f, 0.0f}, {0.315f, 0.2175f, 0.0f}};
    for (int i = 0; i <= 10; ++i) {
        for (int j = 0; j <= 10; ++j) {
            // o is 1 at the centre cell (5, 5) and falls to 0 at normalised distance 1: i = 8, j =
            // 5 gives a = 0.6, o = 0.4, so point 5 there is 30 * 0.4 - 50 = -38 dBm; i = 5, j = 0
            // gives o = 0.
            const double a = std::abs(5 - i) / 5.0;
            const double b = std::abs(5 - j) / 5.0;
            const double o = std::max(0.0, 1.0 - std::sqrt(a * a + b * b));
            FullScanMeasurement m;
            // Positions are cell centres, so i = 0 lies at half a cell.
            m.Position = {(static_cast<float>(i) + 0.5f) * kCell, (static_cast<float>(j) + 0.5f) * kCell, 0.0f};
            m.Time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
            m.StartFrequency = 100e6;
            m.FrequencyStep = 10e6;
            m.PointCount = 11;
            m.Amplitudes.assign(11, DecibelMilliwatts(-50.0f));
            m.Amplitudes[2] = DecibelMilliwatts(static_cast<float>(20.0 * o - 50.0));
            m.Amplitudes[5] = DecibelMilliwatts(static_cast<float>(30.0 * o - 50.0));
            m.Amplitudes[8] = DecibelMilliwatts(static_cast<float>(10.0 * o - 50.0));
            m.UpdateMinMax();
            data->AddMeasurement(std::move(m), RepeatingBehavior::Overwrite);
        }
    }
    auto entry = std::make_shared<ScanDataEntry>();
    entry->data = std::move(data);
    entry->options = std::move(options);
    return entry;
}

} // namespace

std::shared_ptr<ScanDataEntry> GetSampleScanEntry()
{
    // A function-local static is initialised once even with concurrent first callers, who then
    // share the one entry.
    static const std::shared_ptr<ScanDataEntry> entry = MakeSampleScanEntry();
    return entry;
}

} // namespace qel
