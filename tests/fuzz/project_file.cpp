// Project files come from disk and from other builds: any bytes must either
// load or be refused with qel::Error, without a crash and without allocating
// beyond what the file can hold. A project that loaded must save, and the
// saved image must load again and save to the same bytes.
#include "App/Project.hpp"
#include "SDX/Base/Error.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "project_file: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string saved;
    try {
        qel::Project project;
        project.DeserializeBinary(bytes);
        saved = project.SerializeBinary();
    } catch (const qel::Error&) {
        // A damaged or foreign file: refused with its message.
        return 0;
    }

    // What this build writes it must read back unchanged.
    qel::Project again;
    try {
        again.DeserializeBinary(saved);
    } catch (const qel::Error& error) {
        std::fprintf(stderr, "project_file: a saved project did not load: %s\n", error.what());
        std::abort();
    }
    Check(again.SerializeBinary() == saved, "a saved project changed on loading it again");
    return 0;
}
