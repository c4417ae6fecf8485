/*
 * Loads a maker's shared library through a loader interface and resolves a list of entry points,
 * keeping their addresses in the same order as the names. The file also holds small helpers that
 * turn values reported by such libraries into checked lengths, serial lists and text. A
 * constructor that returns early leaves symbols_ empty, and that is how IsLoaded reports failure.
 */
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace qel {

VendorLibrary::VendorLibrary(std::string_view family, const std::string& file, const std::vector<const char*>& names,
                             ILibraryLoader& loader)
{
    auto off = [&](std::string_view reason) {
        Log(fmt::format("{} support is off: {} could not be loaded ({})", family, file, reason));
    };
    std::string error;
    void* library = loader.Open(file, error);
    if (library == nullptr) {
        off(error);
        return;
    }
    std::vector<void*> symbols;
    symbols.reserve(names.size());
    for (const char* name : names) {
        void* symbol = loader.Symbol(library, name);
        if (symbol == nullptr) {
            off(fmt::format("undefined symbol: {}", name)); // dlerror's words for it
            // Closing here keeps a half-resolved library from staying loaded; once every name
            // resolves, the library is never closed.
            loader.Close(library);
            return;
        }
        symbols.push_back(symbol);
    }
    symbols_ = std::move(symbols);
}

std::string VendorErrorText(const char* text, std::string_view family, int status)
{
    if (text == nullptr || *text == '\0')
        return fmt::format("{} API status {}", family, status);
    return text;
}

std::size_t CheckedTraceLength(std::int64_t reported)
{
    if (reported <= 0)
        return 0;
    if (reported > kMaxTraceLength)
        throw Error(fmt::format("The analyzer reported an invalid trace length ({}).", reported));
    return static_cast<std::size_t>(reported);
}

std::vector<int> DistinctSerialNumbers(std::span<const int> filled, int reported)
{
    // Negative counts become 0 and counts past the buffer are capped: a report of 5 with room for
    // 3 reads 3 entries.
    const auto count = std::min(static_cast<std::size_t>(std::max(reported, 0)), filled.size());
    std::vector<int> serials;
    bool zeroListed = false;
    for (const int serial : filled.first(count)) {
        if (serial == 0) {
            if (zeroListed)
                continue;
            zeroListed = true;
        }
        serials.push_back(serial);
    }
    return serials;
}

void ThrowAnalyzerNotSetUp()
{
    throw Error("Spectrum analyzer has not been set up. In node properties, please go to the Analyzer tab.");
}

std::string BoundedText(const char* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return {};
    const void* end = std::memchr(buffer, '\0', size);
    // When the first size bytes hold no NUL, the whole buffer is taken, so the read never runs
    // past it.
    return std::string(buffer, end != nullptr ? static_cast<const char*>(end) - buffer : size);
}

} // namespace qel
