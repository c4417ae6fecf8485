#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/DataUpdateChannel.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Base/Error.hpp"
#include "common/WxTestEnvironment.hpp"

#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace sondrake::test;

// A processor stand-in: a "result" number published before the change signal
// is emitted on a worker thread, as the real processors do.
struct FakeProcessor {
    boost::signals2::signal<void()> changed;
    std::atomic<int> result{0};

    // Publishes each value and signals, on a thread of its own, joined.
    void PublishOnWorker(std::vector<int> values)
    {
        std::thread worker([this, values] {
            for (const int v : values) {
                result.store(v);
                changed();
            }
        });
        worker.join();
    }
};

// A data view with one update channel (thread event 0, timer 1) whose action
// records the result it reads.
class ChannelView final : public qel::BaseDataView {
public:
    ChannelView(wxWindow* parent, FakeProcessor& processor)
        : BaseDataView(parent)
        , processor_(processor)
        , channel_(*this, 0, 1, [this] { Refresh(); })
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            ++threadEvents;
            channel_.HandleThreadEvent(e);
        });
        Bind(wxEVT_TIMER, [this](wxTimerEvent& e) { channel_.HandleTimer(e); });
        channel_.Follow(processor_.changed);
    }

    qel::DataUpdateChannel& Channel() { return channel_; }

    int threadEvents = 0;
    std::vector<int> seen;
    // Runs inside the action after the flag was cleared and the result read.
    std::function<void()> duringAction;
    bool throwInAction = false;

private:
    void Refresh()
    {
        if (throwInAction)
            throw qel::Error("the grid area is not valid");
        channel_.BeginRefresh();
        seen.push_back(processor_.result.load());
        if (duringAction) {
            auto hook = std::move(duringAction);
            duringAction = nullptr;
            hook();
        }
    }

    FakeProcessor& processor_;
    qel::DataUpdateChannel channel_;
};

class DataUpdateChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "update path");
        view_ = new ChannelView(frame_, processor_);
        PumpEvents();
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }

    wxEvtHandler& Handler() { return *view_; }
    // Pumps a while longer to see that nothing further happens.
    void Settle() { PumpUntil([] { return false; }, std::chrono::milliseconds(50)); }

    FakeProcessor processor_;
    wxFrame* frame_ = nullptr;
    ChannelView* view_ = nullptr;
};

TEST_F(DataUpdateChannelTest, BurstBeforeTheGuiRunsGivesOneEventAndOneRefreshOfTheNewest)
{
    processor_.PublishOnWorker({1, 2});
    EXPECT_EQ(view_->Channel().GetQueuedEvents(), 1u);
    EXPECT_TRUE(view_->Channel().IsPending());
    ASSERT_TRUE(PumpUntil([&] { return !view_->seen.empty(); }));
    Settle();
    EXPECT_EQ(view_->threadEvents, 1);
    EXPECT_EQ(view_->seen, (std::vector<int>{2}));
    EXPECT_FALSE(view_->Channel().IsPending());

    // The next publication gets through again.
    processor_.PublishOnWorker({3});
    ASSERT_TRUE(PumpUntil([&] { return view_->seen.size() == 2; }));
    EXPECT_EQ(view_->seen.back(), 3);
    EXPECT_EQ(view_->threadEvents, 2);
}

TEST_F(DataUpdateChannelTest, SignalDuringTheActionGivesASecondRefresh)
{
    view_->duringAction = [&] { processor_.PublishOnWorker({7}); };
    processor_.PublishOnWorker({6});
    ASSERT_TRUE(PumpUntil([&] { return view_->seen.size() >= 2; }));
    Settle();
    EXPECT_EQ(view_->seen, (std::vector<int>{6, 7}));
    EXPECT_EQ(view_->Channel().GetQueuedEvents(), 2u);
}

TEST_F(DataUpdateChannelTest, EventWhileTheTimerRunsDoesNotRestartIt)
{
    processor_.PublishOnWorker({1});
    // Only the queued thread event, not the event loop: the timer starts and
    // cannot fire yet.
    Handler().ProcessPendingEvents();
    ASSERT_EQ(view_->threadEvents, 1);
    ASSERT_TRUE(view_->Channel().GetTimer().IsRunning());
    EXPECT_EQ(view_->Channel().GetTimerStarts(), 1u);

    Handler().QueueEvent(new wxThreadEvent(wxEVT_THREAD, 0));
    Handler().ProcessPendingEvents();
    EXPECT_EQ(view_->threadEvents, 2);
    EXPECT_EQ(view_->Channel().GetTimerStarts(), 1u);

    // An event of another id is not the channel's.
    wxThreadEvent other(wxEVT_THREAD, 5);
    EXPECT_FALSE(view_->Channel().HandleThreadEvent(other));
    EXPECT_EQ(view_->Channel().GetTimerStarts(), 1u);

    ASSERT_TRUE(PumpUntil([&] { return !view_->seen.empty(); }));
    Settle();
    EXPECT_EQ(view_->seen.size(), 1u);
    EXPECT_EQ(view_->Channel().GetActions(), 1u);
}

// An action that throws inside the timer handler must neither leave the
// handler nor leave the flag set: the view would never refresh again.
TEST_F(DataUpdateChannelTest, FailingActionIsContainedAndLaterResultsStillArrive)
{
    view_->throwInAction = true;
    processor_.PublishOnWorker({1});
    ASSERT_TRUE(PumpUntil([&] { return view_->Channel().GetActions() == 1; }));
    EXPECT_FALSE(view_->Channel().IsPending());
    EXPECT_TRUE(view_->seen.empty());

    view_->throwInAction = false;
    processor_.PublishOnWorker({2});
    ASSERT_TRUE(PumpUntil([&] { return !view_->seen.empty(); }));
    EXPECT_EQ(view_->seen, (std::vector<int>{2}));
}

// The base's three operations release what they are given and do nothing
// else, whatever the view serves.
TEST_F(DataUpdateChannelTest, BaseOperationsReleaseTheirArguments)
{
    auto comparison = std::make_shared<qel::ComparisonData>();
    auto data = std::make_shared<qel::SpatialScanData>();
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    qel::BaseDataView& base = *view_;
    base.SetComparisonData(comparison);
    base.SetScanData(data);
    base.SetViewOptions(options);
    EXPECT_EQ(comparison.use_count(), 1);
    EXPECT_EQ(data.use_count(), 1);
    EXPECT_EQ(options.use_count(), 1);
    EXPECT_EQ(base.GetScanViewWindow(), nullptr);
}

} // namespace
