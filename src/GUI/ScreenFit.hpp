#pragma once

// Dialogs whose content asks for a large minimum (a camera preview, a
// drawing area) still fit a small screen: a netbook's 1024 x 600, or a
// desktop scaled to 200 % (GDK_SCALE=2), where a 1280 x 1024 screen is 640 x
// 512 logical pixels. A window larger than the screen's work area is cut to
// it by the window manager, and GTK then lays its content out below the
// content's minimum: the buttons at the bottom are drawn a few pixels high
// and GTK warns about every widget it could not fit.

#include <wx/gdicmn.h>

class wxTopLevelWindow;
class wxWindow;

namespace qel {

// The room a top-level window has on the screen it stands on (before it is
// shown: its parent's screen, else the first): the screen's work area less
// the window manager's frame around the window. wx knows that frame once a
// window of the same kind has been shown; until then a title bar one and a
// half lines of text high is assumed. GUI thread only.
wxSize RoomOnScreen(const wxTopLevelWindow& window);

// How much room the screen leaves beside and below window's whole minimum
// as its sizer asks for it now (RoomOnScreen less that minimum): negative
// where the window would not fit, by as much as it would not. For a window
// whose content can make do with less in either direction (a picture area
// beside a panel of fixed width). GUI thread only.
wxSize SpareRoomOnScreen(const wxTopLevelWindow& window);

// Lowers the minimum size of content (a window inside window, laid out by
// window's sizer, that takes what room there is: a preview, a drawing area)
// from full until the window's whole minimum fits RoomOnScreen, keeping
// full's proportions, never below least; then makes the sizer's minimum the
// window's minimum and size (wxSizer::SetSizeHints). Content keeps full
// where the screen has room for it. Returns content's minimum size. Call
// once the window's content is built, before it is shown. GUI thread only.
wxSize FitContentToScreen(wxTopLevelWindow& window, wxWindow& content, wxSize full, wxSize least);

} // namespace qel
