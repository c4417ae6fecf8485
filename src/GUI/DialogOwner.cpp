#include "GUI/DialogOwner.hpp"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/splash.h>
#include <wx/toplevel.h>

namespace qel {
namespace {

bool CanOwn(const wxWindow* window)
{
    return window != nullptr && window->IsTopLevel() && window->IsShown() && !window->IsBeingDeleted() &&
           dynamic_cast<const wxSplashScreen*>(window) == nullptr;
}

wxWindow* OwnerOf(wxWindow* window)
{
    if (window == nullptr)
        return nullptr;
    wxWindow* top = wxGetTopLevelParent(window);
    return CanOwn(top) ? top : nullptr;
}

bool IsModalOnScreen(const wxWindow* window)
{
    const auto* dialog = dynamic_cast<const wxDialog*>(window);
    return dialog != nullptr && dialog->IsModal() && CanOwn(dialog);
}

} // namespace

wxWindow* TopmostModalDialog()
{
    // A dialog opened from another modal dialog is owned by it (through this
    // function, or as the child of one of its pages): the topmost is the one
    // with the most modal dialogs above it in its chain of parents. Of two
    // unrelated ones the later made wins: it was made to be shown over the
    // other.
    wxWindow* topmost = nullptr;
    int topmostDepth = -1;
    for (wxWindow* window : wxTopLevelWindows) {
        if (!IsModalOnScreen(window))
            continue;
        int depth = 0;
        for (const wxWindow* parent = window->GetParent(); parent != nullptr; parent = parent->GetParent())
            if (IsModalOnScreen(parent))
                ++depth;
        if (depth >= topmostDepth) {
            topmost = window;
            topmostDepth = depth;
        }
    }
    return topmost;
}

wxWindow* DialogOwner(wxWindow* near)
{
    if (wxWindow* modal = TopmostModalDialog())
        return modal;
    if (wxWindow* active = OwnerOf(wxGetActiveWindow()))
        return active;
    if (wxWindow* own = OwnerOf(near))
        return own;
    if (wxTheApp != nullptr)
        return OwnerOf(wxTheApp->GetTopWindow());
    return nullptr;
}

} // namespace qel
