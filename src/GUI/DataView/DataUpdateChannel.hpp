#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <wx/event.h>
#include <wx/timer.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qel {

// The one way a result computed on a processor's worker thread reaches a data
// view on the GUI thread, for one kind of result:
//
//   worker:  the processor publishes and emits its change signal; Signal()
//            sets the pending flag from 0 to 1 by compare-and-set and, only
//            when it did, queues one wxThreadEvent (event id) on the view;
//   GUI:     the view's wxEVT_THREAD handler passes the event to
//            HandleThreadEvent, which starts the one-shot 1 ms timer (timer
//            id) unless it runs already; the view's wxEVT_TIMER handler passes
//            the timer event to HandleTimer, which runs the action;
//   action:  calls BeginRefresh() (exchange the flag to 0) and only then
//            reads the processor's newest result.
//
// A burst of publications thus costs the GUI one refresh, and a publication
// during the action (after the flag was cleared) queues a new event, so no
// result is lost. The worker side costs one atomic operation and at most one
// allocation; it never waits for the GUI.
//
// Easy to break: the action must clear the flag before it reads, and nothing
// may leave the flag at 1 without an event on its way, or the view stops
// refreshing for good. HandleTimer therefore catches what the action throws
// (wx handlers must not throw), logs it once per distinct message and clears
// the flag itself.
//
// The owner (the view, whose wxEvtHandler receives the events and owns the
// timer) must stop the processors' workers before the channel goes: the
// disconnection here does not wait for a slot that is running.
class DataUpdateChannel final {
public:
    static constexpr int kRefreshDelayMs = 1;

    DataUpdateChannel(wxEvtHandler& view, int eventId, int timerId, std::function<void()> action);
    ~DataUpdateChannel();

    DataUpdateChannel(const DataUpdateChannel&) = delete;
    DataUpdateChannel& operator=(const DataUpdateChannel&) = delete;

    // Follows a processor's change signal, replacing the signal followed
    // before. GUI thread.
    void Follow(boost::signals2::signal<void()>& changed);
    void Unfollow();

    // The slot, on the worker thread.
    void Signal();

    // GUI thread. True when the event carries this channel's event id (the
    // timer was started, or runs already); false for other ids.
    bool HandleThreadEvent(const wxThreadEvent& event);
    // GUI thread. True when the timer event is this channel's: the action
    // has run (or failed, logged).
    bool HandleTimer(const wxTimerEvent& event);

    // The action's first step: the flag back to 0 (exchange). GUI thread.
    void BeginRefresh() noexcept { pending_.exchange(0, std::memory_order_acq_rel); }

    bool IsPending() const noexcept { return pending_.load(std::memory_order_acquire) != 0; }
    wxTimer& GetTimer() noexcept { return timer_; }
    bool IsTimerRunning() const { return timer_.IsRunning(); }
    void StopTimer() { timer_.Stop(); }

    // Counters for tests and benchmarks: events queued by Signal, timer
    // starts, actions run.
    std::uint64_t GetQueuedEvents() const noexcept { return queued_.load(std::memory_order_relaxed); }
    std::uint64_t GetTimerStarts() const noexcept { return timerStarts_; }
    std::uint64_t GetActions() const noexcept { return actions_; }

private:
    wxEvtHandler& view_;
    const int eventId_;
    std::function<void()> action_;
    wxTimer timer_;
    std::atomic<std::uint8_t> pending_{0};
    std::atomic<std::uint64_t> queued_{0};
    std::uint64_t timerStarts_ = 0;
    std::uint64_t actions_ = 0;
    std::string lastError_; // GUI thread: the failure logged last
    boost::signals2::scoped_connection connection_;
};

} // namespace qel
