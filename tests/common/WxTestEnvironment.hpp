#pragma once

#include <wx/gdicmn.h>

#include <array>
#include <cstddef>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class wxFrame;
class wxWindow;
class wxGLCanvas;

namespace qel {
class SharedGLContextHost;
}

namespace sondrake::test {

// The wx GUI of a test executable, set up once for the process by a gtest
// environment that linking this library registers:
//   - wxEntryStart on the X display (GDK's X11 backend: the OpenGL canvases
//     are GLX), with an event loop made active so that events can be pumped;
//   - wx assertions fail the running test instead of opening a modal dialog
//     that would hang it, and wx's log goes to stderr for the same reason;
//   - the program's graphics host: the shared context on a realised, hidden
//     start-up canvas, the engine loaded on it (and unloaded before the
//     context goes at the end), the wx clipboard sink installed.
// Without a display nothing is set up and Available() is false: tests skip
// with SONDRAKE_REQUIRE_WX(). With a display on which the host or the engine
// fails (no OpenGL 4.3, the shaders missing from the working folder), the
// environment is Broken() and the same macro fails the test instead.
class WxTestEnvironment final {
public:
    static bool Available();
    static bool Broken();
    // Why the GUI is not available (empty when it is).
    static const std::string& Reason();
    // The installed host; only when Available().
    static qel::SharedGLContextHost& Host();
};

// Handles what is pending now (events, then idle processing, which deletes
// destroyed windows), at most a bounded number of events.
void PumpEvents();
// Pumps until done() holds or timeout passes; returns done(). The timeout
// grows with the build's slowdown (Scaled, common/TimeScale.hpp).
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// True once the window is shown and its top-level window is on the screen:
// mapped by the X server, which under a window manager happens some time
// after Show (wx shows a frame once the manager has told its border sizes,
// and lays it out then). Tests that look at sizes or click into a window
// wait for this, not for IsShownOnScreen, which is true from Show on.
bool IsOnScreen(const wxWindow& window);
// What the window manager sees, read through a connection of the test's own.
// True when a manager that keeps the EWMH client list runs on the display.
bool HasWindowManager();
// The X windows the manager manages (its client list), in mapping order.
std::vector<unsigned long> ManagedWindows();
// The same windows in the manager's stacking order, bottom to top.
std::vector<unsigned long> StackedWindows();
// The window the manager holds active (0 when none).
unsigned long ActiveWindow();
// The X window of a top-level wx window (0 before GTK realised it).
unsigned long XWindowOf(const wxWindow& topLevel);
// The window an X window declares itself transient for (0 when none).
unsigned long TransientFor(unsigned long window);
// Whether the X server shows the window (mapped, with mapped parents).
bool IsShownByServer(unsigned long window);
// The title the window manager shows for an X window: its _NET_WM_NAME
// (UTF-8), else its WM_NAME; empty when it has neither.
std::string WindowTitle(unsigned long window);
// The pixel (R, G, B) that the X server shows at (x, y) of the canvas's own
// window, read through a connection of the test's own: what the user sees,
// after the buffers were swapped. Empty when the canvas has no X window yet
// or the point lies outside it.
std::optional<std::array<int, 3>> ScreenPixel(const wxGLCanvas& canvas, int x, int y);
// What the X server shows in an area of the screen (root window pixels, which
// are device pixels: logical ones times the content scale), row by row, read
// through a connection of the test's own. Empty when the display cannot be
// read or the area lies off the screen.
struct ScreenArea {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 3>> pixels; // (R, G, B), width x height

    const std::array<int, 3>& At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
ScreenArea ReadScreenArea(const wxRect& area);
// The same for the whole of a canvas's own window: what the user sees of
// it, after the buffers were swapped (empty before it has an X window).
ScreenArea ReadScreenArea(const wxGLCanvas& canvas);
// The number of different colours the X server shows at a grid of points
// (steps by steps) over an area of the screen (a blank area has one), read
// through a connection of its own: safe on a thread other than the GUI's.
// 0 when the display cannot be read.
std::size_t ColoursOnScreen(const wxRect& area, int steps);
// Turns the mouse wheel through the X server (XTest, as wxUIActionSimulator
// moves and clicks: it has no wheel) at wherever the pointer is: notches
// above 0 turn it away from the user (up), below 0 towards the user (down).
// False when the display or the XTest extension is not there. Hold a
// PointerLock around it.
bool TurnWheel(int notches);
// Destroys a top-level window and pumps until wx has deleted it.
void DestroyTopLevel(wxWindow* window);

// A frame that stands in for the program's main frame: shown, and the
// application's top window, while the object lives (the hidden frame of the
// test environment must never own anything). OnScreen() says whether the
// server showed it.
class MainFrameOnScreen final {
public:
    MainFrameOnScreen();
    ~MainFrameOnScreen();
    MainFrameOnScreen(const MainFrameOnScreen&) = delete;
    MainFrameOnScreen& operator=(const MainFrameOnScreen&) = delete;

    wxFrame& Frame() const noexcept { return *frame_; }
    bool OnScreen() const noexcept { return onScreen_; }

private:
    wxFrame* frame_;
    bool onScreen_;
};

// The X pointer is one for the whole display, which parallel test processes
// share: a test that moves it (XTest, wxUIActionSimulator) or that counts
// the pointer events its windows get holds this lock for its duration, so
// that another process's pointer never wanders into its windows. An flock on
// a file named after the display, released with the object (or the process).
class PointerLock final {
public:
    PointerLock();
    ~PointerLock();
    PointerLock(const PointerLock&) = delete;
    PointerLock& operator=(const PointerLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace sondrake::test

#define SONDRAKE_REQUIRE_WX()                                                                                 \
    do {                                                                                                      \
        if (::sondrake::test::WxTestEnvironment::Broken())                                                    \
            GTEST_FAIL() << ::sondrake::test::WxTestEnvironment::Reason();                                    \
        if (!::sondrake::test::WxTestEnvironment::Available())                                                \
            GTEST_SKIP() << "no wx GUI: " << ::sondrake::test::WxTestEnvironment::Reason();                   \
    } while (false)
