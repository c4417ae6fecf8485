#include "GUI/Graphics/GraphicsWindow.hpp"

#include "SDX/Graphics/Graphics.hpp"

#include <wx/dcclient.h>

namespace qel {

namespace {
constexpr int kTimerId = 1;
}

GraphicsWindow::GraphicsWindow(wxWindow* parent)
    : wxGLCanvas(parent, wxID_ANY, GetGraphicsHost().GetGLAttributeList(), wxDefaultPosition, wxDefaultSize, 0,
                 "GLCanvas")
    , timer_(this, kTimerId)
    , lastFrameTime_(std::chrono::steady_clock::now())
{
    GetGraphicsHost().MakeCurrent(*this);
    Bind(wxEVT_TIMER, &GraphicsWindow::OnTimer, this, kTimerId);
    Bind(wxEVT_PAINT, &GraphicsWindow::OnPaint, this);
}

GraphicsWindow::~GraphicsWindow()
{
    timer_.Stop();
    // The context must not stay current on a drawable that is about to go.
    if (IGraphicsHost* host = FindGraphicsHost())
        host->MakeCurrentOffScreen();
}

bool GraphicsWindow::Draw(double)
{
    return false;
}

void GraphicsWindow::ClearTo(const wxColour& colour)
{
    Graphics::Clear(colour.Red(), colour.Green(), colour.Blue(), std::uint8_t{255});
}

Vector<float, 2> GraphicsWindow::GetClientSizeF() const
{
    const wxSize size = GetClientSize() * GetContentScaleFactor();
    return {{static_cast<float>(size.x), static_cast<float>(size.y)}};
}

void GraphicsWindow::OnTimer(wxTimerEvent&)
{
    Refresh(false);
}

void GraphicsWindow::OnPaint(wxPaintEvent&)
{
    // Ends the paint for the toolkit whatever happens below.
    wxPaintDC dc(this);
    const auto now = std::chrono::steady_clock::now();
    const double dt = static_cast<double>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastFrameTime_).count())
                    / 1e9;
    lastFrameTime_ = now;

    // Other windows use the context between paints.
    if (!GetGraphicsHost().MakeCurrent(*this))
        return;
    const wxSize size = GetSize() * GetContentScaleFactor();
    Graphics::SetViewport(0, 0, size.x, size.y);
    const bool complete = Draw(dt);
    Graphics::Flush();
    if (complete)
        SwapBuffers();
}

} // namespace qel
