#pragma once

// Helpers shared by the scan-data classes' bodies and CSV exports. Internal
// to src/SDX/App/Data.

#include "SDX/Base/Serialization.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel {
struct FullScanMeasurement;
}

namespace qel::scandata {

// Refuses a sweep that cannot be stored point by point: one with fewer
// levels than its point count (qel::Error). The scan step never makes one;
// a caller that does gets an error instead of a record that readers would
// have to guess about. An empty sweep (count 0) is no such sweep: the
// analyzer answered nothing, and the scan goes on.
void VerifySweep(const FullScanMeasurement& measurement);

inline constexpr std::size_t kDescriptionLimit = 50000;

// Reads a u32 count of elements that each need at least elementSize bytes
// and checks that the input still holds that many before anyone allocates
// for them: a damaged count fails as a short body, not as a huge resize.
std::uint32_t ReadCount(std::string_view& in, std::size_t elementSize);

// Peak frequencies are stored in MHz. Reading multiplies by 1e6; where that
// product would not write back to the same bytes, the neighbouring double
// that does is taken, so a load and a save keep a stored peak unchanged.
double StoredMegahertz(double hertz) noexcept;
double HertzFromStoredMegahertz(double megahertz) noexcept;

// CSV text in the exports' number format: floating-point values in general
// notation with six significant digits (printf's %g), integers in decimal,
// "," between fields and "\n" after every line.
class CsvWriter final {
public:
    explicit CsvWriter(std::string_view header) { buffer_.append(header); }

    CsvWriter& Number(double value)
    {
        Separate();
        fmt::format_to(fmt::appender(buffer_), "{:g}", value);
        return *this;
    }
    CsvWriter& Integer(std::int64_t value)
    {
        Separate();
        fmt::format_to(fmt::appender(buffer_), "{}", value);
        return *this;
    }
    // A field left empty (a value the record does not have).
    CsvWriter& Empty()
    {
        Separate();
        return *this;
    }
    void EndLine()
    {
        buffer_.push_back('\n');
        fieldsInLine_ = 0;
    }
    void Reserve(std::size_t bytes) { buffer_.reserve(bytes); }
    std::string Take() { return fmt::to_string(buffer_); }

private:
    void Separate()
    {
        if (fieldsInLine_++ > 0)
            buffer_.push_back(',');
    }

    fmt::memory_buffer buffer_;
    int fieldsInLine_ = 0;
};

// Millimetres of a coordinate in metres, multiplied in single precision.
inline float Millimetres(float metres) noexcept
{
    return metres * 1000.0f;
}

// Milliseconds from the first record's time, truncated toward zero. The
// difference wraps instead of overflowing for times from a damaged file.
inline std::int64_t MillisecondsSince(std::int64_t first, std::int64_t time) noexcept
{
    const auto difference = static_cast<std::int64_t>(static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(first));
    return difference / 1000000;
}

} // namespace qel::scandata
