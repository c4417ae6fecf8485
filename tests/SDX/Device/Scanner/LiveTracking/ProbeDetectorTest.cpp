/*
 * Tests CameraProbeDetector, which runs on the key's shared Camera and processes its frames in the
 * background. Its status starts at -1, becomes 2 for a frame without a marker and 0 once the probe
 * is found, and the tip position follows later frames. The marker code is read from the
 * probe_marker file in the data folder, which SetUp writes and TearDown removes. The code's text
 * must never reach the log, and a missing or malformed code is logged once per load.
 */
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"

#include "CameraTestSupport.hpp"
#include "fakes/ProbeFrames.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "fakes/FakeCamera.hpp"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace sondrake::test;

// Path of the marker-code file; removing or rewriting it changes what LoadProbeMarkerCode returns.
std::string CodeFile()
{
    return std::string(qel::fs::GetDataDirectory()) + "/probe_marker";
}

class ProbeDetectorTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        std::ofstream(CodeFile()) << Hex(TestMarkerCode()) << "\n";
        key = devices.Add(0, "AX USB2.0: AX USB2.0");
    }
    void TearDown() override
    {
        std::filesystem::remove(CodeFile());
        LoggedTest::TearDown();
    }

    // Writes the picture as its own numbered PNG in the fake tree and returns the path to hand to
    // Push.
    std::string Frame(const cv::Mat& picture)
    {
        const std::string file = devices.File("frame" + std::to_string(frames++) + ".png");
        EXPECT_TRUE(cv::imwrite(file, picture));
        return file;
    }

    FakeVideoDevices devices;
    std::string key;
    int frames = 0;
};

TEST_F(ProbeDetectorTest, OneDetectorPerCameraKeyAndNoneWithoutACamera)
{
    EXPECT_EQ(qel::CameraProbeDetector::Get("/dev/video7"), nullptr);
    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(qel::CameraProbeDetector::Get(key), detector);
    // It runs on the shared camera of the key.
    EXPECT_EQ(detector->GetCamera(), qel::Camera::Get(key));
    // No frame has been processed yet, so both the status and the probe id are -1.
    EXPECT_EQ(detector->GetStatus(), -1);
    EXPECT_EQ(detector->GetDetectedProbeId(), -1);
}

TEST_F(ProbeDetectorTest, TipPositionFollowsEachNewFrame)
{
    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_NE(detector, nullptr);
    const auto camera = detector->GetCamera();

    ProbeScene noMarker;
    noMarker.Marker = false;
    devices.feed->Push(Frame(Draw(noMarker)));
    ASSERT_TRUE(WaitFor([&] { return detector->GetStatus() == 2; }));
    float x = -1.0f, y = -1.0f;
    EXPECT_FALSE(detector->GetProbePosition(x, y));
    // The processed-frame time stays 0 because no probe was found in that frame.
    EXPECT_EQ(detector->GetLastProcessedFrameTime(), 0);

    const ProbeScene scene;
    devices.feed->Push(Frame(Draw(scene)));
    ASSERT_TRUE(WaitFor([&] { return detector->GetStatus() == 0; }));
    ASSERT_TRUE(detector->GetProbePosition(x, y));
    // Tip = band 0 + 6.2 band steps (marker 15's probe), normalised.
    const cv::Point2f tip = scene.BandCentre(0) + 6.2f * (scene.BandCentre(1) - scene.BandCentre(0));
    EXPECT_NEAR(x, tip.x / 800.0f, 6.0f / 800.0f);
    EXPECT_NEAR(y, tip.y / 600.0f, 2.0f / 600.0f);
    EXPECT_EQ(detector->GetDetectedProbeId(), qel::kProbeMarkerId);
    // The detector stamps its result with the time of the camera frame it used.
    EXPECT_EQ(detector->GetLastProcessedFrameTime(), camera->GetLastFrameTime());

    // The probe moved 40 px down: the next frame says so.
    ProbeScene moved;
    moved.MarkerCentre.y += 40.0f;
    moved.Marker = false;
    devices.feed->Push(Frame(Draw(moved)));
    // Polls until y matches the moved tip, since the previous position can still be read until the
    // new frame is processed.
    ASSERT_TRUE(WaitFor([&] {
        float nx = 0.0f, ny = 0.0f;
        return detector->GetProbePosition(nx, ny) && std::abs(ny - (tip.y + 40.0f) / 600.0f) < 2.0f / 600.0f;
    }));
    EXPECT_EQ(detector->GetStatus(), 0);
}

TEST_F(ProbeDetectorTest, MissingCodeIsLoggedOnceAndTheCodeNever)
{
    {
        const auto detector = qel::CameraProbeDetector::Get(key);
        ASSERT_NE(detector, nullptr);
        devices.feed->Push(Frame(Draw(ProbeScene{})));
        ASSERT_TRUE(WaitFor([&] { return detector->GetStatus() == 0; }));
    }
    // With the code file present, neither the code's text nor the missing-code message appears in
    // the log.
    EXPECT_EQ(LogText().find(Hex(TestMarkerCode())), std::string::npos);
    EXPECT_EQ(Occurrences(LogText(), "marker 15 cannot be used"), 0u);

    // Removing the file before the next Get leaves that detector without a code, so marker 15 is
    // never recognised and the status ends at 2.
    std::filesystem::remove(CodeFile());
    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_NE(detector, nullptr);
    // The feed keeps serving the last frame, so waiting for more than five further frames shows
    // that the warning is not repeated per frame.
    devices.feed->SetRepeatLast(true);
    devices.feed->Push(Frame(Draw(ProbeScene{})));
    const int served = devices.feed->Served();
    ASSERT_TRUE(WaitFor([&] { return devices.feed->Served() > served + 5 && detector->GetStatus() == 2; }));
    EXPECT_EQ(Occurrences(LogText(), "Probe marker code not set: marker 15 cannot be used."), 1u);
}

// A code file that holds anything but 16 hexadecimal digits gives no code;
// the log says why without repeating the file's content.
TEST_F(ProbeDetectorTest, MalformedCodeFileIsRefusedWithoutLoggingIt)
{
    // One bad digit, twenty digits, and plain text: each is refused.
    for (const std::string text : {"0123456789abcdeX", "0123456789abcdef0123", "secret-but-not-hex"}) {
        SCOPED_TRACE(text);
        std::ofstream(CodeFile()) << text;
        EXPECT_FALSE(qel::LoadProbeMarkerCode().has_value());
        EXPECT_EQ(LogText().find(text), std::string::npos);
    }
    // One log line per call, three in all.
    EXPECT_EQ(Occurrences(LogText(), "Probe marker code is not 16 hexadecimal digits: marker 15 cannot be used."), 3u);
    // Leading spaces and a trailing CR LF are trimmed before parsing.
    std::ofstream(CodeFile()) << "  " << Hex(TestMarkerCode()) << "\r\n";
    EXPECT_EQ(qel::LoadProbeMarkerCode(), TestMarkerCode());
}

} // namespace
