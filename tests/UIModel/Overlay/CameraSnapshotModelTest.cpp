// The camera snapshot dialog's model over the cameras' fake capture source:
// the list, the choice, the frozen preview, the letterbox and the snapshot.
#include "UIModel/Overlay/CameraSnapshotModel.hpp"

#include "OverlayModelSupport.hpp"
#include "common/TimeScale.hpp"
#include "fakes/FakeCamera.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace sondrake::test;
using V2 = qel::Vector<float, 2>;

// Bounded wait for the capture thread.
bool WaitFor(const std::function<bool()>& done)
{
    // The ten-second limit goes through Scaled, and done is polled every 2 ms. A false return lets
    // the caller's ASSERT report a frame that never came, instead of the test hanging.
    const auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(10));
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A frame file of one colour, given as R, G, B (stored B, G, R).
std::string FrameFile(const FakeVideoDevices& devices, const std::string& name, int width, int height, Rgb rgb)
{
    const std::string path = devices.File(name);
    // For example, Rgb{220, 30, 40} is written as Scalar(40, 30, 220), so PixelAt on the rendered
    // result reads it back as {220, 30, 40}.
    cv::imwrite(path, cv::Mat(height, width, CV_8UC3, cv::Scalar(rgb[2], rgb[1], rgb[0])));
    return path;
}

TEST(CameraSnapshotLetterbox, FitsTheWholeFrameCentred)
{
    struct Case {
        V2 texture;
        V2 canvas;
        std::optional<qel::CameraSnapshotModel::Letterbox> box;
    };
    using L = qel::CameraSnapshotModel::Letterbox;
    // Second case: a portrait 480 × 640 texture takes min(640/480, 480/640) = 0.75 and is drawn
    // 360 × 480, so it sits (640 − 360) / 2 = 140 from the left. The fourth case is enlarged by 4
    // to fill the canvas. A zero width yields no letterbox at all.
    const Case cases[] = {
        {{{1920.0f, 1080.0f}}, {{640.0f, 480.0f}}, L{{{0.0f, 60.0f}}, 1.0f / 3.0f}},
        {{{480.0f, 640.0f}}, {{640.0f, 480.0f}}, L{{{140.0f, 0.0f}}, 0.75f}},
        {{{640.0f, 480.0f}}, {{640.0f, 480.0f}}, L{{{0.0f, 0.0f}}, 1.0f}},
        {{{160.0f, 120.0f}}, {{640.0f, 480.0f}}, L{{{0.0f, 0.0f}}, 4.0f}},
        {{{0.0f, 480.0f}}, {{640.0f, 480.0f}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.texture.v));
        const auto box = qel::CameraSnapshotModel::Fit(c.texture, c.canvas);
        // Asserting first means the dereferences below never touch an empty optional.
        ASSERT_EQ(box.has_value(), c.box.has_value());
        if (!box)
            continue;
        EXPECT_NEAR(box->scale, c.box->scale, 1e-6f);
        EXPECT_NEAR(box->position.x(), c.box->position.x(), 1e-3f);
        EXPECT_NEAR(box->position.y(), c.box->position.y(), 1e-3f);
        // 1920 × 1080 in 640 × 480 is drawn 640 × 360.
        EXPECT_NEAR(c.texture.y() * box->scale + 2 * box->position.y(), c.canvas.y(), 1e-3f);
    }
}

// The headless context is needed because the preview becomes a texture; the fixture skips the test
// where no context can be made.
class CameraSnapshotModelTest : public HeadlessOverlayTest {};

TEST_F(CameraSnapshotModelTest, WithoutCamerasThereIsNothingToTake)
{
    // No device is added, so index 0 is out of range. Every accessor then stays null, even after
    // UpdatePreview.
    const FakeVideoDevices devices;
    qel::CameraSnapshotModel model;
    EXPECT_TRUE(model.GetCameras().empty());
    EXPECT_FALSE(model.SelectCamera(0));
    EXPECT_EQ(model.GetCamera(), nullptr);
    model.UpdatePreview();
    EXPECT_EQ(model.GetPreview(), nullptr);
    EXPECT_FALSE(model.HasPicture());
    EXPECT_EQ(model.TakeSnapshot(), nullptr);
    EXPECT_EQ(model.GetSnapshot(), nullptr);
}

// "Take Snapshot" is greyed only where no picture can ever come (no camera
// on the system); elsewhere a press without a picture says why, and the
// reason for no camera at all is not the one for a picture still to come.
TEST_F(CameraSnapshotModelTest, TheSnapshotIsRefusedWithTheReasonAndGreyedWithoutAnyCamera)
{
    struct Case {
        const char* name;
        bool camera;
        bool chosen;
        bool frame;
        bool enabled;
        std::optional<std::string_view> refusal;
    };
    const Case cases[] = {
        {"no camera on the system", false, false, false, false,
         "No camera is connected. Connect a camera, then open this dialog again."},
        {"a camera, none chosen", true, false, false, true, "No camera picture is available yet."},
        {"a chosen camera before its first frame", true, true, false, true, "No camera picture is available yet."},
        {"a chosen camera with a frame", true, true, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device set and model for each case keep one case's camera or frame out of the
        // next.
        FakeVideoDevices devices;
        if (c.camera)
            devices.Add(0, "Bench Cam");
        qel::CameraSnapshotModel model;
        if (c.chosen) {
            ASSERT_TRUE(model.SelectCamera(0));
        }
        if (c.frame) {
            // The frame reaches the model through the capture thread, not through this call, hence
            // the bounded wait.
            devices.feed->Push(FrameFile(devices, "frame.png", 32, 24, Rgb{10, 20, 30}));
            ASSERT_TRUE(WaitFor([&] { return model.HasPicture(); })) << "no frame arrived";
        }
        // Only the case without any camera is disabled. The two waiting cases stay enabled but
        // share one refusal, distinct from the no-camera text.
        EXPECT_EQ(model.CanTakeSnapshot(), c.enabled);
        EXPECT_EQ(model.SnapshotRefusal(), c.refusal);
    }
}

TEST_F(CameraSnapshotModelTest, ChoosingAnotherCameraReleasesThePreviousOne)
{
    FakeVideoDevices devices;
    devices.Add(0, "Bench Cam", 0);
    devices.Add(1, "Ceiling Cam", 0, "usb-ceiling-video-index0");
    qel::CameraSnapshotModel model;
    ASSERT_EQ(model.GetCameras().size(), 2u);
    EXPECT_EQ(model.GetCameras()[0].Name, "Bench Cam");
    EXPECT_EQ(model.GetCameras()[1].Name, "Ceiling Cam");

    ASSERT_TRUE(model.SelectCamera(0));
    // A weak_ptr does not keep the camera alive. Its expiry after the next SelectCamera therefore
    // shows the model let go of the first camera.
    const std::weak_ptr<qel::Camera> first = model.GetCamera();
    EXPECT_EQ(first.lock()->GetName(), "Bench Cam");
    ASSERT_TRUE(model.SelectCamera(1));
    EXPECT_TRUE(first.expired()) << "the first camera is still held";
    EXPECT_EQ(model.GetCamera()->GetName(), "Ceiling Cam");
    const std::weak_ptr<qel::Camera> second = model.GetCamera();
    // Index 2 lies past the two listed cameras. The failed choice also clears the current camera,
    // which releases the second one.
    EXPECT_FALSE(model.SelectCamera(2));
    EXPECT_EQ(model.GetCamera(), nullptr);
    EXPECT_TRUE(second.expired());
}

// Before the first frame there is no picture; then the preview follows the
// camera unless frozen, and the snapshot is the newest frame in R, G, B.
TEST_F(CameraSnapshotModelTest, PreviewFreezesAndTheSnapshotIsTheNewestFrame)
{
    FakeVideoDevices devices;
    devices.Add(0, "Bench Cam");
    qel::CameraSnapshotModel model;
    ASSERT_TRUE(model.SelectCamera(0));
    // Kept to read the camera's frame directly in the wait below, after the preview is frozen.
    const auto camera = model.GetCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(model.HasPicture());
    EXPECT_EQ(model.TakeSnapshot(), nullptr);

    const Rgb red{220, 30, 40};
    devices.feed->Push(FrameFile(devices, "wide.png", 96, 54, red));
    devices.feed->SetRepeatLast(true);
    ASSERT_TRUE(WaitFor([&] { return model.HasPicture(); })) << "no frame arrived";
    model.UpdatePreview();
    ASSERT_NE(model.GetPreview(), nullptr);
    // The preview texture keeps the frame's pixel size, 96 × 54, which is 16 : 9.
    EXPECT_EQ(model.GetPreview()->GetSize(), (qel::Vector<int, 2>{{96, 54}}));

    // 16 : 9 in 640 × 480: 640 × 360, 60 pixels from the top.
    const qel::Image shown = Render(640, 480, {0.0f, 0.0f, 0.0f}, [&] { model.DrawPreview({{640.0f, 480.0f}}); });
    // The picture spans rows 60 to 420. Row 30 lies in the top band, row 62 just inside the
    // picture, row 418 just above its lower edge and row 440 in the bottom band.
    EXPECT_EQ(PixelAt(shown, 320, 30), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelAt(shown, 320, 62), red);
    EXPECT_EQ(PixelAt(shown, 5, 418), red);
    EXPECT_EQ(PixelAt(shown, 320, 440), (Rgb{0, 0, 0}));

    model.SetFrozen(true);
    const Rgb blue{10, 60, 230};
    devices.feed->Push(FrameFile(devices, "small.png", 32, 24, blue));
    // The width is read under the camera's frame lock. A width of 32 shows the blue frame has
    // replaced the 96-wide red one.
    ASSERT_TRUE(WaitFor([&] {
        const auto lock = camera->LockFrame();
        return camera->GetFrameWidth() == 32.0f;
    }));
    model.UpdatePreview();
    EXPECT_EQ(model.GetPreview()->GetSize(), (qel::Vector<int, 2>{{96, 54}})) << "the frozen preview moved on";

    // The snapshot ignores the freeze: it copies the camera's newest 32 × 24 blue frame, not the
    // frozen red preview.
    const auto snapshot = model.TakeSnapshot();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(model.GetSnapshot(), snapshot);
    EXPECT_EQ(snapshot->GetWidth(), 32u);
    EXPECT_EQ(PixelAt(*snapshot, 5, 5), blue);

    // Once unfrozen, the next UpdatePreview catches up to the 32 × 24 frame.
    model.SetFrozen(false);
    model.UpdatePreview();
    EXPECT_EQ(model.GetPreview()->GetSize(), (qel::Vector<int, 2>{{32, 24}}));
}

} // namespace
