/*
 * Shows gridded spatial measurements as a heat map beside a colour bar, fed by a SpatialProcessor
 * whose published results reach Update through the update channel. Options come in through
 * SetViewOptions and the spatial group's SpatialChanged signal, both ending in Update. The graph's
 * click, zoom and camera signals and the bar's range signal write back into the spatial group; the
 * click, zoom and range handlers then fire SpatialChanged, which returns through OnOptionsChanged.
 * Timer events go first to the channel, and only then to the camera timer's CameraStep. Errors
 * from the grid area and the camera step are logged once per distinct message.
 */
#include "GUI/DataView/SpatialView.hpp"

#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/ViewNotice.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"
#include "UIModel/DataView/ProbeModels.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Graphics/Plot/VerticalScaler.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <fmt/format.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>

namespace qel {

namespace {

constexpr float kCell = 0.0075f;   // metres per grid cell
constexpr float kCameraSpan = 0.315f; // metres the camera picture covers along its longer side
constexpr float kMinimumSpan = 5.0f;  // dB: narrower data is coloured over this much

} // namespace

// The channel calls Update for the processor's results. The constructor binds the timer and thread
// events that feed the channel and the camera.
SpatialView::SpatialView(wxWindow* parent, const ICompensationSource& compensation)
    : BaseDataView(parent)
    , processor_(std::make_unique<SpatialProcessor>(compensation))
    , cameraTimer_(this, kCameraTimerId)
    , channel_(*this, kRefreshEventId, kRefreshTimerId, [this] { Update(); })
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    window_ = new InteractiveWindow(this);
    sizer->Add(window_, 1, wxEXPAND);
    window_->SetBackgroundTopColor(PlotPalette::kSteelBlue);
    window_->SetBackgroundBottomColor(PlotPalette::kNavy);
    window_->PushSizer(1.0f, 0.0f, 0.0f);
    graph_ = new SpatialGraph();
    window_->AddElement(graph_, 1.0f, 10.0f);
    scaler_ = new VerticalScaler();
    // The graph's and the colour bar's texts stand as large as the window's
    // other texts.
    const auto scale = static_cast<float>(GetDPIScaleFactor());
    // The colour bar's minimum width grows with the DPI scale, so its larger texts still fit.
    window_->AddElement(scaler_, 0.01f, VerticalScaler::MinimumWidth(scale));
    graph_->SetDPIScale(scale);
    scaler_->SetDPIScale(scale);
    graph_->SetFrequencyFormat("Frequency: {:.4f} MHz");
    // Kept as a member so that GetAmplitudeFormat reports exactly what the graph was last given.
    // Update replaces it once a general group is known.
    amplitudeFormat_ = "Amplitude: {:.1f} dBm";
    graph_->SetAmplitudeFormat(amplitudeFormat_);
    // Scoped connections: each is also disconnected in the destructor, so no signal reaches a
    // half-destroyed view.
    clickedConnection_ = graph_->Clicked.connect([this] { OnClicked(); });
    zoomedConnection_ = graph_->Zoomed.connect([this] { OnZoomed(); });
    cameraConnection_ = graph_->CameraMoved.connect([this] { OnCameraMoved(); });
    rangeConnection_ = scaler_->RangeChanged.connect([this] { OnRangeChanged(); });
    notice_ = std::make_unique<ViewNotice>(*window_, *graph_);
    notice_->UseEndedInErrorColours();
    // The menu binding takes every menu id. OnMenu passes on ids that are not its own.
    Bind(wxEVT_CONTEXT_MENU, &SpatialView::OnContextMenu, this);
    Bind(wxEVT_MENU, &SpatialView::OnMenu, this);
    Bind(wxEVT_TIMER, &SpatialView::OnTimer, this);
    Bind(wxEVT_THREAD, &SpatialView::OnThread, this);
}

SpatialView::~SpatialView()
{
    options_.reset();
    // Both timers stop before the processor goes, so no tick reaches a view whose processor is
    // gone.
    cameraTimer_.Stop();
    channel_.StopTimer();
    // Joins the worker: no slot of this view runs on it afterwards.
    processor_.reset();
    // Unfollowed only after the worker was joined, so no late result is signalled through a
    // dropped channel.
    channel_.Unfollow();
    optionsConnection_.disconnect();
    clickedConnection_.disconnect();
    zoomedConnection_.disconnect();
    cameraConnection_.disconnect();
    rangeConnection_.disconnect();
    general_ = nullptr;
    spatial_ = nullptr;
    notice_.reset();
}

void SpatialView::SetResultNotice(std::string text)
{
    notice_->SetText(std::move(text));
}

std::string SpatialView::GetResultNotice() const
{
    return notice_->GetText();
}

void SpatialView::SetScanData(std::shared_ptr<IScanData> data)
{
    processor_->SetScanData(std::move(data));
    channel_.Follow(*processor_);
    Update();
}

void SpatialView::SetViewOptions(std::shared_ptr<DataViewOptions> options)
{
    options_ = std::move(options);
    const DataViewOptionGroups groups = GroupsOf(options_.get());
    general_ = groups.General;
    spatial_ = groups.Spatial;
    processor_->SetViewOptions(options_);
    if (!spatial_) {
        optionsConnection_.disconnect();
        return;
    }
    graph_->SetViewOptions(spatial_);
    UpdateCameraTimer();
    Update();
    optionsConnection_ = spatial_->SpatialChanged.connect([this] { OnOptionsChanged(); });
}

void SpatialView::LogOnce(const std::string& message)
{
    // Only a message equal to the last one is suppressed. UpdateGridArea clears lastError_ after a
    // successful grid, so a later repeat of an old error is logged again.
    if (message == lastError_)
        return;
    lastError_ = message;
    LogError("Spatial view: {}", message);
}

void SpatialView::UpdateGridArea()
{
    if (!spatial_)
        return;
    const ISpatialDataViewOptions& o = *spatial_;
    // The zoomed view area wins over the scan area for the selection drawn on the graph. Without
    // either, the selection is cleared and the processor's grid is left as it was.
    const BoundingBox* shown = o.ViewAreaValid ? &o.ViewArea : o.ScanAreaValid ? &o.ScanArea : nullptr;
    if (!shown) {
        graph_->ClearSelectedArea();
        return;
    }
    // The minimum corner is moved slightly up and the maximum corner slightly down before the
    // conversion to cells.
    graph_->SetSelectedArea(
        SpatialGraph::MetresToCell({{shown->Min.x() + 7.5e-7f, shown->Min.y() + 7.5e-7f}}),
        SpatialGraph::MetresToCell({{shown->Max.x() - 1.5e-6f, shown->Max.y() - 1.5e-6f}}));
    // The processor always grids the whole scan area, never the zoomed one. Without a valid scan
    // area it gets a default-constructed box.
    const BoundingBox scan = o.ScanAreaValid ? o.ScanArea : BoundingBox{};
    try {
        processor_->SetGridArea({{scan.Min.x(), scan.Min.y()}}, {{scan.Max.x(), scan.Max.y()}}, o.GridCellSize);
    } catch (const std::exception& e) {
        // The processor keeps its last grid; so does the map.
        LogOnce(e.what());
        return;
    }
    lastError_.clear();
}

void SpatialView::Update()
{
    try {
        // The grid area is set before the data is read, so a changed cell size or area reaches the
        // processor first. A failure must not leave Update, which runs from timers and event
        // handlers.
        UpdateGridArea();
    } catch (const std::exception& e) {
        LogOnce(e.what());
    }
    channel_.BeginRefresh();
    const std::shared_ptr<const SpatialProcessor::Data> data = processor_->GetSpatialData();
    // A grid of no cells (no scan area yet, or one of no width) shows no
    // map, as no data does: a normal state, which the graph would log as a
    // fault.
    if (data && data->Size.x() > 0 && data->Size.y() > 0) {
        graph_->SetGridData(data->Origin, data->Size, data->CellSize, data->Frequencies, data->Levels);
        float minimum = data->Minimum;
        float maximum = data->Maximum;
        // Non-finite bounds keep the previous valueRange_, so an empty grid leaves the bar where
        // it was. Example: minimum -80 and maximum -77 span 3 dB, less than 5, so the maximum
        // becomes -75.
        if (std::isfinite(minimum) && std::isfinite(maximum)) {
            if (maximum - minimum < kMinimumSpan)
                maximum = minimum + kMinimumSpan;
            valueRange_ = {{minimum, maximum}};
        }
    } else {
        graph_->ClearGridData();
    }
    // The flag tells OnRangeChanged that the bar is following the data, not a drag by the user.
    // Without it, each refresh would be saved as a manual range.
    settingDataRange_ = true;
    scaler_->SetDataRange(valueRange_.x(), valueRange_.y());
    settingDataRange_ = false;
    if (general_ && spatial_) {
        const bool manual = spatial_->FixedColorRangeValid && std::isfinite(spatial_->FixedColorRangeMin) &&
                            std::isfinite(spatial_->FixedColorRangeMax);
        // A saved range counts as manual only when it is flagged valid and both of its bounds are
        // finite. Otherwise the graph colours over the data's range.
        if (manual) {
            graph_->SetValueRange(spatial_->FixedColorRangeMin, spatial_->FixedColorRangeMax);
            scaler_->SetShownRange(spatial_->FixedColorRangeMin, spatial_->FixedColorRangeMax);
        } else {
            graph_->SetValueRange(valueRange_.x(), valueRange_.y());
        }
    }
    if (general_) {
        // ResultUnit 0 gives dBm and 1 gives dBuV; any other value shows the "UNKNOWN_UNIT" text.
        const char* unit = general_->ResultUnit == 0 ? "dBm" : general_->ResultUnit == 1 ? "dBuV" : "UNKNOWN_UNIT";
        // The doubled braces survive fmt as a literal placeholder. Example: for unit 1 the graph
        // gets "Amplitude: {:.1f} dBuV" to fill in itself.
        amplitudeFormat_ = fmt::format("Amplitude: {{:.1f}} {}", unit);
        graph_->SetAmplitudeFormat(amplitudeFormat_);
    }
    // Only the map's window: the panel around it draws nothing of its own,
    // and refreshing it too made the toolkit paint the map a second time.
    window_->Refresh(false);
}

void SpatialView::WaitForData()
{
    processor_->AwaitSpatialData();
    Update();
}

bool SpatialView::CopyReportPicture(int index, Vector<int, 2> size)
{
    // The view offers a single report picture; any other index reports that it has none.
    if (index != 0)
        return false;
    CopyImageToClipboard(size);
    return true;
}

void SpatialView::CopyImageToClipboard(Vector<int, 2> size)
{
    window_->CopyImageToClipboard(size);
}

void SpatialView::UpdateCameraTimer()
{
    // The timer is started only when it is not already running. Restarting it on every options
    // change would reset its count. Start(1) asks for ticks every millisecond.
    if (graph_->HasCamera()) {
        if (!cameraTimer_.IsRunning())
            cameraTimer_.Start(1);
    } else {
        cameraTimer_.Stop();
    }
}

void SpatialView::OnOptionsChanged()
{
    if (!spatial_)
        return;
    graph_->SetViewOptions(spatial_);
    UpdateCameraTimer();
    Update();
}

void SpatialView::OnClicked()
{
    if (!spatial_)
        return;
    // A marked cell becomes a box in metres, unbounded in height. Example: cell (2, 3) gives Min
    // (0.015, 0.0225) and Max (0.0225, 0.03).
    if (const auto cell = graph_->GetMarkedCell()) {
        constexpr float kInf = std::numeric_limits<float>::infinity();
        const float cx = static_cast<float>(cell->x());
        const float cy = static_cast<float>(cell->y());
        spatial_->SelectedCell.Min = {{cx * kCell, cy * kCell, -kInf}};
        spatial_->SelectedCell.Max = {{(cx + 1.0f) * kCell, (cy + 1.0f) * kCell, kInf}};
        spatial_->SelectedCellValid = true;
    } else {
        spatial_->SelectedCellValid = false;
    }
    spatial_->SpatialChanged();
}

void SpatialView::OnZoomed()
{
    if (!spatial_)
        return;
    // The high cell is inclusive, hence the +1. Example: low (2, 3) and high (4, 5) give Min
    // (0.015, 0.0225) and Max (0.0375, 0.045).
    if (const auto area = graph_->GetSelectedArea()) {
        const auto [low, high] = *area;
        spatial_->ViewAreaValid = true;
        spatial_->ViewArea.Min.x() = static_cast<float>(low.x()) * kCell;
        spatial_->ViewArea.Min.y() = static_cast<float>(low.y()) * kCell;
        spatial_->ViewArea.Max.x() = static_cast<float>(high.x() + 1) * kCell;
        spatial_->ViewArea.Max.y() = static_cast<float>(high.y() + 1) * kCell;
    } else {
        spatial_->ViewAreaValid = false;
    }
    spatial_->SpatialChanged();
}

void SpatialView::OnCameraMoved()
{
    // No SpatialChanged here: only the camera fields are written, and no redraw or regridding
    // follows.
    if (spatial_)
        graph_->WriteCameraOptions(spatial_);
}

void SpatialView::OnRangeChanged()
{
    // The bar following new data is no choice of the user's.
    if (!spatial_ || settingDataRange_)
        return;
    const Vector<float, 2> range = scaler_->GetRange();
    if (!std::isfinite(range.x()) || !std::isfinite(range.y()))
        return;
    spatial_->FixedColorRangeValid = true;
    spatial_->FixedColorRangeMin = range.x();
    spatial_->FixedColorRangeMax = range.y();
    spatial_->SpatialChanged();
}

void SpatialView::CameraStep()
{
    if (!spatial_)
        return;
    if (const std::shared_ptr<Camera> camera = graph_->GetCameraImageSource()) {
        const std::shared_ptr<ImageTexture>& texture = camera->GetTexture();
        if (texture) {
            const Vector<int, 2> size = texture->GetSize();
            // The longer side of the picture maps to kCameraSpan. Example: a 640×480 picture
            // becomes 0.315 × 0.23625 m, and that box becomes the scan area from the origin.
            const float longer = static_cast<float>(std::max(size.x(), size.y()));
            if (longer > 0.0f) {
                OverlayPlacement placement = spatial_->Placement;
                placement.position = {{0.0f, 0.0f, 0.0f}};
                placement.size = {{kCameraSpan * static_cast<float>(size.x()) / longer,
                                   kCameraSpan * static_cast<float>(size.y()) / longer, 0.0f}};
                spatial_->Placement = placement;
                spatial_->ScanAreaValid = true;
                spatial_->ScanArea.Min = {{0.0f, 0.0f, 0.0f}};
                spatial_->ScanArea.Max = placement.position + placement.size;
                UpdateGridArea();
                graph_->SetOverlayPlacement(placement);
            }
        }
    }
    // The detector is asked only until an id is kept. OnProbeDetected ignores -1, so polling goes
    // on until a probe is seen.
    if (detectedProbe_ == -1)
        if (const std::shared_ptr<CameraProbeDetector> detector = graph_->GetProbeDetector())
            OnProbeDetected(detector->GetDetectedProbeId());
    window_->Refresh(false);
}

void SpatialView::OnProbeDetected(int probeId)
{
    // Only the first real id counts. An id whose probe has no compensation name is still kept, so
    // detection stops for good.
    if (detectedProbe_ != -1 || probeId == -1)
        return;
    detectedProbe_ = probeId;
    const std::optional<std::string> name = ProbeCompensationName(probeId);
    if (!name || !general_)
        return;
    // No signal of the general group: the window's choice is set without an
    // event of its own, and the name is saved with the options.
    general_->CompensationTable = *name;
    if (ScanViewWindow* window = GetScanViewWindow())
        window->SelectCompensation(*name);
}

void SpatialView::RunMenuCommand(int id)
{
    if (id == kResetZoom) {
        if (!spatial_)
            return;
        spatial_->ViewAreaValid = false;
        spatial_->SpatialChanged();
    } else if (id == kCopyImage) {
        // The negative size asks for the picture at the client's size.
        CopyImageToClipboard({{-1, -1}});
    }
}

void SpatialView::OnContextMenu(wxContextMenuEvent&)
{
    wxMenu menu;
    menu.Append(kResetZoom, "Reset zoom");
    menu.Append(kCopyImage, "Copy image to clipboard");
    PopupMenu(&menu);
}

void SpatialView::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    // Skipping lets menu ids that are not this view's reach other handlers.
    if (id != kResetZoom && id != kCopyImage) {
        event.Skip();
        return;
    }
    // A failed clipboard copy or option change is logged here rather than thrown out of the event
    // handler.
    try {
        RunMenuCommand(id);
    } catch (const std::exception& e) {
        LogError("Spatial view: {}", e.what());
    }
}

void SpatialView::OnTimer(wxTimerEvent& event)
{
    // The channel claims its own refresh timer first; only the camera timer's id goes on to
    // CameraStep.
    if (channel_.HandleTimer(event))
        return;
    if (event.GetId() != kCameraTimerId)
        return;
    try {
        CameraStep();
    } catch (const std::exception& e) {
        LogOnce(e.what());
    }
}

void SpatialView::OnThread(wxThreadEvent& event)
{
    channel_.HandleThreadEvent(event);
}

} // namespace qel
