/*
 * Exercises the live-tracking properties page over fake video devices. SetUp registers one fake
 * camera whose feed repeats a generated picture, red on the left half and blue on the right, and
 * shows a frame with a vertical sizer that MakePage fills. Tests change the camera, mode and
 * exposure by sending the control events themselves, because setting a value in code sends none.
 * They then check the detector the parameters panel holds, the pixels the preview paints on
 * screen, and that settings reach the page's parameters and the camera while the node stays
 * untouched.
 */
#include "GUI/Scanner/LiveTrackingPages.hpp"

#include "App/Node/ScanNode.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "common/DialogScript.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/FakeCamera.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/slider.h>

#include <memory>
#include <string>

namespace {

using namespace sondrake::test;

class LiveTrackingPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        devices_ = std::make_unique<FakeVideoDevices>();
        // The returned key is what the page must report once this camera is chosen; the label is
        // the combo entry it must show.
        cameraKey_ = devices_->Add(0, "Bench Cam: Bench Cam", 0, "usb-Bench_Cam-video-index0");
        // A 640 x 480 picture, red left half and blue right half (B, G, R).
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 255));
        // Columns 320 to 639 are blue, so the two halves meet at the picture's middle.
        frame(cv::Rect(320, 0, 320, 480)).setTo(cv::Scalar(255, 0, 0));
        const std::string file = devices_->File("frame.png");
        ASSERT_TRUE(cv::imwrite(file, frame));
        devices_->feed->Push(file);
        // Every later read returns the same picture, so the preview timer never runs out of
        // frames.
        devices_->feed->SetRepeatLast(true);

        frame_ = new wxFrame(nullptr, wxID_ANY, "live tracking", wxDefaultPosition, wxSize(900, 560));
        frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
        // Shown, so that ScreenPixel reads what was actually painted.
        frame_->Show();
    }
    void TearDown() override
    {
        // The frame and its pages, which hold detectors and cameras, go before the fake devices
        // they read from.
        if (frame_)
            DestroyTopLevel(frame_);
        devices_.reset();
    }

    qel::NodePropertiesLiveTrackingPanel* MakePage(qel::IScannerNode* node)
    {
        // The page fills the frame; pumping lets layout and the first events run before the test
        // looks.
        auto* page = new qel::NodePropertiesLiveTrackingPanel(frame_, node);
        frame_->GetSizer()->Add(page, 1, wxEXPAND);
        frame_->Layout();
        PumpEvents();
        return page;
    }
    static void Choose(wxComboBox* combo, int index)
    {
        // Selecting in code sends no event, so the combo's handler receives a hand-made one with
        // the same index.
        combo->SetSelection(index);
        wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
        event.SetEventObject(combo);
        event.SetInt(index);
        combo->ProcessWindowEvent(event);
    }

    std::unique_ptr<FakeVideoDevices> devices_;
    std::string cameraKey_;
    wxFrame* frame_ = nullptr;
};

TEST_F(LiveTrackingPagesTest, ChosenCameraFillsThePreviewWithItsPictureAspectKept)
{
    qel::SpatialNode node;
    auto* page = MakePage(&node);
    auto* combo = page->CameraCombo();
    // One entry for no camera, plus one per fake device.
    ASSERT_EQ(combo->GetCount(), 2u);
    EXPECT_EQ(combo->GetString(0), "None");
    EXPECT_EQ(combo->GetString(1), "Bench Cam: Bench Cam");
    EXPECT_EQ(combo->GetSelection(), 0);
    auto* panel = page->ParametersPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetDetector(), nullptr);

    Choose(combo, 1);
    EXPECT_EQ(page->CameraKey(), cameraKey_);
    ASSERT_NE(panel->GetDetector(), nullptr);
    auto* preview = panel->Preview();
    // The preview is painted by a timer, so the test pumps until a picture with a width has been
    // drawn.
    ASSERT_TRUE(PumpUntil([&] { return preview->GetLastPicture().width > 0.0f; }))
        << "the timer repaints the preview with the camera's frame";
    const auto canvas = preview->GetClientSizeF();
    const auto fit = preview->GetLastPicture();
    // The picture must be fitted exactly as FitPicture fits 640 x 480 into the canvas, keeping the
    // 4:3 ratio of 1.333.
    EXPECT_EQ(fit, qel::FitPicture(640.0f, 480.0f, canvas.x(), canvas.y()));
    EXPECT_FLOAT_EQ(fit.width / fit.height, 640.0f / 480.0f);

    // What the screen shows: red in the picture's left half, blue in its
    // right half, the panel's colour beside the picture.
    const int y = static_cast<int>(fit.y + fit.height / 2.0f);
    // Samples the middle row at a quarter and at three quarters of the picture's width, one point
    // inside each coloured half.
    const auto left = ScreenPixel(*preview, static_cast<int>(fit.x + fit.width / 4.0f), y);
    const auto right = ScreenPixel(*preview, static_cast<int>(fit.x + fit.width * 3.0f / 4.0f), y);
    ASSERT_TRUE(left && right);
    // Index 0 is red here, although red was written into OpenCV's third channel, so the preview
    // must reorder BGR to RGB.
    EXPECT_GT((*left)[0], 200);
    EXPECT_LT((*left)[2], 60);
    EXPECT_GT((*right)[2], 200);
    EXPECT_LT((*right)[0], 60);
    // Only when the picture starts at least 4 pixels in does pixel column 1 lie beside it rather
    // than on it.
    if (fit.x >= 4.0f) {
        const auto beside = ScreenPixel(*preview, 1, y);
        const wxColour background = panel->GetBackgroundColour();
        ASSERT_TRUE(beside);
        // A tolerance of 2 per channel allows for small rounding in the painted colour.
        EXPECT_NEAR((*beside)[0], background.Red(), 2);
        EXPECT_NEAR((*beside)[1], background.Green(), 2);
        EXPECT_NEAR((*beside)[2], background.Blue(), 2);
    }

    // "None" releases the detector and with it the camera.
    std::weak_ptr<qel::CameraProbeDetector> detector = panel->GetDetector();
    // The weak pointer keeps nothing alive, so expired() below shows that no other owner of the
    // detector remains.
    Choose(combo, 0);
    EXPECT_TRUE(page->CameraKey().empty());
    EXPECT_EQ(panel->GetDetector(), nullptr);
    EXPECT_TRUE(detector.expired());
    PumpEvents();
    // After choosing no camera, the next repaint draws no picture and leaves an empty rectangle.
    EXPECT_EQ(preview->GetLastPicture(), qel::PictureRect{});
}

TEST_F(LiveTrackingPagesTest, ExposureAndModeReachParametersAndTheCameraAtOnce)
{
    qel::SpatialNode node;
    // A node already set to live tracking with the fake camera, so the page opens with that camera
    // chosen.
    node.Kind = qel::ScannerKind::LiveTracking;
    node.ScannerKey = cameraKey_;
    qel::LiveTrackingParameters stored;
    stored.TrackingValue = 3;
    stored.Exposure = -5.0f;
    stored.AlternateMode = true;
    node.SetScannerParameters(&stored);

    auto* page = MakePage(&node);
    EXPECT_EQ(page->CameraCombo()->GetSelection(), 1);
    auto* panel = page->ParametersPanel();
    // The slider shows exposure plus 10: -5 becomes 5, and the cases below map 0, 7 and 2 to -10,
    // -3 and -8.
    EXPECT_EQ(panel->ExposureSlider()->GetValue(), 5);
    EXPECT_EQ(panel->ModeCombo()->GetSelection(), 1);
    EXPECT_EQ(panel->ModeCombo()->GetString(0), "Standard probe");
    EXPECT_EQ(panel->ModeCombo()->GetString(1), "Second probe model");
    // The node's camera is previewed at once with the node's settings.
    const auto detector = panel->GetDetector();
    ASSERT_NE(detector, nullptr);
    ASSERT_NE(detector->GetCamera(), nullptr);
    EXPECT_EQ(detector->GetTrackingValue(), 3);
    EXPECT_TRUE(detector->GetAlternateMode());
    EXPECT_EQ(detector->GetCamera()->GetExposure(), -5.0f);

    struct Case {
        int slider;
        float exposure;
    };
    // wxSlider::SetValue sends no event, so each slider position is followed by a hand-made
    // wxEVT_SLIDER.
    for (const Case c : {Case{0, -10.0f}, Case{7, -3.0f}, Case{2, -8.0f}}) {
        panel->ExposureSlider()->SetValue(c.slider);
        wxCommandEvent moved(wxEVT_SLIDER, panel->ExposureSlider()->GetId());
        moved.SetEventObject(panel->ExposureSlider());
        moved.SetInt(c.slider);
        panel->ExposureSlider()->ProcessWindowEvent(moved);
        // The page's parameters and the live camera change together on each move, with no Apply
        // step.
        EXPECT_EQ(page->Parameters().Exposure, c.exposure);
        EXPECT_EQ(detector->GetCamera()->GetExposure(), c.exposure);
    }
    Choose(panel->ModeCombo(), 0);
    EXPECT_FALSE(page->Parameters().AlternateMode);
    EXPECT_FALSE(detector->GetAlternateMode());
    // The node is only changed by the sheet.
    const auto* kept = dynamic_cast<const qel::LiveTrackingParameters*>(node.GetScannerParameters());
    // The node still holds the stored -5 and alternate mode after all the edits.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Exposure, -5.0f);
    EXPECT_TRUE(kept->AlternateMode);

    DialogScript script;
    script.Answer("Live Tracking Help", wxID_OK);
    wxCommandEvent help(wxEVT_BUTTON, panel->HelpButton()->GetId());
    help.SetEventObject(panel->HelpButton());
    panel->HelpButton()->ProcessWindowEvent(help);
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].title, "Live Tracking Help");
    // rfind with position 0 returning 0 means the message starts with this text.
    EXPECT_EQ(script.Shown()[0].message.rfind("Live Tracking\n\nFor live tracking to work", 0), 0u);
}

} // namespace

