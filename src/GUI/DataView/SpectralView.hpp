#pragma once

#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/DataUpdateChannel.hpp"

#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/Base/Vector.hpp"

#include <boost/signals2/connection.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class wxContextMenuEvent;
class wxMenu;

namespace qel {

class ViewNotice;

class ICompensationSource;
class Graph;
class ICombinedDataViewOptions;
class IGeneralDataViewOptions;
class InteractiveWindow;
class ISpatialDataViewOptions;
class ISpectralDataViewOptions;

// Shows the spectrum of a scan (spectral data, or the spectral side of
// combined data): the composite spectrum, the "Selected" spectrum when the
// processor makes one, and the scan's peaks, strongest first. Results of its
// spectral processor reach it through the update channel (thread event 0,
// refresh timer 1).
//
// The options drive the graph once (the first Update copies the stored
// selection and range into it); afterwards the graph holds the user's zoom
// and only a click, or a menu command that resets the scale or changes the
// selection, writes back into the spectral group. A drag zoom stays in the
// graph until then.
//
// From the context menu the user starts a spatial scan at one frequency or a
// combined scan over the shown range: the new node goes under the node the
// hosting scan view window shows, and the project's panel is asked to show,
// select and run it. Easy to break: selecting the new node makes the project
// page rebuild the scan view window, which destroys this view. The panel
// calls therefore run after the menu handler returned, queued on the
// application with the nodes they need and without this view.
//
// GUI thread only, but for the processor's slot.
class SpectralView final : public BaseDataView {
public:
    static constexpr int kRefreshEventId = 0;
    static constexpr int kRefreshTimerId = 1;
    enum MenuId : int {
        kResetScale = 0,
        kRemoveSelection = 1,
        kSelectMaximum = 2,
        kRunSpatialScan = 3,
        kRunCombinedScan = 4,
        kCopyImage = 5,
    };
    static constexpr int kCompositeSeries = 0;
    static constexpr int kSelectedSeries = 1;

    // The compensation tables (the application's services, or a test's
    // own) must outlive the view.
    SpectralView(wxWindow* parent, const ICompensationSource& compensation);
    ~SpectralView() override;

    void SetScanData(std::shared_ptr<IScanData> data) override;
    void SetViewOptions(std::shared_ptr<DataViewOptions> options) override;
    // Over the plot's data, in the red of failed scans (ViewNotice).
    void SetResultNotice(std::string text) override;
    std::string GetResultNotice() const override;
    // For tests: the notice as last drawn.
    const ViewNotice& GetNotice() const noexcept { return *notice_; }
    // Refreshes from the processor's newest result.
    void Update() override;

    // Blocks until the processor has published for the current data and
    // options, then refreshes.
    void WaitForData() override;
    // A negative component takes the client size.
    void CopyImageToClipboard(Vector<int, 2> size);
    // The report's copy (picture 0 only), beside the one above.
    using BaseDataView::CopyImageToClipboard;
    Kind GetKind() const override { return Kind::Spectral; }

    // The peak markers of a published spectrum: "Peak k" for the k-th peak
    // (strongest first) at its frequency (MHz) and the composite value of
    // the point nearest to it, clamped into the spectrum. A peak without
    // such a value (no composite values) gets no marker.
    struct PeakMarker {
        std::string text;
        Vector<float, 2> position{};
    };
    static std::vector<PeakMarker> PeakMarkers(const SpectralProcessor::Data& data);

    // The context menu as it would pop up now; null while there is no data.
    std::unique_ptr<wxMenu> BuildContextMenu() const;
    void RunMenuCommand(int id);

    bool HasData() const noexcept { return hasData_; }
    InteractiveWindow& GetWindow() noexcept { return *window_; }
    Graph& GetGraph() noexcept { return *graph_; }
    SpectralProcessor& GetProcessor() noexcept { return *processor_; }
    const DataUpdateChannel& GetChannel() const noexcept { return channel_; }

protected:
    bool CopyReportPicture(int index, Vector<int, 2> size) override;

private:
    void CopyOptionsToGraph();
    void WriteGraphToOptions();
    void UpdateShadingRange();
    void OnClicked();
    std::optional<double> SelectedFrequencyFromGraph() const;
    std::optional<double> HoveredFrequency() const; // MHz
    void StartScan(bool combined, double from, double to);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnThread(wxThreadEvent& event);

    std::unique_ptr<SpectralProcessor> processor_;
    InteractiveWindow* window_ = nullptr;
    std::unique_ptr<ViewNotice> notice_; // goes before the window
    Graph* graph_ = nullptr; // owned by window_
    std::shared_ptr<DataViewOptions> options_;
    IGeneralDataViewOptions* general_ = nullptr;
    ISpectralDataViewOptions* spectral_ = nullptr;
    ISpatialDataViewOptions* spatial_ = nullptr;
    ICombinedDataViewOptions* combined_ = nullptr;
    DataUpdateChannel channel_;
    boost::signals2::scoped_connection spectralConnection_;
    boost::signals2::scoped_connection spatialConnection_;
    boost::signals2::scoped_connection redrawConnection_;
    boost::signals2::scoped_connection clickConnection_;
    // Extent of the data shown, amplitude (for the shading range).
    float dataMinimum_ = -50.0f;
    float dataMaximum_ = 50.0f;
    bool hasData_ = false;
    bool optionsApplied_ = false;
};

} // namespace qel
