// Fuzz harness for the typed-object reader of the project file: typed
// objects, the family readers, overlay references and the bodies of the
// registered classes. Malformed input may only end in qel::Error; whatever
// is read must write back to bytes that read again to the same bytes.
#include "App/Overlay/Overlay.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Serialization.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "typed_object_reader: %s\n", what);
        std::abort();
    }
}

// Files are always written in the newest layout; any version at or past it
// reads them.
constexpr int kWrittenVersion = 100;

// Writing what was read and reading it again must give the same bytes.
void CheckRoundTrip(const qel::ISerializable* object, const qel::SerializeInfo& info)
{
    std::string saved;
    qel::SerializeObject(saved, object);
    std::string_view in = saved;
    const auto again = qel::DeserializeObject(in, qel::SerializeInfo{info.overlays, kWrittenVersion});
    Check(in.empty(), "a saved object did not read back whole");
    std::string resaved;
    qel::SerializeObject(resaved, again.get());
    Check(resaved == saved, "a saved object changed on reading it back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the format version; second: which reader runs.
    const qel::SerializeInfo bare{nullptr, data[0] % 16};
    const unsigned reader = data[1] % 4;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

    std::vector<std::shared_ptr<qel::Overlay>> overlays;
    const qel::SerializeInfo info{&overlays, bare.version};
    std::string_view in = input;
    try {
        while (!in.empty()) {
            const std::size_t before = in.size();
            switch (reader) {
            case 0: {
                const auto object = qel::DeserializeObject(in, info);
                // Only registered tags are written back unchanged; the rest
                // must at least survive as placeholders.
                CheckRoundTrip(object.get(), info);
                break;
            }
            case 1: {
                const auto parameters = qel::DeserializeScannerParameters(in, info);
                if (parameters) {
                    const auto state = parameters->CreateState();
                    float progress = 0.0f;
                    if (state)
                        state->GetProgress(progress);
                    CheckRoundTrip(parameters.get(), info);
                }
                break;
            }
            case 2: {
                const auto parameters = qel::DeserializeAnalyzerParameters(in, info);
                if (parameters)
                    CheckRoundTrip(parameters.get(), info);
                break;
            }
            default: {
                // The project's overlay list, then references into it.
                auto overlay = qel::DeserializeOverlay(in, info);
                if (overlay) {
                    overlay->SetId(static_cast<std::int32_t>(overlays.size()));
                    overlays.push_back(std::move(overlay));
                }
                std::shared_ptr<qel::Overlay> held;
                qel::OverlayPlacement placement;
                qel::DeserializeOverlayReference(in, info, held, placement);
                break;
            }
            }
            Check(in.size() < before, "a read consumed nothing");
        }
    } catch (const qel::Error&) {
        // Malformed input: the reading rules' error.
    }
    return 0;
}
