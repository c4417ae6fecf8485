#include "UIModel/Export/ScanCsv.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel {

std::string SpectralCsv(const SpectralProcessor::Data& data)
{
    fmt::memory_buffer out;
    out.append(kSpectralCsvHeader);
    const auto& levels = data.Composite;
    for (std::size_t i = 0; i < levels.size(); ++i) {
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
    const float cellMillimetres = data.CellSize * 1000.0f;
    auto at = [](const std::vector<float>& grid, std::size_t k) {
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
            const float x = static_cast<float>(data.Origin[0] + c) * cellMillimetres;
            const float y = static_cast<float>(data.Origin[1] + r) * cellMillimetres;
            fmt::format_to(std::back_inserter(out), "{:g},{:g},{:g},{:g}\n", x, y, f, l);
        }
    }
    return fmt::to_string(out);
}

namespace {

std::string ErrnoText(int error)
{
    return std::system_category().message(error);
}

} // namespace

std::expected<void, std::string> WriteWholeFile(const std::filesystem::path& path, std::string_view text)
{
    if (path.empty())
        return std::unexpected(std::string("no file name given"));
    std::filesystem::path temporary = path;
    temporary += ".partial";
    // A new file, not one an earlier export left (its mode would stay), with
    // the mode a plain write of the file would leave: the replaced file's,
    // else a new file's.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(fmt::format("cannot create {}: {}", path.string(), ErrnoText(errno)));
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    auto fail = [&](std::string what) -> std::expected<void, std::string> {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("{} {}: {}", what, path.string(), ErrnoText(error)));
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail("cannot write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("cannot write");
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), ErrnoText(error)));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(fmt::format("cannot replace {}: {}", path.string(), ErrnoText(error)));
    }
    return {};
}

std::string ExportFailedMessage(std::string_view reason)
{
    return fmt::format("ERROR: Data failed to export: {}", reason);
}

} // namespace qel
