#include "GUI/MessageBox.hpp"

#include "GUI/DialogOwner.hpp"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <deque>
#include <mutex>

namespace qel {
namespace {

struct QueuedBox {
    wxString message;
    wxString caption;
    long style;
};

std::mutex queueMutex;
std::deque<QueuedBox> queue; // guarded by queueMutex
bool showingQueued = false;  // GUI thread only

// Shows the queued boxes in order until none is left. Called again from
// the loop of a box it shows (a box queued meanwhile), it leaves that box
// to the call already showing.
void ShowQueuedBoxes()
{
    if (showingQueued)
        return;
    showingQueued = true;
    for (;;) {
        QueuedBox box;
        {
            const std::lock_guard lock(queueMutex);
            if (queue.empty())
                break;
            box = std::move(queue.front());
            queue.pop_front();
        }
        ShowMessageBox(box.message, box.caption, box.style);
    }
    showingQueued = false;
}

} // namespace

wxString MessageBoxCaption(const wxString& caption)
{
    wxString trimmed = caption;
    trimmed.Trim(true).Trim(false);
    // wxGTK sets no title at all on a box whose caption is the toolkit's
    // default: to the user it is a box without one.
    if (trimmed.empty() || caption == wxASCII_STR(wxMessageBoxCaptionStr))
        return "Sondrake";
    return caption;
}

int ShowMessageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent)
{
    // wxMessageBox's own steps, with the owner set as the box's parent: a
    // box that GTK runs in its own loop is no parent wx would take (it
    // picks another window instead), so it is set on the made box, whose
    // window GTK makes over its parent's inside ShowModal.
    if ((style & wxICON_NONE) == 0 && (style & wxICON_MASK) == 0)
        style |= (style & wxYES) != 0 ? wxICON_QUESTION : wxICON_INFORMATION;
    wxWindow* owner = MessageBoxOwner(parent);
    wxMessageDialog box(owner, message, MessageBoxCaption(caption), style);
    if (owner != nullptr && box.GetParent() != owner)
        box.SetParent(owner);
    switch (box.ShowModal()) {
    case wxID_OK: return wxOK;
    case wxID_YES: return wxYES;
    case wxID_NO: return wxNO;
    case wxID_HELP: return wxHELP;
    default: return wxCANCEL;
    }
}

void QueueMessageBox(const wxString& message, const wxString& caption, long style)
{
    if (wxTheApp == nullptr)
        return;
    {
        const std::lock_guard lock(queueMutex);
        // Copied whole: a wxString may share its buffer with the caller's.
        queue.push_back({wxString(message.wc_str()), wxString(caption.wc_str()), style});
    }
    wxTheApp->CallAfter([] { ShowQueuedBoxes(); });
}

} // namespace qel
