#pragma once

#include "SDX/Base/Vector.hpp"
#include "SDX/Graphics/Plot/PlotNotice.hpp"

#include <boost/signals2/connection.hpp>

#include <string>

namespace qel {

class IEntity;
class InteractiveWindow;

// A notice over the data of the element of an interactive window (see
// PlotNotice): drawn at the end of every scene of the window (AfterDraw),
// so the pictures the window renders for the clipboard and for reports
// carry it too, at the window's DPI scale factor, inside the element's data
// area (IEntity::GetDataArea), clear of its title and axis labels.
//
// Easy to break: the element must stand at its window's origin (as the
// graphs of the data views do), since the notice draws in window pixels.
// The notice goes before the window and the element. GUI thread only.
class ViewNotice final {
public:
    // The look of a scan that ended in error: the red of the project page's
    // list on a light band.
    static constexpr Vector<float, 4> kEndedInErrorBand{{1.0f, 1.0f, 1.0f, 0.85f}};
    // The look of other notices: white on a dark band.
    static constexpr Vector<float, 4> kPlainBand{{0.0f, 0.0f, 0.0f, 0.5f}};

    ViewNotice(InteractiveWindow& window, IEntity& element);
    ~ViewNotice();

    ViewNotice(const ViewNotice&) = delete;
    ViewNotice& operator=(const ViewNotice&) = delete;

    // Empty: no notice. A change repaints the window.
    void SetText(std::string text);
    const std::string& GetText() const noexcept { return notice_.GetText(); }
    // Text and band colours; a change repaints the window.
    void SetColours(Vector<float, 4> text, Vector<float, 4> band);
    // Red on light: the line of a scan that ended in error.
    void UseEndedInErrorColours();

    // For tests: the notice as last drawn.
    const PlotNotice& GetNotice() const noexcept { return notice_; }

private:
    void Draw();

    InteractiveWindow& window_;
    IEntity& element_;
    PlotNotice notice_;
    boost::signals2::scoped_connection connection_;
};

} // namespace qel
