/*
 * Tests of CombinedScanData, which holds one measurement record per scan position and returns them
 * through GetMeasurements as shared pointers, with an optional cursor giving the record count.
 * AddMeasurement stores a sweep either by Overwrite or by PeakHold merging; MarkReset starts a new
 * pass, so the next sweep lands at index 0 again and meets the record stored there. Additions and
 * peak searches emit DataChanged, FindPeaks searches a composite built from all records, and
 * ExportCSV and ExportPeaksCSV render records and peaks as text. The later tests build serialized
 * bodies from byte helpers (Le, Prefix, Envelope) and read them with ReadBody to check each layout
 * version, clamping on load and rejection of damaged input.
 */
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::CombinedScanData;
using qel::RepeatingBehavior;
using Position = qel::Vector<float, 3>;

// Starts from Sweep at 100 MHz with a 1 MHz step and no levels, then appends level first + slope *
// i for each point and sets PointCount to match. UpdateMinMax then recomputes the extreme indices.
// For example, Ramp(3, -70, 1) holds -70, -69, -68.
qel::FullScanMeasurement Ramp(std::size_t points, float first, float slope, Position position = {},
                              std::int64_t time = 0)
{
    qel::FullScanMeasurement m = Sweep(100e6, 1e6, {}, position, time);
    for (std::size_t i = 0; i < points; ++i)
        m.Amplitudes.emplace_back(first + slope * static_cast<float>(i));
    m.PointCount = points;
    m.UpdateMinMax();
    return m;
}

TEST(CombinedScanData, OverwriteReplacesAndPeakHoldMergesOverThePointsBothHave)
{
    CombinedScanData data;
    int changes = 0;
    // Counts DataChanged emissions: the three successful additions below give three, the two
    // resets none.
    data.DataChanged.connect([&] { ++changes; });
    data.AddMeasurement(Ramp(100, -50.0f, 0.0f, {{0.01f, 0.0f, 0.0f}}, 10), RepeatingBehavior::PeakHold);
    // Kept across the merge to show that the merge builds a new record instead of editing the one
    // a reader already holds.
    const auto firstPass = data.GetMeasurements(0, -1);
    // Without the reset the next sweep would be appended as a second record instead of merging
    // into record 0.
    data.MarkReset();

    // 101 points over a record of 100: levels rise from -60 to -40, so the
    // upper half replaces, the 101st point is dropped, the axis stays.
    auto longer = Ramp(101, -60.0f, 0.2f, {{0.02f, 0.0f, 0.0f}}, 20);
    // The new pass's own axis differs on purpose; the merged record keeps the stored 100 MHz start
    // and 1 MHz step.
    longer.StartFrequency = 5e6;
    longer.FrequencyStep = 3e3;
    data.AddMeasurement(longer, RepeatingBehavior::PeakHold);
    const auto merged = data.GetMeasurements(0, 1).at(0);
    ASSERT_EQ(merged->Amplitudes.size(), 100u);
    // Point 0: max(-50, -60) gives -50. Point 99: -60 + 0.2 * 99 = -40.2, which beats -50, so the
    // new level wins.
    EXPECT_EQ(merged->Amplitudes[0].Dbm(), -50.0f);
    EXPECT_EQ(merged->Amplitudes[99].Dbm(), longer.Amplitudes[99].Dbm());
    EXPECT_EQ(merged->StartFrequency, 100e6);
    EXPECT_EQ(merged->FrequencyStep, 1e6);
    EXPECT_EQ(merged->PointCount, 100u);
    // Position and time come from the newer pass, while the levels are merged.
    EXPECT_EQ(merged->Position.x(), 0.02f);
    EXPECT_EQ(merged->Time, 20);
    // Levels stay at -50 up to point 50 and then rise, so the minimum is first found at 0 and the
    // maximum is at 99.
    EXPECT_EQ(merged->MaximumIndex, 99u);
    EXPECT_EQ(merged->MinimumIndex, 0u);
    // The first pass's record, held by a reader, did not change.
    EXPECT_EQ(firstPass[0]->Amplitudes[99].Dbm(), -50.0f);
    EXPECT_EQ(firstPass[0]->Time, 10);

    data.MarkReset();
    // Overwrite after a reset replaces the 100-point record outright, so the record shrinks to
    // three points.
    data.AddMeasurement(Ramp(3, -70.0f, 1.0f), RepeatingBehavior::Overwrite);
    const auto replaced = data.GetMeasurements(0, -1).at(0);
    EXPECT_EQ(Levels(replaced->Amplitudes), (std::vector<float>{-70.0f, -69.0f, -68.0f}));
    EXPECT_EQ(replaced->PointCount, 3u);
    EXPECT_EQ(changes, 3);

    // Declares three points but holds only two levels. The addition is rejected with an error and,
    // as the unchanged counter shows, emits no DataChanged.
    auto shortSweep = Ramp(2, 0.0f, 0.0f);
    shortSweep.PointCount = 3;
    EXPECT_EQ(ErrorOf([&] { data.AddMeasurement(std::move(shortSweep), RepeatingBehavior::Overwrite); }),
              "a measurement holds fewer levels than its point count");
    EXPECT_EQ(changes, 3);
}

// An analyzer that answers an empty sweep (count 0) does not end the scan:
// the position gets a record without levels, so every later pass still
// finds each position at its own index.
TEST(CombinedScanData, EmptySweepIsStoredAsARecordWithoutLevels)
{
    CombinedScanData data;
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    // A zero-point sweep is still stored, so it takes index 0.
    data.AddMeasurement(Ramp(0, 0.0f, 0.0f, {{0.001f, 0.0f, 0.0f}}, 1000000), RepeatingBehavior::Overwrite);
    data.AddMeasurement(Ramp(3, -30.0f, 1.0f, {{0.002f, 0.0f, 0.0f}}, 3000000), RepeatingBehavior::Overwrite);
    EXPECT_EQ(changes, 2);
    auto records = data.GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0]->Amplitudes.empty());
    EXPECT_EQ(records[0]->PointCount, 0u);
    // The record without levels has no strongest level to report.
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Max Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n"
                                "100,,1,0,0,0\n"
                                "102,-28,2,0,0,2\n");

    // A second pass merges over the points both have: none for the first.
    data.MarkReset();
    // Peak-hold over a record without levels merges nothing, but the record still takes the new
    // time.
    data.AddMeasurement(Ramp(3, -10.0f, 0.0f, {{0.001f, 0.0f, 0.0f}}, 5000000), RepeatingBehavior::PeakHold);
    records = data.GetMeasurements(0, -1);
    EXPECT_TRUE(records[0]->Amplitudes.empty());
    EXPECT_EQ(records[0]->Time, 5000000);

    // The composite spectrum takes the first record's point count: nothing
    // to search.
    data.FindPeaks(2);
    EXPECT_TRUE(data.GetPeaks().Frequencies.empty());
    // Three additions plus the search make four; here the search signals even though it found
    // nothing, unlike a search on data with no records at all.
    EXPECT_EQ(changes, 4);
}

TEST(CombinedScanData, MoveAddTakesTheLevelsOver)
{
    CombinedScanData data;
    auto sweep = Ramp(1000, -10.0f, -0.01f);
    const auto* levels = sweep.Amplitudes.data();
    data.AddMeasurement(std::move(sweep), RepeatingBehavior::Overwrite);
    // The moved sweep's level buffer becomes the record's own, at the same address.
    EXPECT_EQ(data.GetMeasurements(0, -1).at(0)->Amplitudes.data(), levels);
}

TEST(CombinedScanData, FindPeaksSearchesTheCompositeOfAllPositions)
{
    CombinedScanData data;
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    data.FindPeaks(3);
    // With no records the search emits nothing and the peak lists stay empty.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(data.GetPeaks().Frequencies.empty());

    data.AddMeasurement(Sweep(100e6, 1e6, {-50, -20, -50, -50, -50}), RepeatingBehavior::Overwrite);
    // The second record's sixth point (-10 dBm) lies beyond the composite and is never searched.
    data.AddMeasurement(Sweep(100e6, 1e6, {-60, -60, -60, -30, -60, -10}), RepeatingBehavior::Overwrite);
    changes = 0;
    data.FindPeaks(3);
    // The composite spans the first record's five points.
    const auto peaks = data.GetPeaks();
    // Per point the composite holds the strongest level (-50, -20, -50, -30, -50). Only the two
    // inner maxima at 101 and 103 MHz come back, although up to three were allowed.
    EXPECT_EQ(peaks.Frequencies, (std::vector<double>{101e6, 103e6}));
    EXPECT_EQ(peaks.Levels, (std::vector<float>{-20.0f, -30.0f}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(data.ExportPeaksCSV(), "Frequency (MHz),Amplitude (dBm)\n101,-20\n103,-30\n");

    // Without records again nothing changes.
    CombinedScanData empty;
    EXPECT_EQ(empty.ExportPeaksCSV(), "Frequency (MHz),Amplitude (dBm)\n");
}

TEST(CombinedScanData, ExportsTheStrongestPointOfEachRecord)
{
    CombinedScanData data;
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Max Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n");
    // The strongest level, -12.5, first appears at point 1, giving 100 + 0.25 = 100.25 MHz.
    // Positions are written as 7.5, 15 and -1 mm.
    data.AddMeasurement(Sweep(100e6, 0.25e6, {-30, -12.5f, -12.5f}, {{0.0075f, 0.015f, -0.001f}}, 2'000'000),
                        RepeatingBehavior::Overwrite);
    // Time is (9999999 - 2000000) / 1e6 = 7.999999 ms, written as 7, so the fraction is cut off.
    data.AddMeasurement(Sweep(1e9, 1e6, {-90, -80}, {}, 9'999'999), RepeatingBehavior::Overwrite);
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Max Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n"
                                "100.25,-12.5,7.5,15,-1,0\n"
                                "1001,-80,0,0,0,7\n");
}

// A combined body of the newest layout with the given records, peaks and
// texts.
struct CombinedBody {
    std::string identity = std::string(208, '\0');
    std::string box = Le(0.0f) + Le(0.0f) + Le(0.0f) + Le(0.1f) + Le(0.1f) + Le(0.0f);
    // The cursor is eight bytes in the newest layout; version 11 bodies below store it in four.
    std::string cursor = Le<std::uint64_t>(2);
    // The two eight-byte blanks are the slots that the round-trip test fills with parameter
    // envelopes; they are followed by a four-byte length and the description.
    std::string texts = std::string(8, '\0') + std::string(8, '\0') + Le<std::uint32_t>(4) + "scan";
    // The first record holds -10, -5, -7 (maximum at 1, minimum at 0). The second claims three
    // points but holds two levels.
    std::string records = Le<std::uint32_t>(2) +
                          // start, step, count, x, y, z, time, m, levels
                          Le(100e6) + Le(1e6) + Le<std::uint32_t>(3) + Le(0.0f) + Le(0.0f) + Le(0.0f) +
                          Le<std::int64_t>(0) + Le<std::uint32_t>(3) + Le(-10.0f) + Le(-5.0f) + Le(-7.0f) +
                          Le(100e6) + Le(1e6) + Le<std::uint32_t>(3) + Le(0.1f) + Le(0.1f) + Le(0.0f) +
                          Le<std::int64_t>(5'000'000) + Le<std::uint32_t>(2) + Le(-1.0f) + Le(-2.0f);
    // The one peak frequency is written as 100.0 and reads back as 100e6 in the round-trip test.
    std::string peaks = Le<std::uint32_t>(1) + Le(100.0) + Le<std::uint32_t>(1) + Le(-5.0f);

    // Prefix carries the time 777 that GetTime reports; the sections follow in the order the
    // reader expects.
    std::string Newest() const { return Prefix(2, 777, identity) + box + cursor + texts + records + peaks; }
};

TEST(CombinedScanData, NewestBodyRoundTripsByteForByte)
{
    CombinedBody layout;
    qel::AnalyzerParameters analyzer;
    analyzer.StartFrequency = 1e6;
    const std::string analyzerBody = analyzer.Serialize();
    // Settings of a tag this build does not know are kept as placeholders.
    layout.texts = Envelope("FutureAP", analyzerBody) + Envelope("FutureSP", "xyz") + Le<std::uint32_t>(4) + "scan";
    const std::string body = layout.Newest();
    const auto data = ReadBody<CombinedScanData>(body, kNewestVersion);

    EXPECT_EQ(data->GetTime(), 777u);
    EXPECT_EQ(data->GetDescription(), "scan");
    const auto* unknownAnalyzer = dynamic_cast<const qel::UnknownAnalyzerParameters*>(data->GetAnalyzerParameters());
    ASSERT_NE(unknownAnalyzer, nullptr);
    EXPECT_EQ(unknownAnalyzer->GetUnknownTag(), "FutureAP");
    ASSERT_NE(dynamic_cast<const qel::UnknownScannerParameters*>(data->GetScannerParameters()), nullptr);
    std::int64_t cursor = 0;
    const auto records = data->GetMeasurements(0, -1, &cursor);
    // The stored cursor of 2 equals the record count, so the cursor passes unchanged.
    EXPECT_EQ(cursor, 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->MaximumIndex, 1u);
    EXPECT_EQ(records[0]->MinimumIndex, 0u);
    EXPECT_EQ(records[1]->PointCount, 3u);
    EXPECT_EQ(records[1]->Amplitudes.size(), 2u);
    EXPECT_EQ(data->GetPeaks().Frequencies, (std::vector<double>{100e6}));

    // The placeholders wrap what they keep; everything else is written back
    // as it was read.
    std::string resaved = data->Serialize();
    CombinedBody expected = layout;
    // On saving, each placeholder is written inside an envelope named after its own type, holding
    // the kept envelope followed by a four-byte value.
    expected.texts = Envelope("UnknownAnalyzerParameters", Envelope("FutureAP", analyzerBody) + Le<std::int32_t>(15)) +
                     Envelope("UnknownScannerParameters", Envelope("FutureSP", "xyz") + Le<std::int32_t>(15)) +
                     Le<std::uint32_t>(4) + "scan";
    EXPECT_EQ(resaved, expected.Newest());
    // And that form reads back to itself.
    EXPECT_EQ(ReadBody<CombinedScanData>(resaved, kNewestVersion)->Serialize(), resaved);
}

TEST(CombinedScanData, OlderBodiesReadTheirOwnLayoutAndSaveTheNewest)
{
    const CombinedBody layout;
    const std::string newest = layout.Newest();
    const std::string prefix = Prefix(2, 777);
    const std::string noTexts = std::string(8, '\0') + std::string(8, '\0') + Le<std::uint32_t>(0);
    const struct {
        int version;
        std::string body;
        std::string resaved;
    } cases[] = {
        // Version 11: the cursor in four bytes.
        {11, prefix + layout.box + Le<std::int32_t>(2) + layout.texts + layout.records + layout.peaks, newest},
        // Version 8: no peak section; saved with empty peak lists.
        {8, prefix + layout.box + Le<std::int32_t>(2) + layout.texts + layout.records,
         prefix + layout.box + layout.cursor + layout.texts + layout.records + Le<std::uint32_t>(0) +
             Le<std::uint32_t>(0)},
        // Version 7: no parameter copies and no description either.
        {7, prefix + layout.box + Le<std::int32_t>(2) + layout.records,
         prefix + layout.box + layout.cursor + noTexts + layout.records + Le<std::uint32_t>(0) + Le<std::uint32_t>(0)},
        // Version 4: no identity block; the prefix time is the creation time.
        {4, Le<std::uint8_t>(2) + Le<std::uint64_t>(777) + layout.box + Le<std::int32_t>(2) + layout.records,
         prefix + layout.box + layout.cursor + noTexts + layout.records + Le<std::uint32_t>(0) + Le<std::uint32_t>(0)},
    };
    // Each older layout must give the same time, and be written back in the newest form, with the
    // missing sections filled as empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto data = ReadBody<CombinedScanData>(c.body, c.version);
        EXPECT_EQ(data->GetTime(), 777u);
        EXPECT_EQ(data->Serialize(), c.resaved);
    }
}

TEST(CombinedScanData, AStoredCursorBeyondTheRecordsIsClampedOnLoad)
{
    CombinedBody layout;
    // A cursor of a million, a negative one and one past the two records all clamp to the record
    // count, 2.
    for (const auto& [version, cursor] : {std::pair{kNewestVersion, Le<std::uint64_t>(1'000'000)},
                                          std::pair{11, Le<std::int32_t>(-1)}, std::pair{11, Le<std::int32_t>(9)}}) {
        layout.cursor = cursor;
        std::string body = Prefix(2, 777) + layout.box + cursor + layout.texts + layout.records + layout.peaks;
        const auto data = ReadBody<CombinedScanData>(body, version);
        std::int64_t seen = 0;
        // Reading from index 1 gives one record and reports the clamped cursor.
        EXPECT_EQ(data->GetMeasurements(1, -1, &seen).size(), 1u);
        EXPECT_EQ(seen, 2);
        // The next measurement goes after the last record.
        data->AddMeasurement(Sweep(1e6, 1e6, {-1.0f}), RepeatingBehavior::Overwrite);
        EXPECT_EQ(data->GetMeasurements(0, -1).size(), 3u);
    }
}

TEST(CombinedScanData, DamagedBodiesFailWithoutAllocating)
{
    const CombinedBody layout;
    const std::string head = Prefix(2, 777) + layout.box + layout.cursor + layout.texts;
    // A record head without its level count, so every case ends short of the data it claims.
    const std::string record = Le(100e6) + Le(1e6) + Le<std::uint32_t>(3) + Le(0.0f) + Le(0.0f) + Le(0.0f) +
                               Le<std::int64_t>(0);
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"record count of four billion", head + Le<std::uint32_t>(0xFFFFFFFF) + record},
        {"level count of four billion", head + Le<std::uint32_t>(1) + record + Le<std::uint32_t>(0xFFFFFFFF)},
        {"peak count beyond the body", head + Le<std::uint32_t>(0) + Le<std::uint32_t>(0x10000000)},
        {"description longer than the body", Prefix(2, 777) + layout.box + layout.cursor + std::string(16, '\0') +
                                                 Le<std::uint32_t>(1000)},
        {"no peak levels", head + Le<std::uint32_t>(0) + Le<std::uint32_t>(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CombinedScanData data;
        data.SetDescription("kept");
        std::string_view in = c.body;
        // A failed load throws the common deserialization error and leaves the object as it was:
        // the description stays and no records appear.
        EXPECT_EQ(ErrorOf([&] { data.Deserialize(in, qel::SerializeInfo{nullptr, kNewestVersion}); }),
                  kDeserializationError);
        EXPECT_EQ(data.GetDescription(), "kept");
        EXPECT_TRUE(data.IsEmpty());
    }
}

TEST(CombinedScanData, LoadedRecordsWithoutEnoughLevelsAreNeverReadPast)
{
    // One record claims four billion points and holds none; another holds
    // two of its three.
    CombinedBody layout;
    // Neither record holds all the levels it claims: 0 of 0xFFFFFFFF, and 2 of 3.
    layout.records = Le<std::uint32_t>(2) + Le(100e6) + Le(1e6) + Le<std::uint32_t>(0xFFFFFFFF) + Le(0.0f) +
                     Le(0.0f) + Le(0.0f) + Le<std::int64_t>(0) + Le<std::uint32_t>(0) + Le(100e6) + Le(1e6) +
                     Le<std::uint32_t>(3) + Le(0.0f) + Le(0.0f) + Le(0.0f) + Le<std::int64_t>(1'000'000) +
                     Le<std::uint32_t>(2) + Le(-9.0f) + Le(-3.0f);
    // Two peak frequencies but only one level.
    layout.peaks = Le<std::uint32_t>(2) + Le(100.0) + Le(101.0) + Le<std::uint32_t>(1) + Le(-3.0f);
    const auto data = ReadBody<CombinedScanData>(layout.Newest(), kNewestVersion);
    // The first record has no level to report. The second's strongest, -3, is at point 1 (101
    // MHz), stored at 1 ms.
    EXPECT_EQ(data->ExportCSV(), "Frequency (MHz),Max Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n"
                                 "100,,0,0,0,0\n"
                                 "101,-3,0,0,0,1\n");
    // Only as many peak rows as both lists have.
    EXPECT_EQ(data->ExportPeaksCSV(), "Frequency (MHz),Amplitude (dBm)\n100,-3\n");
    // The composite covers only points some record measured.
    data->FindPeaks(5);
    // Only the second record's two levels (-9, -3) enter the composite, so the one peak is at 101
    // MHz.
    EXPECT_EQ(data->GetPeaks().Frequencies, (std::vector<double>{101e6}));
    // A peak-hold pass merges only the levels the record has.
    data->MarkReset();
    data->MarkReset();
    data->AddMeasurement(Sweep(0, 0, {1.0f, 2.0f}), RepeatingBehavior::PeakHold);
    // The empty record 0 stays empty: the two new levels have nothing to merge with.
    EXPECT_TRUE(data->GetMeasurements(0, 1).at(0)->Amplitudes.empty());
}

TEST(CombinedScanData, CloneSharesTheRecordsButNotThePeaks)
{
    CombinedScanData data;
    data.AddMeasurement(Ramp(4, -10.0f, 1.0f), RepeatingBehavior::Overwrite);
    data.FindPeaks(1);
    const auto clone = data.Clone();
    const auto& copy = dynamic_cast<const CombinedScanData&>(*clone);
    // Both objects return the same record pointer, so the records are shared, not copied.
    EXPECT_EQ(copy.GetMeasurements(0, -1).at(0), data.GetMeasurements(0, -1).at(0));
    // The clone starts without the peaks that FindPeaks found on the source.
    EXPECT_TRUE(copy.GetPeaks().Frequencies.empty());
    EXPECT_EQ(copy.GetBox(), data.GetBox());
}

} // namespace
