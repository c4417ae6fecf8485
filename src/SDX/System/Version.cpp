/*
 * Builds the version text once from the constants below; the function-local static answers the
 * same string object on every call.
 */
#include "SDX/System/Version.hpp"

#include <fmt/format.h>

namespace qel {
namespace {

constexpr int kVersionYear = 2026;
constexpr int kVersionQuarter = 1;
constexpr int kVersionRelease = 18;
constexpr const char* kVersionSuffix = "";

} // namespace

const std::string& GetVersionString()
{
    static const std::string version =
        fmt::format("Sondrake {} Q{} r{}{}", kVersionYear, kVersionQuarter, kVersionRelease, kVersionSuffix);
    return version;
}

} // namespace qel
