#include "GUI/Graphics/GraphicsWindow.hpp"

#include "SDX/Graphics/Graphics.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace sondrake::test;
using Clock = std::chrono::steady_clock;

// Records every Draw (with its dt and when it came), draws a rectangle so
// that the batch holds something when Draw returns, and counts swaps.
class CountingWindow final : public qel::GraphicsWindow {
public:
    CountingWindow(wxWindow* parent, bool complete)
        : GraphicsWindow(parent)
        , complete_(complete)
    {
    }

    bool Draw(double dt) override
    {
        drawTimes.push_back(Clock::now());
        dts.push_back(dt);
        qel::Graphics::Reset();
        qel::Graphics::SetOrthographic(GetClientSizeF());
        qel::Graphics::SetColor(0.2f, 0.6f, 0.9f, 1.0f);
        qel::Graphics::DrawRectangle(10.0f, 10.0f, 50.0f, 40.0f);
        pendingAtReturn = qel::Graphics::GetPendingVertices();
        return complete_;
    }
    bool SwapBuffers() override
    {
        ++swaps;
        return GraphicsWindow::SwapBuffers();
    }
    void StartTimer(int milliseconds) { GetTimer().Start(milliseconds); }

    std::vector<Clock::time_point> drawTimes;
    std::vector<double> dts;
    std::uint32_t pendingAtReturn = 0;
    int swaps = 0;

private:
    bool complete_;
};

// The base's own Draw, with swaps counted.
class BaseWindow final : public qel::GraphicsWindow {
public:
    using GraphicsWindow::GraphicsWindow;
    bool SwapBuffers() override
    {
        ++swaps;
        return GraphicsWindow::SwapBuffers();
    }
    int swaps = 0;
};

class GraphicsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "graphics window");
        frame_->SetClientSize(320, 200);
    }
    void TearDown() override { DestroyTopLevel(frame_); }

    wxFrame* frame_ = nullptr;
};

TEST_F(GraphicsWindowTest, FlushesEveryFrameAndSwapsOnlyCompleteOnes)
{
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete ? "Draw returns true" : "Draw returns false");
        auto* window = new CountingWindow(frame_, complete);
        qel::Graphics::SetViewport(0, 0, 1, 1);
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return !window->dts.empty(); })) << "no paint reached Draw";
        EXPECT_GT(window->pendingAtReturn, 0u) << "the probe drew nothing";
        EXPECT_EQ(qel::Graphics::GetPendingVertices(), 0u) << "the frame was not flushed";
        EXPECT_EQ(window->swaps, complete ? static_cast<int>(window->dts.size()) : 0);
        const wxSize size = window->GetSize();
        EXPECT_EQ(qel::Graphics::GetViewportSize(), (qel::Vector<int, 2>{{size.x, size.y}}));
        frame_->Hide();
        window->Destroy();
        PumpEvents();
    }
}

TEST_F(GraphicsWindowTest, BaseDrawsNothingAndNeverSwaps)
{
    auto* window = new BaseWindow(frame_);
    qel::Graphics::SetViewport(0, 0, 1, 1);
    frame_->Show();
    const wxSize size = window->GetSize();
    ASSERT_GT(size.x, 1);
    // The viewport is the paint's first visible effect.
    ASSERT_TRUE(PumpUntil([&] { return qel::Graphics::GetViewportSize() == qel::Vector<int, 2>{{size.x, size.y}}; }))
        << "the window was never painted";
    PumpEvents();
    EXPECT_EQ(window->swaps, 0);
    EXPECT_EQ(qel::Graphics::GetPendingVertices(), 0u);
}

// A paint starts only while the test pumps events, and before its Draw: so
// every dt has exact bounds from the test's own clock readings, however
// slowly the machine runs.
TEST_F(GraphicsWindowTest, DtIsTheTimeSinceThePreviousPaint)
{
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    const Clock::time_point beforeConstruction = Clock::now();
    auto* window = new CountingWindow(frame_, true);
    const Clock::time_point afterConstruction = Clock::now();
    frame_->Show();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const Clock::time_point firstPump = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return !window->dts.empty(); }));
    // The first paint measures from the construction.
    EXPECT_GE(window->dts[0], seconds(firstPump - afterConstruction));
    EXPECT_LE(window->dts[0], seconds(window->drawTimes[0] - beforeConstruction));

    // Two paints asked for 20 ms apart.
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    std::size_t before = window->dts.size();
    const Clock::time_point firstRefresh = Clock::now();
    window->Refresh(false);
    ASSERT_TRUE(PumpUntil([&] { return window->dts.size() > before; }));
    const std::size_t previous = window->dts.size() - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point secondRefresh = Clock::now();
    window->Refresh(false);
    ASSERT_TRUE(PumpUntil([&] { return window->dts.size() > previous + 1; }));
    const double dt = window->dts[previous + 1];
    EXPECT_GE(dt, seconds(secondRefresh - window->drawTimes[previous]));
    EXPECT_GE(dt, 0.02);
    EXPECT_LE(dt, seconds(window->drawTimes[previous + 1] - firstRefresh));
}

TEST_F(GraphicsWindowTest, TimerTicksRepaint)
{
    auto* window = new CountingWindow(frame_, true);
    frame_->Show();
    ASSERT_TRUE(PumpUntil([&] { return !window->dts.empty(); }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    const std::size_t before = window->dts.size();
    window->StartTimer(10);
    EXPECT_TRUE(PumpUntil([&] { return window->dts.size() >= before + 3; })) << "the timer does not repaint";
}

} // namespace
