#include "SDX/Device/Scanner/LiveTracking/LiveTracking.hpp"

#include "CameraTestSupport.hpp"
#include "fakes/ProbeFrames.hpp"
#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "fakes/FakeCamera.hpp"
#include "fakes/ScriptedDevices.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using namespace sondrake::test;
using qel::ScanStatus;

class LiveTrackingTest : public LoggedTest {
protected:
    void SetUp() override
    {
        LoggedTest::SetUp();
        std::ofstream(CodeFile()) << Hex(TestMarkerCode()) << "\n";
        key = devices.Add(3, "HD USB Camera: HD USB Camera", 0, "usb-Probe_Cam-video-index0");
    }
    void TearDown() override
    {
        std::filesystem::remove(CodeFile());
        LoggedTest::TearDown();
    }
    static std::string CodeFile() { return std::string(qel::fs::GetDataDirectory()) + "/probe_marker"; }

    std::string Frame(const cv::Mat& picture)
    {
        const std::string file = devices.File("frame" + std::to_string(frames++) + ".png");
        EXPECT_TRUE(cv::imwrite(file, picture));
        return file;
    }

    // An open scanner in the given mode, its settings applied.
    std::shared_ptr<qel::LiveTracking> Start(bool alternate)
    {
        auto scanner = qel::LiveTracking::Get(key);
        EXPECT_TRUE(scanner->Open());
        qel::LiveTrackingParameters parameters;
        parameters.AlternateMode = alternate;
        scanner->SetState(parameters.CreateState().get());
        scanner->BeginScan();
        return scanner;
    }

    // Asks until the scanner answers Measure (bounded); false when it never
    // does.
    static bool NextMeasure(qel::LiveTracking& scanner)
    {
        return WaitFor([&] { return scanner.NextScanPosition() == ScanStatus::Measure; });
    }

    FakeVideoDevices devices;
    std::string key;
    int frames = 0;
};

TEST_F(LiveTrackingTest, OneScannerPerCameraKeyFoundThroughTheRegistry)
{
    const auto scanner = qel::LiveTracking::Get(key);
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(qel::LiveTracking::Get(key), scanner);
    EXPECT_EQ(qel::FindScanner(key, qel::ScannerKind::LiveTracking), scanner);
    EXPECT_EQ(scanner->GetCameraName(), key);
    // The registry's map is not where live-tracking scanners live.
    EXPECT_EQ(qel::FindScanner(key, qel::ScannerKind::Device), nullptr);

    EXPECT_FALSE(scanner->IsConnected());
    EXPECT_TRUE(scanner->Open());
    EXPECT_TRUE(scanner->IsConnected());
    scanner->QueryInfo();
    EXPECT_EQ(scanner->GetName(), "HD USB Camera: HD USB Camera");
    EXPECT_EQ(scanner->GetManufacturer(), "");
    EXPECT_EQ(scanner->GetSerial(), key);
    scanner->Close();
    EXPECT_FALSE(scanner->IsConnected());
    float progress = 0.0f;
    EXPECT_FALSE(scanner->GetProgress(progress));
}

// A key without a camera opens a scanner that never has a position.
TEST_F(LiveTrackingTest, WithoutACameraNothingIsEverMeasured)
{
    const auto scanner = qel::LiveTracking::Get("/dev/v4l/by-id/gone");
    ASSERT_TRUE(scanner->Open());
    scanner->SetState(qel::LiveTrackingParameters().CreateState().get());
    scanner->BeginScan(); // nothing to configure
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Skipped);
    scanner->QueryInfo();
    EXPECT_EQ(scanner->GetName(), "");
    EXPECT_EQ(scanner->GetSerial(), "/dev/v4l/by-id/gone");

    // Spectral scans measure without asking anything.
    scanner->SetSpatialMode(false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Measure);
    const auto position = scanner->GetPosition();
    EXPECT_EQ(position.x(), 0.0f);
    EXPECT_EQ(position.y(), 0.0f);
}

TEST_F(LiveTrackingTest, SettingsReachTheDetectorAndTheCamera)
{
    const auto scanner = qel::LiveTracking::Get(key);
    ASSERT_TRUE(scanner->Open());
    qel::LiveTrackingParameters parameters;
    parameters.TrackingValue = 9;
    parameters.Exposure = -6.0f;
    parameters.AlternateMode = true;
    scanner->SetState(parameters.CreateState().get());
    // A cursor of another scanner changes nothing.
    qel::UnknownScannerState foreign;
    scanner->SetState(&foreign);
    scanner->BeginScan();

    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->GetTrackingValue(), 9);
    EXPECT_TRUE(detector->GetAlternateMode());
    EXPECT_EQ(detector->GetCamera()->GetExposure(), -6.0f);
    // The camera's thread may configure the source after the exposure was
    // set (other properties follow the exposure there): what counts is the
    // exposure written last.
    ASSERT_TRUE(WaitFor([&] {
        const auto sets = devices.feed->Sets();
        const auto last = std::find_if(sets.rbegin(), sets.rend(),
                                       [](const auto& set) { return set.first == int{cv::CAP_PROP_EXPOSURE}; });
        return last != sets.rend() && last->second == 156.0;
    }));
}

// The longer side of a 1920 x 1080 picture spans 0.315 m: its centre is
// (0.1575, 0.5625 x 0.1575, 0) m. Each detection is measured once.
TEST_F(LiveTrackingTest, EachNewDetectionIsOnePositionInMetres)
{
    const auto scanner = Start(true);
    EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Skipped); // nothing detected yet

    devices.feed->Push(Frame(RedDisc({1920, 1080}, {960, 540}, 30)));
    ASSERT_TRUE(NextMeasure(*scanner));
    auto position = scanner->GetPosition();
    EXPECT_NEAR(position.x(), 0.1575f, 1e-4f);
    EXPECT_NEAR(position.y(), 0.0886f, 1e-4f);
    EXPECT_EQ(position.z(), 0.0f);
    EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Skipped);
    EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Skipped);

    // A portrait picture: its height is the longer side.
    devices.feed->Push(Frame(RedDisc({540, 1080}, {135, 810}, 30)));
    ASSERT_TRUE(NextMeasure(*scanner));
    position = scanner->GetPosition();
    EXPECT_NEAR(position.x(), 0.5f * 0.25f * 0.315f, 1e-4f);
    EXPECT_NEAR(position.y(), 0.75f * 0.315f, 1e-4f);
}

// A tip beyond the picture (the probe's bands near its right edge) is no
// position.
TEST_F(LiveTrackingTest, TipOutsideThePictureIsSkipped)
{
    const auto scanner = Start(false);
    ProbeScene scene;
    scene.Size = cv::Size(695, 600); // the tip lies near x = 709, 1.02 of the width
    devices.feed->Push(Frame(Draw(scene)));
    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_TRUE(WaitFor([&] { return detector->GetLastProcessedFrameTime() != 0; }));
    float x = 0.0f, y = 0.0f;
    ASSERT_TRUE(detector->GetProbePosition(x, y));
    EXPECT_GT(x, 1.01f);
    EXPECT_LT(x, 1.03f);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scanner->NextScanPosition(), ScanStatus::Skipped);
}

class RecordingHost final : public qel::TaskScheduler::IHost {
public:
    void QueueCountChanged(int) override {}
    void GuiWorkPending() override {}
};

// A live-tracking scan run by the scheduler: one measurement per new camera
// frame with the probe in it, none while no new frame comes.
TEST_F(LiveTrackingTest, SchedulerMeasuresOncePerNewFrame)
{
    const auto analyzer = std::make_shared<ScriptedAnalyzer>("live-an");
    ASSERT_TRUE(qel::RegisterDevice(analyzer));
    const std::string analyzerKey = qel::MakeDeviceKey(*analyzer);

    qel::LiveTrackingParameters parameters;
    parameters.AlternateMode = true;
    qel::GenericScanArguments arguments;
    arguments.ScannerName = key;
    arguments.ScannerKind = qel::ScannerKind::LiveTracking;
    arguments.ScannerParameters = &parameters;
    arguments.AnalyzerName = analyzerKey;

    RecordingHost host;
    qel::TaskScheduler::Timing timing;
    timing.Turn = std::chrono::milliseconds(2);
    timing.Idle = std::chrono::milliseconds(2);
    // The camera's detector, which the scan's scanner takes over when it
    // opens. A red disc is found only in the alternate mode that the scan
    // sets when it begins: a frame looked at before would be lost.
    const auto detector = qel::CameraProbeDetector::Get(key);
    ASSERT_NE(detector, nullptr);
    ASSERT_FALSE(detector->GetAlternateMode());
    {
        qel::TaskScheduler scheduler(&host, timing);
        auto data = std::make_shared<RecordingScanData>();
        auto entry = scheduler.AddTask(std::make_unique<qel::GenericScanTask>(data, nullptr, arguments), nullptr,
                                       nullptr, "Live", -1);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(WaitFor([&] { return detector->GetAlternateMode(); }));
        // Each frame is pushed once the one before has been measured, so a
        // second measurement without a new frame would stand where the next
        // frame's belongs, with the wrong position; the last disc is there
        // for that check only.
        const cv::Point discs[] = {{100, 100}, {400, 300}, {600, 120}, {300, 400}};
        for (std::size_t i = 0; i < std::size(discs); ++i) {
            devices.feed->Push(Frame(RedDisc({640, 480}, discs[i], 20)));
            ASSERT_TRUE(WaitFor([&] { return data->Measurements().size() > i; })) << i;
        }
        const auto measurements = data->Measurements();
        ASSERT_GE(measurements.size(), std::size(discs));
        for (std::size_t i = 0; i < std::size(discs); ++i) {
            EXPECT_NEAR(measurements[i].Position.x(), static_cast<float>(discs[i].x) / 640.0f * 0.315f, 1e-3f) << i;
            EXPECT_NEAR(measurements[i].Position.y(), static_cast<float>(discs[i].y) / 640.0f * 0.315f, 1e-3f) << i;
        }
        entry->Cancel();
        ASSERT_TRUE(WaitFor([&] { return scheduler.GetEntries().empty(); }));
    }
    qel::UnregisterDevice(analyzerKey);
}

} // namespace
