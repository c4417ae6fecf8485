#pragma once

#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/DataUpdateChannel.hpp"

#include "SDX/Base/Vector.hpp"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class wxContextMenuEvent;
class wxMenu;
class wxSplitterWindow;

namespace qel {

class ICompensationSource;
class ComparisonDataViewOptions;
class Graph;
class InteractiveWindow;
class SpatialGraph;
class SpatialProcessor;
class SpectralProcessor;
class ViewNotice;

// Shows one comparison of a comparison node: the spectra of every compared
// scan in one graph ("Spectral View"), the absolute difference of each scan
// to the nearest earlier scan on the same frequency axis ("Spectral Delta
// View"), and the cell-by-cell difference of the first two scans' heat maps.
//
// Every compared entry gets its own processors, fed with the entry's data and
// the comparison's own options (never the entries' options): a spectral
// processor for spectral and combined data, a spatial one for spatial and
// combined data. Their results reach the view through two update channels
// (spectral: thread event 0, timer 0; spatial: event 1, timer 1), each of
// which rebuilds its deltas.
//
// A compared scan that ended in error is named in a notice over the first
// graph's plot ("Scan #12 ended in error.", in the red the project page's
// list gives it), so neither the view nor the report's pictures of it pass
// for a measurement. Every notice stands whole inside its graph's plot,
// clear of the title and axis labels, at the window's scale (ViewNotice).
//
// Series colours: the first two colour slots are yellow and cyan, any other
// slot a colour from the MD5 of the entry id. A slot freed by a dropped scan
// goes to the next new one.
//
// Easy to break:
// - the entries are found through the hosting window's node and its project;
//   without them nothing is compared;
// - the spatial delta reads both heat maps cell by cell: only two results on
//   the same grid (origin and size) are compared, else the next publication
//   tries again;
// - the processors' workers are joined before the channels go.
//
// GUI thread only, but for the processors' slots.
class ComparisonView final : public BaseDataView {
public:
    static constexpr int kSpectralEventId = 0;
    static constexpr int kSpatialEventId = 1;
    static constexpr int kSpectralTimerId = 0;
    static constexpr int kSpatialTimerId = 1;
    static constexpr int kWindowCount = 3;

    // The compensation tables must outlive the view.
    ComparisonView(wxWindow* parent, const ICompensationSource& compensation);
    ~ComparisonView() override;

    void SetComparisonData(std::shared_ptr<ComparisonData> data) override;
    void SetViewOptions(std::shared_ptr<DataViewOptions> options) override;

    // Blocks until every processor of the comparison has published, then
    // rebuilds both kinds of delta.
    void WaitForData() override;
    // Index 0 and 1: the two graphs at (width, height / 2); 2: the spatial
    // delta at the full size; any other index copies nothing (false).
    bool CopyImageToClipboard(int index, Vector<int, 2> size);
    // The report's copy of the same pictures, beside the one above.
    using BaseDataView::CopyImageToClipboard;
    Kind GetKind() const override { return Kind::Comparison; }

    void RebuildSpectralDeltas();
    void RebuildSpatialDelta();

    // The context menu of window 0, 1 or 2 (null for another index) and its
    // commands (0..9; others are ignored).
    std::unique_ptr<wxMenu> BuildContextMenu(int window) const;
    void RunMenuCommand(int id);

    // For tests and benchmarks.
    InteractiveWindow& GetWindow(int index) noexcept { return *windows_[index]; }
    Graph& GetSpectralGraph() noexcept { return *spectralGraph_; }
    Graph& GetDeltaGraph() noexcept { return *deltaGraph_; }
    SpatialGraph& GetSpatialGraph() noexcept { return *spatialGraph_; }
    const std::string& GetMessage(int window) const noexcept;
    // The notice of window 0, 1 or 2 (what it draws, for tests).
    const ViewNotice& GetNotice(int window) const noexcept;
    std::vector<std::uint64_t> GetComparedIds() const;
    // Colour (red, green, blue) and slot of a compared id; slot -2 when the
    // id is not compared.
    Vector<float, 3> GetColour(std::uint64_t id) const;
    int GetColourSlot(std::uint64_t id) const;
    SpectralProcessor* GetSpectralProcessor(std::uint64_t id) const;
    SpatialProcessor* GetSpatialProcessor(std::uint64_t id) const;

    // The series colour of a slot for an entry id.
    static Vector<float, 3> SlotColour(int slot, std::uint64_t id);

protected:
    bool CopyReportPicture(int index, Vector<int, 2> size) override;

private:
    struct Compared;

    void UpdateProcessors();
    void DropRecord(std::uint64_t id);
    void StartTimers();
    void SetMessage(int window, std::string message);
    // Window 0's message: ScanEndedInErrorLine of every compared scan whose
    // task failed, one per line; none when no such scan is compared.
    void UpdateEndedInErrorNotice();
    void OnContextMenu(int window, wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnThread(wxThreadEvent& event);
    // Steps shared by the spatial delta and WaitForData: the comparison's
    // spatial group takes over the first scan's settings and both processors
    // get one grid. Null when the first two scans cannot be compared.
    std::pair<Compared*, Compared*> PrepareSpatialDelta();

    const ICompensationSource& compensation_;
    std::shared_ptr<ComparisonData> comparison_;
    std::shared_ptr<DataViewOptions> optionsBase_;
    std::shared_ptr<ComparisonDataViewOptions> options_;

    wxSplitterWindow* outer_ = nullptr;
    wxSplitterWindow* inner_ = nullptr;
    InteractiveWindow* windows_[kWindowCount] = {};
    Graph* spectralGraph_ = nullptr; // owned by windows_[0]
    Graph* deltaGraph_ = nullptr;    // owned by windows_[1]
    SpatialGraph* spatialGraph_ = nullptr; // owned by windows_[2]
    // One notice over the graph of each window; they go before the windows.
    std::unique_ptr<ViewNotice> notices_[kWindowCount];

    DataUpdateChannel spectralChannel_;
    DataUpdateChannel spatialChannel_;
    std::map<std::uint64_t, std::unique_ptr<Compared>> compared_;
    std::uint32_t slotMask_ = 0;

    boost::signals2::scoped_connection spectralOptionsConnection_;
    boost::signals2::scoped_connection deltaOptionsConnection_;
    boost::signals2::scoped_connection spatialOptionsConnection_;
    boost::signals2::scoped_connection graphConnections_[6];
};

} // namespace qel
