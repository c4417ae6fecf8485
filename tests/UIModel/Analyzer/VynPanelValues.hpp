#pragma once

// Stored values for the value panel's tests: bit-exact comparison, values
// that a display of six significant digits would change, and how a failing
// case names its value. Shared by the arithmetic's headless tests and the
// panel's tests on a display.

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynValue.hpp"
#include "UIModel/Analyzer/VynPanelArithmetic.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sondrake::test {

// Equal down to the bits: a double or float that is only "close" counts as a
// changed setting.
inline bool SameBits(const qel::VynValue& a, const qel::VynValue& b)
{
    using qel::DecibelMilliwatts;
    using qel::Frequency;
    if (a.index() != b.index())
        return false;
    if (const auto* f = std::get_if<Frequency>(&a))
        return std::bit_cast<std::uint64_t>(f->Hertz()) == std::bit_cast<std::uint64_t>(std::get<Frequency>(b).Hertz());
    if (const auto* d = std::get_if<DecibelMilliwatts>(&a))
        return std::bit_cast<std::uint32_t>(d->Dbm()) == std::bit_cast<std::uint32_t>(std::get<DecibelMilliwatts>(b).Dbm());
    if (const auto* x = std::get_if<double>(&a))
        return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
    return a == b;
}

// Values a display of six significant digits changed, with the unit each is
// stored in.
inline const std::vector<qel::SCPIStoredValue>& NearThePrecision()
{
    using qel::DecibelMilliwatts;
    using qel::Frequency;
    static const std::vector<qel::SCPIStoredValue> values = {
        {Frequency(2412345600.0), -1},      {Frequency(2412345600.0), 2}, {Frequency(2412345678.9), 3},
        {Frequency(2412345678.9), 0},       {Frequency(0.1), 1},          {Frequency(123.456789), -1},
        {Frequency(1e-7), 3},               {Frequency(2.4e9), -1},       {0.123456789, -1},
        {1e-20, -1},                        {-1234567.891011, -1},        {1e300, -1},
        {DecibelMilliwatts(-30.123457f), 0}, {DecibelMilliwatts(-30.123457f), 1},
        {DecibelMilliwatts(-1e-6f), -1},    {std::int64_t{9223372036854775807}, -1},
    };
    return values;
}

inline std::string Describe(const qel::SCPIStoredValue& stored)
{
    return ::testing::PrintToString(qel::vyn_panel::DisplayOf(stored).text) + " unit " +
           std::to_string(stored.unit_index) + " kind " + std::to_string(stored.value.index());
}

} // namespace sondrake::test
