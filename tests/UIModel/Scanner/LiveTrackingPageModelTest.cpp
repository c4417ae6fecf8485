/*
 * Checks the live tracking page's pure helpers: fitting the camera picture into the view,
 * converting between exposure and slider position, and listing cameras from fake video devices.
 */
#include "UIModel/Scanner/LiveTrackingPageModel.hpp"

#include "fakes/FakeCamera.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(LiveTrackingPageModel, PictureKeepsItsAspectAndIsCentred)
{
    struct Case {
        float w, h, W, H;
        qel::PictureRect expected;
    };
    // 640 x 480 in 400 x 400 scales by min(400/640, 400/480) = 0.625 to 400 x 300, centred at y =
    // (400 - 300) / 2 = 50. Zero, negative or NaN sizes give an empty rectangle.
    const Case cases[] = {
        {640, 480, 400, 400, {0, 50, 400, 300}},
        {480, 640, 400, 400, {50, 0, 300, 400}},
        {640, 480, 1280, 480, {320, 0, 640, 480}}, // enlarged to fill the height
        {100, 100, 300, 200, {50, 0, 200, 200}},
        {1920, 1080, 960, 540, {0, 0, 960, 540}},
        // Nothing to draw into, or nothing to draw.
        {640, 480, 0, 400, {}},
        {0, 480, 400, 400, {}},
        {640, -1, 400, 400, {}},
        {std::numeric_limits<float>::quiet_NaN(), 480, 400, 400, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
        const auto fit = qel::FitPicture(c.w, c.h, c.W, c.H);
        EXPECT_FLOAT_EQ(fit.x, c.expected.x);
        EXPECT_FLOAT_EQ(fit.y, c.expected.y);
        EXPECT_FLOAT_EQ(fit.width, c.expected.width);
        EXPECT_FLOAT_EQ(fit.height, c.expected.height);
    }
}

TEST(LiveTrackingPageModel, SliderShowsExposurePlusTenWithinItsRange)
{
    struct Case {
        float exposure;
        int slider;
    };
    // The slider is exposure + 10 truncated and kept to 0 through 7: -7.5 gives 2, -12 gives 0 and
    // 2 gives 7. NaN and infinity give 5.
    const Case cases[] = {
        {-7.0f, 3}, {-10.0f, 0}, {-3.0f, 7}, {-7.5f, 2}, // truncated toward zero
        {-9.9f, 0}, {-12.0f, 0}, {2.0f, 7}, {-3.5f, 6},
        {std::numeric_limits<float>::quiet_NaN(), 5}, {std::numeric_limits<float>::infinity(), 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qel::SliderFromExposure(c.exposure), c.slider) << c.exposure;
    // Every slider position must survive a round trip through its exposure.
    for (int position = qel::kExposureSliderMin; position <= qel::kExposureSliderMax; ++position) {
        EXPECT_FLOAT_EQ(qel::ExposureFromSlider(position), static_cast<float>(position - 10));
        EXPECT_EQ(qel::SliderFromExposure(qel::ExposureFromSlider(position)), position);
    }
}

TEST(LiveTrackingPageModel, CamerasAreListedAfterNoneInSystemOrder)
{
    sondrake::test::FakeVideoDevices devices;
    const auto second = devices.Add(2, "Bench Cam: Bench Cam", 0, "usb-Bench_Cam-video-index0");
    const auto first = devices.Add(0, "Integrated Camera");
    // Whatever order the devices are added in, the list comes in system index order. The device
    // added with a third argument of 1 stays off the list, and "None" with an empty key comes
    // first.
    devices.Add(1, "Integrated Camera metadata", 1); // not a capture node
    const auto choices = qel::ListCameraChoices();
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0], (qel::DeviceChoice{"None", ""}));
    EXPECT_EQ(choices[1].key, first);
    EXPECT_EQ(choices[2].key, second);
    EXPECT_EQ(choices[1].text, "Integrated Camera");
    EXPECT_EQ(choices[2].text, "Bench Cam: Bench Cam");
    EXPECT_EQ(qel::IndexOfKey(choices, second), 2u);
}

} // namespace
