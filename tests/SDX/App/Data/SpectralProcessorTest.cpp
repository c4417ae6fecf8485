/*
 * Tests SpectralProcessor, which takes scan data and view options and publishes a result that
 * AwaitSpectral collects. The result holds the frequency axis, a composite series that keeps each
 * point's maximum over all sweeps, a series for the selected heat-map area, the stored peaks, and
 * a minimum and maximum over the series shown. Levels are corrected at each sweep's own cell by
 * the compensation table named in the options, and shifted when the result unit changes. When
 * there is nothing to show, the processor publishes null.
 */
#include "SDX/App/Data/SpectralProcessor.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include "SDX/App/Data/ProcessorFixtures.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;
using qel::SpectralProcessor;
using V3 = qel::Vector<float, 3>;

constexpr float kInf = std::numeric_limits<float>::infinity();
// kA and kB share y 10 mm and differ only in x (10 mm and 30 mm), so the x range of a selection
// decides which of them it holds.
const V3 kA{{0.01f, 0.01f, 0.0f}};
const V3 kB{{0.03f, 0.01f, 0.0f}};

class SpectralProcessorTest : public ProcessorTest {
protected:
    // Data is set before options, so the first run already sees both.
    std::unique_ptr<SpectralProcessor> MakeProcessor(std::shared_ptr<qel::IScanData> data)
    {
        auto processor = std::make_unique<SpectralProcessor>(services);
        processor->SetScanData(std::move(data));
        processor->SetViewOptions(options);
        return processor;
    }

    // Selects the heat-map cell box around x (metres), every z.
    void Select(float minX, float maxX)
    {
        // y from 0 to 20 mm contains both fixed positions, and z is unbounded, so only minX and
        // maxX select.
        options->SelectedCell = {{{minX, 0.0f, -kInf}}, {{maxX, 0.02f, kInf}}};
        options->SelectedCellValid = true;
        options->SpatialChanged();
    }

    std::shared_ptr<qel::CombinedDataViewOptions> options = std::make_shared<qel::CombinedDataViewOptions>();
};

TEST_F(SpectralProcessorTest, SpectralDataIsItsSpectrumPlusTheCurveOfTheOriginCell)
{
    auto scan = std::make_shared<qel::SpectralScanData>();
    auto processor = MakeProcessor(scan);
    // A SpectralScanData without a sweep has no axis, so the processor publishes null.
    EXPECT_EQ(AwaitSpectral(*processor), nullptr); // an empty spectrum shows nothing

    qel::FullScanMeasurement sweep;
    sweep.StartFrequency = 100e6;
    sweep.FrequencyStep = 0.1e6;
    for (int i = 0; i < 1001; ++i)
        sweep.Amplitudes.emplace_back(-80.0f + static_cast<float>(i % 7));
    sweep.PointCount = sweep.Amplitudes.size();
    sweep.UpdateMinMax();
    scan->AddMeasurement(sweep, RepeatingBehavior::Overwrite);
    scan->FindPeaks(3);

    options->CompensationTable = "Ramp2"; // cell (1, 0) would be 5 dB more
    options->GeneralChanged();
    auto data = AwaitSpectral(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->StartFrequency, 100e6);
    EXPECT_EQ(data->FrequencyStep, 0.1e6);
    EXPECT_EQ(data->PointCount, 1001u);
    ASSERT_EQ(data->Composite.size(), 1001u);
    const qel::CompensationTable* table = services.FindCompensation("Ramp2");
    ASSERT_NE(table, nullptr);
    for (std::size_t i = 0; i < 1001; ++i) {
        const float expected = sweep.Amplitudes[i].Dbm() + table->Interpolate(100e6 + static_cast<double>(i) * 0.1e6, 0, 0);
        ASSERT_FLOAT_EQ(data->Composite[i], expected) << i;
    }
    // The last point is at 100e6 + 1000 * 0.1e6 = 200 MHz, with level -80 + 6 = -74, plus 20 dB
    // there: -54.
    EXPECT_FLOAT_EQ(data->Composite.back(), -80.0f + 1000 % 7 + 20.0f);
    EXPECT_TRUE(data->Selected.empty());
    EXPECT_EQ(data->Peaks, scan->GetSpectrum().Peaks);
    EXPECT_EQ(data->Peaks.size(), 3u);

    options->ResultUnit = 1;
    options->GeneralChanged();
    const auto dbuv = AwaitSpectral(*processor);
    ASSERT_NE(dbuv, nullptr);
    // The unit change adds one fixed offset to the series and to the minimum and maximum alike.
    EXPECT_FLOAT_EQ(dbuv->Composite[500], data->Composite[500] + 106.9897f);
    EXPECT_FLOAT_EQ(dbuv->Maximum, data->Maximum + 106.9897f);
    EXPECT_FLOAT_EQ(dbuv->Minimum, data->Minimum + 106.9897f);
}

TEST_F(SpectralProcessorTest, CombinedDataGivesTheCompositeAndTheSelectedArea)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    scan->AddMeasurement(Sweep(1e6, 1e6, {-60.0f, -50.0f, -70.0f}, kA), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Sweep(1e6, 1e6, {-65.0f, -40.0f, -80.0f}, kB), RepeatingBehavior::Overwrite);
    // This sweep has only two points. Composite per point: max(-60, -65, -90) = -60, max(-50, -40,
    // -30) = -30, and max(-70, -80) = -70, since the third point lacks this sweep.
    scan->AddMeasurement(Sweep(1e6, 1e6, {-90.0f, -30.0f}, {{0.5f, 0.5f, 0.0f}}), RepeatingBehavior::Overwrite);
    scan->FindPeaks(2);
    auto processor = MakeProcessor(scan);

    auto data = AwaitSpectral(*processor);
    ASSERT_NE(data, nullptr);
    // The short third sweep raises only the points it has.
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -30.0f, -70.0f}));
    EXPECT_TRUE(data->Selected.empty());
    EXPECT_EQ(data->Peaks, scan->GetPeaks().Frequencies);
    EXPECT_EQ(data->Minimum, -70.0f);
    EXPECT_EQ(data->Maximum, -30.0f);

    // The 20 to 40 mm range holds kB alone; the third position at 500 mm is outside. The range now
    // reaches -80 from the selected series.
    Select(0.02f, 0.04f); // only the second position
    data = AwaitSpectral(*processor);
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -30.0f, -70.0f}));
    EXPECT_TRUE(SameSeries(data->Selected, {-65.0f, -40.0f, -80.0f}));
    EXPECT_EQ(data->Minimum, -80.0f);
    EXPECT_EQ(data->Maximum, -30.0f);

    // A new pass lowers both positions. Both series keep what they held; the
    // same area again does not refold the selected series.
    scan->MarkReset();
    scan->AddMeasurement(Sweep(1e6, 1e6, {-95.0f, -95.0f, -95.0f}, kA), RepeatingBehavior::Overwrite);
    scan->AddMeasurement(Sweep(1e6, 1e6, {-90.0f, -91.0f, -92.0f}, kB), RepeatingBehavior::Overwrite);
    EXPECT_TRUE(SameSeries(AwaitSpectral(*processor)->Selected, {-65.0f, -40.0f, -80.0f}));
    Select(0.02f, 0.04f);
    data = AwaitSpectral(*processor);
    EXPECT_TRUE(SameSeries(data->Selected, {-65.0f, -40.0f, -80.0f}));

    // Another area refolds it from the records as they stand now.
    Select(0.021f, 0.04f);
    data = AwaitSpectral(*processor);
    EXPECT_TRUE(SameSeries(data->Selected, {-90.0f, -91.0f, -92.0f}));
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -30.0f, -70.0f}));

    // An area with no position in it leaves no selected series.
    Select(0.2f, 0.3f);
    EXPECT_TRUE(AwaitSpectral(*processor)->Selected.empty());

    // Removing the area: the range is the composite's alone.
    Select(0.0f, 0.04f);
    ASSERT_EQ(AwaitSpectral(*processor)->Selected.size(), 3u);
    // With the selection marked invalid, Selected clears, and the minimum and maximum come from
    // the composite alone: -70 and -30.
    options->SelectedCellValid = false;
    options->SpatialChanged();
    data = AwaitSpectral(*processor);
    EXPECT_TRUE(data->Selected.empty());
    EXPECT_EQ(data->Minimum, -70.0f);
    EXPECT_EQ(data->Maximum, -30.0f);
}

TEST_F(SpectralProcessorTest, CombinedSweepsAreCorrectedAtTheirOwnCells)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    // 100, 150 and 200 MHz; "Ramp2" adds 0, 10, 20 dB in cell (0, 0) and 5 dB
    // more in cell (1, 0) (x from 7.5 mm).
    scan->AddMeasurement(Sweep(100e6, 50e6, {-60.0f, -60.0f, -60.0f}, {{0.001f, 0.0f, 0.0f}}),
                         RepeatingBehavior::Overwrite);
    // At 10 mm, cell (1, 0), 5 dB more: -70 plus 5, 15 and 25 gives -65, -55 and -45. The
    // selection at 5 to 20 mm holds only this position.
    scan->AddMeasurement(Sweep(100e6, 50e6, {-70.0f, -70.0f, -70.0f}, {{0.01f, 0.0f, 0.0f}}),
                         RepeatingBehavior::Overwrite);
    options->CompensationTable = "Ramp2";
    auto processor = MakeProcessor(scan);
    Select(0.005f, 0.02f);
    const auto data = AwaitSpectral(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -50.0f, -40.0f}));
    EXPECT_TRUE(SameSeries(data->Selected, {-65.0f, -55.0f, -45.0f}));
}

TEST_F(SpectralProcessorTest, ASweepWithoutLevelsNeitherSetsTheAxisNorClearsTheSeries)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    // A levelless sweep gives no axis, so there is still nothing to publish.
    scan->AddMeasurement(Sweep(5e6, 2e6, {}, kA), RepeatingBehavior::Overwrite);
    auto processor = MakeProcessor(scan);
    EXPECT_EQ(AwaitSpectral(*processor), nullptr); // nothing measured yet

    scan->AddMeasurement(Sweep(1e6, 1e6, {-60.0f, -50.0f, -70.0f}, kB), RepeatingBehavior::Overwrite);
    // The selection holds kA too, but kA has no levels, so the selected series equals kB's sweep.
    Select(0.0f, 0.04f);
    auto data = AwaitSpectral(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->StartFrequency, 1e6);
    EXPECT_EQ(data->PointCount, 3u);
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -50.0f, -70.0f}));
    EXPECT_TRUE(SameSeries(data->Selected, {-60.0f, -50.0f, -70.0f}));

    // An empty sweep in a later fold leaves both series as they are.
    scan->AddMeasurement(Sweep(1e6, 1e6, {}, kB), RepeatingBehavior::Overwrite);
    data = AwaitSpectral(*processor);
    EXPECT_TRUE(SameSeries(data->Composite, {-60.0f, -50.0f, -70.0f}));
    EXPECT_TRUE(SameSeries(data->Selected, {-60.0f, -50.0f, -70.0f}));
}

TEST_F(SpectralProcessorTest, NothingToShowPublishesNullAndNothingStaleStays)
{
    auto processor = std::make_unique<SpectralProcessor>(services);
    // The processor runs on its own thread, under this name.
    EXPECT_EQ(processor->GetThreadName(), "SDX2: Spectral Processor");
    for (int run = 0; run < 2; ++run) {
        // has_value means a run finished within the wait; its payload is null because no data is
        // set.
        const auto data = processor->AwaitSpectralData(kProcessorWait);
        ASSERT_TRUE(data.has_value()); // a run happened
        EXPECT_EQ(*data, nullptr);     // and showed nothing
    }

    auto full = std::make_shared<qel::CombinedScanData>();
    full->AddMeasurement(Sweep(1e6, 1e6, {-10.0f, -10.0f}, kA), RepeatingBehavior::Overwrite);
    processor->SetScanData(full);
    ASSERT_NE(AwaitSpectral(*processor), nullptr);

    // New data without records: nothing, and the old composite must not
    // merge into the new data's first sweep.
    auto fresh = std::make_shared<qel::CombinedScanData>();
    // Switching data must drop the old composite. The test checks this with new levels -50 and
    // -60, which are lower than the old -10s and would lose to them in a max merge.
    processor->SetScanData(fresh);
    EXPECT_EQ(AwaitSpectral(*processor), nullptr);
    fresh->AddMeasurement(Sweep(1e6, 1e6, {-50.0f, -60.0f}, kA), RepeatingBehavior::Overwrite);
    const auto data = AwaitSpectral(*processor);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(SameSeries(data->Composite, {-50.0f, -60.0f}));

    // Data of another kind, and no data, show nothing either.
    processor->SetScanData(std::make_shared<qel::SpatialScanData>());
    EXPECT_EQ(AwaitSpectral(*processor), nullptr);
    processor->SetScanData(full);
    ASSERT_NE(AwaitSpectral(*processor), nullptr);
    processor->SetScanData(nullptr);
    EXPECT_EQ(AwaitSpectral(*processor), nullptr);
}

} // namespace
