#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

namespace qel {

// Numbers read from feature-set files; defined beside the values' JSON form.
//
// Whole numbers: the JSON library converts a number of any kind with a plain
// cast, which is undefined for a double out of the target's range; these
// refuse such numbers with a qel::Error instead. A member that is not a
// number fails with the library's own type error.
std::int64_t JsonToInt64(const nlohmann::ordered_json& json);
std::int32_t JsonToInt32(const nlohmann::ordered_json& json);

// A double narrowed to float; magnitudes beyond float's range become an
// infinity of the same sign instead of undefined behaviour.
float NarrowToFloat(double value) noexcept;

} // namespace qel
