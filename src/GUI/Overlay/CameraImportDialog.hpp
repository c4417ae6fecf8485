#pragma once

// Before wx/glcanvas.h: libepoxy must precede every other OpenGL header.
#include "GUI/Graphics/GraphicsWindow.hpp"

#include "UIModel/Overlay/CameraSnapshotModel.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <memory>

class wxButton;
class wxComboBox;
class wxStaticText;

namespace qel {

class Image;

// "Take camera snapshot...": pick one of the system's cameras, watch its
// live picture, and take one frame as the photograph of a new image overlay.
// "Take Snapshot" holds the preview still and asks to confirm; Yes ends the
// dialog with OK and the snapshot, No lets the preview run on. Without a
// chosen camera, or before its first frame, there is nothing to take: the
// user is told so and the dialog stays open, so OK always comes with a
// picture. Without any camera on the system the dialog says so at once and
// greys "Take Snapshot". The preview is 640 x 480 pixels where the screen has room for
// the dialog at that size, and smaller at the same proportions where it has
// not: the dialog fits the screen with its buttons whole.
//
// Shown modally; the caller reads GetSnapshot after ShowModal returns. GUI
// thread only.
class CameraImportDialog final : public wxDialog {
public:
    explicit CameraImportDialog(wxWindow* parent);
    ~CameraImportDialog() override;

    // The frame taken; null when none was.
    std::shared_ptr<Image> GetSnapshot() const { return model_.GetSnapshot(); }

    CameraSnapshotModel& GetModel() noexcept { return model_; }
    GraphicsWindow& GetPreviewCanvas() noexcept { return *preview_; }
    wxComboBox& GetCameraList() noexcept { return *cameraList_; }
    wxButton& GetSnapshotButton() noexcept { return *snapshotButton_; }
    // The line shown when the system lists no camera; hidden otherwise.
    wxStaticText& GetNotice() noexcept { return *notice_; }

private:
    void OnCameraSelected(wxCommandEvent& event);
    void OnTakeSnapshot(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    CameraSnapshotModel model_;
    GraphicsWindow* preview_ = nullptr;
    wxComboBox* cameraList_ = nullptr;
    wxStaticText* notice_ = nullptr;
    wxButton* snapshotButton_ = nullptr;
    wxTimer timer_;
};

} // namespace qel
