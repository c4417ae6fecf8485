#pragma once

// Which window a message box, a file chooser or a small question dialog is
// shown over. The owner decides where the window manager puts the box and
// what it keeps together: a box owned by the main frame while a modal sheet
// is open can fall behind that sheet at its first click, and the sheet then
// looks alive while it ignores every click (its owner waits for a box the
// user no longer sees, and which is not in the task bar either).
//
// So every box and chooser takes its parent from DialogOwner, and nowhere
// else: ShowMessageBox, the project prompts and the save chooser call it for
// their callers, and the few toolkit dialogs made directly (file choosers,
// text entry) pass DialogOwner(...) as their parent. A source check of the
// test suite keeps it that way.
//
// GUI thread only.

class wxWindow;

namespace qel {

// The window the user is working in, in this order:
//   1. the topmost modal dialog on the screen (the one whose ShowModal began
//      last, see TopmostModalDialog), whatever near says: while it runs, no
//      other window takes a click;
//   2. the active top-level window: a box that comes from the background
//      (a device, a queued report message) goes where the user is;
//   3. the top-level window of near, when it is on the screen (the program
//      is not the active application);
//   4. the application's main window, when it is on the screen.
// A window that is hidden (the start-up frame that is never shown), on its
// way out, or the splash screen (which closes itself) owns nothing. Null
// when no window qualifies: the box then stands on its own.
//
// The splash is kept above every window until it closes itself, so it would
// cover a dialog shown meanwhile (the first start's news, a project that
// cannot be opened), while the window under it ignores every click: every
// modal dialog closes the splash as its ShowModal begins (CloseSplashScreens).
// It also gets its client size requested there (RequestClientSizeBeforeShow),
// so that a first dialog maps whole.
wxWindow* DialogOwner(wxWindow* near = nullptr);

// Takes every splash screen off the screen now and destroys it once the
// loop is idle.
void CloseSplashScreens();

// Step 1 alone: the topmost modal dialog on the screen, or null. Modal is
// what runs a modal loop now: the program keeps the stack of modal dialogs
// with a wxModalDialogHook of its own (a dialog enters it when its
// ShowModal begins and leaves when it returns), so the one shown last
// stands on top, whoever made it.
wxWindow* TopmostModalDialog();

// The owner of a message box: the topmost of the stack also when it is a
// box that the toolkit runs in a loop of its own (GTK's message box), which
// no rule that looks at wx's windows can see (wx never shows it itself, and
// takes no such box as a parent: set it on the new box after construction);
// else DialogOwner(near). A box shown while a box stands goes over that box,
// not over the sheet below it.
wxWindow* MessageBoxOwner(wxWindow* near = nullptr);

// Whether owner is a box that the toolkit runs in its own loop (see above).
bool IsToolkitRunBox(const wxWindow* owner);

} // namespace qel
