#include "SDX/Graphics/Plot/ScannerGrid.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Graphics/EngineState.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel {

namespace {

constexpr Vector<float, 4> kGridLineColour{{0.94f, 0.5f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kWhite{{1.0f, 1.0f, 1.0f, 1.0f}};
constexpr Vector<float, 4> kBlack{{0.0f, 0.0f, 0.0f, 1.0f}};
constexpr Vector<float, 4> kTransparent{{0.0f, 0.0f, 0.0f, 0.0f}};
constexpr std::uint32_t kGreyBytes = 127u | (127u << 8) | (127u << 16) | (255u << 24);

constexpr unsigned char StateByte(ScannerGrid::CellState state) noexcept
{
    return static_cast<unsigned char>(state);
}

} // namespace

ScannerGrid::ScannerGrid()
{
    SetDefaultColors();
}

ScannerGrid::~ScannerGrid() = default;

void ScannerGrid::SetDefaultColors() noexcept
{
    gridLineColor_ = Graphics::PackColor(kGridLineColour);
    cellColor_ = Graphics::PackColor(kWhite);
    outlineColor_ = Graphics::PackColor(kBlack);
    markerColor_ = Graphics::PackColor(kBlack);
}

void ScannerGrid::SetPosition(float x, float y) noexcept
{
    position_ = {{x, y}};
}

void ScannerGrid::SetSize(Vector<float, 2> size) noexcept
{
    const Vector<float, 2> rounded{{std::floor(size.x()), std::floor(size.y())}};
    if (rounded == size_)
        return;
    size_ = rounded;
    layoutDirty_ = true;
    MarkGeometryDirty();
}

void ScannerGrid::SetLabelFontSize(unsigned size) noexcept
{
    if (size == labelFontSize_)
        return;
    labelFontSize_ = size;
    layoutDirty_ = true;
    MarkGeometryDirty();
}

void ScannerGrid::SetLabelModes(LabelMode columns, LabelMode rows) noexcept
{
    if (columns == columnMode_ && rows == rowMode_)
        return;
    columnMode_ = columns;
    rowMode_ = rows;
    MarkGeometryDirty();
}

void ScannerGrid::SetGridLineColor(Vector<float, 4> colour) noexcept
{
    gridLineColor_ = Graphics::PackColor(colour);
    cellTextureDirty_ = true;
}

void ScannerGrid::SetCellColor(Vector<float, 4> colour) noexcept
{
    cellColor_ = Graphics::PackColor(colour);
    cellTextureDirty_ = true;
}

void ScannerGrid::SetOutlineColor(Vector<float, 4> colour) noexcept
{
    outlineColor_ = Graphics::PackColor(colour);
    MarkGeometryDirty();
}

void ScannerGrid::SetMarkerColor(Vector<float, 4> colour) noexcept
{
    markerColor_ = Graphics::PackColor(colour);
    MarkGeometryDirty();
}

bool ScannerGrid::SetCellOffset(int x0, int y0)
{
    if (std::abs(static_cast<std::int64_t>(x0)) > kMaxFirstCell ||
        std::abs(static_cast<std::int64_t>(y0)) > kMaxFirstCell) {
        LogError("Scanner grid: first cell ({}, {}) is out of range", -static_cast<std::int64_t>(x0),
                 -static_cast<std::int64_t>(y0));
        return false;
    }
    const Vector<int, 2> offset{{x0, y0}};
    if (offset != cellOffset_) {
        cellOffset_ = offset;
        MarkGeometryDirty();
    }
    return true;
}

bool ScannerGrid::SetCellCount(int columns, int rows)
{
    if (columns < 0 || rows < 0 || columns > kMaxCells || rows > kMaxCells) {
        LogError("Scanner grid: {} x {} cells is not a valid grid size (0 to {} each way)", columns, rows, kMaxCells);
        return false;
    }
    const Vector<int, 2> count{{columns, rows}};
    if (count == cellCount_)
        return true;
    cellCount_ = count;
    states_.Resize(columns, rows, StateByte(CellState::Free));
    if (values_)
        values_->Resize(columns, rows, kNoValue);
    layoutDirty_ = true;
    MarkGeometryDirty();
    return true;
}

bool ScannerGrid::SetLayout(int type, Vector<int, 2> firstCell, Vector<int, 2> cellCount)
{
    // Check both parts of the area before changing either, so that a refused
    // area leaves the grid exactly as it was.
    const auto outOfRange = [](int first) { return std::abs(static_cast<std::int64_t>(first)) > kMaxFirstCell; };
    if (outOfRange(firstCell.x()) || outOfRange(firstCell.y())) {
        LogError("Scanner grid: first cell ({}, {}) is out of range", firstCell.x(), firstCell.y());
        return false;
    }
    if (!SetCellCount(cellCount.x(), cellCount.y()))
        return false;
    SetCellOffset(-firstCell.x(), -firstCell.y());
    ApplyLayout(type, true);
    return true;
}

void ScannerGrid::SetScannerType(int type)
{
    switch (type) {
    case 2:
        SetLayout(type, {{-45, -15}}, {{91, 45}});
        break;
    case 4:
        SetLayout(type, {{0, 0}}, {{121, 41}});
        break;
    case 5:
        SetLayout(type, {{-60, -40}}, {{121, 54}});
        break;
    default:
        SetLayout(type, {{0, 0}}, {{42, 29}});
        break;
    }
}

void ScannerGrid::SetLayout91x45()
{
    SetCellCount(91, 45);
    SetCellOffset(45, 15);
    ApplyLayout(2, false);
}

void ScannerGrid::SetLayout121x54()
{
    SetLayout(5, {{-60, -40}}, {{121, 54}});
}

void ScannerGrid::SetLayout121x41()
{
    SetLayout(4, {{0, 0}}, {{121, 41}});
}

void ScannerGrid::SetLayout42x29()
{
    SetLayout(1, {{0, 0}}, {{42, 29}});
}

void ScannerGrid::ApplyLayout(int type, bool freeUnreachable)
{
    const int x0 = cellOffset_.x();
    const int y0 = cellOffset_.y();
    const auto createValues = [this] {
        values_.emplace(cellCount_.x(), cellCount_.y(), kNoValue);
    };
    switch (type) {
    case 1:
        FreeUnreachable();
        values_.reset();
        columnMode_ = LabelMode::Letter;
        rowMode_ = LabelMode::Number;
        break;
    case 2:
        if (freeUnreachable)
            FreeUnreachable();
        MarkRing({{x0, y0 - 15}}, 44.0f, 15.0f);
        FillRectangle({{std::int64_t{x0} - 10, std::int64_t{y0} - 15}}, {{21, 11}}, CellState::Blocked);
        createValues();
        columnMode_ = rowMode_ = LabelMode::Coordinate;
        break;
    case 3:
        FreeUnreachable();
        createValues();
        columnMode_ = rowMode_ = LabelMode::Number;
        break;
    case 4:
        FillRectangle({{0, 0}}, {{std::int64_t{x0} + 121, std::int64_t{y0} + 5}}, CellState::Unreachable);
        FillRectangle({{x0, std::int64_t{y0} + 27}}, {{121, 15}}, CellState::Unreachable);
        createValues();
        columnMode_ = rowMode_ = LabelMode::Coordinate;
        break;
    case 5:
        MarkRing({{x0, y0 - 44}}, 58.0f, 29.0f);
        FillRectangle({{std::int64_t{x0} - 18, std::int64_t{y0} - 59}}, {{32, 27}}, CellState::Blocked);
        createValues();
        columnMode_ = rowMode_ = LabelMode::Coordinate;
        break;
    default:
        break;
    }
    if (type == 3) {
        gridLineColor_ = Graphics::PackColor(kTransparent);
        cellColor_ = Graphics::PackColor(kTransparent);
        outlineColor_ = kGreyBytes;
        markerColor_ = kGreyBytes;
    } else if (type >= 1 && type <= 5) {
        SetDefaultColors();
    }
    cellTextureDirty_ = true;
    MarkGeometryDirty();
}

void ScannerGrid::FreeUnreachable() noexcept
{
    for (int row = 0; row < states_.GetHeight(); ++row)
        for (int column = 0; column < states_.GetWidth(); ++column) {
            auto& state = states_.At(column, row);
            if (state == StateByte(CellState::Unreachable))
                state = StateByte(CellState::Free);
        }
}

void ScannerGrid::MarkRing(Vector<int, 2> centre, float outer, float inner) noexcept
{
    for (int row = 0; row < states_.GetHeight(); ++row)
        for (int column = 0; column < states_.GetWidth(); ++column) {
            const auto dx = static_cast<float>(column - centre.x());
            const auto dy = static_cast<float>(row - centre.y());
            const float distance = std::sqrt(dx * dx + dy * dy);
            if (distance >= outer || distance < inner)
                states_.At(column, row) = StateByte(CellState::Unreachable);
        }
}

void ScannerGrid::FillRectangle(Vector<std::int64_t, 2> index, Vector<std::int64_t, 2> size, CellState state) noexcept
{
    const std::int64_t left = std::max<std::int64_t>(index.x(), 0);
    const std::int64_t top = std::max<std::int64_t>(index.y(), 0);
    const std::int64_t right = std::min<std::int64_t>(index.x() + size.x(), states_.GetWidth());
    const std::int64_t bottom = std::min<std::int64_t>(index.y() + size.y(), states_.GetHeight());
    for (std::int64_t row = top; row < bottom; ++row)
        for (std::int64_t column = left; column < right; ++column)
            states_.At(static_cast<std::int32_t>(column), static_cast<std::int32_t>(row)) = StateByte(state);
}

Vector<int, 2> ScannerGrid::GetLastCell() const noexcept
{
    return {{cellCount_.x() - cellOffset_.x() - 1, cellCount_.y() - cellOffset_.y() - 1}};
}

bool ScannerGrid::IndexOf(Vector<int, 2> cell, Vector<int, 2>& index) const noexcept
{
    const std::int64_t x = std::int64_t{cell.x()} + cellOffset_.x();
    const std::int64_t y = std::int64_t{cell.y()} + cellOffset_.y();
    if (x < 0 || y < 0 || x >= cellCount_.x() || y >= cellCount_.y())
        return false;
    index = {{static_cast<int>(x), static_cast<int>(y)}};
    return true;
}

bool ScannerGrid::ContainsCell(Vector<int, 2> cell) const noexcept
{
    Vector<int, 2> index;
    return IndexOf(cell, index);
}

Vector<int, 2> ScannerGrid::ClampCell(Vector<int, 2> cell) const noexcept
{
    const Vector<int, 2> first = GetFirstCell();
    // An empty grid has no last cell: everything clamps to the first.
    const Vector<int, 2> last{{std::max(GetLastCell().x(), first.x()), std::max(GetLastCell().y(), first.y())}};
    return {{std::clamp(cell.x(), first.x(), last.x()), std::clamp(cell.y(), first.y(), last.y())}};
}

Vector<float, 2> ScannerGrid::ClampCellF(Vector<float, 2> cell) const noexcept
{
    const Vector<float, 2> first = GetFirstCell().As<float>();
    const Vector<float, 2> end = first + cellCount_.As<float>();
    // NaN stays out of the rectangle: std::clamp would pass it through.
    const auto clamp = [](float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; };
    return {{clamp(cell.x(), first.x(), end.x()), clamp(cell.y(), first.y(), end.y())}};
}

short ScannerGrid::GetCellValue(Vector<int, 2> cell) const noexcept
{
    Vector<int, 2> index;
    if (!values_ || !IndexOf(cell, index))
        return kNoValue;
    return values_->At(index.x(), index.y());
}

void ScannerGrid::SetCellValue(Vector<int, 2> cell, short value) noexcept
{
    Vector<int, 2> index;
    if (!values_ || !IndexOf(cell, index))
        return;
    values_->At(index.x(), index.y()) = value;
    MarkGeometryDirty();
}

template <typename Visit>
void ScannerGrid::ForEachIndexIn(Vector<int, 2> firstCell, Vector<int, 2> size, Visit&& visit) const
{
    const std::int64_t left = std::max<std::int64_t>(std::int64_t{firstCell.x()} + cellOffset_.x(), 0);
    const std::int64_t top = std::max<std::int64_t>(std::int64_t{firstCell.y()} + cellOffset_.y(), 0);
    const std::int64_t right =
        std::min<std::int64_t>(std::int64_t{firstCell.x()} + cellOffset_.x() + size.x(), cellCount_.x());
    const std::int64_t bottom =
        std::min<std::int64_t>(std::int64_t{firstCell.y()} + cellOffset_.y() + size.y(), cellCount_.y());
    for (std::int64_t row = top; row < bottom; ++row)
        for (std::int64_t column = left; column < right; ++column)
            visit(static_cast<std::int32_t>(column), static_cast<std::int32_t>(row));
}

void ScannerGrid::SetCellValues(Vector<int, 2> firstCell, Vector<int, 2> size, short value) noexcept
{
    if (!values_)
        return;
    ForEachIndexIn(firstCell, size, [&](std::int32_t c, std::int32_t r) {
        if (states_.At(c, r) == StateByte(CellState::Free))
            values_->At(c, r) = value;
    });
    MarkGeometryDirty();
}

void ScannerGrid::SetValueOfDisabledCells(short value) noexcept
{
    if (!values_)
        return;
    for (int row = 0; row < cellCount_.y(); ++row)
        for (int column = 0; column < cellCount_.x(); ++column)
            if (states_.At(column, row) == StateByte(CellState::Free))
                values_->At(column, row) = value;
    MarkGeometryDirty();
}

ScannerGrid::CellState ScannerGrid::GetCellState(Vector<int, 2> cell) const noexcept
{
    Vector<int, 2> index;
    if (!IndexOf(cell, index))
        return CellState::Free;
    return static_cast<CellState>(states_.At(index.x(), index.y()));
}

void ScannerGrid::SetCellState(Vector<int, 2> cell, CellState state) noexcept
{
    Vector<int, 2> index;
    if (values_ || !IndexOf(cell, index))
        return;
    states_.At(index.x(), index.y()) = StateByte(state);
    MarkGeometryDirty();
}

void ScannerGrid::SetCellStates(Vector<int, 2> firstCell, Vector<int, 2> size, bool selected) noexcept
{
    if (values_)
        return;
    const unsigned char from = StateByte(selected ? CellState::Free : CellState::Selected);
    const unsigned char to = StateByte(selected ? CellState::Selected : CellState::Free);
    ForEachIndexIn(firstCell, size, [&](std::int32_t c, std::int32_t r) {
        auto& state = states_.At(c, r);
        if (state == from)
            state = to;
    });
    MarkGeometryDirty();
}

void ScannerGrid::ResetCells(bool flag) noexcept
{
    if (values_) {
        values_->Fill(flag ? short{0} : kNoValue);
    } else {
        const unsigned char from = StateByte(flag ? CellState::Free : CellState::Selected);
        const unsigned char to = StateByte(flag ? CellState::Selected : CellState::Free);
        for (int row = 0; row < states_.GetHeight(); ++row)
            for (int column = 0; column < states_.GetWidth(); ++column) {
                auto& state = states_.At(column, row);
                if (state == from)
                    state = to;
            }
    }
    MarkGeometryDirty();
}

std::string ScannerGrid::GetCellAxisText(int coordinate, LabelMode mode)
{
    switch (mode) {
    case LabelMode::Number:
        return coordinate < 0 ? std::string() : std::to_string(std::int64_t{coordinate} + 1);
    case LabelMode::Letter: {
        if (coordinate < 0)
            return {};
        // Bijective base 26: 1 is "A", 26 "Z", 27 "AA".
        std::string text;
        for (std::int64_t n = std::int64_t{coordinate} + 1; n > 0; n = (n - 1) / 26)
            text.insert(text.begin(), static_cast<char>('A' + (n - 1) % 26));
        return text;
    }
    case LabelMode::Coordinate:
    default:
        return std::to_string(coordinate);
    }
}

std::string ScannerGrid::GetCellName(Vector<int, 2> cell) const
{
    const std::string column = GetCellAxisText(cell.x(), columnMode_);
    const std::string row = GetCellAxisText(cell.y(), rowMode_);
    if ((columnMode_ == LabelMode::Letter) != (rowMode_ == LabelMode::Letter))
        return fmt::format("{}{}", column, row);
    return fmt::format("[{},{}]", column, row);
}

Vector<float, 2> ScannerGrid::CellsToMetres(Vector<float, 2> cells) noexcept
{
    return cells * kCellMetres;
}

Vector<float, 2> ScannerGrid::MetresToScreen(Vector<float, 2> metres)
{
    return CellToScreen(metres * kCellsPerMetre);
}

Vector<float, 2> ScannerGrid::CellToScreen(Vector<float, 2> cell)
{
    UpdateLayout();
    return position_ + areaOffset_ + Multiply(cell + cellOffset_.As<float>(), cellSize_);
}

Vector<float, 2> ScannerGrid::CellToScreen(Vector<int, 2> cell)
{
    return CellToScreen(cell.As<float>());
}

Vector<float, 2> ScannerGrid::ScreenToCellF(Vector<float, 2> point)
{
    UpdateLayout();
    const Vector<float, 2> local = point - position_ - areaOffset_;
    return Vector<float, 2>{{local.x() / cellSize_.x(), local.y() / cellSize_.y()}} - cellOffset_.As<float>();
}

Vector<int, 2> ScannerGrid::ScreenToCell(Vector<float, 2> point)
{
    const Vector<float, 2> cell = ScreenToCellF(point);
    // Far outside the int range (or NaN) there is no cell to name: such
    // points map to the most distant representable one.
    const auto toInt = [](float v) {
        const float f = std::floor(v);
        if (!(f > -2147483520.0f))
            return std::numeric_limits<int>::min();
        if (f > 2147483520.0f)
            return std::numeric_limits<int>::max();
        return static_cast<int>(f);
    };
    return {{toInt(cell.x()), toInt(cell.y())}};
}

Vector<float, 2> ScannerGrid::GetCellSize()
{
    UpdateLayout();
    return cellSize_;
}

Vector<float, 2> ScannerGrid::GetCellAreaSize()
{
    UpdateLayout();
    return areaSize_;
}

Vector<float, 2> ScannerGrid::GetCellAreaPosition()
{
    UpdateLayout();
    return position_ + areaOffset_;
}

Vector<float, 2> ScannerGrid::GetLabelMargins()
{
    UpdateLayout();
    return margins_;
}

bool ScannerGrid::IsEmpty()
{
    UpdateLayout();
    return empty_;
}

Vector<float, 3> ScannerGrid::GetWorldOrigin() const noexcept
{
    return {{-static_cast<float>(cellCount_.x()) * 3.75f, -static_cast<float>(cellCount_.y()) * 3.75f, 0.0f}};
}

Vector<float, 3> ScannerGrid::GetWorldSize() const noexcept
{
    return {{static_cast<float>(cellCount_.x()) * 3.75f, static_cast<float>(cellCount_.y()) * 3.75f, 0.0f}};
}

Vector<float, 3> ScannerGrid::GetWorldPosition(Vector<float, 3> metres) const noexcept
{
    const Vector<float, 3> origin = GetWorldOrigin();
    return {{origin.x() + (static_cast<float>(cellOffset_.x()) * 7.5f + metres.x() * 1000.0f),
             origin.y() + (static_cast<float>(cellOffset_.y()) * 7.5f + metres.y() * 1000.0f), 0.0f}};
}

void ScannerGrid::UpdateLayout()
{
    if (!layoutDirty_)
        return;
    // The label font: a new size drops the laid-out labels (the 2-D geometry
    // lays them out again). Fonts live in OpenGL textures: before the engine
    // is loaded the layout goes without one and is redone on the next query.
    bool waitingForFont = false;
    if (labelFontSize_ > 0) {
        if (!labelFont_ || labelFont_->GetSize() != static_cast<float>(labelFontSize_)) {
            labelText_.reset();
            if (Graphics::IsLoaded())
                labelFont_ = Font::Get("ARIALNB", labelFontSize_);
            else
                waitingForFont = true;
        }
    } else {
        labelFont_.reset();
        labelText_.reset();
    }
    const float half = std::floor(static_cast<float>(labelFontSize_) / 2.0f);
    if (labelFont_ && !waitingForFont) {
        const Vector<float, 2> aa = labelFont_->MeasureText("AA");
        margins_ = {{2.0f * half + aa.x(), 2.0f * half + aa.y()}};
    } else {
        margins_ = {{half, half}};
    }

    const float w = size_.x() - 2.0f * margins_.x();
    const float h = size_.y() - 2.0f * margins_.y();
    const int columns = cellCount_.x();
    const int rows = cellCount_.y();
    // NaN room (a NaN size) counts as no room.
    if (!(w > 0.0f) || !(h > 0.0f) || columns <= 0 || rows <= 0) {
        areaSize_ = {};
        areaOffset_ = {};
        worldMin_ = {};
        worldMax_ = {};
        cellSize_ = {{1.0f, 1.0f}};
        empty_ = true;
    } else {
        // Keep the grid's aspect: fill the height when the room is wider than
        // the grid, else the width. Products before quotients keep whole
        // results whole (420 x 29 / 42 is exactly 290).
        const double c = columns;
        const double r = rows;
        Vector<float, 2> area;
        if (static_cast<double>(w) / h >= c / r)
            area = {{static_cast<float>(std::floor(h * c / r)), std::floor(h)}};
        else
            area = {{std::floor(w), static_cast<float>(std::floor(w * r / c))}};
        areaSize_ = area;
        areaOffset_ = {{std::floor((size_.x() - area.x()) / 2.0f), std::floor((size_.y() - area.y()) / 2.0f)}};
        cellSize_ = {{area.x() / static_cast<float>(columns), area.y() / static_cast<float>(rows)}};
        worldMin_ = GetWorldOrigin();
        worldMax_ = GetWorldSize();
        empty_ = false;
    }
    layoutDirty_ = waitingForFont;
}

} // namespace qel
