#include "GUI/DataView/ComparisonView.hpp"

#include "GUI/DataView/ViewTestSupport.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"
#include "SDX/Graphics/Plot/SpatialGraph.hpp"
#include "SDX/System/Clipboard.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::ComparisonView;

class ComparisonViewTest : public DataViewTest {
protected:
    void SetUp() override
    {
        DataViewTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        comparisons = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
        project.GetRootNode()->AddChild(comparisons);
        window->SetNode(comparisons);
    }

    // Skips entry ids so that the next entry gets 'id'.
    void NextId(std::uint64_t id)
    {
        while (project.PeekScanDataEntryId() < id)
            project.TakeScanDataEntryId();
        ASSERT_EQ(project.PeekScanDataEntryId(), id);
    }

    std::uint64_t Spectrum(std::uint64_t id, std::size_t count, float offset)
    {
        NextId(id);
        return AddSpectrum(100e6, 1e6, count, [offset](std::size_t i) { return -60.0f + offset + static_cast<float>(i % 5); });
    }

    std::shared_ptr<qel::ComparisonData> Compare(std::initializer_list<std::uint64_t> ids)
    {
        const std::uint64_t id = comparisons->AddComparison();
        auto comparison = comparisons->GetComparison(id);
        for (const std::uint64_t entry : ids)
            comparison->AddEntry(entry);
        return comparison;
    }

    ComparisonView* Show(const std::shared_ptr<qel::ComparisonData>& comparison)
    {
        window->ShowComparison(comparison);
        if (window->GetViews().size() != 1)
            return nullptr;
        auto* view = dynamic_cast<ComparisonView*>(window->GetViews()[0]);
        if (view)
            view->WaitForData();
        return view;
    }

    static std::vector<std::string> SeriesNames(const qel::Graph& graph, std::initializer_list<int> ids)
    {
        std::vector<std::string> names;
        for (const int id : ids)
            names.push_back(graph.HasSeries(id) ? graph.FindSeries(id)->name : "(none)");
        return names;
    }

    std::shared_ptr<qel::ComparisonNode> comparisons;
};

TEST_F(ComparisonViewTest, ThreeScansOnOneAxisGiveTheirSpectraAndDeltasToTheNearestEarlierScan)
{
    Spectrum(4, 101, 0.0f);
    Spectrum(9, 101, 3.0f);
    Spectrum(12, 101, 10.0f);
    ComparisonView* view = Show(Compare({4, 9, 12}));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(SeriesNames(view->GetSpectralGraph(), {4, 9, 12}), (std::vector<std::string>{"#4", "#9", "#12"}));
    EXPECT_EQ(SeriesNames(view->GetDeltaGraph(), {4, 9, 12}), (std::vector<std::string>{"(none)", "#4-#9", "#9-#12"}));
    const qel::GraphSeries* delta = view->GetDeltaGraph().FindSeries(12);
    ASSERT_NE(delta, nullptr);
    ASSERT_EQ(delta->values.size(), 101u);
    EXPECT_FLOAT_EQ(delta->values[0], 7.0f);
    EXPECT_EQ(delta->shading, 1);
    EXPECT_EQ(view->GetMessage(1), "");
    EXPECT_EQ(view->GetSpectralGraph().GetYAxisUnit(), "dBm");
    EXPECT_EQ(view->GetDeltaGraph().GetYAxisUnit(), "dB");
}

// A compared scan whose task failed ("Nothing was scanned", an analyzer not
// set up) is named over the first graph, whether it holds a spectrum or
// nothing at all; a comparison of finished scans shows no message there.
TEST_F(ComparisonViewTest, ComparedScansThatEndedInErrorAreNamedOverTheFirstGraph)
{
    const std::uint64_t measured = Spectrum(4, 101, 0.0f);
    const std::uint64_t finished = Spectrum(9, 101, 3.0f);
    NextId(12);
    auto nothing = std::make_shared<qel::SpectralScanData>();
    nothing->SetState(qel::ScanDataState::Failed);
    const std::uint64_t empty = source->AddEntry(nothing, std::make_shared<qel::SpectralDataViewOptions>());
    ASSERT_EQ(empty, 12u);
    source->GetEntry(measured)->data->SetState(qel::ScanDataState::Failed);
    source->GetEntry(finished)->data->SetState(qel::ScanDataState::Complete);

    struct Case {
        std::vector<std::uint64_t> ids;
        const char* message;
    };
    const Case cases[] = {
        {{measured, finished}, "Scan #4 ended in error."},
        {{finished, empty}, "Scan #12 ended in error."},
        {{measured, empty}, "Scan #4 ended in error.\nScan #12 ended in error."},
        {{finished}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::uint64_t id = comparisons->AddComparison();
        auto comparison = comparisons->GetComparison(id);
        for (const std::uint64_t entry : c.ids)
            comparison->AddEntry(entry);
        ComparisonView* view = Show(comparison);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetMessage(0), c.message);
    }
}

TEST_F(ComparisonViewTest, ScansThatCannotBePairedShowTheReasonUntilAPairIsFound)
{
    struct Case {
        std::size_t points9;
        std::size_t points12;
        std::vector<std::string> deltas; // names in graph 2 of 9 and 12
        const char* message;
    };
    const Case cases[] = {
        {51, 0, {"(none)", "(none)"}, "Cannot compare scans:\n- Mismatched frequency range or number of points"},
        // 12 pairs with 4 across 9; the mismatch with 9 is then not shown.
        {51, 101, {"(none)", "#4-#12"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points12);
        source->ReplaceEntries({});
        const auto first = project.PeekScanDataEntryId();
        const std::uint64_t a = Spectrum(first + 4, 101, 0.0f);
        const std::uint64_t b = Spectrum(first + 9, c.points9, 1.0f);
        std::uint64_t d = 0;
        if (c.points12 > 0)
            d = Spectrum(first + 12, c.points12, 2.0f);
        ComparisonView* view = c.points12 > 0 ? Show(Compare({a, b, d})) : Show(Compare({a, b}));
        ASSERT_NE(view, nullptr);
        const std::vector<std::string> names = SeriesNames(view->GetDeltaGraph(), {static_cast<int>(b), static_cast<int>(d)});
        std::vector<std::string> expected = c.deltas;
        if (c.points12 > 0 && expected[1] != "(none)")
            expected[1] = "#" + std::to_string(a) + "-#" + std::to_string(d);
        EXPECT_EQ(names, expected);
        EXPECT_EQ(view->GetMessage(1), c.message);
    }
}

TEST_F(ComparisonViewTest, ALaterRebuildThatPairsScansTakesTheMessageAway)
{
    const std::uint64_t a = Spectrum(4, 101, 0.0f);
    const std::uint64_t b = Spectrum(9, 51, 1.0f);
    auto comparison = Compare({a, b});
    ComparisonView* view = Show(comparison);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->GetMessage(1), "");
    const std::uint64_t c = Spectrum(12, 101, 2.0f);
    comparison->AddEntry(c);
    view->WaitForData();
    EXPECT_TRUE(view->GetDeltaGraph().HasSeries(static_cast<int>(c)));
    EXPECT_EQ(view->GetMessage(1), "") << "the reason no longer holds once a pair was compared";
}

TEST_F(ComparisonViewTest, ColourSlotsAreYellowCyanThenFromTheIdAndAFreedSlotIsReused)
{
    Spectrum(4, 11, 0.0f);
    Spectrum(9, 11, 1.0f);
    Spectrum(12, 11, 2.0f);
    Spectrum(15, 11, 3.0f);
    ComparisonView* view = Show(Compare({4, 9, 12}));
    ASSERT_NE(view, nullptr);
    struct Case {
        std::uint64_t id;
        int slot;
        qel::Vector<float, 3> colour;
    };
    // Bytes 0, 4 and 8 of the MD5 of the id as eight little-endian bytes.
    const Case before[] = {
        {4, 0, {{1.0f, 1.0f, 0.0f}}},
        {9, 1, {{0.0f, 1.0f, 1.0f}}},
        {12, 2, {{200 / 255.0f, 126 / 255.0f, 120 / 255.0f}}},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(view->GetColourSlot(c.id), c.slot);
        EXPECT_EQ(view->GetColour(c.id), c.colour);
        const qel::GraphSeries* series = view->GetSpectralGraph().FindSeries(static_cast<int>(c.id));
        ASSERT_NE(series, nullptr);
        EXPECT_EQ(series->colour, (qel::Vector<float, 4>{{c.colour.x(), c.colour.y(), c.colour.z(), 1.0f}}));
    }
    EXPECT_EQ(ComparisonView::SlotColour(-1, 15), (qel::Vector<float, 3>{{119 / 255.0f, 94 / 255.0f, 187 / 255.0f}}));

    // 4 leaves, 15 arrives: it takes the freed yellow slot; the dropped
    // scan's series leave both graphs.
    view->SetComparisonData(Compare({9, 12, 15}));
    view->WaitForData();
    EXPECT_EQ(view->GetComparedIds(), (std::vector<std::uint64_t>{9, 12, 15}));
    EXPECT_EQ(view->GetColourSlot(15), 0);
    EXPECT_EQ(view->GetColour(15), (qel::Vector<float, 3>{{1.0f, 1.0f, 0.0f}}));
    EXPECT_FALSE(view->GetSpectralGraph().HasSeries(4));
    EXPECT_FALSE(view->GetDeltaGraph().HasSeries(9)) << "the delta against the dropped scan goes with it";
    EXPECT_EQ(SeriesNames(view->GetDeltaGraph(), {12, 15}), (std::vector<std::string>{"#9-#12", "#12-#15"}));
}

TEST_F(ComparisonViewTest, OneScanLeavesTheDeltaGraphsEmptyAndImagesCopyByIndex)
{
    const std::uint64_t a = Spectrum(4, 101, 0.0f);
    ComparisonView* view = Show(Compare({a}));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->GetSpectralGraph().HasSeries(static_cast<int>(a)));
    EXPECT_FALSE(view->GetDeltaGraph().HasSeries(static_cast<int>(a)));
    EXPECT_EQ(view->GetMessage(1), "");
    EXPECT_FALSE(view->GetSpatialGraph().HasGridData());

    struct Case {
        int index;
        bool copied;
        int width;
        int height;
    };
    const Case cases[] = {{1, true, 1200, 300}, {0, true, 1200, 300}, {2, true, 1200, 601}, {3, false, 0, 0}, {-1, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const auto before = qel::Clipboard::GetLastImage();
        EXPECT_EQ(view->CopyImageToClipboard(c.index, {{1200, 601}}), c.copied);
        const auto image = qel::Clipboard::GetLastImage();
        if (!c.copied) {
            EXPECT_EQ(image, before);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_NE(image, before);
        EXPECT_EQ(static_cast<int>(image->GetWidth()), c.width);
        EXPECT_EQ(static_cast<int>(image->GetHeight()), c.height);
    }
}

TEST_F(ComparisonViewTest, TheSpatialDeltaIsTheCellByCellDifferenceOfTheFirstTwoScans)
{
    auto spatialEntry = [&](std::uint64_t id, float first, float second, double secondFrequency) {
        NextId(id);
        auto data = std::make_shared<qel::SpatialScanData>();
        data->AddMeasurement(Sweep(100e6, 0.0, {first}, {{0.00375f, 0.00375f, 0.0f}}), qel::RepeatingBehavior::Overwrite);
        data->AddMeasurement(Sweep(secondFrequency, 0.0, {second}, {{0.01125f, 0.00375f, 0.0f}}),
                             qel::RepeatingBehavior::Overwrite);
        auto options = std::make_shared<qel::SpatialDataViewOptions>();
        options->GridCellSize = 0.0075f;
        options->ScanAreaValid = true;
        options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{0.015f, 0.0075f, 0.0f}}};
        return source->AddEntry(data, options);
    };
    spatialEntry(4, -50.0f, -60.0f, 200e6);
    spatialEntry(9, -45.0f, -70.0f, 300e6);
    auto comparison = Compare({4, 9});
    ComparisonView* view = Show(comparison);
    ASSERT_NE(view, nullptr);
    view->WaitForData(); // the first wait may have published on the old grid
    qel::SpatialGraph& graph = view->GetSpatialGraph();
    EXPECT_TRUE(graph.HasGridData());
    EXPECT_EQ(graph.GetTitle(), "Spatial Delta View (#4 - #9)");
    const auto [low, high] = graph.GetValueRange();
    EXPECT_FLOAT_EQ(low, 5.0f);
    EXPECT_FLOAT_EQ(high, 10.0f);
    EXPECT_FLOAT_EQ(comparison->GetViewOptions()->GridCellSize, 0.0075f);
}

// Two scans with no area in common to compare (areas of no width): no delta
// map, and no error in the log for what is no fault.
TEST_F(ComparisonViewTest, ScansWithoutAnAreaToCompareGiveNoDeltaMapAndNoError)
{
    qel::OpenLog();
    struct CloseLog {
        ~CloseLog() { qel::CloseLog(); }
    } closeLog;
    const auto log = [] { return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt"); };
    const std::string before = log();
    for (const std::uint64_t id : {4u, 9u}) {
        NextId(id);
        auto data = std::make_shared<qel::SpatialScanData>();
        data->AddMeasurement(Sweep(100e6, 0.0, {-50.0f}, {{0.0f, 0.0f, 0.0f}}), qel::RepeatingBehavior::Overwrite);
        auto options = std::make_shared<qel::SpatialDataViewOptions>();
        options->GridCellSize = 0.0075f;
        options->ScanAreaValid = true;
        options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{0.0f, 0.0f, 0.0f}}};
        source->AddEntry(data, options);
    }
    ComparisonView* view = Show(Compare({4, 9}));
    ASSERT_NE(view, nullptr);
    view->WaitForData();
    EXPECT_FALSE(view->GetSpatialGraph().HasGridData());
    const std::string after = log();
    const std::string added = after.size() > before.size() ? after.substr(before.size()) : after;
    EXPECT_EQ(added.find("zero size"), std::string::npos) << added;
    EXPECT_EQ(added.find("Error:"), std::string::npos) << added;
}

TEST_F(ComparisonViewTest, ScansWithDifferentCellSizesGiveNoSpatialDelta)
{
    for (const std::uint64_t id : {4u, 9u}) {
        NextId(id);
        auto data = std::make_shared<qel::SpatialScanData>();
        data->AddMeasurement(Sweep(100e6, 0.0, {-50.0f}, {{0.002f, 0.002f, 0.0f}}), qel::RepeatingBehavior::Overwrite);
        auto options = std::make_shared<qel::SpatialDataViewOptions>();
        options->GridCellSize = id == 4 ? 0.0075f : 0.005f;
        options->ScanAreaValid = true;
        options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{0.015f, 0.015f, 0.0f}}};
        source->AddEntry(data, options);
    }
    ComparisonView* view = Show(Compare({4, 9}));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->GetSpatialGraph().HasGridData());
    EXPECT_EQ(view->GetMessage(2), "");
}

// Two dense sweeps (20001 points) that differ by one carrier, read back
// from the view's pictures: in the spectra the second scan's carrier rises
// from the floors; in the deltas, coloured by level from 0 to 30 dB, the
// carrier's column runs from the floor's 3 dB (between the ramp's blue and
// cyan) to its purple end at the top, and the floor is one pixel thick.
TEST_F(ComparisonViewTest, DenseSweepsShowTheirCarrierInTheSpectraAndTheDeltas)
{
    constexpr std::size_t kCarrier = 7000;
    constexpr std::size_t kDip = 15000; // no difference: the delta axis starts at 0 dB
    NextId(4);
    const std::uint64_t a = AddSpectrum(100e6, 0.05e6, 20001, [](std::size_t) { return -70.0f; });
    NextId(9);
    const std::uint64_t b = AddSpectrum(100e6, 0.05e6, 20001, [](std::size_t i) {
        return i == kCarrier ? -40.0f : i == kDip ? -70.0f : -67.0f;
    });
    ComparisonView* view = Show(Compare({a, b}));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->GetDeltaGraph().HasSeries(static_cast<int>(b)));
    const float frequency = 100.0f + 0.05f * static_cast<float>(kCarrier);

    struct Picture {
        std::shared_ptr<const qel::Image> image;
        std::array<int, 3> At(int x, int y) const
        {
            const std::uint8_t* p = image->GetData() + (static_cast<std::size_t>(y) * image->GetWidth() +
                                                        static_cast<std::size_t>(x)) * image->GetChannels();
            return {p[0], p[1], p[2]};
        }
    };
    const auto copy = [&](int index) {
        EXPECT_TRUE(view->CopyImageToClipboard(index, {{1000, 800}}));
        return Picture{qel::Clipboard::GetLastImage()};
    };

    // The spectra: the first scan's floor yellow, the second's carrier cyan.
    const Picture spectra = copy(0);
    ASSERT_NE(spectra.image, nullptr);
    {
        const qel::Graph& graph = view->GetSpectralGraph();
        const int column = static_cast<int>(std::floor(graph.ScreenX(frequency)));
        const int tip = static_cast<int>(std::floor(graph.ScreenY(-40.0f)));
        const int floorRow = static_cast<int>(std::floor(graph.ScreenY(-67.0f)));
        ASSERT_GT(floorRow - tip, 40);
        const auto cyan = [&](int x, int y) {
            const auto p = spectra.At(x, y);
            return p[0] < 60 && p[1] > 180 && p[2] > 180;
        };
        for (int y = tip; y < floorRow; ++y)
            ASSERT_TRUE(cyan(column - 1, y) || cyan(column, y) || cyan(column + 1, y)) << "row " << y;
        const auto floor = spectra.At(column + 40, static_cast<int>(std::floor(graph.ScreenY(-70.0f))));
        EXPECT_TRUE(floor[0] > 180 && floor[1] > 180 && floor[2] < 90) << "the first scan's floor";
    }

    // The deltas: 3 dB a tenth up the ramp, the carrier's 30 dB at its top.
    const Picture deltas = copy(1);
    ASSERT_NE(deltas.image, nullptr);
    {
        const qel::Graph& graph = view->GetDeltaGraph();
        const auto& l = graph.GetLayout();
        const int column = static_cast<int>(std::floor(graph.ScreenX(frequency)));
        const int dip = static_cast<int>(std::floor(graph.ScreenX(100.0f + 0.05f * static_cast<float>(kDip))));
        const int tip = static_cast<int>(std::floor(graph.ScreenY(30.0f)));
        const int floorRow = static_cast<int>(std::floor(graph.ScreenY(3.0f)));
        ASSERT_GT(floorRow - tip, 40);
        ASSERT_LT(floorRow, static_cast<int>(l.plotY + l.plotH) - 2) << "the floor inside the plot";
        const auto lit = [&](int x, int y) {
            const auto p = deltas.At(x, y);
            return p[0] > 200 || p[1] > 200 || p[2] > 200;
        };
        const auto top = deltas.At(column, tip + 1).at(0) > 200 ? deltas.At(column, tip + 1)
                         : deltas.At(column - 1, tip + 1).at(0) > 200 ? deltas.At(column - 1, tip + 1)
                                                                      : deltas.At(column + 1, tip + 1);
        EXPECT_GT(top[0], 200);
        EXPECT_LT(top[1], 40);
        for (int y = tip + 1; y < floorRow; ++y)
            ASSERT_TRUE(lit(column - 1, y) || lit(column, y) || lit(column + 1, y)) << "row " << y;
        int columns = 0;
        for (int x = static_cast<int>(l.plotX) + 1; x < static_cast<int>(l.plotX + l.plotW) - 1; x += 9) {
            if (std::abs(x - column) <= 4 || std::abs(x - dip) <= 4)
                continue;
            std::vector<int> rows;
            for (int y = static_cast<int>(l.plotY); y < static_cast<int>(l.plotY + l.plotH); ++y) {
                if (lit(x, y))
                    rows.push_back(y);
            }
            ASSERT_EQ(rows.size(), 1u) << "column " << x;
            EXPECT_LE(std::abs(rows[0] - floorRow), 1) << "column " << x;
            const auto p = deltas.At(x, rows[0]);
            EXPECT_TRUE(p[0] < 40 && p[1] > 100 && p[1] < 160 && p[2] > 200) << "column " << x;
            ++columns;
        }
        EXPECT_GT(columns, 50);
    }
}

} // namespace
