// How a scanner grid draws itself: textures with one texel per cell, quads
// for the lines, a text for the labels, all rebuilt only when a dirty flag
// says so, so that a frame costs a handful of mesh draws whatever the cell
// count.
#include "SDX/Graphics/Plot/ScannerGrid.hpp"

#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Text.hpp"
#include "SDX/Graphics/Texture.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace qel {

namespace {

// Every byte is 0xFF. This is the vertex colour of each textured quad, so the texture bound at
// draw time sets its look.
constexpr std::uint32_t kWhiteBytes = 0xFFFFFFFFu;
// The frame thickness of the flat view, in pixels.
constexpr float kFrame2D = 2.0f;
constexpr float kCellMillimetres = 7.5f;
// The 3-D frame thickness: 0.13 × 7.5 = 0.975 world units, just under one eighth of a cell.
constexpr float kFrame3D = 0.13f * kCellMillimetres;
// Lines at most this far apart (pixels) leave no pixel column between them.
constexpr float kMergedLinePitch = 0.9f;

// Copies the four bytes of the packed colour in their in-memory order, so the texel gets the byte
// layout that PackColor produced. texel must point at four writable bytes.
void PutColour(std::uint8_t* texel, std::uint32_t packed) noexcept
{
    std::memcpy(texel, &packed, 4);
}

// Gives the packed overlay colour for one cell state. Free, and any byte that is not a listed
// state, give 0. That is a texel with every byte zero, which UpdateCellTextures counts as nothing
// shown.
std::uint32_t StateColour(unsigned char state) noexcept
{
    switch (static_cast<ScannerGrid::CellState>(state)) {
    case ScannerGrid::CellState::Selected:
        return Graphics::PackColor({{0.0f, 0.8f, 0.0f, 0.6f}});
    case ScannerGrid::CellState::Unreachable:
        return Graphics::PackColor({{0.2f, 0.2f, 0.2f, 0.9f}});
    case ScannerGrid::CellState::Blocked:
        return Graphics::PackColor({{0.0f, 0.0f, 0.0f, 1.0f}});
    case ScannerGrid::CellState::Free:
    default:
        return 0;
    }
}

// Four vertices of an axis-aligned quad, top-left first and clockwise on
// screen, with their two triangles.
template <typename Vertex>
void AddQuad(std::vector<Vertex>& vertices, std::vector<std::uint32_t>& indices, Vector<float, 2> from,
             Vector<float, 2> to, std::uint32_t colour, Vector<float, 2> uvMin = {},
             Vector<float, 2> uvMax = {})
{
    // Indices are offset by the number of vertices already present, so many quads share one vertex
    // array and one index array. Each call adds 4 vertices and 6 indices.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    // Vertex3D positions get z = 0, so the same helper builds quads both for the flat view and for
    // the bed plane in the 3-D world.
    const auto at = [](float x, float y) {
        if constexpr (std::is_same_v<Vertex, Vertex3D>)
            return Vector<float, 3>{{x, y, 0.0f}};
        else
            return Vector<float, 2>{{x, y}};
    };
    vertices.push_back({at(from.x(), from.y()), colour, {{uvMin.x(), uvMin.y()}}});
    vertices.push_back({at(to.x(), from.y()), colour, {{uvMax.x(), uvMin.y()}}});
    vertices.push_back({at(to.x(), to.y()), colour, {{uvMax.x(), uvMax.y()}}});
    vertices.push_back({at(from.x(), to.y()), colour, {{uvMin.x(), uvMax.y()}}});
    // Triangles 0-1-2 and 0-2-3 split the quad along the diagonal from the first corner to the
    // third.
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u})
        indices.push_back(base + i);
}

// The vertices (and indices, when given) into mesh, reusing its buffers
// when they are large enough.
template <typename Vertex>
void Upload(std::shared_ptr<Mesh>& mesh, const std::vector<Vertex>& vertices,
            const std::vector<std::uint32_t>* indices, Mesh::PrimitiveType primitive)
{
    // An empty list drops the mesh. Every draw path tests the pointer and skips a null mesh.
    if (vertices.empty()) {
        mesh.reset();
        return;
    }
    const auto count = static_cast<std::uint32_t>(vertices.size());
    // A new mesh is made only when none exists or the current one holds too few vertices. Its
    // capacity is exactly this count, so a later, larger upload makes another mesh.
    if (!mesh || mesh->GetVertexCapacity() < count) {
        auto format = std::is_same_v<Vertex, Vertex3D> ? VertexFormat::Standard3D() : VertexFormat::Standard2D();
        mesh = std::make_shared<Mesh>(std::move(format), count, primitive);
    }
    mesh->UpdateVertices(0, vertices.data(), vertices.size() * sizeof(Vertex));
    // An indexed mesh draws its index list. A plain one, such as the 3-D line list, draws count
    // vertices from the first.
    if (indices)
        mesh->SetIndices(indices->data(), static_cast<std::uint32_t>(indices->size()), true);
    else
        mesh->SetDrawRange(0, count);
}

// A texture of width x height RGBA texels, replaced only when its size
// changes.
void UploadTexels(std::shared_ptr<ImageTexture>& texture, const std::vector<std::uint8_t>& texels, int width,
                  int height)
{
    // A size change makes a new texture. An equal size only rewrites the texels in place, keeping
    // the filter and wrap set here.
    if (!texture || texture->GetWidth() != width || texture->GetHeight() != height) {
        texture = std::make_shared<ImageTexture>(static_cast<unsigned>(width), static_cast<unsigned>(height), 4u,
                                                 PixelFormat::U8);
        // Linear when cells are smaller than pixels, crisp cells otherwise;
        // the edges clamp so the far column never bleeds into the first.
        texture->SetFilter(1, 0);
        texture->SetWrap(1);
    }
    // Each row is width texels of 4 bytes, so texels must hold width × height × 4 bytes.
    texture->UpdateRegion(texels.data(), 0, 0, width, height, 4, PixelFormat::U8);
}

// These are the draw arguments shared by every mesh draw below: no origin shift and no scaling.
constexpr Vector<float, 2> kNoOrigin{};
constexpr Vector<float, 2> kUnitScale{{1.0f, 1.0f}};

} // namespace

// Maps a value to a colour on a hue ramp that repeats every 50 units, with alpha 0.6. For example,
// 25 gives x = 3, segment 3, f = 0, which is the fourth stop, (1, 1, 0).
Vector<float, 4> HueColor(float value) noexcept
{
    static constexpr Vector<float, 3> kStops[7] = {
        {{0.0f, 0.0f, 1.0f}}, {{0.0f, 1.0f, 1.0f}}, {{0.0f, 1.0f, 0.0f}}, {{1.0f, 1.0f, 0.0f}},
        {{1.0f, 0.0f, 0.0f}}, {{1.0f, 0.0f, 1.0f}}, {{0.0f, 0.0f, 1.0f}},
    };
    // A value that is not finite gets the first stop at the ramp's alpha.
    if (!std::isfinite(value))
        return {{0.0f, 0.0f, 1.0f, 0.6f}};
    // 50 units span the six segments between the seven stops.
    const double x = static_cast<double>(value) / 50.0 * 6.0;
    const double whole = std::floor(x);
    // A true modulo: the ramp repeats below 0 as it does above.
    double segment = std::fmod(whole, 6.0);
    if (segment < 0.0)
        segment += 6.0;
    // segment lies in 0..5, so i + 1 reaches at most 6. The last stop repeats the first, so the
    // ramp wraps without a jump.
    const auto i = static_cast<std::size_t>(segment);
    const auto f = static_cast<float>(x - whole);
    // f in [0, 1) blends the two stops linearly. For example, -5 gives x = -0.6, whole = -1,
    // segment 5 and f = 0.4, so the colour lies 40% of the way from stop 5 to stop 6.
    const Vector<float, 3> colour = kStops[i] * (1.0f - f) + kStops[i + 1] * f;
    return {{colour.x(), colour.y(), colour.z(), 0.6f}};
}

// Does nothing unless cellTextureDirty_ is set. A whole new texture is built and swapped in only
// at the end, so cellTexture_ never holds a half-written texture.
void ScannerGrid::UpdateCellTexture()
{
    if (!cellTextureDirty_)
        return;
    // A 5 x 5 tile, repeated: its first row and column land on scanner rows
    // and columns that are multiples of 5.
    std::vector<std::uint8_t> texels(5 * 5 * 4);
    // Texel (x, y) starts at byte (y × 5 + x) × 4. Row 0 and column 0 take gridLineColor_, so a
    // grid line falls on every fifth cell; the other 16 texels take cellColor_.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            PutColour(&texels[static_cast<std::size_t>((y * 5 + x) * 4)],
                      x == 0 || y == 0 ? gridLineColor_ : cellColor_);
    auto texture = std::make_shared<ImageTexture>(5u, 5u, 4u, PixelFormat::U8);
    texture->UpdateRegion(texels.data(), 0, 0, 5, 5, 4, PixelFormat::U8);
    texture->SetFilter(1, 0);
    // Wrap mode 0 here, against 1 for the per-cell textures: the cell quads give coordinates
    // beyond 0..1 so that this tile repeats.
    texture->SetWrap(0);
    cellTexture_ = std::move(texture);
    cellTextureDirty_ = false;
}

// Builds two textures with one texel per cell, row by row over columns × rows: the state colours
// and, when values_ is set, the hue of each value. Both are uploaded through UploadTexels, which
// keeps a texture while the grid size stays the same.
void ScannerGrid::UpdateCellTextures()
{
    const int columns = cellCount_.x();
    const int rows = cellCount_.y();
    const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    std::vector<std::uint8_t> texels(cells * 4);
    const auto& states = states_.GetCells();
    // statesShown_ becomes true as soon as any cell has a non-zero colour. DrawOverlays and Draw3D
    // skip the state layer while it is false.
    statesShown_ = false;
    // Cells past states.size() keep the zeroes the buffer was built with, so they stay
    // transparent.
    for (std::size_t i = 0; i < cells && i < states.size(); ++i) {
        const std::uint32_t colour = StateColour(states[i]);
        statesShown_ = statesShown_ || colour != 0;
        PutColour(&texels[i * 4], colour);
    }
    UploadTexels(stateTexture_, texels, columns, rows);
    // Without values there is no value layer; both draw paths skip a null valueTexture_.
    if (!values_) {
        valueTexture_.reset();
        return;
    }
    const auto& values = values_->GetCells();
    // The buffer is reused, but every texel is rewritten, so no state colour survives. kNoValue,
    // and cells past values.size(), give 0.
    for (std::size_t i = 0; i < cells; ++i)
        PutColour(&texels[i * 4], i < values.size() && values[i] != kNoValue
                                      ? Graphics::PackColor(HueColor(static_cast<float>(values[i])))
                                      : 0u);
    UploadTexels(valueTexture_, texels, columns, rows);
}

// Does nothing unless geometry2DDirty_ is set. It rebuilds the flat view's meshes from the layout
// fields (area offset and size, cell size, cell count, cell offset), then the labels and the cell
// textures.
void ScannerGrid::UpdateGeometry2D()
{
    if (!geometry2DDirty_)
        return;
    // For an empty grid only the flag is cleared. Drawing stops anyway, because PrepareDraw
    // returns !empty_.
    if (!empty_) {
        const Vector<float, 2> a = areaOffset_;
        const Vector<float, 2> s = areaSize_;
        const Vector<float, 2> c = cellSize_;
        const Vector<float, 2> end = a + s;
        const int columns = cellCount_.x();
        const int rows = cellCount_.y();

        std::vector<Vertex2D> vertices;
        std::vector<std::uint32_t> indices;
        // The overlay quad maps 0..1 over the whole area, so each texel of the per-cell textures
        // covers exactly one cell.
        AddQuad(vertices, indices, a, end, kWhiteBytes, {{0.0f, 0.0f}}, {{1.0f, 1.0f}});
        Upload(overlayQuad_, vertices, &indices, Mesh::PrimitiveType::Triangles);
        vertices.clear();
        indices.clear();
        const float x0 = static_cast<float>(cellOffset_.x());
        const float y0 = static_cast<float>(cellOffset_.y());
        // At column i of the area, u × 5 = i - cellOffset_.x(), the same scanner index that
        // UpdateLabels uses. So the tile's first column lands on scanner columns 0, 5, 10 and so
        // on. For example, with cellOffset_.x() = 3, area column 3 gets u = 0.
        AddQuad(vertices, indices, a, end, kWhiteBytes, {{-x0 / 5.0f, -y0 / 5.0f}},
                {{(static_cast<float>(columns) - x0) / 5.0f, (static_cast<float>(rows) - y0) / 5.0f}});
        Upload(cellQuad_, vertices, &indices, Mesh::PrimitiveType::Triangles);

        // Lines one pixel wide between cells, then a 2-pixel frame just
        // outside the area whose strips all reach the outer corners.
        vertices.clear();
        indices.clear();
        // (columns - 1) + (rows - 1) interior lines plus 4 frame strips make columns + rows + 2
        // quads, each of 4 vertices.
        vertices.reserve((static_cast<std::size_t>(columns) + static_cast<std::size_t>(rows) + 2) * 4);
        // Only interior lines are built, from i = 1; the frame covers the area's outer edges.
        for (int i = 1; i < columns; ++i) {
            const float x = a.x() + static_cast<float>(i) * c.x();
            AddQuad(vertices, indices, {{x, a.y()}}, {{x + 1.0f, end.y()}}, outlineColor_);
        }
        for (int j = 1; j < rows; ++j) {
            const float y = a.y() + static_cast<float>(j) * c.y();
            AddQuad(vertices, indices, {{a.x(), y}}, {{end.x(), y + 1.0f}}, outlineColor_);
        }
        const float f = kFrame2D;
        // The top and bottom strips run across the full outer width. The left and right strips run
        // the full outer height, so the corners are covered twice.
        const auto addFrame = [&] {
            AddQuad(vertices, indices, {{a.x() - f, a.y() - f}}, {{end.x() + f, a.y()}}, markerColor_);
            AddQuad(vertices, indices, {{a.x() - f, end.y()}}, {{end.x() + f, end.y() + f}}, markerColor_);
            AddQuad(vertices, indices, {{a.x() - f, a.y() - f}}, {{a.x(), end.y() + f}}, markerColor_);
            AddQuad(vertices, indices, {{end.x(), a.y() - f}}, {{end.x() + f, end.y() + f}}, markerColor_);
        };
        addFrame();
        Upload(lineMesh_, vertices, &indices, Mesh::PrimitiveType::Triangles);

        // Cells narrower than a pixel put several lines on every pixel
        // column (or row), and a software renderer spends whole frames on
        // thousands of one-pixel strips. Lines of an opaque colour drawn
        // opaquely only cover: there, one quad from the first line's left
        // edge to the last line's right edge covers the very same pixels,
        // as lines less than a pixel apart leave no column between them
        // uncovered and both outer edges are the lines' own coordinates.
        // DrawBackground draws it only while that holds.
        mergedLineMesh_.reset();
        // Merging needs at least two interior lines, so columns > 2. For example, 1000 columns 0.5
        // pixels wide put lines at a.x() + 0.5 … a.x() + 499.5, and one quad from a.x() + 0.5 to
        // a.x() + 500.5 replaces 999 strips.
        const bool mergeColumns = columns > 2 && c.x() <= kMergedLinePitch;
        const bool mergeRows = rows > 2 && c.y() <= kMergedLinePitch;
        if (mergeColumns || mergeRows) {
            vertices.clear();
            indices.clear();
            const auto columnX = [&](int i) { return a.x() + static_cast<float>(i) * c.x(); };
            const auto rowY = [&](int j) { return a.y() + static_cast<float>(j) * c.y(); };
            if (mergeColumns) {
                AddQuad(vertices, indices, {{columnX(1), a.y()}}, {{columnX(columns - 1) + 1.0f, end.y()}},
                        outlineColor_);
            } else {
                // An axis that is not merged keeps its separate lines, so this mesh alone draws
                // the whole background.
                for (int i = 1; i < columns; ++i)
                    AddQuad(vertices, indices, {{columnX(i), a.y()}}, {{columnX(i) + 1.0f, end.y()}}, outlineColor_);
            }
            if (mergeRows) {
                AddQuad(vertices, indices, {{a.x(), rowY(1)}}, {{end.x(), rowY(rows - 1) + 1.0f}}, outlineColor_);
            } else {
                for (int j = 1; j < rows; ++j)
                    AddQuad(vertices, indices, {{a.x(), rowY(j)}}, {{end.x(), rowY(j) + 1.0f}}, outlineColor_);
            }
            // The frame goes in as well, because DrawBackground draws either mesh but never both.
            addFrame();
            Upload(mergedLineMesh_, vertices, &indices, Mesh::PrimitiveType::Triangles);
        }

        // Labels and cell textures depend on the layout and the data, and they are rebuilt only
        // here, together with the geometry.
        UpdateLabels();
        UpdateCellTextures();
    }
    geometry2DDirty_ = false;
}

// Rebuilds labelText_ from scratch. labelStep_ stays 0 when no labels are placed: no font, a font
// that measures "AA" as zero, or cells far too small.
void ScannerGrid::UpdateLabels()
{
    labelStep_ = 0;
    if (!labelFont_) {
        labelText_.reset();
        return;
    }
    labelText_ = std::make_shared<Text>(labelFont_);
    // The size of "AA" is the yardstick for whether a label fits in a cell. A font that measures
    // zero leaves labelText_ as an empty Text.
    const Vector<float, 2> aa = labelFont_->MeasureText("AA");
    if (!(aa.x() > 0.0f) || !(aa.y() > 0.0f))
        return;
    const Vector<float, 2> a = areaOffset_;
    const Vector<float, 2> s = areaSize_;
    const Vector<float, 2> c = cellSize_;
    // Cells narrower than "AA" get labels on every 5th or 10th line only;
    // far smaller ones none at all.
    const float r = std::min(c.x() / aa.x(), c.y() / aa.y());
    if (r < 0.1f)
        return;
    // For example, cells 6 pixels wide with "AA" 20 pixels wide give r = 0.3, so step is 5. Below
    // 0.25 only every tenth line is labelled, and from 1.5 up every line is.
    const int step = r < 0.25f ? 10 : (r < 1.5f ? 5 : 1);
    labelStep_ = step;
    // Labels below and to the right start floor(font size / 2) pixels past the area's edge.
    const float outside = std::floor(static_cast<float>(labelFontSize_) / 2.0f);
    const Vector<float, 4> white{{1.0f, 1.0f, 1.0f, 1.0f}};
    const auto add = [&](const std::string& text, float left, float top) {
        // Positions are floored so glyphs sit on whole pixels.
        labelText_->Add(text, white, {{std::floor(left), std::floor(top)}}, 0.0f, kUnitScale);
    };
    // The first multiple of step at or after first (negative ones included).
    const auto firstMultiple = [step](std::int64_t first) {
        // For example, first = -7 and step = 5: C++ gives -7 % 5 = -2, so rest = 3 and the result
        // is -7 + 2 = -5.
        const std::int64_t rest = ((first % step) + step) % step;
        return rest == 0 ? first : first + (step - rest);
    };
    const Vector<int, 2> firstCell = GetFirstCell();
    const Vector<int, 2> lastCell = GetLastCell();
    // The loop variable is 64-bit, so x += step cannot overflow when lastCell is near the int
    // limit.
    for (std::int64_t x = firstMultiple(firstCell.x()); x <= lastCell.x(); x += step) {
        const std::string text = GetCellAxisText(static_cast<int>(x), columnMode_);
        if (text.empty())
            continue;
        const Vector<float, 2> size = labelFont_->MeasureText(text);
        // The label is centred on its column: screen column x + cellOffset_.x(), plus half a cell.
        const float left =
            (static_cast<float>(x + cellOffset_.x()) + 0.5f) * c.x() + a.x() - size.x() / 2.0f;
        // The upper copy has its middle margins_.y() / 2 above the area's top edge; the lower copy
        // starts outside below the area.
        add(text, left, a.y() - (size.y() + margins_.y()) / 2.0f);
        add(text, left, a.y() + s.y() + outside);
    }
    for (std::int64_t y = firstMultiple(firstCell.y()); y <= lastCell.y(); y += step) {
        const std::string text = GetCellAxisText(static_cast<int>(y), rowMode_);
        if (text.empty())
            continue;
        const Vector<float, 2> size = labelFont_->MeasureText(text);
        const float top = (static_cast<float>(y + cellOffset_.y()) + 0.5f) * c.y() + a.y() - size.y() / 2.0f;
        // Row labels mirror the column labels: the middle of the left copy is margins_.x() / 2
        // left of the area, and the right copy starts outside to its right.
        add(text, a.x() - (size.x() + margins_.x()) / 2.0f, top);
        add(text, a.x() + s.x() + outside, top);
    }
}

// Runs when either flag is set, because the 3-D planes follow the same layout as the 2-D meshes.
// It clears only the 3-D flag. Draw3D calls it before UpdateGeometry2D, so a 2-D-only change is
// still visible here.
void ScannerGrid::UpdateGeometry3D()
{
    if (!geometry2DDirty_ && !geometry3DDirty_)
        return;
    if (!empty_) {
        const Vector<float, 2> m{{worldMin_.x(), worldMin_.y()}};
        const Vector<float, 2> big{{worldMax_.x(), worldMax_.y()}};
        const int columns = cellCount_.x();
        const int rows = cellCount_.y();
        std::vector<Vertex3D> vertices;
        std::vector<std::uint32_t> indices;
        // The value plane maps 0..1 across the world box, so each texel of the per-cell textures
        // covers one cell, as in the flat view.
        AddQuad(vertices, indices, m, big, kWhiteBytes, {{0.0f, 0.0f}}, {{1.0f, 1.0f}});
        Upload(valuePlane_, vertices, &indices, Mesh::PrimitiveType::Triangles);
        vertices.clear();
        indices.clear();
        const float x0 = static_cast<float>(cellOffset_.x());
        const float y0 = static_cast<float>(cellOffset_.y());
        // The same repeating tile coordinates as the flat cell quad, so grid lines fall on the
        // same scanner cells.
        AddQuad(vertices, indices, m, big, kWhiteBytes, {{-x0 / 5.0f, -y0 / 5.0f}},
                {{(static_cast<float>(columns) - x0) / 5.0f, (static_cast<float>(rows) - y0) / 5.0f}});
        Upload(cellPlane_, vertices, &indices, Mesh::PrimitiveType::Triangles);

        vertices.clear();
        indices.clear();
        const float t = kFrame3D;
        // Frame strips of thickness t outside the box, laid out like the 2-D frame.
        AddQuad(vertices, indices, {{m.x() - t, m.y() - t}}, {{big.x() + t, m.y()}}, markerColor_);
        AddQuad(vertices, indices, {{m.x() - t, big.y()}}, {{big.x() + t, big.y() + t}}, markerColor_);
        AddQuad(vertices, indices, {{m.x() - t, m.y() - t}}, {{m.x(), big.y() + t}}, markerColor_);
        AddQuad(vertices, indices, {{big.x(), m.y() - t}}, {{big.x() + t, big.y() + t}}, markerColor_);
        Upload(frame3D_, vertices, &indices, Mesh::PrimitiveType::Triangles);

        vertices.clear();
        // Interior lines only, kCellMillimetres apart. Each pair of vertices is one segment of the
        // line list.
        for (int i = 1; i < columns; ++i) {
            const float x = m.x() + kCellMillimetres * static_cast<float>(i);
            vertices.push_back({{{x, m.y(), 0.0f}}, outlineColor_, {}});
            vertices.push_back({{{x, big.y(), 0.0f}}, outlineColor_, {}});
        }
        for (int j = 1; j < rows; ++j) {
            const float y = m.y() + kCellMillimetres * static_cast<float>(j);
            vertices.push_back({{{m.x(), y, 0.0f}}, outlineColor_, {}});
            vertices.push_back({{{big.x(), y, 0.0f}}, outlineColor_, {}});
        }
        // Without indices, Upload sets the draw range to the vertex count.
        Upload(lines3D_, vertices, nullptr, Mesh::PrimitiveType::Lines);
    }
    geometry3DDirty_ = false;
}

// A zero, negative or NaN size, or unloaded graphics, draws nothing. Layout comes first because
// the texture and geometry updates read the fields it sets.
bool ScannerGrid::PrepareDraw()
{
    if (!(size_.x() > 0.0f) || !(size_.y() > 0.0f) || !Graphics::IsLoaded())
        return false;
    UpdateLayout();
    UpdateCellTexture();
    UpdateGeometry2D();
    return !empty_;
}

// The texture is set at each draw because UpdateCellTexture may have replaced cellTexture_ during
// PrepareDraw.
void ScannerGrid::DrawCells()
{
    if (!PrepareDraw() || !cellQuad_)
        return;
    cellQuad_->SetTexture(cellTexture_);
    Graphics::DrawMesh(cellQuad_, position_, 0.0f, kUnitScale, kNoOrigin);
}

// One quad is drawn twice with different textures. The value layer goes on top of the state layer.
void ScannerGrid::DrawOverlays()
{
    if (!PrepareDraw() || !overlayQuad_ || !stateTexture_)
        return;
    // A layer of fully transparent texels (every cell free) would blend to
    // the very pixels under it; a software renderer still shades it.
    if (statesShown_) {
        overlayQuad_->SetTexture(stateTexture_);
        Graphics::DrawMesh(overlayQuad_, position_, 0.0f, kUnitScale, kNoOrigin);
    }
    if (valueTexture_) {
        overlayQuad_->SetTexture(valueTexture_);
        Graphics::DrawMesh(overlayQuad_, position_, 0.0f, kUnitScale, kNoOrigin);
    }
}

// The lines and frame of the flat view, drawn in the caller's current colour and blend mode, which
// decide whether the merged mesh may stand in for the full one.
void ScannerGrid::DrawBackground()
{
    if (!PrepareDraw() || !lineMesh_)
        return;
    // Covering is all an opaque line does only when it is drawn opaquely:
    // translucent lines darken once per line, and so need every one.
    const bool opaque = (outlineColor_ >> 24) == 0xFFu && Graphics::GetColor()[3] == 1.0f &&
                        Graphics::GetBlendMode() == Graphics::BlendMode::Alpha;
    // The merged mesh is used only when it exists, that is, when some axis had lines under 0.9
    // pixels apart at the last rebuild.
    const std::shared_ptr<Mesh>& mesh = opaque && mergedLineMesh_ ? mergedLineMesh_ : lineMesh_;
    Graphics::DrawMesh(mesh, position_, 0.0f, kUnitScale, kNoOrigin);
}

// The label colour is multiplied into the current colour and the current colour is restored
// afterwards, so the caller's shadow or white tint applies to the labels.
void ScannerGrid::DrawLabels()
{
    if (!PrepareDraw() || !labelText_)
        return;
    const Vector<float, 4> colour = Graphics::GetColor();
    Graphics::SetColor(Multiply(colour, labelColor_));
    Graphics::DrawText(labelText_, position_, 0.0f, kUnitScale);
    Graphics::SetColor(colour);
}

// The bed plane for the 3-D view. Layout and 3-D geometry are updated before the 2-D geometry so
// that the 3-D update still sees the 2-D flag.
void ScannerGrid::Draw3D()
{
    if (!(size_.x() > 0.0f) || !(size_.y() > 0.0f) || !Graphics::IsLoaded())
        return;
    UpdateLayout();
    UpdateGeometry3D();
    UpdateGeometry2D();
    UpdateCellTexture();
    if (empty_ || !cellPlane_ || !valuePlane_ || !stateTexture_)
        return;
    // Depth is cleared, and only the cell plane draws with the depth test. The frame, overlay
    // planes and lines then draw over it in call order. The test is switched back on for whatever
    // the caller draws next.
    Graphics::ClearDepth();
    Graphics::SetDepthTest(true);
    cellPlane_->SetTexture(cellTexture_);
    Graphics::DrawMesh(cellPlane_, {}, 0.0f, kUnitScale, kNoOrigin);
    Graphics::SetDepthTest(false);
    if (frame3D_)
        Graphics::DrawMesh(frame3D_, {}, 0.0f, kUnitScale, kNoOrigin);
    if (statesShown_) {
        valuePlane_->SetTexture(stateTexture_);
        Graphics::DrawMesh(valuePlane_, {}, 0.0f, kUnitScale, kNoOrigin);
    }
    if (valueTexture_) {
        valuePlane_->SetTexture(valueTexture_);
        Graphics::DrawMesh(valuePlane_, {}, 0.0f, kUnitScale, kNoOrigin);
    }
    if (lines3D_)
        Graphics::DrawMesh(lines3D_, {}, 0.0f, kUnitScale, kNoOrigin);
    Graphics::SetDepthTest(true);
}

// Fills one cell in the current colour. Cells outside the shown grid are skipped.
void ScannerGrid::FillCell(Vector<int, 2> cell)
{
    UpdateLayout();
    if (empty_ || !ContainsCell(cell))
        return;
    Graphics::DrawRectangle(CellToScreen(cell), cellSize_);
}

// Fills the inclusive block between two corners, in either order. For example, a = (5, 2) and b =
// (3, 4) give low (3, 2) and high (5, 4); the rectangle runs from the corner of cell (3, 2) to
// that of (6, 5), which is 3 × 3 cells.
void ScannerGrid::DrawCellRange(Vector<int, 2> a, Vector<int, 2> b)
{
    UpdateLayout();
    if (empty_)
        return;
    const Vector<int, 2> low = ClampCell({{std::min(a.x(), b.x()), std::min(a.y(), b.y())}});
    const Vector<int, 2> high = ClampCell({{std::max(a.x(), b.x()), std::max(a.y(), b.y())}});
    const Vector<float, 2> from = CellToScreen(low);
    const Vector<float, 2> to = CellToScreen(high.As<float>() + Vector<float, 2>{{1.0f, 1.0f}});
    Graphics::DrawRectangle(from, to - from);
}

// Draws a crosshair through the cell: its full row across the area, then its full column, both in
// the current colour, so the cell itself is covered twice.
void ScannerGrid::DrawCellOutline(Vector<int, 2> cell)
{
    UpdateLayout();
    if (empty_ || !ContainsCell(cell))
        return;
    const Vector<float, 2> corner = CellToScreen(cell);
    const Vector<float, 2> area = position_ + areaOffset_;
    Graphics::DrawRectangle({{area.x(), corner.y()}}, {{areaSize_.x(), cellSize_.y()}});
    Graphics::DrawRectangle({{corner.x(), area.y()}}, {{cellSize_.x(), areaSize_.y()}});
}

// Fills a rectangle given in fractional cell coordinates; a negative size is turned around. Both
// ends pass through ClampCellF before conversion to screen space.
void ScannerGrid::DrawArea(Vector<float, 2> position, Vector<float, 2> size)
{
    UpdateLayout();
    if (empty_)
        return;
    const Vector<float, 2> end = position + size;
    const Vector<float, 2> low =
        ClampCellF({{std::min(position.x(), end.x()), std::min(position.y(), end.y())}});
    const Vector<float, 2> high =
        ClampCellF({{std::max(position.x(), end.x()), std::max(position.y(), end.y())}});
    const Vector<float, 2> from = CellToScreen(low);
    const Vector<float, 2> to = CellToScreen(high);
    Graphics::DrawRectangle(from, to - from);
}

} // namespace qel
