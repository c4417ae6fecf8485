#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"

#include "App/DataView/DataViewOptions.hpp"

#include "SDX/App/Data/ProcessorFixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;

constexpr int kColumns = 12;
constexpr int kRows = 6;
constexpr int kPasses = 4;
constexpr int kPoints = 101;
constexpr float kCell = 0.005f;

// The sweep at column x, row y in a pass: levels rise by 10 dB per pass, so
// that every pass, peak hold or overwrite, raises every record, and each
// position has its own strongest point.
qel::FullScanMeasurement SweepAt(int pass, int x, int y)
{
    qel::FullScanMeasurement m;
    m.Position = {{(static_cast<float>(x) + 0.5f) * kCell, (static_cast<float>(y) + 0.5f) * kCell, 0.0f}};
    m.Time = pass * 1000 + x + kColumns * y;
    m.StartFrequency = 100e6;
    m.FrequencyStep = 1e6;
    for (int i = 0; i < kPoints; ++i)
        m.Amplitudes.emplace_back(static_cast<float>(-120 + 10 * pass + (i * 7 + x * 3 + y * 5) % 17));
    m.Amplitudes[static_cast<std::size_t>((x * 11 + y * 13) % kPoints)] = qel::DecibelMilliwatts(-90.0f + 10.0f * pass);
    m.PointCount = kPoints;
    m.UpdateMinMax();
    return m;
}

class ProcessorLiveTest : public ProcessorTest {};

// A scan task writes a continuous combined scan (passes with MarkReset
// between them, peak hold and overwrite) while both processors fold and the
// test thread reads their results the way views do. Once the writer is done,
// each processor's result equals what a new processor makes of the finished
// data in one fold. The thread-sanitizer build checks the locking.
TEST_F(ProcessorLiveTest, FoldingWhileAScanWritesEndsWhereAOneShotFoldDoes)
{
    auto scan = std::make_shared<qel::CombinedScanData>();
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    options->CompensationTable = "Ramp";
    options->SelectedCell = {{{0.0f, 0.0f, -1.0f}}, {{0.02f, 0.01f, 1.0f}}};
    options->SelectedCellValid = true;
    const qel::Vector<float, 2> minimum{{0.0f, 0.0f}};
    const qel::Vector<float, 2> maximum{{kColumns * kCell, kRows * kCell}};

    qel::SpatialProcessor spatial(services);
    qel::SpectralProcessor spectral(services);
    spatial.SetGridArea(minimum, maximum, kCell);
    spatial.SetViewOptions(options);
    spatial.SetScanData(scan);
    spectral.SetViewOptions(options);
    spectral.SetScanData(scan);

    std::atomic<bool> reading{false};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto limit = std::chrono::steady_clock::now() + kProcessorWait;
        while (!reading && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        try {
            for (int pass = 0; pass < kPasses; ++pass) {
                if (pass > 0)
                    scan->MarkReset();
                const auto behavior = pass % 2 == 1 ? RepeatingBehavior::PeakHold : RepeatingBehavior::Overwrite;
                for (int y = 0; y < kRows; ++y) {
                    for (int x = 0; x < kColumns; ++x) {
                        scan->AddMeasurement(SweepAt(pass, x, y), behavior);
                        if ((x + y) % 5 == 0)
                            std::this_thread::yield();
                    }
                    // Like a positioner's move: lets the processors run
                    // between rows as well as during them.
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        } catch (...) {
            ADD_FAILURE() << "the writer failed";
        }
        done = true;
    });

    // Both have published (on the empty data) before the scan starts.
    ASSERT_NE(AwaitSpatial(spatial), nullptr);
    ASSERT_TRUE(spectral.AwaitSpectralData(kProcessorWait).has_value());

    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + kProcessorWait;
    reading = true;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (const auto map = spatial.GetSpatialData()) {
            ASSERT_EQ(map->Levels.size(), static_cast<std::size_t>(kColumns * kRows));
            ASSERT_EQ(map->Frequencies.size(), map->Levels.size());
            ++seen;
        }
        if (const auto spectrum = spectral.GetSpectralData()) {
            ASSERT_EQ(spectrum->Composite.size(), static_cast<std::size_t>(kPoints));
        }
        if (seen % 16 == 1) {
            ASSERT_TRUE(spatial.AwaitSpatialData(kProcessorWait).has_value());
        }
    }
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_GT(seen, 0u);

    const auto live = AwaitSpatial(spatial);
    const auto liveSpectrum = AwaitSpectral(spectral);
    ASSERT_NE(live, nullptr);
    ASSERT_NE(liveSpectrum, nullptr);

    qel::SpatialProcessor spatialOnce(services);
    spatialOnce.SetGridArea(minimum, maximum, kCell);
    spatialOnce.SetViewOptions(options);
    spatialOnce.SetScanData(scan);
    const auto once = AwaitSpatial(spatialOnce);
    qel::SpectralProcessor spectralOnce(services);
    spectralOnce.SetViewOptions(options);
    spectralOnce.SetScanData(scan);
    const auto onceSpectrum = AwaitSpectral(spectralOnce);
    ASSERT_NE(once, nullptr);
    ASSERT_NE(onceSpectrum, nullptr);

    int written = 0;
    for (const float level : once->Levels)
        written += std::isnan(level) ? 0 : 1;
    EXPECT_EQ(written, kColumns * kRows);
    EXPECT_TRUE(SameSeries(live->Levels, once->Levels));
    EXPECT_TRUE(SameSeries(live->Frequencies, once->Frequencies));
    EXPECT_EQ(live->Maximum, once->Maximum);
    // Not the minimum: the live map's is the lowest level it ever wrote,
    // from the first pass, which the finished data no longer holds.
    EXPECT_LE(live->Minimum, once->Minimum);

    EXPECT_TRUE(SameSeries(liveSpectrum->Composite, onceSpectrum->Composite));
    EXPECT_TRUE(SameSeries(liveSpectrum->Selected, onceSpectrum->Selected));
    EXPECT_EQ(liveSpectrum->Selected.size(), static_cast<std::size_t>(kPoints));
    EXPECT_EQ(liveSpectrum->Minimum, onceSpectrum->Minimum);
    EXPECT_EQ(liveSpectrum->Maximum, onceSpectrum->Maximum);
}

} // namespace
