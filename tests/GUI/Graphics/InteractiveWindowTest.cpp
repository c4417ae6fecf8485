#include "GUI/Graphics/InteractiveWindow.hpp"

#include "ProbeEntity.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/System/Clipboard.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace sondrake::test;
using qel::Vector;
using V2 = Vector<float, 2>;

constexpr Vector<float, 4> kRed{{1.0f, 0.0f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kGreen{{0.0f, 1.0f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kBlue{{0.0f, 0.0f, 1.0f, 1.0f}};

using Rgb = std::array<int, 3>;

Rgb PixelAt(const qel::Image& image, int x, int y)
{
    const std::uint8_t* p = image.GetData() + (static_cast<std::size_t>(y) * image.GetWidth() + static_cast<std::size_t>(x)) * image.GetChannels();
    return {p[0], p[1], p[2]};
}

bool Near(const Rgb& a, const Rgb& b, int tolerance = 2)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > tolerance)
            return false;
    return true;
}

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

class InteractiveWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "interactive window");
        frame_->SetClientSize(400, 300);
        window_ = new qel::InteractiveWindow(frame_);
    }
    void TearDown() override { DestroyTopLevel(frame_); }

    std::shared_ptr<ProbeLog> AddProbe(Vector<float, 4> colour, float weight, float minimum,
                                       ProbeEntity** probe = nullptr)
    {
        auto log = std::make_shared<ProbeLog>();
        auto* entity = new ProbeEntity(log, colour);
        if (probe)
            *probe = entity;
        window_->AddElement(entity, weight, minimum);
        return log;
    }

    // Shows the frame and waits for the window's first paint at 400 x 300.
    void ShowAndPaint(const ProbeLog& anyProbe)
    {
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] {
            return anyProbe.draws > 0 && window_->GetPixelClientSize() == Vector<int, 2>{{400, 300}};
        })) << "the window was not painted at 400 x 300";
        ASSERT_EQ(window_->GetPixelClientSize(), (Vector<int, 2>{{400, 300}}));
    }

    void SendMouse(wxEventType type, int x = 0, int y = 0)
    {
        wxMouseEvent event(type);
        event.m_x = x;
        event.m_y = y;
        event.SetEventObject(window_);
        event.SetId(window_->GetId());
        window_->GetEventHandler()->ProcessEvent(event);
    }

    void SendWheel(int rotation, wxMouseWheelAxis axis)
    {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.m_wheelAxis = axis;
        event.SetEventObject(window_);
        window_->GetEventHandler()->ProcessEvent(event);
    }

    // True when the key event was passed on.
    bool SendKey(int keyCode)
    {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = keyCode;
        event.SetEventObject(window_);
        window_->GetEventHandler()->ProcessEvent(event);
        return event.GetSkipped();
    }

    std::shared_ptr<const qel::Image> Copy(Vector<int, 2> size)
    {
        window_->CopyImageToClipboard(size);
        return qel::Clipboard::GetLastImage();
    }

    wxFrame* frame_ = nullptr;
    qel::InteractiveWindow* window_ = nullptr;
};

// Two probes side by side, each half of the 400 px width.
class InteractiveWindowMouseTest : public InteractiveWindowTest {
protected:
    void SetUp() override
    {
        pointer_.emplace();
        InteractiveWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        window_->PushSizer(1.0f, 0.0f, 0.0f);
        left_ = AddProbe(kRed, 1.0f, 0.0f, &leftProbe_);
        right_ = AddProbe(kGreen, 1.0f, 0.0f);
        window_->PopSizer();
        ShowAndPaint(*left_);
        ASSERT_EQ(left_->size, (V2{{200.0f, 300.0f}}));
    }
    std::shared_ptr<ProbeLog> left_;
    std::shared_ptr<ProbeLog> right_;
    ProbeEntity* leftProbe_ = nullptr; // owned by the window
    // Held before the window shows: these tests count pointer events.
    std::optional<sondrake::test::PointerLock> pointer_;
};

TEST_F(InteractiveWindowMouseTest, HoverIsHalfOpenAndAPressGoesToTheHoveredElementOnly)
{
    // On the left element's right edge: the right element's (0, 5).
    SendMouse(wxEVT_MOTION, 200, 5);
    ASSERT_FALSE(left_->moves.empty());
    ASSERT_FALSE(right_->moves.empty());
    EXPECT_EQ(left_->moves.back(), (V2{{200.0f, 5.0f}}));
    EXPECT_EQ(right_->moves.back(), (V2{{0.0f, 5.0f}}));
    SendMouse(wxEVT_LEFT_DOWN, 200, 5);
    EXPECT_TRUE(left_->downs.empty());
    EXPECT_EQ(right_->downs, std::vector<int>{0});

    // Every element hears every motion, also outside itself.
    SendMouse(wxEVT_MOTION, 0, 0);
    EXPECT_EQ(left_->moves.back(), (V2{{0.0f, 0.0f}}));
    EXPECT_EQ(right_->moves.back(), (V2{{-200.0f, 0.0f}}));
    SendMouse(wxEVT_LEFT_DOWN, 0, 0);
    EXPECT_EQ(left_->downs, std::vector<int>{0});
    EXPECT_EQ(right_->downs.size(), 1u);

    // The right element's right edge and the bottom edge belong to no
    // element.
    for (const auto& [x, y] : {std::pair{400, 5}, std::pair{100, 300}}) {
        SCOPED_TRACE(testing::Message() << "pointer at " << x << ", " << y);
        SendMouse(wxEVT_MOTION, x, y);
        SendMouse(wxEVT_LEFT_DOWN, x, y);
        EXPECT_EQ(left_->downs.size(), 1u);
        EXPECT_EQ(right_->downs.size(), 1u);
    }
}

// What the paint draws reaches the screen: the buffers are swapped.
TEST_F(InteractiveWindowMouseTest, PaintShowsTheElementsOnScreen)
{
    const auto shows = [&](int x, int y, const Rgb& colour) {
        const auto pixel = ScreenPixel(*window_, x, y);
        return pixel && *pixel == colour;
    };
    EXPECT_TRUE(PumpUntil([&] { return shows(100, 150, {255, 0, 0}) && shows(300, 150, {0, 255, 0}); }))
        << "the window shows " << testing::PrintToString(ScreenPixel(*window_, 100, 150)) << " and "
        << testing::PrintToString(ScreenPixel(*window_, 300, 150));
}

// The pointer through the X server (XTest): GTK's own motion and button
// events reach the elements in window pixels.
TEST_F(InteractiveWindowMouseTest, RealPointerEventsReachTheElementUnderThePointer)
{
    // Parallel test processes share one X server and put their windows at
    // its top-left corner: this one moves away from them, so that the
    // pointer is over this window only.
    const wxPoint place(820, 640);
    frame_->Move(place);
    ASSERT_TRUE(PumpUntil([&] { return frame_->GetScreenPosition() == place; })) << "the frame did not move";
    wxUIActionSimulator simulator;
    const wxPoint origin = window_->ClientToScreen(wxPoint(0, 0));
    ASSERT_TRUE(simulator.MouseMove(origin + wxPoint(300, 40)));
    ASSERT_TRUE(PumpUntil([&] { return !right_->moves.empty() && right_->moves.back() == V2{{100.0f, 40.0f}}; }))
        << "motion did not arrive; last " << (right_->moves.empty() ? std::string("none") : testing::PrintToString(right_->moves.back().v));
    EXPECT_EQ(left_->moves.back(), (V2{{300.0f, 40.0f}}));
    ASSERT_TRUE(simulator.MouseDown());
    EXPECT_TRUE(PumpUntil([&] { return !right_->downs.empty(); })) << "the press did not reach the hovered element";
    ASSERT_TRUE(simulator.MouseUp());
    EXPECT_TRUE(PumpUntil([&] { return !left_->ups.empty() && !right_->ups.empty(); }))
        << "the release did not reach every element";
    EXPECT_TRUE(left_->downs.empty());
}

TEST_F(InteractiveWindowMouseTest, PressWithoutMotionReachesNoElement)
{
    SendMouse(wxEVT_LEFT_DOWN, 10, 10);
    EXPECT_TRUE(left_->downs.empty());
    EXPECT_TRUE(right_->downs.empty());
}

TEST_F(InteractiveWindowMouseTest, ReleaseAndLeavingReleaseEveryElement)
{
    SendMouse(wxEVT_MOTION, 10, 10);
    SendMouse(wxEVT_LEFT_DOWN, 10, 10);
    SendMouse(wxEVT_LEAVE_WINDOW, 500, 10);
    EXPECT_EQ(left_->ups, std::vector<int>{0});
    EXPECT_EQ(right_->ups, std::vector<int>{0});
    SendMouse(wxEVT_LEFT_UP, 10, 10);
    EXPECT_EQ(left_->ups, (std::vector<int>{0, 0}));
    EXPECT_EQ(right_->ups, (std::vector<int>{0, 0}));
}

TEST_F(InteractiveWindowMouseTest, WheelNotchesReachEveryElement)
{
    struct Case {
        int rotation;
        wxMouseWheelAxis axis;
        std::vector<V2> expected;
    };
    const Case cases[] = {
        {120, wxMOUSE_WHEEL_VERTICAL, {V2{{0.0f, 1.0f}}}},
        {-120, wxMOUSE_WHEEL_VERTICAL, {V2{{0.0f, -1.0f}}}},
        {120, wxMOUSE_WHEEL_HORIZONTAL, {V2{{1.0f, 0.0f}}}},
        {-120, wxMOUSE_WHEEL_HORIZONTAL, {V2{{-1.0f, 0.0f}}}},
        // No rotation is no notch (not one backwards).
        {0, wxMOUSE_WHEEL_VERTICAL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " axis " << static_cast<int>(c.axis));
        left_->wheels.clear();
        right_->wheels.clear();
        SendWheel(c.rotation, c.axis);
        EXPECT_EQ(left_->wheels, c.expected);
        EXPECT_EQ(right_->wheels, c.expected);
    }
}

TEST_F(InteractiveWindowMouseTest, RedrawRequestRepaints)
{
    ASSERT_NE(leftProbe_, nullptr);
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    const int before = left_->draws;
    leftProbe_->RedrawRequested();
    EXPECT_TRUE(PumpUntil([&] { return left_->draws > before; })) << "RedrawRequested did not repaint";
}

TEST_F(InteractiveWindowTest, F9TogglesTheDebugLayoutAndOtherKeysPassOn)
{
    window_->PushSizer(1.0f, 0.0f, 20.0f);
    auto probe = AddProbe(kRed, 1.0f, 0.0f);
    window_->PopSizer();
    ShowAndPaint(*probe);

    EXPECT_TRUE(SendKey('A'));
    EXPECT_TRUE(SendKey(WXK_F8));
    const auto normal = Copy({{-1, -1}});
    ASSERT_TRUE(normal);
    EXPECT_TRUE(Near(PixelAt(*normal, 200, 0), {51, 51, 51})) << "normal top";
    EXPECT_TRUE(Near(PixelAt(*normal, 10, 10), {51, 51, 51}, 3)) << "padding shows the background";

    const int drawsBefore = probe->draws;
    EXPECT_FALSE(SendKey(WXK_F9));
    EXPECT_TRUE(PumpUntil([&] { return probe->draws > drawsBefore; })) << "F9 did not repaint";
    const auto debug = Copy({{-1, -1}});
    ASSERT_TRUE(debug);
    // Grey gradient outside the inset rectangles; the root and the pushed
    // sizer as translucent blue over it in the padding.
    EXPECT_TRUE(Near(PixelAt(*debug, 200, 0), {127, 127, 127})) << "debug top";
    const Rgb padding = PixelAt(*debug, 10, 10);
    EXPECT_LT(padding[0], 30);
    EXPECT_GT(padding[2], 150);
    // The element draws over its own debug rectangle.
    EXPECT_TRUE(Near(PixelAt(*debug, 200, 150), {255, 0, 0}));

    EXPECT_FALSE(SendKey(WXK_F9));
    const auto again = Copy({{-1, -1}});
    ASSERT_TRUE(again);
    EXPECT_TRUE(Near(PixelAt(*again, 200, 0), {51, 51, 51})) << "second F9 did not switch back";
}

// Copies at the client size and at a size of their own: the picture has that
// size, the gradient at its top and bottom rows and every element where the
// layout for that size puts it.
TEST_F(InteractiveWindowTest, CopyRendersTheLayoutForTheRequestedSize)
{
    window_->PushSizer(1.0f, 0.0f, 10.0f);
    auto a = AddProbe(kRed, 1.0f, 0.0f);
    window_->PopSizer();
    window_->PushSizer(1.0f, 0.0f, 10.0f);
    auto b = AddProbe(kGreen, 1.0f, 10.0f);
    auto c = AddProbe(kBlue, 0.01f, 48.0f);
    window_->PopSizer();
    ShowAndPaint(*a);

    struct Placed {
        const char* name;
        Rgb colour;
        std::array<int, 4> rect; // x, y, width, height
    };
    struct Case {
        Vector<int, 2> request;
        Vector<int, 2> size;
        std::array<Placed, 3> elements;
    };
    const Case cases[] = {
        {{{-1, -1}},
         {{400, 300}},
         {{{"a", {255, 0, 0}, {10, 10, 380, 130}},
           {"b", {0, 255, 0}, {10, 160, 332, 130}},
           {"c", {0, 0, 255}, {342, 160, 48, 130}}}}},
        {{{1600, 900}},
         {{1600, 900}},
         {{{"a", {255, 0, 0}, {10, 10, 1580, 430}},
           {"b", {0, 255, 0}, {10, 460, 1532, 430}},
           {"c", {0, 0, 255}, {1542, 460, 48, 430}}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "copy " << k.request.x() << " x " << k.request.y());
        const auto image = Copy(k.request);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->GetSize(), k.size);
        ASSERT_EQ(image->GetChannels(), 3u);
        const int w = k.size.x();
        const int h = k.size.y();
        EXPECT_TRUE(Near(PixelAt(*image, w / 2, 0), {51, 51, 51})) << "top row";
        EXPECT_TRUE(Near(PixelAt(*image, w / 2, h - 1), {25, 25, 25})) << "bottom row";
        int checked = 0;
        for (const Placed& e : k.elements) {
            SCOPED_TRACE(e.name);
            const auto [x, y, ew, eh] = e.rect;
            EXPECT_EQ(PixelAt(*image, x, y), e.colour) << "top-left pixel";
            EXPECT_EQ(PixelAt(*image, x + ew - 1, y + eh - 1), e.colour) << "bottom-right pixel";
            EXPECT_NE(PixelAt(*image, x - 1, y), e.colour) << "left of it";
            EXPECT_NE(PixelAt(*image, x + ew, y + eh - 1), e.colour) << "right of it";
            EXPECT_NE(PixelAt(*image, x, y + eh), e.colour) << "below it";
            ++checked;
        }
        ASSERT_EQ(checked, 3);
        EXPECT_EQ(c->size, (V2{{static_cast<float>(k.elements[2].rect[2]), static_cast<float>(k.elements[2].rect[3])}}));
    }

    // The next paint lays the tree out for the window again.
    window_->Refresh(false);
    EXPECT_TRUE(PumpUntil([&] { return b->size == V2{{332.0f, 130.0f}}; })) << "the window kept the copy's layout";
}

TEST_F(InteractiveWindowTest, AfterDrawDrawsOverTheElementsAndBackgroundColoursApply)
{
    auto probe = AddProbe(kRed, 1.0f, 0.0f);
    ShowAndPaint(*probe);
    int emitted = 0;
    // Scoped: the window is destroyed after this body, and a paint that
    // reaches it while the fixture tears it down must not call a slot that
    // counts into this finished frame.
    const boost::signals2::scoped_connection afterDraw = window_->AfterDraw.connect([&] {
        ++emitted;
        qel::Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
        qel::Graphics::DrawRectangle(0.0f, 0.0f, 20.0f, 20.0f);
    });
    const auto image = Copy({{100, 80}});
    ASSERT_TRUE(image);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(PixelAt(*image, 5, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(PixelAt(*image, 50, 50), (Rgb{255, 0, 0}));
}

TEST_F(InteractiveWindowTest, BackgroundColoursAreTheGradientEnds)
{
    window_->PushSizer(1.0f, 0.0f, 30.0f);
    auto probe = AddProbe(kRed, 1.0f, 0.0f);
    window_->PopSizer();
    window_->SetBackgroundTopColor({{1.0f, 1.0f, 0.0f, 1.0f}});
    window_->SetBackgroundBottomColor({{0.0f, 1.0f, 1.0f, 1.0f}});
    const auto image = Copy({{64, 200}});
    ASSERT_TRUE(image);
    EXPECT_TRUE(Near(PixelAt(*image, 5, 0), {255, 255, 0}, 3));
    EXPECT_TRUE(Near(PixelAt(*image, 5, 199), {0, 255, 255}, 3));
    EXPECT_TRUE(Near(PixelAt(*image, 5, 100), {127, 255, 127}, 3));
}

// An element that fills a rectangle of its own with opaque red and, when
// told to, claims it as covered, so that the window leaves its background
// out there.
class ClaimingEntity final : public qel::IEntity {
public:
    V2 at{};
    V2 extent{};
    bool claim = false;

    void Draw() override
    {
        qel::Graphics::SetColor(kRed);
        qel::Graphics::DrawRectangle(at, extent);
    }
    Area GetOpaqueArea() override { return claim ? Area{at, extent} : Area{}; }
    void OnMouseDown(int) override {}
    void OnMouseMove(V2) override {}
    void OnMouseUp(int) override {}
    V2 GetPosition() const override { return {}; }
    V2 GetSize() const override { return size_; }
    void SetPosition(V2) override {}
    void SetSize(V2 size) override { size_ = size; }

private:
    V2 size_{};
};

// Leaving the background out under a claimed area changes no pixel: not at
// fractional edges, not where the area runs past the window, and a claim
// that is empty or not a number is ignored. A translucent background is
// drawn whole, over what was there.
TEST_F(InteractiveWindowTest, AClaimedOpaqueAreaLeavesThePictureAsItWas)
{
    window_->PushSizer(1.0f, 0.0f, 7.5f);
    auto* element = new ClaimingEntity;
    window_->AddElement(element, 1.0f, 0.0f);
    window_->PopSizer();
    window_->SetBackgroundTopColor({{0.3f, 0.5f, 0.7f, 1.0f}});
    window_->SetBackgroundBottomColor({{0.0f, 0.0f, 0.25f, 1.0f}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        V2 at, extent;
    } cases[] = {
        {"fractional edges", {{10.5f, 20.25f}}, {{100.3f, 50.7f}}},
        {"whole pixels", {{0.0f, 0.0f}}, {{150.0f, 90.0f}}},
        {"past the window", {{-40.0f, 30.0f}}, {{5000.0f, 5000.0f}}},
        {"empty", {{20.0f, 20.0f}}, {{0.0f, 30.0f}}},
        {"not a number", {{nan, 20.0f}}, {{30.0f, 30.0f}}},
    };
    const auto same = [](const qel::Image& a, const qel::Image& b) {
        return a.GetSize() == b.GetSize() && a.GetChannels() == b.GetChannels() &&
               std::memcmp(a.GetData(), b.GetData(),
                           static_cast<std::size_t>(a.GetWidth()) * a.GetHeight() * a.GetChannels()) == 0;
    };
    int compared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        element->at = c.at;
        element->extent = c.extent;
        element->claim = false;
        const auto whole = Copy({{200, 120}});
        element->claim = true;
        const auto banded = Copy({{200, 120}});
        ASSERT_TRUE(whole && banded);
        EXPECT_TRUE(same(*whole, *banded));
        // The gradient is there at all: its top and bottom rows differ.
        EXPECT_NE(PixelAt(*banded, 199, 0), PixelAt(*banded, 199, 119));
        ++compared;
    }
    ASSERT_EQ(compared, 5);

    // Half-transparent ends are blended over the fresh picture, claim or not,
    // instead of written as they stand.
    window_->SetBackgroundTopColor({{0.0f, 0.0f, 1.0f, 0.5f}});
    window_->SetBackgroundBottomColor({{0.0f, 0.0f, 1.0f, 0.5f}});
    element->at = {{0.0f, 0.0f}};
    element->extent = {{150.0f, 90.0f}};
    element->claim = true;
    const auto translucent = Copy({{200, 120}});
    ASSERT_TRUE(translucent);
    EXPECT_EQ(PixelAt(*translucent, 50, 50), (Rgb{255, 0, 0})) << "the element draws over the background";
    EXPECT_TRUE(Near(PixelAt(*translucent, 195, 115), {0, 0, 127}, 2)) << "half blue over the fresh black picture";
}

// A picture of no size or beyond what OpenGL can hold is a clear error, and
// the window draws on as before.
TEST_F(InteractiveWindowTest, CopyOfAnImpossibleSizeRaisesAndTheWindowDrawsOn)
{
    auto probe = AddProbe(kRed, 1.0f, 0.0f);
    ShowAndPaint(*probe);
    for (const Vector<int, 2> size : {Vector<int, 2>{{0, 10}}, Vector<int, 2>{{10, 0}}, Vector<int, 2>{{100000, 10}}}) {
        SCOPED_TRACE(testing::Message() << size.x() << " x " << size.y());
        EXPECT_THROW(window_->CopyImageToClipboard(size), qel::Error);
    }
    const auto image = Copy({{40, 30}});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetSize(), (Vector<int, 2>{{40, 30}}));
    EXPECT_EQ(PixelAt(*image, 20, 15), (Rgb{255, 0, 0}));
    const int before = probe->draws;
    window_->Refresh(false);
    EXPECT_TRUE(PumpUntil([&] { return probe->draws > before; }));
}

TEST_F(InteractiveWindowTest, MisuseIsLoggedAndChangesNothing)
{
    qel::OpenLog();
    window_->AddElement(nullptr, 1.0f, 0.0f);
    window_->PopSizer();
    const std::string log = LogText();
    EXPECT_NE(log.find("Error: Cannot pop sizer on interactive window\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Interactive window does not contain sizer"), std::string::npos) << log;

    // Later elements still go to the root, which spans the whole picture.
    auto probe = AddProbe(kRed, 1.0f, 0.0f);
    const auto image = Copy({{120, 90}});
    ASSERT_TRUE(image);
    EXPECT_EQ(probe->size, (V2{{120.0f, 90.0f}}));
    EXPECT_EQ(PixelAt(*image, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelAt(*image, 119, 89), (Rgb{255, 0, 0}));
    qel::CloseLog();
}

TEST_F(InteractiveWindowTest, DestroyingTheWindowDeletesEveryElement)
{
    auto top = AddProbe(kRed, 1.0f, 0.0f);
    window_->PushSizer(1.0f, 0.0f, 0.0f);
    auto nested = AddProbe(kGreen, 1.0f, 0.0f);
    window_->PopSizer();
    ShowAndPaint(*top);
    DestroyTopLevel(frame_);
    frame_ = nullptr;
    EXPECT_TRUE(top->deleted);
    EXPECT_TRUE(nested->deleted);
}

} // namespace
