#include "GUI/ScreenPresence.hpp"
#include "GUI/ScreenFit.hpp"

#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace qel {

namespace {

// GDK's calls for the window's X id and the display connection, taken from
// the toolkit the program runs on (the build needs no GTK development
// files); absent, or null, when GDK runs on another backend.
struct GdkX11Calls {
    void* (*widgetWindow)(void* widget) = nullptr;
    void* (*windowDisplay)(void* gdkWindow) = nullptr;
    unsigned long (*windowXid)(void* gdkWindow) = nullptr;
    Display* (*xDisplay)(void* gdkDisplay) = nullptr;
    int (*allocatedWidth)(void* widget) = nullptr;
    int (*allocatedHeight)(void* widget) = nullptr;
    int (*windowScale)(void* gdkWindow) = nullptr;

    bool Usable() const noexcept
    {
        return widgetWindow && windowDisplay && windowXid && xDisplay && allocatedWidth && allocatedHeight &&
               windowScale;
    }

    static const GdkX11Calls& Get()
    {
        static const GdkX11Calls calls = [] {
            GdkX11Calls found;
            found.widgetWindow = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
            found.windowDisplay = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_display"));
            found.windowXid =
                reinterpret_cast<unsigned long (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
            found.xDisplay =
                reinterpret_cast<Display* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_x11_display_get_xdisplay"));
            found.allocatedWidth =
                reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
            found.allocatedHeight =
                reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
            found.windowScale =
                reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_scale_factor"));
            return found;
        }();
        return calls;
    }
};

bool IsX11Display(void* gdkDisplay)
{
    // GDK's X11 display type, looked up as GLib's type system names it:
    // the X calls above are only valid on a display of that type.
    using TypeFromName = unsigned long (*)(const char* name);
    using CheckInstance = int (*)(void* instance, unsigned long type);
    static const auto typeFromName = reinterpret_cast<TypeFromName>(::dlsym(RTLD_DEFAULT, "g_type_from_name"));
    static const auto isA = reinterpret_cast<CheckInstance>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
    if (typeFromName == nullptr || isA == nullptr)
        return false;
    const unsigned long x11 = typeFromName("GdkX11Display");
    return x11 != 0 && isA(gdkDisplay, x11) != 0;
}

// Whether every window inside stands on the screen where its parent's
// layout put it: wx places a child at once, GTK moves it (its own X window,
// or its allocation in its parent's) only at its next layout pass, which
// may come a frame after the one that gave the top-level its size.
bool ChildrenInPlace(const wxWindow& parent)
{
    for (const wxWindow* child : parent.GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        if (child->GetScreenPosition() != parent.ClientToScreen(child->GetPosition()))
            return false;
        if (!ChildrenInPlace(*child))
            return false;
    }
    return true;
}

} // namespace

bool IsLaidOutOnScreen(const wxWindow& topLevel)
{
    if (!topLevel.IsShownOnScreen())
        return false;
    const GdkX11Calls& gdk = GdkX11Calls::Get();
    if (!gdk.Usable())
        return true;
    void* widget = topLevel.GetHandle();
    void* window = widget != nullptr ? gdk.widgetWindow(widget) : nullptr;
    if (window == nullptr)
        return false; // not even realised yet
    void* display = gdk.windowDisplay(window);
    if (display == nullptr || !IsX11Display(display))
        return true;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(gdk.xDisplay(display), gdk.windowXid(window), &attributes) == 0)
        return false;
    // GTK allocates in logical pixels, the server counts device pixels: on a
    // scaled desktop (GDK_SCALE=2, a display at 200 %) one logical pixel is
    // scale device pixels across and down. The manager may give a window a
    // size that is no whole number of logical pixels (a maximised frame 1001
    // device pixels high): GDK rounds it, so the two agree to less than one
    // logical pixel.
    const int scale = std::max(1, gdk.windowScale(window));
    const auto agrees = [scale](int logical, int device) { return std::abs(logical * scale - device) < scale; };
    if (attributes.map_state != IsViewable || !agrees(gdk.allocatedWidth(widget), attributes.width) ||
        !agrees(gdk.allocatedHeight(widget), attributes.height))
        return false;
    // GTK may map a window at a size of a few pixels and give it its own
    // only afterwards: laid out means its content has the room it asks for,
    // or in a direction where the screen has less, all the room the screen
    // has: a window manager shrinks a window larger than the screen's work
    // area to fit it, and it never grows. On a scaled desktop the manager's
    // border may be less than a logical pixel, which GDK counts as one.
    const wxSize client = topLevel.GetClientSize();
    const wxSize wanted = topLevel.GetSizer() != nullptr ? topLevel.GetSizer()->GetMinSize() : wxSize(1, 1);
    const auto* frame = dynamic_cast<const wxTopLevelWindow*>(&topLevel);
    const wxSize room = frame != nullptr ? RoomOnScreen(*frame) - wxSize(1, 1) : wanted;
    return client.x >= std::min(wanted.x, room.x) && client.y >= std::min(wanted.y, room.y);
}

// The limit's timer calls the watch itself: an event of its own would reach
// whatever the window binds to every timer event.
class LaidOutOnScreenWatch::LimitTimer final : public wxTimer {
public:
    explicit LimitTimer(LaidOutOnScreenWatch& watch) : watch_(watch) {}
    void Notify() override
    {
        if (!watch_.pending_)
            return;
        LogWarning(fmt::format("The window \"{}\" was not laid out on the screen within {} ms; its work starts anyway.",
                               watch_.window_.GetLabel().ToStdString(wxConvUTF8), watch_.limit_.count()));
        watch_.Run();
    }

private:
    LaidOutOnScreenWatch& watch_;
};

LaidOutOnScreenWatch::LaidOutOnScreenWatch(wxWindow& topLevel, std::function<void()> action,
                                           std::chrono::milliseconds limit)
    : window_(topLevel), action_(std::move(action)), limit_(limit), limitTimer_(std::make_unique<LimitTimer>(*this))
{
    window_.Bind(wxEVT_SHOW, &LaidOutOnScreenWatch::OnShow, this);
    window_.Bind(wxEVT_SIZE, &LaidOutOnScreenWatch::OnSize, this);
    window_.Bind(wxEVT_IDLE, &LaidOutOnScreenWatch::OnIdle, this);
}

LaidOutOnScreenWatch::~LaidOutOnScreenWatch()
{
    limitTimer_->Stop();
    window_.Unbind(wxEVT_SHOW, &LaidOutOnScreenWatch::OnShow, this);
    window_.Unbind(wxEVT_SIZE, &LaidOutOnScreenWatch::OnSize, this);
    window_.Unbind(wxEVT_IDLE, &LaidOutOnScreenWatch::OnIdle, this);
}

void LaidOutOnScreenWatch::Cancel() noexcept
{
    pending_ = false;
    limitTimer_->Stop();
}

void LaidOutOnScreenWatch::OnShow(wxShowEvent& event)
{
    event.Skip();
    if (pending_ && event.IsShown())
        StartLimit();
    wxWakeUpIdle();
}

void LaidOutOnScreenWatch::OnSize(wxSizeEvent& event)
{
    // Looked at once the window's own handler has laid it out at the size.
    event.Skip();
    if (pending_)
        wxWakeUpIdle();
}

void LaidOutOnScreenWatch::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    if (!pending_ || !window_.IsShown())
        return;
    StartLimit();
    if (IsLaidOutOnScreen(window_) && ChildrenInPlace(window_))
        Run();
}

void LaidOutOnScreenWatch::StartLimit()
{
    if (!limitTimer_->IsRunning())
        limitTimer_->StartOnce(static_cast<int>(limit_.count()));
}

void LaidOutOnScreenWatch::Run()
{
    pending_ = false;
    limitTimer_->Stop();
    window_.Layout();
    action_();
}

} // namespace qel
