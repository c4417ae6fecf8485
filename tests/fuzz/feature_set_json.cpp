// Feature-set files are JSON in the data folder, written by the program but
// open to any editor: any bytes must read into a feature set or fail with an
// exception that names the fault, never a crash; a set that was read writes
// back to JSON that reads into the same set again.
#include "SDX/Vyn/VynFeature.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json written;
    try {
        // As the store reads a file: the entry's keys, then its feature set.
        const auto json = nlohmann::ordered_json::parse(text);
        (void)json.at("manufacturer").get<std::string>();
        (void)json.at("serial_id").get<std::string>();
        qel::VynFeatureSet set;
        from_json(json.at("feature_set"), set);
        to_json(written, set);
    } catch (const std::exception& e) {
        if (std::string_view(e.what()).empty())
            std::abort();
        return 0;
    }
    qel::VynFeatureSet again;
    from_json(written, again);
    nlohmann::ordered_json rewritten;
    to_json(rewritten, again);
    if (rewritten != written)
        std::abort();
    return 0;
}
