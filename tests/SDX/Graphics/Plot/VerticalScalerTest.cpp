#include "PlotTestSupport.hpp"

#include "SDX/Graphics/Plot/VerticalScaler.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

using qel::Vector;
using qel::VerticalScaler;

// A scaler of 48 x 400 pixels, as the spatial view's layout makes it, with
// counters on its signals. Inner rectangle (4, 4, 40, 392), bar from y 44 to
// y 356.
class VerticalScalerTest : public sondrake::test::PlotGLTest {
protected:
    static constexpr float kWidth = 48.0f;
    static constexpr float kHeight = 400.0f;

    void SetUp() override
    {
        PlotGLTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseCanvas(static_cast<int>(kWidth), static_cast<int>(kHeight));
        scaler_ = std::make_unique<VerticalScaler>();
        Connect(*scaler_);
        scaler_->SetSize({{kWidth, kHeight}});
    }
    void TearDown() override
    {
        scaler_.reset();
        PlotGLTest::TearDown();
    }

    void Connect(VerticalScaler& scaler)
    {
        scaler.RangeChanged.connect([this] { ++rangeChanges_; });
        scaler.AppearanceChanged.connect([this] { ++appearanceChanges_; });
        scaler.RedrawRequested.connect([this] { ++redraws_; });
    }

    void Draw()
    {
        qel::Graphics::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        scaler_->Draw();
    }

    static Vector<float, 2> Centre(const VerticalScaler::Rect& r) { return {{r.x + r.w / 2.0f, r.y + r.h / 2.0f}}; }

    // Grabs a handle at its centre, moves the pointer by dy, releases.
    void Drag(bool upper, float dy)
    {
        const Vector<float, 2> at = Centre(upper ? scaler_->GetUpperHandle() : scaler_->GetLowerHandle());
        scaler_->OnMouseMove(at);
        scaler_->OnMouseDown(0);
        scaler_->OnMouseMove({{at.x(), at.y() + dy}});
        scaler_->OnMouseUp(0);
    }
    // The pointer y that puts the upper handle's lower edge on value.
    float YOf(float value) const
    {
        const Vector<float, 2> d = scaler_->GetDataRange();
        return scaler_->GetBarTop() +
               (1.0f - (value - d.x()) / (d.y() - d.x())) * (scaler_->GetBarBottom() - scaler_->GetBarTop());
    }

    std::unique_ptr<VerticalScaler> scaler_;
    int rangeChanges_ = 0;
    int appearanceChanges_ = 0;
    int redraws_ = 0;
};

TEST_F(VerticalScalerTest, FreshScalerShowsZeroToHundredWithUpperLabelFirst)
{
    Draw();
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{0.0f, 100.0f}}));
    const auto& labels = scaler_->GetLabels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels[0].text, "100.0");
    EXPECT_EQ(labels[1].text, "0.0");
    // Each label sits inside its handle.
    for (const auto& [label, handle] : {std::pair{labels[0], scaler_->GetUpperHandle()},
                                        std::pair{labels[1], scaler_->GetLowerHandle()}}) {
        EXPECT_GE(label.position.x(), handle.x) << label.text;
        EXPECT_GE(label.position.y(), handle.y) << label.text;
        EXPECT_LT(label.position.y(), handle.y + handle.h) << label.text;
    }
    EXPECT_FLOAT_EQ(scaler_->GetBarTop(), 44.0f);
    EXPECT_FLOAT_EQ(scaler_->GetBarBottom(), 356.0f);
}

TEST_F(VerticalScalerTest, NewDataRangeMovesEndsThatSatOnTheOldOneWithOneRangeSignal)
{
    Draw();
    rangeChanges_ = 0;
    appearanceChanges_ = 0;
    scaler_->SetDataRange(-80.0f, -20.0f);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-80.0f, -20.0f}}));
    EXPECT_EQ(rangeChanges_, 1);
    EXPECT_EQ(appearanceChanges_, 1);
    // The same range again changes nothing and says nothing.
    scaler_->SetDataRange(-80.0f, -20.0f);
    EXPECT_EQ(rangeChanges_, 1);
    EXPECT_EQ(appearanceChanges_, 1);
    Draw();
    ASSERT_EQ(scaler_->GetLabels().size(), 2u);
    EXPECT_EQ(scaler_->GetLabels()[0].text, "-20.0");
    EXPECT_EQ(scaler_->GetLabels()[1].text, "-80.0");
}

TEST_F(VerticalScalerTest, DraggedUpperEndStaysWhileTheLowerFollowsTheData)
{
    scaler_->SetDataRange(-80.0f, -20.0f);
    Draw();
    // The grab keeps its distance to the handle's lower edge: moving by the
    // distance between the two values' pixels lands on -40.
    const float dy = YOf(-40.0f) - YOf(-20.0f);
    rangeChanges_ = 0;
    redraws_ = 0;
    Drag(true, dy);
    EXPECT_TRUE(scaler_->IsUserAdjusted());
    EXPECT_NEAR(scaler_->GetRange().y(), -40.0f, 1e-3f);
    EXPECT_FLOAT_EQ(scaler_->GetRange().x(), -80.0f);
    EXPECT_EQ(rangeChanges_, 1);
    // The window repaints while the handle moves and when it is let go.
    EXPECT_GE(redraws_, 2);
    EXPECT_EQ(scaler_->GetDrag(), VerticalScaler::None);

    Draw();
    scaler_->SetDataRange(-90.0f, -30.0f);
    EXPECT_FLOAT_EQ(scaler_->GetRange().x(), -90.0f);
    EXPECT_NEAR(scaler_->GetRange().y(), -40.0f, 1e-3f);
    // Draw no longer snaps the shown range back to the data.
    Draw();
    EXPECT_NEAR(scaler_->GetRange().y(), -40.0f, 1e-3f);
    ASSERT_EQ(scaler_->GetLabels().size(), 2u);
    EXPECT_EQ(scaler_->GetLabels()[0].text, "-40.0");
    EXPECT_EQ(scaler_->GetLabels()[1].text, "-90.0");
}

TEST_F(VerticalScalerTest, DragsStopAtTheOtherHandleAndAtTheDataEnds)
{
    struct Case {
        const char* name;
        bool upper;
        float dy; // the drag under test
        float expectLower;
        float expectUpper;
    };
    // Bar 312 px for 100 units: 3.12 px a unit. The first drags put the
    // shown range at about 30..70.
    const Case cases[] = {
        {"upper below the lower", true, 1000.0f, 30.0f, 30.0f},
        {"upper above the bar top", true, -1000.0f, 30.0f, 100.0f},
        {"lower above the upper", false, -1000.0f, 70.0f, 70.0f},
        {"lower below the bar bottom", false, 1000.0f, 0.0f, 70.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scaler_ = std::make_unique<VerticalScaler>();
        scaler_->SetSize({{kWidth, kHeight}});
        Draw();
        Drag(true, 93.6f);
        Draw();
        Drag(false, -93.6f);
        Draw();
        ASSERT_NEAR(scaler_->GetRange().x(), 30.0f, 1e-3f);
        ASSERT_NEAR(scaler_->GetRange().y(), 70.0f, 1e-3f);
        Drag(c.upper, c.dy);
        EXPECT_NEAR(scaler_->GetRange().x(), c.expectLower, 1e-3f);
        EXPECT_NEAR(scaler_->GetRange().y(), c.expectUpper, 1e-3f);
    }
}

TEST_F(VerticalScalerTest, OnlyTheLeftButtonGrabsAHandle)
{
    Draw();
    const Vector<float, 2> at = Centre(scaler_->GetUpperHandle());
    scaler_->OnMouseMove(at);
    EXPECT_EQ(scaler_->GetHover(), VerticalScaler::Upper);
    scaler_->OnMouseDown(1);
    EXPECT_EQ(scaler_->GetDrag(), VerticalScaler::None);
    scaler_->OnMouseMove({{at.x(), at.y() + 100.0f}});
    scaler_->OnMouseUp(1);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{0.0f, 100.0f}}));
    EXPECT_EQ(rangeChanges_, 0);
    EXPECT_FALSE(scaler_->IsUserAdjusted());
}

TEST_F(VerticalScalerTest, LabelsShowOneDecimal)
{
    EXPECT_EQ(VerticalScaler::FormatValue(12.345f), "12.3");
    EXPECT_EQ(VerticalScaler::FormatValue(-0.05f), "-0.1");
    scaler_->SetDataRange(12.345f, 50.0f);
    Draw();
    ASSERT_EQ(scaler_->GetLabels().size(), 2u);
    EXPECT_EQ(scaler_->GetLabels()[0].text, "50.0");
    EXPECT_EQ(scaler_->GetLabels()[1].text, "12.3");
}

// A bar without height (the element 88 pixels high or less) or a data range
// without width has no value per pixel: a drag there must leave the range
// alone instead of writing NaN or infinity into it (the view saves it).
TEST_F(VerticalScalerTest, HandlesStayWhereTheBarHasNoScale)
{
    struct Case {
        const char* name;
        float height;
        float minimum;
        float maximum;
    };
    const Case cases[] = {
        {"88 px high", 88.0f, -80.0f, -20.0f},
        {"60 px high", 60.0f, -80.0f, -20.0f},
        {"empty data range", kHeight, -50.0f, -50.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scaler_ = std::make_unique<VerticalScaler>();
        rangeChanges_ = 0;
        Connect(*scaler_);
        scaler_->SetSize({{kWidth, c.height}});
        scaler_->SetDataRange(c.minimum, c.maximum);
        Draw();
        const Vector<float, 2> before = scaler_->GetRange();
        const int signalsBefore = rangeChanges_;
        for (const bool upper : {true, false}) {
            for (const float dy : {-30.0f, 30.0f}) {
                Draw();
                const Vector<float, 2> at = Centre(upper ? scaler_->GetUpperHandle() : scaler_->GetLowerHandle());
                ASSERT_TRUE(std::isfinite(at.x()) && std::isfinite(at.y()));
                scaler_->OnMouseMove(at);
                scaler_->OnMouseDown(0);
                scaler_->OnMouseMove({{at.x(), at.y() + dy}});
                scaler_->OnMouseUp(0);
                EXPECT_TRUE(std::isfinite(scaler_->GetRange().x()));
                EXPECT_TRUE(std::isfinite(scaler_->GetRange().y()));
                EXPECT_EQ(scaler_->GetRange(), before);
            }
        }
        EXPECT_EQ(rangeChanges_, signalsBefore);
    }
}

TEST_F(VerticalScalerTest, NonFiniteDataRangeIsRefused)
{
    Draw();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const auto& [a, b] : {std::pair{nan, 0.0f}, std::pair{0.0f, nan}, std::pair{-inf, 1.0f}, std::pair{1.0f, inf}}) {
        scaler_->SetDataRange(a, b);
        EXPECT_EQ(scaler_->GetDataRange(), (Vector<float, 2>{{0.0f, 100.0f}}));
        EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{0.0f, 100.0f}}));
    }
    EXPECT_EQ(rangeChanges_, 0);
}

// A saved range shown on the bar stays there when the data moves within it,
// and is clamped into the data for display; the owner hears no RangeChanged.
TEST_F(VerticalScalerTest, SavedRangeIsShownAsAdjustedAndClampedIntoTheData)
{
    scaler_->SetDataRange(-80.0f, -20.0f);
    Draw();
    rangeChanges_ = 0;
    scaler_->SetShownRange(-70.0f, -30.0f);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-70.0f, -30.0f}}));
    EXPECT_TRUE(scaler_->IsUserAdjusted());
    Draw();
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-70.0f, -30.0f}}));
    scaler_->SetDataRange(-75.0f, -25.0f);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-70.0f, -30.0f}}));
    scaler_->SetShownRange(-100.0f, 0.0f);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-75.0f, -25.0f}}));
    scaler_->SetShownRange(std::numeric_limits<float>::quiet_NaN(), 0.0f);
    scaler_->SetShownRange(-30.0f, -60.0f);
    EXPECT_EQ(scaler_->GetRange(), (Vector<float, 2>{{-75.0f, -25.0f}}));
    EXPECT_EQ(rangeChanges_, 0);
}

// The picture: the ramp runs from the last stop at the upper end down to the
// first at the lower end; above the upper end the bar keeps the last stop's
// colour and below the lower end the first's.
TEST_F(VerticalScalerTest, BarShowsTheRampBetweenTheShownEnds)
{
    scaler_->SetDataRange(0.0f, 100.0f);
    Draw();
    Drag(true, 93.6f);  // upper to 70
    Drag(false, -93.6f); // lower to 30
    Draw();
    const qel::Image image = Snapshot();
    const auto near = [](std::array<int, 4> got, std::array<int, 3> want) {
        return std::abs(got[0] - want[0]) <= 8 && std::abs(got[1] - want[1]) <= 8 && std::abs(got[2] - want[2]) <= 8;
    };
    const int x = 24;
    // Above the upper handle (y-high - 40 = 97.6): the last stop.
    EXPECT_PRED2(near, At(image, x, 60), (std::array<int, 3>{255, 0, 128}));
    // Below the lower handle (y-low + 40 = 301.6): the first stop.
    EXPECT_PRED2(near, At(image, x, 330), (std::array<int, 3>{0, 0, 255}));
    // Half way between 70 and 30 (y 200): the middle of the green-to-yellow band.
    EXPECT_PRED2(near, At(image, x, 200), (std::array<int, 3>{128, 255, 0}));
    // Just below the upper end: nearly the last stop; just above the lower
    // end: nearly the first.
    const auto top = At(image, x, 140);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[1], 60);
    const auto bottom = At(image, x, 259);
    EXPECT_LT(bottom[0], 20);
    EXPECT_GT(bottom[2], 200);
    // The white frame at x 2..3.
    EXPECT_PRED2(near, At(image, 2, 200), (std::array<int, 3>{255, 255, 255}));
}

// At a DPI scale of 2 the numbers stand twice as high, in handles twice as
// high with a frame twice as thick, and the element may be no narrower than
// twice its width at 1: the numbers keep the size of the window's other
// texts on a scaled desktop.
TEST_F(VerticalScalerTest, TheNumbersHandlesAndFrameFollowTheDPIScale)
{
    EXPECT_EQ(VerticalScaler::MinimumWidth(1.0f), VerticalScaler::kMinimumWidth);
    EXPECT_EQ(VerticalScaler::MinimumWidth(2.0f), 2.0f * VerticalScaler::kMinimumWidth);
    EXPECT_EQ(VerticalScaler::MinimumWidth(0.0f), VerticalScaler::kMinimumWidth);
    int heights[2] = {};
    for (const int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        const float width = VerticalScaler::MinimumWidth(static_cast<float>(scale));
        UseCanvas(static_cast<int>(width), static_cast<int>(kHeight));
        scaler_->SetDPIScale(static_cast<float>(scale));
        scaler_->SetSize({{width, kHeight}});
        scaler_->SetDataRange(-111.0f, 0.0f);
        Draw();
        const qel::Image image = Snapshot();
        const VerticalScaler::Rect handle = scaler_->GetUpperHandle();
        EXPECT_EQ(handle.h, VerticalScaler::kHandleHeight * static_cast<float>(scale));
        EXPECT_EQ(handle.x, 4.0f * static_cast<float>(scale));
        // The number's white pixels inside the upper handle: every one of
        // them, its sign included, within the handle.
        int top = -1;
        int bottom = -1;
        int left = -1;
        for (int y = static_cast<int>(handle.y); y < static_cast<int>(handle.y + handle.h); ++y)
            for (int x = 0; x < static_cast<int>(width); ++x) {
                const std::array<int, 4> p = At(image, x, y);
                if (x < handle.x || x >= handle.x + handle.w || p[0] < 200 || p[1] < 200 || p[2] < 200)
                    continue;
                top = top < 0 ? y : top;
                bottom = y;
                left = left < 0 ? x : std::min(left, x);
            }
        ASSERT_GE(top, 0) << "no number drawn";
        EXPECT_GT(left, static_cast<int>(handle.x)) << "the number reaches the handle's edge";
        heights[scale - 1] = bottom - top + 1;
    }
    EXPECT_NEAR(static_cast<double>(heights[1]) / heights[0], 2.0, 0.3) << heights[0] << " and " << heights[1];
}

} // namespace
