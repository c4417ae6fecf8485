#include "SDX/Device/Scanner/LiveTracking/ProbeTracker.hpp"

#include "fakes/ProbeFrames.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sondrake::test;

qel::ProbeTracker TrackerWithTestCode()
{
    return qel::ProbeTracker(qel::MarkerDetector(TestMarkerCode()));
}

void ExpectNearPoint(cv::Point2f actual, cv::Point2f expected, float slack, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, slack) << what;
    EXPECT_NEAR(actual.y, expected.y, slack) << what;
}

TEST(ProbeTracker, CalibratesOnTheMarkerAndTracksTheBandsInTheSameFrame)
{
    auto tracker = TrackerWithTestCode();
    EXPECT_EQ(tracker.GetStatus(), -1);
    const ProbeScene scene;
    ASSERT_TRUE(tracker.Process(Draw(scene), false, false));
    EXPECT_EQ(tracker.GetStatus(), 0);
    EXPECT_TRUE(tracker.IsTracking());
    EXPECT_EQ(tracker.GetProbeId(), qel::kProbeMarkerId);
    EXPECT_EQ(tracker.GetDetectedProbeId(), qel::kProbeMarkerId);

    // Bands 1 and 2 learnt their hues (green 60, yellow 30) from the sample
    // patches.
    const auto& ranges = tracker.GetRanges();
    EXPECT_EQ(ranges[0].Lower[0], 50.0);
    EXPECT_EQ(ranges[0].Upper[0], 70.0);
    EXPECT_EQ(ranges[1].Lower[0], 27.0);
    EXPECT_EQ(ranges[1].Upper[0], 33.0);

    // The first pair found is bands 0 and 1: origin on band 0, one step to
    // band 1; the next window is centred on band 1.
    const qel::ProbeResult& result = tracker.GetResult();
    ASSERT_TRUE(result.Found);
    EXPECT_EQ(result.Pair, (std::array<int, 4>{0, 1, 0, 0}));
    EXPECT_EQ(result.ProbeId, qel::kProbeMarkerId);
    ExpectNearPoint(result.Origin, scene.BandCentre(0), 1.5f, "origin");
    ExpectNearPoint(result.Step, scene.BandCentre(1) - scene.BandCentre(0), 1.5f, "step");
    ExpectNearPoint(result.OriginNormalised, {result.Origin.x / 800.0f, result.Origin.y / 600.0f}, 1e-6f, "normalised");
    ExpectNearPoint(tracker.GetTrackingPosition(), result.Origin + result.Step, 1e-4f, "next window");
    for (const auto& band : tracker.GetBands())
        EXPECT_EQ(band.Candidates.size(), 1u) << "band " << band.Index;

    // While tracking, the marker is not needed.
    ProbeScene bandsOnly;
    bandsOnly.Marker = false;
    EXPECT_TRUE(tracker.Process(Draw(bandsOnly), false, false));
    EXPECT_EQ(tracker.GetStatus(), 0);
}

TEST(ProbeTracker, WithoutAMarkerNothingIsFound)
{
    auto tracker = TrackerWithTestCode();
    ProbeScene scene;
    scene.Marker = false;
    EXPECT_FALSE(tracker.Process(Draw(scene), false, false));
    EXPECT_EQ(tracker.GetStatus(), 2);
    EXPECT_FALSE(tracker.IsTracking());
    EXPECT_FALSE(tracker.GetResult().Found);
}

// A lost probe is not searched for in the old window again: the next frame
// calibrates on the marker, so a frame of bands alone finds nothing.
TEST(ProbeTracker, FewerThanTwoBandsLoseTheProbeAndTheNextFrameCalibrates)
{
    auto tracker = TrackerWithTestCode();
    ASSERT_TRUE(tracker.Process(Draw(ProbeScene{}), false, false));

    ProbeScene oneBand;
    oneBand.Bands = {true, false, false};
    EXPECT_FALSE(tracker.Process(Draw(oneBand), false, false));
    EXPECT_EQ(tracker.GetStatus(), 1);
    EXPECT_FALSE(tracker.IsTracking());
    EXPECT_FALSE(tracker.GetResult().Found);

    ProbeScene bandsOnly;
    bandsOnly.Marker = false;
    EXPECT_FALSE(tracker.Process(Draw(bandsOnly), false, false));
    EXPECT_EQ(tracker.GetStatus(), 2);

    EXPECT_TRUE(tracker.Process(Draw(ProbeScene{}), false, false));
    EXPECT_EQ(tracker.GetStatus(), 0);
}

TEST(ProbeTracker, MoreThanFortyCandidatesGiveNoMatch)
{
    const struct {
        int clutter;
        int status;
    } cases[] = {{37, 0}, {38, 1}}; // 3 bands + clutter: 40 and 41 candidates
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clutter);
        auto tracker = TrackerWithTestCode();
        ASSERT_TRUE(tracker.Process(Draw(ProbeScene{}), false, false));
        ProbeScene cluttered;
        cluttered.Clutter = c.clutter;
        tracker.Process(Draw(cluttered), false, false);
        EXPECT_EQ(tracker.GetStatus(), c.status);
        std::size_t candidates = 0;
        for (const auto& band : tracker.GetBands())
            candidates += band.Candidates.size();
        EXPECT_EQ(candidates, static_cast<std::size_t>(3 + c.clutter)); // every disc was a candidate
    }
}

TEST(ProbeTracker, AlternateModeTakesOnlyRedDiscsLargerThanTenPixels)
{
    const struct {
        int radius;
        bool accepted;
    } cases[] = {{6, false}, {9, false}, {14, true}, {40, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        auto tracker = TrackerWithTestCode();
        const cv::Point centre(300, 200);
        const bool detected = tracker.Process(RedDisc({640, 480}, centre, c.radius), true, false);
        EXPECT_EQ(detected, c.accepted);
        EXPECT_EQ(tracker.GetStatus(), c.accepted ? 0 : 2);
        if (!c.accepted)
            continue;
        const auto& result = tracker.GetResult();
        EXPECT_EQ(result.ProbeId, 1);
        ExpectNearPoint(result.OriginNormalised, {300.0f / 640.0f, 200.0f / 480.0f}, 1.5f / 640.0f, "centre");
        ExpectNearPoint(result.StepNormalised, {0.0f, 0.0f}, 0.0f, "no step");
    }
    // A picture without red finds nothing.
    auto tracker = TrackerWithTestCode();
    EXPECT_FALSE(tracker.Process(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(128)), true, false));
    EXPECT_EQ(tracker.GetStatus(), 2);
}

// Marker 15 is the probe's only with the code of the data folder; without a
// code, marker 15 is never taken (the library's own must not match), and
// other ids still are.
TEST(ProbeTracker, MarkerFifteenIsRecognisedByTheConfiguredCodeOnly)
{
    const struct {
        const char* what;
        std::optional<qel::ProbeMarkerCode> detectorCode;
        std::optional<qel::ProbeMarkerCode> drawnCode;
        int id;
        int status;
    } cases[] = {
        {"test code, drawn with it", TestMarkerCode(), TestMarkerCode(), 15, 0},
        {"test code, library's marker 15", TestMarkerCode(), std::nullopt, 15, 2},
        {"no code, library's marker 15", std::nullopt, std::nullopt, 15, 2},
        {"no code, marker drawn with the test code", std::nullopt, TestMarkerCode(), 15, 2},
        {"no code, another marker", std::nullopt, std::nullopt, 2, 0},
        {"an id without a tip distance", TestMarkerCode(), std::nullopt, 20, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qel::ProbeTracker tracker{qel::MarkerDetector(c.detectorCode)};
        ProbeScene scene;
        scene.Code = c.drawnCode;
        scene.MarkerId = c.id;
        scene.Distances = qel::SampleDistances(c.id);
        tracker.Process(Draw(scene), false, false);
        EXPECT_EQ(tracker.GetStatus(), c.status);
        EXPECT_EQ(tracker.IsTracking(), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(tracker.GetProbeId(), c.id);
        }
    }
}

TEST(ProbeTracker, SamplePatchesAreClippedRoundAndIgnoreBlack)
{
    // Green where a patch at (1, 1) reaches, blue beyond it; its corner pixel
    // (0, 0) lies outside the patch's circle.
    cv::Mat frame(20, 20, CV_8UC3, cv::Scalar(255, 0, 0));
    frame(cv::Rect(0, 0, 6, 6)).setTo(cv::Scalar(0, 255, 0));
    frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(255, 0, 0);
    frame.at<cv::Vec3b>(3, 3) = cv::Vec3b(0, 0, 0); // black: not counted
    const auto edge = qel::SamplePatch(frame, {1.0f, 1.0f});
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->MinH, 60);
    EXPECT_EQ(edge->MaxH, 60);
    EXPECT_EQ(edge->MinV, 255);

    EXPECT_FALSE(qel::SamplePatch(frame, {-50.0f, -50.0f}).has_value());
    EXPECT_FALSE(qel::SamplePatch(frame, {1e30f, 3.0f}).has_value());
    EXPECT_FALSE(qel::SamplePatch(cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(0)), {10.0f, 10.0f}).has_value());
}

// A calibration whose band sample lies off the picture or on black has no
// colour to learn: nothing is found, and nothing is tracked with ranges from
// empty statistics.
TEST(ProbeTracker, CalibrationWithoutColourToSampleFindsNothing)
{
    {
        auto tracker = TrackerWithTestCode();
        ProbeScene offPicture;
        offPicture.Size = cv::Size(300, 600); // band 2's sample point lies at x = 356
        offPicture.Bands = {true, true, false};
        EXPECT_FALSE(tracker.Process(Draw(offPicture), false, false));
        EXPECT_EQ(tracker.GetStatus(), 2);
        EXPECT_FALSE(tracker.IsTracking());
    }
    {
        auto tracker = TrackerWithTestCode();
        ProbeScene scene;
        scene.Bands = {true, true, false};
        cv::Mat frame = Draw(scene);
        cv::circle(frame, scene.BandCentre(2), 20, cv::Scalar::all(0), cv::FILLED);
        EXPECT_FALSE(tracker.Process(frame, false, false));
        EXPECT_EQ(tracker.GetStatus(), 2);
        EXPECT_FALSE(tracker.IsTracking());
    }
}

// Tracking filters only its window and relies on the filter reading the
// frame's pixels around it (no extrapolated border at the window's edge), so
// that the window looks as it would cut from the filtered frame.
TEST(ProbeTracker, FilteringTheWindowEqualsCuttingItFromTheFilteredFrame)
{
    cv::Mat frame(300, 400, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat whole;
    cv::bilateralFilter(frame, whole, 5, 300.0, 300.0);
    const cv::Rect window(37, 21, 200, 150);
    cv::Mat part;
    cv::bilateralFilter(frame(window), part, 5, 300.0, 300.0);
    EXPECT_EQ(cv::norm(whole(window), part, cv::NORM_INF), 0.0);
}

TEST(ProbeTracker, TipTableAndSampleDistances)
{
    EXPECT_EQ(qel::ProbeTipDistance(0), 7.1f);
    EXPECT_EQ(qel::ProbeTipDistance(2), 6.45f);
    EXPECT_EQ(qel::ProbeTipDistance(15), 6.2f);
    EXPECT_EQ(qel::ProbeTipDistance(17), 6.2f);
    EXPECT_FALSE(qel::ProbeTipDistance(18).has_value());
    EXPECT_FALSE(qel::ProbeTipDistance(-1).has_value());
    EXPECT_EQ(qel::SampleDistances(9)[2], 3.8f);
    EXPECT_EQ(qel::SampleDistances(10)[2], 4.6f);
}

TEST(ProbeMarkerCode, SixteenHexDigitsOnly)
{
    const auto code = qel::ParseProbeMarkerCode(" 0123456789abcDEF\n");
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, (qel::ProbeMarkerCode{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
    for (const char* bad : {"", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "01234567 9abcdef0"})
        EXPECT_FALSE(qel::ParseProbeMarkerCode(bad).has_value()) << bad;

    // Only marker 15's eight bytes change.
    const auto library = qel::MakeMarkerDictionary(std::nullopt);
    const auto replaced = qel::MakeMarkerDictionary(code);
    ASSERT_EQ(library->bytesList.total() * library->bytesList.elemSize(), 240u);
    const std::uint8_t* a = library->bytesList.ptr();
    const std::uint8_t* b = replaced->bytesList.ptr();
    for (std::size_t i = 0; i < 240; ++i) {
        if (i >= 120 && i < 128)
            EXPECT_EQ(b[i], (*code)[i - 120]) << i;
        else
            EXPECT_EQ(a[i], b[i]) << i;
    }
}

} // namespace
