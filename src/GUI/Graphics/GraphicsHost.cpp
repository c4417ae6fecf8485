#include "GUI/Graphics/GraphicsHost.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/frame.h>

namespace qel {

namespace {

IGraphicsHost* installedHost = nullptr;

// wx attribute codes, spelt out: the list is fixed for the program.
constexpr int kAttributes[] = {
    WX_GL_RGBA,
    WX_GL_MAJOR_VERSION, 4,
    WX_GL_MINOR_VERSION, 3,
    WX_GL_DOUBLEBUFFER,
    WX_GL_SAMPLE_BUFFERS, 0,
    WX_GL_DEPTH_SIZE, 16,
    0,
};

} // namespace

void SetGraphicsHost(IGraphicsHost* host) noexcept
{
    installedHost = host;
}

IGraphicsHost& GetGraphicsHost()
{
    if (!installedHost)
        throw Error("No graphics host is set.");
    return *installedHost;
}

IGraphicsHost* FindGraphicsHost() noexcept
{
    return installedHost;
}

const int* GetDefaultGLAttributeList() noexcept
{
    return kAttributes;
}

SharedGLContextHost::SharedGLContextHost(const int* attributes)
    : attributes_(attributes)
{
    if (!wxGLCanvas::IsDisplaySupported(attributes_))
        throw Error("The display offers no OpenGL canvas with the program's attributes.");
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString());
    canvas_ = new wxGLCanvas(frame_, wxID_ANY, attributes_, wxDefaultPosition, wxDefaultSize, 0, "GLCanvas");
    // GTK gives a window its drawable only when it is realised, which showing
    // does; hidden again, the canvas keeps it for the whole run.
    frame_->Show();
    frame_->Hide();
    context_ = std::make_unique<wxGLContext>(canvas_);
    if (!context_->IsOK() || !context_->SetCurrent(*canvas_)) {
        context_.reset();
        frame_->Destroy();
        throw Error("The shared OpenGL context could not be created.");
    }
}

SharedGLContextHost::~SharedGLContextHost()
{
    // The engine's objects are freed while their context still exists.
    context_->SetCurrent(*canvas_);
    Graphics::Unload();
    context_.reset();
    frame_->Destroy();
}

bool SharedGLContextHost::MakeCurrent(wxGLCanvas& canvas)
{
    // A window that is not shown may not be realised yet (no drawable);
    // making a context current on it would fail.
    return context_->SetCurrent(canvas.IsShownOnScreen() ? canvas : *canvas_);
}

bool SharedGLContextHost::MakeCurrentOffScreen()
{
    return context_->SetCurrent(*canvas_);
}

} // namespace qel
