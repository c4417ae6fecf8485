#pragma once

// Before wx/glcanvas.h: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsHost.hpp"

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/Entity.hpp"
#include "UIModel/Graphics/SizerLayout.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <wx/glcanvas.h>

#include <memory>
#include <variant>
#include <vector>

namespace qel {

// An OpenGL window hosting drawable, mouse-aware elements (qel::IEntity): the
// plots of the data views live in it. Elements are laid out in a tree of
// sizers by weight and minimum size; the window draws a vertical gradient,
// then every element translated to its place, then emits AfterDraw. It
// repaints only when the toolkit asks or an element emits RedrawRequested,
// and can render its scene at any size into an off-screen canvas for the
// clipboard.
//
// Content is built on the GUI thread with PushSizer, AddElement and
// PopSizer, usually by the owner's constructor; the root sizer is vertical,
// every pushed one horizontal. The window owns the elements added to it and
// deletes them when it is destroyed. F9 toggles a debug view of the layout.
//
// Sizes and pointer positions are physical pixels (client coordinates times
// the content scale). GUI thread only.
class InteractiveWindow final : public wxGLCanvas {
public:
    explicit InteractiveWindow(wxWindow* parent);
    ~InteractiveWindow() override;

    InteractiveWindow(const InteractiveWindow&) = delete;
    InteractiveWindow& operator=(const InteractiveWindow&) = delete;

    // Emitted at the end of every scene, after the elements: slots draw on
    // top of them.
    boost::signals2::signal<void()> AfterDraw;

    // Takes element into the current sizer (null does nothing).
    void AddElement(IEntity* element, float weight, float minimumSize);
    // Opens a horizontal sizer in the current one; later elements go into it
    // until PopSizer.
    void PushSizer(float weight, float minimumSize, float padding);
    // Returns to the enclosing sizer; at the root it logs and stays.
    void PopSizer();

    void SetBackgroundTopColor(Vector<float, 4> colour);
    void SetBackgroundBottomColor(Vector<float, 4> colour);

    // Renders the scene into an off-screen canvas of size (a negative
    // component takes the client size's) and hands the picture to
    // qel::Clipboard. Failures of the context, the canvas or the clipboard
    // pass out as qel::Error.
    void CopyImageToClipboard(Vector<int, 2> size);

    // The client size in physical pixels.
    Vector<int, 2> GetPixelClientSize() const;

private:
    struct Object;
    struct Sizer {
        std::vector<std::unique_ptr<Object>> children;
        SizerOrientation orientation = SizerOrientation::Vertical;
        float padding = 0.0f;
    };
    // A node of the layout tree. Nodes are held by pointer: parents and the
    // current sizer point at nodes, which must not move as siblings are added.
    struct Object {
        // Destroyed after the connection below: an element's signal is
        // disconnected before the element goes.
        std::variant<std::unique_ptr<IEntity>, Sizer> content;
        Object* parent = nullptr;
        float weight = 1.0f;
        float minimumSize = 0.0f;
        Vector<float, 2> position;
        Vector<float, 2> size;
        boost::signals2::scoped_connection connection;
    };

    void Layout(Object& node);
    void DrawScene(Vector<float, 2> size);
    void DrawBackground(Vector<float, 2> size);
    void DrawDebugLayout(const Object& node);
    void DrawElements(const Object& node);
    template <typename Visit>
    void ForEachElement(Object& node, Visit&& visit);

    void OnSize(wxSizeEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnMousePressed(wxMouseEvent& event);
    void OnMouseMoved(wxMouseEvent& event);
    void OnMouseReleased(wxMouseEvent& event);
    void OnMouseWheel(wxMouseEvent& event);

    Object root_;
    Object* currentSizer_ = &root_;
    Vector<float, 4> backgroundTop_{{0.2f, 0.2f, 0.2f, 1.0f}};
    Vector<float, 4> backgroundBottom_{{0.1f, 0.1f, 0.1f, 1.0f}};
    Vector<float, 2> lastLayoutSize_{{0.0f, 0.0f}};
    bool debugLayout_ = false;
    bool layoutDirty_ = true;
    IEntity* hovered_ = nullptr;
};

} // namespace qel
