#pragma once

// Before wx/glcanvas.h: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsWindow.hpp"

#include "UIModel/Overlay/PlacementEditor.hpp"

#include <memory>

class wxContextMenuEvent;
class wxCommandEvent;
class wxMenu;
class wxMouseEvent;

namespace qel {

class Project;
class Scanner;
class ScannerNodeProperties;
class ScannerParameters;

// The OpenGL view of the overlay dialog that shows the scanner's bed grid
// with the edited settings' overlay on it: drag the picture or its corners
// with the left button; turn, mirror or clear it from the context menu.
// Every change goes at once into the settings' placement (and overlay, for
// "Clear overlay"). When the scanner is a Dobot Magician E6 the arm's probe
// is marked; the window has no timer, so the marker follows whenever
// something repaints it.
//
// The project, settings and scanner stay the caller's and must outlive the
// window. GUI thread only.
class ScannerOverlayDesignWindow final : public GraphicsWindow {
public:
    ScannerOverlayDesignWindow(wxWindow* parent, Project& project, ScannerNodeProperties& properties,
                               const ScannerParameters* parameters, std::shared_ptr<Scanner> scanner);

    // 1.0 opaque, 0.5 with the dialog's transparency switched on.
    void SetOverlayAlpha(float alpha);
    void FitGerberSizeToRotation() { editor_.FitGerberSizeToRotation(); }

    PlacementEditor& GetEditor() noexcept { return editor_; }

    // The context menu: the three turns, the two mirrors and "Clear
    // overlay" (ids 100 to 105), in groups.
    static std::unique_ptr<wxMenu> MakeContextMenu();

    bool Draw(double dt) override;

private:
    // A pointer position in the window's pixels.
    Vector<float, 2> PointerOf(const wxMouseEvent& event) const;
    void UpdateCursor(Vector<float, 2> p);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUpOrLeave(wxMouseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);

    Project& project_; // kept for the dialog's sake; the window does not use it
    std::shared_ptr<Scanner> scanner_;
    PlacementEditor editor_;
};

} // namespace qel
