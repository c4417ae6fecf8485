#include "GraphTestSupport.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using qel::Graph;
using qel::GraphLabel;
using qel::GraphPoint;
using qel::Vector;

// The spectrum of MakeGraph (0..100 MHz, one point per MHz) drawn once so
// the layout exists, with counters on its signals.
class GraphInteractionTest : public sondrake::test::GraphTest {
protected:
    void SetUp() override
    {
        GraphTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        graph_ = MakeGraph(values_);
        graph_->Clicked.connect([this] { ++clicks_; });
        graph_->Zoomed.connect([this] { ++zooms_; });
        DrawFrame(*graph_);
    }
    void TearDown() override
    {
        graph_.reset();
        GraphTest::TearDown();
    }

    Vector<float, 2> PointAt(std::size_t index) const
    {
        return {{graph_->ScreenX(float(index)), graph_->ScreenY(values_[index])}};
    }
    // Press at from, move to to, release.
    void Gesture(Vector<float, 2> from, Vector<float, 2> to)
    {
        graph_->OnMouseMove(from);
        graph_->OnMouseDown(0);
        graph_->OnMouseMove(to);
        graph_->OnMouseUp(0);
    }
    void Click(Vector<float, 2> at) { Gesture(at, at); }
    std::optional<int> SelectedIndex() const
    {
        GraphPoint p;
        return graph_->GetSelection(p) ? std::optional<int>(p.index) : std::nullopt;
    }
    std::optional<int> HoveredIndex() const
    {
        GraphPoint p;
        return graph_->GetHover(p) ? std::optional<int>(p.index) : std::nullopt;
    }

    std::vector<float> values_;
    std::unique_ptr<Graph> graph_;
    int clicks_ = 0;
    int zooms_ = 0;
};

TEST_F(GraphInteractionTest, ClicksSelectReleaseAndReselectScrolledOutPoints)
{
    // Pressed and released within 8 px: the hovered point is selected.
    graph_->OnMouseMove(PointAt(30));
    graph_->OnMouseDown(0);
    EXPECT_TRUE(graph_->IsDragging());
    graph_->OnMouseMove(PointAt(30) + Vector<float, 2>{{6.0f, 0.0f}});
    const auto hovered = HoveredIndex();
    graph_->OnMouseUp(0);
    EXPECT_FALSE(graph_->IsDragging());
    ASSERT_TRUE(hovered.has_value());
    EXPECT_EQ(SelectedIndex(), hovered);
    EXPECT_NEAR(*hovered, 31, 1);
    EXPECT_EQ(clicks_, 1);
    EXPECT_EQ(zooms_, 0);
    EXPECT_TRUE(graph_->IsAutoRange());

    // A second click anywhere while it is visible drops it.
    Click(PointAt(60));
    EXPECT_EQ(SelectedIndex(), std::nullopt);
    EXPECT_EQ(clicks_, 2);
    Click(PointAt(80));
    EXPECT_EQ(SelectedIndex(), 80);

    // Scrolled out of the shown range, a click selects the hover instead.
    graph_->SetAutoRange(false);
    graph_->SetXMin(0.0f);
    graph_->SetXMax(50.0f);
    DrawFrame(*graph_);
    Click(PointAt(20));
    EXPECT_EQ(SelectedIndex(), 20);
    EXPECT_EQ(clicks_, 4);

    // Nothing hovered: the press starts nothing and the release is no click.
    const auto& l = graph_->GetLayout();
    Click({{l.plotX + 100.0f, l.plotY - 5.0f}});
    EXPECT_EQ(clicks_, 4);
    EXPECT_EQ(SelectedIndex(), 20);
}

TEST_F(GraphInteractionTest, DragZoomsAndStaysManualUntilAutoRangeReturns)
{
    graph_->OnMouseMove(PointAt(20));
    graph_->OnMouseDown(0);
    graph_->OnMouseMove(PointAt(60));
    // The band is part of the overlay while the button is down.
    DrawFrame(*graph_);
    ASSERT_NE(graph_->GetOverlayMesh(), nullptr);
    graph_->OnMouseUp(0);
    EXPECT_EQ(zooms_, 1);
    EXPECT_EQ(clicks_, 0);
    EXPECT_FLOAT_EQ(graph_->GetXMin(), 20.0f);
    EXPECT_FLOAT_EQ(graph_->GetXMax(), 60.0f);
    EXPECT_FALSE(graph_->IsAutoRange());
    EXPECT_EQ(SelectedIndex(), std::nullopt);

    // New data extents do not undo the zoom...
    graph_->SetDataXMax(200.0f);
    DrawFrame(*graph_);
    EXPECT_FLOAT_EQ(graph_->GetXMin(), 20.0f);
    EXPECT_FLOAT_EQ(graph_->GetXMax(), 60.0f);
    // ...until the automatic range is back.
    graph_->SetAutoRange(true);
    DrawFrame(*graph_);
    EXPECT_FLOAT_EQ(graph_->GetXMin(), 0.0f);
    EXPECT_FLOAT_EQ(graph_->GetXMax(), 200.0f);
}

TEST_F(GraphInteractionTest, PointerHoversWithSlackLeftAndRightButNotAboveOrBelow)
{
    const auto& l = graph_->GetLayout();
    const float midY = l.plotY + l.plotH / 2.0f;
    struct Case {
        const char* name;
        Vector<float, 2> pointer;
        std::optional<int> index;
    };
    const Case cases[] = {
        {"20 px left of the plot", {{l.plotX - 20.0f, midY}}, 0},
        {"20 px right of the plot", {{l.plotX + l.plotW + 20.0f, midY}}, 100},
        {"40 px left", {{l.plotX - 40.0f, midY}}, std::nullopt},
        {"40 px right", {{l.plotX + l.plotW + 40.0f, midY}}, std::nullopt},
        {"above", {{l.plotX + 50.0f, l.plotY - 1.0f}}, std::nullopt},
        {"on the top edge", {{l.plotX + 50.0f, l.plotY}}, std::nullopt},
        {"below", {{l.plotX + 50.0f, l.plotY + l.plotH + 1.0f}}, std::nullopt},
        // The search window at the first point starts at index 0.
        {"just inside, at the first point", {{l.plotX + 1.0f, graph_->ScreenY(values_[0]) - 1.0f}}, 0},
        {"on point 70", PointAt(70), 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph_->OnMouseMove(c.pointer);
        EXPECT_EQ(HoveredIndex(), c.index);
    }
}

TEST_F(GraphInteractionTest, SelectionOperationsFindOnlyRealSamples)
{
    ASSERT_TRUE(graph_->SelectPoint(1, 10));
    // More than one step from every point: nothing, the old selection stays.
    EXPECT_FALSE(graph_->SelectNearest(200.0f));
    EXPECT_FALSE(graph_->SelectNearest(-5.0f));
    EXPECT_EQ(SelectedIndex(), 10);
    EXPECT_TRUE(graph_->SelectNearest(55.3f));
    EXPECT_EQ(SelectedIndex(), 55);
    EXPECT_TRUE(graph_->SelectNearest(55.6f));
    EXPECT_EQ(SelectedIndex(), 56);

    // A region between two samples holds none.
    EXPECT_FALSE(graph_->SelectMaximumInRange(10.2f, 10.8f));
    EXPECT_EQ(SelectedIndex(), 56);
    EXPECT_TRUE(graph_->SelectMaximumInRange(20.5f, 40.5f));
    EXPECT_EQ(SelectedIndex(), 40);
    EXPECT_TRUE(graph_->SelectMaximumInRange(30.0f, 70.0f));
    GraphPoint p;
    ASSERT_TRUE(graph_->GetSelection(p));
    EXPECT_EQ(p.index, 50);
    EXPECT_FLOAT_EQ(p.y, -10.0f);

    // A higher level on another scale wins.
    const std::vector<float> other{-80.0f, -5.0f, -80.0f};
    graph_->AddSeries(2, "Other", {{0.0f, 1.0f, 1.0f, 1.0f}});
    graph_->SetSeriesData(2, {18.0f, 2.0f, 3}, other);
    EXPECT_TRUE(graph_->SelectMaximumInRange(15.0f, 25.0f));
    ASSERT_TRUE(graph_->GetSelection(p));
    EXPECT_EQ(p.seriesId, 2);
    EXPECT_EQ(p.index, 1);
    EXPECT_FLOAT_EQ(p.x, 20.0f);

    EXPECT_FALSE(graph_->SelectPoint(7, 0));
    EXPECT_FALSE(graph_->HasSelection());
    ASSERT_TRUE(graph_->SelectPoint(1, 3));
    EXPECT_TRUE(graph_->ClearSelection());
    EXPECT_FALSE(graph_->ClearSelection());
}

TEST_F(GraphInteractionTest, ReadoutFlipsNearTheRightEdgeAndKeepsOffTheTop)
{
    // The top of the curve at 0 dBm, on the plot's top edge.
    values_[50] = 0.0f;
    graph_->SetSeriesData(1, {0.0f, 1.0f, values_.size()}, values_);
    struct Case {
        std::size_t index;
        bool leftOfLine;
    };
    for (const Case c : {Case{5, false}, Case{50, false}, Case{97, true}}) {
        SCOPED_TRACE(c.index);
        ASSERT_TRUE(graph_->SelectPoint(1, c.index));
        DrawFrame(*graph_);
        const auto& rows = graph_->GetOverlayLabels();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, fmt::format("{:.2f} MHz", float(c.index)));
        EXPECT_EQ(rows[1].text, fmt::format("{:.2f} dBm", values_[c.index]));
        const float line = graph_->ScreenX(float(c.index));
        if (c.leftOfLine) {
            EXPECT_LT(rows[0].position.x() + rows[0].width, line);
        } else {
            EXPECT_GT(rows[0].position.x(), line);
        }
        // Box top = first row − 4 px, never above 32 px.
        EXPECT_GE(rows[0].position.y() - 4.0f, 32.0f);
        EXPECT_LE(rows[1].position.y() + font_->GetSize() + 4.0f, float(kHeight) - 32.0f);
    }
    // For the selected point at the top the box is pushed down to 32 px.
    ASSERT_TRUE(graph_->SelectPoint(1, 50));
    DrawFrame(*graph_);
    EXPECT_FLOAT_EQ(graph_->GetOverlayLabels().at(0).position.y(), 36.0f);

    // A selection scrolled out of the shown range has no rows, so no box.
    graph_->SetAutoRange(false);
    graph_->SetXMin(60.0f);
    graph_->SetXMax(100.0f);
    DrawFrame(*graph_);
    EXPECT_TRUE(graph_->GetOverlayLabels().empty());
}

TEST_F(GraphInteractionTest, ViewOptionsRoundTripSelectionRangeAndAxisMode)
{
    qel::ISpectralDataViewOptions options;
    int changes = 0;
    options.SpectralChanged.connect([&] { ++changes; });

    ASSERT_TRUE(graph_->SelectPoint(1, 42));
    graph_->SetAutoRange(false);
    graph_->SetXMin(20.0f);
    graph_->SetXMax(60.0f);
    graph_->WriteViewOptions(&options);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(options.SelectedFrequencyValid);
    EXPECT_DOUBLE_EQ(options.SelectedFrequency, 42e6);
    EXPECT_TRUE(options.VisibleRangeValid);
    EXPECT_DOUBLE_EQ(options.VisibleRangeStart, 20e6);
    EXPECT_DOUBLE_EQ(options.VisibleRangeStop, 60e6);
    EXPECT_EQ(options.LogarithmicXAxis, 0);

    std::vector<float> values;
    auto other = MakeGraph(values);
    other->ApplyViewOptions(&options);
    GraphPoint p;
    ASSERT_TRUE(other->GetSelection(p));
    EXPECT_EQ(p.index, 42);
    EXPECT_FALSE(other->IsAutoRange());
    EXPECT_FLOAT_EQ(other->GetXMin(), 20.0f);
    EXPECT_FLOAT_EQ(other->GetXMax(), 60.0f);

    // Switching the axis mode with the same options keeps their selection.
    options.LogarithmicXAxis = 1;
    options.SelectedFrequency = 43e6;
    other->ApplyViewOptions(&options);
    EXPECT_TRUE(other->IsLogX());
    ASSERT_TRUE(other->GetSelection(p));
    EXPECT_EQ(p.index, 43);
    other->WriteViewOptions(&options);
    EXPECT_EQ(options.LogarithmicXAxis, 1);
    EXPECT_DOUBLE_EQ(options.SelectedFrequency, 43e6);
    EXPECT_EQ(changes, 2);

    // No selection and no range: both go.
    options.SelectedFrequencyValid = false;
    options.VisibleRangeValid = false;
    other->ApplyViewOptions(&options);
    EXPECT_FALSE(other->HasSelection());
    EXPECT_TRUE(other->IsAutoRange());

    other->ApplyViewOptions(nullptr);
    other->WriteViewOptions(nullptr);
    EXPECT_EQ(changes, 2);
}

} // namespace
