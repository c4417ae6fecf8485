#include "SDX/App/Data/SpatialProcessor.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Base/Error.hpp"

#include "SDX/App/Data/ProcessorFixtures.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;
using qel::SpatialProcessor;
using Grid = SpatialProcessor::Grid;
using V2 = qel::Vector<float, 2>;
using V3 = qel::Vector<float, 3>;

constexpr float kCell = 0.01f; // 1 cm cells: position (i + 0.5) cm lies in cell i

V3 At(int x, int y)
{
    return {{(static_cast<float>(x) + 0.5f) * kCell, (static_cast<float>(y) + 0.5f) * kCell, 0.0f}};
}

// The level and frequency of cell (x, y) of a published map.
struct Cell {
    float Level;
    float Frequency;
};

Cell CellOf(const SpatialProcessor::Data& data, int x, int y)
{
    const auto i = static_cast<std::size_t>(x + data.Size.x() * y);
    return {data.Levels.at(i), data.Frequencies.at(i)};
}

TEST(SpatialProcessorGrid, FitsAreasIntoAtMost2048CellsPerAxis)
{
    struct Case {
        V2 min, max;
        float cell;
        Grid expected;
    };
    const Case cases[] = {
        {{{0.0f, 0.0f}}, {{0.1f, 0.05f}}, 0.0075f, {{{0, 0}}, {{14, 7}}, 0.0075f, false}},
        {{{0.0f, 0.0f}}, {{3.0f, 1.0f}}, 0.001f, {{{0, 0}}, {{1500, 500}}, 0.002f, true}},
        {{{0.0f, 0.0f}}, {{2.048f, 1.0f}}, 0.001f, {{{0, 0}}, {{2048, 1000}}, 0.001f, false}},
        // Negative corners: floor and ceil on either side of 0.
        {{{-0.01f, -0.02f}}, {{0.01f, 0.02f}}, 0.0075f, {{{-2, -3}}, {{4, 6}}, 0.0075f, false}},
        // An inverted area has no cells.
        {{{0.1f, 0.1f}}, {{0.0f, 0.2f}}, 0.01f, {{{10, 10}}, {{0, 10}}, 0.01f, false}},
        // 4097 cells; doubled once still 2049, so doubled twice.
        {{{0.0f, 0.0f}}, {{4.0965f, 0.001f}}, 0.001f, {{{0, 0}}, {{1025, 1}}, 0.004f, true}},
    };
    for (const Case& c : cases) {
        const Grid grid = SpatialProcessor::FitGrid(c.min, c.max, c.cell);
        EXPECT_EQ(grid.Origin, c.expected.Origin) << c.max.x();
        EXPECT_EQ(grid.Size, c.expected.Size) << c.max.x();
        EXPECT_FLOAT_EQ(grid.CellSize, c.expected.CellSize) << c.max.x();
        EXPECT_EQ(grid.Coarsened, c.expected.Coarsened) << c.max.x();
    }
}

TEST(SpatialProcessorGrid, HugeAreasAndTinyCellsEndWithinTheLimit)
{
    const float big = std::numeric_limits<float>::max();
    for (const float cell : {1e-6f, std::numeric_limits<float>::denorm_min(), 1e-30f}) {
        const Grid grid = SpatialProcessor::FitGrid({{-big, -1e30f}}, {{big, 1e30f}}, cell);
        EXPECT_TRUE(grid.Coarsened);
        EXPECT_GT(grid.Size.x(), 0);
        EXPECT_LE(grid.Size.x(), SpatialProcessor::kMaxCells);
        EXPECT_LE(grid.Size.y(), SpatialProcessor::kMaxCells);
        EXPECT_TRUE(std::isfinite(grid.CellSize));
    }
}

TEST(SpatialProcessorGrid, RefusesCellSizesAndCornersThatCannotMakeAGrid)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float cell : {0.0f, -0.0f, -0.0075f, nan, inf, -inf}) {
        try {
            SpatialProcessor::FitGrid({{0.0f, 0.0f}}, {{0.1f, 0.1f}}, cell);
            ADD_FAILURE() << "accepted cell size " << cell;
        } catch (const qel::Error& error) {
            EXPECT_NE(std::string(error.what()).find("cell size must be a positive number"), std::string::npos);
        }
    }
    for (const V2 corner : {V2{{nan, 0.0f}}, V2{{0.0f, inf}}, V2{{-inf, 0.0f}}})
        EXPECT_THROW(SpatialProcessor::FitGrid({{0.0f, 0.0f}}, corner, 0.01f), qel::Error);
}

class SpatialProcessorTest : public ProcessorTest {
protected:
    // A processor over cells (0, 0)..(9, 4) of 1 cm.
    std::unique_ptr<SpatialProcessor> MakeProcessor(std::shared_ptr<qel::IScanData> data)
    {
        auto processor = std::make_unique<SpatialProcessor>(services);
        processor->SetGridArea({{0.0f, 0.0f}}, {{0.1f, 0.05f}}, kCell);
        processor->SetScanData(std::move(data));
        return processor;
    }

    // A spatial sweep whose strongest point is level at frequency.
    static qel::FullScanMeasurement Peak(double frequency, float level, V3 position)
    {
        return Sweep(frequency, 1e6, {level, level - 30.0f}, position);
    }
};

TEST_F(SpatialProcessorTest, WithoutRecordsEveryCellIsEmptyAndTheRangeIsMinusOne)
{
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    auto processor = MakeProcessor(std::make_shared<qel::SpatialScanData>());
    processor->SetViewOptions(options);
    auto data = AwaitSpatial(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Size, (qel::Vector<int, 2>{{10, 5}}));
    EXPECT_TRUE(SameSeries(data->Levels, NaNs(50)));
    EXPECT_TRUE(SameSeries(data->Frequencies, NaNs(50)));
    EXPECT_EQ(data->Minimum, -1.0f);
    EXPECT_EQ(data->Maximum, -1.0f);

    options->ResultUnit = 1;
    options->GeneralChanged();
    data = AwaitSpatial(*processor);
    EXPECT_FLOAT_EQ(data->Minimum, 105.9897f);
    EXPECT_FLOAT_EQ(data->Maximum, 105.9897f);
    EXPECT_TRUE(SameSeries(data->Levels, NaNs(50)));
}

TEST_F(SpatialProcessorTest, ACellKeepsItsHighestLevelAndEqualLevelsTakeTheNewerFrequency)
{
    auto scan = std::make_shared<qel::SpatialScanData>();
    scan->AddMeasurement(Peak(100e6, -50.0f, At(2, 1)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(200e6, -50.0f, At(2, 1)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(300e6, -70.0f, At(2, 1)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(400e6, -20.0f, At(30, 1)), RepeatingBehavior::Overwrite);  // outside the area
    scan->AddMeasurement(Peak(500e6, -90.0f, At(-1, 0)), RepeatingBehavior::Overwrite);  // outside as well
    scan->AddMeasurement(Peak(600e6, -60.0f, At(9, 4)), RepeatingBehavior::Overwrite);
    auto processor = MakeProcessor(scan);
    const auto data = AwaitSpatial(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(CellOf(*data, 2, 1).Level, -50.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 2, 1).Frequency, 200.0f);
    EXPECT_EQ(CellOf(*data, 9, 4).Level, -60.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 9, 4).Frequency, 600.0f);
    // Records outside the area change neither cells nor the range.
    EXPECT_EQ(data->Minimum, -60.0f);
    EXPECT_EQ(data->Maximum, -50.0f);
    int written = 0;
    for (const float level : data->Levels)
        written += std::isnan(level) ? 0 : 1;
    EXPECT_EQ(written, 2);
}

TEST_F(SpatialProcessorTest, FoldsIncrementallyAndRebuildsOnlyWhenTheGridChanges)
{
    auto scan = std::make_shared<qel::SpatialScanData>();
    scan->AddMeasurement(Peak(100e6, -40.0f, At(1, 1)), RepeatingBehavior::Overwrite);
    auto processor = MakeProcessor(scan);
    ASSERT_EQ(CellOf(*AwaitSpatial(*processor), 1, 1).Level, -40.0f);

    // A new pass overwrites the record with a lower level: the map keeps the
    // highest level it has seen until something rebuilds it.
    scan->MarkReset();
    scan->AddMeasurement(Peak(100e6, -60.0f, At(1, 1)), RepeatingBehavior::Overwrite);
    EXPECT_EQ(CellOf(*AwaitSpatial(*processor), 1, 1).Level, -40.0f);
    processor->SetGridArea({{0.0f, 0.0f}}, {{0.1f, 0.05f}}, kCell); // the same grid: no rebuild
    EXPECT_EQ(CellOf(*AwaitSpatial(*processor), 1, 1).Level, -40.0f);

    processor->SetGridArea({{0.0f, 0.0f}}, {{0.2f, 0.05f}}, kCell);
    const auto data = AwaitSpatial(*processor);
    EXPECT_EQ(data->Size, (qel::Vector<int, 2>{{20, 5}}));
    EXPECT_EQ(CellOf(*data, 1, 1).Level, -60.0f);
    EXPECT_EQ(data->Minimum, -60.0f);
}

TEST_F(SpatialProcessorTest, ABadCellSizeIsRefusedAndTheGridStays)
{
    auto scan = std::make_shared<qel::SpatialScanData>();
    scan->AddMeasurement(Peak(100e6, -40.0f, At(1, 1)), RepeatingBehavior::Overwrite);
    auto processor = MakeProcessor(scan);
    ASSERT_NE(AwaitSpatial(*processor), nullptr);
    for (const float cell : {0.0f, -1.0f, std::nanf(""), std::numeric_limits<float>::infinity()})
        EXPECT_THROW(processor->SetGridArea({{0.0f, 0.0f}}, {{0.1f, 0.05f}}, cell), qel::Error);
    const auto data = AwaitSpatial(*processor);
    EXPECT_EQ(data->Size, (qel::Vector<int, 2>{{10, 5}}));
    EXPECT_EQ(data->CellSize, kCell);
    EXPECT_EQ(CellOf(*data, 1, 1).Level, -40.0f);
}

TEST_F(SpatialProcessorTest, SpatialRecordsAreCorrectedAtTheFirstRecordsFrequency)
{
    auto scan = std::make_shared<qel::SpatialScanData>();
    scan->AddMeasurement(Peak(150e6, -30.0f, At(0, 0)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(200e6, -35.0f, At(1, 0)), RepeatingBehavior::Overwrite);
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->CompensationTable = "Ramp";
    auto processor = MakeProcessor(scan);
    processor->SetViewOptions(options);
    auto data = AwaitSpatial(*processor);
    // Both cells take the correction at 150 MHz, the frequency the cache
    // was aimed at; frequencies stay those measured.
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Level, -20.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Level, -25.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Frequency, 200.0f);

    // Back to no table: a rebuild without corrections.
    options->CompensationTable.clear();
    options->GeneralChanged();
    data = AwaitSpatial(*processor);
    EXPECT_EQ(CellOf(*data, 0, 0).Level, -30.0f);
    EXPECT_EQ(CellOf(*data, 1, 0).Level, -35.0f);
}

TEST_F(SpatialProcessorTest, SpatialRecordsWithoutALevelWriteNoCellAndChooseNoCorrection)
{
    // The first record is an empty sweep (start 100 MHz, where "Ramp"
    // corrects by 0 dB); the corrections come from the first record that
    // holds a level, at 150 MHz (+10 dB).
    auto scan = std::make_shared<qel::SpatialScanData>();
    scan->AddMeasurement(Sweep(100e6, 1e6, {}, At(0, 0)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(150e6, -30.0f, At(1, 0)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Sweep(100e6, 1e6, {}, At(3, 0)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Peak(200e6, -35.0f, At(2, 0)), RepeatingBehavior::Overwrite);
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->CompensationTable = "Ramp";
    auto processor = MakeProcessor(scan);
    processor->SetViewOptions(options);

    const struct {
        const char* table;
        float first, second;
    } cases[] = {{"Ramp", -20.0f, -25.0f}, {"", -30.0f, -35.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        options->CompensationTable = c.table;
        options->GeneralChanged();
        const auto data = AwaitSpatial(*processor);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(std::isnan(CellOf(*data, 0, 0).Level));
        EXPECT_TRUE(std::isnan(CellOf(*data, 0, 0).Frequency));
        EXPECT_TRUE(std::isnan(CellOf(*data, 3, 0).Level));
        EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Level, c.first);
        EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Frequency, 150.0f);
        EXPECT_FLOAT_EQ(CellOf(*data, 2, 0).Level, c.second);
        EXPECT_FLOAT_EQ(data->Minimum, c.second);
        EXPECT_FLOAT_EQ(data->Maximum, c.first);
    }

    // Data of empty sweeps only: nothing is drawn.
    auto silent = std::make_shared<qel::SpatialScanData>();
    silent->AddMeasurement(Sweep(100e6, 1e6, {}, At(0, 0)), RepeatingBehavior::Overwrite);
    processor->SetScanData(silent);
    const auto data = AwaitSpatial(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(SameSeries(data->Levels, NaNs(50)));
    EXPECT_EQ(data->Minimum, -1.0f);
    EXPECT_EQ(data->Maximum, -1.0f);
}

// Combined sweeps of 101 points from 100 MHz in 1 MHz steps: point i is
// -100 + i / 10, except a strong point at `peak`.
qel::FullScanMeasurement Ramp(V3 position, std::size_t peak, float peakLevel)
{
    qel::FullScanMeasurement m;
    m.Position = position;
    m.StartFrequency = 100e6;
    m.FrequencyStep = 1e6;
    for (int i = 0; i <= 100; ++i)
        m.Amplitudes.emplace_back(-100.0f + static_cast<float>(i) / 10.0f);
    m.Amplitudes[peak] = qel::DecibelMilliwatts(peakLevel);
    m.PointCount = m.Amplitudes.size();
    m.UpdateMinMax();
    return m;
}

TEST_F(SpatialProcessorTest, CombinedDataMapsTheSelectedFrequencyOrEachSweepsStrongestPoint)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    scan->AddMeasurement(Ramp(At(0, 0), 10, -20.0f), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Ramp(At(1, 0), 20, -75.0f), RepeatingBehavior::Overwrite);
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    auto processor = MakeProcessor(scan);
    processor->SetViewOptions(options);

    auto data = AwaitSpatial(*processor);
    EXPECT_EQ(CellOf(*data, 0, 0).Level, -20.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Frequency, 110.0f);
    EXPECT_EQ(CellOf(*data, 1, 0).Level, -75.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Frequency, 120.0f);

    struct Case {
        double selected;
        float level;     // of cell (0, 0): the ramp at the selected point
        float frequency; // MHz
    };
    const Case cases[] = {
        {150e6, -95.0f, 150.0f},   // point 50
        {250e6, -90.0f, 200.0f},   // beyond the axis: the last point, 100
        {50e6, -100.0f, 100.0f},   // below it: point 0
        {150.4e6, -95.0f, 150.0f}, // rounded to the nearest point
        {150.5e6, -94.9f, 151.0f}, // halves away from zero
    };
    for (const Case& c : cases) {
        options->SelectedFrequency = c.selected;
        options->SelectedFrequencyValid = true;
        options->SpectralChanged();
        data = AwaitSpatial(*processor);
        EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Level, c.level) << c.selected;
        EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Frequency, c.frequency) << c.selected;
    }

    // A table corrects the level at the selected frequency, shown at that
    // frequency: 150 MHz is 10 dB on "Ramp".
    options->SelectedFrequency = 150e6;
    options->CompensationTable = "Ramp";
    options->GeneralChanged();
    options->SpectralChanged();
    data = AwaitSpatial(*processor);
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Level, -85.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Frequency, 150.0f);

    // Without a selection, the strongest point after correction (0.2 dB per
    // MHz above 100 MHz): cell (0, 0) keeps its peak, -20 + 2 at 110 MHz;
    // in cell (1, 0) the ramp's end, -90 + 20, now beats the peak, -75 + 4.
    options->SelectedFrequencyValid = false;
    options->SpectralChanged();
    data = AwaitSpatial(*processor);
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Level, -18.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 0, 0).Frequency, 110.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Level, -70.0f);
    EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Frequency, 200.0f);
    EXPECT_FLOAT_EQ(data->Minimum, -70.0f);
    EXPECT_FLOAT_EQ(data->Maximum, -18.0f);
}

TEST_F(SpatialProcessorTest, ASweepWithoutLevelsIsSkippedAndTheIndexComesFromTheNext)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    scan->AddMeasurement(Sweep(5e6, 2e6, {}, At(0, 0)), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Ramp(At(1, 0), 10, -20.0f), RepeatingBehavior::Overwrite);
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    auto processor = MakeProcessor(scan);
    processor->SetViewOptions(options);
    for (const bool selected : {false, true}) {
        options->SelectedFrequency = 150e6;
        options->SelectedFrequencyValid = selected;
        options->SpectralChanged();
        const auto data = AwaitSpatial(*processor);
        EXPECT_TRUE(std::isnan(CellOf(*data, 0, 0).Level)) << selected;
        EXPECT_EQ(CellOf(*data, 1, 0).Level, selected ? -95.0f : -20.0f);
        EXPECT_FLOAT_EQ(CellOf(*data, 1, 0).Frequency, selected ? 150.0f : 110.0f);
    }
}

TEST_F(SpatialProcessorTest, FollowsPassesAndCatchesUpWhenAWholePassWentBy)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    const auto add = [&scan](int from, int to, float level, RepeatingBehavior behavior) {
        for (int i = from; i < to; ++i)
            scan->AddMeasurement(Ramp(At(i, 0), static_cast<std::size_t>(i), level), behavior);
    };
    add(0, 7, -50.0f, RepeatingBehavior::Overwrite);
    auto processor = MakeProcessor(scan);
    ASSERT_EQ(CellOf(*AwaitSpatial(*processor), 6, 0).Level, -50.0f);

    // The rest of the first pass, then three positions of the second: the
    // next run folds 7, 8, 9 and then 0, 1, 2.
    add(7, 10, -50.0f, RepeatingBehavior::Overwrite);
    scan->MarkReset();
    add(0, 3, -30.0f, RepeatingBehavior::PeakHold);
    auto data = AwaitSpatial(*processor);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CellOf(*data, i, 0).Level, i < 3 ? -30.0f : -50.0f) << i;
        EXPECT_FLOAT_EQ(CellOf(*data, i, 0).Frequency, 100.0f + static_cast<float>(i)) << i;
    }

    // Hold the worker inside a publication while the scan finishes this pass
    // and makes a whole new one up to the same cursor: the processor's range
    // (from its next index to the cursor) is then empty, yet every position
    // changed.
    PublicationGate gate(*processor);
    processor->RequestUpdate();
    ASSERT_TRUE(gate.WaitHeld());
    add(3, 10, -30.0f, RepeatingBehavior::PeakHold);
    scan->MarkReset();
    add(0, 3, -10.0f, RepeatingBehavior::PeakHold);
    gate.Release();
    data = AwaitSpatial(*processor);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CellOf(*data, i, 0).Level, i < 3 ? -10.0f : -30.0f) << i;
}

TEST_F(SpatialProcessorTest, NamesItsWorkerAndPublishesAfterEveryRequest)
{
    int publications = 0;
    auto processor = std::make_unique<SpatialProcessor>(services);
    EXPECT_EQ(processor->GetThreadName(), "SDX2: Spatial Processor");
    EXPECT_EQ(processor->GetSpatialData(), nullptr); // nothing requested yet

    processor->connect([&publications] { ++publications; }); // on the worker; read after waits
    const auto data = AwaitSpatial(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Size, (qel::Vector<int, 2>{{0, 0}})); // no area: no cells
    EXPECT_TRUE(data->Levels.empty());
    ASSERT_NE(AwaitSpatial(*processor), nullptr);
    EXPECT_GE(publications, 2);

    // The kernel keeps the first 15 bytes of the name.
    bool found = false;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name) && name == "SDX2: Spatial P")
                found = true;
        }
        closedir(tasks);
    }
    EXPECT_TRUE(found);
}

TEST_F(SpatialProcessorTest, RequestsDuringARunCauseOneMoreRun)
{
    std::atomic<int> publications{0};
    auto processor = MakeProcessor(std::make_shared<qel::SpatialScanData>());
    ASSERT_NE(AwaitSpatial(*processor), nullptr);

    boost::signals2::scoped_connection count = processor->connect([&] { ++publications; });
    PublicationGate gate(*processor);
    processor->RequestUpdate();
    ASSERT_TRUE(gate.WaitHeld());
    for (int i = 0; i < 10; ++i)
        processor->RequestUpdate();
    gate.Release();
    // The held run, the one run for the ten requests, and at most one for
    // the wait's own request (it may join the pending one).
    ASSERT_NE(AwaitSpatial(*processor), nullptr);
    EXPECT_GE(publications.load(), 2);
    EXPECT_LE(publications.load(), 3);
}

} // namespace
