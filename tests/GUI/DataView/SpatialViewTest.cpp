#include "GUI/DataView/SpatialView.hpp"

#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"
#include "UIModel/DataView/ProbeModels.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Plot/VerticalScaler.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/FakeCamera.hpp"
#include "fakes/ProbeFrames.hpp"

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/frame.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::Vector;

constexpr float kCell = 0.0075f;
constexpr int kColumns = 8;
constexpr int kRows = 6;

// One sweep whose strongest point is level at frequency (Hz), measured at
// the centre of grid cell (x, y).
qel::FullScanMeasurement SweepAt(int x, int y, float level, double frequency = 100e6)
{
    qel::FullScanMeasurement m;
    m.Position = {{(static_cast<float>(x) + 0.5f) * kCell, (static_cast<float>(y) + 0.5f) * kCell, 0.0f}};
    m.StartFrequency = frequency;
    m.FrequencyStep = 1e6;
    m.PointCount = 1;
    m.Amplitudes.emplace_back(level);
    m.UpdateMinMax();
    return m;
}

// Every cell of the kColumns x kRows area at base, but one cell (hotX, hotY)
// at hot.
std::shared_ptr<qel::SpatialScanData> MakeScan(float base, float hot, int hotX = 5, int hotY = 2)
{
    auto scan = std::make_shared<qel::SpatialScanData>();
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x)
            scan->AddMeasurement(SweepAt(x, y, x == hotX && y == hotY ? hot : base), qel::RepeatingBehavior::Overwrite);
    return scan;
}

std::shared_ptr<qel::SpatialDataViewOptions> MakeOptions()
{
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->ScannerGridType = 1;
    options->GridCellSize = kCell;
    options->ScanAreaValid = true;
    options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{kColumns * kCell, kRows * kCell, 0.0f}}};
    return options;
}

using Rgb = std::array<int, 3>;

int CountNear(const qel::Image& image, const Rgb& colour, int tolerance)
{
    int count = 0;
    const std::size_t channels = image.GetChannels();
    const std::size_t pixels = static_cast<std::size_t>(image.GetWidth()) * image.GetHeight();
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t* p = image.GetData() + i * channels;
        if (std::abs(p[0] - colour[0]) <= tolerance && std::abs(p[1] - colour[1]) <= tolerance &&
            std::abs(p[2] - colour[2]) <= tolerance)
            ++count;
    }
    return count;
}

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class SpatialViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "spatial view");
        host_ = new qel::ScanViewWindow(frame_, nullptr, qel::ApplicationServices::Get());
        view_ = new qel::SpatialView(host_, services_);
        view_->SetScanViewWindow(host_);
        frame_->SetClientSize(800, 400);
        host_->SetSize(800, 400);
        view_->SetSize(800, 400);
        view_->Layout();
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }

    void Show(std::shared_ptr<qel::SpatialScanData> scan, std::shared_ptr<qel::SpatialDataViewOptions> options)
    {
        scan_ = std::move(scan);
        options_ = std::move(options);
        view_->SetScanData(scan_);
        view_->SetViewOptions(options_);
    }

    // One scene at the window's size, so that the graph has laid its grid out.
    void LayOut() { view_->CopyImageToClipboard({{-1, -1}}); }
    // The centre of a grid cell in the graph's own pixels.
    static Vector<float, 2> CellCentre(qel::SpatialGraph& graph, Vector<int, 2> cell)
    {
        return graph.GetScannerGrid().CellToScreen(
            Vector<float, 2>{{static_cast<float>(cell.x()) + 0.5f, static_cast<float>(cell.y()) + 0.5f}});
    }
    // A press and release on one cell, as the window hands them on.
    static void Click(qel::SpatialGraph& graph, Vector<int, 2> cell)
    {
        const Vector<float, 2> at = CellCentre(graph, cell);
        graph.OnMouseMove(at);
        graph.OnMouseDown(0);
        graph.OnMouseUp(0);
    }

    // The report's picture after WaitForData, with no event handled between.
    std::shared_ptr<const qel::Image> ReportPicture()
    {
        view_->WaitForData();
        view_->CopyImageToClipboard({{1200, 600}});
        return qel::Clipboard::GetLastImage();
    }

    qel::ApplicationServices services_;
    wxFrame* frame_ = nullptr;
    qel::ScanViewWindow* host_ = nullptr;
    qel::SpatialView* view_ = nullptr;
    std::shared_ptr<qel::SpatialScanData> scan_;
    std::shared_ptr<qel::SpatialDataViewOptions> options_;
};

// The report path: no thread event is ever handled, yet the picture shows the
// finished scan, coloured from the first ramp stop (the most of the cells)
// to the last (the one strongest cell).
TEST_F(SpatialViewTest, WaitForDataThenCopyShowsTheMapWithoutAnyEvent)
{
    Show(MakeScan(-80.0f, -20.0f), MakeOptions());
    const auto picture = ReportPicture();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetWidth(), 1200u);
    EXPECT_EQ(picture->GetHeight(), 600u);
    EXPECT_EQ(view_->GetChannel().GetActions(), 0u);
    EXPECT_TRUE(view_->GetGraph().HasGridData());
    EXPECT_EQ(view_->GetValueRange(), (Vector<float, 2>{{-80.0f, -20.0f}}));
    // The strongest cell in the last stop, the others in the first.
    const int hot = CountNear(*picture, {255, 0, 128}, 24);
    const int cold = CountNear(*picture, {0, 0, 255}, 24);
    EXPECT_GT(hot, 50);
    EXPECT_GT(cold, 47 * 50) << "47 cells at the lowest level";
    EXPECT_GT(cold, 10 * hot);

    // The context menu's copy takes the window's own size.
    view_->RunMenuCommand(qel::SpatialView::kCopyImage);
    const auto menuPicture = qel::Clipboard::GetLastImage();
    ASSERT_NE(menuPicture, nullptr);
    const Vector<int, 2> client = view_->GetWindow().GetPixelClientSize();
    EXPECT_EQ(static_cast<int>(menuPicture->GetWidth()), client.x());
    EXPECT_EQ(static_cast<int>(menuPicture->GetHeight()), client.y());
}

// A view destroyed while a scan is still being written: its processor's
// worker is joined first, so no slot runs on the destroyed view and the
// writer carries on undisturbed.
TEST_F(SpatialViewTest, ViewDestroyedDuringALiveScanLeavesTheWriterUndisturbed)
{
    auto options = MakeOptions();
    Show(std::make_shared<qel::SpatialScanData>(), options);
    frame_->Show();
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            scan_->AddMeasurement(SweepAt(i % kColumns, (i / kColumns) % kRows, -80.0f + static_cast<float>(i % 40)),
                                  qel::RepeatingBehavior::PeakHold);
            ++written;
        }
    });
    ASSERT_TRUE(PumpUntil([&] { return view_->GetChannel().GetActions() > 0 || written >= 20000; }));
    view_->Destroy();
    view_ = nullptr;
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));
    writer.join();
    EXPECT_EQ(written.load(), 20000);
    EXPECT_FALSE(scan_->IsEmpty());
    // A new view on the same data shows it.
    view_ = new qel::SpatialView(host_, services_);
    view_->SetScanData(scan_);
    view_->SetViewOptions(options);
    view_->WaitForData();
    EXPECT_TRUE(view_->GetGraph().HasGridData());
    EXPECT_FLOAT_EQ(view_->GetValueRange().y(), -41.0f);
}

TEST_F(SpatialViewTest, ColourRangeIsAtLeastFiveDecibelsWide)
{
    struct Case {
        float base;
        float hot;
        Vector<float, 2> expected;
    };
    const Case cases[] = {
        {-60.0f, -58.0f, {{-60.0f, -55.0f}}}, // 2 dB: min..min + 5
        {-60.0f, -48.0f, {{-60.0f, -48.0f}}}, // 12 dB: its own
        {-60.0f, -60.0f, {{-60.0f, -55.0f}}}, // flat
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hot - c.base);
        Show(MakeScan(c.base, c.hot), MakeOptions());
        view_->WaitForData();
        EXPECT_EQ(view_->GetValueRange(), c.expected);
        const auto [lo, hi] = view_->GetGraph().GetValueRange();
        EXPECT_FLOAT_EQ(lo, c.expected.x());
        EXPECT_FLOAT_EQ(hi, c.expected.y());
        EXPECT_EQ(view_->GetColourBar().GetDataRange(), c.expected);
        EXPECT_FALSE(options_->FixedColorRangeValid) << "following the data is no choice of the user's";
    }
}

// A colour range saved with the project survives showing the data: the bar
// following the new data must not write the data range over it.
TEST_F(SpatialViewTest, SavedManualRangeWinsOverTheData)
{
    auto options = MakeOptions();
    options->FixedColorRangeValid = true;
    options->FixedColorRangeMin = -70.0f;
    options->FixedColorRangeMax = -30.0f;
    Show(MakeScan(-80.0f, -20.0f), options);
    view_->WaitForData();
    // Refreshes through the event path as well.
    scan_->AddMeasurement(SweepAt(0, 0, -10.0f), qel::RepeatingBehavior::Overwrite);
    ASSERT_TRUE(PumpUntil([&] { return view_->GetValueRange().y() == -10.0f; }));
    PumpEvents();
    const auto [lo, hi] = view_->GetGraph().GetValueRange();
    EXPECT_FLOAT_EQ(lo, -70.0f);
    EXPECT_FLOAT_EQ(hi, -30.0f);
    EXPECT_TRUE(options->FixedColorRangeValid);
    EXPECT_FLOAT_EQ(options->FixedColorRangeMin, -70.0f);
    EXPECT_FLOAT_EQ(options->FixedColorRangeMax, -30.0f);
    EXPECT_EQ(view_->GetColourBar().GetRange(), (Vector<float, 2>{{-70.0f, -30.0f}}));
}

// Narrowing the range on the colour bar is the user's choice: it is written
// into the options, and the graph takes it.
TEST_F(SpatialViewTest, DraggingTheColourBarWritesTheManualRange)
{
    Show(MakeScan(-80.0f, -20.0f), MakeOptions());
    ASSERT_NO_THROW(view_->CopyImageToClipboard({{800, 400}})); // lays out and draws the bar once
    view_->WaitForData();
    view_->CopyImageToClipboard({{800, 400}});
    qel::VerticalScaler& bar = view_->GetColourBar();
    ASSERT_EQ(bar.GetDataRange(), (Vector<float, 2>{{-80.0f, -20.0f}}));
    const qel::VerticalScaler::Rect handle = bar.GetUpperHandle();
    const Vector<float, 2> at{{handle.x + handle.w / 2.0f, handle.y + handle.h / 2.0f}};
    bar.OnMouseMove(at);
    bar.OnMouseDown(0);
    bar.OnMouseMove({{at.x(), at.y() + (bar.GetBarBottom() - bar.GetBarTop()) / 3.0f}}); // down by 20 dB
    bar.OnMouseUp(0);
    ASSERT_TRUE(options_->FixedColorRangeValid);
    EXPECT_FLOAT_EQ(options_->FixedColorRangeMin, -80.0f);
    EXPECT_NEAR(options_->FixedColorRangeMax, -40.0f, 1e-3f);
    const auto [lo, hi] = view_->GetGraph().GetValueRange();
    EXPECT_FLOAT_EQ(lo, -80.0f);
    EXPECT_NEAR(hi, -40.0f, 1e-3f);
}

TEST_F(SpatialViewTest, ClickingACellWritesItsBoxAndASecondClickClearsIt)
{
    Show(MakeScan(-80.0f, -20.0f), MakeOptions());
    int changes = 0;
    // Scoped: the options outlive this body, and the view's teardown must
    // not count into its finished frame.
    const boost::signals2::scoped_connection counting = options_->SpatialChanged.connect([&] { ++changes; });
    qel::SpatialGraph& graph = view_->GetGraph();
    LayOut();
    Click(graph, {{3, 4}});
    ASSERT_TRUE(options_->SelectedCellValid);
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(options_->SelectedCell.Min, (Vector<float, 3>{{3 * kCell, 4 * kCell, -inf}}));
    EXPECT_EQ(options_->SelectedCell.Max, (Vector<float, 3>{{4 * kCell, 5 * kCell, inf}}));
    EXPECT_EQ(changes, 1);
    // The options slot hands the box back to the graph: the same cell.
    EXPECT_EQ(graph.GetMarkedCell(), (std::optional<Vector<int, 2>>{{{3, 4}}}));

    Click(graph, {{3, 4}});
    EXPECT_FALSE(options_->SelectedCellValid);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(graph.GetMarkedCell(), std::nullopt);
}

// A zoom only narrows the display: the processor keeps gridding the scan
// area, and "Reset zoom" shows all of it again.
TEST_F(SpatialViewTest, ZoomWritesTheViewAreaAndResetReturnsToTheScanArea)
{
    Show(MakeScan(-80.0f, -20.0f), MakeOptions());
    view_->WaitForData();
    qel::SpatialGraph& graph = view_->GetGraph();
    using Area = std::pair<Vector<int, 2>, Vector<int, 2>>;
    EXPECT_EQ(graph.GetSelectedArea(), (std::optional<Area>{Area{{{0, 0}}, {{kColumns - 1, kRows - 1}}}}));

    LayOut();
    const Vector<float, 2> from = CellCentre(graph, {{2, 1}});
    const Vector<float, 2> to = CellCentre(graph, {{4, 3}});
    graph.OnMouseMove(from);
    graph.OnMouseDown(0);
    graph.OnMouseMove(to);
    graph.OnMouseUp(0);
    ASSERT_TRUE(options_->ViewAreaValid);
    EXPECT_FLOAT_EQ(options_->ViewArea.Min.x(), 2 * kCell);
    EXPECT_FLOAT_EQ(options_->ViewArea.Min.y(), 1 * kCell);
    EXPECT_FLOAT_EQ(options_->ViewArea.Max.x(), 5 * kCell);
    EXPECT_FLOAT_EQ(options_->ViewArea.Max.y(), 4 * kCell);
    EXPECT_EQ(graph.GetSelectedArea(), (std::optional<Area>{Area{{{2, 1}}, {{4, 3}}}}));
    view_->WaitForData();
    const auto data = view_->GetProcessor().GetSpatialData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Size, (Vector<int, 2>{{kColumns, kRows}}));
    EXPECT_TRUE(options_->ScanAreaValid);

    view_->RunMenuCommand(qel::SpatialView::kResetZoom);
    EXPECT_FALSE(options_->ViewAreaValid);
    EXPECT_EQ(graph.GetSelectedArea(), (std::optional<Area>{Area{{{0, 0}}, {{kColumns - 1, kRows - 1}}}}));
}

// The amplitude line of the tooltip carries the result unit; the format the
// view builds is again a format with one field.
TEST_F(SpatialViewTest, ResultUnitNamesTheTooltipsAmplitudeUnit)
{
    struct Case {
        std::uint8_t unit;
        const char* suffix;
    };
    for (const Case& c : {Case{0, " dBm"}, Case{1, " dBuV"}, Case{2, " UNKNOWN_UNIT"}}) {
        SCOPED_TRACE(c.suffix);
        auto options = MakeOptions();
        options->ResultUnit = c.unit;
        Show(MakeScan(-80.0f, -20.0f), options);
        view_->WaitForData();
        const std::string& format = view_->GetAmplitudeFormat();
        const std::vector<float> frequencies{100.0f};
        const std::vector<float> amplitudes{-42.25f};
        qel::SpatialGraph::TooltipQuery query;
        query.cellName = "A1";
        query.dataSize = {{1, 1}};
        query.frequencies = frequencies;
        query.amplitudes = amplitudes;
        query.amplitudeFormat = format;
        const auto lines = qel::SpatialGraph::TooltipLines(query);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().text, std::string("Amplitude: -42.2") + c.suffix + "\n");
    }
}

// A stored cell size the processor refuses must not throw out of the
// handlers that run Update; the last grid stays and the failure is logged
// once, however often the view refreshes.
TEST_F(SpatialViewTest, RefusedCellSizeKeepsTheLastGridAndLogsOnce)
{
    qel::OpenLog();
    struct CloseLog {
        ~CloseLog() { qel::CloseLog(); }
    } closeLog;
    Show(MakeScan(-80.0f, -20.0f), MakeOptions());
    view_->WaitForData();
    ASSERT_TRUE(view_->GetGraph().HasGridData());
    const auto before = view_->GetProcessor().GetSpatialData();
    ASSERT_NE(before, nullptr);
    const std::size_t logged = Occurrences(LogText(), "cell size");

    for (const float bad : {0.0f, -0.0075f, std::numeric_limits<float>::quiet_NaN()}) {
        options_->GridCellSize = bad;
        EXPECT_NO_THROW(options_->SpatialChanged());
        EXPECT_NO_THROW(view_->Update());
        EXPECT_NO_THROW(view_->WaitForData());
    }
    // New results keep arriving on the old grid through the event path.
    scan_->AddMeasurement(SweepAt(1, 1, -10.0f), qel::RepeatingBehavior::Overwrite);
    ASSERT_TRUE(PumpUntil([&] { return view_->GetValueRange().y() == -10.0f; }));
    const auto after = view_->GetProcessor().GetSpatialData();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Size, before->Size);
    EXPECT_EQ(after->Origin, before->Origin);
    EXPECT_TRUE(view_->GetGraph().HasGridData());
    EXPECT_FALSE(view_->GetChannel().IsPending());
    const std::size_t refused = Occurrences(LogText(), "cell size") - logged;
    EXPECT_GE(refused, 1u);
    EXPECT_LE(refused, 3u) << "once per distinct refusal, not once per refresh";
}

// A map with no cells is a normal state, not a fault: no scan area yet (a
// report stopped before its scan had one), or an area of no width. The
// view shows no map and the log has no error for it.
TEST_F(SpatialViewTest, AGridOfNoCellsShowsNoMapAndLogsNoError)
{
    qel::OpenLog();
    struct CloseLog {
        ~CloseLog() { qel::CloseLog(); }
    } closeLog;
    struct Case {
        const char* name;
        bool scanAreaValid;
        float width; // of the scan area, metres
        bool withMeasurements;
    };
    const Case cases[] = {
        {"no scan area, nothing measured", false, 0.0f, false},
        {"no scan area, measurements", false, 0.0f, true},
        {"a scan area of no width", true, 0.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = LogText();
        auto options = MakeOptions();
        options->ScanAreaValid = c.scanAreaValid;
        options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{c.width, kRows * kCell, 0.0f}}};
        Show(c.withMeasurements ? MakeScan(-80.0f, -20.0f) : std::make_shared<qel::SpatialScanData>(), options);
        const auto picture = ReportPicture();
        ASSERT_NE(picture, nullptr);
        const auto data = view_->GetProcessor().GetSpatialData();
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->Size.x() <= 0 || data->Size.y() <= 0) << data->Size.x() << " x " << data->Size.y();
        EXPECT_FALSE(view_->GetGraph().HasGridData());
        const std::string log = LogText();
        const std::string added = log.size() > before.size() ? log.substr(before.size()) : log;
        EXPECT_EQ(added.find("zero size"), std::string::npos) << added;
        EXPECT_EQ(added.find("Error:"), std::string::npos) << added;
    }
}

// What a recognised probe does to the options and the window's choice.
TEST_F(SpatialViewTest, DetectedProbePicksItsCompensationOnce)
{
    auto* choice = new wxChoice(host_, wxID_ANY);
    for (const char* name : {"Other", "PROBE 02", "Probe 05"})
        choice->Append(name);
    host_->SetCompensationChoice(choice);
    struct Case {
        int id;
        const char* table;  // the options' name afterwards
        int selection;      // the choice's selection afterwards
    };
    const Case cases[] = {
        {2, "Probe 02", 1},   // case-insensitive match in the choice
        {5, "Probe 05", 2},
        {20, "keep", 0},      // outside the table: stored, nothing changes
        {7, "", 0},           // empty entry: the name empties, the choice stays
        {11, "Probe 11", 0},  // a name the choice lacks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto options = MakeOptions();
        options->CompensationTable = "keep";
        // A fresh view: each view takes the first probe it sees only.
        view_->Destroy();
        view_ = new qel::SpatialView(host_, services_);
        view_->SetScanViewWindow(host_);
        Show(MakeScan(-80.0f, -20.0f), options);
        choice->SetSelection(0);
        EXPECT_EQ(view_->GetDetectedProbe(), -1);
        int generalSignals = 0;
        const boost::signals2::scoped_connection counting =
            options->GeneralChanged.connect([&] { ++generalSignals; });
        view_->OnProbeDetected(c.id);
        EXPECT_EQ(view_->GetDetectedProbe(), c.id);
        EXPECT_EQ(options->CompensationTable, c.table);
        EXPECT_EQ(choice->GetSelection(), c.selection);
        EXPECT_EQ(generalSignals, 0);
        // Once per view: a later id changes nothing.
        view_->OnProbeDetected(0);
        EXPECT_EQ(view_->GetDetectedProbe(), c.id);
        EXPECT_EQ(options->CompensationTable, c.table);
    }
}

// While a writer thread scans the 42 x 29 bed, the view refreshes again and
// again through the update path, never more than once per queued event, a
// refresh paints the map's window once, and its last picture equals the one
// the report path gives.
TEST_F(SpatialViewTest, LiveScanRefreshesRepeatedlyAndEndsOnTheFinalResult)
{
    auto options = MakeOptions();
    options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{42 * kCell, 29 * kCell, 0.0f}}};
    Show(std::make_shared<qel::SpatialScanData>(), options);
    frame_->Show();
    PumpEvents();
    std::atomic<bool> done{false};
    // The refreshes the GUI thread has made so far, for the writer: after
    // rows 10 and 20 it waits until the map has refreshed since the row
    // began, so that "again and again while the scan runs" holds however a
    // busy machine schedules the two threads. The row written since keeps a
    // refresh due, so the wait cannot outlast the processor.
    std::atomic<std::uint64_t> refreshes{view_->GetChannel().GetActions()};
    const auto waitForRefreshBeyond = [&](std::uint64_t count) {
        const auto limit = std::chrono::steady_clock::now() + sondrake::test::Scaled(std::chrono::seconds(30));
        while (refreshes.load() <= count && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread writer([&] {
        for (int y = 0; y < 29; ++y) {
            const std::uint64_t before = refreshes.load();
            for (int x = 0; x < 42; ++x) {
                scan_->AddMeasurement(SweepAt(x, y, -90.0f + static_cast<float>((x * 7 + y * 3) % 60)),
                                      qel::RepeatingBehavior::Overwrite);
                if (x % 6 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            if (y == 10 || y == 20)
                waitForRefreshBeyond(before);
        }
        done = true;
    });
    const bool finished = PumpUntil(
        [&] {
            refreshes = view_->GetChannel().GetActions();
            return done.load();
        },
        std::chrono::seconds(60));
    writer.join();
    ASSERT_TRUE(finished);
    // Let the last publication through the event path.
    const auto last = [&] {
        const auto data = view_->GetProcessor().GetSpatialData();
        return data && !view_->GetChannel().IsPending() && !view_->GetChannel().IsTimerRunning();
    };
    ASSERT_TRUE(PumpUntil([&] {
        PumpEvents();
        return last() && view_->GetValueRange() == Vector<float, 2>{{-90.0f, -31.0f}};
    }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(50));

    const auto& channel = view_->GetChannel();
    EXPECT_GT(channel.GetActions(), 1u) << "the map fills while the scan runs";
    EXPECT_LE(channel.GetActions(), channel.GetQueuedEvents()) << "at most one refresh per queued event";
    // One refresh on its own, the scan over: one paint of the map, and
    // none after it (a full paint is a refresh's whole cost on a software
    // renderer; the view's own panel has nothing to draw).
    std::uint64_t paints = 0;
    const auto countPaint = [&](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    };
    view_->GetWindow().Bind(wxEVT_PAINT, countPaint);
    struct Unbind {
        qel::InteractiveWindow& window;
        const decltype(countPaint)& handler;
        ~Unbind() { window.Unbind(wxEVT_PAINT, handler); }
    } unbind{view_->GetWindow(), countPaint};
    view_->Update();
    EXPECT_TRUE(PumpUntil([&] { return paints > 0; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(paints, 1u);

    view_->CopyImageToClipboard({{1200, 600}});
    const auto live = qel::Clipboard::GetLastImage();
    ASSERT_NE(live, nullptr);
    const auto report = ReportPicture();
    ASSERT_NE(report, nullptr);
    ASSERT_EQ(live->GetWidth(), report->GetWidth());
    ASSERT_EQ(live->GetHeight(), report->GetHeight());
    const std::size_t bytes = static_cast<std::size_t>(live->GetWidth()) * live->GetHeight() * live->GetChannels();
    EXPECT_EQ(std::memcmp(live->GetData(), report->GetData(), bytes), 0);
}

// A camera under the map: still frames from image files through the
// camera's capture seam. The picture covers 0.315 m along its longer side
// from the bed origin, the scan area follows it, and the probe recognised in
// it picks its compensation table.
TEST_F(SpatialViewTest, CameraPictureSetsTheScanAreaFromItsFrame)
{
    FakeVideoDevices devices;
    const std::string codeFile = std::string(qel::fs::GetDataDirectory()) + "/probe_marker";
    std::ofstream(codeFile) << Hex(TestMarkerCode()) << "\n";
    struct RemoveCode {
        std::string file;
        ~RemoveCode() { std::filesystem::remove(file); }
    } removeCode{codeFile};
    const std::string key = devices.Add(0, "AX USB2.0: AX USB2.0");
    // A still frame of 800 x 600 with the probe on it.
    const std::string frame = devices.File("still.png");
    ASSERT_TRUE(cv::imwrite(frame, Draw(ProbeScene{})));
    devices.feed->Push(frame);
    devices.feed->SetRepeatLast(true);
    auto* choice = new wxChoice(host_, wxID_ANY);
    const std::string probeTable = qel::ProbeCompensationName(qel::kProbeMarkerId).value_or("?");
    ASSERT_FALSE(probeTable.empty()) << "the test's marker must name a table";
    for (const std::string& name : {std::string("Other"), probeTable})
        choice->Append(wxString::FromUTF8(name));
    choice->SetSelection(0);
    host_->SetCompensationChoice(choice);

    auto options = MakeOptions();
    options->CameraName = key;
    options->ScanAreaValid = false;
    options->Placement.rotation = 0.25f;
    Show(MakeScan(-80.0f, -20.0f), options);
    ASSERT_NE(view_->GetGraph().GetProbeDetector(), nullptr);
    EXPECT_TRUE(view_->IsCameraTimerRunning());
    frame_->Show();
    const auto camera = view_->GetGraph().GetCameraImageSource();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return options->ScanAreaValid; }, std::chrono::seconds(10)));
    EXPECT_EQ(options->ScanArea.Min, (Vector<float, 3>{{0.0f, 0.0f, 0.0f}}));
    EXPECT_FLOAT_EQ(options->ScanArea.Max.x(), 0.315f);
    EXPECT_FLOAT_EQ(options->ScanArea.Max.y(), 0.315f * 600.0f / 800.0f);
    EXPECT_EQ(options->Placement.position, (Vector<float, 3>{{0.0f, 0.0f, 0.0f}}));
    EXPECT_FLOAT_EQ(options->Placement.size.x(), 0.315f);
    EXPECT_FLOAT_EQ(options->Placement.rotation, 0.25f) << "the rotation stays";
    EXPECT_EQ(view_->GetGraph().GetOverlayPlacement(), options->Placement);
    // The probe the detector recognises names its compensation table, once.
    ASSERT_TRUE(PumpUntil([&] { return view_->GetDetectedProbe() != -1; }, std::chrono::seconds(10)));
    EXPECT_EQ(view_->GetDetectedProbe(), qel::kProbeMarkerId);
    EXPECT_EQ(options->CompensationTable, probeTable);
    EXPECT_EQ(choice->GetSelection(), 1);

    // The processor grids the camera's area.
    view_->WaitForData();
    const auto data = view_->GetProcessor().GetSpatialData();
    ASSERT_NE(data, nullptr);
    const auto grid = qel::SpatialProcessor::FitGrid({{0.0f, 0.0f}}, {{options->ScanArea.Max.x(), options->ScanArea.Max.y()}}, kCell);
    EXPECT_EQ(data->Size, grid.Size);
    EXPECT_GE(grid.Size.y(), 32);

    // Without the camera the timer stops.
    options->CameraName.clear();
    options->SpatialChanged();
    EXPECT_FALSE(view_->IsCameraTimerRunning());
}

} // namespace
namespace {

// The colour bar's labels whole inside their handles, the sign included,
// for a range that reaches three digits below zero.
TEST_F(SpatialViewTest, TheColourBarShowsItsLabelsWhole)
{
    Show(MakeScan(-111.0f, -20.0f), MakeOptions());
    view_->WaitForData();
    LayOut();
    const qel::VerticalScaler& bar = view_->GetColourBar();
    const auto font = qel::Font::Get("ARIAL", qel::VerticalScaler::kLabelFontSize);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(bar.GetLabels().size(), 2u);
    EXPECT_EQ(bar.GetLabels()[1].text, "-111.0");
    const qel::VerticalScaler::Rect handles[] = {bar.GetUpperHandle(), bar.GetLowerHandle()};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& label = bar.GetLabels()[i];
        const float width = font->MeasureText(label.text).x();
        EXPECT_GE(label.position.x(), handles[i].x) << label.text;
        EXPECT_LE(label.position.x() + width, handles[i].x + handles[i].w) << label.text;
    }
}

// The relief in perspective stays in the graph's cell, clear of the colour
// bar, and the whole bed is in sight when the view opens.
TEST_F(SpatialViewTest, TheReliefOpensWholeInsideTheGraphsCell)
{
    auto options = MakeOptions();
    options->View3D = 1;
    Show(MakeScan(-111.0f, -20.0f), options);
    ASSERT_TRUE(view_->GetGraph().Is3D());
    // A cell taller than wide, as in a narrow window or a combined result's
    // lower pane: the narrower horizontal field of view is what cut the
    // bed's sides.
    view_->WaitForData();
    view_->CopyImageToClipboard({{500, 600}});
    const auto picture = qel::Clipboard::GetLastImage();
    ASSERT_NE(picture, nullptr);
    const int width = static_cast<int>(picture->GetWidth());
    const int height = static_cast<int>(picture->GetHeight());
    const int graphWidth = static_cast<int>(view_->GetGraph().GetSize().x());
    ASSERT_GT(graphWidth, width / 2) << graphWidth;
    ASSERT_LT(graphWidth, width);
    // The bed's cells are the first ramp stop: none beyond the graph's cell
    // (the bar's own blue band is inside its frame, which starts at the
    // bar's left edge plus its border), none on the cell's outer columns.
    const std::size_t channels = picture->GetChannels();
    const auto isBed = [&](int x, int y) {
        const std::uint8_t* p = picture->GetData() + (static_cast<std::size_t>(y) * width + x) * channels;
        return p[0] < 40 && p[1] < 40 && p[2] > 215;
    };
    int bed = 0;
    int outside = 0;
    int onEdges = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (!isBed(x, y))
                continue;
            if (x < graphWidth) {
                ++bed;
                onEdges += x <= 1 || x >= graphWidth - 2;
            } else if (x < graphWidth + 4) {
                ++outside; // between the cell's edge and the bar's frame
            }
        }
    EXPECT_GT(bed, 1000) << "the bed is drawn";
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(onEdges, 0) << "the bed reaches the sides of the cell";
}

} // namespace
