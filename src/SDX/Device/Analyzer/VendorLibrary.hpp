#pragma once

#include "SDX/System/SharedLibrary.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The analyzers that come with a maker's own library (Signal Hound, Tektronix)
// reach it through this loader: the library is found by its bare file name on
// the system's library search path, never shipped and never loaded from a
// path read from a file. A family whose library or one of whose entry points
// is missing is switched off: its device list is empty, and the log says so
// once, at plain level:
//   "{family} support is off: {file} could not be loaded ({reason})".
//
// The library is never unloaded once every name resolved: drivers keep its
// function pointers for the rest of the process.
class VendorLibrary final {
public:
    // Loads `file` (a bare name, or a full path in tests) and resolves every
    // name in `names`. On failure the result is not loaded, the line above
    // is logged and whatever was opened is closed again.
    VendorLibrary(std::string_view family, const std::string& file, const std::vector<const char*>& names,
                  ILibraryLoader& loader = SystemLibraryLoader());

    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    bool IsLoaded() const noexcept { return !symbols_.empty(); }
    // The address of names[index]; only when loaded.
    void* Symbol(std::size_t index) const { return symbols_.at(index); }

private:
    std::vector<void*> symbols_;
};

// One entry point of a maker's library and the member of the family's table
// of function pointers that it fills.
template <typename Api, typename F>
struct VendorEntry {
    const char* name;
    F Api::*member;
};

template <typename Api, typename F>
constexpr VendorEntry<Api, F> Entry(const char* name, F Api::*member) noexcept
{
    return {name, member};
}

// Loads `file` through VendorLibrary and fills a new table with every entry
// point, in the order given; null (with VendorLibrary's log line) when the
// library or one of the names is missing.
template <typename Api, typename... F>
std::unique_ptr<const Api> LoadVendorApi(std::string_view family, const std::string& file,
                                         VendorEntry<Api, F>... entries)
{
    const VendorLibrary library(family, file, {entries.name...});
    if (!library.IsLoaded())
        return nullptr;
    auto api = std::make_unique<Api>();
    std::size_t index = 0;
    ((api.get()->*entries.member = reinterpret_cast<F>(library.Symbol(index++))), ...);
    return api;
}

// The process's table for one family: `load` runs on first use, once per
// process (concurrent first callers wait for it); null when it returned null.
// Each Api type has its own table.
template <typename Api, typename Load>
const Api* ProcessVendorApi(Load load)
{
    static std::once_flag once;
    static std::unique_ptr<const Api> api;
    std::call_once(once, [&] { api = load(); });
    return api.get();
}

// The library's text for a status, or "{family} API status {status}" when it
// has none (null or empty).
std::string VendorErrorText(const char* text, std::string_view family, int status);

// The longest trace an analyzer library may report. Anything longer is a
// broken library or a corrupted transfer, not a sweep worth allocating for.
inline constexpr std::int64_t kMaxTraceLength = std::int64_t{1} << 24;

// The number of points to allocate for a trace length a library reported:
// 0 for a length of 0 or less; qel::Error "The analyzer reported an invalid
// trace length ({})." above kMaxTraceLength.
std::size_t CheckedTraceLength(std::int64_t reported);

// The serial numbers in a list a library filled: the first `reported`
// entries (capped at the list's room) in order, 0 (a unit without a serial
// number) at most once.
std::vector<int> DistinctSerialNumbers(std::span<const int> filled, int reported);

// qel::Error for a set-up or range query before any parameters were applied.
[[noreturn]] void ThrowAnalyzerNotSetUp();

// A text the library wrote into a buffer of `size` bytes, cut at its first
// NUL or at the end of the buffer, whichever comes first.
std::string BoundedText(const char* buffer, std::size_t size);

} // namespace qel
