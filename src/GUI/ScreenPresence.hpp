#pragma once

#include <chrono>
#include <functional>
#include <memory>

class wxIdleEvent;
class wxShowEvent;
class wxSizeEvent;
class wxTimer;
class wxWindow;

namespace qel {

// Whether a top-level window stands on the screen where the window manager
// placed it, laid out at the size it got there: the X server shows it
// (asked of the server itself), GTK's allocation is the window's size on
// the server (the one in logical pixels, the other in device pixels: the
// allocation counts times the window's scale factor), and that leaves its
// sizer the room it asks for, or where the screen's work area has less, all
// of it (the manager shrank a window too large for the screen: once placed,
// it stands as it will). wx counts a frame shown from Show on, and GTK
// counts it mapped from its own show request; under a window manager the
// server maps it only after the manager has placed it (wx asks GTK to show
// it only once the manager has told its border sizes), and GTK gives it its
// size only after the server's configure notice. A box centred on the window before then is centred on a window of
// no size, at no place: GTK and the manager put it at the screen's top-left.
//
// GUI thread only. True also where the answer cannot be had (not X11):
// there nothing better than wx's word is known.
bool IsLaidOutOnScreen(const wxWindow& topLevel);

// Runs an action once, as soon as a top-level window stands laid out on the
// screen after it was shown (IsLaidOutOnScreen) and every window inside has
// been moved to where the layout at that size put it: for work whose
// progress the user is to watch in the window, which a window shown but not
// yet placed by the manager, or not yet laid out by GTK, would hide.
// It looks whenever the window had something to handle (its show and size
// events, and the idle time after them), so it waits without polling. A
// manager that never answers does not hold the work back for ever: once
// the limit has passed since the window was shown, the action runs anyway
// and the log says so.
//
// GUI thread only. Lives no longer than the window (a member of it).
class LaidOutOnScreenWatch {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{5000};

    LaidOutOnScreenWatch(wxWindow& topLevel, std::function<void()> action,
                         std::chrono::milliseconds limit = kDefaultLimit);
    ~LaidOutOnScreenWatch();
    LaidOutOnScreenWatch(const LaidOutOnScreenWatch&) = delete;
    LaidOutOnScreenWatch& operator=(const LaidOutOnScreenWatch&) = delete;

    // The action will not run (the window ended its work before it was on
    // the screen).
    void Cancel() noexcept;
    // Neither run nor cancelled yet.
    bool IsPending() const noexcept { return pending_; }

private:
    class LimitTimer;

    void OnShow(wxShowEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIdle(wxIdleEvent& event);
    void StartLimit();
    void Run();

    wxWindow& window_;
    std::function<void()> action_;
    std::chrono::milliseconds limit_;
    std::unique_ptr<LimitTimer> limitTimer_;
    bool pending_ = true;
};

} // namespace qel
