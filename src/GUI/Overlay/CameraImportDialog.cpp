#include "GUI/Overlay/CameraImportDialog.hpp"
#include "GUI/MessageBox.hpp"
#include "GUI/ScreenFit.hpp"

#include "GUI/WxText.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace qel {

namespace {

// The preview: the chosen camera's picture letterboxed on the dialog's
// background, drawn with the shared context.
class PreviewCanvas final : public GraphicsWindow {
public:
    PreviewCanvas(wxWindow* parent, CameraSnapshotModel& model, wxColour background)
        : GraphicsWindow(parent), model_(model), background_(background)
    {
    }

    bool Draw(double) override
    {
        namespace G = Graphics;
        const Vector<float, 2> size = GetClientSizeF();
        G::SetOrthographic(size);
        G::Reset();
        ClearTo(background_);
        model_.UpdatePreview();
        model_.DrawPreview(size);
        return true;
    }

private:
    CameraSnapshotModel& model_;
    wxColour background_;
};

} // namespace

CameraImportDialog::CameraImportDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Take camera snapshot...")
{
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* cameraRow = new wxBoxSizer(wxHORIZONTAL);
    wxArrayString names;
    for (const Camera::ListEntry& camera : model_.GetCameras())
        names.Add(wxString::FromUTF8(camera.Name));
    cameraList_ = new wxComboBox(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, names, wxCB_READONLY);
    cameraRow->AddSpacer(8);
    cameraRow->Add(new wxStaticText(this, wxID_ANY, "Camera"), 0, wxALIGN_CENTER_VERTICAL);
    cameraRow->AddSpacer(8);
    cameraRow->Add(cameraList_, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(cameraRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    // Without any camera nothing will show or be taken: said above the
    // empty preview, and the list and "Take Snapshot" greyed.
    notice_ = new wxStaticText(this, wxID_ANY, FromUtf8(CameraSnapshotModel::kNoCameraMessage));
    column->Add(notice_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

    // The shared context's attribute list, not the toolkit's default: a
    // canvas of another visual could not share the context under GLX.
    preview_ = new PreviewCanvas(this, model_, GetBackgroundColour());
    column->Add(preview_, 0, wxEXPAND | wxALL, 8);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    snapshotButton_ = new wxButton(this, wxID_ANY, "Take Snapshot");
    buttonRow->AddStretchSpacer();
    buttonRow->Add(snapshotButton_);
    buttonRow->AddSpacer(12);
    buttonRow->Add(new wxButton(this, wxID_CANCEL, "Cancel"));
    column->Add(buttonRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    if (model_.CanTakeSnapshot()) {
        notice_->Hide();
    } else {
        cameraList_->Disable();
        snapshotButton_->Disable();
    }

    cameraList_->Bind(wxEVT_COMBOBOX, &CameraImportDialog::OnCameraSelected, this);
    snapshotButton_->Bind(wxEVT_BUTTON, &CameraImportDialog::OnTakeSnapshot, this);

    timer_.SetOwner(this);
    Bind(wxEVT_TIMER, &CameraImportDialog::OnTimer, this, timer_.GetId());
    timer_.Start(1);
    SetSizer(column);
    // 640 x 480 where the screen has room, less at 4 : 3 where it has not
    // (the picture is letterboxed into whatever size the preview has).
    FitContentToScreen(*this, *preview_, wxSize(640, 480), wxSize(160, 120));
    Layout();
}

CameraImportDialog::~CameraImportDialog()
{
    timer_.Stop();
}

void CameraImportDialog::OnCameraSelected(wxCommandEvent&)
{
    const int selection = cameraList_->GetSelection();
    if (selection == wxNOT_FOUND)
        return;
    model_.SelectCamera(static_cast<std::size_t>(selection));
}

void CameraImportDialog::OnTakeSnapshot(wxCommandEvent&)
{
    // Nothing to freeze or to take: say so rather than end with OK and no
    // picture, which the caller could not make an overlay of.
    if (const auto refusal = model_.SnapshotRefusal()) {
        ShowMessageBox(FromUtf8(*refusal), "Sondrake", wxOK | wxICON_INFORMATION);
        return;
    }
    model_.SetFrozen(true);
    if (ShowMessageBox("Would you like to import this snapshot?", "Confirm snapshot", wxYES_NO) != wxYES) {
        model_.SetFrozen(false);
        return;
    }
    if (!model_.TakeSnapshot()) {
        model_.SetFrozen(false);
        ShowMessageBox(FromUtf8(CameraSnapshotModel::kNoPictureMessage), "Sondrake", wxOK | wxICON_INFORMATION);
        return;
    }
    // Ends a modal dialog with OK; a dialog shown without a loop of its own
    // only hides and keeps the code.
    EndDialog(wxID_OK);
}

void CameraImportDialog::OnTimer(wxTimerEvent&)
{
    preview_->Refresh(true);
}

} // namespace qel
