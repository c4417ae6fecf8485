/*
 * Registers a googletest global environment that starts wx on GTK over X11 once per test process,
 * with an event loop made active for tests to pump. Unless the application is its own graphics
 * host, the environment also sets up a shared GL context host, the graphics engine and the
 * clipboard sink. The environment and all helpers share one function-local State, and TearDown
 * undoes SetUp in reverse. The helpers inspect what the X server shows through a separate Xlib
 * connection and through GTK, GDK and XTest symbols found with dlsym. They also read pixels,
 * simulate wheel turns, and serialise pointer use across processes on one display.
 */
#include "common/WxTestEnvironment.hpp"

#include "common/TimeScale.hpp"

#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/Graphics/WxClipboardSink.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/System/Clipboard.hpp"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/display.h>
#include <wx/glcanvas.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/weakref.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

// After wx: Xlib's macros (None, Status, ...) would break wx's headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <thread>

namespace sondrake::test {

namespace {

struct State {
    // True once wx started and graphics are usable; tests check it before touching windows.
    bool available = false;
    // Set when the display opened but the graphics host failed, to tell a broken setup from a
    // missing display.
    bool broken = false;
    // Set once wxEntryStart succeeds; TearDown cleans up only then.
    bool started = false;
    std::string reason;
    std::unique_ptr<wxGUIEventLoop> loop;
    std::unique_ptr<qel::SharedGLContextHost> host;
};

State& Get()
{
    static State state;
    return state;
}

// Turns a wx assertion into a non-fatal test failure at the asserting file and line, so the test
// goes on but fails.
void FailOnAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                  const wxString& message)
{
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion failed in " << function.utf8_string() << ": " << condition.utf8_string() << " "
        << message.utf8_string();
}

class Environment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        State& s = Get();
        const char* display = std::getenv("DISPLAY");
        // With no display, reason is set and started stays false, so TearDown does nothing.
        if (!display || !*display) {
            s.reason = "DISPLAY is not set (run under xvfb-run)";
            return;
        }
        // The canvases are GLX: GDK must talk X11 even where Wayland is
        // offered; the accessibility bus is not wanted in tests.
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);

        wxSetAssertHandler(&FailOnAssert);
        // Static so the argument list outlives SetUp, since wx keeps the argv it was started with.
        static char name[] = "wx_tests";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        // Without an application object of its own, wx would start a
        // console application and never initialise GTK. A test executable
        // whose application is the program's own sets the toolkit's factory.
        const wxAppInitializerFunction create = wxApp::GetInitializerFunction();
        // The factory is the one the application registered, so a test executable linked with the
        // program gets the program's own wxApp.
        wxApp::SetInstance(create != nullptr ? create() : new wxApp);
        if (!wxEntryStart(argc, argv)) {
            s.reason = "wxEntryStart failed: the display cannot be opened";
            return;
        }
        s.started = true;
        // The previous log target is deleted, and log output then goes to standard error rather
        // than to windows.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // wx's MainLoop never runs in tests, so an active loop of the environment's own is what
        // lets PumpEvents call Pending and Dispatch.
        s.loop = std::make_unique<wxGUIEventLoop>();
        wxEventLoopBase::SetActive(s.loop.get());

        // An application that is its own graphics host makes the context,
        // loads the engine and installs the clipboard sink in its start-up
        // steps, which its tests run themselves.
        if (dynamic_cast<qel::IGraphicsHost*>(wxTheApp) != nullptr) {
            s.available = true;
            return;
        }
        try {
            // The order matters: the host must exist and be registered before the engine loads,
            // because loading uses its context.
            s.host = std::make_unique<qel::SharedGLContextHost>();
            qel::SetGraphicsHost(s.host.get());
            qel::Graphics::Load(nullptr);
            qel::Clipboard::SetSink(std::make_shared<qel::WxClipboardSink>());
        } catch (const std::exception& e) {
            s.reason = std::string("the graphics host failed on the display: ") + e.what();
            // Undoes whatever of the three steps already ran, leaving no host registered.
            s.broken = true;
            TearDownHost();
            return;
        }
        s.available = true;
    }

    void TearDown() override
    {
        State& s = Get();
        if (!s.started)
            return;
        // Pumping before and after releasing the host lets pending deletions and queued events run
        // while the context still exists, and then lets the events its release caused run.
        PumpEvents();
        TearDownHost();
        PumpEvents();
        // The loop is deactivated before it is destroyed so no stale active pointer remains, and
        // wxEntryCleanup comes last.
        wxEventLoopBase::SetActive(nullptr);
        s.loop.reset();
        s.available = false;
        wxEntryCleanup();
        s.started = false;
    }

private:
    static void TearDownHost()
    {
        State& s = Get();
        // The sink is removed first and the host unregistered before it is destroyed, the reverse
        // of SetUp.
        qel::Clipboard::SetSink(nullptr);
        qel::SetGraphicsHost(nullptr);
        s.host.reset(); // unloads the engine while the context exists
    }
};

// Registered when a test executable links this file (it uses the helpers).
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

bool WxTestEnvironment::Available()
{
    return Get().available;
}

bool WxTestEnvironment::Broken()
{
    return Get().broken;
}

const std::string& WxTestEnvironment::Reason()
{
    return Get().reason;
}

// Dereferences without a check: valid only when SetUp made the host, that is, when Available is
// true and the application is not its own graphics host.
qel::SharedGLContextHost& WxTestEnvironment::Host()
{
    return *Get().host;
}

void PumpEvents()
{
    State& s = Get();
    // The loop is null when SetUp never started wx, and pumping is then a no-op.
    if (!s.loop)
        return;
    // Inside a modal dialog (a step run from its loop) the dialog's loop is
    // the running one: only it may dispatch.
    wxEventLoopBase* const active = wxEventLoopBase::GetActive();
    wxEventLoopBase* const loop = active != nullptr ? active : s.loop.get();
    // Bounded: a window that keeps asking for paints must not hang a test.
    for (int i = 0; i < 1000 && loop->Pending(); ++i)
        loop->Dispatch();
    // Dispatch handles only toolkit events; queued wx events (CallAfter, QueueEvent) and idle
    // processing, where wx deletes destroyed windows, need these two calls.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // The limit is multiplied by the build's time scale: 2000 ms with a scale of 3 allows 6000 ms.
    const auto end = std::chrono::steady_clock::now() + Scaled(timeout);
    while (!done()) {
        // After the deadline the condition is checked once more, so a change brought by the last
        // pump still counts.
        if (std::chrono::steady_clock::now() >= end)
            return done();
        PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool IsOnScreen(const wxWindow& window)
{
    // GDK's record of the top-level's X window: withdrawn until the server
    // reported it mapped, and its size as the server last configured it,
    // which GTK's allocation follows once it has handled that configuration.
    // Found in the running GTK, as the test build has no GTK development
    // files.
    using GetWindow = void* (*)(void* widget);
    using GetInt = int (*)(void* gdkWindow);
    // Each symbol is resolved once and kept. If any is missing, IsOnScreen answers false rather
    // than guessing.
    static const auto getWindow = reinterpret_cast<GetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto getState = reinterpret_cast<GetInt>(::dlsym(RTLD_DEFAULT, "gdk_window_get_state"));
    static const auto getWidth = reinterpret_cast<GetInt>(::dlsym(RTLD_DEFAULT, "gdk_window_get_width"));
    static const auto getHeight = reinterpret_cast<GetInt>(::dlsym(RTLD_DEFAULT, "gdk_window_get_height"));
    static const auto allocatedWidth = reinterpret_cast<GetInt>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
    static const auto allocatedHeight =
        reinterpret_cast<GetInt>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
    // The value of GDK's withdrawn state bit, set until the server reports the window mapped.
    constexpr int kWithdrawn = 1;
    if (!window.IsShownOnScreen() || !getWindow || !getState || !getWidth || !getHeight || !allocatedWidth ||
        !allocatedHeight)
        return false;
    const wxWindow* top = wxGetTopLevelParent(const_cast<wxWindow*>(&window));
    if (top == nullptr || top->GetHandle() == nullptr)
        return false;
    void* gdkWindow = getWindow(top->GetHandle());
    if (gdkWindow == nullptr || (getState(gdkWindow) & kWithdrawn) != 0)
        return false;
    void* widget = top->GetHandle();
    // A size mismatch means GTK has not yet handled the server's last configure, so the window is
    // not settled.
    if (getWidth(gdkWindow) != allocatedWidth(widget) || getHeight(gdkWindow) != allocatedHeight(widget))
        return false;
    // GTK may map a window small and give it its size afterwards; laid out
    // means its content has the room its sizer asks for, or all of the
    // screen's work area where that is less (the manager shrank the window
    // to it), less its frame; by a logical pixel less on a scaled desktop,
    // where the frame's border may be thinner than one.
    const wxSize client = top->GetClientSize();
    // Without a sizer there is no minimum size, and any non-empty client area counts. Example:
    // sizer minimum 800x600, work area 1024x768, and a frame adding 0x30 give room 1023x737, so
    // the client must be at least 800x600.
    const wxSize wanted = top->GetSizer() != nullptr ? top->GetSizer()->GetMinSize() : wxSize(1, 1);
    const wxRect area = wxDisplay(top).GetClientArea();
    const wxSize room = area.GetSize() - (top->GetSize() - client) - wxSize(1, 1);
    return client.x >= std::min(wanted.x, room.x) && client.y >= std::min(wanted.y, room.y);
}

namespace {

// A connection of our own: wx's one is busy with its event queue.
Display* OwnDisplay()
{
    // Opened once and never closed. A null display, when the server cannot be reached, is checked
    // by every caller.
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

std::vector<unsigned long> WindowListProperty(Window window, const char* name)
{
    std::vector<unsigned long> windows;
    Display* display = OwnDisplay();
    if (display == nullptr)
        return windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads up to 4096 items of type WINDOW, which is enough for the window lists read here. A
    // missing property leaves data null and gives an empty list.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands format-32 data back as an array of C longs, so unsigned long is the right
        // element type even on 64-bit.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        windows.assign(values, values + count);
    }
    // Freed whenever Xlib allocated it, even when the format did not match.
    if (data != nullptr)
        XFree(data);
    return windows;
}

} // namespace

bool HasWindowManager()
{
    Display* display = OwnDisplay();
    // Compliant window managers set _NET_SUPPORTING_WM_CHECK on the root window, so an empty list
    // means no manager runs.
    return display != nullptr && !WindowListProperty(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").empty();
}

std::vector<unsigned long> ManagedWindows()
{
    Display* display = OwnDisplay();
    if (display == nullptr)
        return {};
    // The windows the manager manages, in the order it mapped them; empty without a manager.
    return WindowListProperty(DefaultRootWindow(display), "_NET_CLIENT_LIST");
}

std::vector<unsigned long> StackedWindows()
{
    Display* display = OwnDisplay();
    if (display == nullptr)
        return {};
    // The same windows in stacking order, bottom to top.
    return WindowListProperty(DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING");
}

unsigned long ActiveWindow()
{
    Display* display = OwnDisplay();
    if (display == nullptr)
        return 0;
    const std::vector<unsigned long> active = WindowListProperty(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
    // 0 when no manager runs or no window is active.
    return active.empty() ? 0ul : active.front();
}

bool TurnWheel(int notches)
{
    // The wx library links libXtst for its action simulator; its symbols
    // are reached the same way as GTK's above, without a header of its own.
    using FakeButton = int (*)(Display*, unsigned int button, int press, unsigned long delay);
    static const auto fakeButton = reinterpret_cast<FakeButton>(::dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    Display* display = OwnDisplay();
    if (fakeButton == nullptr || display == nullptr)
        return false;
    // Buttons 4 and 5 are the wheel's notches up and down.
    const unsigned button = notches > 0 ? 4 : 5;
    // Each notch is a press and a release. Zero notches send nothing and still return true.
    for (int n = 0; n < (notches > 0 ? notches : -notches); ++n) {
        if (fakeButton(display, button, True, 0) == 0 || fakeButton(display, button, False, 0) == 0)
            return false;
    }
    // Nothing else flushes this connection, so without XFlush the events could stay in its buffer.
    XFlush(display);
    return true;
}

unsigned long XWindowOf(const wxWindow& topLevel)
{
    using GetWindow = void* (*)(void* widget);
    using GetXid = unsigned long (*)(void* gdkWindow);
    static const auto getWindow = reinterpret_cast<GetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto getXid = reinterpret_cast<GetXid>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    // 0 when the window has no GTK widget yet, that is, before it is realised.
    if (getWindow == nullptr || getXid == nullptr || topLevel.GetHandle() == nullptr)
        return 0;
    void* gdkWindow = getWindow(topLevel.GetHandle());
    return gdkWindow != nullptr ? getXid(gdkWindow) : 0;
}

unsigned long TransientFor(unsigned long window)
{
    Display* display = OwnDisplay();
    Window parent = 0;
    // 0 for no display, no window, or a window without a WM_TRANSIENT_FOR hint.
    if (display == nullptr || window == 0 || !XGetTransientForHint(display, window, &parent))
        return 0;
    return parent;
}

bool IsShownByServer(unsigned long window)
{
    Display* display = OwnDisplay();
    XWindowAttributes attributes;
    // IsViewable requires the window and all its ancestors to be mapped; merely mapped is not
    // enough.
    return display != nullptr && window != 0 && XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

std::string WindowTitle(unsigned long window)
{
    Display* display = OwnDisplay();
    if (display == nullptr || window == 0)
        return {};
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The UTF-8 _NET_WM_NAME is preferred, and an empty or missing one falls back to the older
    // WM_NAME property below.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8 && count > 0)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    if (!title.empty())
        return title;
    XTextProperty name{};
    if (XGetWMName(display, window, &name) != 0 && name.value != nullptr) {
        title.assign(reinterpret_cast<const char*>(name.value), name.nitems);
        XFree(name.value);
    }
    return title;
}

std::optional<std::array<int, 3>> ScreenPixel(const wxGLCanvas& canvas, int x, int y)
{
    Display* const display = OwnDisplay();
    const auto window = static_cast<Window>(canvas.GetXWindow());
    // A canvas without an X window, not yet realised, has no pixel to read.
    if (!display || !window)
        return std::nullopt;
    XWindowAttributes attributes;
    // The point is checked against the window first, because XGetImage fails for an area outside
    // it.
    if (!XGetWindowAttributes(display, window, &attributes) || x < 0 || y < 0 || x >= attributes.width
        || y >= attributes.height)
        return std::nullopt;
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Shifts the mask down to its lowest set bit and applies it. Example: red_mask 0xff0000 gives
    // shift 16, so pixel 0x336699 yields red 0x33, that is 51.
    const auto channel = [&](unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1ul)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<int>((pixel >> shift) & mask);
    };
    const std::array<int, 3> rgb{channel(image->red_mask), channel(image->green_mask), channel(image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

namespace {

ScreenArea ReadWindowArea(Display* display, Window window, const wxRect& area)
{
    ScreenArea out;
    if (!display || !window || area.IsEmpty())
        return out;
    // One image for the whole area, then read pixel by pixel; the result is row-major, top row
    // first.
    XImage* image = XGetImage(display, window, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    // On failure out is returned as default-constructed, with no pixels.
    if (!image)
        return out;
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1ul)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<int>((pixel >> shift) & mask);
    };
    out.width = area.width;
    out.height = area.height;
    out.pixels.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            out.pixels.push_back({channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                  channel(pixel, image->blue_mask)});
        }
    XDestroyImage(image);
    return out;
}

} // namespace

ScreenArea ReadScreenArea(const wxRect& area)
{
    Display* const display = OwnDisplay();
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes))
        return {};
    // Only what lies on the screen: XGetImage refuses an area reaching past it.
    const wxRect clipped = area.Intersect(wxRect(0, 0, attributes.width, attributes.height));
    // An area reaching past the screen gives an empty result rather than a partial one.
    if (clipped != area)
        return {};
    return ReadWindowArea(display, root, area);
}

ScreenArea ReadScreenArea(const wxGLCanvas& canvas)
{
    Display* const display = OwnDisplay();
    const auto window = static_cast<Window>(canvas.GetXWindow());
    XWindowAttributes attributes;
    if (!display || !window || !XGetWindowAttributes(display, window, &attributes))
        return {};
    // Reads the canvas's whole window, at its size as the server holds it.
    return ReadWindowArea(display, window, wxRect(0, 0, attributes.width, attributes.height));
}

std::size_t ColoursOnScreen(const wxRect& area, int steps)
{
    if (area.IsEmpty() || steps < 1)
        return 0;
    // A connection of its own, closed by the deleter on every return path.
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        return 0;
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), area.x, area.y,
                              static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
                              ZPixmap);
    if (!image)
        return 0;
    std::set<unsigned long> colours;
    // Samples the centres of a steps-by-steps grid of cells: width 100 with steps 2 reads x 25 and
    // 75. Distinct raw pixel values are counted.
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j)
            colours.insert(XGetPixel(image, area.width * (2 * i + 1) / (2 * steps),
                                     area.height * (2 * j + 1) / (2 * steps)));
    XDestroyImage(image);
    return colours.size();
}

void DestroyTopLevel(wxWindow* window)
{
    if (!window)
        return;
    const wxWeakRef<wxWindow> alive(window);
    // Destroy only schedules a top-level window's deletion, which happens during idle processing,
    // so the weak reference is watched while pumping.
    window->Destroy();
    PumpUntil([&] { return !alive; }, std::chrono::milliseconds(2000));
    EXPECT_FALSE(alive) << "the window was not deleted";
}

MainFrameOnScreen::MainFrameOnScreen() : frame_(new wxFrame(nullptr, wxID_ANY, "Sondrake main frame"))
{
    // Made the application's top window, so wx can take it as the default parent for dialogs
    // opened without one.
    wxTheApp->SetTopWindow(frame_);
    frame_->Show();
    // Records whether the frame settled on screen within PumpUntil's default limit; the frame is
    // kept either way.
    onScreen_ = PumpUntil([this] { return IsOnScreen(*frame_); });
}

MainFrameOnScreen::~MainFrameOnScreen()
{
    // Cleared before the frame goes, so the application no longer names it as its top window while
    // it is destroyed.
    wxTheApp->SetTopWindow(nullptr);
    DestroyTopLevel(frame_);
}

PointerLock::PointerLock()
{
    std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "none";
    // Separators are replaced to make a file name: DISPLAY ":99" gives
    // "/tmp/sondrake-test-pointer-_99.lock", shared by every test process on that display.
    for (char& c : display)
        if (c == '/' || c == ':')
            c = '_';
    const std::string path = "/tmp/sondrake-test-pointer-" + display + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
        // Blocks until no other holder remains, retrying after a signal interrupts the wait. Any
        // other error, or a failed open, leaves the object holding no lock.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

PointerLock::~PointerLock()
{
    if (fd_ >= 0)
        ::close(fd_); // releases the lock
}

} // namespace sondrake::test

