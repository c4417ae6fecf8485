/*
 * Tests for SpectralView. Each test adds a spectrum entry and shows it through the window, or
 * builds a view directly. It then checks four things: what the graph holds (series, peak markers,
 * range and unit), what clicks and menu commands write into the entry's SpectralDataViewOptions,
 * the context menu's texts and the scan nodes its commands make through the panel, and the pixels
 * of a copied picture. The fixture's Show waits for the processor's first publication and calls
 * Update, so the graph can be read right after it. Paint must follow Show wherever a test needs
 * the graph's drawn x range, as the menu texts and screen coordinates do.
 */
#include "GUI/DataView/SpectralView.hpp"

#include "GUI/DataView/ViewTestSupport.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>
#include <wx/menu.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::SpectralView;

// The bound for every wait on the processor's publication: 20 seconds passed through Scaled.
constexpr std::chrono::seconds kWait = sondrake::test::Scaled(std::chrono::seconds(20));

class SpectralViewTest : public DataViewTest {
protected:
    // Shows an entry and waits, bounded, for the view's first spectrum.
    SpectralView* Show(std::uint64_t id)
    {
        // Showing an entry should leave exactly one view. Any other count, or a view that is not a
        // SpectralView, returns nullptr, which callers assert against.
        window->ShowScanData(source->GetEntry(id));
        if (window->GetViews().size() != 1)
            return nullptr;
        auto* view = dynamic_cast<SpectralView*>(window->GetViews()[0]);
        if (!view)
            return nullptr;
        // EXPECT rather than ASSERT: a timeout is reported, but the view is still returned and
        // Update still runs, so later checks show what the graph holds.
        EXPECT_TRUE(view->GetProcessor().AwaitSpectralData(kWait).has_value()) << "no publication in time";
        view->Update();
        return view;
    }

    // Paints the view's window: the graph takes its shown range from the
    // data while it draws.
    static void Paint(SpectralView& view)
    {
        // The window is refreshed repeatedly until the graph's XMax is no longer 0. A zero maximum
        // is read as "not drawn yet", since the graph only takes its range from the data while
        // drawing.
        const bool drawn = PumpUntil([&] {
            view.GetWindow().Refresh(false);
            view.GetWindow().Update();
            return view.GetGraph().GetXMax() != 0.0f;
        });
        ASSERT_TRUE(drawn) << "the view was not painted";
    }

    // What a drag zoom leaves: a manual range in the graph.
    static void Zoom(qel::Graph& graph, float from, float to)
    {
        // The graph is switched to a manual range before the bounds are set, as a drag leaves it.
        // Nothing here touches the options; the click test relies on that to show that a zoom
        // alone stores no range.
        graph.SetAutoRange(false);
        graph.SetXMin(from);
        graph.SetXMax(to);
    }

    std::shared_ptr<qel::SpectralDataViewOptions> Options(std::uint64_t id)
    {
        // This is null when the entry's options are not SpectralDataViewOptions.
        return std::dynamic_pointer_cast<qel::SpectralDataViewOptions>(source->GetEntry(id)->options);
    }

    static std::vector<std::string> MenuTexts(const wxMenu& menu)
    {
        std::vector<std::string> texts;
        // Separators are recorded as "-", so a comparison of menu texts also checks where the
        // separators fall.
        for (const wxMenuItem* item : menu.GetMenuItems())
            texts.push_back(item->IsSeparator() ? "-" : std::string(item->GetItemLabelText().utf8_str()));
        return texts;
    }
};

// A view with default options and no publication: the graph falls back to y -50..50 and x 10..110,
// and BuildContextMenu returns null because HasData is false.
TEST_F(SpectralViewTest, BeforeAPublicationTheGraphSpansTheDefaultsAndNoMenuOpens)
{
    auto* view = new SpectralView(frame, services);
    view->SetViewOptions(std::make_shared<qel::SpectralDataViewOptions>());
    view->SetSize(600, 400);
    view->Layout();
    view->Update();
    Paint(*view);
    qel::Graph& graph = view->GetGraph();
    EXPECT_FALSE(view->HasData());
    EXPECT_EQ(view->BuildContextMenu(), nullptr);
    EXPECT_EQ(graph.GetDataYMin(), -50.0f);
    EXPECT_EQ(graph.GetDataYMax(), 50.0f);
    EXPECT_FLOAT_EQ(graph.GetXMin(), 10.0f);
    EXPECT_FLOAT_EQ(graph.GetXMax(), 110.0f);
    // Both series exist before any data arrives, but neither holds values.
    for (int id : {SpectralView::kCompositeSeries, SpectralView::kSelectedSeries}) {
        const qel::GraphSeries* series = graph.FindSeries(id);
        ASSERT_NE(series, nullptr) << id;
        EXPECT_FALSE(series->hasData) << id;
    }
    // Series ids 0 and 1 are the composite and selected series, matched here by their names.
    EXPECT_EQ(graph.FindSeries(0)->name, "Composite");
    EXPECT_EQ(graph.FindSeries(1)->name, "Selected");
}

TEST_F(SpectralViewTest, ASpectrumFillsTheCompositeSeriesClearsSelectedAndMarksPeaksStrongestFirst)
{
    // Peaks at points 30 (-10 dBm) and 70 (-20 dBm) of 101 points from 100 MHz.
    const std::uint64_t id = AddSpectrum(100e6, 1e6, 101, [](std::size_t i) {
        // Every other point sits at -60, -61 or -62 dBm, well below both peaks.
        return i == 30 ? -10.0f : i == 70 ? -20.0f : -60.0f - static_cast<float>(i % 3);
    }, 2);
    Options(id)->CompensationTable = "Ramp"; // +0 dB at 100 MHz to +20 dB at 200 MHz
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->HasData());
    qel::Graph& graph = view->GetGraph();
    const qel::GraphSeries* composite = graph.FindSeries(0);
    ASSERT_NE(composite, nullptr);
    EXPECT_TRUE(composite->hasData);
    ASSERT_EQ(composite->values.size(), 101u);
    // The scale is in MHz: 100e6 Hz start and 1e6 Hz step become 100 and 1.
    EXPECT_FLOAT_EQ(composite->scale.start, 100.0f);
    EXPECT_FLOAT_EQ(composite->scale.step, 1.0f);
    EXPECT_FALSE(graph.FindSeries(1)->hasData);

    const auto& markers = graph.GetMarkers();
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(markers[0].text, "Peak 1");
    // The x position is 100 MHz plus 30 points of 1 MHz, which gives 130.
    EXPECT_FLOAT_EQ(markers[0].position.x(), 130.0f);
    EXPECT_FLOAT_EQ(markers[0].position.y(), composite->values[30]) << "the compensated value, not the raw one";
    // The ramp rises 20 dB over 100 MHz, so 130 MHz gains 0.2 dB × 30 = 6 dB, and -10 dBm becomes
    // -4.
    EXPECT_NEAR(markers[0].position.y(), -10.0f + 6.0f, 1e-4);
    EXPECT_EQ(markers[1].text, "Peak 2");
    EXPECT_FLOAT_EQ(markers[1].position.y(), composite->values[70]);
    EXPECT_EQ(graph.GetYAxisUnit(), "dBm");
}

TEST_F(SpectralViewTest, PeakMarkersClampToTheSpectrumAndReadOnlyExistingValues)
{
    qel::SpectralProcessor::Data data;
    data.StartFrequency = 100e6;
    data.FrequencyStep = 1e6;
    data.PointCount = 5;
    data.Composite = {-1.0f, -2.0f, -3.0f, -4.0f, -5.0f};
    // With five points at 100..104 MHz, each peak reads the nearest index, clamped to the
    // spectrum. 102.4 reads index 2 (-3) and 102.6 reads index 3 (-4). 50 MHz clamps to index 0
    // (-1) and 900 MHz clamps to index 4 (-5). NaN reads index 0 (-1).
    data.Peaks = {102.4e6, 50e6, 900e6, 102.6e6, std::nan("")};
    const auto markers = SpectralView::PeakMarkers(data);
    ASSERT_EQ(markers.size(), 5u);
    const float expected[] = {-3.0f, -1.0f, -5.0f, -4.0f, -1.0f};
    for (std::size_t k = 0; k < markers.size(); ++k) {
        EXPECT_EQ(markers[k].text, "Peak " + std::to_string(k + 1));
        EXPECT_EQ(markers[k].position.y(), expected[k]) << k;
    }
    EXPECT_FLOAT_EQ(markers[1].position.x(), 50.0f) << "the marker stays at the peak's own frequency";

    // A point count beyond the values held reads the last value held.
    data.PointCount = 1000;
    // 900 MHz clamps to the last of the five values held, -5, rather than to index 999.
    EXPECT_EQ(SpectralView::PeakMarkers(data)[2].position.y(), -5.0f);
    // Without values there is nothing to mark.
    data.Composite.clear();
    EXPECT_TRUE(SpectralView::PeakMarkers(data).empty());
}

TEST_F(SpectralViewTest, AClickWritesTheSelectionOnceAndADragWritesNothingUntilAMenuCommand)
{
    const std::uint64_t id = AddSpectrum(100e6, 1e6, 101, [](std::size_t i) { return -50.0f + (i == 40 ? 20.0f : 0.0f); });
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    auto options = Options(id);
    int signals = 0;
    // The scoped connection disconnects when the test ends, so the lambda never outlives the local
    // counter it captures.
    boost::signals2::scoped_connection counter = options->SpectralChanged.connect([&] { ++signals; });
    qel::Graph& graph = view->GetGraph();

    // Point 25 lies at 100 + 25 × 1 = 125 MHz, which is what the single click signal writes.
    ASSERT_TRUE(graph.SelectPoint(0, 25));
    graph.Clicked();
    EXPECT_EQ(signals, 1);
    EXPECT_TRUE(options->SelectedFrequencyValid);
    EXPECT_DOUBLE_EQ(options->SelectedFrequency, 125e6);
    EXPECT_FALSE(options->VisibleRangeValid);

    // A drag zoom lives in the graph only.
    Zoom(graph, 120.0f, 160.0f);
    // Zoomed after a manual range fires no signal and stores no range.
    graph.Zoomed();
    EXPECT_EQ(signals, 1);
    EXPECT_FALSE(options->VisibleRangeValid);

    struct Case {
        int command;
        bool selected;       // selection afterwards
        double frequency;    // Hz, when selected
        bool rangeStored;
    };
    // The cases run in order and share state. SelectMaximum finds the +20 dB point 40 (140 MHz)
    // within the zoomed 120..160 MHz and stores that range. RemoveSelection keeps the range, and
    // ResetScale clears it. Each command fires exactly one SpectralChanged.
    const Case cases[] = {
        {SpectralView::kSelectMaximum, true, 140e6, true},  // the maximum within 120..160 MHz
        {SpectralView::kRemoveSelection, false, 0.0, true},
        {SpectralView::kResetScale, false, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const int before = signals;
        view->RunMenuCommand(c.command);
        EXPECT_EQ(signals, before + 1);
        EXPECT_EQ(options->SelectedFrequencyValid, c.selected);
        if (c.selected) {
            EXPECT_NEAR(options->SelectedFrequency, c.frequency, 1.0);
        }
        EXPECT_EQ(options->VisibleRangeValid, c.rangeStored);
        if (c.rangeStored) {
            EXPECT_NEAR(options->VisibleRangeStart, 120e6, 1.0);
            EXPECT_NEAR(options->VisibleRangeStop, 160e6, 1.0);
        }
    }
}

TEST_F(SpectralViewTest, MenuTextsNameTheSelectedFrequencyAndTheShownRange)
{
    // 10001 points 0.01 MHz apart span 100..200 MHz. After Paint that range is what the
    // combined-scan text names.
    const std::uint64_t id = AddSpectrum(100e6, 0.01e6, 10001, [](std::size_t) { return -50.0f; });
    auto options = Options(id);
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    // Paint comes before the menu is built, so the graph's shown range has been taken from the
    // data.
    Paint(*view);

    std::unique_ptr<wxMenu> menu = view->BuildContextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MenuTexts(*menu),
              (std::vector<std::string>{"Reset frequency scale", "Run spatial scan at selected frequency",
                                        "Run combined scan between 100 and 200 MHz", "-",
                                        "Select maximum frequency in region", "Remove selection", "-",
                                        "Copy image to clipboard"}));
    EXPECT_FALSE(menu->IsEnabled(SpectralView::kRunSpatialScan)) << "no selection, no hover";
    EXPECT_FALSE(menu->IsEnabled(SpectralView::kRemoveSelection));

    options->SelectedFrequency = 433.92e6;
    options->SelectedFrequencyValid = true;
    // Firing SpectralChanged by hand is how the view learns of a selection written directly into
    // the options.
    options->SpectralChanged();
    Zoom(view->GetGraph(), 150.5f, 175.25f);
    menu = view->BuildContextMenu();
    ASSERT_NE(menu, nullptr);
    const auto texts = MenuTexts(*menu);
    ASSERT_EQ(texts.size(), 8u);
    // The selected frequency appears in MHz, and the zoomed bounds appear in the combined-scan
    // text without trailing zeros.
    EXPECT_EQ(texts[1], "Run spatial scan at selected frequency (433.92 MHz)");
    EXPECT_EQ(texts[2], "Run combined scan between 150.5 and 175.25 MHz");
    EXPECT_TRUE(menu->IsEnabled(SpectralView::kRunSpatialScan));
    EXPECT_TRUE(menu->IsEnabled(SpectralView::kRemoveSelection));
}

TEST_F(SpectralViewTest, NewScansAreMadeInTheHandlerAndThePanelIsCalledAfterIt)
{
    qel::AnalyzerParameters parameters;
    parameters.StartFrequency = 1e6;
    parameters.StopFrequency = 3e9;
    // The source's own sweep covers 1 MHz to 3 GHz. The test later checks that the new nodes carry
    // their own parameters and that the source keeps these.
    source->SetAnalyzerParameters(&parameters);
    const std::uint64_t id = AddSpectrum(100e6, 1e6, 101, [](std::size_t) { return -50.0f; });
    auto options = Options(id);
    options->SelectedFrequency = 433.92e6;
    options->SelectedFrequencyValid = true;
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);

    view->RunMenuCommand(SpectralView::kRunSpatialScan);
    // The node exists as soon as RunMenuCommand returns. The panel's calls only appear once
    // PumpEvents has run the queued work.
    ASSERT_EQ(source->GetChildCount(), 1u) << "the node is made in the handler";
    EXPECT_TRUE(panel.calls.empty()) << "the panel is called only after the handler returned";
    PumpEvents();
    // The tree item 101 that the panel's "select" reports becomes the spatial node's tree item.
    EXPECT_EQ(panel.calls, (std::vector<std::string>{"append 7 433.92MHz", "select 101", "run 433.92MHz once",
                                                     "row 0", "expand 7"}));
    auto spatial = std::dynamic_pointer_cast<qel::SpatialNode>(source->GetChild(0));
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->GetParent(), source);
    EXPECT_EQ(spatial->GetTreeItem(), 101u);
    ASSERT_NE(spatial->GetAnalyzerParameters(), nullptr);
    // A spatial scan sweeps a single frequency: start and stop both equal the selected 433.92 MHz.
    EXPECT_EQ(spatial->GetAnalyzerParameters()->StartFrequency, 433.92e6);
    EXPECT_EQ(spatial->GetAnalyzerParameters()->StopFrequency, 433.92e6);
    EXPECT_EQ(source->GetAnalyzerParameters()->StartFrequency, 1e6) << "the source keeps its settings";

    panel.calls.clear();
    Zoom(view->GetGraph(), 100.0f, 200.0f);
    view->RunMenuCommand(SpectralView::kRunCombinedScan);
    PumpEvents();
    ASSERT_EQ(source->GetChildCount(), 2u);
    auto combined = std::dynamic_pointer_cast<qel::CombinedNode>(source->GetChild(1));
    ASSERT_NE(combined, nullptr);
    // The combined node's name and sweep come from the zoomed 100..200 MHz range.
    EXPECT_EQ(combined->GetName(), "100-200MHz");
    ASSERT_NE(combined->GetAnalyzerParameters(), nullptr);
    EXPECT_EQ(combined->GetAnalyzerParameters()->StartFrequency, 100e6);
    EXPECT_EQ(combined->GetAnalyzerParameters()->StopFrequency, 200e6);
    EXPECT_EQ(panel.calls.front(), "append 7 100-200MHz");
    EXPECT_EQ(panel.calls.back(), "expand 7");

    // Without a panel on the project, nothing is made.
    project.SetOwner(nullptr);
    view->RunMenuCommand(SpectralView::kRunCombinedScan);
    PumpEvents();
    EXPECT_EQ(source->GetChildCount(), 2u);
}

TEST_F(SpectralViewTest, APanelThatRebuildsTheWindowOnTheFirstRowDestroysTheViewSafely)
{
    const std::uint64_t id = AddSpectrum(100e6, 1e6, 101, [](std::size_t) { return -50.0f; });
    auto options = Options(id);
    options->SelectedFrequency = 150e6;
    options->SelectedFrequencyValid = true;
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    // As the project page does: a new scan row rebuilds the window.
    panel.onFirstRow = [this] { window->Clear(); };
    view->RunMenuCommand(SpectralView::kRunSpatialScan);
    PumpEvents();
    EXPECT_TRUE(window->GetViews().empty());
    ASSERT_EQ(panel.calls.size(), 5u);
    EXPECT_EQ(panel.calls.back(), "expand 7") << "the calls after the rebuild still run";
}

TEST_F(SpectralViewTest, OptionsRoundTripUnitAndLogarithmicAxis)
{
    const std::uint64_t id = AddSpectrum(100e6, 1e6, 101, [](std::size_t) { return -50.0f; });
    auto options = Options(id);
    // Stored options are applied when the view is shown: a manual range of 120..130 MHz, and a
    // selection at (125 - 100) / 1 = index 25.
    options->VisibleRangeValid = true;
    options->VisibleRangeStart = 120e6;
    options->VisibleRangeStop = 130e6;
    options->SelectedFrequency = 125e6;
    options->SelectedFrequencyValid = true;
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    qel::Graph& graph = view->GetGraph();
    EXPECT_FALSE(graph.IsAutoRange());
    EXPECT_FLOAT_EQ(graph.GetXMin(), 120.0f);
    EXPECT_FLOAT_EQ(graph.GetXMax(), 130.0f);
    qel::GraphPoint selection;
    ASSERT_TRUE(graph.GetSelection(selection));
    EXPECT_EQ(selection.index, 25);

    // ResultUnit 1 gives dBuV, 0 gives dBm, and 3 gives UNKNOWN_UNIT. Each change goes through
    // GeneralChanged, which leads to a new publication, so each step waits again before Update.
    for (const auto& [unit, text] : std::vector<std::pair<int, std::string>>{{1, "dBuV"}, {3, "UNKNOWN_UNIT"}, {0, "dBm"}}) {
        options->ResultUnit = static_cast<std::uint8_t>(unit);
        options->GeneralChanged();
        ASSERT_TRUE(view->GetProcessor().AwaitSpectralData(kWait).has_value());
        view->Update();
        EXPECT_EQ(graph.GetYAxisUnit(), text);
    }
    options->LogarithmicXAxis = 1;
    options->SpectralChanged();
    // The logarithmic axis is applied on SpectralChanged without waiting for a publication.
    EXPECT_TRUE(graph.IsLogX());
}

// A dense sweep (20001 points, some 25 to a pixel column) read back from the
// view's picture: the carrier's column reaches from the floor to its tip
// with the peak's marker on it, the floor is one pixel thick, and the line
// stays inside the plot.
TEST_F(SpectralViewTest, ADenseSweepShowsItsCarrierToTheTipAndAOnePixelFloor)
{
    // Index 12000 at 0.05 MHz steps from 100 MHz is 700 MHz, inside the 100..1100 MHz sweep.
    constexpr std::size_t kCarrier = 12000;
    const std::uint64_t id =
        AddSpectrum(100e6, 0.05e6, 20001, [](std::size_t i) { return i == kCarrier ? -10.0f : -70.0f; }, 1);
    SpectralView* view = Show(id);
    ASSERT_NE(view, nullptr);
    Paint(*view);
    // The picture is rendered at 900 × 500 and read back through the clipboard's last image.
    view->CopyImageToClipboard({{900, 500}});
    const auto image = qel::Clipboard::GetLastImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetWidth(), 900u);
    const qel::Graph& graph = view->GetGraph();
    const auto& l = graph.GetLayout();
    const auto at = [&](int x, int y) {
        // Pixels are stored row-major with GetChannels bytes each, and the first three bytes are
        // taken as the colour.
        const std::uint8_t* p = image->GetData() + (static_cast<std::size_t>(y) * image->GetWidth() +
                                                    static_cast<std::size_t>(x)) * image->GetChannels();
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto yellow = [&](int x, int y) {
        const auto p = at(x, y);
        return p[0] > 180 && p[1] > 180 && p[2] < 90;
    };
    const float frequency = 100.0f + 0.05f * static_cast<float>(kCarrier);
    const int column = static_cast<int>(std::floor(graph.ScreenX(frequency)));
    const int tip = static_cast<int>(std::floor(graph.ScreenY(-10.0f)));
    const int floorRow = static_cast<int>(std::floor(graph.ScreenY(-70.0f)));
    // A gap of more than 100 rows between tip and floor keeps the column check meaningful.
    ASSERT_GT(floorRow - tip, 100);

    // Below the marker's square, the carrier's column down to the floor.
    for (int y = tip + 4; y <= floorRow; ++y)
        ASSERT_TRUE(yellow(column - 1, y) || yellow(column, y) || yellow(column + 1, y)) << "row " << y;
    const auto marker = at(column, tip);
    // The tip pixel must be green, the marker's colour, not the trace's yellow.
    EXPECT_TRUE(marker[0] < 60 && marker[1] > 200 && marker[2] < 60) << "the peak's marker on the tip";
    int columns = 0;
    // Every 7th column inside the plot's border is sampled, skipping 4 pixels on either side of
    // the carrier. Each sampled column must show exactly one yellow pixel, and it must sit on the
    // floor row.
    for (int x = static_cast<int>(l.plotX) + 1; x < static_cast<int>(l.plotX + l.plotW) - 1; x += 7) {
        if (std::abs(x - column) <= 4)
            continue;
        int lit = 0;
        for (int y = static_cast<int>(l.plotY); y < static_cast<int>(l.plotY + l.plotH); ++y)
            lit += yellow(x, y);
        EXPECT_EQ(lit, 1) << "column " << x;
        EXPECT_TRUE(yellow(x, floorRow)) << "column " << x;
        ++columns;
    }
    // More than 80 sampled columns guard against a plot too narrow to test.
    EXPECT_GT(columns, 80);
    // A column 3 pixels left of the plot must hold no yellow, so the trace never spills outside
    // the plot.
    for (int y = 0; y < static_cast<int>(image->GetHeight()); ++y)
        ASSERT_FALSE(yellow(static_cast<int>(l.plotX) - 3, y)) << "row " << y;
}

} // namespace
