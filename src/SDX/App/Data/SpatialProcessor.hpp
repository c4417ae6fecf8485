#pragma once

#include "SDX/App/Data/ScanProcessor.hpp"
#include "SDX/Base/Vector.hpp"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

class CombinedScanData;
class ISpectralDataViewOptions;
class SpatialScanData;

// Turns spatial or combined scan data into a heat map: a grid of cells over a
// rectangle of the scanner bed holding, per cell, the highest level measured
// in it and the frequency of that level. The worker "SDX2: Spatial Processor"
// folds new measurements in as they arrive and publishes each result as an
// immutable Data record that any thread may keep.
//
// Settings: the compensation table and the result unit come from the
// options' general group, the selected frequency from their spectral group
// (combined data then maps the level at that frequency instead of each
// sweep's strongest point), the area and the cell size from the owner.
//
// A rebuild (new scan data, another table, another selected frequency,
// another area or cell size) starts from empty cells and folds every record
// again; otherwise a run folds only the records stored since the last one, and
// a cell keeps the highest level it ever received. A change of the result
// unit alone affects the next publication.
//
// The grid has at most kMaxCells cells per axis: a larger area doubles the
// cell size until it fits, and the result says so (Coarsened).
class SpatialProcessor final : public ScanProcessor {
public:
    static constexpr std::string_view kThreadName = "SDX2: Spatial Processor";
    static constexpr float kDefaultCellSize = 0.0075f; // metres
    static constexpr int kMaxCells = 2048;             // per axis

    // One published heat map. Cell (x, y), counted from the origin, is at
    // index x + width * y; NaN marks a cell without any measurement.
    struct Data {
        Vector<int, 2> Origin{};          // cells
        Vector<int, 2> Size{};            // width, height in cells
        float CellSize = kDefaultCellSize; // metres
        std::vector<float> Frequencies;   // MHz, of the highest level
        std::vector<float> Levels;        // dBm, or dBuV with result unit 1
        // Smallest and largest level written since the cells were reset (the
        // smallest may since have been raised); -1 (in dBm) when none was.
        float Minimum = -1.0f;
        float Maximum = -1.0f;
        bool Coarsened = false; // the cell size was doubled to fit the area
    };

    // The cells that cover an area.
    struct Grid {
        Vector<int, 2> Origin{};
        Vector<int, 2> Size{};
        float CellSize = kDefaultCellSize;
        bool Coarsened = false;

        friend bool operator==(const Grid&, const Grid&) = default;
    };

    // The grid over the rectangle from minimum to maximum (metres): origin =
    // floor(minimum / cell), size = ceil(maximum / cell) - origin, all in
    // single precision, the cell doubled until each axis has at most
    // kMaxCells. An axis that would not be positive has 0 cells. Throws qel::Error
    // for a cell size that is not a positive finite number or a corner that
    // is not finite: the values are user-editable and stored in files.
    static Grid FitGrid(const Vector<float, 2>& minimum, const Vector<float, 2>& maximum, float cellSize);

    // Looks compensation tables up in `compensation` (in the program, the
    // application's services), which must outlive the processor.
    explicit SpatialProcessor(const ICompensationSource& compensation);
    ~SpatialProcessor() override;

    // The area to map and its cell size (FitGrid; throws as it does, leaving
    // the settings as they were). The same grid again does nothing.
    void SetGridArea(const Vector<float, 2>& minimum, const Vector<float, 2>& maximum, float cellSize);

    // The last published heat map without waiting; null before the first.
    std::shared_ptr<const Data> GetSpatialData() const { return result_.Get(); }
    // Requests an update and waits, without a limit, for a run that began
    // after the call; returns what it published. Not on the worker.
    std::shared_ptr<const Data> AwaitSpatialData() { return AwaitResult(result_); }
    // The same with a limit: nothing when it passed first.
    std::optional<std::shared_ptr<const Data>> AwaitSpatialData(std::chrono::nanoseconds timeout)
    {
        return AwaitResult(result_, timeout);
    }

private:
    struct Settings {
        CommonSettings Common;
        std::optional<double> SelectedFrequency; // Hz
        Grid Area;
    };

    void Run() override;
    void FollowOptions(DataViewOptions* options) override;
    void OnSpectralChanged(const ISpectralDataViewOptions& group);

    // Worker only.
    void ResetCells(std::size_t cells);
    void FoldSpatial(const SpatialScanData& data, bool fromStart);
    void FoldCombined(const CombinedScanData& data, bool fromStart);
    void UpdateCell(const Vector<float, 3>& position, float frequency, float level) noexcept;
    void Publish();

    // Guarded by settingsMutex_ (with common_).
    std::optional<double> selectedFrequency_;
    Grid area_{{}, {}, kDefaultCellSize, false};

    boost::signals2::scoped_connection spectralConnection_;

    // Worker only.
    Settings work_;
    std::vector<float> frequencies_;
    std::vector<float> levels_;
    float minimum_ = 0.0f;
    float maximum_ = 0.0f;

    PublishedResult<Data> result_;
};

} // namespace qel
