#pragma once

#include "SDX/Base/Error.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Base/Serialization.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A width x height grid of cells stored row after row (index = column +
// row x width): the cell grids of the robot arms, where each 16-bit cell is
// either off (-32768) or the scan height of that cell in millimetres.
//
// Stored form inside a parameter body: width and height as int32, then the
// cells as little-endian values; 8 zero bytes for an empty grid. Files
// before format version 10 carry no grid of this form.
template <typename Cell>
class GridData {
public:
    GridData() = default;
    GridData(std::int32_t width, std::int32_t height, Cell fill) { Resize(width, height, fill); }

    // New size with every cell set to fill; both 0 releases the storage.
    // Callers pass sizes of at least 0.
    void Resize(std::int32_t width, std::int32_t height, Cell fill)
    {
        Verify(width >= 0 && height >= 0, "Grid size must not be negative");
        width_ = width;
        height_ = height;
        std::vector<Cell> cells;
        if (width != 0 || height != 0)
            cells.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
        cells_ = std::move(cells);
    }

    void Fill(Cell value)
    {
        for (auto& cell : cells_)
            cell = value;
    }

    std::int32_t GetWidth() const noexcept { return width_; }
    std::int32_t GetHeight() const noexcept { return height_; }
    std::size_t GetCellCount() const noexcept { return cells_.size(); }
    bool Contains(std::int32_t column, std::int32_t row) const noexcept
    {
        return column >= 0 && row >= 0 && column < width_ && row < height_;
    }

    // Cells by position; the position must lie inside the grid.
    Cell& At(std::int32_t column, std::int32_t row) { return cells_[Index(column, row)]; }
    const Cell& At(std::int32_t column, std::int32_t row) const { return cells_[Index(column, row)]; }

    const std::vector<Cell>& GetCells() const noexcept { return cells_; }

    void Serialize(std::string& out) const
    {
        SerializeValue(out, width_);
        SerializeValue(out, height_);
        out.reserve(out.size() + cells_.size() * sizeof(Cell));
        for (const Cell cell : cells_)
            SerializeValue(out, cell);
    }

    // Reads a stored grid. The size is checked before anything is allocated:
    // a negative width or height is rejected, and the cells must be present
    // in full (the product cannot overflow in 64 bits).
    void Deserialize(std::string_view& in, const SerializeInfo& info)
    {
        if (info.version < fileversion::kGridVersion)
            throw Error("Project format is outdated");
        const auto width = ViewDeserializeValue<std::int32_t>(in);
        const auto height = ViewDeserializeValue<std::int32_t>(in);
        if (width < 0 || height < 0)
            throw Error("Invalid grid size " + std::to_string(width) + " x " + std::to_string(height));
        const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        VerifyInput(count <= in.size() / sizeof(Cell), detail::kDeserializationError);
        Resize(width, height, Cell{});
        for (auto& cell : cells_)
            cell = ViewDeserializeValue<Cell>(in);
    }

    friend bool operator==(const GridData&, const GridData&) = default;

private:
    std::size_t Index(std::int32_t column, std::int32_t row) const noexcept
    {
        return static_cast<std::size_t>(column) + static_cast<std::size_t>(row) * static_cast<std::size_t>(width_);
    }

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<Cell> cells_;
};

} // namespace qel
