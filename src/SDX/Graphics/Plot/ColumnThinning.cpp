#include "SDX/Graphics/Plot/ColumnThinning.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel {

namespace {

// In pixels: a line this close to a pixel's diamond is taken as passing it
// by, since the CPU's mapping and the GPU's differ in their last bits.
constexpr double kTie = 1e-3;

// The pixel columns of one view and the mapping between data and local
// pixels, as Draw places the data.
class ColumnMap {
public:
    explicit ColumnMap(const PlotColumns& c) noexcept
        : c_(c)
        , axisStart_(c.logX ? std::log10(c.xMin) : c.xMin)
        , axisEnd_(c.logX ? std::log10(c.xMax) : c.xMax)
    {
        // Columns exist only on a plot that can be drawn; elsewhere every
        // segment stays (and nothing is drawn until the plot can be).
        const bool mappable = std::isfinite(c.xMin) && std::isfinite(c.xMax) && c.xMax > c.xMin &&
                              (!c.logX || c.xMin > 0.0f);
        valid_ = mappable && axisEnd_ > axisStart_ && c.yMax > c.yMin && c.plotW >= 1.0f && c.plotH > 0.0f;
        if (!valid_)
            return;
        pixelsPerUnit_ = static_cast<double>(c.plotW) / (static_cast<double>(axisEnd_) - axisStart_);
        rowsPerUnit_ = static_cast<double>(c.plotH) / (static_cast<double>(c.yMax) - c.yMin);
        // The scissor keeps columns int(plotX) to int(plotX) + int(plotW) - 1.
        // One column more on either side is still treated as shown, so that
        // a point the GPU rounds into a shown column keeps its segments;
        // beyond, all points of a side are one bucket.
        const std::int64_t firstShown = static_cast<int>(c.plotX);
        const std::int64_t endShown = firstShown + static_cast<int>(c.plotW);
        leftBucket_ = firstShown - 2;
        rightBucket_ = endShown + 1;
    }

    bool Valid() const noexcept { return valid_; }
    bool IsBucket(std::int64_t column) const noexcept { return column == leftBucket_ || column == rightBucket_; }

    double ScreenX(float axisX) const noexcept
    {
        return (static_cast<double>(axisX) - axisStart_) * pixelsPerUnit_ + c_.plotX;
    }
    double RowOf(float v) const noexcept { return (static_cast<double>(c_.yMax) - v) * rowsPerUnit_ + c_.plotY; }
    float ValueAt(double row) const noexcept
    {
        return static_cast<float>(static_cast<double>(c_.yMax) - (row - c_.plotY) / rowsPerUnit_);
    }
    std::int64_t ColumnOf(float axisX) const noexcept
    {
        const double sx = ScreenX(axisX);
        if (!(sx >= static_cast<double>(leftBucket_ + 1)))
            return leftBucket_;
        if (sx >= static_cast<double>(rightBucket_))
            return rightBucket_;
        return static_cast<std::int64_t>(std::floor(sx));
    }
    // The drawn-axis x of the left edge of a column.
    float ColumnEdge(std::int64_t column) const noexcept
    {
        return static_cast<float>((static_cast<double>(column) - c_.plotX) / pixelsPerUnit_ + axisStart_);
    }

private:
    PlotColumns c_;
    float axisStart_;
    float axisEnd_;
    bool valid_ = false;
    double pixelsPerUnit_ = 0.0;
    double rowsPerUnit_ = 0.0;
    std::int64_t leftBucket_ = 0;
    std::int64_t rightBucket_ = 0;
};

// The points of one column in a row, in index order.
struct Group {
    std::int64_t column = 0;
    std::uint64_t begin = 0; // index of the first point
    std::uint64_t count = 0;
    float low = 0.0f;
    float high = 0.0f;
};

// Thins one series; `out` collects the result.
class Thinner {
public:
    Thinner(const GraphSeriesScale& scale, std::span<const float> values, const PlotColumns& columns,
            ThinnedSeries& out) noexcept
        : scale_(scale), values_(values), logX_(columns.logX), map_(columns), out_(out)
    {
    }

    void Run()
    {
        if (values_.size() < 2)
            return;
        bool open = false;
        bool joined = false;
        Group g;
        for (std::uint64_t i = 0; i < values_.size(); ++i) {
            const float f = FrequencyOf(scale_, i);
            const float v = values_[i];
            if (!std::isfinite(f) || (logX_ && !(f > 0.0f)) || !std::isfinite(v)) {
                if (open)
                    Flush(g, joined);
                open = false;
                joined = false;
                continue;
            }
            if (!map_.Valid()) {
                Emit(i, joined);
                joined = true;
                continue;
            }
            const std::int64_t column = map_.ColumnOf(logX_ ? std::log10(f) : f);
            if (open && column != g.column) {
                Flush(g, joined);
                joined = true;
                open = false;
            }
            if (!open) {
                g = {column, i, 0, v, v};
                open = true;
            }
            ++g.count;
            g.low = std::min(g.low, v);
            g.high = std::max(g.high, v);
        }
        if (open)
            Flush(g, joined);
        MergeSpans();
    }

private:
    // A point joined to the point before it by a segment, or not.
    void Emit(std::uint64_t index, bool joined)
    {
        const auto k = static_cast<std::uint32_t>(out_.points.size());
        out_.points.push_back(index);
        if (joined) {
            out_.segments.push_back(k - 1);
            out_.segments.push_back(k);
        }
    }

    void Flush(const Group& g, bool joined)
    {
        const std::uint64_t last = g.begin + g.count - 1;
        if (map_.IsBucket(g.column)) {
            Emit(g.begin, joined);
            if (g.count > 1)
                Emit(last, true);
        } else if (g.count <= kDenseColumn) {
            for (std::uint64_t j = 0; j < g.count; ++j)
                Emit(g.begin + j, joined || j > 0);
        } else {
            // The segments to the neighbouring columns stay; the span covers
            // the rows the inner ones light.
            Emit(g.begin, joined);
            Emit(last, false);
            AddSpan(g);
        }
    }

    std::pair<double, double> PixelOf(std::uint64_t i) const noexcept
    {
        return {map_.ScreenX(AxisXOf(scale_, i, logX_)), map_.RowOf(values_[i])};
    }

    // Whether the points of the group, joined in order, pass through the
    // diamond inscribed in the pixel (column, row).
    bool InDiamond(const Group& g, double row) const noexcept
    {
        const double cx = static_cast<double>(g.column) + 0.5;
        const double cy = row + 0.5;
        // The distance |x - cx| + |y - cy| is convex along a segment: its
        // least value lies at an end or where x or y passes the centre.
        const auto near = [&](double x, double y) { return std::fabs(x - cx) + std::fabs(y - cy) < 0.5 - kTie; };
        auto [ax, ay] = PixelOf(g.begin);
        if (near(ax, ay))
            return true;
        for (std::uint64_t i = g.begin + 1; i < g.begin + g.count; ++i) {
            const auto [bx, by] = PixelOf(i);
            if (near(bx, by))
                return true;
            if ((ax - cx) * (bx - cx) < 0.0) {
                const double t = (cx - ax) / (bx - ax);
                if (near(cx, ay + t * (by - ay)))
                    return true;
            }
            if ((ay - cy) * (by - cy) < 0.0) {
                const double t = (cy - ay) / (by - ay);
                if (near(ax + t * (bx - ax), cy))
                    return true;
            }
            ax = bx;
            ay = by;
        }
        return false;
    }

    // A line lights a pixel where it leaves the diamond inscribed in it: every
    // row whose centre the points pass is lit; the rows of the highest and the
    // lowest point only where the line passes through their diamond.
    void AddSpan(const Group& g)
    {
        const double top = map_.RowOf(g.high);
        const double bottom = map_.RowOf(g.low);
        const double topRow = std::floor(top);
        const double bottomRow = std::floor(bottom);
        const bool withTop = top <= topRow + 0.5 || InDiamond(g, topRow);
        const bool withBottom = bottom >= bottomRow + 0.5 || InDiamond(g, bottomRow);
        const double from = topRow + (withTop ? 0.25 : 0.75);
        const double to = bottomRow + (withBottom ? 0.75 : 0.25);
        if (from < to)
            out_.spans.push_back({g.column, map_.ValueAt(from), map_.ValueAt(to)});
    }

    void Fill(std::int64_t from, std::int64_t to, float bottom, float top)
    {
        out_.fills.push_back({from, to, map_.ColumnEdge(from), map_.ColumnEdge(to), bottom, top});
    }

    // Neighbouring spans share one quad over the rows all of them cover
    // while that band stays at least half the widest span; each adds its
    // own ends above and below it.
    void MergeSpans()
    {
        const std::vector<ColumnSpan>& spans = out_.spans;
        for (std::size_t a = 0; a < spans.size();) {
            float top = spans[a].top;
            float bottom = spans[a].bottom;
            float widest = top - bottom;
            std::size_t b = a + 1;
            for (; b < spans.size() && spans[b].column == spans[b - 1].column + 1; ++b) {
                const float t = std::min(top, spans[b].top);
                const float u = std::max(bottom, spans[b].bottom);
                const float w = std::max(widest, spans[b].top - spans[b].bottom);
                if (!(t - u >= 0.5f * w))
                    break;
                top = t;
                bottom = u;
                widest = w;
            }
            Fill(spans[a].column, spans[b - 1].column + 1, bottom, top);
            for (std::size_t j = a; b - a > 1 && j < b; ++j) {
                if (spans[j].top > top)
                    Fill(spans[j].column, spans[j].column + 1, top, spans[j].top);
                if (spans[j].bottom < bottom)
                    Fill(spans[j].column, spans[j].column + 1, spans[j].bottom, bottom);
            }
            a = b;
        }
    }

    const GraphSeriesScale& scale_;
    std::span<const float> values_;
    bool logX_;
    ColumnMap map_;
    ThinnedSeries& out_;
};

} // namespace

float AxisXOf(const GraphSeriesScale& scale, std::uint64_t index, bool logX) noexcept
{
    const float f = FrequencyOf(scale, index);
    return logX ? std::log10(f) : f;
}

void ThinToColumns(const GraphSeriesScale& scale, std::span<const float> values, const PlotColumns& columns,
                   ThinnedSeries& out)
{
    out.Clear();
    Thinner(scale, values, columns, out).Run();
}

} // namespace qel
