#pragma once

// libepoxy before any other OpenGL header (wx/glcanvas.h includes GL/gl.h).
#include "SDX/Graphics/GL.hpp"

#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/weakref.h>

#include <chrono>
#include <memory>

namespace qel {

// What every OpenGL window takes from the application: the attribute list
// its canvas is created with, and the one context of the process, which all
// windows share (textures, buffers, shaders and fonts live in it).
//
// Set once at start-up, before the first OpenGL window exists, and kept until
// the last one is gone. GUI thread only.
class IGraphicsHost {
public:
    virtual ~IGraphicsHost() = default;

    // Zero-terminated wx attribute codes for the wxGLCanvas constructor.
    virtual const int* GetGLAttributeList() const noexcept = 0;
    virtual wxGLContext& GetSharedGLContext() noexcept = 0;
    // Makes the shared context current for drawing into canvas. A window
    // that has no X window yet (GTK realises a window when it is mapped, and
    // under a window manager that comes some time after Show) uses the
    // host's own drawable instead: such windows draw only into off-screen
    // canvases. False when the context could not be made current: the
    // caller skips its drawing.
    virtual bool MakeCurrent(wxGLCanvas& canvas) = 0;
    // Makes the shared context current on the host's own drawable, for work
    // that draws into no window: a window that is being destroyed releases
    // its elements' OpenGL objects this way, so that the context is never
    // left current on a drawable that is gone.
    virtual bool MakeCurrentOffScreen() = 0;

protected:
    IGraphicsHost() = default;
    IGraphicsHost(const IGraphicsHost&) = delete;
    IGraphicsHost& operator=(const IGraphicsHost&) = delete;
};

// Installs the process's host (not owned; null removes it).
void SetGraphicsHost(IGraphicsHost* host) noexcept;
// The installed host; raises qel::Error "No graphics host is set." without.
IGraphicsHost& GetGraphicsHost();
// The installed host or null, for destructors.
IGraphicsHost* FindGraphicsHost() noexcept;

// The program's OpenGL attribute list, the one every canvas and the shared
// context are made with: RGBA, OpenGL 4.3, double buffer, no multisampling,
// 16-bit depth. A canvas of another visual could not share the context
// under GLX.
const int* GetDefaultGLAttributeList() noexcept;

// The host of a wx program: a start-up frame with a canvas that is realised
// without ever being shown and kept for the whole run, the shared context
// created on that canvas and made current, and the context's end. Owners
// load the engine (qel::Graphics::Load) once the context is current; the
// destructor unloads it while the context still exists, then destroys the
// context and the start-up frame.
//
// Easy to break: the start-up frame must never be shown. Under a window
// manager wx shows a frame late (once the manager has told its border
// sizes), so a frame shown and hidden again at start-up appears later as an
// empty window over the program, and the user who closes it takes the
// shared canvas with it. The frame is therefore only realised, refuses to
// close, is never a dialog's parent, and once it is gone anyway (the toolkit
// ends) nothing is made current on its canvas again.
//
// Requires a running wx GUI (wxEntryStart or a wxApp); throws qel::Error when
// the canvas gets no X window within realiseTimeout or the context cannot be
// made.
class SharedGLContextHost final : public IGraphicsHost {
public:
    static constexpr std::chrono::milliseconds kDefaultRealiseTimeout{10000};

    explicit SharedGLContextHost(const int* attributes = GetDefaultGLAttributeList(),
                                 std::chrono::milliseconds realiseTimeout = kDefaultRealiseTimeout);
    ~SharedGLContextHost() override;

    const int* GetGLAttributeList() const noexcept override { return attributes_; }
    wxGLContext& GetSharedGLContext() noexcept override { return *context_; }
    bool MakeCurrent(wxGLCanvas& canvas) override;
    bool MakeCurrentOffScreen() override;

    // The always-realised canvas that windows off screen draw through.
    wxGLCanvas& GetStartupCanvas() noexcept { return *canvas_; }
    // The hidden frame that holds it (for tests: it must never be mapped).
    wxFrame* GetStartupFrame() const noexcept { return frame_; }

private:
    const int* attributes_;
    wxWeakRef<wxFrame> frame_;     // owned through wx: destroyed by the destructor
    wxWeakRef<wxGLCanvas> canvas_; // child of frame_; null once the toolkit destroyed it
    std::unique_ptr<wxGLContext> context_;
};

} // namespace qel
