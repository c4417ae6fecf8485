#include "SDX/App/Data/CompensationTable.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace qel {
namespace {

// The file's numbers are copied as they stand.
static_assert(std::endian::native == std::endian::little);

constexpr std::string_view kMagic = "CORRECTION";
constexpr std::size_t kWidthOffset = 14;
constexpr std::size_t kHeightOffset = 18;
constexpr std::size_t kCountOffset = 22;

[[noreturn]] void ThrowCorrupted()
{
    throw std::runtime_error("The correction file was corrupted.");
}

std::int32_t ReadInt32(std::string_view bytes, std::size_t offset)
{
    std::int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

} // namespace

CompensationTable CompensationTable::Load(std::string_view bytes)
{
    if (bytes.size() <= kMagic.size() || bytes.substr(0, kMagic.size()) != kMagic)
        throw std::runtime_error("Tried to load an invalid compensation file");
    if (bytes.size() < kHeaderSize)
        ThrowCorrupted();

    const std::int32_t width = ReadInt32(bytes, kWidthOffset);
    const std::int32_t height = ReadInt32(bytes, kHeightOffset);
    if (width < 0 || width > kMaxCells || height < 0 || height > kMaxCells)
        ThrowCorrupted();
    const std::int32_t cells = width * height == 0 ? 1 : width * height;
    const std::int32_t count = ReadInt32(bytes, kCountOffset);
    if (count < 0 || count > kMaxKeys)
        ThrowCorrupted();

    // Every record must be present before anything is allocated; the division
    // keeps the comparison free of overflow whatever the header says.
    const std::size_t gridBytes = sizeof(float) * static_cast<std::size_t>(cells);
    const std::size_t recordBytes = sizeof(double) + gridBytes;
    const auto keys = static_cast<std::size_t>(count);
    if ((bytes.size() - kHeaderSize) / recordBytes < keys)
        ThrowCorrupted();

    CompensationTable table;
    table.width_ = width;
    table.height_ = height;
    table.cellsPerKey_ = cells;
    if (keys == 0)
        return table;

    // Keys first (8-byte aligned at the block's start), then the grids; the
    // copies create the doubles and floats in the byte block.
    const std::size_t keyBytes = sizeof(double) * keys;
    table.storage_ = std::make_unique_for_overwrite<std::byte[]>(keyBytes + gridBytes * keys);
    std::byte* const block = table.storage_.get();
    const char* record = bytes.data() + kHeaderSize;
    for (std::size_t k = 0; k < keys; ++k, record += recordBytes) {
        std::memcpy(block + sizeof(double) * k, record, sizeof(double));
        std::memcpy(block + keyBytes + gridBytes * k, record + sizeof(double), gridBytes);
    }
    table.keys_ = std::launder(reinterpret_cast<const double*>(block));
    table.corrections_ = std::launder(reinterpret_cast<const float*>(block + keyBytes));
    // A NaN or an infinity is no measurement: added to a level it would make
    // every view of that probe show nothing, without a word why.
    const auto finite = [](auto value) { return std::isfinite(value); };
    if (!std::all_of(table.keys_, table.keys_ + keys, finite) ||
        !std::all_of(table.corrections_, table.corrections_ + keys * static_cast<std::size_t>(cells), finite))
        ThrowCorrupted();
    table.count_ = count;
    for (std::size_t k = 1; k < keys && table.ascending_; ++k)
        table.ascending_ = table.keys_[k] >= table.keys_[k - 1];
    return table;
}

CompensationTable::CompensationTable(CompensationTable&& other) noexcept
    : storage_(std::move(other.storage_)),
      keys_(std::exchange(other.keys_, nullptr)),
      corrections_(std::exchange(other.corrections_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      cellsPerKey_(std::exchange(other.cellsPerKey_, 0)),
      ascending_(std::exchange(other.ascending_, true))
{
}

CompensationTable& CompensationTable::operator=(CompensationTable&& other) noexcept
{
    if (this != &other) {
        storage_ = std::move(other.storage_);
        keys_ = std::exchange(other.keys_, nullptr);
        corrections_ = std::exchange(other.corrections_, nullptr);
        count_ = std::exchange(other.count_, 0);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        cellsPerKey_ = std::exchange(other.cellsPerKey_, 0);
        ascending_ = std::exchange(other.ascending_, true);
    }
    return *this;
}

std::span<const float> CompensationTable::GetGrid(std::int32_t k) const noexcept
{
    if (k < 0 || k >= count_)
        return {};
    const auto cells = static_cast<std::size_t>(cellsPerKey_);
    return {corrections_ + cells * static_cast<std::size_t>(k), cells};
}

std::size_t CompensationTable::CellIndex(int x, int y) const noexcept
{
    if (width_ == 0 || height_ == 0)
        return 0;
    const auto column = static_cast<std::size_t>(std::clamp(x, 0, width_ - 1));
    const auto row = static_cast<std::size_t>(std::clamp(y, 0, height_ - 1));
    return column + static_cast<std::size_t>(width_) * row;
}

float CompensationTable::Interpolate(double frequency, int x, int y) const noexcept
{
    // Without keys there is nothing to correct by.
    if (count_ == 0)
        return 0.0f;
    const std::size_t index = CellIndex(x, y);
    const auto cells = static_cast<std::size_t>(cellsPerKey_);
    if (count_ == 1)
        return corrections_[index];

    // d: the first key from index 1 on that lies above the frequency, else the
    // last one. Keys out of order are searched one by one, with the same
    // answer the binary search gives for ordered keys.
    const double* const first = keys_ + 1;
    const double* const last = keys_ + (count_ - 1);
    const double* const found =
        ascending_ ? std::upper_bound(first, last, frequency)
                   : std::find_if(first, last, [frequency](double key) { return key > frequency; });
    const auto d = static_cast<std::size_t>(found - keys_);

    const double lower = keys_[d - 1];
    const double upper = keys_[d];
    // Two equal keys: at the key itself 0/0 would make the correction NaN;
    // take the later grid, as for any frequency at or above a key.
    float t = upper == lower && frequency == lower
                  ? 1.0f
                  : static_cast<float>((frequency - lower) / (upper - lower));
    if (t < 0.0f)
        t = 0.0f;
    else if (t > 1.0f)
        t = 1.0f;
    const float below = corrections_[(d - 1) * cells + index];
    const float above = corrections_[d * cells + index];
    return (1.0f - t) * below + t * above;
}

int CompensationTable::CellOf(float coordinate) noexcept
{
    const float quotient = coordinate / kCellSize;
    if (std::isnan(quotient))
        return 0;
    // 2^31 is exact as a float; anything at or beyond it would overflow int.
    constexpr float kLimit = 2147483648.0f;
    if (quotient >= kLimit)
        return INT_MAX;
    if (quotient <= -kLimit)
        return INT_MIN;
    return static_cast<int>(quotient);
}

float CompensationTable::ValueAt(double frequency, const Vector<float, 2>& position) const noexcept
{
    return Interpolate(frequency, CellOf(position.x()), CellOf(position.y()));
}

void CompensationCache::SetTable(const CompensationTable* table)
{
    table_ = table;
    curves_.clear();
}

void CompensationCache::SetAxis(double start, double step, std::uint64_t count)
{
    axisStart_ = start;
    axisStep_ = step;
    axisCount_ = count;
    curves_.clear();
}

void CompensationCache::SetFrequency(double frequency)
{
    SetAxis(frequency, 0.0, 1);
}

void CompensationCache::Clear()
{
    table_ = nullptr;
    curves_.clear();
}

const CompensationCache::Curve& CompensationCache::Get(int x, int y)
{
    if (table_ == nullptr)
        throw std::runtime_error("compensation cache is not valid.");
    const std::uint64_t cell =
        (std::uint64_t{static_cast<std::uint32_t>(x)} << 32) | static_cast<std::uint32_t>(y);
    if (const auto found = curves_.find(cell); found != curves_.end())
        return found->second;

    // Built before it is stored, so a failed allocation leaves no half curve.
    Curve curve(axisCount_);
    for (std::uint64_t i = 0; i < axisCount_; ++i)
        curve[i] = table_->Interpolate(axisStart_ + static_cast<double>(i) * axisStep_, x, y);
    return curves_.emplace(cell, std::move(curve)).first->second;
}

const CompensationCache::Curve& CompensationCache::GetAt(float x, float y)
{
    return Get(CompensationTable::CellOf(x), CompensationTable::CellOf(y));
}

const CompensationCache::Curve& CompensationCache::GetOrigin()
{
    return Get(0, 0);
}

} // namespace qel
