#pragma once

// What the sheet's device pages share: the row they open with (a label and
// a read-only choice that fills the rest of the width, 8 pixels from every
// edge), and the sheet growing when a page hosts a larger panel.

#include <wx/string.h>

class wxBoxSizer;
class wxComboBox;
class wxWindow;

namespace qel {

// Adds the row to the page's vertical sizer and returns its empty choice.
wxComboBox* AddChoiceRow(wxWindow* page, wxBoxSizer* column, const wxString& label);

// Call once the page, laid out at the size the sheet gave it, hosts another
// panel. The sheet is sized when it is built, and its book has a minimum
// size that its sizer takes as it stands, whatever the pages ask for; a
// larger panel would be cut off at the page's edge (or squeezed to a
// sliver), and the user cannot resize the sheet. So the top-level window
// the page sits in grows by what the page misses: never smaller than it
// was (switching back and forth does not make it jump), never beyond the
// screen's work area, and moved back onto it when growing pushed it off.
// A page of a notebook has its size only once the sheet shows: before that,
// the sheet passes its book (sized by its layout) instead. GUI thread only.
void GrowSheetToFit(wxWindow& page);

// Lays the page's content out at the page's size, or at what the content
// needs where that is more. For a page that has just taken a larger panel:
// the sheet grows for it (above), but GTK hands the page its new size only
// some time later, and laid out in the old size the panel's controls would
// be squeezed below their minimum (GTK complains, and draws a spin control
// a few pixels high) until then. The page is laid out again at its own size
// when that arrives. GUI thread only.
void LayoutWithinItsMinimum(wxWindow& page);

} // namespace qel
