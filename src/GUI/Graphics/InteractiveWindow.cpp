#include "GUI/Graphics/InteractiveWindow.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/System/Clipboard.hpp"

#include <wx/dcclient.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel {

namespace {

Vector<float, 2> Floor(Vector<float, 2> v) noexcept
{
    return {{std::floor(v.x()), std::floor(v.y())}};
}

// Puts the window target back however the copy ends.
struct CanvasScope {
    ~CanvasScope() { Graphics::ResetCanvas(); }
};

} // namespace

InteractiveWindow::InteractiveWindow(wxWindow* parent)
    : wxGLCanvas(parent, wxID_ANY, GetGraphicsHost().GetGLAttributeList(), wxDefaultPosition, wxDefaultSize, 0,
                 "GLCanvas")
{
    GetGraphicsHost().MakeCurrent(*this);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    root_.content = Sizer{};
    Bind(wxEVT_SIZE, &InteractiveWindow::OnSize, this);
    Bind(wxEVT_PAINT, &InteractiveWindow::OnPaint, this);
    Bind(wxEVT_KEY_DOWN, &InteractiveWindow::OnKeyDown, this);
    Bind(wxEVT_LEFT_DOWN, &InteractiveWindow::OnMousePressed, this);
    Bind(wxEVT_MOTION, &InteractiveWindow::OnMouseMoved, this);
    Bind(wxEVT_LEFT_UP, &InteractiveWindow::OnMouseReleased, this);
    Bind(wxEVT_LEAVE_WINDOW, &InteractiveWindow::OnMouseReleased, this);
    Bind(wxEVT_MOUSEWHEEL, &InteractiveWindow::OnMouseWheel, this);
}

InteractiveWindow::~InteractiveWindow()
{
    // Elements may hold OpenGL objects: they go while the context is
    // current on a drawable that outlives this window.
    hovered_ = nullptr;
    if (IGraphicsHost* host = FindGraphicsHost())
        host->MakeCurrentOffScreen();
    std::get<Sizer>(root_.content).children.clear();
}

void InteractiveWindow::AddElement(IEntity* element, float weight, float minimumSize)
{
    if (!element)
        return;
    auto* sizer = std::get_if<Sizer>(&currentSizer_->content);
    if (!sizer) {
        LogError("Interactive window does not contain sizer when trying to add element");
        return;
    }
    auto node = std::make_unique<Object>();
    node->content = std::unique_ptr<IEntity>(element);
    node->parent = currentSizer_;
    node->weight = weight;
    node->minimumSize = minimumSize;
    node->connection = element->RedrawRequested.connect([this] { Refresh(false); }, boost::signals2::at_back);
    sizer->children.push_back(std::move(node));
    layoutDirty_ = true;
}

void InteractiveWindow::PushSizer(float weight, float minimumSize, float padding)
{
    auto* sizer = std::get_if<Sizer>(&currentSizer_->content);
    if (!sizer) {
        LogError("Interactive window does not contain sizer when trying to add horizontal sizer");
        return;
    }
    auto node = std::make_unique<Object>();
    node->content = Sizer{{}, SizerOrientation::Horizontal, padding};
    node->parent = currentSizer_;
    node->weight = weight;
    node->minimumSize = minimumSize;
    currentSizer_ = node.get();
    sizer->children.push_back(std::move(node));
    layoutDirty_ = true;
}

void InteractiveWindow::PopSizer()
{
    if (!currentSizer_->parent) {
        LogError("Cannot pop sizer on interactive window");
        return;
    }
    currentSizer_ = currentSizer_->parent;
}

void InteractiveWindow::SetBackgroundTopColor(Vector<float, 4> colour)
{
    backgroundTop_ = colour;
    Refresh(true);
}

void InteractiveWindow::SetBackgroundBottomColor(Vector<float, 4> colour)
{
    backgroundBottom_ = colour;
    Refresh(true);
}

Vector<int, 2> InteractiveWindow::GetPixelClientSize() const
{
    const wxSize size = GetClientSize() * GetContentScaleFactor();
    return {{size.x, size.y}};
}

void InteractiveWindow::Layout(Object& node)
{
    if (auto* element = std::get_if<std::unique_ptr<IEntity>>(&node.content)) {
        (*element)->SetSize(node.size);
        return;
    }
    auto& sizer = std::get<Sizer>(node.content);
    std::vector<SizerChild> children;
    children.reserve(sizer.children.size());
    for (const auto& child : sizer.children)
        children.push_back({child->weight, child->minimumSize});
    const std::vector<SizerRect> rects = LayoutSizer({node.position, node.size}, sizer.orientation, sizer.padding,
                                                     children);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        sizer.children[i]->position = rects[i].position;
        sizer.children[i]->size = rects[i].size;
        Layout(*sizer.children[i]);
    }
}

template <typename Visit>
void InteractiveWindow::ForEachElement(Object& node, Visit&& visit)
{
    if (auto* element = std::get_if<std::unique_ptr<IEntity>>(&node.content)) {
        visit(node, **element);
        return;
    }
    for (auto& child : std::get<Sizer>(node.content).children)
        ForEachElement(*child, visit);
}

void InteractiveWindow::DrawScene(Vector<float, 2> size)
{
    if (size != lastLayoutSize_) {
        lastLayoutSize_ = size;
        layoutDirty_ = true;
    }
    if (layoutDirty_) {
        root_.position = {{0.0f, 0.0f}};
        root_.size = lastLayoutSize_;
        Layout(root_);
        layoutDirty_ = false;
    }
    GetGraphicsHost().MakeCurrent(*this);

    if (debugLayout_) {
        Graphics::DrawGradientRectangle({{0.0f, 0.0f}}, size, {{0.5f, 0.5f, 0.5f, 1.0f}}, {{0.2f, 0.2f, 0.2f, 1.0f}});
        DrawDebugLayout(root_);
    } else {
        DrawBackground(size);
    }
    DrawElements(root_);
    AfterDraw();
    Graphics::Flush();
}

void InteractiveWindow::DrawBackground(Vector<float, 2> size)
{
    // An opaque gradient over alpha blending writes its own colour: blending
    // would only add a read of every pixel of the window to each frame, which
    // a software renderer pays in full. For the same reason the gradient is
    // left out under the largest area an element fills opaque itself (a
    // plot's background), drawn in bands around it by scissor: the bands are
    // the one full-window quad cut, so every pixel keeps its colour. Any
    // other blend mode, or a colour that lets the old picture through, is
    // drawn whole as it stands.
    const auto alphaByte = [](Vector<float, 4> colour) {
        const std::uint32_t packed = Graphics::PackColor(colour);
        std::uint8_t bytes[4];
        std::memcpy(bytes, &packed, 4);
        return bytes[3];
    };
    const bool opaque = Graphics::GetBlendMode() == Graphics::BlendMode::Alpha &&
                        alphaByte(backgroundTop_) == 0xFF && alphaByte(backgroundBottom_) == 0xFF;
    if (!opaque) {
        Graphics::DrawGradientRectangle({{0.0f, 0.0f}}, size, backgroundTop_, backgroundBottom_);
        return;
    }

    // Whole pixels whose centres lie inside the claimed area for certain,
    // within the window; an area that is empty or not a number claims none.
    struct Hole {
        int left = 0, top = 0, right = 0, bottom = 0;
        long long Pixels() const noexcept { return static_cast<long long>(right - left) * (bottom - top); }
    };
    Hole hole;
    const auto within = [](float v, float high) { return static_cast<int>(std::clamp(v, 0.0f, high)); };
    ForEachElement(root_, [&](Object& node, IEntity& element) {
        const IEntity::Area area = element.GetOpaqueArea();
        const Vector<float, 2> at = Floor(node.position) + area.position;
        const Vector<float, 2> end = at + area.size;
        if (!(area.size.x() > 0.0f) || !(area.size.y() > 0.0f) || !std::isfinite(at.x()) || !std::isfinite(at.y()) ||
            !std::isfinite(end.x()) || !std::isfinite(end.y()))
            return;
        const Hole h{within(std::ceil(at.x()), size.x()), within(std::ceil(at.y()), size.y()),
                     within(std::floor(end.x()), size.x()), within(std::floor(end.y()), size.y())};
        if (h.right > h.left && h.bottom > h.top && h.Pixels() > hole.Pixels())
            hole = h;
    });

    Graphics::SetBlendMode(Graphics::BlendMode::None);
    if (hole.Pixels() == 0) {
        Graphics::DrawGradientRectangle({{0.0f, 0.0f}}, size, backgroundTop_, backgroundBottom_);
    } else {
        const int width = static_cast<int>(std::ceil(size.x()));
        const int height = static_cast<int>(std::ceil(size.y()));
        const auto band = [&](int x, int y, int w, int h) {
            if (w <= 0 || h <= 0)
                return;
            Graphics::SetScissor({{x, y}}, {{w, h}});
            Graphics::DrawGradientRectangle({{0.0f, 0.0f}}, size, backgroundTop_, backgroundBottom_);
        };
        band(0, 0, width, hole.top);
        band(0, hole.bottom, width, height - hole.bottom);
        band(0, hole.top, hole.left, hole.bottom - hole.top);
        band(hole.right, hole.top, width - hole.right, hole.bottom - hole.top);
        Graphics::DisableScissor();
    }
    Graphics::SetBlendMode(Graphics::BlendMode::Alpha);
}

void InteractiveWindow::DrawDebugLayout(const Object& node)
{
    const bool isSizer = std::holds_alternative<Sizer>(node.content);
    Graphics::SetColor(isSizer ? Vector<float, 4>{{0.0f, 0.0f, 0.8f, 0.8f}} : Vector<float, 4>{{0.5f, 0.8f, 0.2f, 0.8f}});
    Graphics::DrawRectangle(node.position + Vector<float, 2>{{1.0f, 1.0f}}, node.size - Vector<float, 2>{{2.0f, 2.0f}});
    if (const auto* sizer = std::get_if<Sizer>(&node.content))
        for (const auto& child : sizer->children)
            DrawDebugLayout(*child);
}

void InteractiveWindow::DrawElements(const Object& node)
{
    if (const auto* element = std::get_if<std::unique_ptr<IEntity>>(&node.content)) {
        Graphics::Push();
        Graphics::Translate(Floor(node.position));
        (*element)->Draw();
        Graphics::Pop(1);
        return;
    }
    for (const auto& child : std::get<Sizer>(node.content).children)
        DrawElements(*child);
}

void InteractiveWindow::CopyImageToClipboard(Vector<int, 2> size)
{
    const Vector<int, 2> client = GetPixelClientSize();
    if (size.x() < 0)
        size.x() = client.x();
    if (size.y() < 0)
        size.y() = client.y();

    if (!GetGraphicsHost().MakeCurrent(*this))
        throw Error("The shared OpenGL context could not be made current for the picture.");
    auto canvas = std::make_shared<Canvas>(size, 3, PixelFormat::U8);
    {
        CanvasScope scope;
        Graphics::SetCanvas(canvas);
        Graphics::SetViewport(0, 0, size.x(), size.y());
        Graphics::SetShader(Graphics::GetDefaultShader());
        Graphics::ResetTransform();
        Graphics::DisableScissor();
        Graphics::SetBlendMode(Graphics::BlendMode::Alpha);
        const Vector<float, 2> sizeF = size.As<float>();
        Graphics::SetOrthographic(sizeF);
        DrawScene(sizeF);
    }
    Clipboard::SetImage(canvas->GetImage());
}

void InteractiveWindow::OnSize(wxSizeEvent&)
{
    layoutDirty_ = true;
}

void InteractiveWindow::OnPaint(wxPaintEvent&)
{
    // Ends the paint for the toolkit whatever happens below.
    wxPaintDC dc(this);
    if (!GetGraphicsHost().MakeCurrent(*this))
        return;
    const Vector<int, 2> client = GetPixelClientSize();
    Graphics::SetViewport(0, 0, client.x(), client.y());
    Graphics::Reset();
    const Vector<float, 2> size = client.As<float>();
    Graphics::SetOrthographic(size);
    DrawScene(size);
    SwapBuffers();
}

void InteractiveWindow::OnKeyDown(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_F9) {
        event.Skip();
        return;
    }
    debugLayout_ = !debugLayout_;
    Refresh(true);
}

void InteractiveWindow::OnMousePressed(wxMouseEvent& event)
{
    event.Skip();
    if (hovered_)
        hovered_->OnMouseDown(0);
}

void InteractiveWindow::OnMouseMoved(wxMouseEvent& event)
{
    event.Skip();
    const double scale = GetContentScaleFactor();
    const Vector<float, 2> pointer{{static_cast<float>(event.GetX() * scale), static_cast<float>(event.GetY() * scale)}};
    hovered_ = nullptr;
    ForEachElement(root_, [&](Object& node, IEntity& element) {
        const Vector<float, 2> local = pointer - node.position;
        element.OnMouseMove(local);
        // Half-open: a pointer on the right or bottom edge belongs to the
        // next element, not this one.
        if (local.x() >= 0.0f && local.x() < node.size.x() && local.y() >= 0.0f && local.y() < node.size.y())
            hovered_ = &element;
    });
}

void InteractiveWindow::OnMouseReleased(wxMouseEvent& event)
{
    event.Skip();
    // Every element: one that started a drag always sees its end.
    ForEachElement(root_, [](Object&, IEntity& element) { element.OnMouseUp(0); });
}

void InteractiveWindow::OnMouseWheel(wxMouseEvent& event)
{
    event.Skip();
    // The event's notch size (one notch is 120), its sign from the rotation.
    // An event without rotation (GTK's smooth scrolling sends them) is no
    // notch at all, not one backwards.
    const int rotation = event.GetWheelRotation();
    if (rotation == 0)
        return;
    float d = static_cast<float>(event.GetWheelDelta()) / 120.0f;
    if (rotation < 0)
        d = -d;
    const Vector<float, 2> delta = event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL ? Vector<float, 2>{{d, 0.0f}}
                                                                                    : Vector<float, 2>{{0.0f, d}};
    ForEachElement(root_, [&](Object&, IEntity& element) { element.OnMouseWheel(delta); });
}

} // namespace qel
