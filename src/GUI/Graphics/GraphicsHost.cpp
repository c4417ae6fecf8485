#include "GUI/Graphics/GraphicsHost.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <dlfcn.h>

#include <thread>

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

// GTK gives a widget its X window when it is realised, which mapping does;
// wx offers no way to realise a window without showing it, so GTK's own
// call is taken from the toolkit the program already runs on. Realising a
// widget realises its parents (the frame gets an X window too) and maps
// nothing: no window manager ever sees the frame.
bool RealiseWithoutShowing(wxWindow& window)
{
    using Realise = void (*)(void* widget);
    static const auto realise = reinterpret_cast<Realise>(::dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
    if (realise == nullptr || window.GetHandle() == nullptr)
        return false;
    realise(window.GetHandle());
    return true;
}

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

SharedGLContextHost::SharedGLContextHost(const int* attributes, std::chrono::milliseconds realiseTimeout)
    : attributes_(attributes)
{
    if (!wxGLCanvas::IsDisplaySupported(attributes_))
        throw Error("The display offers no OpenGL canvas with the program's attributes.");
    auto* frame = new wxFrame(nullptr, wxID_ANY, wxString());
    frame_ = frame;
    // Never a dialog's parent, and never closed by anyone but this host.
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_TRANSIENT);
    frame->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        if (event.CanVeto())
            event.Veto();
        else
            event.Skip();
    });
    canvas_ = new wxGLCanvas(frame, wxID_ANY, attributes_, wxDefaultPosition, wxDefaultSize, 0, "GLCanvas");

    // The context is made current only once the canvas has its X window;
    // the toolkit may need its events handled before it has one.
    RealiseWithoutShowing(*canvas_);
    const auto end = std::chrono::steady_clock::now() + realiseTimeout;
    while (canvas_->GetXWindow() == 0 && std::chrono::steady_clock::now() < end) {
        if (wxTheApp != nullptr)
            wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        RealiseWithoutShowing(*canvas_);
    }
    if (canvas_->GetXWindow() == 0) {
        frame->Destroy();
        throw Error(fmt::format("The OpenGL start-up canvas got no window from the display within {} ms.",
                                realiseTimeout.count()));
    }
    context_ = std::make_unique<wxGLContext>(canvas_);
    if (!context_->IsOK() || !context_->SetCurrent(*canvas_)) {
        context_.reset();
        frame->Destroy();
        throw Error("The shared OpenGL context could not be created.");
    }
}

SharedGLContextHost::~SharedGLContextHost()
{
    // The engine's objects are freed while their context still exists; a
    // canvas the toolkit already destroyed can no longer carry it.
    if (canvas_ && context_->SetCurrent(*canvas_))
        Graphics::Unload();
    context_.reset();
    if (frame_)
        frame_->Destroy();
}

bool SharedGLContextHost::MakeCurrent(wxGLCanvas& canvas)
{
    // A window without its X window yet (not realised: hidden, or shown
    // but not yet mapped by the window manager) cannot carry the context.
    if (canvas.IsShownOnScreen() && canvas.GetXWindow() != 0)
        return context_->SetCurrent(canvas);
    return MakeCurrentOffScreen();
}

bool SharedGLContextHost::MakeCurrentOffScreen()
{
    return canvas_ && context_->SetCurrent(*canvas_);
}

} // namespace qel
