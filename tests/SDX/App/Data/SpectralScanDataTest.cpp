/*
 * Tests SpectralScanData, which holds one spectrum: a start frequency, a step, a point count and
 * the levels. The first sweep sets the axis, and later sweeps must match it exactly and merge by
 * keeping each point's maximum. After MarkReset, a sweep under Overwrite replaces the spectrum,
 * and may bring a new axis. FindPeaks turns hilltop indices into stored peak frequencies. The
 * remaining tests cover the CSV exports, the stored body layout across versions, refusal of
 * damaged bodies without changing the object, origin-cell compensation and Clone.
 */
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;
using qel::SpectralScanData;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// The level a NaN becomes when it enters the spectrum, which keeps every later sweep's level able
// to replace it.
constexpr float Lowest = std::numeric_limits<float>::lowest();
constexpr const char* DifferentSize = "attempted to add a measurement to spectral data of a different size";

std::vector<float> SpectrumOf(const SpectralScanData& data)
{
    return Levels(data.GetSpectrum().Levels);
}

TEST(SpectralScanData, FirstSweepBecomesTheSpectrumWithNaNAsTheLowestFloat)
{
    SpectralScanData data;
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    // NaN in the first sweep is stored as the lowest float, not as NaN.
    data.AddMeasurement(Sweep(1e6, 5e5, {-10.0f, NaN, -30.0f}), RepeatingBehavior::PeakHold);
    const auto spectrum = data.GetSpectrum();
    EXPECT_EQ(spectrum.StartFrequency, 1e6);
    EXPECT_EQ(spectrum.FrequencyStep, 5e5);
    EXPECT_EQ(spectrum.PointCount, 3u);
    EXPECT_EQ(Levels(spectrum.Levels), (std::vector<float>{-10.0f, Lowest, -30.0f}));
    EXPECT_FALSE(data.IsEmpty());
    EXPECT_EQ(changes, 1);

    // Max hold: greater levels replace, NaN and smaller ones do not.
    data.AddMeasurement(Sweep(1e6, 5e5, {-20.0f, -50.0f, NaN}), RepeatingBehavior::Overwrite);
    EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-10.0f, -50.0f, -30.0f}));
    EXPECT_EQ(changes, 2);
}

TEST(SpectralScanData, RefusesASweepOfAnotherAxisAndKeepsTheSpectrum)
{
    const double start = 1e6;
    const struct {
        const char* what;
        qel::FullScanMeasurement sweep;
    } cases[] = {
        {"start differs in the last bit", Sweep(std::nextafter(start, 2e6), 5e5, {0.0f, 0.0f})},
        {"other step", Sweep(start, 5e5 + 1, {0.0f, 0.0f})},
        {"more points", Sweep(start, 5e5, {0.0f, 0.0f, 0.0f})},
        {"NaN start", Sweep(std::nan(""), 5e5, {0.0f, 0.0f})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpectralScanData data;
        data.AddMeasurement(Sweep(start, 5e5, {-10.0f, -20.0f}), RepeatingBehavior::PeakHold);
        int changes = 0;
        data.DataChanged.connect([&] { ++changes; });
        EXPECT_EQ(ErrorOf([&] { data.AddMeasurement(c.sweep, RepeatingBehavior::PeakHold); }), DifferentSize);
        EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-10.0f, -20.0f}));
        EXPECT_EQ(data.GetSpectrum().StartFrequency, start);
        // A refused sweep does not signal.
        EXPECT_EQ(changes, 0);
    }
}

TEST(SpectralScanData, RefusesSweepsWithoutEnoughLevels)
{
    SpectralScanData data;
    auto shortSweep = Sweep(1e6, 1e6, {-1.0f, -2.0f});
    // Two levels against a point count of 3 is refused before the data takes an axis.
    shortSweep.PointCount = 3;
    EXPECT_EQ(ErrorOf([&] { data.AddMeasurement(shortSweep, RepeatingBehavior::PeakHold); }),
              "a measurement holds fewer levels than its point count");
    EXPECT_TRUE(data.IsEmpty());
}

// An analyzer that answers an empty sweep (count 0) does not end the scan:
// into empty data it merges nothing and the next sweep sets the axis; into
// a spectrum it is a sweep of another size.
TEST(SpectralScanData, EmptySweepMergesNothing)
{
    SpectralScanData data;
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    // A reset before any data, so that this first sweep is consumed by it.
    data.MarkReset();
    data.AddMeasurement(Sweep(1e6, 1e6, {}), RepeatingBehavior::Overwrite);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(data.GetSpectrum().PointCount, 0u);
    // The empty sweep still signals once, but it sets no axis and adds no CSV row.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm)\n");

    // The reset was used up by the empty sweep; the spectrum is still empty,
    // so the next sweep starts it.
    data.AddMeasurement(Sweep(2e6, 5e5, {-10.0f, -20.0f}), RepeatingBehavior::PeakHold);
    EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-10.0f, -20.0f}));
    EXPECT_EQ(data.GetSpectrum().StartFrequency, 2e6);

    // Against a spectrum of two points, a zero-count sweep is a size mismatch. It throws and does
    // not signal, so the counter stays at 2.
    EXPECT_EQ(ErrorOf([&] { data.AddMeasurement(Sweep(2e6, 5e5, {}), RepeatingBehavior::PeakHold); }),
              "attempted to add a measurement to spectral data of a different size");
    EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-10.0f, -20.0f}));
    EXPECT_EQ(changes, 2);
}

TEST(SpectralScanData, ResetStartsAFreshSpectrumOnlyUnderOverwrite)
{
    for (const auto behavior : {RepeatingBehavior::PeakHold, RepeatingBehavior::Overwrite}) {
        SCOPED_TRACE(static_cast<int>(behavior));
        SpectralScanData data;
        data.AddMeasurement(Sweep(1e6, 1e6, {-10.0f, -40.0f}), behavior);
        data.MarkReset();
        data.AddMeasurement(Sweep(1e6, 1e6, {-20.0f, -30.0f}), behavior);
        // Under peak hold the reset does not replace the spectrum: max(-10, -20) = -10 and
        // max(-40, -30) = -30. Under overwrite the new sweep's levels are taken whole.
        const std::vector<float> expected = behavior == RepeatingBehavior::PeakHold
                                                ? std::vector<float>{-10.0f, -30.0f}
                                                : std::vector<float>{-20.0f, -30.0f};
        EXPECT_EQ(SpectrumOf(data), expected);
        // The reset is used up: a further sweep merges again.
        data.AddMeasurement(Sweep(1e6, 1e6, {-50.0f, -50.0f}), behavior);
        EXPECT_EQ(SpectrumOf(data), expected);
    }

    // After a reset an Overwrite sweep of another axis starts the new axis.
    SpectralScanData data;
    data.AddMeasurement(Sweep(1e6, 1e6, {-10.0f}), RepeatingBehavior::Overwrite);
    data.MarkReset();
    // After a reset this sweep is not refused for its other start and count; its axis replaces the
    // old one.
    data.AddMeasurement(Sweep(2e6, 1e6, {-20.0f, -25.0f}), RepeatingBehavior::Overwrite);
    EXPECT_EQ(data.GetSpectrum().StartFrequency, 2e6);
    EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-20.0f, -25.0f}));
}

TEST(SpectralScanData, PeakFinderReportsOneIndexPerHillStrongestFirst)
{
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* what;
        std::vector<float> levels;
        int count;
        std::vector<std::size_t> expected;
    } cases[] = {
        {"ten equal values, one", std::vector<float>(10, -20.0f), 1, {0}},
        {"ten equal values, five", std::vector<float>(10, -20.0f), 5, {0}},
        {"two hills", {-50, -40, -45, -30, -35}, 2, {3, 1}},
        {"two hills, more wanted", {-50, -40, -45, -30, -35}, 5, {3, 1}},
        {"count zero", {-50, -40}, 0, {}},
        {"negative count", {-50, -40}, -3, {}},
        {"no levels", {}, 3, {}},
        {"three separate hills", {-9, -1, -9, -2, -9, -3, -9}, 3, {1, 3, 5}},
        {"plateau belongs to its first top", {-5, -1, -1, -5, -2}, 2, {1, 4}},
        {"NaN ends a walk and is never a top", {-1, NaN, -2, -3}, 2, {0, 2}},
        {"minus infinity stops the search", {-inf, -inf}, 2, {}},
        {"lowest float is still a level", {Lowest, Lowest}, 1, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<qel::DecibelMilliwatts> levels;
        for (const float level : c.levels)
            levels.emplace_back(level);
        EXPECT_EQ(SpectralScanData::FindPeakIndices(levels, c.count), c.expected);
    }
}

TEST(SpectralScanData, FindPeaksStoresFrequenciesAndAlwaysSignals)
{
    SpectralScanData data;
    data.AddMeasurement(Sweep(100e6, 1e6, {-50, -40, -45, -30, -35}), RepeatingBehavior::PeakHold);
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    // The peak frequency is the start plus the index times the step: 100e6 + 3 * 1e6 = 103e6, then
    // 101e6.
    data.FindPeaks(2);
    EXPECT_EQ(data.GetSpectrum().Peaks, (std::vector<double>{103e6, 101e6}));
    EXPECT_EQ(changes, 1);
    data.FindPeaks(0);
    EXPECT_TRUE(data.GetSpectrum().Peaks.empty());
    EXPECT_EQ(changes, 2);

    SpectralScanData empty;
    empty.DataChanged.connect([&] { ++changes; });
    // FindPeaks signals on every call, even on data with no spectrum.
    empty.FindPeaks(3);
    EXPECT_EQ(changes, 3);
}

TEST(SpectralScanData, ExportsSpectrumAndPeaksInTheCsvNumberFormat)
{
    SpectralScanData data;
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm)\n");
    EXPECT_EQ(data.ExportPeaksCSV(), "Frequency (MHz),Amplitude (dBm)\n");

    // The frequency is written in MHz. The NaN became the lowest float, written as -3.40282e+38.
    // The levels use six significant digits, so -123456789 is written as -1.23457e+08.
    data.AddMeasurement(Sweep(1e6, 0.5e6, {-10.25f, NaN, -0.0001f, -123456789.0f}), RepeatingBehavior::PeakHold);
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm)\n"
                                "1,-10.25\n"
                                "1.5,-3.40282e+38\n"
                                "2,-0.0001\n"
                                "2.5,-1.23457e+08\n");
}

TEST(SpectralScanData, PeakRowsTakeTheLevelOfTheNearestPointInsideTheAxis)
{
    // Peaks are placed through a stored body: 1 MHz steps from 10 MHz, four
    // points; peaks below, between, halfway and above the axis.
    const std::string body = Prefix(2, 0) + Le(10e6) + Le(1e6) + Le<std::uint32_t>(4) + Le<std::uint32_t>(4) +
                             Le(-1.0f) + Le(-2.0f) + Le(-3.0f) + Le(-4.0f) + Le<std::uint32_t>(4) + Le(5.0) +
                             Le(11.4) + Le(11.5) + Le(99.0);
    const auto data = ReadBody<SpectralScanData>(body, kNewestVersion);
    // Each peak takes the point nearest in steps, limited to the axis: 5 MHz is below the axis and
    // takes point 0. 11.4 MHz is 1.4 steps and takes point 1. 11.5 MHz is 1.5 steps and takes
    // point 2, so a half step rounds up. 99 MHz is above the axis and takes the last point.
    EXPECT_EQ(data->ExportPeaksCSV(), "Frequency (MHz),Amplitude (dBm)\n"
                                      "5,-1\n"
                                      "11.4,-2\n"
                                      "11.5,-3\n"
                                      "99,-4\n");

    // A body whose count claims more points than it stores: the row takes
    // the last stored value, never one beyond it.
    const std::string lying = Prefix(2, 0) + Le(10e6) + Le(1e6) + Le<std::uint32_t>(100) + Le<std::uint32_t>(2) +
                              Le(-1.0f) + Le(-2.0f) + Le<std::uint32_t>(1) + Le(60.0);
    EXPECT_EQ(ReadBody<SpectralScanData>(lying, kNewestVersion)->ExportPeaksCSV(),
              "Frequency (MHz),Amplitude (dBm)\n60,-2\n");
    // Nothing stored at all: the level field stays empty.
    const std::string none = Prefix(2, 0) + Le(10e6) + Le(1e6) + Le<std::uint32_t>(3) + Le<std::uint32_t>(0) +
                             Le<std::uint32_t>(1) + Le(10.0);
    EXPECT_EQ(ReadBody<SpectralScanData>(none, kNewestVersion)->ExportPeaksCSV(),
              "Frequency (MHz),Amplitude (dBm)\n10,\n");
    // An axis spanning the whole double range: the distance from the start
    // overflows, yet the row is still the nearest point's, the last one.
    const std::string huge = Prefix(2, 0) + Le(-1e308) + Le(1e308) + Le<std::uint32_t>(3) + Le<std::uint32_t>(3) +
                             Le(-1.0f) + Le(-2.0f) + Le(-3.0f) + Le<std::uint32_t>(1) + Le(1e302);
    EXPECT_EQ(ReadBody<SpectralScanData>(huge, kNewestVersion)->ExportPeaksCSV(),
              "Frequency (MHz),Amplitude (dBm)\n1e+302,-3\n");
}

TEST(SpectralScanData, NewestBodyIsByteExact)
{
    const std::string identity = Field("QEL", 32) + Field("Tarnel V2", 32) + Field("TN2-0042", 32) +
                                 Field("Signal Hound", 32) + Field("BB60C", 32) + Field("1234567", 32) +
                                 Field("Ada", 16);
    // A type byte, then the time in little-endian order, 0x0102030405060708, followed by the
    // 208-byte identity.
    const std::string body =
        Bytes({0x02, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}) + identity +
        Bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x84, 0x2E, 0x41,   // start 1 MHz
               0x00, 0x00, 0x00, 0x00, 0x80, 0x84, 0x1E, 0x41,   // step 0.5 MHz
               0x03, 0x00, 0x00, 0x00,                           // point count
               0x03, 0x00, 0x00, 0x00,                           // values
               0x00, 0x00, 0x20, 0xC1, 0x00, 0x00, 0xA0, 0xC1, 0x00, 0x00, 0xA0, 0xC0,
               0x01, 0x00, 0x00, 0x00,                           // peaks
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F}); // 1.5 MHz
    // 217 prefix bytes, 24 for start, step and the two counts, 12 for three floats, and 4 + 8 for
    // one peak.
    ASSERT_EQ(body.size(), 217u + 24 + 12 + 4 + 8);

    const auto data = ReadBody<SpectralScanData>(body, kNewestVersion);
    EXPECT_EQ(data->GetState(), qel::ScanDataState::Complete);
    EXPECT_EQ(data->GetTime(), 0x0102030405060708u);
    EXPECT_EQ(qel::FixedFieldText(data->GetIdentity().Scanner.Name), "Tarnel V2");
    EXPECT_EQ(qel::FixedFieldText(data->GetIdentity().Analyzer.Serial), "1234567");
    EXPECT_EQ(data->GetUserName(), "Ada");
    const auto spectrum = data->GetSpectrum();
    EXPECT_EQ(spectrum.StartFrequency, 1e6);
    EXPECT_EQ(spectrum.FrequencyStep, 0.5e6);
    EXPECT_EQ(spectrum.PointCount, 3u);
    EXPECT_EQ(Levels(spectrum.Levels), (std::vector<float>{-10.0f, -20.0f, -5.0f}));
    EXPECT_EQ(spectrum.Peaks, (std::vector<double>{1.5e6}));
    EXPECT_EQ(data->Serialize(), body);
    // Through the registry as a typed object.
    const std::string stored = Envelope("SpectralSD", body);
    std::string_view in = stored;
    const auto typed = qel::DeserializeScanData(in, qel::SerializeInfo{nullptr, kNewestVersion});
    ASSERT_NE(dynamic_cast<SpectralScanData*>(typed.get()), nullptr);
    EXPECT_EQ(typed->Serialize(), body);
}

TEST(SpectralScanData, OlderBodiesReadWithoutTheirMissingSectionsAndSaveTheNewestLayout)
{
    const std::string values = Le(1e6) + Le(1e6) + Le<std::uint32_t>(2) + Le<std::uint32_t>(2) + Le(-1.0f) + Le(-2.0f);

    // Version 8: identity block, no peak section; saved again with m = 0.
    const std::string v8 = Prefix(2, 5000, std::string(208, 'x')) + values;
    const auto data8 = ReadBody<SpectralScanData>(v8, 8);
    EXPECT_TRUE(data8->GetSpectrum().Peaks.empty());
    EXPECT_EQ(data8->GetTime(), 5000u);
    EXPECT_EQ(data8->Serialize(), v8 + Le<std::uint32_t>(0));

    // Version 4: no identity block; it stays zero and is written as zeros.
    const std::string v4 = Le<std::uint8_t>(2) + Le<std::uint64_t>(5000) + values;
    const auto data4 = ReadBody<SpectralScanData>(v4, 4);
    EXPECT_EQ(data4->GetIdentity(), qel::ScanIdentity{});
    EXPECT_EQ(data4->GetTime(), 5000u);
    EXPECT_EQ(Levels(data4->GetSpectrum().Levels), (std::vector<float>{-1.0f, -2.0f}));
    EXPECT_EQ(data4->Serialize(), Prefix(2, 5000) + values + Le<std::uint32_t>(0));
}

TEST(SpectralScanData, DamagedBodiesFailBeforeAllocatingAndLeaveTheObjectAsItWas)
{
    // A two-point axis. Each case below breaks it at the value count or earlier.
    const std::string head = Prefix(1, 7) + Le(1e6) + Le(1e6) + Le<std::uint32_t>(2);
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"empty", ""},
        {"prefix cut in the identity block", Prefix(1, 7).substr(0, 100)},
        {"value count of four billion", head + Le<std::uint32_t>(0xFFFFFFFF) + Le(-1.0f)},
        {"one value short", head + Le<std::uint32_t>(2) + Le(-1.0f)},
        {"peak count beyond the body", head + Le<std::uint32_t>(0) + Le<std::uint32_t>(0x20000000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SpectralScanData data;
        data.AddMeasurement(Sweep(5e6, 1e6, {-3.0f}), RepeatingBehavior::PeakHold);
        std::string_view in = c.body;
        EXPECT_EQ(ErrorOf([&] { data.Deserialize(in, qel::SerializeInfo{nullptr, kNewestVersion}); }),
                  kDeserializationError);
        // The spectrum from before the failed read is still there.
        EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-3.0f}));
        EXPECT_EQ(data.GetState(), qel::ScanDataState::None);
    }
}

TEST(SpectralScanData, AStoredCountThatDisagreesWithTheValuesIsNeverReadPast)
{
    // Count 4 but two values: a matching sweep merges the points both hold.
    const std::string body = Prefix(2, 0) + Le(1e6) + Le(1e6) + Le<std::uint32_t>(4) + Le<std::uint32_t>(2) +
                             Le(-10.0f) + Le(-20.0f) + Le<std::uint32_t>(0);
    const auto data = ReadBody<SpectralScanData>(body, kNewestVersion);
    // Only the two stored points merge: max(-10, -5) = -5 and max(-20, -30) = -20. The sweep's
    // extra points are ignored.
    data->AddMeasurement(Sweep(1e6, 1e6, {-5.0f, -30.0f, 0.0f, 0.0f}), RepeatingBehavior::PeakHold);
    EXPECT_EQ(SpectrumOf(*data), (std::vector<float>{-5.0f, -20.0f}));
    data->FindPeaks(3);
    // -5 then -20 is one descending hill, whose top is index 0 at 1 MHz.
    EXPECT_EQ(data->GetSpectrum().Peaks, (std::vector<double>{1e6}));
}

TEST(SpectralScanData, StoredPeaksKeepTheirBytesThroughLoadAndSave)
{
    // 1e6 times a stored MHz value does not always give back a double that
    // writes the same MHz value; reading picks the one that does.
    SpectralScanData data;
    data.AddMeasurement(Sweep(1e6, 1e6, {-1.0f}), RepeatingBehavior::PeakHold);
    std::string body = data.Serialize();
    // Removes the trailing zero peak count so that a peak section of its own can be appended.
    body.resize(body.size() - 4); // drop the empty peak section
    std::string peaks;
    const int count = 2000;
    peaks += Le<std::uint32_t>(count);
    double hertz = 12345.6789;
    for (int i = 0; i < count; ++i) {
        // Peaks are stored as MHz doubles. The Hz values grow geometrically to vary the bit
        // patterns the read must reproduce.
        peaks += Le(hertz * 1e-6); // as a save writes them
        hertz = hertz * 1.0091 + 0.37;
    }
    const std::string stored = body + peaks;
    const auto read = ReadBody<SpectralScanData>(stored, kNewestVersion);
    ASSERT_EQ(read->GetSpectrum().Peaks.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(read->Serialize(), stored);
}

TEST(SpectralScanData, CompensationAddsTheOriginCellsCorrectionPerPoint)
{
    // Keys 1 MHz (+2 dB) and 3 MHz (+6 dB) over one cell.
    const auto table =
        qel::CompensationTable::Load(CorFile(1, 1, 2).Record(1e6, {2.0f}).Record(3e6, {6.0f}).Bytes());
    SpectralScanData data;
    // 1 MHz gains 2 dB and 3 MHz gains 6 dB. 2 MHz interpolates to 4 dB. 4 MHz is past the last
    // key and keeps 6 dB, so it reads -4.
    data.AddMeasurement(Sweep(1e6, 1e6, {-10.0f, -10.0f, -10.0f, -10.0f}), RepeatingBehavior::PeakHold);
    EXPECT_TRUE(data.ApplyCompensation(table));
    EXPECT_EQ(SpectrumOf(data), (std::vector<float>{-8.0f, -6.0f, -4.0f, -4.0f}));
}

TEST(SpectralScanData, CloneCopiesAxisSpectrumAndPeaks)
{
    SpectralScanData data;
    data.AddMeasurement(Sweep(1e6, 1e6, {-9.0f, -1.0f}), RepeatingBehavior::PeakHold);
    data.FindPeaks(1);
    // Clone yields an object of the same kind whose axis, levels and peaks equal the original's.
    const auto clone = data.Clone();
    const auto& copy = dynamic_cast<const SpectralScanData&>(*clone);
    EXPECT_EQ(SpectrumOf(copy), SpectrumOf(data));
    EXPECT_EQ(copy.GetSpectrum().Peaks, (std::vector<double>{2e6}));
    EXPECT_EQ(copy.GetSpectrum().PointCount, 2u);
}

} // namespace
