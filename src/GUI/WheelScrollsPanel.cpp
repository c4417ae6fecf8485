#include "GUI/WheelScrollsPanel.hpp"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <vector>

namespace qel {

namespace {

// The filter of every registered panel. Panels are few and the filter looks
// at wheel events only, so a plain list is walked.
class WheelFilter final : public wxEventFilter {
public:
    struct Panel {
        wxWindow* window;
        int rotation = 0; // of the wheel, not yet a whole notch
    };

    WheelFilter() { wxEvtHandler::AddFilter(this); }
    ~WheelFilter() override { wxEvtHandler::RemoveFilter(this); }
    WheelFilter(const WheelFilter&) = delete;
    WheelFilter& operator=(const WheelFilter&) = delete;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() != wxEVT_MOUSEWHEEL)
            return Event_Skip;
        auto* control = dynamic_cast<wxWindow*>(event.GetEventObject());
        if (control == nullptr || !TakesWheelForValue(*control) || HasFocus(*control))
            return Event_Skip;
        for (wxWindow* up = control->GetParent(); up != nullptr && !up->IsTopLevel(); up = up->GetParent()) {
            const auto found = std::find_if(panels_.begin(), panels_.end(),
                                            [up](const Panel& panel) { return panel.window == up; });
            if (found != panels_.end()) {
                ScrollBy(*found, static_cast<const wxMouseEvent&>(event));
                return Event_Processed;
            }
        }
        return Event_Skip;
    }

    void Add(const Panel& panel) { panels_.push_back(panel); }
    // Whether any panel is left.
    bool Remove(const wxWindow* window)
    {
        std::erase_if(panels_, [window](const Panel& panel) { return panel.window == window; });
        return !panels_.empty();
    }

private:
    // As the wheel over the panel's own background scrolls it: lines per
    // notch, parts of a notch kept until they make one. Through the
    // window's own line scrolling, which moves the toolkit's scroll bar
    // as its native wheel handling does.
    static void ScrollBy(Panel& panel, const wxMouseEvent& wheel)
    {
        if (wheel.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || wheel.GetWheelDelta() <= 0)
            return;
        panel.rotation += wheel.GetWheelRotation();
        const int notches = panel.rotation / wheel.GetWheelDelta();
        panel.rotation -= notches * wheel.GetWheelDelta();
        // A notch up (positive) goes back towards the top.
        if (notches != 0)
            panel.window->ScrollLines(-notches * std::max(wheel.GetLinesPerAction(), 1));
    }

    static bool HasFocus(const wxWindow& control)
    {
        const wxWindow* focus = wxWindow::FindFocus();
        return focus != nullptr && (focus == &control || control.IsDescendant(const_cast<wxWindow*>(focus)));
    }

    std::vector<Panel> panels_;
};

// Alive while a registered panel lives; GUI thread only.
WheelFilter* filter = nullptr;

} // namespace

bool TakesWheelForValue(const wxWindow& window)
{
    const wxWindow* w = &window;
    return dynamic_cast<const wxChoice*>(w) != nullptr || dynamic_cast<const wxComboBox*>(w) != nullptr ||
           dynamic_cast<const wxSlider*>(w) != nullptr || dynamic_cast<const wxSpinCtrlBase*>(w) != nullptr ||
           dynamic_cast<const wxSpinButton*>(w) != nullptr;
}

void ScrollPanelByWheel(wxScrolled<wxPanel>& panel)
{
    if (filter == nullptr)
        filter = new WheelFilter;
    wxWindow* window = &panel;
    filter->Add({window});
    panel.Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
        event.Skip();
        if (event.GetEventObject() != window || filter == nullptr)
            return;
        if (!filter->Remove(window)) {
            delete filter;
            filter = nullptr;
        }
    });
}

} // namespace qel
