#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include "SDX/App/Data/ScanDataFixtures.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;

constexpr int kPositions = 150;
constexpr int kPasses = 3;
constexpr int kPoints = 64;

// The sweep of one position in one pass: position i, time 1000 * pass + i,
// levels that rise with the pass so peak hold and overwrite differ.
qel::FullScanMeasurement SweepAt(int pass, int i)
{
    qel::FullScanMeasurement m;
    m.Position = {{0.001f * static_cast<float>(i), 0.002f, 0.0f}};
    m.Time = 1000 * pass + i;
    m.StartFrequency = 1e6;
    m.FrequencyStep = 1e6;
    for (int p = 0; p < kPoints; ++p)
        m.Amplitudes.emplace_back(static_cast<float>(-100 + pass * 10 + (p * 7 + i) % 13));
    m.PointCount = kPoints;
    m.UpdateMinMax();
    return m;
}

// Runs the scan task's side (passes with MarkReset between them, peak hold
// on the second pass, overwrite on the third) on a thread of its own while
// the calling thread keeps reading the way processors, exports and the
// project writer do. The readers check what they see for consistency; the
// sanitizer build checks that nothing races.
template <typename Data, typename Read>
void WriteWhileReading(Data& data, Read&& read)
{
    std::atomic<int> signals{0};
    data.DataChanged.connect([&] { signals.fetch_add(1, std::memory_order_relaxed); });
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread writer([&] {
        // Start once the readers do, so that they overlap.
        const auto limit = std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(10));
        while (!reading && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        try {
            for (int pass = 0; pass < kPasses; ++pass) {
                if (pass > 0)
                    data.MarkReset();
                const auto behavior = pass == 1 ? RepeatingBehavior::PeakHold : RepeatingBehavior::Overwrite;
                for (int i = 0; i < kPositions; ++i)
                    data.AddMeasurement(SweepAt(pass, i), behavior);
            }
        } catch (...) {
            ADD_FAILURE() << "the writer failed";
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(60));
    reading = true;
    while (!done && std::chrono::steady_clock::now() < deadline)
        read();
    writer.join();
    read();
    EXPECT_GE(signals.load(), kPasses * kPositions);
}

TEST(ScanDataConcurrency, SpatialReadersSeeWholeRecordsWhileATaskWrites)
{
    qel::SpatialScanData data;
    std::int64_t next = 0;
    std::size_t folded = 0;
    WriteWhileReading(data, [&] {
        // An incremental reader like the spatial processor.
        std::int64_t cursor = 0;
        for (const auto& record : data.GetMeasurements(next, -1, &cursor)) {
            // Position x and time name the same position in every pass.
            const auto i = record->Time % 1000;
            ASSERT_EQ(record->Position.x(), 0.001f * static_cast<float>(i));
            ASSERT_GE(record->PeakLevel.Dbm(), -100.0f);
            ++folded;
        }
        next = cursor;
        // Every record, also those the running pass has yet to reach: what
        // a reader holds must not change under it.
        for (const auto& record : data.GetMeasurements(0, kPositions)) {
            const auto i = record->Time % 1000;
            ASSERT_EQ(record->Position.x(), 0.001f * static_cast<float>(i));
        }
        ASSERT_FALSE(data.ExportCSV().empty());
        ASSERT_FALSE(data.Serialize().empty());
        ASSERT_NE(data.Clone(), nullptr);
    });
    const auto records = data.GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kPositions));
    EXPECT_EQ(records.back()->Time, 1000 * (kPasses - 1) + kPositions - 1);
    EXPECT_GT(folded, 0u);
}

TEST(ScanDataConcurrency, CombinedReadersAndPeakSearchRunWhileATaskWrites)
{
    qel::CombinedScanData data;
    std::int64_t next = 0;
    WriteWhileReading(data, [&] {
        std::int64_t cursor = 0;
        for (const auto& record : data.GetMeasurements(next, -1, &cursor)) {
            ASSERT_EQ(record->Amplitudes.size(), static_cast<std::size_t>(kPoints));
            float largest = record->Amplitudes[0].Dbm();
            for (const auto level : record->Amplitudes)
                largest = std::max(largest, level.Dbm());
            ASSERT_EQ(record->Amplitudes[record->MaximumIndex].Dbm(), largest);
        }
        next = cursor;
        for (const auto& record : data.GetMeasurements(0, kPositions)) {
            ASSERT_EQ(record->Amplitudes.size(), static_cast<std::size_t>(kPoints));
            ASSERT_LT(record->MaximumIndex, static_cast<std::uint64_t>(kPoints));
            ASSERT_GE(record->Amplitudes[record->MaximumIndex].Dbm(), record->Amplitudes[0].Dbm());
        }
        data.FindPeaks(3);
        const auto peaks = data.GetPeaks();
        ASSERT_EQ(peaks.Frequencies.size(), peaks.Levels.size());
        ASSERT_FALSE(data.ExportPeaksCSV().empty());
        ASSERT_FALSE(data.ExportCSV().empty());
        ASSERT_FALSE(data.Serialize().empty());
    });
    EXPECT_EQ(data.GetMeasurements(0, -1).size(), static_cast<std::size_t>(kPositions));
    // The final pass overwrote the peak-held levels.
    EXPECT_EQ(data.GetMeasurements(0, 1).at(0)->Amplitudes[0].Dbm(), SweepAt(2, 0).Amplitudes[0].Dbm());
}

TEST(ScanDataConcurrency, SpectralReadersCopyWhileATaskWrites)
{
    qel::SpectralScanData data;
    WriteWhileReading(data, [&] {
        const auto spectrum = data.GetSpectrum();
        if (!spectrum.Levels.empty()) {
            ASSERT_EQ(spectrum.Levels.size(), spectrum.PointCount);
        }
        data.FindPeaks(2);
        ASSERT_FALSE(data.ExportCSV().empty());
        ASSERT_FALSE(data.ExportPeaksCSV().empty());
        ASSERT_FALSE(data.Serialize().empty());
    });
    // The last pass overwrote: every level is the third pass's.
    const auto levels = data.GetSpectrum().Levels;
    ASSERT_EQ(levels.size(), static_cast<std::size_t>(kPoints));
    float expected = -1e9f;
    for (int i = 0; i < kPositions; ++i)
        expected = std::max(expected, SweepAt(2, i).Amplitudes[0].Dbm());
    EXPECT_EQ(levels[0].Dbm(), expected);
}

} // namespace
