#include "GUI/DataView/ComparisonView.hpp"

#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/ViewNotice.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"

#include <fmt/format.h>
#include <qel/UUID.hpp>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <span>

namespace qel {

struct ComparisonView::Compared {
    std::shared_ptr<DataViewOptions> options; // the entry's own
    std::unique_ptr<SpectralProcessor> spectral;
    std::unique_ptr<SpatialProcessor> spatial;
    boost::signals2::scoped_connection spectralConnection;
    boost::signals2::scoped_connection spatialConnection;
    Vector<float, 3> colour{};
    int slot = -1;

    ~Compared()
    {
        // Connections first, then the workers (each joined).
        spectralConnection.disconnect();
        spatialConnection.disconnect();
        spatial.reset();
        spectral.reset();
    }
};

namespace {

enum MenuId : int {
    kResetScale1 = 0,
    kSelectMaximum1 = 1,
    kRemoveSelection1 = 2,
    kCopyImage1 = 3,
    kResetScale2 = 4,
    kSelectMaximum2 = 5,
    kRemoveSelection2 = 6,
    kCopyImage2 = 7,
    kResetZoom3 = 8,
    kCopyImage3 = 9,
};

constexpr Vector<float, 4> kDeltaColour{{0.0f, 1.0f, 0.0f, 1.0f}};
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr double kInfinityD = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr const char* kMismatch = "Mismatched frequency range or number of points";

std::string UnitText(std::uint8_t unit)
{
    switch (unit) {
    case 0: return "dBm";
    case 1: return "dBuV";
    default: return "UNKNOWN_UNIT";
    }
}

GraphSeriesScale ScaleOf(const SpectralProcessor::Data& data)
{
    return {static_cast<float>(data.StartFrequency * 1e-6), static_cast<float>(data.FrequencyStep * 1e-6),
            data.PointCount};
}

} // namespace

Vector<float, 3> ComparisonView::SlotColour(int slot, std::uint64_t id)
{
    if (slot == 0)
        return {{1.0f, 1.0f, 0.0f}};
    if (slot == 1)
        return {{0.0f, 1.0f, 1.0f}};
    std::uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<std::uint8_t>(id >> (8 * i));
    const UUID uuid = UUID::md5(bytes, sizeof bytes);
    const auto& hash = uuid.bytes();
    return {{hash[0] / 255.0f, hash[4] / 255.0f, hash[8] / 255.0f}};
}

ComparisonView::ComparisonView(wxWindow* parent, const ICompensationSource& compensation)
    : BaseDataView(parent)
    , compensation_(compensation)
    , spectralChannel_(*this, kSpectralEventId, kSpectralTimerId, [this] { RebuildSpectralDeltas(); })
    , spatialChannel_(*this, kSpatialEventId, kSpatialTimerId, [this] { RebuildSpatialDelta(); })
{
    SetSizer(new wxBoxSizer(wxHORIZONTAL));

    outer_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE,
                                  "splitter");
    inner_ = new wxSplitterWindow(outer_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE,
                                  "splitter");
    inner_->SetMinimumPaneSize(20);
    inner_->SetSashGravity(0.0);
    outer_->SetMinimumPaneSize(20);
    outer_->SetSashGravity(0.5);

    for (int i = 0; i < kWindowCount; ++i) {
        windows_[i] = new InteractiveWindow(i < 2 ? static_cast<wxWindow*>(inner_) : outer_);
        windows_[i]->SetBackgroundTopColor(PlotPalette::kSteelBlue);
        windows_[i]->SetBackgroundBottomColor(PlotPalette::kNavy);
    }

    spectralGraph_ = new Graph();
    spectralGraph_->SetPosition({{0.0f, 0.0f}});
    spectralGraph_->SetTitle("Spectral View");
    spectralGraph_->SetXAxisName("Frequency");
    spectralGraph_->SetXAxisUnit("MHz");
    spectralGraph_->SetYAxisName("Amplitude");
    spectralGraph_->SetYAxisUnit("dBm");
    spectralGraph_->SetAutoRange(true);
    windows_[0]->AddElement(spectralGraph_, 1.0f, 1.0f);

    deltaGraph_ = new Graph();
    deltaGraph_->SetPosition({{0.0f, 0.0f}});
    deltaGraph_->SetTitle("Spectral Delta View");
    deltaGraph_->SetXAxisName("Frequency");
    deltaGraph_->SetXAxisUnit("MHz");
    deltaGraph_->SetYAxisName("Ampl Delta");
    deltaGraph_->SetYAxisUnit("dB");
    deltaGraph_->SetAutoRange(true);
    windows_[1]->AddElement(deltaGraph_, 1.0f, 1.0f);

    spatialGraph_ = new SpatialGraph();
    spatialGraph_->SetDPIScale(static_cast<float>(GetDPIScaleFactor()));
    spatialGraph_->SetFrequencyFormat("Frequency: {:.4f} MHz");
    spatialGraph_->SetAmplitudeFormat("Amplitude Difference: {:.2f} dB");
    windows_[2]->AddElement(spatialGraph_, 1.0f, 1.0f);

    auto writeFirst = [this] {
        if (options_)
            spectralGraph_->WriteViewOptions(options_.get());
    };
    auto writeSecond = [this] {
        if (options_)
            deltaGraph_->WriteViewOptions(&options_->SecondSpectral);
    };
    auto writeSpatial = [this] {
        if (options_)
            spatialGraph_->WriteViewOptions(options_.get());
    };
    graphConnections_[0] = spectralGraph_->Clicked.connect(writeFirst);
    graphConnections_[1] = spectralGraph_->Zoomed.connect(writeFirst);
    graphConnections_[2] = deltaGraph_->Clicked.connect(writeSecond);
    graphConnections_[3] = deltaGraph_->Zoomed.connect(writeSecond);
    graphConnections_[4] = spatialGraph_->Clicked.connect(writeSpatial);
    graphConnections_[5] = spatialGraph_->Zoomed.connect(writeSpatial);

    inner_->SplitHorizontally(windows_[0], windows_[1]);
    outer_->SplitHorizontally(inner_, windows_[2]);
    GetSizer()->Add(outer_, 1, wxEXPAND);

    for (int i = 0; i < kWindowCount; ++i)
        windows_[i]->Bind(wxEVT_CONTEXT_MENU, [this, i](wxContextMenuEvent& event) { OnContextMenu(i, event); });
    Bind(wxEVT_MENU, &ComparisonView::OnMenu, this);
    Bind(wxEVT_THREAD, &ComparisonView::OnThread, this);
    Bind(wxEVT_TIMER, &ComparisonView::OnTimer, this);

    notices_[0] = std::make_unique<ViewNotice>(*windows_[0], *spectralGraph_);
    notices_[0]->UseEndedInErrorColours();
    notices_[1] = std::make_unique<ViewNotice>(*windows_[1], *deltaGraph_);
    notices_[2] = std::make_unique<ViewNotice>(*windows_[2], *spatialGraph_);
    for (int i = 1; i < kWindowCount; ++i)
        notices_[i]->SetColours(PlotPalette::kWhite, ViewNotice::kPlainBand);
}

ComparisonView::~ComparisonView()
{
    spectralOptionsConnection_.disconnect();
    deltaOptionsConnection_.disconnect();
    spatialOptionsConnection_.disconnect();
    for (auto& connection : graphConnections_)
        connection.disconnect();
    spectralChannel_.StopTimer();
    spatialChannel_.StopTimer();
    compared_.clear(); // joins every worker
    for (auto& notice : notices_)
        notice.reset();
    options_.reset();
    optionsBase_.reset();
    comparison_.reset();
}

void ComparisonView::StartTimers()
{
    for (DataUpdateChannel* channel : {&spectralChannel_, &spatialChannel_})
        if (!channel->GetTimer().IsRunning())
            channel->GetTimer().StartOnce(DataUpdateChannel::kRefreshDelayMs);
}

void ComparisonView::SetComparisonData(std::shared_ptr<ComparisonData> data)
{
    if (data == comparison_)
        return;
    comparison_ = std::move(data);
    UpdateProcessors();
    StartTimers();
}

void ComparisonView::SetViewOptions(std::shared_ptr<DataViewOptions> options)
{
    if (options == optionsBase_)
        return;
    optionsBase_ = std::move(options);
    ComparisonDataViewOptions* comparison = GroupsOf(optionsBase_.get()).Comparison;
    options_ = comparison != nullptr ? std::shared_ptr<ComparisonDataViewOptions>(optionsBase_, comparison) : nullptr;
    if (options_) {
        ComparisonDataViewOptions* o = options_.get();
        ISpectralDataViewOptions* first = o;
        ISpectralDataViewOptions* second = &o->SecondSpectral;
        ISpatialDataViewOptions* spatial = o;
        spectralGraph_->ApplyViewOptions(first);
        spectralOptionsConnection_ = first->SpectralChanged.connect([this, first] {
            spectralGraph_->ApplyViewOptions(first);
        });
        deltaGraph_->ApplyViewOptions(second);
        deltaOptionsConnection_ = second->SpectralChanged.connect([this, second] {
            deltaGraph_->ApplyViewOptions(second);
        });
        spatialGraph_->SetViewOptions(spatial);
        spatialOptionsConnection_ = spatial->SpatialChanged.connect([this, spatial] {
            spatialGraph_->SetViewOptions(spatial);
        });
    } else {
        spectralOptionsConnection_.disconnect();
        deltaOptionsConnection_.disconnect();
        spatialOptionsConnection_.disconnect();
    }
    const std::shared_ptr<DataViewOptions> given = options_;
    for (auto& [id, record] : compared_) {
        if (record->spectral)
            record->spectral->SetViewOptions(given);
        if (record->spatial)
            record->spatial->SetViewOptions(given);
    }
    UpdateProcessors();
    StartTimers();
}

void ComparisonView::DropRecord(std::uint64_t id)
{
    const auto found = compared_.find(id);
    if (found == compared_.end())
        return;
    const int slot = found->second->slot;
    if (slot >= 0 && slot < 32)
        slotMask_ &= ~(std::uint32_t{1} << slot);
    spectralGraph_->RemoveSeries(static_cast<int>(id));
    // Its delta goes too: it compared a scan that is no longer shown.
    deltaGraph_->RemoveSeries(static_cast<int>(id));
    compared_.erase(found);
}

void ComparisonView::UpdateProcessors()
{
    ScanViewWindow* host = GetScanViewWindow();
    const std::shared_ptr<Node> node = host ? host->GetNode() : nullptr;
    Project* project = node ? node->GetProject() : nullptr;
    if (!project || !comparison_)
        return;
    const std::vector<std::uint64_t> ids = comparison_->GetEntryIds();
    const std::set<std::uint64_t> wanted(ids.begin(), ids.end());

    std::vector<std::uint64_t> dropped;
    for (const auto& [id, record] : compared_)
        if (!wanted.contains(id))
            dropped.push_back(id);
    for (const std::uint64_t id : dropped)
        DropRecord(id);

    bool created = false;
    for (const std::uint64_t id : ids) {
        if (compared_.contains(id))
            continue;
        created = true;
        auto record = std::make_unique<Compared>();
        Compared& r = *record;
        compared_.emplace(id, std::move(record));
        const std::shared_ptr<ScanDataEntry> entry = project->FindScanDataEntry(id);
        if (!entry)
            continue;
        r.options = entry->options;
        r.slot = -1;
        for (int bit = 0; bit < 32; ++bit) {
            if (!(slotMask_ & (std::uint32_t{1} << bit))) {
                r.slot = bit;
                slotMask_ |= std::uint32_t{1} << bit;
                break;
            }
        }
        r.colour = SlotColour(r.slot, id);
        const IScanData* data = entry->data.get();
        const bool spectral = data != nullptr && data->HasSpectrum();
        const bool spatial = data != nullptr && data->HasHeatMap();
        if (spectral) {
            auto processor = std::make_unique<SpectralProcessor>(compensation_);
            processor->SetScanData(entry->data);
            processor->SetViewOptions(options_);
            r.spectralConnection = processor->connect([this] { spectralChannel_.Signal(); });
            r.spectral = std::move(processor);
        } else {
            r.spectralConnection.disconnect();
        }
        if (spatial) {
            auto processor = std::make_unique<SpatialProcessor>(compensation_);
            processor->SetScanData(entry->data);
            processor->SetViewOptions(options_);
            r.spatialConnection = processor->connect([this] { spatialChannel_.Signal(); });
            r.spatial = std::move(processor);
        } else {
            r.spatialConnection.disconnect();
        }
    }

    if (created && options_) {
        for (const auto& [id, record] : compared_) {
            if (const ISpatialDataViewOptions* spatial = GroupsOf(record->options.get()).Spatial) {
                options_->GridCellSize = spatial->GridCellSize;
                break;
            }
        }
    }
}

void ComparisonView::RebuildSpectralDeltas()
{
    spectralChannel_.BeginRefresh();
    double lowestStart = kInfinityD;
    double highestStop = -kInfinityD;
    float minimum = kInfinity;
    float maximum = -kInfinity;
    float deltaMinimum = kInfinity;
    float deltaMaximum = -kInfinity;
    int deltas = 0;
    std::set<std::string> messages;

    struct Published {
        std::uint64_t id;
        std::shared_ptr<const SpectralProcessor::Data> data;
    };
    std::vector<Published> earlier;
    std::vector<float> delta;
    for (const auto& [id, record] : compared_) {
        if (!record->spectral)
            continue;
        std::shared_ptr<const SpectralProcessor::Data> data = record->spectral->GetSpectralData();
        if (!data)
            continue;
        const int series = static_cast<int>(id);
        lowestStart = std::min(lowestStart, data->StartFrequency);
        const double stop =
            data->StartFrequency +
            static_cast<double>(data->PointCount == 0 ? 0 : data->PointCount - 1) * data->FrequencyStep;
        highestStop = std::max(highestStop, stop);
        if (!spectralGraph_->HasSeries(series))
            spectralGraph_->AddSeries(series, fmt::format("#{}", id),
                                      {{record->colour.x(), record->colour.y(), record->colour.z(), 1.0f}});
        const GraphSeriesScale scale = ScaleOf(*data);
        spectralGraph_->SetSeriesData(series, scale, data->Composite);
        minimum = std::min(minimum, data->Minimum);
        maximum = std::max(maximum, data->Maximum);

        bool paired = false;
        for (auto k = earlier.rbegin(); k != earlier.rend(); ++k) {
            const SpectralProcessor::Data& other = *k->data;
            if (other.StartFrequency != data->StartFrequency || other.FrequencyStep != data->FrequencyStep ||
                other.PointCount != data->PointCount) {
                messages.insert(kMismatch);
                continue;
            }
            if (!deltaGraph_->HasSeries(series)) {
                deltaGraph_->AddSeries(series, "", kDeltaColour);
                deltaGraph_->SetSeriesShading(series, 1);
            }
            deltaGraph_->SetSeriesName(series, fmt::format("#{}-#{}", k->id, id));
            const std::size_t n = std::min(data->Composite.size(), other.Composite.size());
            delta.resize(n);
            float low = kInfinity;
            float high = -kInfinity;
            for (std::size_t i = 0; i < n; ++i) {
                delta[i] = std::fabs(data->Composite[i] - other.Composite[i]);
                low = std::min(low, delta[i]);
                high = std::max(high, delta[i]);
            }
            deltaGraph_->SetSeriesShadingRange(series, low, high);
            deltaMinimum = std::min(deltaMinimum, low);
            deltaMaximum = std::max(deltaMaximum, high);
            deltaGraph_->SetSeriesData(series, scale, delta);
            ++deltas;
            paired = true;
            break;
        }
        // A delta shown before against a scan that has left (or no longer
        // matches) would compare with nothing that is shown.
        if (!paired && deltaGraph_->HasSeries(series))
            deltaGraph_->RemoveSeries(series);
        earlier.push_back({id, std::move(data)});
    }

    if (options_) {
        if (options_->SelectedFrequencyValid && !spectralGraph_->HasSelection())
            spectralGraph_->SelectNearest(static_cast<float>(options_->SelectedFrequency * 1e-6));
        if (options_->SecondSpectral.SelectedFrequencyValid && !deltaGraph_->HasSelection())
            deltaGraph_->SelectNearest(static_cast<float>(options_->SecondSpectral.SelectedFrequency * 1e-6));
    }

    const bool anySpectrum = std::isfinite(lowestStart);
    for (Graph* graph : {spectralGraph_, deltaGraph_}) {
        graph->SetDataXMin(anySpectrum ? static_cast<float>(lowestStart * 1e-6) : 10.0f);
        graph->SetDataXMax(anySpectrum ? static_cast<float>(highestStop * 1e-6) : 110.0f);
    }
    const bool anyAmplitude = std::isfinite(minimum);
    spectralGraph_->SetDataYMin(anyAmplitude ? minimum : -50.0f);
    spectralGraph_->SetDataYMax(anyAmplitude ? maximum : 50.0f);
    deltaGraph_->SetDataYMin(deltas > 0 ? deltaMinimum : -50.0f);
    deltaGraph_->SetDataYMax(deltas > 0 ? deltaMaximum : 50.0f);

    if (options_) {
        const std::string unit = UnitText(options_->ResultUnit);
        if (unit != spectralGraph_->GetYAxisUnit())
            spectralGraph_->SetYAxisUnit(unit);
        if ((options_->LogarithmicXAxis != 0) != spectralGraph_->IsLogX())
            spectralGraph_->SetLogX(options_->LogarithmicXAxis != 0);
    }

    // The message stands only while nothing could be compared: a later
    // rebuild that pairs scans takes it away.
    if (deltas == 0 && !messages.empty()) {
        std::string text = "Cannot compare scans:";
        for (const std::string& message : messages)
            text += "\n- " + message;
        SetMessage(1, std::move(text));
    } else {
        SetMessage(1, {});
    }
    UpdateEndedInErrorNotice();
    for (InteractiveWindow* window : windows_)
        window->Refresh(false);
}

void ComparisonView::UpdateEndedInErrorNotice()
{
    // A compared scan whose task failed holds little or nothing: the first
    // graph says so, here and in the report's pictures of it.
    ScanViewWindow* host = GetScanViewWindow();
    const std::shared_ptr<Node> node = host ? host->GetNode() : nullptr;
    const Project* project = node ? node->GetProject() : nullptr;
    std::string text;
    if (project && comparison_) {
        for (const std::uint64_t id : FindScansEndedInError(*project, comparison_->GetEntryIds())) {
            if (!text.empty())
                text += '\n';
            text += ScanEndedInErrorLine(id);
        }
    }
    SetMessage(0, std::move(text));
}

void ComparisonView::SetMessage(int window, std::string message)
{
    notices_[window]->SetText(std::move(message));
}

const std::string& ComparisonView::GetMessage(int window) const noexcept
{
    return notices_[window]->GetText();
}

const ViewNotice& ComparisonView::GetNotice(int window) const noexcept
{
    return *notices_[window];
}

std::pair<ComparisonView::Compared*, ComparisonView::Compared*> ComparisonView::PrepareSpatialDelta()
{
    if (compared_.size() < 2)
        return {};
    auto it = compared_.begin();
    Compared* first = it->second.get();
    Compared* second = std::next(it)->second.get();
    if (!first->spatial || !second->spatial)
        return {};
    const ISpatialDataViewOptions* a = GroupsOf(first->options.get()).Spatial;
    const ISpatialDataViewOptions* b = GroupsOf(second->options.get()).Spatial;
    if (!a || !b || a->GridCellSize != b->GridCellSize || a->ScannerGridType != b->ScannerGridType)
        return {};

    if (options_) {
        options_->CameraName = a->CameraName;
        options_->OverlayShown = a->OverlayShown;
        if (a->OverlayShown) {
            options_->BoardOverlay = a->BoardOverlay;
            options_->Placement = a->Placement;
        }
        options_->GridCellSize = a->GridCellSize;
        options_->ScannerGridType = a->ScannerGridType;
    }

    BoundingBox area;
    if (a->ScanAreaValid && b->ScanAreaValid) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            area.Min[axis] = std::min(a->ScanArea.Min[axis], b->ScanArea.Min[axis]);
            area.Max[axis] = std::max(a->ScanArea.Max[axis], b->ScanArea.Max[axis]);
        }
    } else if (a->ScanAreaValid) {
        area = a->ScanArea;
    } else if (b->ScanAreaValid) {
        area = b->ScanArea;
    } else {
        return {};
    }

    const auto firstId = compared_.begin()->first;
    const auto secondId = std::next(compared_.begin())->first;
    spatialGraph_->SetTitle(fmt::format("Spatial Delta View (#{0} - #{1})", firstId, secondId));
    if (options_)
        spatialGraph_->SetViewOptions(options_.get());
    const Vector<float, 2> low{{area.Min.x(), area.Min.y()}};
    const Vector<float, 2> high{{area.Max.x(), area.Max.y()}};
    // The cell size is the user's (stored in files): a bad one is refused
    // by the processors and leaves them on their last grid.
    first->spatial->SetGridArea(low, high, a->GridCellSize);
    second->spatial->SetGridArea(low, high, a->GridCellSize);
    return {first, second};
}

void ComparisonView::RebuildSpatialDelta()
{
    spatialChannel_.BeginRefresh();
    const auto [first, second] = PrepareSpatialDelta();
    if (!first || !second)
        return;
    const std::shared_ptr<const SpatialProcessor::Data> a = first->spatial->GetSpatialData();
    const std::shared_ptr<const SpatialProcessor::Data> b = second->spatial->GetSpatialData();
    if (!a || !b)
        return;
    // Until both processors have regridded their maps differ in place or
    // size; comparing them would pair unrelated cells. The next publication
    // brings the other one.
    if (a->Origin != b->Origin || a->Size != b->Size)
        return;
    // Two maps of no cells (no common area to compare) give no delta map;
    // that is no fault of the graph's to log.
    if (a->Size.x() <= 0 || a->Size.y() <= 0) {
        spatialGraph_->ClearGridData();
        windows_[2]->Refresh(false);
        return;
    }
    const std::size_t cells = static_cast<std::size_t>(a->Size.x()) * static_cast<std::size_t>(a->Size.y());
    const std::size_t n = std::min({cells, a->Levels.size(), b->Levels.size(), a->Frequencies.size(),
                                    b->Frequencies.size()});
    if (n < cells)
        return;
    std::vector<float> frequencies(n);
    std::vector<float> amplitudes(n);
    float low = kInfinity;
    float high = -kInfinity;
    for (std::size_t i = 0; i < n; ++i) {
        frequencies[i] = a->Frequencies[i] == b->Frequencies[i] ? b->Frequencies[i] : kNaN;
        const float d = std::fabs(b->Levels[i] - a->Levels[i]);
        amplitudes[i] = d;
        if (!std::isnan(d)) {
            low = std::min(low, d);
            high = std::max(high, d);
        }
    }
    if (!std::isfinite(low)) {
        low = -1.0f;
        high = 1.0f;
    }
    spatialGraph_->SetValueRange(low, high);
    spatialGraph_->SetGridData(a->Origin, a->Size, a->CellSize, frequencies, amplitudes);
    windows_[2]->Refresh(false);
}

void ComparisonView::WaitForData()
{
    UpdateProcessors();
    // The common grid first, so that the results awaited are on it.
    try {
        PrepareSpatialDelta();
    } catch (const std::exception& e) {
        LogError("Comparison view: {}", e.what());
    }
    for (const auto& [id, record] : compared_) {
        if (record->spectral)
            record->spectral->AwaitSpectralData();
        if (record->spatial)
            record->spatial->AwaitSpatialData();
    }
    RebuildSpectralDeltas();
    RebuildSpatialDelta();
}

bool ComparisonView::CopyReportPicture(int index, Vector<int, 2> size)
{
    return CopyImageToClipboard(index, size);
}

bool ComparisonView::CopyImageToClipboard(int index, Vector<int, 2> size)
{
    switch (index) {
    case 0:
    case 1:
        windows_[index]->CopyImageToClipboard({{size.x(), size.y() / 2}});
        return true;
    case 2:
        windows_[2]->CopyImageToClipboard(size);
        return true;
    default:
        return false;
    }
}

std::unique_ptr<wxMenu> ComparisonView::BuildContextMenu(int window) const
{
    auto menu = std::make_unique<wxMenu>();
    if (window == 0 || window == 1) {
        const int base = window == 0 ? kResetScale1 : kResetScale2;
        const ISpectralDataViewOptions* group =
            options_ ? (window == 0 ? static_cast<const ISpectralDataViewOptions*>(options_.get())
                                    : &options_->SecondSpectral)
                     : nullptr;
        menu->Append(base, "Reset frequency scale");
        menu->AppendSeparator();
        menu->Append(base + 1, "Select maximum frequency in region");
        menu->Append(base + 2, "Remove selection");
        menu->Enable(base + 2, group && group->SelectedFrequencyValid);
        menu->AppendSeparator();
        menu->Append(base + 3, "Copy image to clipboard");
        return menu;
    }
    if (window == 2) {
        menu->Append(kResetZoom3, "Reset zoom");
        menu->AppendSeparator();
        menu->Append(kCopyImage3, "Copy image to clipboard");
        return menu;
    }
    return nullptr;
}

void ComparisonView::RunMenuCommand(int id)
{
    if (id < kResetScale1 || id > kCopyImage3)
        return;
    if (id == kResetZoom3) {
        spatialGraph_->ClearSelectedArea();
        if (options_)
            options_->ViewAreaValid = false;
        return;
    }
    if (id == kCopyImage3) {
        windows_[2]->CopyImageToClipboard({{-1, -1}});
        return;
    }
    const int window = id < kResetScale2 ? 0 : 1;
    Graph* graph = window == 0 ? spectralGraph_ : deltaGraph_;
    ISpectralDataViewOptions* group =
        options_ ? (window == 0 ? static_cast<ISpectralDataViewOptions*>(options_.get()) : &options_->SecondSpectral)
                 : nullptr;
    switch (id - (window == 0 ? kResetScale1 : kResetScale2)) {
    case 0:
        graph->SetAutoRange(true);
        if (group)
            group->VisibleRangeValid = false;
        break;
    case 1:
        graph->SelectMaximumInRange(graph->GetXMin(), graph->GetXMax());
        graph->WriteViewOptions(group);
        break;
    case 2:
        graph->ClearSelection();
        if (group)
            group->SelectedFrequencyValid = false;
        break;
    case 3:
        windows_[window]->CopyImageToClipboard({{-1, -1}});
        break;
    default:
        break;
    }
}

void ComparisonView::OnContextMenu(int window, wxContextMenuEvent&)
{
    std::unique_ptr<wxMenu> menu = BuildContextMenu(window);
    if (menu)
        PopupMenu(menu.get());
}

void ComparisonView::OnMenu(wxCommandEvent& event)
{
    const int id = event.GetId();
    if (id < kResetScale1 || id > kCopyImage3) {
        event.Skip();
        return;
    }
    try {
        RunMenuCommand(id);
    } catch (const std::exception& e) {
        LogError("Comparison view: {}", e.what());
    }
}

void ComparisonView::OnTimer(wxTimerEvent& event)
{
    if (!spectralChannel_.HandleTimer(event))
        spatialChannel_.HandleTimer(event);
}

void ComparisonView::OnThread(wxThreadEvent& event)
{
    if (!spectralChannel_.HandleThreadEvent(event))
        spatialChannel_.HandleThreadEvent(event);
}

std::vector<std::uint64_t> ComparisonView::GetComparedIds() const
{
    std::vector<std::uint64_t> ids;
    for (const auto& [id, record] : compared_)
        ids.push_back(id);
    return ids;
}

Vector<float, 3> ComparisonView::GetColour(std::uint64_t id) const
{
    const auto found = compared_.find(id);
    return found == compared_.end() ? Vector<float, 3>{} : found->second->colour;
}

int ComparisonView::GetColourSlot(std::uint64_t id) const
{
    const auto found = compared_.find(id);
    return found == compared_.end() ? -2 : found->second->slot;
}

SpectralProcessor* ComparisonView::GetSpectralProcessor(std::uint64_t id) const
{
    const auto found = compared_.find(id);
    return found == compared_.end() ? nullptr : found->second->spectral.get();
}

SpatialProcessor* ComparisonView::GetSpatialProcessor(std::uint64_t id) const
{
    const auto found = compared_.find(id);
    return found == compared_.end() ? nullptr : found->second->spatial.get();
}

} // namespace qel
