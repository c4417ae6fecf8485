/*
 * Builds the export CSV texts in a memory buffer, one formatted line per point, and writes them
 * through the file replacement helper, turning any standard exception into an error string.
 */
#include "UIModel/Export/ScanCsv.hpp"

#include "SDX/Filesystem/ReplaceFile.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>

namespace qel {

std::string SpectralCsv(const SpectralProcessor::Data& data)
{
    fmt::memory_buffer out;
    out.append(kSpectralCsvHeader);
    const auto& levels = data.Composite;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        // The point's frequency is the start plus i steps, scaled to MHz: with start 1e6 and step
        // 5e5, i = 2 gives 2.
        const double mhz = (static_cast<double>(i) * data.FrequencyStep + data.StartFrequency) * 1e-6;
        fmt::format_to(std::back_inserter(out), "{:g},{:g}\n", mhz, levels[i]);
    }
    return fmt::to_string(out);
}

std::string SpatialCsv(const SpatialProcessor::Data& data)
{
    fmt::memory_buffer out;
    out.append(kSpatialCsvHeader);
    const int width = data.Size[0];
    const int height = data.Size[1];
    // CellSize is multiplied by 1000 to give millimetres, so it is taken to be in metres.
    const float cellMillimetres = data.CellSize * 1000.0f;
    auto at = [](const std::vector<float>& grid, std::size_t k) {
        // When a grid is shorter than width times height, the missing cells read as NaN and are
        // skipped instead of being read past the end.
        return k < grid.size() ? grid[k] : NAN;
    };
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const auto k = static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(c);
            const float f = at(data.Frequencies, k);
            const float l = at(data.Levels, k);
            if (std::isnan(f) || std::isnan(l))
                continue;
            // Positions count from the grid's origin: origin 2, column 3 and a 0.5 mm cell give x
            // = 2.5.
            const float x = static_cast<float>(data.Origin[0] + c) * cellMillimetres;
            const float y = static_cast<float>(data.Origin[1] + r) * cellMillimetres;
            fmt::format_to(std::back_inserter(out), "{:g},{:g},{:g},{:g}\n", x, y, f, l);
        }
    }
    return fmt::to_string(out);
}

std::expected<void, std::string> WriteWholeFile(const std::filesystem::path& path, std::string_view text)
{
    if (path.empty())
        return std::unexpected(std::string("no file name given"));
    try {
        fs::ReplaceFile(path.string(), text);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

std::string ExportFailedMessage(std::string_view reason)
{
    return fmt::format("ERROR: Data failed to export: {}", reason);
}

} // namespace qel
