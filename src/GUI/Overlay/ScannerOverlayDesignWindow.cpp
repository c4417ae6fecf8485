/*
 * The placement window draws the overlay editor in the shared graphics context and turns mouse and
 * menu events into editor calls. Pointer positions are scaled by the content scale factor before
 * the editor sees them. A press, the moves after it and a release form a drag that the editor
 * tracks through its drag mode; while no drag is under way, motion only sets the cursor for what
 * lies under the pointer. A right click offers rotations, mirrors and clearing, whose ids the
 * editor runs as commands. Motion, release and menu commands repaint only when the editor reports
 * a change.
 */
#include "GUI/Overlay/ScannerOverlayDesignWindow.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/menu.h>

#include <optional>

namespace qel {

// The editor takes the settings and parameters being edited; the scanner may be null, and then no
// probe is marked.
ScannerOverlayDesignWindow::ScannerOverlayDesignWindow(wxWindow* parent, Project& project,
                                                       ScannerNodeProperties& properties,
                                                       const ScannerParameters* parameters,
                                                       std::shared_ptr<Scanner> scanner)
    : GraphicsWindow(parent)
    , project_(project)
    , scanner_(std::move(scanner))
    , editor_(properties, parameters)
{
    static_cast<void>(project_);
    // The grid's labels stand as large as the window's other texts.
    editor_.GetGrid().SetLabelFontSize(static_cast<unsigned>(16.0 * GetDPIScaleFactor()));
    // Leaving the window goes to the same handler as releasing the button, so the editor's Release
    // is called either way.
    Bind(wxEVT_LEFT_DOWN, &ScannerOverlayDesignWindow::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ScannerOverlayDesignWindow::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ScannerOverlayDesignWindow::OnLeftUpOrLeave, this);
    Bind(wxEVT_LEAVE_WINDOW, &ScannerOverlayDesignWindow::OnLeftUpOrLeave, this);
    Bind(wxEVT_CONTEXT_MENU, &ScannerOverlayDesignWindow::OnContextMenu, this);
    Bind(wxEVT_MENU, &ScannerOverlayDesignWindow::OnMenu, this);
}

void ScannerOverlayDesignWindow::SetOverlayAlpha(float alpha)
{
    editor_.SetAlpha(alpha);
    // Repaints without erasing: Draw clears the canvas itself.
    Refresh(false);
}

bool ScannerOverlayDesignWindow::Draw(double)
{
    namespace G = Graphics;
    const Vector<float, 2> size = GetClientSizeF();
    G::SetOrthographic(size);
    G::Reset();
    ClearTo(GetBackgroundColour());
    // The editor is told the view size on every frame, before it draws, so its layout follows the
    // window's size.
    editor_.SetViewSize(size);
    // A positioner that reports its probe by itself (the E6) is marked; the
    // window has no timer, so the mark moves when something repaints.
    const std::optional<ProbeReport> report = scanner_ ? scanner_->GetReportedProbe() : std::nullopt;
    std::optional<Vector<float, 3>> probe;
    if (report)
        probe = report->position;
    editor_.Draw(probe);
    return true;
}

// Mouse coordinates are multiplied by the content scale factor: at scale 2, (10, 5) becomes (20,
// 10).
Vector<float, 2> ScannerOverlayDesignWindow::PointerOf(const wxMouseEvent& event) const
{
    const double scale = GetContentScaleFactor();
    return {{static_cast<float>(event.GetX() * scale), static_cast<float>(event.GetY() * scale)}};
}

void ScannerOverlayDesignWindow::UpdateCursor(Vector<float, 2> p)
{
    wxStockCursor cursor = wxCURSOR_ARROW;
    switch (editor_.CursorAt(p)) {
    case PlacementEditor::Cursor::SizeNWSE:
        cursor = wxCURSOR_SIZENWSE;
        break;
    case PlacementEditor::Cursor::SizeNESW:
        cursor = wxCURSOR_SIZENESW;
        break;
    case PlacementEditor::Cursor::Sizing:
        cursor = wxCURSOR_SIZING;
        break;
    case PlacementEditor::Cursor::Arrow:
        break;
    }
    SetCursor(wxCursor(cursor));
}

void ScannerOverlayDesignWindow::OnLeftDown(wxMouseEvent& event)
{
    editor_.Press(PointerOf(event));
    Refresh(false);
    event.Skip();
}

void ScannerOverlayDesignWindow::OnMotion(wxMouseEvent& event)
{
    const Vector<float, 2> p = PointerOf(event);
    // With no drag under way, the motion only sets the cursor; during one, the editor moves and
    // says whether anything changed.
    if (editor_.GetDragMode() == PlacementEditor::DragMode::None)
        UpdateCursor(p);
    else if (editor_.Move(p))
        Refresh(false);
    event.Skip();
}

void ScannerOverlayDesignWindow::OnLeftUpOrLeave(wxMouseEvent& event)
{
    if (editor_.Release(PointerOf(event)))
        Refresh(false);
    event.Skip();
}

std::unique_ptr<wxMenu> ScannerOverlayDesignWindow::MakeContextMenu()
{
    auto menu = std::make_unique<wxMenu>();
    // FromUTF8 because these labels hold the degree sign.
    menu->Append(PlacementEditor::kRotate90, wxString::FromUTF8("Rotate 90°"));
    menu->Append(PlacementEditor::kRotate180, wxString::FromUTF8("Rotate 180°"));
    menu->Append(PlacementEditor::kRotate270, wxString::FromUTF8("Rotate 270°"));
    menu->AppendSeparator();
    menu->Append(PlacementEditor::kMirrorHorizontally, "Mirror horizontally");
    menu->Append(PlacementEditor::kMirrorVertically, "Mirror vertically");
    menu->AppendSeparator();
    menu->Append(PlacementEditor::kClearOverlay, "Clear overlay");
    return menu;
}

void ScannerOverlayDesignWindow::OnContextMenu(wxContextMenuEvent&)
{
    const std::unique_ptr<wxMenu> menu = MakeContextMenu();
    PopupMenu(menu.get());
}

void ScannerOverlayDesignWindow::OnMenu(wxCommandEvent& event)
{
    // Ids the editor does not run are skipped, so other menu handlers still get them.
    if (editor_.RunCommand(event.GetId()))
        Refresh(false);
    else
        event.Skip();
}

} // namespace qel
