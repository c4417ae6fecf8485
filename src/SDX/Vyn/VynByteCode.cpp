#include "SDX/Vyn/VynByteCode.hpp"

namespace qel {

std::uint64_t VynByteCode::AddString(std::string_view text)
{
    if (const auto found = stringIndex.find(text); found != stringIndex.end())
        return found->second;
    const std::uint64_t index = strings.size();
    strings.emplace_back(text);
    // Key the map with the stored bytes, not the caller's: they outlive the call.
    stringIndex.emplace(strings.back().View(), index);
    return index;
}

} // namespace qel
