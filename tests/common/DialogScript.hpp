#pragma once

// Answers the modal dialogs of the code under test from a script, so that
// no test ever waits for a person: every modal dialog (message boxes, file
// and folder choosers, the program's own dialogs) reaches the hook before it
// shows. A scripted dialog is answered without being shown; one that no
// entry matches is answered with the fallback (Cancel unless a test says
// otherwise) and recorded, so a test sees what it did not expect. A message
// box without a title on the screen fails the test that met it. Install one
// per test, on the GUI thread.
//
// Titles are the ones the user sees, not the caption a caller passed: GTK's
// message box is made inside ShowModal, after this hook, and wx leaves the
// toolkit's default caption ("Message") off it, so such a box has no title
// on the screen whatever GetTitle answers. A box answered without showing is
// judged by that rule; one shown through Inspect by the title the X server
// holds for its window (and DialogScriptTest holds the rule against it).

#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>


namespace sondrake::test {

struct ShownDialog {
    std::string title;   // the title on the screen (see above)
    std::string message; // a message box's text, a file dialog's message
    long style = 0;      // a message box's style bits (wxICON_WARNING, ...)
    int answer = 0;      // what the script answered
    bool scripted = false;
};

class DialogScript final : public wxModalDialogHook {
public:
    // Takes the dialog (its real class reachable by dynamic_cast) and gives
    // the answer ShowModal returns.
    using Action = std::function<int(wxDialog& dialog)>;

    DialogScript();
    ~DialogScript() override;
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    // A dialog matches a key when its title or message equals it, or its
    // message contains it. Entries are tried in the order added.
    void Answer(std::string key, int answer);
    // A file or folder chooser is shown, given the path and accepted (the
    // native chooser reports its path only after a real answer). The path
    // of an open dialog must exist.
    void ChoosePath(std::string key, std::string path, int answer = wxID_OK);
    void Script(std::string key, Action action);
    // A matching dialog shows and runs its own loop (a dialog that ends
    // itself, or one the test drives from CallAfter); it is recorded with
    // the answer its loop gave.
    void LetShow(std::string key);
    // A matching dialog is shown for real; once the X server shows its
    // window, onScreen runs with it (inside its loop: its owner, title and
    // placement are what the user has before him), the title the server
    // holds is recorded, and the dialog is answered with answer as a person
    // would (a message box or chooser through GTK's own response).
    void Inspect(std::string key, std::function<void(wxDialog& dialog)> onScreen, int answer = wxID_OK);
    // Where a dialog stood while it showed: the window it was made over, and
    // the X window the server keeps it above.
    struct Owner {
        bool seen = false;
        wxWindow* parent = nullptr;
        unsigned long transientFor = 0;
    };
    // Inspects the matching dialog for where it stands (into, which must
    // outlive the script), then answers it.
    void InspectOwner(std::string key, Owner& into, int answer = wxID_CANCEL);
    // The answer to a dialog no entry matches.
    void SetFallback(int answer) noexcept { fallback_ = answer; }

    const std::vector<ShownDialog>& Shown() const noexcept { return shown_; }
    // The messages of the dialogs seen, in order.
    std::vector<std::string> Messages() const;
    void Clear() { shown_.clear(); }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    struct Inspection {
        std::string key;
        std::function<void(wxDialog&)> onScreen;
        int answer = 0;
    };

    void AcceptWithPath(wxDialog& dialog, const std::string& path);
    void InspectOnScreen(wxDialog& dialog, const Inspection& inspection, std::size_t shownIndex);

    struct PathEntry {
        std::string key;
        std::string path;
    };
    std::vector<PathEntry> paths_;
    struct Entry {
        std::string key;
        Action action;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> shownKeys_;
    std::vector<Inspection> inspections_;
    std::vector<std::unique_ptr<wxTimer>> timers_;
    std::vector<ShownDialog> shown_;
    std::vector<wxDialog*> showing_; // let through to show, until their Exit
    int fallback_;
};

// Ends a modal loop that the test (or a simulated action) failed to end,
// after ten seconds, with -7: a broken test then fails instead of waiting
// for a person.
class ModalGuard final {
public:
    explicit ModalGuard(wxDialog& dialog)
    {
        timer_.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent&) {
            if (dialog.IsModal())
                dialog.EndModal(-7);
        });
        timer_.StartOnce(10000);
    }

private:
    wxTimer timer_;
};

// Runs dialog modally (let through dialogs) and, once the X server shows
// it, calls what from inside its loop; the dialog ends with wxID_OK when
// done() holds (a queued box has come and gone), unless what() ended it,
// or after ten seconds with -7. For what a window does while a modal sheet stands open.
int ShowModalWhile(DialogScript& dialogs, wxDialog& dialog, const std::function<void()>& what,
                   const std::function<bool()>& done);

} // namespace sondrake::test
