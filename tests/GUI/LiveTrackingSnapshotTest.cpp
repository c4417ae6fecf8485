#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Overlay/Overlay.hpp"
#include "App/Project.hpp"
#include "GUI/MainFrame.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "SDX/Device/TaskEvent.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTracking.hpp"
#include "SDX/Image/Image.hpp"
#include "common/DialogScript.hpp"
#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/FakeCamera.hpp"
#include "UIModel/LiveTrackingSnapshot.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <wx/msgdlg.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::PumpUntil;

constexpr std::string_view kSkippedNote = "Some cells were skipped during this scan as they were unreachable.";

// A live-tracking scan reduced to what the scheduler sees: it opens the
// real live-tracking scanner (whose detector holds the camera), may report
// an unreachable cell, and runs until told to finish.
class LiveScanTask final : public qel::Task {
public:
    struct Control {
        std::atomic<bool> finish{false};
        std::atomic<bool> skipCell{false};
    };

    LiveScanTask(std::shared_ptr<qel::LiveTracking> scanner, std::shared_ptr<Control> control)
        : scanner_(std::move(scanner)), control_(std::move(control))
    {
    }

    bool LockResources() override { return scanner_->Open(); }
    bool ReleaseResources() override
    {
        scanner_->Close();
        return true;
    }
    bool Step() override
    {
        if (control_->skipCell.exchange(false))
            qel::RaiseTaskEvent(qel::TaskEvent::CellUnreachable);
        std::this_thread::sleep_for(2ms);
        // The first step always measures: a scan that measured nothing
        // fails instead of completing.
        return std::exchange(first_, false) || !control_->finish.load();
    }
    void SaveScannerState() override {}
    void RestoreScannerState() override {}
    std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {scanner_}; }
    std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

private:
    std::shared_ptr<qel::LiveTracking> scanner_;
    std::shared_ptr<Control> control_;
    bool first_ = true;
};

qel::TaskScheduler::Timing FastTiming()
{
    qel::TaskScheduler::Timing timing;
    timing.Turn = 10ms;
    timing.Idle = 10ms;
    return timing;
}

// B, G, R of the frame's left and right halves: every channel differs, so a
// picture left in B, G, R order shows.
constexpr std::array<int, 3> kLeftBgr{10, 20, 200};
constexpr std::array<int, 3> kRightBgr{200, 100, 30};

cv::Mat TwoToneFrame(int width, int height)
{
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(kLeftBgr[0], kLeftBgr[1], kLeftBgr[2]));
    frame(cv::Rect(width / 2, 0, width - width / 2, height)).setTo(cv::Scalar(kRightBgr[0], kRightBgr[1], kRightBgr[2]));
    return frame;
}

std::array<int, 3> RgbAt(const qel::Image& image, unsigned x, unsigned y)
{
    const std::uint8_t* pixel = image.GetData() + y * image.GetRowSize() + x * 3;
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(LiveTrackingSnapshotImage, ShrinksLargeFramesByAreaIntoRgbAndKeepsSmallOnes)
{
    struct Case {
        int width;
        int height;
        bool shrunk;
    };
    const Case cases[] = {
        {1000, 800, true},  // 800000 pixels
        {1920, 1080, true}, // wide
        {641, 480, true},   // one column over the limit
        {640, 480, false},  // exactly at the limit
        {320, 240, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto image = qel::MakeSnapshotImage(TwoToneFrame(c.width, c.height));
        ASSERT_TRUE(image.has_value());
        ASSERT_NE(image->GetData(), nullptr);
        EXPECT_EQ(image->GetChannels(), 3u);
        EXPECT_EQ(image->GetFormat(), qel::PixelFormat::U8);
        const std::size_t pixels = std::size_t{image->GetWidth()} * image->GetHeight();
        EXPECT_LE(pixels, qel::kSnapshotMaxPixels);
        if (c.shrunk) {
            // Shrunk to the limit, not far below it, with the aspect kept.
            EXPECT_GT(pixels, qel::kSnapshotMaxPixels * 99 / 100);
            EXPECT_NEAR(static_cast<double>(image->GetWidth()) / image->GetHeight(),
                        static_cast<double>(c.width) / c.height, 0.01);
        } else {
            EXPECT_EQ(image->GetWidth(), static_cast<unsigned>(c.width));
            EXPECT_EQ(image->GetHeight(), static_cast<unsigned>(c.height));
        }
        const unsigned y = image->GetHeight() / 2;
        EXPECT_EQ(RgbAt(*image, image->GetWidth() / 10, y), (std::array<int, 3>{kLeftBgr[2], kLeftBgr[1], kLeftBgr[0]}));
        EXPECT_EQ(RgbAt(*image, image->GetWidth() * 9 / 10, y),
                  (std::array<int, 3>{kRightBgr[2], kRightBgr[1], kRightBgr[0]}));
    }

    EXPECT_FALSE(qel::MakeSnapshotImage(cv::Mat()).has_value());
    EXPECT_FALSE(qel::MakeSnapshotImage(cv::Mat(10, 10, CV_8UC1, cv::Scalar(0))).has_value());
}

// A live-tracking scan through the main frame's task column: the real
// scheduler, the column's timer answering, a fake camera serving a frame.
class LiveTrackingSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        // The column does the tasks' GUI work only inside the main frame.
        // It stays hidden: a maximised frame on the display that the other
        // window tests share would take the input they simulate.
        frame_ = new qel::MainFrame(nullptr);
        column_ = frame_->GetTaskScheduler();
        ASSERT_NE(column_, nullptr);

        const std::string png = devices_.File("frame.png");
        ASSERT_TRUE(cv::imwrite(png, TwoToneFrame(1000, 800)));
        devices_.feed->Push(png);
        devices_.feed->SetRepeatLast(true);
        cameraKey_ = devices_.Add(0, "Board camera");
        options_ = std::make_shared<qel::SpatialDataViewOptions>();
        changes_ = options_->SpatialChanged.connect([this] { ++changeCount_; });
    }
    void TearDown() override
    {
        changes_.disconnect();
        if (frame_ != nullptr) {
            control_->finish.store(true);
            if (column_ != nullptr)
                column_->Shutdown();
            sondrake::test::DestroyTopLevel(frame_);
        }
    }

    // Runs a scan of the camera key until the camera has served a frame,
    // then lets it complete and pumps until its entry has ended.
    void RunScan(const std::string& cameraKey, bool skipCell)
    {
        auto scanner = qel::LiveTracking::Get(cameraKey);
        control_->skipCell.store(skipCell);
        auto entry = column_->GetScheduler()->AddTask(std::make_unique<LiveScanTask>(scanner, control_),
                                                      project_.GetRootNode(), options_, "live", 0);
        ASSERT_NE(entry, nullptr);
        // The scan opens the camera on its own thread, later on a busy
        // machine: a scan of the test's camera waits until it is open and has
        // served a frame, else the scan could end before there was a picture.
        if (cameraKey == cameraKey_) {
            ASSERT_TRUE(PumpUntil(
                [&] {
                    const auto camera = qel::LiveTracking::FindCamera(cameraKey);
                    return camera != nullptr && camera->GetLastFrameTime() != 0;
                },
                10s))
                << "no frame came";
        }
        ASSERT_TRUE(PumpUntil([&] { return !control_->skipCell.load(); }, 10s));
        control_->finish.store(true);
        ASSERT_TRUE(PumpUntil([&] { return entry->HasEnded(); }, 20s)) << "the scan never ended";
        // The column shows what the end left for it.
        PumpUntil([] { return false; }, 300ms);
    }

    sondrake::test::FakeVideoDevices devices_;
    std::string cameraKey_;
    qel::Project project_;
    std::shared_ptr<qel::SpatialDataViewOptions> options_;
    boost::signals2::connection changes_;
    int changeCount_ = 0;
    std::shared_ptr<LiveScanTask::Control> control_ = std::make_shared<LiveScanTask::Control>();
    qel::MainFrame* frame_ = nullptr;
    qel::TaskSchedulerWindow* column_ = nullptr;
};

TEST_F(LiveTrackingSnapshot, AScanEndingOverABareHeatMapLeavesTheCameraPictureAsItsOverlay)
{
    sondrake::test::DialogScript dialogs;
    const std::int32_t nextId = project_.PeekOverlayId();
    const std::size_t listed = project_.GetOverlays().size();
    RunScan(cameraKey_, false);

    const auto overlay = std::dynamic_pointer_cast<qel::ImageOverlay>(options_->BoardOverlay);
    ASSERT_NE(overlay, nullptr) << "no snapshot became the overlay";
    EXPECT_EQ(overlay->GetId(), nextId);
    EXPECT_EQ(project_.PeekOverlayId(), nextId + 1);
    ASSERT_EQ(project_.GetOverlays().size(), listed + 1);
    EXPECT_EQ(project_.GetOverlays().back(), overlay);
    EXPECT_EQ(changeCount_, 1);

    const auto& image = overlay->GetImage();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->GetData(), nullptr);
    ASSERT_EQ(image->GetChannels(), 3u);
    EXPECT_LE(std::size_t{image->GetWidth()} * image->GetHeight(), qel::kSnapshotMaxPixels);
    EXPECT_LT(image->GetWidth(), 1000u);
    const unsigned y = image->GetHeight() / 2;
    EXPECT_EQ(RgbAt(*image, image->GetWidth() / 10, y), (std::array<int, 3>{kLeftBgr[2], kLeftBgr[1], kLeftBgr[0]}));
    EXPECT_EQ(RgbAt(*image, image->GetWidth() * 9 / 10, y),
              (std::array<int, 3>{kRightBgr[2], kRightBgr[1], kRightBgr[0]}));
    // The snapshot asks nobody anything.
    EXPECT_TRUE(dialogs.Shown().empty()) << testing::PrintToString(dialogs.Messages());
}

// A reference kept for an overlay the project no longer holds draws
// nothing: the heat map has no picture, so the camera's picture takes the
// reference's place.
TEST_F(LiveTrackingSnapshot, AReferenceKeptForAMissingOverlayGivesWayToTheCameraPicture)
{
    sondrake::test::DialogScript dialogs;
    options_->BoardOverlay = std::make_shared<qel::MissingOverlay>(41);
    const std::int32_t nextId = project_.PeekOverlayId();
    RunScan(cameraKey_, false);

    const auto overlay = std::dynamic_pointer_cast<qel::ImageOverlay>(options_->BoardOverlay);
    ASSERT_NE(overlay, nullptr) << "the missing overlay's reference kept the snapshot out";
    EXPECT_EQ(overlay->GetId(), nextId);
    ASSERT_FALSE(project_.GetOverlays().empty());
    EXPECT_EQ(project_.GetOverlays().back(), overlay);
    EXPECT_EQ(changeCount_, 1);
    EXPECT_TRUE(dialogs.Shown().empty()) << testing::PrintToString(dialogs.Messages());
}

TEST_F(LiveTrackingSnapshot, NoSnapshotOverAnOverlayOrWithoutACameraOnlyTheSkippedCellsNote)
{
    struct Case {
        const char* name;
        bool overlayAlready;
        bool camera;
    };
    const Case cases[] = {
        {"the heat map already has a picture", true, true},
        {"the scanner's camera does not exist", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control_ = std::make_shared<LiveScanTask::Control>();
        const auto existing = c.overlayAlready ? std::make_shared<qel::ImageOverlay>() : nullptr;
        options_->BoardOverlay = existing;
        changeCount_ = 0;
        const std::int32_t nextId = project_.PeekOverlayId();
        const std::size_t listed = project_.GetOverlays().size();

        sondrake::test::DialogScript dialogs;
        dialogs.Answer(std::string(kSkippedNote), wxID_OK);
        RunScan(c.camera ? cameraKey_ : devices_.Dev().string() + "/video9", true);
        // The note comes once the column lets go of the ended entry.
        PumpUntil([&] { return !dialogs.Shown().empty(); }, 10s);

        EXPECT_EQ(options_->BoardOverlay, existing);
        EXPECT_EQ(project_.PeekOverlayId(), nextId);
        EXPECT_EQ(project_.GetOverlays().size(), listed);
        EXPECT_EQ(changeCount_, 0);
        ASSERT_EQ(dialogs.Shown().size(), 1u)
            << "the note of the skipped cell is shown once: " << testing::PrintToString(dialogs.Messages());
        EXPECT_EQ(dialogs.Shown()[0].message, kSkippedNote);
        EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
        EXPECT_NE(dialogs.Shown()[0].style & wxICON_EXCLAMATION, 0);
    }
}

// Nobody answers the snapshot: the scheduler going away must not wait for
// the answer (its destructor runs on the GUI thread, the only answerer).
TEST(LiveTrackingSnapshotShutdown, TheSchedulerGoingAwayEndsTheSnapshotWait)
{
    sondrake::test::FakeVideoDevices devices;
    const std::string png = devices.File("frame.png");
    ASSERT_TRUE(cv::imwrite(png, TwoToneFrame(64, 48)));
    devices.feed->Push(png);
    devices.feed->SetRepeatLast(true);
    const std::string key = devices.Add(0, "Board camera");
    qel::Project project;
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    auto control = std::make_shared<LiveScanTask::Control>();

    auto scheduler = std::make_unique<qel::TaskScheduler>(nullptr, FastTiming());
    auto entry = scheduler->AddTask(std::make_unique<LiveScanTask>(qel::LiveTracking::Get(key), control),
                                    project.GetRootNode(), options, "live", 0);
    ASSERT_NE(entry, nullptr);
    control->finish.store(true);
    const auto deadline = std::chrono::steady_clock::now() + sondrake::test::Scaled(20s);
    while (!entry->HasRequest() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(entry->HasRequest()) << "the snapshot was never asked for";
    EXPECT_EQ(entry->GetRequestCode(), static_cast<int>(qel::TaskEvent::TaskEnd));
    // The end's request waits for its answer although the state is final.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(entry->HasRequest());
    EXPECT_FALSE(entry->HasEnded());

    std::promise<void> destroyed;
    auto done = destroyed.get_future();
    std::thread closer([&scheduler, &destroyed] {
        scheduler.reset();
        destroyed.set_value();
    });
    if (done.wait_for(sondrake::test::Scaled(30s)) != std::future_status::ready) {
        closer.detach();
        FAIL() << "the scheduler's destructor hangs on the unanswered snapshot";
    }
    closer.join();
    EXPECT_TRUE(entry->HasEnded());
    EXPECT_EQ(options->BoardOverlay, nullptr);
}

} // namespace
