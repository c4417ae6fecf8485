/*
 * Measures the room a top-level window has on its screen and shrinks a content window's minimum so
 * the whole window fits. FitContentToScreen sets the content to full, asks SpareRoomOnScreen
 * (RoomOnScreen less the sizer's minimum), then scales.
 */
#include "GUI/ScreenFit.hpp"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace qel {

wxSize RoomOnScreen(const wxTopLevelWindow& window)
{
    // A hidden window with a parent has no place yet, so its parent's screen is used.
    const wxWindow* placed = window.IsShown() || window.GetParent() == nullptr ? &window : window.GetParent();
    const int index = wxDisplay::GetFromWindow(placed);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    // wxGTK counts the manager's frame in a top-level window's size, once
    // known for windows of this kind.
    wxSize frame = window.GetSize() - window.GetClientSize();
    if (frame.y <= 0)
        frame.y = window.GetCharHeight() * 3 / 2;
    frame.x = std::max(frame.x, 0);
    return {std::max(0, area.width - frame.x), std::max(0, area.height - frame.y)};
}

wxSize SpareRoomOnScreen(const wxTopLevelWindow& window)
{
    wxSizer* sizer = window.GetSizer();
    return RoomOnScreen(window) - (sizer != nullptr ? sizer->GetMinSize() : wxSize(0, 0));
}

wxSize FitContentToScreen(wxTopLevelWindow& window, wxWindow& content, wxSize full, wxSize least)
{
    wxSizer* sizer = window.GetSizer();
    if (sizer == nullptr)
        return content.GetMinSize();
    // Full first, so the sizer's minimum and thus the spare room are measured against full.
    content.SetMinSize(full);
    // The content's room: full and what the rest of the window leaves.
    const wxSize room = full + SpareRoomOnScreen(window);
    // E.g. full 800x600 with spare -100x-300: room 700x300, factor min(1, 0.875, 0.5) = 0.5,
    // fitted 400x300 unless least is larger.
    const double factor =
        std::min({1.0, static_cast<double>(room.x) / full.x, static_cast<double>(room.y) / full.y});
    const wxSize fitted(std::max(least.x, static_cast<int>(full.x * factor)),
                        std::max(least.y, static_cast<int>(full.y * factor)));
    content.SetMinSize(fitted);
    sizer->SetSizeHints(&window);
    return fitted;
}

} // namespace qel
