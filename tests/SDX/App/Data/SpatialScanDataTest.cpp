/*
 * Tests how SpatialScanData keeps one record per sweep: the strongest point's frequency and level,
 * plus the sweep's position and time, in the order the positions were visited. CombinedScanData
 * shares the bounding box and the paging checks. MarkReset starts a new pass that rewrites records
 * in place from index 0, overwriting or peak-holding each one, and leaves the tail of a longer
 * earlier pass in place. GetMeasurements pages through the records and wraps past the newest one
 * written. The remaining tests cover the CSV export, the byte layout of a stored body, refusal of
 * damaged bodies without changing the object, and compensation. Sweep, Le, Prefix, ReadBody and
 * ErrorOf come from the scan data fixtures.
 */
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"

#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::RepeatingBehavior;
using qel::SpatialScanData;
using Position = qel::Vector<float, 3>;

// Used as a level that the strongest-point search must skip, and as the level that a record
// without a strongest point reads back with.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A sweep whose strongest point is the given level at the given frequency:
// three points from 0 Hz in steps of frequency / 2.
qel::FullScanMeasurement Strongest(float level, double frequency, Position position = {}, std::int64_t time = 0)
{
    return Sweep(0.0, frequency / 2, {level - 10, level - 20, level}, position, time);
}

// First 0 with count -1, in the cases below, yields the records from index 0 up to the newest one
// written. After a MarkReset this is the current pass only.
std::vector<float> LevelsOf(const SpatialScanData& data)
{
    std::vector<float> out;
    for (const auto& record : data.GetMeasurements(0, -1))
        out.push_back(record->PeakLevel.Dbm());
    return out;
}

TEST(ScanBox, GrowsAroundEveryPositionAdded)
{
    // Generic so that the same steps run on both data kinds. The first position sets both corners.
    // The second moves each axis on its own: the minimum takes x and z from the second position
    // but keeps y 0.02 from the first.
    const auto check = [](auto& data) {
        data.AddMeasurement(Strongest(-10, 1e6, {{0.01f, 0.02f, 0.0f}}), RepeatingBehavior::Overwrite);
        EXPECT_EQ(data.GetBox().Minimum, (Position{{0.01f, 0.02f, 0.0f}}));
        EXPECT_EQ(data.GetBox().Maximum, (Position{{0.01f, 0.02f, 0.0f}}));
        data.AddMeasurement(Strongest(-10, 1e6, {{-0.01f, 0.03f, -0.002f}}), RepeatingBehavior::Overwrite);
        EXPECT_EQ(data.GetBox().Minimum, (Position{{-0.01f, 0.02f, -0.002f}}));
        EXPECT_EQ(data.GetBox().Maximum, (Position{{0.01f, 0.03f, 0.0f}}));
    };
    SpatialScanData spatial;
    // An empty box has the largest float as its minimum and the lowest as its maximum, so the
    // first position replaces every coordinate of both corners.
    EXPECT_EQ(spatial.GetBox(), qel::ScanBox{});
    EXPECT_EQ(spatial.GetBox().Minimum.x(), 3.4028235e38f);
    EXPECT_EQ(spatial.GetBox().Maximum.z(), -3.4028235e38f);
    check(spatial);
    qel::CombinedScanData combined;
    check(combined);
}

TEST(SpatialScanData, RecordsTheStrongestPointOfEachSweep)
{
    SpatialScanData data;
    int changes = 0;
    data.DataChanged.connect([&] { ++changes; });
    // NaN is skipped and -20 ties at indices 2 and 3. The first of the tied points wins, giving
    // 100e6 + 2 * 1e6 = 102e6.
    data.AddMeasurement(Sweep(100e6, 1e6, {-30.0f, NaN, -20.0f, -20.0f, -25.0f}, {{0.1f, 0.2f, 0.3f}}, 1234),
                        RepeatingBehavior::PeakHold);
    const auto records = data.GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->PeakFrequency, 102e6);
    EXPECT_EQ(records[0]->PeakLevel.Dbm(), -20.0f);
    EXPECT_EQ(records[0]->Position, (Position{{0.1f, 0.2f, 0.3f}}));
    EXPECT_EQ(records[0]->Time, 1234);
    EXPECT_EQ(changes, 1);

    // One level against a point count of 2. The add throws before anything changes: the record
    // count and the change counter both stay at 1.
    auto shortSweep = Sweep(1e6, 1e6, {-1.0f});
    shortSweep.PointCount = 2;
    EXPECT_EQ(ErrorOf([&] { data.AddMeasurement(shortSweep, RepeatingBehavior::Overwrite); }),
              "a measurement holds fewer levels than its point count");
    EXPECT_EQ(data.GetMeasurements(0, -1).size(), 1u);
    EXPECT_EQ(changes, 1);
}

// An empty sweep (the analyzer answered nothing) or one of NaN only has no
// strongest point. It keeps its place in the visiting order as a record
// without a level (NaN) at the sweep's start frequency; under peak hold it
// never replaces a level held, and a measured level always replaces it.
TEST(SpatialScanData, SweepsWithoutAStrongestPointKeepTheirPlaceWithoutALevel)
{
    // Both kinds of sweep without a strongest point run under both behaviours. The middle of three
    // positions gets the levelless sweep.
    const struct {
        const char* name;
        std::initializer_list<float> levels;
    } sweeps[] = {{"empty", {}}, {"NaN only", {NaN, NaN}}};
    const Position second{{0.02f, -0.03f, 0.004f}};
    for (const auto& sweep : sweeps) {
        for (const RepeatingBehavior behavior : {RepeatingBehavior::Overwrite, RepeatingBehavior::PeakHold}) {
            SCOPED_TRACE(testing::Message() << sweep.name << ", behaviour " << static_cast<int>(behavior));
            SpatialScanData data;
            int changes = 0;
            data.DataChanged.connect([&] { ++changes; });
            data.AddMeasurement(Strongest(-40, 120e6, {{0.01f, 0.0f, 0.0f}}, 10), behavior);
            data.AddMeasurement(Sweep(5e6, 1e6, sweep.levels, second, 20), behavior);
            data.AddMeasurement(Strongest(-50, 130e6, {{0.03f, 0.0f, 0.0f}}, 30), behavior);
            // Every add signals, including the one that stores no level.
            EXPECT_EQ(changes, 3);
            auto records = data.GetMeasurements(0, -1);
            ASSERT_EQ(records.size(), 3u);
            EXPECT_TRUE(std::isnan(records[1]->PeakLevel.Dbm()));
            EXPECT_EQ(records[1]->PeakFrequency, 5e6);
            EXPECT_EQ(records[1]->Position, second);
            EXPECT_EQ(records[1]->Time, 20);
            EXPECT_EQ(records[2]->PeakLevel.Dbm(), -50.0f);
            // The position was visited: the box holds it.
            EXPECT_EQ(data.GetBox().Minimum, (Position{{0.01f, -0.03f, 0.0f}}));
            EXPECT_EQ(data.GetBox().Maximum, (Position{{0.03f, 0.0f, 0.004f}}));

            // Second pass: a sweep without a strongest point over a level,
            // then a measured level over the record without one.
            data.MarkReset();
            // This lands on record 0, which holds -40. Under peak hold the level -40 and the
            // frequency 120e6 stay, while the position and time 40 are still taken from the new
            // sweep. Under overwrite the record gets NaN and 7e6.
            data.AddMeasurement(Sweep(7e6, 1e6, sweep.levels, {{0.011f, 0.0f, 0.0f}}, 40), behavior);
            // Record 1 had no level, so the measured -70 replaces it under both behaviours.
            data.AddMeasurement(Strongest(-70, 140e6, second, 50), behavior);
            // An explicit count of 3 reaches record 2, which was left over from the first pass.
            records = data.GetMeasurements(0, 3);
            ASSERT_EQ(records.size(), 3u);
            if (behavior == RepeatingBehavior::PeakHold) {
                EXPECT_EQ(records[0]->PeakLevel.Dbm(), -40.0f);
                EXPECT_EQ(records[0]->PeakFrequency, 120e6);
            } else {
                EXPECT_TRUE(std::isnan(records[0]->PeakLevel.Dbm()));
                EXPECT_EQ(records[0]->PeakFrequency, 7e6);
            }
            EXPECT_EQ(records[0]->Position.x(), 0.011f);
            EXPECT_EQ(records[0]->Time, 40);
            EXPECT_EQ(records[1]->PeakLevel.Dbm(), -70.0f);
            EXPECT_EQ(records[1]->PeakFrequency, 140e6);
            EXPECT_EQ(records[2]->PeakLevel.Dbm(), -50.0f); // not reached by the shorter pass
        }
    }
}

TEST(SpatialScanData, ARecordWithoutALevelIsExportedStoredAndCorrectedAsNone)
{
    SpatialScanData data;
    // The times are 1'000'000 and 3'000'000. The CSV shows 0 and 2 because each time is written
    // relative to the first record, divided by 1e6.
    data.AddMeasurement(Strongest(-42.5f, 100e6, {{0.001f, 0.0f, 0.0f}}, 1'000'000), RepeatingBehavior::Overwrite);
    data.AddMeasurement(Sweep(5e6, 1e6, {}, {{0.008f, 0.002f, 0.0f}}, 3'000'000), RepeatingBehavior::Overwrite);

    // The CSV leaves the level empty; the other fields are written.
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n"
                                "100,-42.5,1,0,0,0\n"
                                "5,,8,2,0,2\n");

    // The stored record carries NaN in its level field, and reads back as a
    // record without a level that writes the same bytes again.
    const std::string serialized = data.Serialize();
    // Each record takes 32 bytes: a double frequency, three float coordinates, an int64 time and a
    // float level. The last four bytes are the NaN level as stored.
    const std::string record = Le(5e6) + Le(0.008f) + Le(0.002f) + Le(0.0f) + Le<std::int64_t>(3'000'000) +
                               Bytes({0x00, 0x00, 0xC0, 0x7F});
    // 217 prefix bytes (a type byte, an 8-byte time, and a 208-byte identity), 24 bytes of box
    // (six floats), a 4-byte record count, and 32 bytes per record: 217 + 24 + 4 + 64 = 309.
    ASSERT_EQ(serialized.size(), 217u + 24 + 4 + 2 * 32);
    // The record count sits right after the box, at offset 241.
    EXPECT_EQ(serialized.substr(217 + 24, 4), Le<std::uint32_t>(2));
    EXPECT_EQ(serialized.substr(serialized.size() - 32), record);
    const auto loaded = ReadBody<SpatialScanData>(serialized, kNewestVersion);
    const auto records = loaded->GetMeasurements(0, -1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->PeakLevel.Dbm(), -42.5f);
    EXPECT_TRUE(std::isnan(records[1]->PeakLevel.Dbm()));
    EXPECT_EQ(records[1]->PeakFrequency, 5e6);
    EXPECT_EQ(loaded->Serialize(), serialized);
    EXPECT_EQ(loaded->ExportCSV(), data.ExportCSV());

    // A correction gives the record no level.
    const auto table = qel::CompensationTable::Load(CorFile(2, 1, 1).Record(100e6, {1.0f, 3.0f}).Bytes());
    EXPECT_TRUE(data.ApplyCompensation(table));
    const auto corrected = data.GetMeasurements(0, -1);
    ASSERT_EQ(corrected.size(), 2u);
    EXPECT_EQ(corrected[0]->PeakLevel.Dbm(), -41.5f);
    EXPECT_TRUE(std::isnan(corrected[1]->PeakLevel.Dbm()));
}

TEST(SpatialScanData, SecondPassOverwritesOrPeakHoldsEachRecordInPlace)
{
    // Peak hold keeps the first pass's -40 over the new -45. Overwrite takes -45.
    const struct {
        RepeatingBehavior behavior;
        float level;
    } cases[] = {{RepeatingBehavior::PeakHold, -40.0f}, {RepeatingBehavior::Overwrite, -45.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.behavior));
        SpatialScanData data;
        data.AddMeasurement(Strongest(-40, 120e6, {{0.01f, 0.0f, 0.0f}}, 10), c.behavior);
        data.AddMeasurement(Strongest(-60, 120e6, {{0.02f, 0.0f, 0.0f}}, 20), c.behavior);
        // A snapshot of the first pass, taken before the reset, to show that rewriting does not
        // alter the elements already handed out.
        const auto firstPass = data.GetMeasurements(0, -1);
        data.MarkReset();
        data.AddMeasurement(Strongest(-45, 300e6, {{0.011f, 0.0f, 0.0f}}, 30), c.behavior);
        const auto records = data.GetMeasurements(0, 2);
        ASSERT_EQ(records.size(), 2u);
        // Frequency, position and time always come from the newest sweep.
        EXPECT_EQ(records[0]->PeakLevel.Dbm(), c.level);
        EXPECT_EQ(records[0]->PeakFrequency, 300e6);
        EXPECT_EQ(records[0]->Position.x(), 0.011f);
        EXPECT_EQ(records[0]->Time, 30);
        // A shorter pass leaves the tail of the previous pass untouched.
        EXPECT_EQ(records[1], firstPass[1]);
        // Readers that still hold the first pass see it unchanged.
        EXPECT_EQ(firstPass[0]->PeakLevel.Dbm(), -40.0f);
        EXPECT_EQ(firstPass[0]->PeakFrequency, 120e6);
    }

    // A tie under peak hold takes the new sweep's level; a longer pass
    // appends.
    SpatialScanData data;
    data.AddMeasurement(Strongest(-40, 1e6), RepeatingBehavior::PeakHold);
    data.MarkReset();
    data.AddMeasurement(Strongest(-40, 2e6), RepeatingBehavior::PeakHold);
    // The first pass held only one record, so this second add appends at index 1.
    data.AddMeasurement(Strongest(-70, 2e6), RepeatingBehavior::PeakHold);
    EXPECT_EQ(LevelsOf(data), (std::vector<float>{-40.0f, -70.0f}));
    EXPECT_EQ(data.GetMeasurements(0, 1)[0]->PeakFrequency, 2e6);
}

TEST(SpatialScanData, GetMeasurementsWrapsWhenANewPassBegan)
{
    for (const bool combined : {false, true}) {
        SCOPED_TRACE(combined ? "combined" : "spatial");
        SpatialScanData spatial;
        qel::CombinedScanData full;
        // Adding and resetting go through the common interface. The paging reads below use the
        // concrete types.
        qel::IScanData& data = combined ? static_cast<qel::IScanData&>(full) : spatial;
        // Record i carries the time 100 * pass + i.
        for (int i = 0; i < 10; ++i)
            data.AddMeasurement(Strongest(-10, 1e6, {}, i), RepeatingBehavior::Overwrite);
        data.MarkReset();
        for (int i = 0; i < 3; ++i)
            data.AddMeasurement(Strongest(-10, 1e6, {}, 100 + i), RepeatingBehavior::Overwrite);

        const auto times = [&](std::int64_t first, std::int64_t count, std::int64_t* cursor) {
            std::vector<std::int64_t> out;
            if (combined)
                for (const auto& r : full.GetMeasurements(first, count, cursor))
                    out.push_back(r->Time);
            else
                for (const auto& r : spatial.GetMeasurements(first, count, cursor))
                    out.push_back(r->Time);
            return out;
        };
        // Reading from 7 runs to the end of the ten stored records, then wraps to the three of the
        // new pass. The cursor comes back as 3, the index after the newest record written.
        std::int64_t cursor = -1;
        EXPECT_EQ(times(7, -1, &cursor), (std::vector<std::int64_t>{7, 8, 9, 100, 101, 102}));
        EXPECT_EQ(cursor, 3);
        const struct {
            std::int64_t first, count;
            std::vector<std::int64_t> expected;
        } cases[] = {
            {0, -1, {100, 101, 102}},
            {2, -1, {102}},
            {3, -1, {}},
            {25, -1, {100, 101, 102}}, // past the end, wrapped
            {-4, -1, {100, 101, 102}},
            {8, 5, {8, 9}},
            {1, 2, {101, 102}},
            {12, 3, {}},
            {0, 0, {}},
            {5, std::numeric_limits<std::int64_t>::max(), {5, 6, 7, 8, 9}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.first << ", " << c.count);
            EXPECT_EQ(times(c.first, c.count, nullptr), c.expected);
        }
    }
}

TEST(SpatialScanData, ExportsTheCsvInMillimetresAndRelativeMilliseconds)
{
    SpatialScanData data;
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n");
    // The frequency is written in MHz to six significant digits (123.457) and the position in mm
    // (0.0125 m becomes 12.5).
    data.AddMeasurement(Strongest(-42.5f, 123.456789e6, {{0.0125f, -0.5f, 0.0f}}, 5'000'000'000),
                        RepeatingBehavior::Overwrite);
    // 5'002'999'999 - 5e9 = 2'999'999, which writes as 2 ms, so the fraction is cut toward zero.
    data.AddMeasurement(Strongest(-0.00001f, 2e9, {{1.0f, 0.0001f, 0.002f}}, 5'002'999'999),
                        RepeatingBehavior::Overwrite);
    // This time precedes the first record's: -1'500'000 gives -1. Times are taken relative to the
    // first record, not the earliest.
    data.AddMeasurement(Strongest(-3.0f, 1e6, {}, 4'998'500'000), RepeatingBehavior::Overwrite);
    EXPECT_EQ(data.ExportCSV(), "Frequency (MHz),Amplitude (dBm),X (mm),Y (mm),Z (mm),Time (ms)\n"
                                "123.457,-42.5,12.5,-500,0,0\n"
                                "2000,-1e-05,1000,0.1,2,2\n"
                                "1,-3,0,0,0,-1\n");
}

TEST(SpatialScanData, BodyIsByteExactAndSetsTheCursorToItsRecords)
{
    // Six 32-byte fields and one 16-byte field: 208 bytes of identity, the last field read back as
    // the user name.
    const std::string identity = Field("QEL", 32) + Field("Arm", 32) + Field("7", 32) + Field("SH", 32) +
                                 Field("SA44", 32) + Field("9", 32) + Field("ops", 16);
    const std::string box = Le(-0.01f) + Le(0.02f) + Le(-0.002f) + Le(0.01f) + Le(0.03f) + Le(0.0f);
    std::string body = Prefix(2, 0x1122334455667788u, identity) + box + Le<std::uint32_t>(25);
    for (int i = 0; i < 25; ++i)
        body += Le(1e6 * i) + Le(0.001f * i) + Le(-0.002f * i) + Le(0.0f) + Le<std::int64_t>(1000 * i) +
                Le(-50.0f + i);
    // 217 + 24 + 4 + 25 * 32 = 1045 bytes, with no trailing section after the records.
    ASSERT_EQ(body.size(), 217u + 24 + 4 + 25 * 32);

    const auto data = ReadBody<SpatialScanData>(body, kNewestVersion);
    EXPECT_EQ(data->GetTime(), 0x1122334455667788u);
    EXPECT_EQ(data->GetUserName(), "ops");
    EXPECT_EQ(data->GetBox().Minimum, (Position{{-0.01f, 0.02f, -0.002f}}));
    std::int64_t cursor = 0;
    const auto records = data->GetMeasurements(0, -1, &cursor);
    // Loading sets the cursor to the record count, so a reader resumes after the 25 loaded
    // records.
    EXPECT_EQ(cursor, 25);
    ASSERT_EQ(records.size(), 25u);
    // Record 24 gets 24 * 1e6 Hz, level -50 + 24 = -26 and time 1000 * 24 = 24000.
    EXPECT_EQ(records[24]->PeakFrequency, 24e6);
    EXPECT_EQ(records[24]->PeakLevel.Dbm(), -26.0f);
    EXPECT_EQ(records[24]->Time, 24000);
    EXPECT_EQ(data->Serialize(), body);

    // Version 4: no identity block, and the prefix time is not the creation
    // time; saved again, both are written in the newest layout.
    std::string v4 = Le<std::uint8_t>(2) + Le<std::uint64_t>(99) + body.substr(217);
    const auto old = ReadBody<SpatialScanData>(v4, 4);
    // The loaded time is not the 99 from the prefix.
    EXPECT_NE(old->GetTime(), 99u);
    EXPECT_EQ(old->GetIdentity(), qel::ScanIdentity{});
    EXPECT_EQ(old->GetMeasurements(0, -1).size(), 25u);
    // Saved again, the body uses the newest prefix with the time the loaded object holds, followed
    // by the same box and records.
    std::string expected = Prefix(2, old->GetTime()) + body.substr(217);
    EXPECT_EQ(old->Serialize(), expected);
}

TEST(SpatialScanData, DamagedBodiesFailWithoutAllocatingOrChangingTheObject)
{
    // A prefix followed by 24 zero bytes for the box, so each case below goes wrong right at the
    // record count or earlier.
    const std::string head = Prefix(2, 1) + std::string(24, '\0');
    // The cases are a count of 0xFFFFFFFF, about 137 GB of records; a count of 2 with 63 bytes,
    // one short of 64; and a body cut at 230 bytes, inside the box that ends at 241.
    for (const std::string& body : {head + Le<std::uint32_t>(0xFFFFFFFF), head + Le<std::uint32_t>(2) +
                                                                          std::string(63, '\0'),
                                    head.substr(0, 230)}) {
        SpatialScanData data;
        data.AddMeasurement(Strongest(-1, 1e6), RepeatingBehavior::Overwrite);
        std::string_view in = body;
        EXPECT_EQ(ErrorOf([&] { data.Deserialize(in, qel::SerializeInfo{nullptr, kNewestVersion}); }),
                  kDeserializationError);
        // The record added before the failed read survives, so a failing read leaves the existing
        // records in place.
        EXPECT_EQ(LevelsOf(data), (std::vector<float>{-1.0f}));
    }
}

TEST(SpatialScanData, CompensationAddsTheCorrectionOfEachRecordsCellAndFrequency)
{
    // Two cells along x (7.5 mm each), keys 100 MHz and 200 MHz.
    const auto table = qel::CompensationTable::Load(
        CorFile(2, 1, 2).Record(100e6, {1.0f, 3.0f}).Record(200e6, {5.0f, 7.0f}).Bytes());
    SpatialScanData data;
    // The first record, at 1 mm, is in cell 0 at 100 MHz and gains 1 dB: -39.
    data.AddMeasurement(Strongest(-40, 100e6, {{0.001f, 0.0f, 0.0f}}), RepeatingBehavior::Overwrite);
    // The second, at 8 mm, is in cell 1 at 150 MHz, halfway between 3 dB at 100 MHz and 7 dB at
    // 200 MHz, so it gains 5 dB: -35.
    data.AddMeasurement(Strongest(-40, 150e6, {{0.008f, 0.0f, 0.0f}}), RepeatingBehavior::Overwrite);
    const auto before = data.GetMeasurements(0, -1);
    EXPECT_TRUE(data.ApplyCompensation(table));
    EXPECT_EQ(LevelsOf(data), (std::vector<float>{-39.0f, -35.0f}));
    // The records read before the correction keep their uncorrected level.
    EXPECT_EQ(before[0]->PeakLevel.Dbm(), -40.0f);
}

} // namespace
