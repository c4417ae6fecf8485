#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"

#include "CameraTestSupport.hpp"
#include "fakes/ProbeFrames.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "common/HeadlessGL.hpp"
#include "fakes/FakeCamera.hpp"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
namespace G = qel::Graphics;

struct Rgb {
    int r, g, b;
};

// The camera picture and the detector's overlay drawn at half size into an
// off-screen canvas of the headless context (skipped where there is none).
class CameraDrawTest : public LoggedTest {
protected:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 300;

    void SetUp() override
    {
        if (!HeadlessGL::Acquire())
            GTEST_SKIP() << "no headless OpenGL context: " << HeadlessGL::Reason();
        LoggedTest::SetUp();
        G::Load(&HeadlessGL::GetProcAddress);
        ASSERT_TRUE(G::IsLoaded());
        canvas_ = std::make_shared<qel::Canvas>(qel::Vector<int, 2>{{kWidth, kHeight}}, 4, qel::PixelFormat::U8);
        std::ofstream(CodeFile()) << Hex(TestMarkerCode()) << "\n";
    }
    void TearDown() override
    {
        if (!G::IsLoaded())
            return;
        std::filesystem::remove(CodeFile());
        canvas_.reset();
        G::Reset();
        G::Unload();
        LoggedTest::TearDown();
    }

    static std::string CodeFile() { return std::string(qel::fs::GetDataDirectory()) + "/probe_marker"; }

    qel::Image DrawDetector(qel::CameraProbeDetector& detector)
    {
        G::SetCanvas(canvas_);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(qel::Vector<float, 2>{{float(kWidth), float(kHeight)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        detector.Draw({{0.0f, 0.0f}}, {{float(kWidth), float(kHeight)}});
        G::ResetCanvas();
        return canvas_->GetImage();
    }
    static Rgb At(const qel::Image& image, cv::Point2f scenePoint)
    {
        const int x = static_cast<int>(scenePoint.x / 2.0f);
        const int y = static_cast<int>(scenePoint.y / 2.0f);
        const std::uint8_t* p =
            image.GetData() + (static_cast<std::size_t>(y) * image.GetWidth() + static_cast<std::size_t>(x)) * 4;
        return {p[0], p[1], p[2]};
    }
    static void ExpectNear(const Rgb& got, const Rgb& want, const char* where, int slack = 4)
    {
        EXPECT_NEAR(got.r, want.r, slack) << where;
        EXPECT_NEAR(got.g, want.g, slack) << where;
        EXPECT_NEAR(got.b, want.b, slack) << where;
    }

    FakeVideoDevices devices;
    std::shared_ptr<qel::Canvas> canvas_;
};

TEST_F(CameraDrawTest, CameraPictureWithTipAndBandSquares)
{
    const auto detector = qel::CameraProbeDetector::Get(devices.Add(0, "Integrated Camera"));
    ASSERT_NE(detector, nullptr);
    const ProbeScene scene;
    const std::string file = devices.File("scene.png");
    ASSERT_TRUE(cv::imwrite(file, Draw(scene)));
    devices.feed->SetRepeatLast(true);
    devices.feed->Push(file);
    // The status is set before the detection's squares are stored: wait for
    // the stored detection itself.
    ASSERT_TRUE(WaitFor([&] { return detector->GetLastProcessedFrameTime() != 0; }));
    ASSERT_EQ(detector->GetStatus(), 0);

    const qel::Image picture = DrawDetector(*detector);
    ASSERT_EQ(picture.GetWidth(), static_cast<unsigned>(kWidth));
    const cv::Point2f band0 = scene.BandCentre(0);
    const cv::Point2f step = scene.BandCentre(1) - band0;
    ExpectNear(At(picture, {760.0f, 40.0f}), {128, 128, 128}, "background");
    ExpectNear(At(picture, band0 + cv::Point2f(14.0f, 0.0f)), {255, 0, 0}, "band 0 beside its square");
    ExpectNear(At(picture, scene.BandCentre(1) + cv::Point2f(14.0f, 0.0f)), {0, 255, 0}, "band 1 beside its square");
    // The band's candidate square and the origin's, both white at alpha 0.2.
    ExpectNear(At(picture, band0), {255, 92, 92}, "band 0 under two squares", 6);
    ExpectNear(At(picture, band0 + 6.2f * step), {0, 127, 255}, "tip square while found");

    // The masks instead of the picture: band 0's in blue, squares opaque green.
    // Frames served say nothing about what the detector has drawn: wait for
    // a detection of a frame taken after the switch, whose masks it kept.
    detector->SetMaskView(true);
    const std::int64_t switched = detector->GetCamera()->GetLastFrameTime();
    ASSERT_TRUE(WaitFor([&] { return detector->GetLastProcessedFrameTime() > switched; }));
    const qel::Image masks = DrawDetector(*detector);
    ExpectNear(At(masks, {760.0f, 40.0f}), {0, 0, 0}, "no mask");
    ExpectNear(At(masks, band0 + cv::Point2f(14.0f, 0.0f)), {0, 0, 255}, "band 0 mask");
    ExpectNear(At(masks, scene.BandCentre(2) + cv::Point2f(14.0f, 0.0f)), {255, 0, 0}, "band 2 mask");
    ExpectNear(At(masks, band0), {0, 255, 0}, "square over the masks");
    ExpectNear(At(masks, band0 + 6.2f * step), {0, 127, 255}, "tip square");
}

// Frames of one, three and four channels (a device whose frames are not
// converted to BGR): drawn and copied, each is the picture it holds, grey
// never red, colour never with red and blue swapped.
TEST_F(CameraDrawTest, GreyAndColourFramesShowAsThePictureTheyHold)
{
    devices.feed->SetKeepChannels(true);
    devices.feed->SetRepeatLast(true);
    struct Case {
        const char* name;
        cv::Mat frame;   // 4 x 2, left half and right half
        Rgb left, right; // as drawn
    };
    cv::Mat grey(2, 4, CV_8UC1, cv::Scalar(60));
    grey(cv::Rect(2, 0, 2, 2)).setTo(cv::Scalar(200));
    cv::Mat bgr(2, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    bgr(cv::Rect(2, 0, 2, 2)).setTo(cv::Scalar(0, 0, 255));
    cv::Mat bgra(2, 4, CV_8UC4, cv::Scalar(255, 0, 0, 255));
    bgra(cv::Rect(2, 0, 2, 2)).setTo(cv::Scalar(0, 0, 255, 255));
    const Case cases[] = {
        {"grey", grey, {60, 60, 60}, {200, 200, 200}},
        {"BGR", bgr, {0, 0, 255}, {255, 0, 0}},
        {"BGRA", bgra, {0, 0, 255}, {255, 0, 0}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = devices.File(std::string(c.name) + ".png");
        ASSERT_TRUE(cv::imwrite(file, c.frame));
        devices.feed->Push(file);
        const auto camera = qel::Camera::Get(devices.Add(number++, c.name));
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(WaitFor([&] { return camera->GetState() == qel::Camera::State::Ready; }));

        G::SetCanvas(canvas_);
        G::SetViewport(0, 0, kWidth, kHeight);
        G::SetOrthographic(qel::Vector<float, 2>{{float(kWidth), float(kHeight)}});
        G::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        G::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        camera->Draw({{0.0f, 0.0f}}, {{float(kWidth), float(kHeight)}});
        G::ResetCanvas();
        const qel::Image drawn = canvas_->GetImage();
        // Scene points at twice the canvas's pixels: the middle of each half.
        ExpectNear(At(drawn, {kWidth / 2.0f, float(kHeight)}), c.left, "left half");
        ExpectNear(At(drawn, {kWidth * 1.5f, float(kHeight)}), c.right, "right half");

        const auto image = camera->GetImage();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetChannels(), static_cast<unsigned>(c.frame.channels()));
        const std::uint8_t* p = image->GetData();
        const std::uint8_t* q = p + 3 * image->GetChannels();
        EXPECT_EQ(p[0], c.left.r);
        EXPECT_EQ(q[0], c.right.r);
        if (image->GetChannels() >= 3) {
            EXPECT_EQ((std::vector<int>{p[1], p[2]}), (std::vector<int>{c.left.g, c.left.b}));
            EXPECT_EQ((std::vector<int>{q[1], q[2]}), (std::vector<int>{c.right.g, c.right.b}));
        }
    }
}

} // namespace
