/*
 * Builds the live-tracking camera pages. A preview draws the camera's picture through the probe
 * detector. A parameters panel writes its exposure slider and mode box into a
 * LiveTrackingParameters object and passes each change on to the current detector. The
 * node-properties tab lets the user pick the camera. The tab owns a clone of the node's
 * parameters, and the parameters panel edits that clone through a pointer. Choosing a camera
 * fetches the detector for its key and hands it down through the parameters panel, which pushes
 * the stored settings to it before the preview draws with it.
 */
#include "GUI/Scanner/LiveTrackingPages.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "GUI/NodeProperties/PageRows.hpp"
#include "GUI/WxText.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

namespace qel {

namespace {

constexpr const char* kHelpText =
    "Live Tracking\n\nFor live tracking to work as optimally as possible, please follow these steps:\n"
    "1. Make sure you are in a well lit area.\n"
    "2. Keep the exposure value as low as possible to avoid movement blur.\n"
    "3. For manual aperture cameras, if the low exposure is too dark, open the aperture until the image is "
    "clear.\n"
    "4. Make sure the probe is in focus. If the image is too blurry, live tracking will fail.\n";

} // namespace

// ---- preview ------------------------------------------------------------------

LiveTrackingPreview::LiveTrackingPreview(wxWindow* parent) : GraphicsWindow(parent)
{
    // Starts the GraphicsWindow's own timer at the preview's refresh period.
    GetTimer().Start(kRefreshMilliseconds);
}

void LiveTrackingPreview::SetDetector(std::shared_ptr<CameraProbeDetector> detector)
{
    detector_ = std::move(detector);
    // Another camera's last picture is not shown for this one.
    texture_.reset();
    // Clears the picture rectangle until a frame of the new detector's camera is drawn.
    lastPicture_ = {};
}

bool LiveTrackingPreview::Draw(double)
{
    const Vector<float, 2> canvas = GetClientSizeF();
    ClearTo(GetParent()->GetBackgroundColour());
    Graphics::SetShader(Graphics::GetDefaultShader());
    Graphics::ResetTransform();
    Graphics::SetOrthographic(canvas);
    Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);

    // Cleared every frame, so lastPicture_ describes only a picture drawn in this frame. It stays
    // empty when there is no detector or texture, or when the fit has no width.
    lastPicture_ = {};
    if (detector_) {
        if (const std::shared_ptr<Camera>& camera = detector_->GetCamera()) {
            camera->UpdateTexture();
            // When the camera has no texture this frame, texture_ keeps the previous one, so the
            // preview shows the last picture instead of going blank.
            if (camera->GetTexture())
                texture_ = camera->GetTexture();
        }
        if (texture_) {
            // FitPicture places the texture's width and height inside the canvas; a zero width
            // means nothing is drawn.
            const PictureRect fit = FitPicture(static_cast<float>(texture_->GetWidth()),
                                               static_cast<float>(texture_->GetHeight()), canvas.x(), canvas.y());
            if (fit.width > 0.0f) {
                Graphics::SetColor(1.0f, 1.0f, 1.0f, 1.0f);
                // The detector draws the picture, with its own overlay, into the fitted rectangle.
                detector_->Draw({{fit.x, fit.y}}, {{fit.width, fit.height}});
                lastPicture_ = fit;
            }
        }
    }
    return true;
}

// ---- parameters panel ------------------------------------------------------------

LiveTrackingParametersPanel::LiveTrackingParametersPanel(wxWindow* parent, LiveTrackingParameters* parameters)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER),
      parameters_(parameters)
{
    auto* across = new wxBoxSizer(wxHORIZONTAL);
    preview_ = new LiveTrackingPreview(this);
    across->Add(preview_, 1, wxEXPAND);
    across->AddSpacer(12);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(2);
    column->Add(new wxStaticText(this, wxID_ANY, "Exposure"), 0);
    exposure_ = new wxSlider(this, wxID_ANY, 5, kExposureSliderMin, kExposureSliderMax, wxDefaultPosition,
                             wxDefaultSize, wxSL_HORIZONTAL | wxSL_LABELS);
    // The constructor's starting value of 5 is replaced at once by the stored exposure mapped onto
    // the slider's range.
    exposure_->SetValue(SliderFromExposure(parameters_->Exposure));
    column->Add(exposure_, 0);
    column->AddSpacer(12);
    column->Add(new wxStaticText(this, wxID_ANY, "Mode Selection"), 0);
    mode_ = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                           wxCB_READONLY);
    for (const auto label : kProbeModeLabels)
        mode_->Append(FromUtf8(label));
    // Index 1 of kProbeModeLabels stands for the alternate mode and index 0 for the other.
    // OnModeChosen reads the selection the same way.
    mode_->SetSelection(parameters_->AlternateMode ? 1 : 0);
    column->Add(mode_, 0, wxEXPAND);
    column->AddSpacer(12);
    help_ = new wxButton(this, wxID_ANY, "Help");
    column->Add(help_, 0, wxEXPAND);
    column->AddSpacer(12);
    across->Add(column, 0, wxEXPAND);
    across->AddSpacer(12);

    exposure_->Bind(wxEVT_SLIDER, &LiveTrackingParametersPanel::OnExposureChanged, this);
    mode_->Bind(wxEVT_COMBOBOX, &LiveTrackingParametersPanel::OnModeChosen, this);
    help_->Bind(wxEVT_BUTTON, &LiveTrackingParametersPanel::OnHelp, this);
    SetSizer(across);
    Layout();
}

void LiveTrackingParametersPanel::SetDetector(std::shared_ptr<CameraProbeDetector> detector)
{
    preview_->SetDetector(std::move(detector));
    const auto& held = preview_->GetDetector();
    // A null detector only clears the preview; nothing else is sent.
    if (!held)
        return;
    // The new detector gets every stored setting: tracking value, exposure and mode. The exposure
    // is taken from the slider, so the parameters hold whatever value the slider maps back to.
    held->SetTrackingValue(parameters_->TrackingValue);
    parameters_->Exposure = ExposureFromSlider(exposure_->GetValue());
    if (const auto& camera = held->GetCamera())
        camera->SetExposure(parameters_->Exposure);
    held->SetAlternateMode(parameters_->AlternateMode);
}

void LiveTrackingParametersPanel::OnExposureChanged(wxCommandEvent&)
{
    // Stored even with no detector, so the value reaches the next detector through SetDetector.
    parameters_->Exposure = ExposureFromSlider(exposure_->GetValue());
    if (const auto& held = preview_->GetDetector()) {
        if (const auto& camera = held->GetCamera())
            camera->SetExposure(parameters_->Exposure);
    }
}

void LiveTrackingParametersPanel::OnModeChosen(wxCommandEvent& event)
{
    // The mode is written to the parameters whether or not a detector is present.
    parameters_->AlternateMode = event.GetSelection() == 1;
    if (const auto& held = preview_->GetDetector())
        held->SetAlternateMode(parameters_->AlternateMode);
}

void LiveTrackingParametersPanel::OnHelp(wxCommandEvent&)
{
    ShowMessageBox(kHelpText, "Live Tracking Help", wxOK | wxCENTRE, this);
}

// ---- the "Live Tracking" tab --------------------------------------------------------

NodePropertiesLiveTrackingPanel::NodePropertiesLiveTrackingPanel(wxWindow* parent, IScannerNode* node)
    : wxPanel(parent, wxID_ANY)
{
    // Only a live-tracking node's key is taken as the camera. For another kind of node the key
    // stays empty and no detector is fetched.
    if (node && node->Kind == ScannerKind::LiveTracking)
        cameraKey_ = node->ScannerKey;
    // A missing node, or parameters of another type, give default parameters. Edits here go to a
    // clone, never to the node's own object.
    const auto* stored =
        node ? dynamic_cast<const LiveTrackingParameters*>(node->GetScannerParameters()) : nullptr;
    parameters_ = stored ? stored->Clone() : std::make_unique<LiveTrackingParameters>();

    sizer_ = new wxBoxSizer(wxVERTICAL);
    cameras_ = AddChoiceRow(this, sizer_, "Camera");

    choices_ = ListCameraChoices();
    for (const auto& choice : choices_)
        cameras_->Append(FromUtf8(choice.text));
    // An unplugged camera shows "None" while the key stays the node's.
    cameras_->SetSelection(static_cast<int>(IndexOfKey(choices_, cameraKey_)));

    panel_ = new LiveTrackingParametersPanel(this, parameters_.get());
    sizer_->Add(panel_, 1, wxEXPAND);
    // The combo box's selection index is passed on; OnCameraChosen ignores indexes outside the
    // choice list.
    cameras_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& event) { OnCameraChosen(event.GetSelection()); });
    UpdateDetector();
    SetSizer(sizer_);
    Layout();
}

NodePropertiesLiveTrackingPanel::~NodePropertiesLiveTrackingPanel()
{
    // The parameters panel edits parameters_ through a pointer: it goes
    // first, releasing the camera with it.
    if (panel_) {
        panel_->Destroy();
        panel_ = nullptr;
    }
}

void NodePropertiesLiveTrackingPanel::OnCameraChosen(int selection)
{
    // A selection of -1 (nothing chosen) and any index past the list are ignored.
    if (selection < 0 || static_cast<std::size_t>(selection) >= choices_.size())
        return;
    cameraKey_ = choices_[static_cast<std::size_t>(selection)].key;
    UpdateDetector();
}

void NodePropertiesLiveTrackingPanel::UpdateDetector()
{
    // An empty key clears the preview's detector.
    if (cameraKey_.empty()) {
        panel_->SetDetector(nullptr);
        return;
    }
    // When no detector exists for the key, the previous detector stays in place.
    if (auto detector = CameraProbeDetector::Get(cameraKey_))
        panel_->SetDetector(std::move(detector));
}

} // namespace qel
