#pragma once

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/ScanProcessor.hpp"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

class CombinedScanData;
class SpectralScanData;

// Turns spectral or combined scan data into a drawable spectrum on the worker
// "SDX2: Spectral Processor". Spectral data gives its stored max-hold
// spectrum; combined data gives the max-hold over the sweeps of every
// position (the composite) and, when the user selected an area of the heat
// map, the max-hold over the positions inside it (the selected series).
//
// Settings: the compensation table and the result unit from the options'
// general group, the selected area (the selected cell of the heat map) from
// their spatial group.
//
// Combined data is folded incrementally; a rebuild (new scan data, another
// table) folds every record again, and a new area refolds only the selected
// series. Spectral data is copied whole on every run. The result is null
// whenever there is nothing to show.
class SpectralProcessor final : public ScanProcessor {
public:
    static constexpr std::string_view kThreadName = "SDX2: Spectral Processor";

    // One published spectrum. Levels are dBm, or dBuV with result unit 1.
    struct Data {
        double StartFrequency = 0.0; // Hz
        double FrequencyStep = 0.0;  // Hz
        std::uint64_t PointCount = 0;
        std::vector<float> Composite;
        std::vector<float> Selected; // empty when there is no selected series
        std::vector<double> Peaks;   // Hz, strongest first
        // Over the composite and the selected series; -1 (in dBm) when every
        // value is infinite or NaN.
        float Minimum = -1.0f;
        float Maximum = -1.0f;
    };

    // Looks compensation tables up in `compensation` (in the program, the
    // application's services), which must outlive the processor.
    explicit SpectralProcessor(const ICompensationSource& compensation);
    ~SpectralProcessor() override;

    // The last published spectrum without waiting; null before the first and
    // whenever there is nothing to show.
    std::shared_ptr<const Data> GetSpectralData() const { return result_.Get(); }
    // Requests an update and waits, without a limit, for a run that began
    // after the call; returns what it published. Not on the worker.
    std::shared_ptr<const Data> AwaitSpectralData() { return AwaitResult(result_); }
    // The same with a limit: nothing when it passed first.
    std::optional<std::shared_ptr<const Data>> AwaitSpectralData(std::chrono::nanoseconds timeout)
    {
        return AwaitResult(result_, timeout);
    }

private:
    struct Settings {
        CommonSettings Common;
        std::optional<BoundingBox> Area;
        bool AreaChanged = false;
    };

    void Run() override;
    void FollowOptions(DataViewOptions* options) override;
    void OnSpatialChanged(const ISpatialDataViewOptions& group);

    // Worker only. Each returns false when the run publishes nothing more.
    bool CopySpectral(const SpectralScanData& data);
    bool FoldCombined(const CombinedScanData& data, bool rebuild);
    void Clear();
    void Publish();

    // Guarded by settingsMutex_ (with common_).
    std::optional<BoundingBox> area_;
    bool areaChanged_ = false;

    boost::signals2::scoped_connection spatialConnection_;

    // Worker only.
    Settings work_;
    double start_ = 0.0;
    double step_ = 0.0;
    std::uint64_t points_ = 0;
    std::vector<float> composite_;
    std::vector<float> selected_;
    bool hasSelected_ = false;
    std::vector<double> peaks_;

    PublishedResult<Data> result_;
};

} // namespace qel
