#pragma once

// A dialog that cannot be resized (no wxRESIZE_BORDER: every dialog of the
// program) is mapped by GTK at the size its client area requests, and wxGTK renews that request only when a size it is given
// changes the window's outer size. Before the window manager has told wx
// its frame, which wx learns from the first decorated window it shows that
// is not maximised (the main frame is shown maximised at once, so the first
// dialog of a run is that window), wx counts the frame as nothing: a dialog
// whose client size is made equal to the size it was created with (wx's
// default dialog size, 400 x 400 on a 1024 x 600 screen) keeps the request
// it had when it was created, 1 x 1, and the user gets a modal dot that
// takes every click of the program away. A later dialog, with the frame
// known, is whole.
//
// GUI thread only.

class wxTopLevelWindow;

namespace qel {

// Makes the client area's size request of a window not shown yet the client
// size wx holds for it (what its sizer or SetClientSize gave it), so that it
// maps at that size whatever wx knew of the frame. Nothing for a window that
// is shown, that can be resized (GTK maps it at the size wx sets), or that
// the toolkit makes whole itself (a message box, a file chooser). Every
// modal dialog gets it as its ShowModal begins (a modal-dialog hook of
// DialogOwner.cpp); a window shown modelessly calls it before its first show.
void RequestClientSizeBeforeShow(wxTopLevelWindow& window);

} // namespace qel
