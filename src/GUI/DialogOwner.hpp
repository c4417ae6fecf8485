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
//   1. the topmost modal dialog on the screen (the one that the others own,
//      directly or through their children), whatever near says: while it
//      runs, no other window takes a click;
//   2. the active top-level window: a box that comes from the background
//      (a device, a queued report message) goes where the user is;
//   3. the top-level window of near, when it is on the screen (the program
//      is not the active application);
//   4. the application's main window, when it is on the screen.
// A window that is hidden (the start-up frame that is never shown), on its
// way out, or the splash screen (which closes itself) owns nothing. Null
// when no window qualifies: the box then stands on its own.
wxWindow* DialogOwner(wxWindow* near = nullptr);

// Step 1 alone: the topmost modal dialog on the screen, or null.
wxWindow* TopmostModalDialog();

} // namespace qel
