#include "GUI/DialogOwner.hpp"

#include "GUI/ClientSizeRequest.hpp"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/splash.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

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

// Every dialog whose ShowModal runs now, in the order they began: wx's own
// dialogs and the boxes GTK runs in its own loop alike (a box is known to
// wx only as the object whose ShowModal runs; it never enters wx's list of
// windows, nor counts as modal or shown there).
//
// Registered while the program's static objects are made, before any other
// hook: wx asks the hooks registered last first, so a test's hook that
// answers a dialog without showing it keeps that dialog out of the stack
// (its Exit never comes then). A native chooser's ShowModal reaches the
// hooks twice, once through its base class: it stands twice, and leaves
// twice. A dialog destroyed while on the stack (never the case, as its
// ShowModal returns first) is passed over as gone.
class ModalStack final : public wxModalDialogHook {
public:
    static ModalStack& Get()
    {
        // Never destroyed: a dialog may end during the process's own end.
        static ModalStack* const stack = new ModalStack;
        return *stack;
    }

    // The dialogs on the stack, topmost first; gone ones left out.
    std::vector<wxDialog*> TopDown() const
    {
        std::vector<wxDialog*> dialogs;
        for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry)
            if (wxDialog* dialog = entry->get())
                dialogs.push_back(dialog);
        return dialogs;
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        if (dialog != nullptr)
            entries_.emplace_back(dialog);
        return wxID_NONE;
    }

    void Exit(wxDialog* dialog) override
    {
        const auto found = std::find_if(entries_.rbegin(), entries_.rend(),
                                        [dialog](const wxWeakRef<wxDialog>& entry) { return entry.get() == dialog; });
        if (found != entries_.rend())
            entries_.erase(std::next(found).base());
        std::erase_if(entries_, [](const wxWeakRef<wxDialog>& entry) { return entry.get() == nullptr; });
    }

private:
    ModalStack() { Register(); }

    std::vector<wxWeakRef<wxDialog>> entries_;
};

[[maybe_unused]] ModalStack& registered = ModalStack::Get();

// Readies the screen and a modal dialog as its ShowModal begins: closes the
// splash, which stays above all windows until its time is up and would cover
// the dialog, and requests the dialog's client size, without which a first
// dialog maps as a dot. Registered beside the stack, while the static
// objects are made, and never destroyed, as the stack.
class ModalShowPreparer final : public wxModalDialogHook {
public:
    ModalShowPreparer() { Register(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        CloseSplashScreens();
        if (dialog != nullptr)
            RequestClientSizeBeforeShow(*dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

// Registered for the whole process and never destroyed: wx empties its hook
// list at cleanup, after which a destructor's Unregister would fail. Made in
// static storage rather than on the heap, where nothing would point at it
// once wx let go of its list, so a leak checker saw it lost.
alignas(ModalShowPreparer) std::byte modalShowPreparerStorage[sizeof(ModalShowPreparer)];
[[maybe_unused]] ModalShowPreparer* const modalShowPreparer = ::new (modalShowPreparerStorage) ModalShowPreparer;

} // namespace

void CloseSplashScreens()
{
    std::vector<wxSplashScreen*> splashes;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* splash = dynamic_cast<wxSplashScreen*>(window); splash != nullptr && !splash->IsBeingDeleted())
            splashes.push_back(splash);
    for (wxSplashScreen* splash : splashes) {
        // Off the screen now; deleted once the loop is idle.
        splash->Hide();
        splash->Destroy();
    }
}

bool IsToolkitRunBox(const wxWindow* owner)
{
    // GTK's box: wx made the object, GTK made the window inside its
    // ShowModal (the handle lives only while it runs) and shows it.
    const auto* box = dynamic_cast<const wxMessageDialog*>(owner);
    return box != nullptr && !box->IsShown() && box->GetHandle() != nullptr && !box->IsBeingDeleted();
}

wxWindow* TopmostModalDialog()
{
    for (wxDialog* dialog : ModalStack::Get().TopDown())
        if (IsModalOnScreen(dialog))
            return dialog;
    return nullptr;
}

wxWindow* MessageBoxOwner(wxWindow* near)
{
    for (wxDialog* dialog : ModalStack::Get().TopDown()) {
        if (IsToolkitRunBox(dialog))
            return dialog;
        if (IsModalOnScreen(dialog))
            return dialog;
    }
    return DialogOwner(near);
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
