#pragma once

// Before any wx header: the preview is an OpenGL window (libepoxy first).
#include "GUI/Graphics/GraphicsWindow.hpp"

#include "UIModel/Scanner/LiveTrackingPageModel.hpp"

#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

class wxBoxSizer;
class wxButton;
class wxComboBox;
class wxSlider;

namespace qel {

class CameraProbeDetector;
class ImageTexture;
class IScannerNode;
class LiveTrackingParameters;

// The camera picture with the detector's findings, fitted into the window
// with its aspect kept. Repainted every 15 ms while it exists; the texture
// is uploaded only when the camera has a new frame.
class LiveTrackingPreview final : public GraphicsWindow {
public:
    static constexpr int kRefreshMilliseconds = 15;

    explicit LiveTrackingPreview(wxWindow* parent);

    // Holding a detector keeps its camera open and its detection running;
    // an empty pointer releases it and blanks the picture.
    void SetDetector(std::shared_ptr<CameraProbeDetector> detector);
    const std::shared_ptr<CameraProbeDetector>& GetDetector() const noexcept { return detector_; }

    bool Draw(double dt) override;

    // Where the last paint put the picture; empty when it drew none.
    const PictureRect& GetLastPicture() const noexcept { return lastPicture_; }

private:
    std::shared_ptr<ImageTexture> texture_;
    std::shared_ptr<CameraProbeDetector> detector_;
    PictureRect lastPicture_;
};

// The live-tracking settings beside the preview: exposure, probe model and
// help. Edits the given parameters in place; exposure and mode act on the
// held detector at once.
class LiveTrackingParametersPanel final : public wxPanel {
public:
    LiveTrackingParametersPanel(wxWindow* parent, LiveTrackingParameters* parameters);
    LiveTrackingParametersPanel(const LiveTrackingParametersPanel&) = delete;
    LiveTrackingParametersPanel& operator=(const LiveTrackingParametersPanel&) = delete;

    // Stores the detector (releasing the previous one) and pushes the
    // parameters into it: tracking value, exposure, mode.
    void SetDetector(std::shared_ptr<CameraProbeDetector> detector);
    const std::shared_ptr<CameraProbeDetector>& GetDetector() const noexcept { return preview_->GetDetector(); }

    LiveTrackingPreview* Preview() const noexcept { return preview_; }
    wxSlider* ExposureSlider() const noexcept { return exposure_; }
    wxComboBox* ModeCombo() const noexcept { return mode_; }
    wxButton* HelpButton() const noexcept { return help_; }

private:
    void OnExposureChanged(wxCommandEvent& event);
    void OnModeChosen(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);

    LiveTrackingParameters* parameters_;
    LiveTrackingPreview* preview_ = nullptr;
    wxSlider* exposure_ = nullptr;
    wxComboBox* mode_ = nullptr;
    wxButton* help_ = nullptr;
};

// The "Live Tracking" tab of the "Probes" notebook: the camera of hand-held
// scans and its parameters. The sheet reads the camera key and the
// parameters when it applies with this tab showing.
class NodePropertiesLiveTrackingPanel final : public wxPanel {
public:
    NodePropertiesLiveTrackingPanel(wxWindow* parent, IScannerNode* node);
    ~NodePropertiesLiveTrackingPanel() override;
    NodePropertiesLiveTrackingPanel(const NodePropertiesLiveTrackingPanel&) = delete;
    NodePropertiesLiveTrackingPanel& operator=(const NodePropertiesLiveTrackingPanel&) = delete;

    // The detector of the chosen camera for the preview (none for "None");
    // a camera that cannot be had leaves the previous one.
    void UpdateDetector();

    // The node's camera until the user picks an entry, even one that is not
    // listed any more.
    const std::string& CameraKey() const noexcept { return cameraKey_; }
    const LiveTrackingParameters& Parameters() const noexcept { return *parameters_; }
    wxComboBox* CameraCombo() const noexcept { return cameras_; }
    LiveTrackingParametersPanel* ParametersPanel() const noexcept { return panel_; }

private:
    void OnCameraChosen(int selection);

    wxBoxSizer* sizer_ = nullptr;
    LiveTrackingParametersPanel* panel_ = nullptr;
    std::vector<DeviceChoice> choices_;
    std::string cameraKey_;
    std::unique_ptr<LiveTrackingParameters> parameters_;
    wxComboBox* cameras_ = nullptr;
};

} // namespace qel
