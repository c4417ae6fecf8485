/*
 * Shows a scan's spectrum in a graph inside an interactive window. Data goes in through
 * SetScanData to the spectral processor. The update channel follows that processor and calls
 * Update on the GUI thread, which moves the newest result into the graph: the series, the peak
 * markers, the axis extents and the shading. The spectral options are copied into the graph on the
 * first Update only; after that, clicks and menu commands write the graph's selection and range
 * back into them. Context menu commands can also make new spatial or combined scan nodes, whose
 * panel calls are queued and hold no reference to this view.
 */
#include "GUI/DataView/SpectralView.hpp"

#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/ViewNotice.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/IProjectPanel.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Base/Units.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

namespace qel {

namespace {

// RGBA fractions for the composite series, the selected series and the peak markers.
constexpr Vector<float, 4> kCompositeColour{{1.0f, 1.0f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kSelectedColour{{1.0f, 0.4f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kPeakColour{{0.1f, 1.0f, 0.1f, 1.0f}};

// Shown before the processor has published: 10 MHz to 110 MHz, -50 to 50.
constexpr double kEmptyStep = 10000000.0;
constexpr std::uint64_t kEmptyCount = 11;

// Maps the general options' result unit code to the y axis unit. Any other code shows as
// "UNKNOWN_UNIT" on the axis.
std::string UnitText(std::uint8_t unit)
{
    switch (unit) {
    case 0: return "dBm";
    case 1: return "dBuV";
    default: return "UNKNOWN_UNIT";
    }
}

// The panel calls after a new scan node was made. They run from the
// application's queue, after the menu handler returned: selecting the node
// rebuilds the scan view window and so destroys the view that made it. They
// hold the nodes, never the view, and look the panel up again when they run
// (the project may have lost its panel meanwhile).
void ShowAndRun(const std::shared_ptr<Node>& source, const std::shared_ptr<Node>& node)
{
    // With no project or no panel, the node stays a child of source but is never shown or run.
    Project* project = source->GetProject();
    IProjectPanel* panel = project ? project->GetOwner() : nullptr;
    if (!panel)
        return;
    const std::uintptr_t sourceItem = source->GetTreeItem();
    // The handle returned for the new tree item is stored on the node so the panel can find it
    // again.
    const std::uintptr_t item = panel->AppendNodeItem(sourceItem, node);
    node->SetTreeItem(item);
    panel->SelectTreeItem(item);
    panel->RunNode(node, false);
    panel->SelectFirstScanRow();
    // The source's item shows its new child.
    panel->ExpandTreeItem(sourceItem);
}

} // namespace

// Members initialise in declaration order, so processor_ exists before channel_, whose callback
// refreshes through Update.
SpectralView::SpectralView(wxWindow* parent, const ICompensationSource& compensation)
    : BaseDataView(parent)
    , processor_(std::make_unique<SpectralProcessor>(compensation))
    , channel_(*this, kRefreshEventId, kRefreshTimerId, [this] { Update(); })
{
    // The window takes all the space of the horizontal sizer (proportion 1, expanded).
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(sizer);
    window_ = new InteractiveWindow(this);
    window_->SetBackgroundTopColor(PlotPalette::kSteelBlue);
    window_->SetBackgroundBottomColor(PlotPalette::kNavy);
    sizer->Add(window_, 1, wxEXPAND);

    // The context menu comes from the window, which gets the mouse. Menu, thread and timer events
    // are bound on the view, which the channel was given together with the two ids.
    window_->Bind(wxEVT_CONTEXT_MENU, &SpectralView::OnContextMenu, this);
    Bind(wxEVT_MENU, &SpectralView::OnMenu, this);
    Bind(wxEVT_THREAD, &SpectralView::OnThread, this);
    Bind(wxEVT_TIMER, &SpectralView::OnTimer, this);

    // The graph is handed to window_ and not deleted here.
    graph_ = new Graph();
    window_->AddElement(graph_, 1.0f, 1.0f);
    graph_->SetPosition({{0.0f, 0.0f}});
    graph_->SetTitle("Spectral View");
    graph_->SetXAxisName("Frequency");
    graph_->SetXAxisUnit("MHz");
    graph_->SetYAxisName("Amplitude");
    graph_->SetYAxisUnit("dBm");
    graph_->AddSeries(kCompositeSeries, "Composite", kCompositeColour);
    graph_->AddSeries(kSelectedSeries, "Selected", kSelectedColour);
    graph_->SetAutoRange(true);
    // Matches the empty placeholder range Update uses before the processor publishes.
    graph_->SetDataXMin(10.0f);
    graph_->SetDataXMax(110.0f);
    graph_->SetDataYMin(dataMinimum_);
    graph_->SetDataYMax(dataMaximum_);

    // Redraws repaint without erasing the background. Clicks write the new selection into the
    // options.
    redrawConnection_ = graph_->RedrawRequested.connect([this] { Refresh(false); });
    clickConnection_ = graph_->Clicked.connect([this] { OnClicked(); });
    // Built after graph_ exists, since the notice draws inside the graph's data area.
    notice_ = std::make_unique<ViewNotice>(*window_, *graph_);
    notice_->UseEndedInErrorColours();
}

// Teardown order: the timer first, so no refresh fires during it; then the processor; then the
// channel and the signal connections. The notice goes before the window.
SpectralView::~SpectralView()
{
    channel_.StopTimer();
    // Joins the worker: no slot of this view runs on it afterwards.
    processor_.reset();
    channel_.Unfollow();
    spectralConnection_.disconnect();
    spatialConnection_.disconnect();
    redrawConnection_.disconnect();
    clickConnection_.disconnect();
    notice_.reset();
}

void SpectralView::SetResultNotice(std::string text)
{
    notice_->SetText(std::move(text));
}

std::string SpectralView::GetResultNotice() const
{
    return notice_->GetText();
}

void SpectralView::SetScanData(std::shared_ptr<IScanData> data)
{
    // The processor gets the data before the channel follows it. The Update below shows whatever
    // it already holds, or the placeholder if that is nothing.
    processor_->SetScanData(std::move(data));
    channel_.Follow(*processor_);
    Update();
}

void SpectralView::SetViewOptions(std::shared_ptr<DataViewOptions> options)
{
    options_ = std::move(options);
    // The four group pointers point into options_, which the shared pointer keeps alive.
    const DataViewOptionGroups groups = GroupsOf(options_.get());
    general_ = groups.General;
    spectral_ = groups.Spectral;
    spatial_ = groups.Spatial;
    combined_ = groups.Combined;
    // Assigning to a scoped connection disconnects the one it held, so a second call leaves only
    // one slot connected.
    if (spectral_)
        spectralConnection_ = spectral_->SpectralChanged.connect([this] { Update(); });
    else
        spectralConnection_.disconnect();
    // A spatial change touches only the colour range, so it repaints without asking the processor
    // again.
    if (spatial_)
        spatialConnection_ = spatial_->SpatialChanged.connect([this] {
            UpdateShadingRange();
            Refresh(false);
        });
    else
        spatialConnection_.disconnect();
    processor_->SetViewOptions(options_);
    // Applies the stored selection and range right away; without a composite series the selection
    // is applied later by Update.
    CopyOptionsToGraph();
}

void SpectralView::Update()
{
    channel_.BeginRefresh();
    const std::shared_ptr<const SpectralProcessor::Data> data = processor_->GetSpectralData();
    // Null until the processor has published. Then the axis falls back to 10–110 MHz and the
    // amplitude to -50..50.
    hasData_ = data != nullptr;

    double start = kEmptyStep;
    double step = kEmptyStep;
    std::uint64_t count = kEmptyCount;
    if (data) {
        start = data->StartFrequency;
        step = data->FrequencyStep;
        count = data->PointCount;
        // The graph works in MHz. For example, start 30e6 Hz and step 0.5e6 Hz give a scale of 30
        // and 0.5.
        const GraphSeriesScale scale{static_cast<float>(start * 1e-6), static_cast<float>(step * 1e-6), count};
        graph_->SetSeriesData(kCompositeSeries, scale, data->Composite);
        // Reapplied on every refresh, so new data keeps the stored frequency selected.
        if (spectral_ && spectral_->SelectedFrequencyValid && graph_->HasSeries(kCompositeSeries))
            graph_->SelectPoint(kCompositeSeries,
                                IndexOf(scale, static_cast<float>(spectral_->SelectedFrequency * 1e-6)));
        graph_->SetSeriesShading(kCompositeSeries, spectral_ && spectral_->HeatmapShading ? 1 : 0);
        // Clearing keeps an earlier selected spectrum from lingering once the processor stops
        // making one.
        if (data->Selected.empty())
            graph_->ClearSeriesData(kSelectedSeries);
        else
            graph_->SetSeriesData(kSelectedSeries, scale, data->Selected);
        dataMinimum_ = data->Minimum;
        dataMaximum_ = data->Maximum;
    } else {
        graph_->ClearSeriesData(kCompositeSeries);
        graph_->ClearSeriesData(kSelectedSeries);
        dataMinimum_ = -50.0f;
        dataMaximum_ = 50.0f;
    }
    // The frequency of the last point. The placeholder gives 10 × 10 MHz + 10 MHz = 110 MHz; a
    // count of zero gives stop = start.
    const double stop = static_cast<double>(count == 0 ? 0 : count - 1) * step + start;

    if (data && !data->Peaks.empty()) {
        // Cleared first so numbering restarts at "Peak 1" on each refresh.
        graph_->ClearMarkers();
        for (const PeakMarker& marker : PeakMarkers(*data))
            graph_->AddMarker(marker.text, marker.position, kPeakColour);
    }

    // Runs after the composite series has data, so CopyOptionsToGraph finds it to select the
    // point.
    if (!optionsApplied_) {
        optionsApplied_ = true;
        CopyOptionsToGraph();
    }

    graph_->SetDataXMin(static_cast<float>(start * 1e-6));
    graph_->SetDataXMax(static_cast<float>(stop * 1e-6));
    graph_->SetDataYMin(dataMinimum_);
    graph_->SetDataYMax(dataMaximum_);
    // Must follow the extent updates, because without a fixed range the shading reads the graph's
    // data minimum and maximum.
    UpdateShadingRange();

    if (general_) {
        // The unit and the log setting are only touched when they differ from the graph's.
        const std::string unit = UnitText(general_->ResultUnit);
        if (unit != graph_->GetYAxisUnit())
            graph_->SetYAxisUnit(unit);
    }
    if (spectral_ && (spectral_->LogarithmicXAxis != 0) != graph_->IsLogX())
        graph_->SetLogX(spectral_->LogarithmicXAxis != 0);
    Refresh(false);
}

std::vector<SpectralView::PeakMarker> SpectralView::PeakMarkers(const SpectralProcessor::Data& data)
{
    std::vector<PeakMarker> markers;
    const double start = data.StartFrequency;
    const double step = data.FrequencyStep;
    // Same stop formula as Update. The clamp below takes min and max so a negative step still
    // works.
    const double stop = static_cast<double>(data.PointCount == 0 ? 0 : data.PointCount - 1) * step + start;
    int number = 0;
    for (const double peak : data.Peaks) {
        ++number;
        std::uint64_t index = 0;
        // A zero step or a non-finite peak keeps index 0.
        if (step != 0.0 && std::isfinite(peak)) {
            const double clamped = std::clamp(peak, std::min(start, stop), std::max(start, stop));
            // For example, start 10e6, step 1e6 and a peak of 12.4e6 give 2.4, rounded to index 2.
            // A peak of 5e6 clamps to start and gives index 0.
            index = static_cast<std::uint64_t>(std::llround(std::max(0.0, (clamped - start) / step)));
        }
        // Only values that exist: a composite list shorter than the point
        // count gives its last value.
        if (data.Composite.empty())
            continue;
        // The marker's x is the peak as given, not clamped; only its y comes from the clamped
        // index.
        index = std::min<std::uint64_t>(index, data.Composite.size() - 1);
        markers.push_back({fmt::format("Peak {}", number),
                           {{static_cast<float>(peak * 1e-6), data.Composite[index]}}});
    }
    return markers;
}

void SpectralView::UpdateShadingRange()
{
    // A fixed colour range from the spatial options wins. Otherwise the shading spans exactly the
    // amplitudes shown.
    if (spatial_ && spatial_->FixedColorRangeValid)
        graph_->SetSeriesShadingRange(kCompositeSeries, spatial_->FixedColorRangeMin, spatial_->FixedColorRangeMax);
    else
        graph_->SetSeriesShadingRange(kCompositeSeries, graph_->GetDataYMin(), graph_->GetDataYMax());
}

void SpectralView::WaitForData()
{
    // Blocks the GUI thread until the processor publishes.
    processor_->AwaitSpectralData();
    Update();
}

bool SpectralView::CopyReportPicture(int index, Vector<int, 2> size)
{
    // The view offers one report picture, index 0.
    if (index != 0)
        return false;
    CopyImageToClipboard(size);
    return true;
}

void SpectralView::CopyImageToClipboard(Vector<int, 2> size)
{
    window_->CopyImageToClipboard(size);
}

void SpectralView::CopyOptionsToGraph()
{
    if (!spectral_)
        return;
    // Options hold Hz and the graph MHz. The visible range is written even when auto range is on.
    if (!spectral_->SelectedFrequencyValid) {
        graph_->ClearSelection();
    } else if (graph_->HasSeries(kCompositeSeries)) {
        graph_->SelectPoint(kCompositeSeries, IndexOf(graph_->GetSeriesScale(kCompositeSeries),
                                                     static_cast<float>(spectral_->SelectedFrequency * 1e-6)));
    }
    graph_->SetAutoRange(!spectral_->VisibleRangeValid);
    graph_->SetXMin(static_cast<float>(spectral_->VisibleRangeStart * 1e-6));
    graph_->SetXMax(static_cast<float>(spectral_->VisibleRangeStop * 1e-6));
}

std::optional<double> SpectralView::SelectedFrequencyFromGraph() const
{
    GraphPoint selection;
    if (!graph_->GetSelection(selection))
        return std::nullopt;
    // Index × step + start is in MHz; for example index 4, start 10 and step 0.5 give 12 MHz,
    // returned as 12e6 Hz.
    return (static_cast<double>(selection.index) * selection.scale.step + selection.scale.start) * 1e6;
}

std::optional<double> SpectralView::HoveredFrequency() const
{
    GraphPoint hover;
    if (!graph_->GetHover(hover))
        return std::nullopt;
    // Unlike the selection, this stays in MHz at float precision. RunMenuCommand multiplies it by
    // 1e6; the menu prints it as is.
    return static_cast<float>(static_cast<float>(hover.index) * hover.scale.step + hover.scale.start);
}

void SpectralView::WriteGraphToOptions()
{
    if (!spectral_)
        return;
    const std::optional<double> selected = SelectedFrequencyFromGraph();
    spectral_->SelectedFrequencyValid = selected.has_value();
    if (selected)
        spectral_->SelectedFrequency = *selected;
    spectral_->VisibleRangeValid = !graph_->IsAutoRange();
    spectral_->VisibleRangeStart = static_cast<double>(graph_->GetXMin()) * 1e6;
    spectral_->VisibleRangeStop = static_cast<double>(graph_->GetXMax()) * 1e6;
    // The emitted signal also reaches this view's Update through spectralConnection_.
    spectral_->SpectralChanged();
}

// Writes back only the selection, so a drag zoom stays in the graph alone.
void SpectralView::OnClicked()
{
    if (!spectral_)
        return;
    const std::optional<double> selected = SelectedFrequencyFromGraph();
    spectral_->SelectedFrequencyValid = selected.has_value();
    if (selected)
        spectral_->SelectedFrequency = *selected;
    spectral_->SpectralChanged();
}

std::unique_ptr<wxMenu> SpectralView::BuildContextMenu() const
{
    if (!hasData_)
        return nullptr;
    auto menu = std::make_unique<wxMenu>();
    menu->Append(kResetScale, "Reset frequency scale");
    const bool hasSelection = spectral_ && spectral_->SelectedFrequencyValid;
    // The spatial item takes the stored selection, else the point under the mouse, else stays
    // disabled without a frequency.
    if (hasSelection) {
        menu->Append(kRunSpatialScan, fmt::format("Run spatial scan at selected frequency ({:g} MHz)",
                                                 spectral_->SelectedFrequency * 1e-6));
    } else if (const std::optional<double> hovered = HoveredFrequency()) {
        menu->Append(kRunSpatialScan,
                     fmt::format("Run spatial scan at this frequency ({:g} MHz)", static_cast<float>(*hovered)));
    } else {
        menu->Append(kRunSpatialScan, "Run spatial scan at selected frequency");
        menu->Enable(kRunSpatialScan, false);
    }
    // The combined range is the visible x range in MHz.
    menu->Append(kRunCombinedScan,
                 fmt::format("Run combined scan between {:g} and {:g} MHz", graph_->GetXMin(), graph_->GetXMax()));
    menu->AppendSeparator();
    menu->Append(kSelectMaximum, "Select maximum frequency in region");
    menu->Append(kRemoveSelection, "Remove selection");
    menu->Enable(kRemoveSelection, hasSelection);
    menu->AppendSeparator();
    menu->Append(kCopyImage, "Copy image to clipboard");
    return menu;
}

void SpectralView::RunMenuCommand(int id)
{
    // Each command that changes the graph is followed by WriteGraphToOptions, so the stored
    // options follow it.
    switch (id) {
    case kResetScale:
        graph_->SetAutoRange(true);
        WriteGraphToOptions();
        break;
    case kRemoveSelection:
        graph_->ClearSelection();
        WriteGraphToOptions();
        break;
    case kSelectMaximum:
        graph_->SelectMaximumInRange(graph_->GetXMin(), graph_->GetXMax());
        WriteGraphToOptions();
        break;
    case kRunSpatialScan: {
        // The stored selection (Hz) wins over the hover point (MHz, converted). With neither,
        // nothing starts.
        std::optional<double> frequency;
        if (spectral_ && spectral_->SelectedFrequencyValid)
            frequency = spectral_->SelectedFrequency;
        else if (const std::optional<double> hovered = HoveredFrequency())
            frequency = *hovered * 1e6;
        if (frequency)
            StartScan(false, *frequency, *frequency);
        break;
    }
    case kRunCombinedScan:
        StartScan(true, static_cast<double>(graph_->GetXMin()) * 1e6, static_cast<double>(graph_->GetXMax()) * 1e6);
        break;
    case kCopyImage:
        CopyImageToClipboard({{-1, -1}});
        break;
    default:
        break;
    }
}

// from and to are in Hz. Without a host node, project or panel, no node is made at all.
void SpectralView::StartScan(bool combined, double from, double to)
{
    ScanViewWindow* host = GetScanViewWindow();
    std::shared_ptr<Node> source = host ? host->GetNode() : nullptr;
    Project* project = source ? source->GetProject() : nullptr;
    if (!project || !project->GetOwner())
        return;

    std::shared_ptr<ScanNode> node;
    if (combined) {
        node = std::make_shared<CombinedNode>(source);
        // For example, 30e6 and 80e6 Hz give the name "30-80MHz".
        node->SetName(fmt::format("{:g}-{:g}MHz", from * 1e-6, to * 1e-6));
    } else {
        node = std::make_shared<SpatialNode>(source);
        node->SetName(fmt::format("{:g}MHz", from * 1e-6));
    }
    source->AddChild(node);
    node->CopySettingsFrom(source);
    // The node's parameters are const, so a clone takes the new range and is handed back to the
    // node.
    if (const AnalyzerParameters* parameters = node->GetAnalyzerParameters()) {
        std::unique_ptr<AnalyzerParameters> changed = parameters->Clone();
        changed->SetStartFrequency(Frequency(from));
        changed->SetStopFrequency(Frequency(to));
        node->TakeAnalyzerParameters(std::move(changed));
    }

    std::shared_ptr<Node> made = node;
    // Captures the two nodes by value and not this, since the view may be destroyed before the
    // call runs.
    auto show = [source, made] {
        try {
            ShowAndRun(source, made);
        } catch (const std::exception& e) {
            LogError("Spectral view: the new scan could not be started: {}", e.what());
        }
    };
    // Without an application object there is no queue, so the calls run at once.
    if (wxTheApp)
        wxTheApp->CallAfter(show);
    else
        show();
}

void SpectralView::OnContextMenu(wxContextMenuEvent&)
{
    std::unique_ptr<wxMenu> menu = BuildContextMenu();
    if (menu)
        PopupMenu(menu.get());
}

void SpectralView::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    // The menu ids run from 0 to 5. Others go on to further handlers.
    if (id < kResetScale || id > kCopyImage) {
        event.Skip();
        return;
    }
    // A failing command is logged rather than leaving the event handler.
    try {
        RunMenuCommand(id);
    } catch (const std::exception& e) {
        LogError("Spectral view: {}", e.what());
    }
}

void SpectralView::OnTimer(wxTimerEvent& event)
{
    channel_.HandleTimer(event);
}

void SpectralView::OnThread(wxThreadEvent& event)
{
    channel_.HandleThreadEvent(event);
}

} // namespace qel
