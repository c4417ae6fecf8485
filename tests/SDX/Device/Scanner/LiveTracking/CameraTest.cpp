/*
 * Tests the camera layer against a fake video4linux tree. Enumerate reads the capture nodes and
 * their by-id links. Get hands out one shared camera per key and opens the device on a background
 * thread. That thread applies model-dependent properties, copies each grabbed frame to RGB and
 * reports failures through its state and the log. Since opening happens asynchronously, tests that
 * need the opened device wait on GetState or on the fake feed with WaitFor.
 */
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"

#include "CameraTestSupport.hpp"
#include "SDX/Image/Image.hpp"
#include "fakes/FakeCamera.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace sondrake::test;
using Sets = std::vector<std::pair<int, double>>;

class CameraTest : public LoggedTest {
protected:
    // A fresh fake sysfs and /dev tree with a scripted capture feed for each test; Add creates a
    // node and returns the key that Enumerate and Get use for it.
    FakeVideoDevices devices;
};

TEST_F(CameraTest, ListsCaptureNodesByNumberWithTheirByIdKeys)
{
    const std::string usb = devices.Add(0, "HD USB Camera: HD USB Camera", 0, "usb-Maker_HD_USB_Camera-video-index0");
    devices.Add(1, "HD USB Camera: HD USB Camera", 1); // the metadata node of the same camera
    devices.Add(10, "Later: Later");
    const std::string plain = devices.Add(2, "Integrated Camera: Integrated C");
    std::filesystem::create_directories(devices.Sys() / "class/video4linux/video3"); // no name file

    const auto cameras = qel::Camera::Enumerate();
    // Three, not five: node 1, added as the same camera's second node, and the nameless video3 are
    // left out. The order follows the device number, so video10 comes after video2 even though it
    // sorts before it as text.
    ASSERT_EQ(cameras.size(), 3u);
    EXPECT_EQ(cameras[0].Name, "HD USB Camera: HD USB Camera");
    EXPECT_EQ(cameras[0].Key, usb);
    EXPECT_EQ(usb, (devices.Dev() / "v4l/by-id/usb-Maker_HD_USB_Camera-video-index0").string());
    EXPECT_EQ(cameras[1].Name, "Integrated Camera: Integrated C");
    EXPECT_EQ(cameras[1].Key, plain);
    // Without a by-id link the key falls back to the /dev node path.
    EXPECT_EQ(plain, (devices.Dev() / "video2").string());
    EXPECT_EQ(cameras[2].Key, (devices.Dev() / "video10").string());

    // A missing tree lists nothing.
    std::filesystem::remove_all(devices.Sys());
    EXPECT_TRUE(qel::Camera::Enumerate().empty());
}

TEST_F(CameraTest, OneCameraPerKeyWhileItIsHeldAndNoneForAnUnknownKey)
{
    devices.Add(0, "Other");
    const std::string key = devices.Add(4, "Integrated Camera", 0, "usb-cam");

    // Unknown and empty keys give nullptr without opening any device.
    EXPECT_EQ(qel::Camera::Get("/dev/video9"), nullptr);
    EXPECT_EQ(qel::Camera::Get(""), nullptr);
    EXPECT_TRUE(devices.feed->OpenedIndices().empty()); // nothing was made

    std::weak_ptr<qel::Camera> first;
    {
        auto camera = qel::Camera::Get(key);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->GetDeviceIndex(), 4);
        EXPECT_EQ(camera->GetName(), "Integrated Camera");
        // A second Get while the first pointer is alive returns the same object.
        EXPECT_EQ(qel::Camera::Get(key), camera);
        first = camera;
        ASSERT_TRUE(WaitFor([&] { return devices.feed->OpenedIndices().size() == 1; }));
    }
    // Once the test's shared_ptr is gone the camera is destroyed, so a later Get builds and opens
    // a new one.
    EXPECT_TRUE(first.expired());
    const auto second = qel::Camera::Get(key);
    ASSERT_NE(second, nullptr);
    // A new object that opened the device again.
    ASSERT_TRUE(WaitFor([&] { return devices.feed->OpenedIndices().size() == 2; }));
    EXPECT_EQ(devices.feed->OpenedIndices(), (std::vector<int>{4, 4}));
}

// The two cameras of the probe kit run at full HD with a fixed exposure;
// V4L2 gets manual exposure as 1 and times in 100 us units.
TEST_F(CameraTest, ConfigurationDependsOnTheModelName)
{
    // 313 is what an exposure of -5 converts to. The list is compared whole and in order, so
    // adding or reordering a property changes this expectation.
    const Sets full = {{cv::CAP_PROP_FRAME_WIDTH, 1920}, {cv::CAP_PROP_FRAME_HEIGHT, 1080},
                       {cv::CAP_PROP_BUFFERSIZE, 2},     {cv::CAP_PROP_FPS, 60},
                       {cv::CAP_PROP_AUTO_EXPOSURE, 1},  {cv::CAP_PROP_EXPOSURE, 313},
                       {cv::CAP_PROP_AUTO_WB, 1}};
    const Sets rateOnly = {{cv::CAP_PROP_FPS, 60}};
    // A name without the suffix still gets the full set, while the Pro name gets only the frame
    // rate although it starts with the same text, so the match is not a plain prefix test.
    const struct {
        const char* name;
        Sets expected;
    } cases[] = {
        {"AX USB2.0: AX USB2.0", full},
        {"HD USB Camera: HD USB Camera", full},
        {"AX USB2.0", full},
        {"AX USB2.0 Pro: AX USB2.0 Pro", rateOnly},
        {"Integrated Camera: Integrated C", rateOnly},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate fake tree per case keeps Sets() limited to this model's writes, and the
        // rising number gives each case its own device.
        FakeVideoDevices fixture;
        const std::string key = fixture.Add(number++, c.name);
        const auto camera = qel::Camera::Get(key);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Open; }));
        EXPECT_EQ(fixture.feed->Sets(), c.expected);

        // GetExposure keeps the unconverted -7, while the device gets 2^-7 s = 78.125 units of 100
        // us, rounded to 78.
        camera->SetExposure(-7.0f);
        EXPECT_EQ(camera->GetExposure(), -7.0f);
        // Guards back(), which must not be called on an empty vector.
        ASSERT_FALSE(fixture.feed->Sets().empty());
        EXPECT_EQ(fixture.feed->Sets().back(), std::make_pair(int{cv::CAP_PROP_EXPOSURE}, 78.0)); // 2^-7 s
    }
}

TEST(V4L2PropertyValue, ExposureBecomesHundredsOfMicroseconds)
{
    const struct {
        int property;
        double value;
        double expected;
    } cases[] = {
        {cv::CAP_PROP_EXPOSURE, -5.0, 313.0}, // 312.5 rounds away from zero
        {cv::CAP_PROP_EXPOSURE, 0.0, 10000.0},
        {cv::CAP_PROP_EXPOSURE, -20.0, 1.0}, // never zero
        {cv::CAP_PROP_EXPOSURE, 1e6, 2147483647.0},
        {cv::CAP_PROP_EXPOSURE, std::numeric_limits<double>::quiet_NaN(), 2147483647.0},
        {cv::CAP_PROP_AUTO_EXPOSURE, 0.25, 1.0},
        {cv::CAP_PROP_AUTO_EXPOSURE, 0.75, 0.75},
        {cv::CAP_PROP_FPS, 60.0, 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.value);
        // Exposure e maps to 2^e s in 100 us units, rounded. For example 0 gives 1 s = 10000, and
        // -20 gives about 0.0095, which is raised to 1. Results are capped at INT_MAX, which NaN
        // also hits. AUTO_EXPOSURE 0.25 becomes 1, while 0.75 and the frame rate pass unchanged.
        EXPECT_EQ(qel::V4L2PropertyValue(c.property, c.value), c.expected);
    }
}

TEST_F(CameraTest, ImagesAreRgbCopiesOfTheNewestFrame)
{
    const std::string key = devices.Add(0, "Integrated Camera");
    const auto camera = qel::Camera::Get(key);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Open; }));
    // Before the first frame there is no image and the frame time is 0.
    EXPECT_EQ(camera->GetImage(), nullptr);
    EXPECT_EQ(camera->GetLastFrameTime(), 0);

    // 4 x 2 pixels, BGR: blue on the left, red on the right.
    cv::Mat frame(2, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    // Columns 2 and 3 are red, so in the RGB copy pixel 3 of row 0 starts at byte 3 * 3 = 9.
    frame(cv::Rect(2, 0, 2, 2)).setTo(cv::Scalar(0, 0, 255));
    const std::string file = devices.File("frame.png");
    ASSERT_TRUE(cv::imwrite(file, frame));
    devices.feed->Push(file);
    // Ready is reached only after a frame has arrived; Open alone means the device is open with no
    // frame yet.
    ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Ready; }));

    const auto image = camera->GetImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), 4u);
    ASSERT_EQ(image->GetHeight(), 2u);
    ASSERT_EQ(image->GetChannels(), 3u);
    const std::uint8_t* p = image->GetData();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 0, 255}));    // blue, as RGB
    EXPECT_EQ((std::vector<int>{p[9], p[10], p[11]}), (std::vector<int>{255, 0, 0})); // red, as RGB
    EXPECT_NE(camera->GetLastFrameTime(), 0);
    // The frame size is read while the lock returned by LockFrame is held.
    const auto lock = camera->LockFrame();
    EXPECT_EQ(camera->GetFrameWidth(), 4.0f);
    EXPECT_EQ(camera->GetFrameHeight(), 2.0f);
}

// A device that does not open, and a capture that throws, both end the
// thread with state 0; the failure is logged instead of ending the program.
TEST_F(CameraTest, FailuresEndTheCaptureWithStateZero)
{
    const std::string key = devices.Add(0, "AX USB2.0: AX USB2.0");
    // With open failing, no property is set and no image appears.
    devices.feed->SetOpenResult(false);
    {
        const auto camera = qel::Camera::Get(key);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Failed; }));
        EXPECT_TRUE(devices.feed->Sets().empty());
        EXPECT_EQ(camera->GetImage(), nullptr);
    }
    // The first camera was released with its scope, so this Get makes a new one that opens again,
    // this time successfully, and then throws at the first grab.
    devices.feed->SetOpenResult(true);
    devices.feed->ThrowAtGrab("device unplugged");
    const auto camera = qel::Camera::Get(key);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Failed; }));
    // The exception text is logged exactly once, under the OpenCV Error prefix.
    EXPECT_EQ(Occurrences(LogText(), "Error: OpenCV Error: device unplugged"), 1u);
}

} // namespace
