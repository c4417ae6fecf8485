#pragma once

#include <wx/scrolwin.h>
#include <wx/window.h>

#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class wxCheckBox;
class wxChoice;
class wxPanel;
class wxSlider;
class wxTextCtrl;

namespace qel {

class ApplicationServices;
class BaseDataView;
class ComparisonData;
class ComparisonDataViewOptions;
class DataViewOptions;
class IGeneralDataViewOptions;
class ISpatialDataViewOptions;
class ISpectralDataViewOptions;
class Node;
struct ScanDataEntry;

// The window that shows a scan result or a comparison through its data views
// and an options panel. This part serves what the views ask of their host:
// the project node whose result is shown (the comparison view reaches the
// project through it, the spectral view adds nodes under it) and the
// selection of a compensation table in the options panel (the spatial view
// picks one for a probe it recognised).
//
// The node survives every rebuild of the window until the owner sets
// another. The compensation choice belongs to the current options panel (a
// child window); the panel's rebuild clears the pointer first and sets it
// when it creates that control, so the pointer never owns.
//
// It is also the views' factory: ShowScanData and ShowComparison rebuild the
// whole window (views on the left, the options panel on the right) for what
// is shown; every option control writes its field into the shown options and
// fires the change signal of the field group that owns it. The panel
// scrolls: a window lower than its controls are tall (a small screen, the
// report dialog's picture window) keeps each of them reachable at its own
// height instead of squeezing them (GTK then warns of negative heights and
// draws them cut). Its minimum width is that of its controls and a scroll
// bar. The wheel over it scrolls it, also over a choice or slider that does
// not have the keyboard focus (ScrollPanelByWheel). The shown entry
// or comparison is kept alive until the next rebuild, so no view outlives
// its options. The owner wraps a rebuild in Freeze/Thaw.
//
// GUI thread only.
class ScanViewWindow : public wxWindow {
public:
    // The controls of the current options panel; null where the panel has
    // none.
    struct OptionControls {
        wxCheckBox* logarithmicX = nullptr;
        wxCheckBox* heatmapShading = nullptr;
        wxCheckBox* view3D = nullptr;
        wxCheckBox* scannerGrid = nullptr;
        wxCheckBox* interpolation = nullptr;
        wxCheckBox* overlay = nullptr;
        wxSlider* overlayOpacity = nullptr;
        wxSlider* overlayHeight = nullptr;
        wxChoice* resultUnit = nullptr;
        wxTextCtrl* cellSize = nullptr;
        wxChoice* cellSizeUnit = nullptr;
    };

    static constexpr const char* kNoViewText = "There is no view available for this scan data.";

    // Shows the entry (nothing for an empty one). The compensation tables
    // and the views' tables come from `services`: the application's, or a
    // test's own; they must outlive the window.
    ScanViewWindow(wxWindow* parent, std::shared_ptr<ScanDataEntry> entry, const ApplicationServices& services);
    ~ScanViewWindow() override;

    // Rebuilds the window for an entry; an empty pointer leaves no view and
    // an options panel without controls.
    void ShowScanData(std::shared_ptr<ScanDataEntry> entry);
    // Rebuilds the window for a comparison (its own options).
    void ShowComparison(std::shared_ptr<ComparisonData> comparison);
    // Gives the views of the shown result the line its scan's state asks
    // for (ResultNotice: "Scan #N ended in error." once its task failed,
    // nothing otherwise); ShowScanData does this, and the project page again
    // as the result's state changes while it is shown.
    void RefreshResultNotice();
    // ShowScanData with an empty entry; the node stays.
    void Clear() { ShowScanData(nullptr); }

    // The views shown now, in creation order (combined data: spectral view,
    // then spatial view). Not owned: they are child windows.
    const std::vector<BaseDataView*>& GetViews() const noexcept { return views_; }
    // A panel that scrolls its controls vertically.
    wxScrolledWindow* GetOptionsPanel() const noexcept { return optionsPanel_; }
    const OptionControls& GetControls() const noexcept { return controls_; }

    ScanViewWindow(const ScanViewWindow&) = delete;
    ScanViewWindow& operator=(const ScanViewWindow&) = delete;

    // The least width the views' column keeps beside the options panel,
    // now and in every rebuild; 0 (the default) leaves it to the views.
    void SetMinViewWidth(int width);

    // Stores the node; shows nothing by itself.
    void SetNode(std::shared_ptr<Node> node) { node_ = std::move(node); }
    // Empty until SetNode.
    std::shared_ptr<Node> GetNode() const { return node_; }

    // Selects the compensation choice's entry whose text equals name without
    // regard to case (UTF-8). Without a match, or without a choice on the
    // current panel, nothing changes. Sends no selection event and changes
    // no option.
    void SelectCompensation(std::string_view name);

    // The options panel's compensation control (null: the panel has none).
    void SetCompensationChoice(wxChoice* choice) noexcept { compensationChoice_ = choice; }
    wxChoice* GetCompensationChoice() const noexcept { return compensationChoice_; }

private:
    using Shown = std::variant<std::monostate, std::shared_ptr<ScanDataEntry>, std::shared_ptr<ComparisonData>>;

    void BeginRebuild(const std::shared_ptr<DataViewOptions>& options);
    wxSizer* AddViewColumn();
    void AddNoViewText(wxSizer* column);
    // Keeps the view and gives it the column's whole width.
    void AddView(wxSizer* column, BaseDataView* view);
    void FinishRebuild();
    void RecreateOptionsPanel();
    void FillCellSize();
    void BindOptionEvents();
    BaseDataView* CreateSpatialView(wxWindow* parent);

    const ApplicationServices& services_;
    std::shared_ptr<Node> node_;
    wxChoice* compensationChoice_ = nullptr;
    Shown shown_;
    std::vector<BaseDataView*> views_;
    wxScrolledWindow* optionsPanel_ = nullptr;
    wxSizer* viewColumn_ = nullptr;
    int minViewWidth_ = 0;
    std::shared_ptr<DataViewOptions> options_;
    IGeneralDataViewOptions* general_ = nullptr;
    ISpectralDataViewOptions* spectral_ = nullptr;
    ISpatialDataViewOptions* spatial_ = nullptr;
    ComparisonDataViewOptions* comparison_ = nullptr;
    OptionControls controls_;
};

} // namespace qel
