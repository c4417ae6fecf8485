#pragma once

#include <wx/panel.h>
#include <wx/scrolwin.h>

namespace qel {

// In a panel that scrolls, the mouse wheel scrolls the panel. A choice, combo
// box, slider or spin control inside it takes the wheel for its value only
// while it has the keyboard focus: the toolkit turns every notch that passes
// over such a control into a new value, so the user scrolling through the
// panel changed settings (a result unit, a compensation table) with nothing
// on screen saying so.
//
// Each scrolled panel that holds controls calls this once when it is made;
// it holds for the controls made inside it later too, and ends when the
// panel is destroyed. One process-wide event filter serves every panel so
// registered; it is installed while at least one such panel lives.
//
// Easy to break: the filter must see the wheel event before the control's
// native handler does (it does: the toolkit asks wx first and runs its own
// handling only for an event wx left unprocessed). A control that composes
// several native widgets counts as focused when any part of it is.
void ScrollPanelByWheel(wxScrolled<wxPanel>& panel);

// Whether the wheel over this window changes its value when it is not
// stopped: choices and combo boxes, sliders, spin controls and spin buttons.
bool TakesWheelForValue(const wxWindow& window);

} // namespace qel
