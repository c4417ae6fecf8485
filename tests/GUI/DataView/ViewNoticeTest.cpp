// What the data views draw for a scan that ended in error, and how large the
// texts drawn with OpenGL stand on a scaled desktop, read back from the
// screen.

#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/SpatialView.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "GUI/DataView/ViewNotice.hpp"
#include "GUI/DataView/ViewTestSupport.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/Graphics/Plot/VerticalScaler.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::Vector;

constexpr float kCell = 0.0075f;

std::shared_ptr<qel::SpatialDataViewOptions> SpatialOptions(int columns, int rows)
{
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->ScannerGridType = 1;
    options->GridCellSize = kCell;
    options->ScanAreaValid = true;
    options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{columns * kCell, rows * kCell, 0.0f}}};
    return options;
}

// Every cell of a columns x rows area measured, one sweep of five points
// each, levels rising from the first cell.
void FillArea(qel::IScanData& data, int columns, int rows)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            qel::FullScanMeasurement m;
            m.Position = {{(static_cast<float>(x) + 0.5f) * kCell, (static_cast<float>(y) + 0.5f) * kCell, 0.0f}};
            m.StartFrequency = 100e6;
            m.FrequencyStep = 1e6;
            m.PointCount = 5;
            for (int i = 0; i < 5; ++i)
                m.Amplitudes.emplace_back(-60.0f + static_cast<float>(x + y + i));
            m.UpdateMinMax();
            data.AddMeasurement(m, qel::RepeatingBehavior::Overwrite);
        }
}

// A rectangle of device pixels and what the screen shows of one colour in it.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive

    bool Contains(int x, int y) const noexcept { return x >= left && x < right && y >= top && y < bottom; }
};

Box BoxOf(Vector<float, 2> position, Vector<float, 2> size)
{
    return {static_cast<int>(std::floor(position.x())), static_cast<int>(std::floor(position.y())),
            static_cast<int>(std::ceil(position.x() + size.x())), static_cast<int>(std::ceil(position.y() + size.y()))};
}

struct Found {
    int count = 0;
    int outside = 0; // of those, outside the box given
    int top = -1, bottom = -1;
};

Found FindColour(const ScreenArea& area, const std::function<bool(const std::array<int, 3>&)>& wanted,
                 const Box& within, const Box& inside)
{
    Found found;
    for (int y = std::max(0, within.top); y < std::min(area.height, within.bottom); ++y)
        for (int x = std::max(0, within.left); x < std::min(area.width, within.right); ++x) {
            if (!wanted(area.At(x, y)))
                continue;
            if (found.count++ == 0)
                found.top = y;
            found.bottom = y;
            if (!inside.Contains(x, y))
                ++found.outside;
        }
    return found;
}

bool IsFailedRed(const std::array<int, 3>& p)
{
    const auto& red = qel::kScanEndedInErrorColour;
    return std::abs(p[0] - red[0]) <= 30 && std::abs(p[1] - red[1]) <= 30 && std::abs(p[2] - red[2]) <= 30;
}

class ViewNoticeTest : public DataViewTest {
protected:
    std::uint64_t AddFailable(const std::shared_ptr<qel::IScanData>& data, std::shared_ptr<qel::DataViewOptions> options,
                              qel::ScanDataState state)
    {
        data->SetState(state);
        return source->AddEntry(data, std::move(options));
    }

    // The views' windows, graphs and notices, in the window's order.
    struct Shown {
        qel::BaseDataView* view;
        qel::InteractiveWindow* window;
        qel::IEntity* graph;
        const qel::ViewNotice* notice;
    };
    std::vector<Shown> ShownViews() const
    {
        std::vector<Shown> shown;
        for (qel::BaseDataView* view : window->GetViews()) {
            if (auto* spectral = dynamic_cast<qel::SpectralView*>(view))
                shown.push_back({view, &spectral->GetWindow(), &spectral->GetGraph(), &spectral->GetNotice()});
            else if (auto* spatial = dynamic_cast<qel::SpatialView*>(view))
                shown.push_back({view, &spatial->GetWindow(), &spatial->GetGraph(), &spatial->GetNotice()});
        }
        return shown;
    }
};

// A failed result's own view says "Scan #N ended in error." over its plot
// (every plot, for combined data) in the red of its row in the list, inside
// the plot's data area; a finished one says nothing. A scan that fails while
// it is shown says so at the next refresh.
TEST_F(ViewNoticeTest, AFailedScansOwnViewSaysSoInTheListsRedOverItsData)
{
    auto spectral = std::make_shared<qel::SpectralScanData>();
    FillArea(*spectral, 1, 1);
    auto spatial = std::make_shared<qel::SpatialScanData>();
    FillArea(*spatial, 6, 4);
    auto combined = std::make_shared<qel::CombinedScanData>();
    FillArea(*combined, 6, 4);
    auto empty = std::make_shared<qel::SpectralScanData>();
    auto finished = std::make_shared<qel::SpectralScanData>();
    FillArea(*finished, 1, 1);
    auto running = std::make_shared<qel::SpectralScanData>();
    FillArea(*running, 1, 1);

    struct Case {
        const char* what;
        std::uint64_t id;
        std::size_t views;
        bool failed;
        bool failsWhileShown;
    };
    const Case cases[] = {
        {"spectral", AddFailable(spectral, std::make_shared<qel::SpectralDataViewOptions>(), qel::ScanDataState::Failed),
         1, true, false},
        {"nothing scanned", AddFailable(empty, std::make_shared<qel::SpectralDataViewOptions>(), qel::ScanDataState::Failed),
         1, true, false},
        {"spatial", AddFailable(spatial, SpatialOptions(6, 4), qel::ScanDataState::Failed), 1, true, false},
        {"combined",
         AddFailable(combined,
                     [] {
                         auto options = std::make_shared<qel::CombinedDataViewOptions>();
                         options->ScannerGridType = 1;
                         options->GridCellSize = kCell;
                         options->ScanAreaValid = true;
                         options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{6 * kCell, 4 * kCell, 0.0f}}};
                         return options;
                     }(),
                     qel::ScanDataState::Failed),
         2, true, false},
        {"finished", AddFailable(finished, std::make_shared<qel::SpectralDataViewOptions>(), qel::ScanDataState::Complete),
         1, false, false},
        {"fails while shown",
         AddFailable(running, std::make_shared<qel::SpectralDataViewOptions>(), qel::ScanDataState::Scanning), 1, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->ShowScanData(source->GetEntry(c.id));
        ASSERT_EQ(ShownViews().size(), c.views);
        for (const Shown& shown : ShownViews())
            shown.view->WaitForData();
        if (c.failsWhileShown) {
            for (const Shown& shown : ShownViews())
                EXPECT_EQ(shown.view->GetResultNotice(), "");
            source->GetEntry(c.id)->data->SetState(qel::ScanDataState::Failed);
            window->RefreshResultNotice();
        }
        const std::string line = c.failed ? "Scan #" + std::to_string(c.id) + " ended in error." : "";
        for (const Shown& shown : ShownViews()) {
            EXPECT_EQ(shown.view->GetResultNotice(), line);
            shown.window->Refresh(false);
            // The line stands on its band, and the band inside what the
            // graph calls its data area, clear of its title and labels.
            Found red;
            Box band;
            Box area;
            const bool painted = PumpUntil([&] {
                const ScreenArea shot = ReadScreenArea(*shown.window);
                if (shot.pixels.empty())
                    return false;
                const qel::IEntity::Area data = shown.graph->GetDataArea();
                area = BoxOf(data.position, data.size);
                const qel::NoticeLayout& layout = shown.notice->GetNotice().GetLayout();
                band = BoxOf(layout.bandPosition, layout.bandSize);
                red = FindColour(shot, IsFailedRed, c.failed ? band : Box{0, 0, shot.width, shot.height}, {});
                return c.failed ? red.count >= 60 : true;
            });
            EXPECT_TRUE(painted);
            if (c.failed) {
                EXPECT_GE(red.count, 60) << "the line is not drawn in the red of failed scans";
                EXPECT_GE(band.left, area.left);
                EXPECT_GE(band.top, area.top);
                EXPECT_LE(band.right, area.right);
                EXPECT_LE(band.bottom, area.bottom);
                EXPECT_FALSE(shown.notice->GetNotice().GetLayout().overflows);
            } else {
                EXPECT_EQ(red.count, 0);
            }
        }
    }
}

class ComparisonNoticeTest : public ViewNoticeTest {};

// The line over a comparison of a failed scan is drawn in the list's red,
// whole (wrapped to the plot's width) and inside the plot, clear of the
// title and axis labels, also in a view 250 pixels wide.
TEST_F(ComparisonNoticeTest, TheLineIsRedWholeAndClearOfTheLabelsInANarrowView)
{
    auto comparisons = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(comparisons);
    window->SetNode(comparisons);
    const std::uint64_t failed =
        AddSpectrum(100e6, 1e6, 101, [](std::size_t i) { return -60.0f + static_cast<float>(i % 7); });
    const std::uint64_t finished =
        AddSpectrum(100e6, 1e6, 101, [](std::size_t i) { return -55.0f + static_cast<float>(i % 5); });
    source->GetEntry(failed)->data->SetState(qel::ScanDataState::Failed);
    source->GetEntry(finished)->data->SetState(qel::ScanDataState::Complete);
    const std::uint64_t id = comparisons->AddComparison();
    comparisons->GetComparison(id)->AddEntry(failed);
    comparisons->GetComparison(id)->AddEntry(finished);
    window->ShowComparison(comparisons->GetComparison(id));
    ASSERT_EQ(window->GetViews().size(), 1u);
    auto* view = dynamic_cast<qel::ComparisonView*>(window->GetViews()[0]);
    ASSERT_NE(view, nullptr);
    view->WaitForData();
    const std::string line = "Scan #" + std::to_string(failed) + " ended in error.";
    ASSERT_EQ(view->GetMessage(0), line);

    for (const int width : {700, 250}) {
        SCOPED_TRACE(width);
        // The frame narrowed until the graph's window is that wide.
        qel::InteractiveWindow& graphWindow = view->GetWindow(0);
        const int extra = frame->GetClientSize().GetWidth() - graphWindow.GetClientSize().GetWidth();
        frame->SetClientSize(width + extra, frame->GetClientSize().GetHeight());
        ASSERT_TRUE(PumpUntil([&] { return graphWindow.GetClientSize().GetWidth() == width; }))
            << graphWindow.GetClientSize().GetWidth();
        graphWindow.Refresh(false);
        const qel::PlotNotice* notice = &view->GetNotice(0).GetNotice();
        Found red;
        Box band;
        Box plot;
        ASSERT_TRUE(PumpUntil([&] {
            const qel::Graph& graph = view->GetSpectralGraph();
            const qel::GraphLayout& l = graph.GetLayout();
            plot = BoxOf({{l.plotX, l.plotY}}, {{l.plotW, l.plotH}});
            const qel::NoticeLayout& layout = notice->GetLayout();
            band = BoxOf(layout.bandPosition, layout.bandSize);
            const ScreenArea shot = ReadScreenArea(graphWindow);
            if (shot.pixels.empty() || notice->GetArea().size.x() != l.plotW)
                return false;
            red = FindColour(shot, IsFailedRed, {0, 0, shot.width, shot.height}, band);
            return red.count >= 60;
        })) << red.count;
        EXPECT_EQ(red.outside, 0) << "red pixels outside the band";
        // The band within the plot: the labels and title lie outside it.
        EXPECT_GE(band.left, plot.left);
        EXPECT_GE(band.top, plot.top);
        EXPECT_LE(band.right, plot.right);
        EXPECT_LE(band.bottom, plot.bottom);
        // Whole: every word of the line, in order, none cut.
        const qel::NoticeLayout& layout = notice->GetLayout();
        EXPECT_FALSE(layout.overflows);
        std::string joined;
        for (const std::string& part : layout.lines)
            joined += (joined.empty() ? "" : " ") + part;
        EXPECT_EQ(joined, line);
    }
}

// The texts drawn with OpenGL stand as large as the window's scale factor
// asks: the heat map's column labels and the colour scale's numbers, read
// back from the screen, are as high as the font's capitals at 16 pixels
// times the scale (this runs on the shared desktop and again at 200 %).
class GraphicsTextScaleTest : public ViewNoticeTest {};

TEST_F(GraphicsTextScaleTest, HeatMapLabelsAndColourScaleNumbersFollowTheWindowsScale)
{
    auto data = std::make_shared<qel::SpatialScanData>();
    FillArea(*data, 8, 6);
    const std::uint64_t id = source->AddEntry(data, SpatialOptions(8, 6));
    window->ShowScanData(source->GetEntry(id));
    ASSERT_EQ(window->GetViews().size(), 1u);
    auto* view = dynamic_cast<qel::SpatialView*>(window->GetViews()[0]);
    ASSERT_NE(view, nullptr);
    view->WaitForData();
    qel::InteractiveWindow& canvas = view->GetWindow();
    const double scale = canvas.GetDPIScaleFactor();

    // The capitals' and digits' height of the label fonts at 16 pixels.
    const auto capitals = [](const char* font) {
        const std::shared_ptr<qel::Font> f = qel::Font::Get(font, 16);
        return f ? f->GetGlyph(f->GlyphIndexOf('8')).size.y() - 1.0f : 0.0f;
    };
    const float gridCapitals = capitals("ARIALNB");
    const float scaleCapitals = capitals("ARIAL");
    ASSERT_GT(gridCapitals, 8.0f);
    ASSERT_GT(scaleCapitals, 8.0f);

    const auto white = [](const std::array<int, 3>& p) { return p[0] >= 200 && p[1] >= 200 && p[2] >= 200; };
    int gridHeight = 0;
    int numberHeight = 0;
    int stable = 0;
    canvas.Refresh(false);
    const bool measured = PumpUntil([&] {
        const ScreenArea shot = ReadScreenArea(canvas);
        if (shot.pixels.empty())
            return false;
        qel::ScannerGrid& grid = view->GetGraph().GetScannerGrid();
        // The column labels in the margin above the cells, across the cells.
        const Vector<float, 2> cells = grid.GetCellAreaPosition();
        const Vector<float, 2> cellSize = grid.GetCellAreaSize();
        const float margin = grid.GetLabelMargins().y();
        const Found labels = FindColour(
            shot, white,
            {static_cast<int>(cells.x()), static_cast<int>(cells.y() - margin),
             static_cast<int>(cells.x() + cellSize.x()), static_cast<int>(cells.y()) - 1},
            {});
        // The numbers on the colour scale's upper handle; the scale stands at
        // the window's right edge.
        const qel::VerticalScaler& bar = view->GetColourBar();
        const auto left = static_cast<int>(static_cast<float>(shot.width) - bar.GetSize().x());
        const qel::VerticalScaler::Rect handle = bar.GetUpperHandle();
        const int edge = static_cast<int>(2.0 * scale);
        const Found numbers = FindColour(shot, white,
                                         {left + static_cast<int>(handle.x) + edge, static_cast<int>(handle.y) + edge,
                                          left + static_cast<int>(handle.x + handle.w) - edge,
                                          static_cast<int>(handle.y + handle.h) - edge},
                                         {});
        if (labels.count == 0 || numbers.count == 0)
            return false;
        // The same twice in a row: the picture on the screen is the one
        // the layout read here was drawn with.
        const int labelRows = labels.bottom - labels.top + 1;
        const int numberRows = numbers.bottom - numbers.top + 1;
        stable = labelRows == gridHeight && numberRows == numberHeight ? stable + 1 : 0;
        gridHeight = labelRows;
        numberHeight = numberRows;
        return stable >= 2;
    });
    ASSERT_TRUE(measured);
    std::cout << "scale " << scale << ": heat-map labels " << gridHeight << " px, colour-scale numbers "
              << numberHeight << " px (capitals at 16 px: " << gridCapitals << " and " << scaleCapitals << ")\n";
    RecordProperty("heat_map_label_height", gridHeight);
    RecordProperty("colour_scale_number_height", numberHeight);
    EXPECT_NEAR(gridHeight / (gridCapitals * scale), 1.0, 0.25) << gridHeight << " pixels at scale " << scale;
    EXPECT_NEAR(numberHeight / (scaleCapitals * scale), 1.0, 0.25) << numberHeight << " pixels at scale " << scale;
}

} // namespace
