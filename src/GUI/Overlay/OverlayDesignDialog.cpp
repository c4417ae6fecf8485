#include "GUI/Overlay/OverlayDesignDialog.hpp"
#include "GUI/ScreenFit.hpp"
#include "GUI/DialogOwner.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/Overlay/CameraImportDialog.hpp"
#include "GUI/Overlay/ScannerOverlayDesignWindow.hpp"
#include "GUI/SaveFileChooser.hpp"
#include "GUI/WxText.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Image/Image.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qel {

namespace {

// The strip: the model's thumbnails on the dialog's background, scrolled by
// the scroll bar's thumb, drawn with the shared context.
class StripCanvas final : public GraphicsWindow {
public:
    StripCanvas(wxWindow* parent, const OverlayStripModel& model, std::function<int()> thumb)
        : GraphicsWindow(parent), model_(model), thumb_(std::move(thumb))
    {
    }

    bool Draw(double) override
    {
        namespace G = Graphics;
        const Vector<float, 2> size = GetClientSizeF();
        G::SetOrthographic(size);
        G::Reset();
        const wxColour background = GetBackgroundColour();
        ClearTo(background);
        model_.Draw(size, thumb_(),
                    {{background.Red() / 255.0f, background.Green() / 255.0f, background.Blue() / 255.0f, 1.0f}});
        return true;
    }

private:
    const OverlayStripModel& model_;
    std::function<int()> thumb_;
};

} // namespace

OverlayDesignDialog::OverlayDesignDialog(wxWindow* parent, Project& project, ScannerNodeProperties& properties,
                                         const ScannerParameters* parameters, std::shared_ptr<Scanner> scanner)
    : wxDialog(parent, wxID_ANY, "Overlay")
    , model_(project, properties)
{
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* stripPanel = new wxWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
    auto* stripRow = new wxBoxSizer(wxHORIZONTAL);
    // The shared context's attribute list, not the toolkit's default: a
    // canvas of another visual could not share the context under GLX.
    strip_ = new StripCanvas(stripPanel, model_, [this] { return scrollBar_ ? scrollBar_->GetThumbPosition() : 0; });
    strip_->SetMinSize(wxSize(FromDIP(200), -1));
    scrollBar_ = new wxScrollBar(stripPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    stripRow->Add(strip_, 0, wxEXPAND);
    stripRow->Add(scrollBar_, 0, wxEXPAND);
    stripPanel->SetSizer(stripRow);
    top->Add(stripPanel, 0, wxEXPAND | wxALL, 4);
    placement_ = new ScannerOverlayDesignWindow(this, project, properties, parameters, std::move(scanner));
    top->Add(placement_, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, 4);
    column->Add(top, 1, wxEXPAND);

    transparency_ = new wxCheckBox(this, wxID_ANY, "Overlay Transparency");
    column->Add(transparency_, 0, wxALIGN_RIGHT | wxALL, 4);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* import = new wxButton(this, wxID_ANY, "Import...");
    auto* remove = new wxButton(this, wxID_ANY, "Delete");
    buttons->Add(import, 0, wxALL, 4);
    buttons->Add(remove, 0, wxALL, 4);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_APPLY, "Apply"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 4);
    column->Add(buttons, 0, wxEXPAND);

    transparency_->Bind(wxEVT_CHECKBOX, &OverlayDesignDialog::OnTransparencyToggled, this);
    import->Bind(wxEVT_BUTTON, &OverlayDesignDialog::ShowImportMenu, this);
    remove->Bind(wxEVT_BUTTON, &OverlayDesignDialog::OnDeleteClicked, this);
    strip_->Bind(wxEVT_LEFT_DOWN, &OverlayDesignDialog::OnStripLeftDown, this);
    strip_->Bind(wxEVT_CONTEXT_MENU, &OverlayDesignDialog::ShowImportMenu, this);
    Bind(wxEVT_MENU, &OverlayDesignDialog::OnMenu, this);
    scrollBar_->Bind(wxEVT_SCROLL_THUMBTRACK, &OverlayDesignDialog::OnScrollThumbTrack, this);
    // The page is the strip's height, which the layout settles only after
    // construction and which changes with the dialog's size.
    strip_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        FitScrollBarAndRefresh();
        event.Skip();
    });

    // The content's size is also the dialog's minimum: under a window
    // manager the frame's border is known only once the dialog is shown,
    // and wx then keeps the outer size and shrinks the content unless a
    // minimum holds it.
    // The placement area is 900 x 500 where the screen has room, less at the
    // same proportions where it has not (a small or a scaled screen).
    SetSizer(column);
    FitScrollBarAndRefresh();
    FitContentToScreen(*this, *placement_, FromDIP(wxSize(900, 500)), FromDIP(wxSize(360, 200)));
    Layout();
}

void OverlayDesignDialog::FitScrollBarAndRefresh()
{
    const int page = strip_->GetClientSize().y;
    scrollBar_->SetScrollbar(scrollBar_->GetThumbPosition(), page, model_.GetScrollRange(), page);
    RefreshAll();
}

void OverlayDesignDialog::RefreshAll()
{
    Refresh();
    strip_->Refresh(false);
    placement_->Refresh(false);
}

void OverlayDesignDialog::OnTransparencyToggled(wxCommandEvent&)
{
    placement_->SetOverlayAlpha(transparency_->IsChecked() ? 0.5f : 1.0f);
}

std::unique_ptr<wxMenu> OverlayDesignDialog::MakeImportMenu()
{
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kImportFile, "New overlay from file");
    menu->Append(kImportSnapshot, "Take camera screenshot");
    return menu;
}

void OverlayDesignDialog::ShowImportMenu(wxEvent&)
{
    const std::unique_ptr<wxMenu> menu = MakeImportMenu();
    PopupMenu(menu.get());
}

void OverlayDesignDialog::OnDeleteClicked(wxCommandEvent&)
{
    if (!model_.HasSelection()) {
        ShowMessageBox("There is no overlay selected.", "Sondrake", wxOK | wxICON_INFORMATION);
        return;
    }
    const int answer = ShowMessageBox("Warning: Deleting an overlay will remove it from all nodes and scans. Are "
                                      "you sure you want to continue?",
                                      "Sondrake", wxYES_NO | wxICON_WARNING);
    if (answer == wxNO)
        return;
    model_.DeleteSelected();
    RefreshAll();
}

void OverlayDesignDialog::OnStripLeftDown(wxMouseEvent& event)
{
    const int y = static_cast<int>(event.GetY() * strip_->GetContentScaleFactor());
    model_.Click(y, scrollBar_->GetThumbPosition());
    RefreshAll();
    event.Skip();
}

void OverlayDesignDialog::OnMenu(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case kImportFile:
        ImportFile();
        break;
    case kImportSnapshot:
        ImportSnapshot();
        break;
    default:
        event.Skip();
        break;
    }
}

void OverlayDesignDialog::ImportFile()
{
    const std::optional<std::string> chosen = ChooseOpenPath(this, "Add overlay...", OverlayStripModel::kImportWildcard);
    if (!chosen)
        return;
    const std::string& path = *chosen;
    // Overlays make their textures in the shared context.
    GetGraphicsHost().MakeCurrentOffScreen();
    const auto imported = model_.ImportFile(path);
    if (!imported) {
        ShowMessageBox(FromUtf8(imported.error()), "Sondrake", wxOK | wxCENTRE);
        return;
    }
    FitScrollBarAndRefresh();
    if (*imported)
        ShowMessageBox(FromUtf8(**imported), "Sondrake", wxOK | wxICON_INFORMATION | wxCENTRE);
}

void OverlayDesignDialog::ImportSnapshot()
{
    std::shared_ptr<Image> snapshot;
    {
        CameraImportDialog camera(DialogOwner(this));
        if (camera.ShowModal() != wxID_OK)
            return;
        snapshot = camera.GetSnapshot();
    }
    // The camera dialog ends with OK only with a picture; without one there
    // is nothing to add.
    if (!snapshot)
        return;
    GetGraphicsHost().MakeCurrentOffScreen();
    const auto added = model_.AddImage(*snapshot);
    if (!added) {
        ShowMessageBox(FromUtf8(added.error()), "Sondrake", wxOK | wxCENTRE);
        return;
    }
    FitScrollBarAndRefresh();
}

void OverlayDesignDialog::OnScrollThumbTrack(wxScrollEvent&)
{
    FitScrollBarAndRefresh();
}

} // namespace qel
