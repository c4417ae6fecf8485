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

} // namespace
