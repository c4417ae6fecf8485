#pragma once

#include "SDX/Base/Vector.hpp"

#include <boost/signals2/signal.hpp>

namespace qel {

// A drawable, mouse-aware element of an interactive window: plots, colour
// scales and heat maps are entities. The window owns the entities added to
// it, sizes them on every layout and routes the pointer to them; the entity
// draws itself in local pixels (origin at its top-left corner, y downwards;
// the window has already translated the transform). Toolkit-free, so that
// every element is testable on a headless context without a window.
class IEntity {
public:
    // Emitted whenever the element's appearance changed; the window answers
    // with one repaint.
    boost::signals2::signal<void()> RedrawRequested;

    virtual ~IEntity() = default;

    virtual void Draw() = 0;
    // A rectangle in the element's own pixels that the Draw following this
    // call covers with opaque colour under alpha blending, whatever lies
    // beneath; the window then leaves its background out there. Called at
    // most once per frame just before Draw. An empty size (the default)
    // claims nothing; claiming more than Draw covers leaves stale pixels.
    struct Area {
        Vector<float, 2> position{};
        Vector<float, 2> size{};
    };
    virtual Area GetOpaqueArea();
    // Where the element shows its data, in its own pixels, clear of its
    // title, axis labels and legend: the room a notice over the element may
    // take without hiding any of them. The whole element by default.
    virtual Area GetDataArea();
    // Button 0 is the left button, the only one the window sends.
    virtual void OnMouseDown(int button) = 0;
    // Relative to the element's top-left corner, in pixels; every element
    // hears every motion, so the position may lie outside it.
    virtual void OnMouseMove(Vector<float, 2> position) = 0;
    virtual void OnMouseUp(int button) = 0;
    // Wheel notches: x from a horizontal wheel, y from the vertical one
    // (forward is +1). Elements that ignore the wheel keep this body.
    virtual void OnMouseWheel(Vector<float, 2> delta);

    // The element's own record of where its owner placed it; the window keeps
    // positions in its layout tree and only ever calls SetSize.
    virtual Vector<float, 2> GetPosition() const = 0;
    virtual Vector<float, 2> GetSize() const = 0;
    virtual void SetPosition(Vector<float, 2> position) = 0;
    virtual void SetSize(Vector<float, 2> size) = 0;

protected:
    IEntity() = default;
    IEntity(const IEntity&) = delete;
    IEntity& operator=(const IEntity&) = delete;
};

} // namespace qel
