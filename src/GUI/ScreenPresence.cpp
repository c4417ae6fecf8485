#include "GUI/ScreenPresence.hpp"

#include <wx/sizer.h>
#include <wx/window.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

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

    bool Usable() const noexcept
    {
        return widgetWindow && windowDisplay && windowXid && xDisplay && allocatedWidth && allocatedHeight;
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
    if (attributes.map_state != IsViewable || gdk.allocatedWidth(widget) != attributes.width ||
        gdk.allocatedHeight(widget) != attributes.height)
        return false;
    // GTK may map a window at a size of a few pixels and give it its own
    // only afterwards: laid out means its content has the room it asks for.
    const wxSize client = topLevel.GetClientSize();
    const wxSize wanted = topLevel.GetSizer() != nullptr ? topLevel.GetSizer()->GetMinSize() : wxSize(1, 1);
    return client.x >= wanted.x && client.y >= wanted.y;
}

} // namespace qel
