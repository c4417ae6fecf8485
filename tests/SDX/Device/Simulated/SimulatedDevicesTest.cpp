/*
 * Checks the simulated scanner and analyzer. The scanner walks either its own cursor, a repeatable
 * sequence of 999 positions, or the cell cursors built from real scanners' parameters, and reports
 * each position in metres. Each Open flips a shared hot-spot switch and makes that scanner the one
 * the analyzer follows. Each sweep holds a fixed peak on a noisy floor, plus an excess that grows
 * as the last opened scanner nears a point while the switch is on, so the tests average many
 * sweeps before they compare levels. Registration keys and the serialized parameter layouts are
 * checked last.
 */
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using namespace sondrake::test;
using Position = qel::Vector<float, 3>;

// Every position a scanner gives until it answers Finished (bounded).
std::vector<Position> Walk(qel::NullScanner& scanner, std::size_t limit = 100000)
{
    std::vector<Position> positions;
    for (std::size_t turn = 0; turn < limit; ++turn) {
        const qel::ScanStatus status = scanner.NextScanPosition();
        if (status == qel::ScanStatus::Finished)
            return positions;
        // Any status other than Finished must be Measure; its position is still recorded so the
        // walk goes on.
        EXPECT_EQ(status, qel::ScanStatus::Measure);
        positions.push_back(scanner.GetPosition());
    }
    // Reaching the limit means the cursor never finished; the positions so far are returned so the
    // caller's checks still run.
    ADD_FAILURE() << "the walk did not finish";
    return positions;
}

void ExpectPosition(const Position& actual, float xMm, float yMm)
{
    // Positions are in metres and are compared in millimetres with a 1e-3 mm tolerance, e.g.
    // 0.02625 m against 26.25 mm; z must be exactly zero.
    EXPECT_NEAR(actual.x() * 1000.0f, xMm, 1e-3f);
    EXPECT_NEAR(actual.y() * 1000.0f, yMm, 1e-3f);
    EXPECT_EQ(actual.z(), 0.0f);
}

TEST(NullScannerTest, OwnCursorGivesExactly999PositionsAndResetDoesNotRestartIt)
{
    qel::NullScanner scanner(0);
    const auto cursor = qel::NullScannerParameters().CreateState();
    ASSERT_NE(cursor, nullptr);
    scanner.SetState(cursor.get());

    const auto positions = Walk(scanner);
    // 0.315 m and 0.2175 m are 42 and 29 cells of 7.5 mm.
    ASSERT_EQ(positions.size(), 999u);
    for (const Position& p : positions) {
        EXPECT_GE(p.x(), 0.0f);
        EXPECT_LE(p.x(), 0.315f);
        EXPECT_GE(p.y(), 0.0f);
        EXPECT_LE(p.y(), 0.2175f);
    }
    float progress = 0.0f;
    EXPECT_TRUE(scanner.GetProgress(progress));
    EXPECT_FLOAT_EQ(progress, 1.0f);

    EXPECT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Finished);
    // Reset does not rewind a finished cursor: the next call is still Finished.
    scanner.GetState()->Reset();
    EXPECT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Finished);
}

TEST(NullScannerTest, OwnCursorAlwaysAnswersFullProgress)
{
    // Whatever part of its walk is done, the simulated cursor answers 1.
    qel::NullScannerState state;
    qel::NullScanner scanner(0);
    scanner.SetState(&state);
    const auto progressAt = [](const qel::ScannerState& cursor) {
        float progress = -1.0f;
        EXPECT_TRUE(cursor.GetProgress(progress));
        return progress;
    };
    EXPECT_EQ(progressAt(state), 1.0f);
    ASSERT_NE(scanner.GetState(), nullptr);
    // The step counts add up to 0 + 1 + 499 + 498 + 1 = 999, the whole walk. Progress is checked
    // at the start, after one step, in the middle, one step before the end and at the end, and the
    // call after the loop is Finished.
    for (const int steps : {0, 1, 499, 498, 1}) {
        for (int i = 0; i < steps; ++i)
            ASSERT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Measure);
        // Shows in failure output the point of the walk being checked.
        SCOPED_TRACE(static_cast<const qel::NullScannerState*>(scanner.GetState())->GetCounter());
        EXPECT_EQ(progressAt(*scanner.GetState()), 1.0f);
        float progress = -1.0f;
        EXPECT_TRUE(scanner.GetProgress(progress));
        EXPECT_EQ(progress, 1.0f);
    }
    EXPECT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Finished);
    EXPECT_EQ(progressAt(*scanner.GetState()), 1.0f);
}

TEST(NullScannerTest, FreshCursorsAndClonesRepeatTheSameSequence)
{
    qel::NullScanner first(0);
    qel::NullScanner second(1);
    const qel::NullScannerParameters parameters;
    // Both states are temporaries that are destroyed at once, yet the scanners go on walking, so
    // each keeps its own copy.
    first.SetState(parameters.CreateState().get());
    second.SetState(parameters.CreateState().get());

    // Advance the first a little, then clone its cursor into a third: the
    // clone carries the engine's state along.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(first.NextScanPosition(), qel::ScanStatus::Measure);
    qel::NullScanner third(2);
    // third copies first's cursor after 10 steps. first is walked to the end before third is
    // walked, so c can only equal a if the copy is separate.
    third.SetState(first.GetState());

    const auto a = Walk(first);
    const auto b = Walk(second);
    const auto c = Walk(third);
    ASSERT_EQ(b.size(), 999u);
    ASSERT_EQ(a.size(), 989u);
    EXPECT_EQ(c, a);
    // A fresh cursor repeats the same sequence: from its eleventh position on, b lines up with a.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin() + 10));
}

TEST(NullScannerTest, ImitatesTheVisitingOrderOfTheGridCursors)
{
    // Arguments are column, then row; a cell centre is (index + 0.5) × 7.5 mm, so column 3 of row
    // 0 is at 26.25 mm by 3.75 mm.
    qel::TarnelV1Parameters v1;
    v1.SetCellEnabled(3, 0, true);
    v1.SetCellEnabled(1, 2, true);
    v1.SetCellEnabled(41, 28, true);

    qel::TarnelV2Parameters v2;
    v2.SetCellEnabled(2, 1, true);
    // Level 2 gives four sub-positions a quarter cell (1.875 mm) from the cell edges: 2 × 7.5 +
    // 1.875 = 16.875 mm.
    v2.SetLevel(2);

    qel::DobotMagicianParameters magician;
    // Grid index (0, 0) lies 45 columns and 15 rows below the counter origin: (-45 + 0.5) × 7.5 =
    // -333.75 mm.
    magician.GetGrid().At(0, 0) = 10;  // counter (-45, -15)
    magician.GetGrid().At(46, 15) = 10; // counter (1, 0)

    qel::DobotMagicianE6Parameters e6;
    // Index (60, 40) is the counter origin of this grid, so its centre lies half a cell from it;
    // interleaving reports it twice.
    e6.GetGrid().At(60, 40) = 10;
    e6.SetInterleaved(true);

    struct Case {
        const char* name;
        const qel::ScannerParameters* parameters;
        std::vector<std::pair<float, float>> expectedMm;
    };
    const std::vector<Case> cases = {
        {"TarnelV1", &v1, {{26.25f, 3.75f}, {11.25f, 18.75f}, {311.25f, 213.75f}}},
        // Sub-cells in order 0..3: (s mod 2, s div 2) quarter-cells of cell (2, 1).
        {"TarnelV2", &v2, {{16.875f, 9.375f}, {20.625f, 9.375f}, {16.875f, 13.125f}, {20.625f, 13.125f}}},
        {"DobotMagician", &magician, {{-333.75f, -108.75f}, {11.25f, 3.75f}}},
        // Cell (60, 40) is (0.5 cell, 0.5 cell) from the origin; interleaved:
        // the second pass visits it again.
        {"DobotMagicianE6", &e6, {{3.75f, 3.75f}, {3.75f, 3.75f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::NullScanner scanner(0);
        scanner.SetState(c.parameters->CreateState().get());
        const auto positions = Walk(scanner);
        ASSERT_EQ(positions.size(), c.expectedMm.size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            ExpectPosition(positions[i], c.expectedMm[i].first, c.expectedMm[i].second);
        const auto* cursor = dynamic_cast<const qel::CellScanState*>(scanner.GetState());
        ASSERT_NE(cursor, nullptr);
        // The grid cursor counts every visit, including the E6 cell visited twice.
        EXPECT_EQ(cursor->GetDone(), static_cast<std::int32_t>(c.expectedMm.size()));
    }
}

// A live-tracking scan node run against the simulated positioner measures
// at one fixed point and never ends by itself.
TEST(NullScannerTest, LiveTrackingCursorStandsAtHalfAMetre)
{
    qel::NullScanner scanner(0);
    scanner.SetState(qel::LiveTrackingParameters().CreateState().get());
    // Each of the three turns is Measure at 500 mm by 500 mm.
    for (int turn = 0; turn < 3; ++turn) {
        ASSERT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Measure);
        ExpectPosition(scanner.GetPosition(), 500.0f, 500.0f);
    }
}

TEST(NullScannerTest, WithoutACursorOrWithAForeignOneThereIsNothingToScan)
{
    qel::NullScanner scanner(0);
    float progress = 0.0f;
    // With no state there is nothing to scan and no progress; a state of another kind is treated
    // the same way.
    EXPECT_FALSE(scanner.GetProgress(progress));
    EXPECT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Finished);
    qel::UnknownScannerState foreign;
    scanner.SetState(&foreign);
    EXPECT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Finished);
}

TEST(NullScannerTest, EveryOpenFlipsTheHotSpotSwitch)
{
    qel::NullScanner scanner(0);
    // The switch is shared by all scanners, so the test compares against its earlier state and
    // does not assume it is off.
    const bool before = qel::IsSimulatedHotSpotOn();
    EXPECT_TRUE(scanner.Open());
    EXPECT_NE(qel::IsSimulatedHotSpotOn(), before);
    EXPECT_TRUE(scanner.Open());
    EXPECT_EQ(qel::IsSimulatedHotSpotOn(), before);
}

TEST(NullScannerTest, DestroyedScannerNoLongerPlacesTheHotSpot)
{
    {
        qel::NullScanner scanner(0);
        scanner.Open();
        EXPECT_TRUE(qel::GetSimulatedScannerPosition().has_value());
    }
    // Once the last opened scanner is destroyed, no position is published.
    EXPECT_FALSE(qel::GetSimulatedScannerPosition().has_value());
    // The analyzer still sweeps without a scanner to look at.
    qel::NullAnalyzer analyzer(0);
    // Without a scanner the analyzer still returns a full 1001-point sweep.
    EXPECT_EQ(analyzer.GetMeasurement().size(), 1001u);
}

TEST(SimulatedDevicesTest, RegisterUnderTheirOwnIdentities)
{
    auto scanner = std::make_shared<qel::NullScanner>(0);
    auto analyzer = std::make_shared<qel::NullAnalyzer>(3);
    ASSERT_TRUE(qel::RegisterDevice(scanner));
    ASSERT_TRUE(qel::RegisterDevice(analyzer));
    EXPECT_EQ(scanner->GetName(), "NullScanner");
    EXPECT_EQ(analyzer->GetName(), "NullAnalyzer");
    // The key joins the manufacturer and a short name carrying the device index (0 in nullsc0, 3
    // in nullan3); scanner and analyzer have different manufacturers.
    EXPECT_EQ(qel::FindScanner("{R.A.V. Ivevuriduvuz}{nullsc0}", qel::ScannerKind::Device), scanner);
    {
        // FindAnalyzer is called while the shared device lock is held.
        const auto lock = qel::LockDevicesShared();
        EXPECT_EQ(qel::FindAnalyzer("{QEL Technologies}{nullan3}"), analyzer);
    }
    EXPECT_TRUE(qel::UnregisterDevice("{R.A.V. Ivevuriduvuz}{nullsc0}"));
    EXPECT_TRUE(qel::UnregisterDevice("{QEL Technologies}{nullan3}"));
}

// Mean level per point over many sweeps: the noise is random, the excesses
// are not, so the means show them to well within a dB.
std::vector<double> MeanSweep(qel::NullAnalyzer& analyzer, int sweeps)
{
    // The first sweep sizes sum with zeros; later resizes to the same size keep the running
    // totals.
    std::vector<double> sum;
    for (int i = 0; i < sweeps; ++i) {
        const auto levels = analyzer.GetMeasurement();
        sum.resize(levels.size());
        for (std::size_t j = 0; j < levels.size(); ++j)
            sum[j] += levels[j].Dbm();
    }
    // Dividing by the number of sweeps turns the totals into means, so the noise averages out
    // below the 3 dB tolerances used.
    for (double& s : sum)
        s /= sweeps;
    return sum;
}

// Opens the scanner until the switch is in the wanted position.
void SetHotSpot(qel::NullScanner& scanner, bool on)
{
    // Each Open flips the switch, so one or two opens reach the wanted state, and this scanner is
    // then the last one opened.
    scanner.Open();
    if (qel::IsSimulatedHotSpotOn() != on)
        scanner.Open();
    ASSERT_EQ(qel::IsSimulatedHotSpotOn(), on);
}

TEST(NullAnalyzerTest, DefaultSweepHas1001PointsWithThePeakInTheMiddle)
{
    qel::NullScanner scanner(0);
    // The switch is shared and an earlier test may have left it on, so it is forced off and only
    // the peak shows.
    SetHotSpot(scanner, false);
    qel::NullAnalyzer analyzer(0);
    const auto range = analyzer.GetFrequencyRange();
    EXPECT_EQ(range.first.Hertz(), 10e6);
    EXPECT_EQ(range.second.Hertz(), 110e6);

    const auto mean = MeanSweep(analyzer, 400);
    // 1001 points match the 10 to 110 MHz sweep at 100 kHz in the size test below; index 500 is
    // its middle.
    ASSERT_EQ(mean.size(), 1001u);
    EXPECT_NEAR(mean[500], -30.0, 3.0);
    EXPECT_NEAR(mean[20], -80.0, 3.0);
    EXPECT_NEAR(mean[0], -80.0, 3.0);
    EXPECT_NEAR(mean[1000], -80.0, 3.0);
}

TEST(NullAnalyzerTest, HotSpotFollowsTheDistanceOfTheLastOpenedScanner)
{
    // A scanner standing at cell (41, 28), about 300 mm away, and one in the
    // random walk closest to (45 mm, 45 mm).
    qel::TarnelV1Parameters far;
    far.SetCellEnabled(41, 28, true);

    qel::NullScanner probe(0);
    probe.SetState(qel::NullScannerParameters().CreateState().get());
    float best = std::numeric_limits<float>::max();
    int bestIndex = 0;
    // Fresh cursors repeat one sequence, so the second scanner below can replay the closest
    // position found here.
    for (int i = 0; i < 999; ++i) {
        ASSERT_EQ(probe.NextScanPosition(), qel::ScanStatus::Measure);
        const auto p = probe.GetPosition();
        const float d = std::hypot(p.x() * 1000.0f - 45.0f, p.y() * 1000.0f - 45.0f);
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    // The walk must come within 30 mm of (45 mm, 45 mm), so the hot spot lifts point 20 well above
    // the floor.
    ASSERT_LT(best, 30.0f);

    qel::NullAnalyzer analyzer(0);
    {
        qel::NullScanner scanner(0);
        scanner.SetState(far.CreateState().get());
        ASSERT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Measure);
        SetHotSpot(scanner, true);
        // The far cell, at (311.25 mm, 213.75 mm), is about 315 mm from (45 mm, 45 mm), so point
        // 20 stays at the -80 dBm floor even with the switch on.
        EXPECT_NEAR(MeanSweep(analyzer, 400)[20], -80.0, 3.0);
    }
    {
        qel::NullScanner scanner(0);
        scanner.SetState(qel::NullScannerParameters().CreateState().get());
        // The loop makes bestIndex + 1 calls, which leaves the scanner at the closest position.
        for (int i = 0; i <= bestIndex; ++i)
            ASSERT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Measure);
        SetHotSpot(scanner, true);
        const auto mean = MeanSweep(analyzer, 400);
        // The excess is 100 dB minus the distance in millimetres: at 20 mm, point 20 reads -80 +
        // 100 - 20 = 0 dBm.
        EXPECT_NEAR(mean[20], -80.0 + 100.0 - best, 3.0);
        SetHotSpot(scanner, false);
        // Switching off removes the excess although the scanner has not moved.
        EXPECT_NEAR(MeanSweep(analyzer, 400)[20], -80.0, 3.0);
    }
}

TEST(NullAnalyzerTest, SweepSizeFollowsTheSettingsAndNonsenseGivesAnEmptySweep)
{
    struct Case {
        double start, stop, rbw;
        std::uint64_t points;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Points are the span divided by the resolution bandwidth, truncated, plus one: 1000 / 300 =
    // 3.33 gives 4. A zero or negative bandwidth, a reversed span, NaN or infinity gives none, and
    // so does 1e12 / 1e-3 = 1e15, which is past the sweep limit.
    const std::vector<Case> cases = {
        {10e6, 110e6, 100e3, 1001},
        {10e6, 10e6, 100e3, 1},
        {0.0, 1000.0, 300.0, 4}, // truncated
        {10e6, 110e6, 0.0, 0},
        {10e6, 110e6, -5.0, 0},
        {110e6, 10e6, 100e3, 0},
        {nan, 110e6, 100e3, 0},
        {10e6, inf, 100e3, 0},
        {0.0, 1e12, 1e-3, 0}, // far beyond the sweep limit, not 1e15 floats
    };
    qel::NullAnalyzer analyzer(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.stop << " / " << c.rbw);
        qel::NullAnalyzerParameters parameters;
        parameters.StartFrequency = c.start;
        parameters.StopFrequency = c.stop;
        parameters.ResolutionBandwidth = c.rbw;
        analyzer.SetAnalyzerParameters(&parameters);
        EXPECT_EQ(analyzer.GetMeasurement().size(), c.points);
    }
}

TEST(NullAnalyzerTest, SinglePointSweepCarriesPeakAndSpotOnItsOnlyPoint)
{
    qel::NullScanner scanner(0);
    qel::TarnelV1Parameters far;
    far.SetCellEnabled(41, 28, true);
    scanner.SetState(far.CreateState().get());
    ASSERT_EQ(scanner.NextScanPosition(), qel::ScanStatus::Measure);
    SetHotSpot(scanner, true);

    qel::NullAnalyzer analyzer(0);
    qel::NullAnalyzerParameters parameters;
    // A zero span gives a single point at the start frequency.
    parameters.StopFrequency = parameters.StartFrequency;
    analyzer.SetAnalyzerParameters(&parameters);
    const auto mean = MeanSweep(analyzer, 400);
    ASSERT_EQ(mean.size(), 1u);
    EXPECT_NEAR(mean[0], -30.0, 3.0); // the peak; the spot is too far to add
}

TEST(NullAnalyzerTest, AcceptsOnlyItsOwnParameters)
{
    qel::NullAnalyzer analyzer(0);
    qel::UnknownAnalyzerParameters foreign;
    // Another analyzer's parameters and a null pointer are both rejected with the same
    // runtime_error text.
    for (const qel::AnalyzerParameters* parameters : {static_cast<const qel::AnalyzerParameters*>(&foreign),
                                                      static_cast<const qel::AnalyzerParameters*>(nullptr)}) {
        try {
            analyzer.SetAnalyzerParameters(parameters);
            ADD_FAILURE() << "accepted foreign parameters";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Cannot use these parameters with this analyzer.");
        }
    }
    qel::NullAnalyzerParameters own;
    own.StartFrequency = 1e6;
    own.StopFrequency = 2e6;
    own.Reserved4 = 42;
    analyzer.SetAnalyzerParameters(&own);
    EXPECT_EQ(analyzer.GetFrequencyRange().first.Hertz(), 1e6);
    EXPECT_EQ(analyzer.GetParameters().Reserved4, 42u);
}

TEST(NullAnalyzerParametersTest, BodyIsTheBaseBodyThenEightReservedBytes)
{
    qel::NullAnalyzerParameters parameters;
    parameters.StartFrequency = 1e6;
    parameters.StopFrequency = 3e6;
    parameters.ResolutionBandwidth = 1e3;
    parameters.Reserved4 = 0x0807060504030201ull;
    // Le writes each value little-endian: start, stop, a zero byte, bandwidth, then two zero
    // bytes. Reserved4 0x0807060504030201 then comes out as the bytes 1 to 8.
    const std::string base = Le(1e6) + Le(3e6) + Le(std::uint8_t{0}) + Le(1e3) + Le(std::uint8_t{0})
                             + Le(std::uint8_t{0});
    const std::string reserved = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(parameters.Serialize(), base + reserved);

    // From version 8 on both parts are read; before, only the 8 bytes.
    std::string stored;
    qel::SerializeObject(stored, &parameters);
    std::string_view in(stored);
    // The second SerializeInfo field is the stored format version; at 10 both the base fields and
    // the reserved bytes are read back.
    const auto read = qel::DeserializeAnalyzerParameters(in, qel::SerializeInfo{nullptr, 10});
    const auto* null = dynamic_cast<const qel::NullAnalyzerParameters*>(read.get());
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(null->StopFrequency, 3e6);
    EXPECT_EQ(null->Reserved4, parameters.Reserved4);

    // A version-7 record holds only the eight reserved bytes: the frequencies keep their defaults
    // and the whole input is consumed.
    std::string old = Envelope("NullAP", reserved);
    std::string_view oldIn(old);
    const auto oldRead = qel::DeserializeAnalyzerParameters(oldIn, qel::SerializeInfo{nullptr, 7});
    const auto* oldNull = dynamic_cast<const qel::NullAnalyzerParameters*>(oldRead.get());
    ASSERT_NE(oldNull, nullptr);
    EXPECT_EQ(oldNull->StartFrequency, 10e6); // default kept
    EXPECT_EQ(oldNull->Reserved4, parameters.Reserved4);
    EXPECT_TRUE(oldIn.empty());

    // A truncated body fails cleanly.
    std::string cut = Envelope("NullAP", Bytes({1, 2, 3}));
    std::string_view cutIn(cut);
    // Three bytes cannot fill the eight reserved bytes, so reading throws qel::Error.
    EXPECT_THROW(qel::DeserializeAnalyzerParameters(cutIn, qel::SerializeInfo{nullptr, 7}), qel::Error);
}

TEST(NullScannerParametersTest, ParametersAndStateHaveEmptyBodiesUnderTheirTags)
{
    const qel::NullScannerParameters parameters;
    EXPECT_EQ(parameters.GetTypeTag(), "NullSP");
    EXPECT_EQ(parameters.Serialize(), "");
    qel::Vector<float, 3> min, max;
    // The simulated scanner reports no scan area.
    EXPECT_FALSE(parameters.GetScanArea(min, max));
    const auto state = parameters.CreateState();
    EXPECT_EQ(state->GetTypeTag(), "NullSS");
    EXPECT_EQ(state->Serialize(), "");

    std::string stored;
    qel::SerializeObject(stored, &parameters);
    std::string_view in(stored);
    // A default SerializeInfo is enough to read the empty-bodied record back by its tag.
    EXPECT_NE(dynamic_cast<qel::NullScannerParameters*>(qel::DeserializeScannerParameters(in, {}).get()), nullptr);
}

} // namespace
