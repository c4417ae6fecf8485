#pragma once

class wxWindow;

namespace qel {

// Whether a top-level window stands on the screen where the window manager
// placed it, laid out at the size it got there: the X server shows it
// (asked of the server itself), GTK's allocation is the window's size on
// the server, and that leaves its sizer the room it asks for. wx counts a frame shown from Show on, and GTK counts it
// mapped from its own show request; under a window manager the server maps
// it only after the manager has placed it (wx asks GTK to show it only once
// the manager has told its border sizes), and GTK gives it its size only
// after the server's configure notice. A box centred on the window before
// then is centred on a window of no size, at no place: GTK and the manager
// put it at the screen's top-left.
//
// GUI thread only. True also where the answer cannot be had (not X11):
// there nothing better than wx's word is known.
bool IsLaidOutOnScreen(const wxWindow& topLevel);

} // namespace qel
