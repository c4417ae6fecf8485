#pragma once

#include "SDX/Base/Vector.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qel {

// Probe corrections in dB, measured at a set of key frequencies over a grid of
// 7.5 mm cells of the scanner bed, read from a compensation file (".cor").
// The processors add the correction of the probe's cell at the measured
// frequency to every level they draw.
//
// File layout (little-endian, no padding):
//   0   10  "CORRECTION" (no terminator)
//   10   4  reserved, not read
//   14   4  width: cells along x, int32, 0..200
//   18   4  height: cells along y, int32, 0..200
//   22   4  count: key frequencies, int32, 0..1000
//   26      count records of [key frequency: double, Hz][C corrections: float, dB]
// where C = width * height, or 1 when that is 0; cell (x, y) is at index
// x + width * y of its record. Bytes after the last record are ignored.
//
// Careful: files in the field were written by the measuring station's own
// tools; the layout, the limits and the two error texts are what users and
// those tools rely on. Every count in a file is untrusted and is checked
// against the bytes present before anything is allocated.
//
// A table is made by Load and only read afterwards, so any number of threads
// may read it at once. It can be moved (the source is left without keys) but
// not copied: processors and scan data keep plain pointers to the tables that
// the application holds for the whole run.
class CompensationTable final {
public:
    // Edge of one cell in metres, in both directions.
    static constexpr float kCellSize = 0.0075f;
    static constexpr std::int32_t kMaxCells = 200; // per axis
    static constexpr std::int32_t kMaxKeys = 1000;
    static constexpr std::size_t kHeaderSize = 26;

    // Parses a whole compensation file. Throws std::runtime_error "Tried to
    // load an invalid compensation file" when it does not start with
    // "CORRECTION" (or holds nothing more), and "The correction file was
    // corrupted." when the header or the records do not fit, or when a key
    // frequency or a correction is not a finite number (NaN, infinity).
    static CompensationTable Load(std::string_view bytes);

    CompensationTable(CompensationTable&& other) noexcept;
    CompensationTable& operator=(CompensationTable&& other) noexcept;
    CompensationTable(const CompensationTable&) = delete;
    CompensationTable& operator=(const CompensationTable&) = delete;
    ~CompensationTable() = default;

    // Correction in dB at a frequency (Hz) for a cell: linear between the two
    // keys around the frequency, the first or last grid outside the keys; the
    // cell is clamped into the grid. A table without keys corrects nothing (0).
    float Interpolate(double frequency, int x, int y) const noexcept;
    // Interpolate at the cell of a bed position (x, y) in metres.
    float ValueAt(double frequency, const Vector<float, 2>& position) const noexcept;

    // The cell of a coordinate in metres: the quotient by the cell edge in
    // single precision, truncated toward zero (so cell 0 spans -7.5..7.5 mm).
    // Coordinates beyond the int range (or NaN, which counts as 0) are
    // clamped instead of overflowing the conversion.
    static int CellOf(float coordinate) noexcept;

    std::int32_t GetCount() const noexcept { return count_; }
    std::int32_t GetWidth() const noexcept { return width_; }
    std::int32_t GetHeight() const noexcept { return height_; }
    std::int32_t GetCellsPerKey() const noexcept { return cellsPerKey_; }
    std::span<const double> GetKeys() const noexcept { return {keys_, static_cast<std::size_t>(count_)}; }
    // The corrections of key k, GetCellsPerKey() values.
    std::span<const float> GetGrid(std::int32_t k) const noexcept;

private:
    CompensationTable() noexcept = default;

    std::size_t CellIndex(int x, int y) const noexcept;

    // One block: the keys, then every grid in file order.
    std::unique_ptr<std::byte[]> storage_;
    const double* keys_ = nullptr;
    const float* corrections_ = nullptr;
    std::int32_t count_ = 0;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t cellsPerKey_ = 0;
    // Keys in non-decreasing order allow a binary search for the interval.
    bool ascending_ = true;
};

// Where processors find a compensation table by its name: the application's
// services answer from the tables loaded at start-up, tests from their own.
// Lookups may come from any thread at any time.
class ICompensationSource {
public:
    // The table of exactly that name, or null.
    virtual const CompensationTable* FindCompensation(std::string_view name) const = 0;

protected:
    ICompensationSource() = default;
    ICompensationSource(const ICompensationSource&) = default;
    ICompensationSource& operator=(const ICompensationSource&) = default;
    ~ICompensationSource() = default;
};

// Correction curves over a frequency axis, per cell, in front of one
// processor: each cell is interpolated once per axis however many sweeps fold
// into it. Used by one thread (the processor's worker); the processor re-aims
// it whenever the table or the axis it needs changes.
class CompensationCache final {
public:
    using Curve = std::vector<float>;

    // Each of these forgets every cached curve (references handed out by Get
    // become invalid).
    void SetTable(const CompensationTable* table);
    void SetAxis(double start, double step, std::uint64_t count);
    // An axis of the single point at frequency.
    void SetFrequency(double frequency);
    // No table.
    void Clear();

    const CompensationTable* GetTable() const noexcept { return table_; }

    // The curve of a cell: point i is the correction at start + i * step.
    // Throws std::runtime_error "compensation cache is not valid." without a
    // table.
    const Curve& Get(int x, int y);
    const Curve& GetAt(float x, float y);
    const Curve& GetOrigin();

private:
    const CompensationTable* table_ = nullptr;
    double axisStart_ = 10000000.0;
    double axisStep_ = 10000000.0;
    std::uint64_t axisCount_ = 11;
    // Keyed by the cell's (x, y) packed into 64 bits; node-based, so curve
    // references stay valid while other cells are added.
    std::unordered_map<std::uint64_t, Curve> curves_;
};

} // namespace qel
