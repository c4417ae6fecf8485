#pragma once

#include "SDX/Base/Serialization.hpp"

#include <cstddef>
#include <string_view>

namespace qel {

// Reads an element count of type Count and checks it against the bytes left
// before anything is allocated: each element takes at least minElementSize
// bytes, so a count the input cannot hold fails with "Deserialization ERROR"
// (compared by division, so a huge count cannot overflow the check).
template <typename Count>
std::size_t ReadStoredCount(std::string_view& in, std::size_t minElementSize)
{
    const auto count = ViewDeserializeValue<Count>(in);
    VerifyInput(count <= in.size() / minElementSize, detail::kDeserializationError);
    return static_cast<std::size_t>(count);
}

} // namespace qel
