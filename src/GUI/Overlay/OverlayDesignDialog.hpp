#pragma once

// Before wx/glcanvas.h: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsWindow.hpp"

#include "UIModel/Overlay/OverlayStripModel.hpp"

#include <wx/dialog.h>

#include <memory>

class wxCheckBox;
class wxMenu;
class wxScrollBar;
class wxScrollEvent;

namespace qel {

class Project;
class Scanner;
class ScannerNodeProperties;
class ScannerParameters;
class ScannerOverlayDesignWindow;

// "Overlay": the project's overlays as a strip of thumbnails on the left and
// the placement window on the right. A click in the strip makes an overlay
// the one of the scanner settings being edited; "Import..." (or a right
// click in the strip) adds image files, Gerber files and camera snapshots;
// "Delete" removes the chosen overlay from the project and from every node
// that refers to it. Every change is made at once: "Cancel" undoes nothing.
//
// A file or snapshot that cannot be made into an overlay is reported ("There
// was an error loading the image.\nREASON: ...", for a Gerber file "There was
// an error loading the Gerber file.\nREASON: ...") and adds nothing. A
// Gerber file in which nothing draws is added, and the import says what it
// holds that the overlay does not draw; one without its end code is said to
// be possibly cut short (OverlayStripModel::GerberNotice).
//
// The caller keeps project, settings and parameters alive while the dialog
// is open, shows it modally and refreshes itself afterwards. GUI thread
// only.
class OverlayDesignDialog final : public wxDialog {
public:
    // Import menu commands.
    static constexpr int kImportFile = 0;
    static constexpr int kImportSnapshot = 1;

    OverlayDesignDialog(wxWindow* parent, Project& project, ScannerNodeProperties& properties,
                        const ScannerParameters* parameters, std::shared_ptr<Scanner> scanner);

    // The import menu: "New overlay from file" (0), "Take camera
    // screenshot" (1).
    static std::unique_ptr<wxMenu> MakeImportMenu();

    // Sets the scroll bar for the current overlays and repaints: the
    // dialog's named update operation, kept for its callers; inside the
    // dialog the same work goes by FitScrollBarAndRefresh.
    void Update() override { FitScrollBarAndRefresh(); }

    OverlayStripModel& GetModel() noexcept { return model_; }
    GraphicsWindow& GetStrip() noexcept { return *strip_; }
    wxScrollBar& GetScrollBar() noexcept { return *scrollBar_; }
    ScannerOverlayDesignWindow& GetPlacementWindow() noexcept { return *placement_; }
    wxCheckBox& GetTransparency() noexcept { return *transparency_; }

private:
    void OnTransparencyToggled(wxCommandEvent& event);
    void ShowImportMenu(wxEvent& event);
    void OnDeleteClicked(wxCommandEvent& event);
    void OnStripLeftDown(wxMouseEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnScrollThumbTrack(wxScrollEvent& event);
    void ImportFile();
    void ImportSnapshot();
    // Fits the scroll bar to the current overlays (thumb where it is, page
    // = the strip's height, range (overlays + 2) × 150) and repaints.
    // wxWindow::Update (paint what is pending, now) keeps the toolkit's
    // meaning on this dialog.
    void FitScrollBarAndRefresh();
    void RefreshAll();

    OverlayStripModel model_;
    GraphicsWindow* strip_ = nullptr;
    wxScrollBar* scrollBar_ = nullptr;
    ScannerOverlayDesignWindow* placement_ = nullptr;
    wxCheckBox* transparency_ = nullptr;
};

} // namespace qel
