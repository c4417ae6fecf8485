/*
 * Draws a heat map of per-cell amplitudes over a ScannerGrid, either flat, through a fragment
 * shader on a textured rectangle, or as a 3-D relief mesh seen by an orbiting camera. SetGridData
 * keeps CPU copies of the values and uploads only the changed rectangle into a value texture and a
 * four-channel neighbourhood texture. Setters and view options record state and set dirty flags.
 * PrepareDraw, UpdateMesh and GetDataArea then rebuild texts, grid, layout, texture rectangle and
 * value range in that order. Pointer handlers keep the hover, the drag selection, the marked cell
 * and the 3-D camera, which WriteViewOptions and WriteCameraOptions report back.
 */
#include "SDX/Graphics/Plot/SpatialGraph.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/LiveTracking/Camera.hpp"
#include "SDX/Device/Scanner/LiveTracking/CameraProbeDetector.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Plot/PlotPalette.hpp"
#include "SDX/Graphics/Shader.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

namespace qel {

namespace {

constexpr Vector<float, 4> kWhite = PlotPalette::kWhite;
constexpr Vector<float, 4> kRed{{1.0f, 0.0f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kGrey{{0.8f, 0.8f, 0.8f, 1.0f}};
constexpr Vector<float, 4> kShadow{{0.0f, 0.0f, 0.0f, 0.5f}};
constexpr Vector<float, 4> kTransparent{{0.0f, 0.0f, 0.0f, 0.0f}};
// Radians to degrees (180 / π). ApplyCamera turns the option angles into the degrees that yaw_ and
// pitch_ hold.
constexpr float kDegrees = 57.29578f;
// Degrees to radians, for WriteCameraOptions and GetCameraEye.
constexpr float kRadians = 0.017453292f;
constexpr float kFieldOfView = 1.2217305f; // 70 degrees
// 1 mm above the centre of the shown grid.
constexpr Vector<float, 3> kCameraTarget{{0.0f, 0.0f, 1.0f}};

// Floor into the int range; NaN and anything beyond map to the nearer end,
// so a pointer far outside never makes an out-of-range conversion.
int FloorToInt(double v) noexcept
{
    // NaN fails f > min and maps to the int minimum. For example, 1e12 maps to the int maximum and
    // -1e12 to the minimum.
    const double f = std::floor(v);
    if (!(f > static_cast<double>(std::numeric_limits<int>::min())))
        return std::numeric_limits<int>::min();
    if (f >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

int TruncToInt(double v) noexcept
{
    // Rounds toward zero through the floor of the magnitude: -2.7 gives -2 and 2.7 gives 2.
    return v < 0.0 ? -FloorToInt(-v) : FloorToInt(v);
}

Vector<float, 2> Floored(Vector<float, 2> v) noexcept
{
    return {{std::floor(v.x()), std::floor(v.y())}};
}

// One float formatted through a caller's format; a format that does not
// take one float falls back to the plain one instead of throwing at draw.
std::string FormatValue(std::string_view format, std::string_view fallback, float value)
{
    // An empty format goes straight to the fallback.
    if (!format.empty()) {
        try {
            // fmt::runtime defers the format check to run time, where a format that cannot take
            // one float throws format_error and the fallback is used.
            return fmt::format(fmt::runtime(format), value);
        } catch (const fmt::format_error&) {
        }
    }
    // Errors in the fallback format itself are not caught here.
    return fmt::format(fmt::runtime(fallback), value);
}

// Rows of neighbourhood texels built and uploaded at a time: bounds the
// staging buffer at the largest grids.
constexpr int kNeighbourBand = 64;

} // namespace

// ---------------------------------------------------------------------------
// Pure helpers

SpatialGraph::CellRectangle SpatialGraph::ChangedCells(std::span<const float> before, std::span<const float> after,
                                                       Vector<int, 2> size)
{
    // Finds the smallest rectangle holding every cell whose bits differ between before and after,
    // with high exclusive. When nothing differs, changed keeps its default value.
    CellRectangle changed;
    if (size.x() <= 0 || size.y() <= 0)
        return changed;
    const auto w = static_cast<std::size_t>(size.x());
    const auto h = static_cast<std::size_t>(size.y());
    // Spans that are too short report the whole grid as changed, so the caller uploads everything.
    if (before.size() < w * h || after.size() < w * h) {
        changed.high = size;
        return changed;
    }
    // Bit patterns, so that a cell that stays NaN counts as unchanged.
    const auto differs = [&](std::size_t at) {
        // Comparing bits also counts -0 against +0 as a change.
        return std::bit_cast<std::uint32_t>(before[at]) != std::bit_cast<std::uint32_t>(after[at]);
    };
    int x0 = size.x();
    int x1 = 0;
    int y0 = size.y();
    int y1 = 0;
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t row = y * w;
        // memcmp compares bytes, which agrees with the bit test, so unchanged rows are skipped
        // without a per-cell loop.
        if (std::memcmp(before.data() + row, after.data() + row, w * sizeof(float)) == 0)
            continue;
        std::size_t first = 0;
        while (first < w && !differs(row + first))
            ++first;
        // The row is known to differ, so first < w. last ends one past the last differing column.
        std::size_t last = w;
        while (last > first && !differs(row + last - 1))
            --last;
        x0 = std::min(x0, static_cast<int>(first));
        x1 = std::max(x1, static_cast<int>(last));
        y0 = std::min(y0, static_cast<int>(y));
        // Rows are visited in ascending order, so the latest changed row sets the exclusive
        // bottom.
        y1 = static_cast<int>(y) + 1;
    }
    // For example, w = 10 with only row 3 changed at columns 2 and 6 gives low (2, 3) and high (7,
    // 4).
    if (x0 < x1 && y0 < y1) {
        changed.low = {{x0, y0}};
        changed.high = {{x1, y1}};
    }
    return changed;
}

// Fills texels for texel columns low.x()..high.x() - 1 and rows low.y()..high.y() - 1, four floats
// each. Texel (i, j) holds the cells above-left, above, left and at (i, j), the four cells that
// meet at that corner. A grid of cells therefore has one more texel row and column than cells.
void SpatialGraph::BuildNeighbourTexels(std::span<const float> values, Vector<int, 2> size, Vector<int, 2> low,
                                        Vector<int, 2> high, std::vector<float>& texels)
{
    texels.clear();
    const int w = high.x() - low.x();
    const int h = high.y() - low.y();
    if (size.x() <= 0 || size.y() <= 0 || w <= 0 || h <= 0 ||
        values.size() < static_cast<std::size_t>(size.x()) * static_cast<std::size_t>(size.y()))
        return;
    texels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, size.x() - 1);
        y = std::clamp(y, 0, size.y() - 1);
        // Coordinates are clamped, so edge texels repeat the border cells. For example, texel (0,
        // 0) holds cell (0, 0) four times, and texel (size.x(), j) reads column size.x() - 1.
        return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(size.x()) + static_cast<std::size_t>(x)];
    };
    float* out = texels.data();
    for (int j = low.y(); j < high.y(); ++j) {
        for (int i = low.x(); i < high.x(); ++i) {
            *out++ = at(i - 1, j - 1);
            *out++ = at(i, j - 1);
            *out++ = at(i - 1, j);
            *out++ = at(i, j);
        }
    }
}

// Builds the tooltip as coloured pieces: the cell name, the sub-cell only when subdivision is not
// 1, then either "No data" in red or the optional X line and the Y line in grey.
std::vector<SpatialGraph::TooltipPiece> SpatialGraph::TooltipLines(const TooltipQuery& q)
{
    std::vector<TooltipPiece> out;
    out.push_back({fmt::format("Cell {}", q.cellName), kWhite});
    if (q.subdivision != 1.0f)
        out.push_back({fmt::format(" ({},{})", q.subCell.x(), q.subCell.y()), kWhite});
    out.push_back({"\n", kWhite});

    const auto i = q.dataIndex;
    const auto n = q.dataSize;
    // A data index outside dataSize (always the case for a zero size) counts as no data.
    const bool inside = i.x() >= 0 && i.y() >= 0 && i.x() < n.x() && i.y() < n.y();
    const std::size_t at = inside ? static_cast<std::size_t>(i.y()) * static_cast<std::size_t>(n.x()) +
                                        static_cast<std::size_t>(i.x())
                                  : 0;
    if (!inside || at >= q.amplitudes.size() || std::isnan(q.amplitudes[at])) {
        out.push_back({"No data\n", kRed});
        return out;
    }
    // The X line appears only when a frequency exists for that cell and is not NaN.
    if (at < q.frequencies.size() && !std::isnan(q.frequencies[at]))
        out.push_back({FormatValue(q.frequencyFormat, "X: {}", q.frequencies[at]) + "\n", kGrey});
    out.push_back({FormatValue(q.amplitudeFormat, "Y: {}", q.amplitudes[at]) + "\n", kGrey});
    return out;
}

// Sizes the relief grid for the shown scanner cells. The count per axis is a number of half data
// cells, and one power-of-two step shared by both axes keeps each axis within kMaxMeshCells.
SpatialGraph::MeshSize SpatialGraph::ReliefMeshSize(Vector<int, 2> firstCell, Vector<int, 2> lastCell,
                                                    float subdivision)
{
    MeshSize size;
    if (!(subdivision > 0.0f) || !std::isfinite(subdivision))
        return size;
    std::int64_t cells[2] = {0, 0};
    for (std::size_t a = 0; a < 2; ++a) {
        // Half data cells: a mesh cell is half a data cell per axis.
        const double lo = std::ceil(static_cast<double>(firstCell[a]) * subdivision * 2.0 - 0.5);
        const double hi = std::floor((static_cast<double>(lastCell[a]) + 1.0) * subdivision * 2.0 + 0.5);
        const double n = hi - lo;
        // The cap at 4e18 keeps the conversion to 64 bits in range for huge spans.
        cells[a] = n > 0.0 ? static_cast<std::int64_t>(std::min(n, 4.0e18)) : 0;
    }
    if (cells[0] == 0 || cells[1] == 0)
        return size;
    std::int64_t step = 1;
    // fits rounds n / step up. The step doubles until both axes fit.
    const auto fits = [&](std::int64_t n) { return (n + step - 1) / step <= kMaxMeshCells; };
    while (!fits(cells[0]) || !fits(cells[1]))
        step *= 2;
    size.meshCells = {{static_cast<int>((cells[0] + step - 1) / step), static_cast<int>((cells[1] + step - 1) / step)}};
    // The step is clamped to the int range.
    size.step = step > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(step);
    return size;
}

// Lays out (2n + 1) × (2m + 1) vertices evenly between worldMin and worldMax at worldMin.z(), with
// texture coordinates spread over rect (u0, v0, u1, v1). Each mesh cell is fanned from its centre
// vertex.
void SpatialGraph::BuildReliefGeometry(Vector<int, 2> meshCells, Vector<float, 3> worldMin, Vector<float, 3> worldMax,
                                       Vector<float, 4> rect, std::vector<Vertex3D>& vertices,
                                       std::vector<std::uint32_t>& indices)
{
    vertices.clear();
    indices.clear();
    const int n = meshCells.x();
    const int m = meshCells.y();
    if (n <= 0 || m <= 0)
        return;
    const std::size_t w = 2 * static_cast<std::size_t>(n) + 1;
    const std::size_t rows = 2 * static_cast<std::size_t>(m) + 1;
    vertices.resize(w * rows);
    const Vector<float, 3> span = worldMax - worldMin;
    const float nf = static_cast<float>(n);
    const float mf = static_cast<float>(m);
    std::size_t k = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        // Row r runs at y = r / 2 - 0.5; u = (x + 0.5) / N is then c / 2N.
        const float v = static_cast<float>(r) * 0.5f / mf;
        for (std::size_t c = 0; c < w; ++c) {
            const float u = static_cast<float>(c) * 0.5f / nf;
            Vertex3D& vertex = vertices[k++];
            vertex.position = {{worldMin.x() + span.x() * u, worldMin.y() + span.y() * v, worldMin.z()}};
            vertex.color = 0xFFFFFFFFu;
            vertex.texCoords = {{rect[0] + (rect[2] - rect[0]) * u, rect[1] + (rect[3] - rect[1]) * v}};
        }
    }
    indices.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(m) * 24);
    const auto W = static_cast<std::uint32_t>(w);
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(m); ++i) {
        for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n); ++j) {
            // The centre vertex sits on an odd row and column. For n = m = 1, w = 3 gives c = 4, t
            // = 1 and b = 7: the middle of a 3 × 3 grid and the vertices above and below it.
            const std::uint32_t c = (2 * i + 1) * W + 2 * j + 1;
            const std::uint32_t t = c - W;
            const std::uint32_t b = c + W;
            // Eight triangles around the centre, two per quadrant, 24 indices per mesh cell.
            const std::uint32_t cell[24] = {t - 1, t,     c, t - 1, c, c - 1, t, t + 1, c, t + 1, c + 1, c,
                                            c - 1, c, b - 1, c,     b, b - 1, c, c + 1, b + 1, c, b + 1, b};
            indices.insert(indices.end(), std::begin(cell), std::end(cell));
        }
    }
}

// Appends a coarser drawing of the same vertices: every stride-th vertex row and column, plus the
// last, joined as quads of two triangles. For example, w = 21 and stride 8 give columns 0, 8, 16
// and 20.
void SpatialGraph::AppendReliefLevel(Vector<int, 2> meshCells, std::uint32_t stride,
                                     std::vector<std::uint32_t>& indices)
{
    if (meshCells.x() <= 0 || meshCells.y() <= 0 || stride == 0)
        return;
    const auto w = 2 * static_cast<std::uint32_t>(meshCells.x()) + 1;
    const auto rows = 2 * static_cast<std::uint32_t>(meshCells.y()) + 1;
    const auto lines = [stride](std::uint32_t count) {
        std::vector<std::uint32_t> at;
        for (std::uint32_t i = 0; i + 1 < count; i += stride)
            at.push_back(i);
        at.push_back(count - 1);
        return at;
    };
    const std::vector<std::uint32_t> columns = lines(w);
    const std::vector<std::uint32_t> rowAt = lines(rows);
    for (std::size_t r = 0; r + 1 < rowAt.size(); ++r) {
        const std::uint32_t top = rowAt[r] * w;
        const std::uint32_t bottom = rowAt[r + 1] * w;
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            const std::uint32_t a = top + columns[c];
            const std::uint32_t b = top + columns[c + 1];
            const std::uint32_t d = bottom + columns[c];
            const std::uint32_t e = bottom + columns[c + 1];
            const std::uint32_t quad[6] = {a, b, e, a, e, d};
            indices.insert(indices.end(), std::begin(quad), std::end(quad));
        }
    }
}

// Finds how many vertex steps may be merged. Each doubling of stride must keep twice the stepped
// length under kReliefStepPixels on screen.
std::uint32_t SpatialGraph::ReliefStride(float stepMillimetres, float nearestMillimetres, float pixelHeight)
{
    // Pixels per millimetre at a distance of one millimetre.
    const double focal = static_cast<double>(pixelHeight) / 2.0 / std::tan(static_cast<double>(kFieldOfView) / 2.0);
    // Pixels covered by one vertex step at the nearest distance. A zero, negative or non-finite
    // result gives 1.
    const double pixels = static_cast<double>(stepMillimetres) * focal / static_cast<double>(nearestMillimetres);
    if (!(pixels > 0.0) || !std::isfinite(pixels))
        return 1;
    std::uint32_t stride = 1;
    // For example, 0.3 pixels per step against a limit of 2 passes at 0.6 and 1.2 and stops at
    // 2.4, giving stride 4. The stride never exceeds 2^20.
    while (stride < (1u << 20) && pixels * static_cast<double>(stride) * 2.0 <= kReliefStepPixels)
        stride *= 2;
    return stride;
}

// The lower corner of a cell in metres; cell + 1 gives its upper corner.
Vector<float, 2> SpatialGraph::CellToMetres(Vector<int, 2> cell) noexcept
{
    return {{static_cast<float>(cell.x()) * kCellMetres, static_cast<float>(cell.y()) * kCellMetres}};
}

Vector<int, 2> SpatialGraph::MetresToCell(Vector<float, 2> metres) noexcept
{
    // Flooring sends negative metres to negative cells: a tenth of a cell below zero gives -1.
    return {{FloorToInt(metres.x() * kCellsPerMetre), FloorToInt(metres.y() * kCellsPerMetre)}};
}

// ---------------------------------------------------------------------------
// Construction and setters

SpatialGraph::SpatialGraph() = default;
SpatialGraph::~SpatialGraph() = default;

// Only marks the layout; no redraw is asked for here.
void SpatialGraph::SetSize(Vector<float, 2> size)
{
    size_ = size;
    layoutDirty_ = true;
}

// The area is inclusive, so low (2, 3) and high (5, 3) give a size of (4, 1). A new layout can
// move the first and last cell, so the texture rectangle and relief are rebuilt.
void SpatialGraph::RebuildGridLayout()
{
    if (areaSet_)
        grid_.SetLayout(scannerType_, areaLow_, areaHigh_ - areaLow_ + Vector<int, 2>{{1, 1}});
    else
        grid_.SetScannerType(scannerType_);
    textureRectDirty_ = meshDirty_ = true;
}

// The layout is rebuilt now only while no area is set. gridDirty_ makes UpdateGrid rebuild it
// again before the next draw.
void SpatialGraph::SetScannerType(int type)
{
    if (type == scannerType_)
        return;
    scannerType_ = type;
    if (!areaSet_)
        RebuildGridLayout();
    gridDirty_ = true;
}

// Drops the data and the GPU objects made from it. The layout, source, camera and selections stay.
void SpatialGraph::ReleaseData()
{
    hasData_ = false;
    valueTexture_.reset();
    neighbourTexture_.reset();
    mesh_.reset();
    meshVertexCount_ = 0;
    frequencies_.clear();
    amplitudes_.clear();
    dataSize_ = {};
}

void SpatialGraph::SetGridData(Vector<int, 2> origin, Vector<int, 2> size, float cellSize,
                               std::span<const float> frequencies, std::span<const float> amplitudes)
{
    // Each rejected update first drops the previous data, so the map shows nothing rather than
    // outdated values.
    if (size.x() <= 0 || size.y() <= 0) {
        LogError("Attempted to create spatial grid data with zero size");
        ReleaseData();
        Redraw();
        return;
    }
    const auto count = static_cast<std::uint64_t>(size.x()) * static_cast<std::uint64_t>(size.y());
    if (frequencies.size() < count || amplitudes.size() < count) {
        LogError("Spatial grid data of {} x {} cells came with {} frequencies and {} amplitudes", size.x(), size.y(),
                 frequencies.size(), amplitudes.size());
        ReleaseData();
        Redraw();
        return;
    }
    if (!(cellSize > 0.0f) || !std::isfinite(cellSize)) {
        LogError("Spatial grid data has an invalid cell size of {} m", cellSize);
        ReleaseData();
        Redraw();
        return;
    }
    // fresh means the whole grid must be uploaded: there was no data, or the textures are about to
    // be made anew.
    bool fresh = !hasData_;
    // A size change recreates both textures and drops the relief, whose vertices depend on the
    // data size.
    if (!valueTexture_ || !neighbourTexture_ || valueTexture_->GetWidth() != size.x() ||
        valueTexture_->GetHeight() != size.y()) {
        valueTexture_.reset();
        neighbourTexture_.reset();
        mesh_.reset();
        meshVertexCount_ = 0;
        fresh = true;
        GLint limit = 0;
        gl::Get().GetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        // The neighbourhoods have a row and a column more than the cells.
        if (size.x() >= limit || size.y() >= limit) {
            LogError("Spatial grid data of {} x {} cells exceeds the largest texture ({} per side)", size.x(),
                     size.y(), limit);
            ReleaseData();
            Redraw();
            return;
        }
        try {
            auto texture = std::make_shared<ImageTexture>(static_cast<unsigned>(size.x()),
                                                          static_cast<unsigned>(size.y()), 1, PixelFormat::F32);
            texture->SetSwizzle(0, 0, 0, 5);
            texture->SetFilter(0, 0);
            texture->SetWrap(1);
            // The neighbourhood texture is one texel wider and taller than the grid, matching
            // BuildNeighbourTexels.
            auto neighbours = std::make_shared<ImageTexture>(static_cast<unsigned>(size.x() + 1),
                                                             static_cast<unsigned>(size.y() + 1), 4,
                                                             PixelFormat::F32);
            neighbours->SetFilter(0, 0);
            neighbours->SetWrap(1);
            valueTexture_ = std::move(texture);
            neighbourTexture_ = std::move(neighbours);
        } catch (const std::exception& e) {
            LogError("Could not create the spatial value texture: {}", e.what());
            ReleaseData();
            Redraw();
            return;
        }
    }
    // Only a new placement of the cells moves the texture rectangle and
    // the relief's vertices; new values alone are read by the shaders.
    if (fresh || origin != origin_ || cellSize != cellSize_ || size != dataSize_)
        textureRectDirty_ = meshDirty_ = true;
    // Extra values past width × height are ignored.
    const std::span<const float> levels = amplitudes.first(static_cast<std::size_t>(count));
    // A live scan changes a few cells per update: only the rectangle
    // around them goes to the textures.
    const CellRectangle changed =
        fresh ? CellRectangle{{}, size} : ChangedCells(amplitudes_, levels, size);
    hasData_ = true;
    origin_ = origin;
    dataSize_ = size;
    cellSize_ = cellSize;
    // Frequencies are copied whole because only the tooltip reads them. Amplitudes go through the
    // changed rectangle because the textures hold them.
    frequencies_.assign(frequencies.begin(), frequencies.begin() + static_cast<std::ptrdiff_t>(count));
    // Data cells per scanner cell. For example, data cells half the size of a scanner cell give 2.
    subdivision_ = kCellMetres / cellSize;
    if (!changed.Empty()) {
        const auto w = static_cast<std::size_t>(size.x());
        if (fresh) {
            amplitudes_.assign(levels.begin(), levels.end());
        } else {
            // Whole rows from the first to the last changed row are copied, matching the row-wise
            // upload of the value texture.
            const std::size_t from = static_cast<std::size_t>(changed.low.y()) * w;
            const std::size_t to = static_cast<std::size_t>(changed.high.y()) * w;
            std::copy(levels.begin() + static_cast<std::ptrdiff_t>(from),
                      levels.begin() + static_cast<std::ptrdiff_t>(to),
                      amplitudes_.begin() + static_cast<std::ptrdiff_t>(from));
        }
        UploadValues(changed);
    }
    // A redraw is asked for even when no value changed.
    Redraw();
}

// Uploads the changed rows of the value texture in full, then the neighbourhood texels the change
// can reach.
void SpatialGraph::UploadValues(const CellRectangle& changed)
{
    // The value texture takes whole rows of the rectangle (one contiguous
    // block); each neighbourhood texel reads the cells left of and above
    // it, so a changed cell reaches one texel right and one down.
    const int w = dataSize_.x();
    valueTexture_->UpdateRegion(amplitudes_.data() + static_cast<std::size_t>(changed.low.y()) *
                                                         static_cast<std::size_t>(w),
                                0, changed.low.y(), w, changed.high.y() - changed.low.y(), 1, PixelFormat::F32);
    // For example, a change at (3, 5)–(4, 6) uploads value row 5 and the neighbourhood texels x
    // 3..4 on rows 5..6.
    const int x0 = changed.low.x();
    const int x1 = changed.high.x() + 1;
    std::vector<float> texels;
    // Bands of kNeighbourBand rows keep the staging vector small. Each band is built and uploaded
    // before the next.
    for (int y = changed.low.y(); y < changed.high.y() + 1; y += kNeighbourBand) {
        const int y1 = std::min(y + kNeighbourBand, changed.high.y() + 1);
        BuildNeighbourTexels(amplitudes_, dataSize_, {{x0, y}}, {{x1, y1}}, texels);
        neighbourTexture_->UpdateRegion(texels.data(), x0, y, x1 - x0, y1 - y, 4, PixelFormat::F32);
    }
}

void SpatialGraph::ClearGridData()
{
    ReleaseData();
    Redraw();
}

// Checks both axes, in cells: both ends finite and within kMaxFirstCell, and the span within
// kMaxCells.
bool SpatialGraph::AreaIsUsable(Vector<float, 3> minimum, Vector<float, 3> maximum)
{
    bool usable = true;
    for (std::size_t a = 0; a < 2 && usable; ++a) {
        const double lo = static_cast<double>(minimum[a]) * kCellsPerMetre;
        const double hi = static_cast<double>(maximum[a]) * kCellsPerMetre;
        usable = std::isfinite(lo) && std::isfinite(hi) && std::abs(lo) <= ScannerGrid::kMaxFirstCell &&
                 std::abs(hi) <= ScannerGrid::kMaxFirstCell && std::abs(hi - lo) <= ScannerGrid::kMaxCells;
    }
    // Logs only while badAreaLogged_ is unset, then sets it, so a stored bad area does not flood
    // the log on every options update.
    if (!usable && !badAreaLogged_) {
        badAreaLogged_ = true;
        LogError("Ignoring a stored heat-map area that is not a usable part of the scanner bed "
                 "(({}, {}) to ({}, {}) m): showing the whole bed",
                 minimum.x(), minimum.y(), maximum.x(), maximum.y());
    }
    return usable;
}

// A null pointer changes nothing. The scanner type comes first so the layout matches the scanner
// before the area is applied. The area comes last because SetSelectedArea rebuilds that layout.
void SpatialGraph::SetViewOptions(const ISpatialDataViewOptions* options)
{
    if (!options)
        return;
    const ISpatialDataViewOptions& o = *options;
    ApplyScannerType(o);
    ApplyViewMode(o);
    ApplyCamera(o);
    ApplyGridOptions(o);
    ApplyOverlayAppearance(o);
    ApplyOverlaySource(o);
    ApplyMarkedCell(o);
    ApplyArea(o);
}

// The scanner's grid type; the layout follows it while no area is set.
void SpatialGraph::ApplyScannerType(const ISpatialDataViewOptions& o)
{
    // Follows SetScannerType.
    if (o.ScannerGridType != scannerType_) {
        scannerType_ = o.ScannerGridType;
        if (!areaSet_)
            RebuildGridLayout();
        gridDirty_ = true;
    }
}

// 2-D or 3-D: only the byte 1 is 3-D.
void SpatialGraph::ApplyViewMode(const ISpatialDataViewOptions& o)
{
    // Compared with 1, so any other value means the flat view.
    const bool view3D = o.View3D == 1;
    if (view3D != view3D_) {
        view3D_ = view3D;
        Redraw();
    }
}

// The 3-D camera, stored in radians; values that are not finite keep what was there.
void SpatialGraph::ApplyCamera(const ISpatialDataViewOptions& o)
{
    // The option angles are multiplied into degrees, so yaw_ and pitch_ hold degrees.
    // WriteCameraOptions converts them back with kRadians.
    const float yaw = o.Yaw3D * kDegrees;
    const float pitch = o.Pitch3D * kDegrees;
    if (std::isfinite(yaw)) {
        // Wraps into [0, 360): -30 becomes 330. A result that rounds up to 360 is set to 0.
        yaw_ = std::fmod(yaw, 360.0f);
        if (yaw_ < 0.0f)
            yaw_ += 360.0f;
        if (yaw_ >= 360.0f)
            yaw_ = 0.0f;
    }
    if (std::isfinite(pitch))
        pitch_ = std::clamp(pitch, 1.0f, 89.0f);
    if (std::isfinite(o.Zoom3D))
        zoom_ = std::clamp(o.Zoom3D, 0.0f, 1.0f);
}

// Interpolation and the grid's own drawing.
void SpatialGraph::ApplyGridOptions(const ISpatialDataViewOptions& o)
{
    if (o.Interpolation != interpolation_) {
        interpolation_ = o.Interpolation;
        Redraw();
    }
    if (o.ScannerGrid != gridShown_) {
        gridShown_ = o.ScannerGrid;
        gridDirty_ = true;
        Redraw();
    }
}

// Overlay shown, opacity and height, clamped.
void SpatialGraph::ApplyOverlayAppearance(const ISpatialDataViewOptions& o)
{
    // Applied on every options update, each with a redraw. A value that is not finite falls back
    // to 0.5.
    overlayShown_ = o.OverlayShown;
    Redraw();
    overlayOpacity_ = std::isfinite(o.OverlayOpacity) ? std::clamp(o.OverlayOpacity, 0.0f, 1.0f) : 0.5f;
    Redraw();
    overlayHeight_ = std::isfinite(o.OverlayHeight) ? std::clamp(o.OverlayHeight, 0.0f, 1.0f) : 0.5f;
    Redraw();
}

// The overlay's source: a board overlay and its placement, else a camera, else none.
void SpatialGraph::ApplyOverlaySource(const ISpatialDataViewOptions& o)
{
    // A board overlay takes precedence over a camera name.
    if (o.BoardOverlay) {
        const auto* current = std::get_if<std::weak_ptr<Overlay>>(&source_);
        // An expired weak pointer locks to null, so it never matches a live overlay and a redraw
        // follows.
        const bool same = current && current->lock() == o.BoardOverlay;
        source_ = std::weak_ptr<Overlay>(o.BoardOverlay);
        if (!same)
            Redraw();
        // The placement is taken from the options only together with a board overlay.
        if (!(o.Placement == placement_)) {
            placement_ = o.Placement;
            Redraw();
        }
    } else if (!o.CameraName.empty()) {
        std::shared_ptr<CameraProbeDetector> detector;
        try {
            // If Get throws, the error is logged and the graph carries on with no camera.
            detector = CameraProbeDetector::Get(o.CameraName);
        } catch (const std::exception& e) {
            LogError("Could not open the camera \"{}\" for the heat map: {}", o.CameraName, e.what());
        }
        if (!detector) {
            source_ = std::monostate{};
        } else {
            const auto* current = std::get_if<std::shared_ptr<CameraProbeDetector>>(&source_);
            const bool same = current && *current == detector;
            source_ = std::move(detector);
            if (!same)
                Redraw();
        }
    } else {
        source_ = std::monostate{};
    }
}

// The marked cell: the cell of the marked box's lower corner.
void SpatialGraph::ApplyMarkedCell(const ISpatialDataViewOptions& o)
{
    // The lower corner is rounded to the nearest cell. For example, a corner 3.0000001 cells out
    // becomes cell 3. A value that is not finite or lies out of range clears the mark.
    if (o.SelectedCellValid) {
        const double x = std::floor(static_cast<double>(o.SelectedCell.Min.x()) * kCellsPerMetre + 0.5);
        const double y = std::floor(static_cast<double>(o.SelectedCell.Min.y()) * kCellsPerMetre + 0.5);
        const double limit = ScannerGrid::kMaxFirstCell;
        if (std::isfinite(x) && std::isfinite(y) && std::abs(x) <= limit && std::abs(y) <= limit)
            SetMarkedCell({{static_cast<int>(x), static_cast<int>(y)}});
        else
            ClearMarkedCell();
    } else {
        ClearMarkedCell();
    }
}

void SpatialGraph::ApplyArea(const ISpatialDataViewOptions& o)
{
    // The selected area, else the scan area, else none. Offsets
    // keep a box that ends on a cell border from reaching the next cell.
    const BoundingBox* box = nullptr;
    if (o.ViewAreaValid)
        box = &o.ViewArea;
    else if (o.ScanAreaValid)
        box = &o.ScanArea;
    if (box && !AreaIsUsable(box->Min, box->Max))
        box = nullptr;
    if (!box) {
        if (areaSet_) {
            areaSet_ = false;
            textDirty_ = gridDirty_ = true;
            Redraw();
        }
        return;
    }
    // Both offsets are in metres. The minimum is nudged up by 7.5e-7 so a corner lying on a cell
    // border, rounded just below it, stays in that cell. The maximum is nudged down by 1.5e-6, so
    // a box ending exactly on a border stops in the last cell inside.
    const auto cell = [](float metres, double offset) {
        return FloorToInt((static_cast<double>(metres) + offset) * static_cast<double>(kCellsPerMetre));
    };
    SetSelectedArea({{cell(box->Min.x(), 7.5e-7), cell(box->Min.y(), 7.5e-7)}},
                    {{cell(box->Max.x(), -1.5e-6), cell(box->Max.y(), -1.5e-6)}});
}

// Writes the marked cell and the area as metre boxes. The ViewArea heights are left as they were.
void SpatialGraph::WriteViewOptions(ISpatialDataViewOptions* options) const
{
    if (!options)
        return;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    if (markedSet_) {
        const Vector<float, 2> lo = CellToMetres(marked_);
        const Vector<float, 2> hi = CellToMetres(marked_ + Vector<int, 2>{{1, 1}});
        // Infinite heights make the cell box span every height.
        options->SelectedCell.Min = {{lo.x(), lo.y(), -kInf}};
        options->SelectedCell.Max = {{hi.x(), hi.y(), kInf}};
        options->SelectedCellValid = true;
    } else {
        options->SelectedCellValid = false;
    }
    if (areaSet_) {
        const Vector<float, 2> lo = CellToMetres(areaLow_);
        const Vector<float, 2> hi = CellToMetres(areaHigh_ + Vector<int, 2>{{1, 1}});
        options->ViewAreaValid = true;
        options->ViewArea.Min.x() = lo.x();
        options->ViewArea.Min.y() = lo.y();
        options->ViewArea.Max.x() = hi.x();
        options->ViewArea.Max.y() = hi.y();
    } else {
        options->ViewAreaValid = false;
    }
}

void SpatialGraph::WriteCameraOptions(ISpatialDataViewOptions* options) const
{
    if (!options)
        return;
    // Degrees back to the radians the options carry.
    options->Yaw3D = yaw_ * kRadians;
    options->Pitch3D = pitch_ * kRadians;
    options->Zoom3D = zoom_;
}

void SpatialGraph::SetValueRange(float minimum, float maximum)
{
    // Non-finite bounds are ignored. Once set, the manual range replaces the automatic one in
    // GetValueRange.
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return;
    if (manualRange_ && manualMin_ == minimum && manualMax_ == maximum)
        return;
    manualRange_ = true;
    manualMin_ = minimum;
    manualMax_ = maximum;
    Redraw();
}

std::pair<float, float> SpatialGraph::GetValueRange() const noexcept
{
    return manualRange_ ? std::pair{manualMin_, manualMax_} : std::pair{autoMin_, autoMax_};
}

void SpatialGraph::SetTitle(std::string title)
{
    if (title == title_)
        return;
    title_ = std::move(title);
    // textDirty_ makes UpdateTexts rebuild the title, which also marks the grid, layout and
    // relief.
    textDirty_ = true;
    Redraw();
}

void SpatialGraph::SetFrequencyFormat(std::string format)
{
    if (format == frequencyFormat_)
        return;
    frequencyFormat_ = std::move(format);
    Redraw();
}

void SpatialGraph::SetAmplitudeFormat(std::string format)
{
    if (format == amplitudeFormat_)
        return;
    amplitudeFormat_ = std::move(format);
    Redraw();
}

void SpatialGraph::SetDPIScale(float scale)
{
    // A non-positive, NaN or infinite scale is ignored. Texts are rebuilt at the next draw, but no
    // redraw is asked for here.
    if (scale == dpiScale_ || !(scale > 0.0f) || !std::isfinite(scale))
        return;
    dpiScale_ = scale;
    textDirty_ = true;
}

void SpatialGraph::SetOverlayPlacement(const OverlayPlacement& placement)
{
    if (placement == placement_)
        return;
    placement_ = placement;
    // With no source, nothing uses the placement, so no redraw is needed.
    if (!std::holds_alternative<std::monostate>(source_))
        Redraw();
}

void SpatialGraph::SetCameraSource(std::shared_ptr<Camera> camera)
{
    const auto* current = std::get_if<std::shared_ptr<Camera>>(&source_);
    if (current && *current == camera)
        return;
    // A null camera clears the source, whatever kind it was.
    if (camera)
        source_ = std::move(camera);
    else
        source_ = std::monostate{};
    Redraw();
}

std::shared_ptr<Camera> SpatialGraph::GetCameraImageSource() const
{
    if (const auto* camera = std::get_if<std::shared_ptr<Camera>>(&source_))
        return *camera;
    // A detector's picture comes from its own camera.
    if (const auto* detector = std::get_if<std::shared_ptr<CameraProbeDetector>>(&source_))
        return (*detector)->GetCamera();
    return nullptr;
}

std::shared_ptr<CameraProbeDetector> SpatialGraph::GetProbeDetector() const
{
    if (const auto* detector = std::get_if<std::shared_ptr<CameraProbeDetector>>(&source_))
        return *detector;
    return nullptr;
}

bool SpatialGraph::HasCamera() const noexcept
{
    // A board overlay does not count as a camera.
    return std::holds_alternative<std::shared_ptr<Camera>>(source_) ||
           std::holds_alternative<std::shared_ptr<CameraProbeDetector>>(source_);
}

std::optional<Vector<int, 2>> SpatialGraph::GetMarkedCell() const
{
    if (!markedSet_)
        return std::nullopt;
    return marked_;
}

std::optional<std::pair<Vector<int, 2>, Vector<int, 2>>> SpatialGraph::GetSelectedArea() const
{
    if (!areaSet_)
        return std::nullopt;
    return std::pair{areaLow_, areaHigh_};
}

void SpatialGraph::SetMarkedCell(Vector<int, 2> cell)
{
    if (markedSet_ && marked_ == cell)
        return;
    markedSet_ = true;
    marked_ = cell;
    Redraw();
}

void SpatialGraph::ClearMarkedCell()
{
    if (!markedSet_)
        return;
    markedSet_ = false;
    Redraw();
}

// The corners may come in any order and both ends are inclusive. Setting the same area again does
// nothing.
void SpatialGraph::SetSelectedArea(Vector<int, 2> a, Vector<int, 2> b)
{
    const Vector<int, 2> low{{std::min(a.x(), b.x()), std::min(a.y(), b.y())}};
    const Vector<int, 2> high{{std::max(a.x(), b.x()), std::max(a.y(), b.y())}};
    if (areaSet_ && low == areaLow_ && high == areaHigh_)
        return;
    areaSet_ = true;
    areaLow_ = low;
    areaHigh_ = high;
    textDirty_ = true;
    // The layout is rebuilt at once, so the grid shows only the area before the next draw.
    RebuildGridLayout();
    Redraw();
}

void SpatialGraph::ClearSelectedArea()
{
    if (!areaSet_)
        return;
    areaSet_ = false;
    // gridDirty_ makes UpdateGrid rebuild the layout for the whole bed, because areaSet_ is now
    // false.
    textDirty_ = gridDirty_ = true;
    Redraw();
}

// ---------------------------------------------------------------------------
// Lazy updates

void SpatialGraph::LoadShaders()
{
    if (shadersLoaded_)
        return;
    // Set before loading, so a failure is logged once and not retried on every frame. The graph
    // then draws without the heat map.
    shadersLoaded_ = true;
    try {
        const std::string frag = fs::ReadFile("assets/shaders/spatial_view_frag.glsl");
        // The flat map needs nothing of its vertex stage beyond the engine's
        // default one.
        const std::string vert = fs::ReadFile("assets/default_vert.glsl");
        shader2D_ = std::make_shared<Shader>(vert, frag);
        // The relief colours its fragments as the flat map does; the define
        // goes right after the #version line, which must stay first.
        std::string frag3D = frag;
        // The define goes after the first line break, or at the end for a source without one.
        const std::size_t versionEnd = frag3D.find('\n');
        frag3D.insert(versionEnd == std::string::npos ? frag3D.size() : versionEnd + 1, "#define RELIEF\n");
        const std::string vert3D = fs::ReadFile("assets/shaders/spatial_view_3d_vert.glsl");
        shader3D_ = std::make_shared<Shader>(vert3D, frag3D);
    } catch (const std::exception& e) {
        shader2D_.reset();
        shader3D_.reset();
        LogError("Failed to load spatial view shader: {}", e.what());
    }
}

void SpatialGraph::UpdateTexts()
{
    if (!textDirty_)
        return;
    // For example, a scale of 1.5 gives 24. The size is never below 1.
    const auto fontSize = static_cast<unsigned>(std::max(1.0f, dpiScale_ * 16.0f));
    titleFont_ = Font::Get("SEGOEUI", fontSize);
    titleText_.reset();
    if (titleFont_) {
        titleText_ = std::make_shared<Text>(titleFont_);
        titleText_->Add(title_, kWhite, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}});
    }
    titleMargin_ = dpiScale_ * 8.0f;
    tooltip_.SetFont("SEGOEUI", fontSize, -1.0f);
    // The bed's column and row labels stand as large as the title.
    grid_.SetLabelFontSize(fontSize);
    // New fonts change the title height and label sizes, so the grid, layout and relief follow.
    gridDirty_ = layoutDirty_ = meshDirty_ = true;
    textDirty_ = false;
}

// Rebuilds the grid's layout when gridDirty_ is set, then hides the cells and grid lines when
// gridShown_ is off, keeping the outline and marker in the frame colour.
void SpatialGraph::UpdateGrid()
{
    if (!gridDirty_)
        return;
    // A rebuilt layout brings back the bed's own colours, so turning the
    // grid on again shows it as the layout draws it.
    RebuildGridLayout();
    if (!gridShown_) {
        grid_.SetGridLineColor(kTransparent);
        grid_.SetCellColor(kTransparent);
        grid_.SetOutlineColor(PlotPalette::kFrameBlue);
        grid_.SetMarkerColor(PlotPalette::kFrameBlue);
    }
    // The layout can move the first and last shown cells, on which the texture rectangle and
    // relief depend.
    layoutDirty_ = textureRectDirty_ = meshDirty_ = true;
    gridDirty_ = false;
}

// Places the title centred at the top and gives the grid everything below it. force is used after
// a text rebuild, when the title font changed.
void SpatialGraph::UpdateLayout(bool force)
{
    if (!layoutDirty_ && !force)
        return;
    const float lineHeight = titleFont_ ? titleFont_->GetSize() : 0.0f;
    const float titleWidth = titleFont_ ? titleFont_->MeasureText(title_).x() : 0.0f;
    titlePosition_ = {{size_.x() / 2.0f - titleWidth / 2.0f, titleMargin_}};
    gridPosition_ = {{0.0f, titleMargin_ + lineHeight}};
    const Vector<float, 2> gridPosition = Floored(gridPosition_);
    grid_.SetPosition(gridPosition.x(), gridPosition.y());
    grid_.SetSize({{size_.x(), std::max(0.0f, size_.y() - (titleMargin_ + lineHeight))}});
    // The grid receives a whole-pixel position, while gridPosition_ keeps the fractional one.
    layoutDirty_ = false;
    // The hover follows the layout: replay the last pointer position.
    OnMouseMove(lastPointer_);
}

// Maps the shown scanner cells into the value texture's coordinates. Data origin and size are
// divided by subdivision to count in scanner cells. For example, origin 0, subdivision 2 and 20
// data cells give w = 10; shown cells 5..9 give u from 0.5 to 1.
void SpatialGraph::UpdateTextureRectangle()
{
    if (!textureRectDirty_ || !valueTexture_)
        return;
    const float s = subdivision_;
    const Vector<int, 2> f = grid_.GetFirstCell();
    const Vector<int, 2> l = grid_.GetLastCell();
    const float w = static_cast<float>(dataSize_.x()) / s;
    const float h = static_cast<float>(dataSize_.y()) / s;
    const float ox = static_cast<float>(origin_.x()) / s;
    const float oy = static_cast<float>(origin_.y()) / s;
    textureRect_ = {{(static_cast<float>(f.x()) - ox) / w, (static_cast<float>(f.y()) - oy) / h,
                     (static_cast<float>(l.x()) + 1.0f - ox) / w, (static_cast<float>(l.y()) + 1.0f - oy) / h}};
    textureRectDirty_ = false;
    // The relief's texture coordinates come from this rectangle.
    meshDirty_ = true;
}

Vector<float, 4> SpatialGraph::GetTextureRectangle()
{
    // Grid first, so the first and last cells are current.
    UpdateGrid();
    UpdateTextureRectangle();
    return textureRect_;
}

// Recomputes the automatic range from the finite amplitudes when autoRangeDirty_ is set. With
// none, the range is -1..1.
void SpatialGraph::UpdateAutomaticRange()
{
    if (!autoRangeDirty_)
        return;
    autoRangeDirty_ = false;
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (const float v : amplitudes_) {
        if (!std::isfinite(v))
            continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo > hi) {
        autoMin_ = -1.0f;
        autoMax_ = 1.0f;
        return;
    }
    // A span below 1 gets one unit above the minimum: keeping an older
    // maximum here could leave it under the minimum.
    autoMin_ = lo;
    // For example, values 3.2..3.5 give 3.2..4.2, while 3.2..7 stays as found.
    autoMax_ = lo <= hi - 1.0f ? hi : lo + 1.0f;
}

// Rebuilds the relief when meshDirty_ is set and a value texture exists; it returns the current
// mesh either way. The vertices and own indices are uploaded, and room is kept behind them for the
// coarser levels.
const std::shared_ptr<Mesh>& SpatialGraph::UpdateMesh()
{
    UpdateGrid();
    UpdateTextureRectangle();
    if (!meshDirty_ || !valueTexture_)
        return mesh_;
    const MeshSize size = ReliefMeshSize(grid_.GetFirstCell(), grid_.GetLastCell(), subdivision_);
    // Locals: at the cap the geometry is some 200 MB, which must not stay
    // behind once it is on the GPU.
    std::vector<Vertex3D> vertices;
    std::vector<std::uint32_t> indices;
    BuildReliefGeometry(size.meshCells, grid_.GetWorldOrigin(), grid_.GetWorldSize(), textureRect_, vertices,
                        indices);
    meshDirty_ = false;
    reliefLevels_.clear();
    if (vertices.empty()) {
        mesh_.reset();
        meshVertexCount_ = 0;
        return mesh_;
    }
    const auto vertexCount = static_cast<std::uint32_t>(vertices.size());
    const auto indexCount = static_cast<std::uint32_t>(indices.size());
    // A fine mesh seen from afar has more triangles than the element has
    // pixels, and a software renderer spends its frame on them: coarser
    // drawings of the same vertices follow the mesh's own indices, and the
    // draw picks the coarsest whose steps stay within a couple of pixels.
    // They are made when a camera first wants one (BuildReliefLevels): a
    // mesh rebuilt while the view is flat or near never needs them, so
    // the index buffer only gets their room here.
    const Vector<float, 3> span = grid_.GetWorldSize() - grid_.GetWorldOrigin();
    // The larger vertex spacing of the two axes, since each axis has 2n vertex intervals.
    // ReliefStride measures on screen with it.
    reliefStep_ = std::max(std::abs(span.x()) / static_cast<float>(2 * size.meshCells.x()),
                           std::abs(span.y()) / static_cast<float>(2 * size.meshCells.y()));
    reliefCells_ = size.meshCells;
    // Only meshes with at least kMinLevelledVertices vertices get coarser levels.
    levelled_ = vertexCount >= kMinLevelledVertices;
    // The index capacity covers the own indices plus every level that LevelFits allows, so
    // BuildReliefLevels can write behind them without growing the buffer.
    std::uint64_t capacity = indexCount;
    if (levelled_)
        for (std::uint32_t stride = 2; LevelFits(stride); stride *= 2)
            capacity += LevelIndexCount(stride);
    const auto indexCapacity = static_cast<std::uint32_t>(capacity);
    // A mesh with enough index room is reused and only resized for the new vertex count.
    if (!mesh_ || mesh_->GetIndexCapacity() < indexCapacity)
        mesh_ = std::make_shared<Mesh>(VertexFormat::Standard3D(), vertexCount, indexCapacity,
                                       Mesh::PrimitiveType::Triangles);
    else
        mesh_->Resize(vertexCount);
    mesh_->UpdateVertices(0, vertices.data(), std::uint64_t{vertexCount} * sizeof(Vertex3D));
    mesh_->UpdateIndices(0, indices.data(), std::uint64_t{indexCount} * 4);
    // The draw range covers the full-detail indices. Levels are added later, behind them.
    mesh_->SetDrawRange(0, indexCount);
    meshVertexCount_ = vertexCount;
    return mesh_;
}

bool SpatialGraph::LevelFits(std::uint32_t stride) const noexcept
{
    // For example, a smaller side of 10 mesh cells gives 20 / stride ≥ 2, which admits strides 2,
    // 4 and 8.
    return 2 * static_cast<std::uint32_t>(std::min(reliefCells_.x(), reliefCells_.y())) / stride >= 2;
}

std::uint64_t SpatialGraph::LevelIndexCount(std::uint32_t stride) const noexcept
{
    // Intervals per axis are ceil(2 × cells / stride), as AppendReliefLevel makes them. For
    // example, 10 cells and stride 8 give 3.
    const auto steps = [stride](int cells) { return (2 * static_cast<std::uint64_t>(cells) + stride - 1) / stride; };
    return steps(reliefCells_.x()) * steps(reliefCells_.y()) * 6;
}

void SpatialGraph::BuildReliefLevels()
{
    // Builds the levels once per relief: UpdateMesh empties reliefLevels_ whenever it rebuilds.
    if (!mesh_ || !levelled_ || !reliefLevels_.empty())
        return;
    // The draw count still equals the own index count here, because Draw3D calls GetReliefStride
    // before it changes the draw range.
    const std::uint32_t own = mesh_->GetDrawCount();
    std::uint64_t total = 0;
    for (std::uint32_t stride = 2; LevelFits(stride); stride *= 2)
        total += LevelIndexCount(stride);
    // One allocation for all levels: growing a vector of this size level
    // by level copies it over and over.
    std::vector<std::uint32_t> indices;
    indices.reserve(total);
    std::vector<ReliefLevel> levels;
    for (std::uint32_t stride = 2; LevelFits(stride); stride *= 2) {
        const auto first = static_cast<std::uint32_t>(indices.size());
        AppendReliefLevel(reliefCells_, stride, indices);
        levels.push_back({stride, own + first, static_cast<std::uint32_t>(indices.size()) - first});
    }
    // Written in bytes, four per index, right behind the own indices.
    mesh_->UpdateIndices(std::uint64_t{own} * 4, indices.data(), indices.size() * 4);
    reliefLevels_ = std::move(levels);
}

// Picks the coarsest built level whose vertex steps stay within the pixel limit, seen from the
// point of the relief nearest the eye. It builds the levels on first need.
std::uint32_t SpatialGraph::GetReliefStride()
{
    if (!mesh_ || !levelled_)
        return 1;
    // The nearest point of the box the relief can fill, from the eye.
    const Vector<float, 3> a = grid_.GetWorldOrigin();
    const Vector<float, 3> b = grid_.GetWorldSize();
    const Vector<float, 3> eye = GetCameraEye();
    double squared = 0.0;
    const float low[3] = {std::min(a.x(), b.x()), std::min(a.y(), b.y()), a.z()};
    const float high[3] = {std::max(a.x(), b.x()), std::max(a.y(), b.y()), a.z() + kReliefTop};
    for (std::size_t k = 0; k < 3; ++k) {
        // Clamping the eye into the box gives the nearest point. The distance is zero when the eye
        // is inside.
        const double d = static_cast<double>(eye[k] - std::clamp(eye[k], low[k], high[k]));
        squared += d * d;
    }
    const std::uint32_t wanted = ReliefStride(reliefStep_, static_cast<float>(std::sqrt(squared)), size_.y());
    if (wanted < 2)
        return 1;
    BuildReliefLevels();
    std::uint32_t stride = 1;
    // Levels ascend in stride, so the last one not above wanted wins. When none fits, the stride
    // stays 1, the full mesh.
    for (const ReliefLevel& level : reliefLevels_)
        if (level.stride <= wanted)
            stride = level.stride;
    return stride;
}

// Places the eye on a sphere around kCameraTarget, set by yaw_ and pitch_. The distance scales
// with zoom: b = zoom² × 1.6 + 0.6, so zoom 0 gives 0.6, 0.5 gives 1.0 and 1 gives 2.2 times the
// fitting distance.
Vector<float, 3> SpatialGraph::GetCameraEye()
{
    UpdateGrid();
    const float b = zoom_ * zoom_ * 1.6f + 0.6f;
    const Vector<float, 3> a = grid_.GetWorldOrigin();
    const float c = std::sqrt(a.x() * a.x() + a.y() * a.y());
    // The distance at which a sphere around the shown grid (its half
    // diagonal and 15 mm) fills the narrower of the two fields of view, so
    // that at the middle zoom the whole bed is in sight whatever the
    // element's shape: the radius alone put the camera so close that the
    // near corners fell outside both sides.
    const double aspect = size_.y() > 0.0f ? static_cast<double>(size_.x()) / static_cast<double>(size_.y()) : 1.0;
    const double halfVertical = static_cast<double>(kFieldOfView) / 2.0;
    const double halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
    const double fit = (static_cast<double>(c) + 15.0) / std::sin(std::min(halfVertical, halfHorizontal));
    const auto d = static_cast<float>(fit * static_cast<double>(b));
    const float yaw = yaw_ * kRadians;
    const float pitch = pitch_ * kRadians;
    // Pitch lifts the eye above the bed, and yaw turns it around the vertical axis.
    const Vector<float, 3> direction{{std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)}};
    return kCameraTarget + direction * d;
}

// ---------------------------------------------------------------------------
// Drawing

void SpatialGraph::Draw()
{
    // Scanner type 0 draws nothing.
    if (scannerType_ == 0)
        return;
    if (view3D_)
        Draw3D();
    else
        Draw2D();
}

IEntity::Area SpatialGraph::GetDataArea()
{
    // UpdateTexts clears textDirty_, so it is read first, to force the layout after a font change.
    const bool textRebuilt = textDirty_;
    UpdateTexts();
    UpdateGrid();
    UpdateLayout(textRebuilt);
    const Vector<float, 2> belowTitle = Floored(gridPosition_);
    // In 3-D, or without cells, the data area is everything below the title.
    if (scannerType_ == 0 || view3D_ || grid_.IsEmpty())
        return {belowTitle, {{size_.x(), std::max(0.0f, size_.y() - belowTitle.y())}}};
    return {grid_.GetCellAreaPosition(), grid_.GetCellAreaSize()};
}

void SpatialGraph::PrepareDraw()
{
    LoadShaders();
    // Same order as GetDataArea, followed by the texture rectangle and value range the draws read.
    const bool textRebuilt = textDirty_;
    UpdateTexts();
    UpdateGrid();
    UpdateLayout(textRebuilt);
    UpdateTextureRectangle();
    UpdateAutomaticRange();
}

// Draws the layers bottom to top: cells, the probe picture, state and value overlays, grid lines,
// the heat map, the translucent picture, pointer feedback, faint grid lines again, the marked
// cell, shadowed labels and title, and the tooltip.
void SpatialGraph::Draw2D()
{
    namespace G = Graphics;
    PrepareDraw();
    G::Push();
    G::Translate(Floored(position_));
    G::SetColor(kWhite);

    // The whole-pixel grid position is set again at each draw, because UpdateLayout runs only when
    // dirty.
    grid_.SetPosition(std::floor(gridPosition_.x()), std::floor(gridPosition_.y()));
    grid_.DrawCells();
    G::SetColor(kWhite);
    // true lets a probe detector draw its opaque picture under the map.
    DrawOverlay2D(true);
    // A source may leave its own colour behind.
    G::SetColor(kWhite);
    grid_.DrawOverlays();
    grid_.DrawBackground();

    // Without data or a shader, the map is left out and the rest still draws.
    if (valueTexture_ && shader2D_) {
        const auto [lo, hi] = GetValueRange();
        shader2D_->SetUniform("MinValue", lo);
        shader2D_->SetUniform("MaxValue", hi);
        G::SetShader(shader2D_);
        shader2D_->SetUniform("Interpolation", interpolation_);
        shader2D_->SetUniform("Neighbours", neighbourTexture_);
        G::SetColor(kWhite);
        G::DrawTexturedRectangle(valueTexture_, grid_.GetCellAreaPosition(), grid_.GetCellAreaSize(),
                                 {{textureRect_[0], textureRect_[1]}}, {{textureRect_[2], textureRect_[3]}});
        G::SetShader(nullptr);
    }

    // The picture above the map is drawn at overlayOpacity_, in the plain camera picture for a
    // detector.
    G::SetColor(1.0f, 1.0f, 1.0f, overlayOpacity_);
    DrawOverlay2D(false);

    // Pointer feedback.
    if (dragging_) {
        G::SetColor(1.0f, 1.0f, 1.0f, 0.5f);
        grid_.DrawCellRange(dragStart_, dragEnd_);
    } else if (hoverValid_ && !(markedSet_ && hoverCell_ == marked_)) {
        G::SetColor(1.0f, 1.0f, 1.0f, 0.4f);
        grid_.DrawCellOutline(hoverCell_);
        G::SetColor(0.0f, 0.0f, 1.0f, 0.5f);
        const float s = subdivision_;
        // A square of one data cell. For example, subdivision 2 and sub-cell (1, 0) cover the
        // right half of the hovered cell's top half.
        grid_.DrawArea(hoverCell_.As<float>() + hoverSubCell_.As<float>() / s, {{1.0f / s, 1.0f / s}});
    }

    // The grid lines drawn again at 0.2 alpha stay faintly visible through the map.
    G::SetColor(1.0f, 1.0f, 1.0f, 0.2f);
    grid_.DrawBackground();

    DrawMarkedCell();

    G::Push();
    // Labels and title are drawn first 1.5 pixels down-right in the shadow colour, then in white
    // at their own place.
    G::Translate(Vector<float, 2>{{1.5f, 1.5f}});
    G::SetColor(kShadow);
    grid_.DrawLabels();
    if (titleText_)
        G::DrawText(titleText_, Floored(titlePosition_), 0.0f, {{1.0f, 1.0f}});
    G::Pop();
    G::SetColor(kWhite);
    grid_.DrawLabels();
    if (titleText_)
        G::DrawText(titleText_, Floored(titlePosition_), 0.0f, {{1.0f, 1.0f}});

    if (hoverValid_)
        DrawTooltip();
    G::Pop();
}

// Draws the current source at position and size. It returns false when there is none or the board
// overlay has expired. probe chooses the detector's marked picture.
bool SpatialGraph::DrawSource(Vector<float, 2> position, float rotation, Vector<float, 2> size, bool probe)
{
    if (const auto* weak = std::get_if<std::weak_ptr<Overlay>>(&source_)) {
        const auto overlay = weak->lock();
        if (!overlay)
            return false;
        overlay->Draw(position, rotation, size);
        return true;
    }
    if (const auto* camera = std::get_if<std::shared_ptr<Camera>>(&source_)) {
        (*camera)->Draw(position, size);
        return true;
    }
    if (const auto* detector = std::get_if<std::shared_ptr<CameraProbeDetector>>(&source_)) {
        // The detector draws opaque, marking included: only the flat picture
        // under the map gets it. Over the map, and in 3-D where the picture
        // floats above the bed, the plain camera picture in the current
        // colour keeps the map visible through it.
        if (probe)
            (*detector)->Draw(position, size);
        else
            (*detector)->GetCamera()->Draw(position, size);
        return true;
    }
    return false;
}

// Draws the source at its placement, cut to the cell area.
void SpatialGraph::DrawOverlay2D(bool under)
{
    if (!overlayShown_ || std::holds_alternative<std::monostate>(source_))
        return;
    const Vector<float, 2> p0 = grid_.MetresToScreen({{placement_.position.x(), placement_.position.y()}});
    const Vector<float, 2> p1 = grid_.MetresToScreen({{placement_.position.x() + placement_.size.x(),
                                                       placement_.position.y() + placement_.size.y()}});
    // Clip to the cell area, in window pixels through the current transform.
    const Matrix4 transform = Graphics::GetTransform();
    const Vector<float, 2> area = grid_.GetCellAreaPosition();
    const Vector<float, 2> a = Matrix4::TransformPoint(transform, area);
    const Vector<float, 2> b = Matrix4::TransformPoint(transform, area + grid_.GetCellAreaSize());
    // The scissor takes window pixels, so the cell area goes through the current transform first,
    // and the corners are sorted in case the transform mirrors an axis.
    const Vector<int, 2> clipPosition{{FloorToInt(std::min(a.x(), b.x())), FloorToInt(std::min(a.y(), b.y()))}};
    const Vector<int, 2> clipSize{{FloorToInt(std::abs(b.x() - a.x())), FloorToInt(std::abs(b.y() - a.y()))}};
    Graphics::SetScissor(clipPosition, clipSize);
    DrawSource(p0, placement_.rotation, p1 - p0, under);
    Graphics::DisableScissor();
}

// Draws a black border of 4-pixel bars just outside the marked cell.
void SpatialGraph::DrawMarkedCell()
{
    if (!markedSet_)
        return;
    const Vector<float, 2> a = grid_.CellToScreen(marked_);
    const Vector<float, 2> b = grid_.CellToScreen(marked_ + Vector<int, 2>{{1, 1}});
    Graphics::SetColor(0.0f, 0.0f, 0.0f, 1.0f);
    Graphics::DrawRectangle(a.x() - 4.0f, a.y() - 4.0f, b.x() - a.x() + 8.0f, 4.0f);
    Graphics::DrawRectangle(a.x() - 4.0f, a.y() - 4.0f, 4.0f, b.y() - a.y() + 8.0f);
    Graphics::DrawRectangle(a.x() - 4.0f, b.y(), b.x() - a.x() + 8.0f, 4.0f);
    Graphics::DrawRectangle(b.x(), a.y() - 4.0f, 4.0f, b.y() - a.y() + 8.0f);
}

// Rebuilds the tooltip each time it is drawn, at the hovered data cell, and draws its text twice
// for a shadow, as the labels do.
void SpatialGraph::DrawTooltip()
{
    namespace G = Graphics;
    tooltip_.ClearText();
    tooltip_.SetSize({{dpiScale_ * 250.0f, dpiScale_ * 65.0f}});
    const float s = subdivision_;
    // The centre of the hovered data cell, in scanner cells. The tooltip sits 32 pixels right of
    // it and 16 up.
    const Vector<float, 2> centre = (hoverDataCell_.As<float>() + Vector<float, 2>{{0.5f, 0.5f}}) / s;
    tooltip_.position = Floored(grid_.CellToScreen(centre)) + Vector<float, 2>{{32.0f, -16.0f}};
    TooltipQuery query;
    query.cellName = grid_.GetCellName(hoverCell_);
    query.subCell = hoverSubCell_;
    query.subdivision = s;
    // The data index is relative to the data's origin. Without data the size is zero, which
    // TooltipLines shows as "No data".
    query.dataIndex = hoverDataCell_ - origin_;
    query.dataSize = hasData_ ? dataSize_ : Vector<int, 2>{};
    query.frequencies = frequencies_;
    query.amplitudes = amplitudes_;
    query.frequencyFormat = frequencyFormat_;
    query.amplitudeFormat = amplitudeFormat_;
    for (const auto& piece : TooltipLines(query))
        tooltip_.AddText(piece.text, piece.colour);
    tooltip_.Draw();
    G::Push();
    G::Translate(Vector<float, 2>{{1.5f, 1.5f}});
    G::SetColor(kShadow);
    tooltip_.DrawText();
    G::Pop();
    G::SetColor(kWhite);
    tooltip_.DrawText();
}

// Draws the bed, the relief and the lifted picture in perspective, inside a viewport narrowed to
// this element. The projection, transform, depth test and viewport are restored afterwards.
void SpatialGraph::Draw3D()
{
    namespace G = Graphics;
    PrepareDraw();
    UpdateMesh();
    // The perspective fills whatever viewport is set; the window's viewport
    // spans every element, so the relief was drawn across the colour bar and
    // stretched to the window's shape. The viewport is narrowed to this
    // element's cell (where the window's transform put it) for the 3-D
    // drawing, and the cell's offset is taken off the transform, which the
    // 3-D world must not inherit.
    const Matrix4 placed = G::GetTransform();
    const Vector<float, 2> cell{{placed.At(0, 3), placed.At(1, 3)}};
    const Vector<int, 2> savedViewportPosition = G::GetViewportPosition();
    const Vector<int, 2> savedViewportSize = G::GetViewportSize();
    // Queued 2-D drawing is flushed so it still uses the old viewport.
    G::Flush();
    // The viewport's y counts up from the bottom. For example, viewport (0, 0, 800, 600) and an
    // element at (100, 50) of 300 × 200 give (100, 350, 300, 200).
    G::SetViewport(savedViewportPosition.x() + static_cast<int>(std::lround(cell.x())),
                   savedViewportPosition.y() + savedViewportSize.y()
                       - static_cast<int>(std::lround(cell.y() + size_.y())),
                   static_cast<int>(std::lround(size_.x())), static_cast<int>(std::lround(size_.y())));
    G::Push();
    G::Translate(Vector<float, 2>{{-cell.x(), -cell.y()}});
    const Matrix4 saved = G::GetProjection();
    // Near 1 and far 10000 world units.
    G::SetPerspective(size_, kFieldOfView, GetCameraEye(), kCameraTarget, {{0.0f, 0.0f, 1.0f}}, 1.0f, 10000.0f);
    G::SetColor(kWhite);
    // The grid leaves the depth test on, so the relief is depth-tested against the bed.
    grid_.Draw3D();

    if (mesh_ && valueTexture_ && shader3D_) {
        const auto [lo, hi] = GetValueRange();
        shader3D_->SetUniform("MinValue", lo);
        shader3D_->SetUniform("MaxValue", hi);
        G::SetShader(shader3D_);
        shader3D_->SetUniform("Interpolation", interpolation_);
        shader3D_->SetUniform("Neighbours", neighbourTexture_);
        G::Push();
        // The relief is lifted 1 mm, level with the camera target.
        G::Translate(Vector<float, 3>{{0.0f, 0.0f, 1.0f}});
        mesh_->SetTexture(valueTexture_);
        const std::uint32_t first = mesh_->GetDrawFirst();
        const std::uint32_t count = mesh_->GetDrawCount();
        // The level's range is set only for the draw and restored after it, so UpdateMesh and
        // BuildReliefLevels always see the full-detail range.
        const std::uint32_t stride = GetReliefStride();
        for (const ReliefLevel& level : reliefLevels_)
            if (level.stride == stride)
                mesh_->SetDrawRange(level.first, level.count);
        G::DrawMesh(mesh_, {{0.0f, 0.0f}}, 0.0f, {{1.0f, 1.0f}}, {{0.0f, 0.0f}});
        mesh_->SetDrawRange(first, count);
        G::Pop();
        G::SetShader(nullptr);
    }

    G::SetColor(1.0f, 1.0f, 1.0f, overlayOpacity_);
    DrawOverlay3D();

    G::SetProjection(saved);
    // Off again, because the grid left it on for the relief.
    G::SetDepthTest(false);
    G::Pop();
    G::SetViewport(savedViewportPosition, savedViewportSize);
}

// The picture floats overlayHeight_ × kOverlayLift above the bed. It always uses the plain camera
// picture.
void SpatialGraph::DrawOverlay3D()
{
    if (!overlayShown_ || std::holds_alternative<std::monostate>(source_))
        return;
    const Vector<float, 3> p0 = grid_.GetWorldPosition(placement_.position);
    const Vector<float, 3> p1 = grid_.GetWorldPosition(placement_.position + placement_.size);
    Graphics::Push();
    Graphics::Translate(Vector<float, 3>{{0.0f, 0.0f, overlayHeight_ * kOverlayLift}});
    DrawSource({{p0.x(), p0.y()}}, placement_.rotation, {{p1.x() - p0.x(), p1.y() - p0.y()}}, false);
    Graphics::Pop();
}

// ---------------------------------------------------------------------------
// Pointer

void SpatialGraph::OnMouseMove(Vector<float, 2> position)
{
    // Records the pointer even in 3-D, so a later press starts rotating from it.
    if (scannerType_ == 0)
        return;
    lastPointer_ = position;
    if (view3D_) {
        if (!rotating_)
            return;
        const Vector<float, 2> delta = position - rotationAnchor_;
        rotationAnchor_ = position;
        const float w = size_.x() > 0.0f ? size_.x() : 1.0f;
        const float h = size_.y() > 0.0f ? size_.y() : 1.0f;
        // A drag across the whole width turns yaw by 180 degrees. For example, 100 pixels on a
        // 400-pixel element add 45.
        const float yaw = std::fmod(yaw_ + delta.x() / w * 180.0f, 360.0f);
        const float pitch = pitch_ + delta.y() / h * 180.0f;
        if (std::isfinite(yaw)) {
            yaw_ = yaw < 0.0f ? yaw + 360.0f : yaw;
            if (yaw_ >= 360.0f)
                yaw_ = 0.0f;
        }
        if (std::isfinite(pitch))
            pitch_ = std::clamp(pitch, 1.0f, 89.0f);
        CameraMoved();
        Redraw();
        return;
    }
    MouseMove2D(position);
}

// Converts the pointer to a scanner cell, the sub-cell within it and the data cell. For example,
// 3.75 cells with subdivision 2 give sub-cell 1 and data cell 7.
void SpatialGraph::MouseMove2D(Vector<float, 2> position)
{
    const Vector<int, 2> cell = grid_.ScreenToCell(position);
    const bool valid = grid_.ContainsCell(cell);
    const Vector<float, 2> f = grid_.ScreenToCellF(position);
    const double s = subdivision_;
    Vector<int, 2> sub{};
    Vector<int, 2> data{};
    for (std::size_t a = 0; a < 2; ++a) {
        const double fa = static_cast<double>(f[a]);
        sub[a] = TruncToInt((fa - std::floor(fa)) * s);
        data[a] = FloorToInt(fa * s);
    }
    // A redraw is asked for only when the validity or the hovered data cell changes. The hover
    // fields are updated either way.
    const bool changed = valid != hoverValid_ || (valid && data != hoverDataCell_);
    hoverCell_ = cell;
    hoverSubCell_ = sub;
    hoverDataCell_ = data;
    hoverValid_ = valid;
    if (changed)
        Redraw();
    if (dragging_) {
        // The drag end is clamped to the grid, so a drag can leave the area.
        const Vector<int, 2> end = grid_.ClampCell(cell);
        if (end != dragEnd_) {
            dragEnd_ = end;
            Redraw();
        }
    }
}

void SpatialGraph::OnMouseDown(int button)
{
    // Only button 0 acts.
    if (scannerType_ == 0 || button != 0)
        return;
    if (view3D_) {
        rotationAnchor_ = lastPointer_;
        rotating_ = true;
        return;
    }
    // A drag starts only over a valid cell.
    if (!hoverValid_)
        return;
    dragging_ = true;
    dragStart_ = dragEnd_ = hoverCell_;
    Redraw();
}

void SpatialGraph::OnMouseUp(int button)
{
    if (scannerType_ == 0 || button != 0)
        return;
    // A release ends whatever the button started, even when the view
    // switched between 2-D and 3-D meanwhile.
    if (rotating_ || view3D_) {
        rotating_ = false;
        dragging_ = false;
        Redraw();
        return;
    }
    if (!dragging_)
        return;
    dragging_ = false;
    // A drag over more than one cell selects that area and reports Zoomed. A click on one cell
    // toggles its mark and reports Clicked.
    if (dragStart_ != dragEnd_) {
        SetSelectedArea(dragStart_, dragEnd_);
        Zoomed();
        return;
    }
    if (markedSet_ && marked_ == dragStart_)
        ClearMarkedCell();
    else
        SetMarkedCell(dragStart_);
    Clicked();
}

void SpatialGraph::OnMouseWheel(Vector<float, 2> delta)
{
    if (!std::isfinite(delta.y()))
        return;
    // Each wheel unit moves zoom by 0.05 within 0..1. A positive delta lowers zoom, bringing the
    // eye closer.
    zoom_ = std::clamp(zoom_ - delta.y() * 0.05f, 0.0f, 1.0f);
    CameraMoved();
    Redraw();
}

} // namespace qel
