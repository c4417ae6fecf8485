#pragma once

#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/DataUpdateChannel.hpp"

#include "SDX/Base/Vector.hpp"

#include <boost/signals2/connection.hpp>
#include <wx/timer.h>

#include <memory>
#include <string>

class wxContextMenuEvent;

namespace qel {

class ViewNotice;

class ICompensationSource;
class DataViewOptions;
class IGeneralDataViewOptions;
class InteractiveWindow;
class ISpatialDataViewOptions;
class SpatialGraph;
class SpatialProcessor;
class VerticalScaler;

// Shows spatial scan data (a spatial scan or the spatial side of a combined
// one) as a heat map beside a colour bar, live while the scan runs. It owns a
// spatial processor that grids the measurements on its worker; results reach
// the screen through the update channel (thread event 0, refresh timer 1).
//
// The view keeps the options and the graph in step both ways: option changes
// redraw the graph; a marked cell, a zoomed area, the 3-D camera and a colour
// range dragged on the bar are written back into the spatial group, which is
// saved with the project. With a camera under the map a second timer
// (identifier 0) follows its picture and the probe it recognises.
//
// Easy to break:
// - Update runs from timers and event handlers: nothing may leave it. A grid
//   area the processor refuses (a stored cell size that is not a positive
//   finite number) is logged once and the last grid stays.
// - Only the user's drags on the colour bar write the manual colour range;
//   the bar following new data must not overwrite a range saved with the
//   project.
// - The processor's worker is joined before anything it signals goes.
//
// GUI thread only, but for the processor's slot.
class SpatialView final : public BaseDataView {
public:
    static constexpr int kCameraTimerId = 0;
    static constexpr int kRefreshTimerId = 1;
    static constexpr int kRefreshEventId = 0;
    enum MenuId : int { kResetZoom = 0, kCopyImage = 1 };

    // The compensation tables (the application's services, or a test's
    // own) must outlive the view.
    SpatialView(wxWindow* parent, const ICompensationSource& compensation);
    ~SpatialView() override;

    void SetScanData(std::shared_ptr<IScanData> data) override;
    void SetViewOptions(std::shared_ptr<DataViewOptions> options) override;
    // Over the map's cells, in the red of failed scans (ViewNotice).
    void SetResultNotice(std::string text) override;
    std::string GetResultNotice() const override;
    // For tests: the notice as last drawn.
    const ViewNotice& GetNotice() const noexcept { return *notice_; }
    // Refreshes from the processor's latest result (see the class comment).
    void Update() override;

    // Blocks until the processor has published for the current data, then
    // refreshes from it; for report pictures.
    void WaitForData() override;
    // The window's picture at size (a negative component: the client's) on
    // the clipboard; failures pass out as qel::Error.
    void CopyImageToClipboard(Vector<int, 2> size);
    // The report's copy (picture 0 only), beside the one above.
    using BaseDataView::CopyImageToClipboard;
    Kind GetKind() const override { return Kind::Spatial; }

    // The parts, for the owner's tests and benchmarks.
    InteractiveWindow& GetWindow() noexcept { return *window_; }
    SpatialGraph& GetGraph() noexcept { return *graph_; }
    VerticalScaler& GetColourBar() noexcept { return *scaler_; }
    SpatialProcessor& GetProcessor() noexcept { return *processor_; }
    const DataUpdateChannel& GetChannel() const noexcept { return channel_; }
    Vector<float, 2> GetValueRange() const noexcept { return valueRange_; }
    int GetDetectedProbe() const noexcept { return detectedProbe_; }
    bool IsCameraTimerRunning() const { return cameraTimer_.IsRunning(); }
    // Runs the menu command as the context menu would.
    void RunMenuCommand(int id);
    // One tick of the camera timer.
    void CameraStep();
    // What the camera's probe detector reported first (-1: nothing yet): the
    // id is kept, so that the detector is not asked again, and a probe of the
    // model table names the compensation table in the options and in the
    // window's choice. Ignored once an id was kept.
    void OnProbeDetected(int probeId);
    // The amplitude line's format last given to the graph.
    const std::string& GetAmplitudeFormat() const noexcept { return amplitudeFormat_; }

protected:
    bool CopyReportPicture(int index, Vector<int, 2> size) override;

private:
    void UpdateGridArea();
    void UpdateCameraTimer();
    void OnOptionsChanged();
    void OnClicked();
    void OnZoomed();
    void OnCameraMoved();
    void OnRangeChanged();
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnThread(wxThreadEvent& event);
    void LogOnce(const std::string& message);

    std::unique_ptr<SpatialProcessor> processor_;
    InteractiveWindow* window_ = nullptr; // child window
    std::unique_ptr<ViewNotice> notice_;  // goes before the window
    SpatialGraph* graph_ = nullptr;       // owned by window_
    VerticalScaler* scaler_ = nullptr;    // owned by window_
    boost::signals2::scoped_connection optionsConnection_;
    boost::signals2::scoped_connection clickedConnection_;
    boost::signals2::scoped_connection zoomedConnection_;
    boost::signals2::scoped_connection cameraConnection_;
    boost::signals2::scoped_connection rangeConnection_;
    wxTimer cameraTimer_;
    DataUpdateChannel channel_; // the processor's connection, refresh timer, pending flag
    std::shared_ptr<DataViewOptions> options_;
    IGeneralDataViewOptions* general_ = nullptr;
    ISpatialDataViewOptions* spatial_ = nullptr;
    Vector<float, 2> valueRange_{{0.0f, 0.0f}};
    int detectedProbe_ = -1;
    // Set while Update hands the data range to the colour bar: the bar's
    // range signal then follows the data, not the user.
    bool settingDataRange_ = false;
    std::string lastError_;
    std::string amplitudeFormat_;
};

} // namespace qel
