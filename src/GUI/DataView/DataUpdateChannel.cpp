/*
 * Carries one kind of result from a worker thread to the GUI thread through a pending flag. Signal
 * runs on the worker and queues at most one event per clear of the flag. HandleThreadEvent and
 * HandleTimer run on the GUI thread: the first starts the short timer and the second runs the
 * action.
 */
#include "GUI/DataView/DataUpdateChannel.hpp"

#include "SDX/Base/Log.hpp"

#include <exception>
#include <utility>

namespace qel {

// The timer belongs to the view's handler under timerId, so its events reach the view's
// wxEVT_TIMER handler, which passes them here by id.
DataUpdateChannel::DataUpdateChannel(wxEvtHandler& view, int eventId, int timerId, std::function<void()> action)
    : view_(view)
    , eventId_(eventId)
    , action_(std::move(action))
    , timer_(&view, timerId)
{
}

DataUpdateChannel::~DataUpdateChannel()
{
    // The slot is cut before the timer stops, so a late publication can no longer queue events for
    // a channel that is going away.
    connection_.disconnect();
    timer_.Stop();
}

void DataUpdateChannel::Follow(boost::signals2::signal<void()>& changed)
{
    connection_ = changed.connect([this] { Signal(); });
}

void DataUpdateChannel::Unfollow()
{
    connection_.disconnect();
}

void DataUpdateChannel::Signal()
{
    // Only the caller that moves the flag from 0 to 1 queues an event. Five publications before
    // the action clears it queue one event and count one in queued_.
    std::uint8_t expected = 0;
    if (!pending_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_acquire))
        return; // an event is on its way; its refresh reads the newest result
    queued_.fetch_add(1, std::memory_order_relaxed);
    view_.QueueEvent(new wxThreadEvent(wxEVT_THREAD, eventId_));
}

bool DataUpdateChannel::HandleThreadEvent(const wxThreadEvent& event)
{
    if (event.GetId() != eventId_)
        return false;
    // A thread event that arrives while the timer is running is absorbed into the refresh already
    // scheduled.
    if (!timer_.IsRunning()) {
        timer_.StartOnce(kRefreshDelayMs);
        ++timerStarts_;
    }
    return true;
}

bool DataUpdateChannel::HandleTimer(const wxTimerEvent& event)
{
    if (event.GetId() != timer_.GetId())
        return false;
    ++actions_;
    try {
        action_();
        // Cleared on success, so a later failure with the same message is logged again.
        lastError_.clear();
    } catch (const std::exception& e) {
        // A flag left at 1 would stop every later refresh.
        BeginRefresh();
        if (lastError_ != e.what()) {
            lastError_ = e.what();
            LogError("Data view refresh failed: {}", lastError_);
        }
    } catch (...) {
        BeginRefresh();
        // "?" stands for every unknown exception, so a run of them logs once.
        if (lastError_ != "?") {
            lastError_ = "?";
            LogError("Data view refresh failed with an unknown exception");
        }
    }
    return true;
}

} // namespace qel
