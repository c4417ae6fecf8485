#pragma once

// Before wx/glcanvas.h: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsHost.hpp"

#include "SDX/Base/Vector.hpp"

#include <wx/glcanvas.h>
#include <wx/timer.h>

#include <chrono>

namespace qel {

// Base of OpenGL windows that draw a whole frame themselves, on the shared
// context of the graphics host. Each paint measures the time since the
// previous one, sets the viewport to the window and calls Draw; the frame is
// flushed always and swapped only when Draw says it is complete.
//
// The window owns a timer (identifier 1) whose ticks repaint it; nothing
// starts it here, so subclasses repaint through Refresh unless they start
// it. Sizes are physical pixels (client size times the content scale).
// GUI thread only.
class GraphicsWindow : public wxGLCanvas {
public:
    explicit GraphicsWindow(wxWindow* parent);
    ~GraphicsWindow() override;

    GraphicsWindow(const GraphicsWindow&) = delete;
    GraphicsWindow& operator=(const GraphicsWindow&) = delete;

    // Draws one frame; dt is the time in seconds since the previous paint
    // (since construction for the first). True swaps the buffers. The base
    // draws nothing and returns false.
    virtual bool Draw(double dt);

    // The client size in physical pixels.
    Vector<float, 2> GetClientSizeF() const;

protected:
    wxTimer& GetTimer() noexcept { return timer_; }
    // Clears the frame to a window colour (opaque), so a canvas blends into
    // the dialog or page around it.
    static void ClearTo(const wxColour& colour);

private:
    void OnTimer(wxTimerEvent& event);
    void OnPaint(wxPaintEvent& event);

    wxTimer timer_;
    std::chrono::steady_clock::time_point lastFrameTime_;
};

} // namespace qel
