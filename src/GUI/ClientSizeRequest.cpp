#include "GUI/ClientSizeRequest.hpp"

#include <wx/toplevel.h>

#include <dlfcn.h>

namespace qel {

void RequestClientSizeBeforeShow(wxTopLevelWindow& window)
{
#ifdef __WXGTK__
    if (window.IsShown() || window.HasFlag(wxRESIZE_BORDER))
        return;
    // The client area wx made inside the window: none in a window that GTK
    // builds itself.
    void* clientArea = window.m_wxwindow;
    if (clientArea == nullptr)
        return;
    // Taken from the toolkit the program runs on: the build needs no GTK
    // development files.
    using SetSizeRequest = void (*)(void* widget, int width, int height);
    static const auto setSizeRequest =
        reinterpret_cast<SetSizeRequest>(::dlsym(RTLD_DEFAULT, "gtk_widget_set_size_request"));
    if (setSizeRequest == nullptr)
        return;
    const wxSize client = window.GetClientSize();
    if (client.x > 0 && client.y > 0)
        setSizeRequest(clientArea, client.x, client.y);
#else
    (void)window;
#endif
}

} // namespace qel
