#pragma once

// libepoxy before any other OpenGL header (wx/glcanvas.h includes GL/gl.h).
#include "SDX/Graphics/GL.hpp"

#include <wx/glcanvas.h>

#include <memory>

class wxFrame;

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
    // that is not on screen has no drawable yet (GTK realises windows when
    // they are shown), so the host uses one of its own: such windows draw
    // only into off-screen canvases. False when the context could not be
    // made current: the caller skips its drawing.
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

// The program's OpenGL attribute list: RGBA, OpenGL 4.3, double buffer, no
// multisampling, 16-bit depth.
const int* GetDefaultGLAttributeList() noexcept;

// The host of a wx program: a start-up frame with a canvas that is realised
// (shown once, then hidden) and kept for the whole run, the shared context
// created on that canvas and made current, and the context's end. Owners
// load the engine (qel::Graphics::Load) once the context is current; the
// destructor unloads it while the context still exists, then destroys the
// context and the start-up frame.
//
// Requires a running wx GUI (wxEntryStart or a wxApp); throws qel::Error when
// the canvas or the context cannot be made.
class SharedGLContextHost final : public IGraphicsHost {
public:
    explicit SharedGLContextHost(const int* attributes = GetDefaultGLAttributeList());
    ~SharedGLContextHost() override;

    const int* GetGLAttributeList() const noexcept override { return attributes_; }
    wxGLContext& GetSharedGLContext() noexcept override { return *context_; }
    bool MakeCurrent(wxGLCanvas& canvas) override;
    bool MakeCurrentOffScreen() override;

    // The always-realised canvas that windows off screen draw through.
    wxGLCanvas& GetStartupCanvas() noexcept { return *canvas_; }

private:
    const int* attributes_;
    wxFrame* frame_ = nullptr;     // owned through wx: destroyed by the destructor
    wxGLCanvas* canvas_ = nullptr; // child of frame_
    std::unique_ptr<wxGLContext> context_;
};

} // namespace qel
