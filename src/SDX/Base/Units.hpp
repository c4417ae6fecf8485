#pragma once

#include <compare>

namespace qel {

// A frequency in hertz. A type of its own rather than a bare double, so that
// a frequency can never be mistaken for a level or a plain number (analyzer
// parameters, sweep ranges and the command language's values keep them
// apart); its storage is exactly one double.
class Frequency {
public:
    constexpr Frequency() noexcept = default;
    constexpr explicit Frequency(double hertz) noexcept : hertz_(hertz) {}

    constexpr double Hertz() const noexcept { return hertz_; }

    friend constexpr auto operator<=>(const Frequency&, const Frequency&) = default;

private:
    double hertz_ = 0.0;
};

// A power level in dBm; an analyzer trace is a std::vector of them, laid out
// as consecutive floats.
class DecibelMilliwatts {
public:
    constexpr DecibelMilliwatts() noexcept = default;
    constexpr explicit DecibelMilliwatts(float dbm) noexcept : dbm_(dbm) {}

    constexpr float Dbm() const noexcept { return dbm_; }

    friend constexpr auto operator<=>(const DecibelMilliwatts&, const DecibelMilliwatts&) = default;

private:
    float dbm_ = 0.0f;
};

static_assert(sizeof(Frequency) == sizeof(double));
static_assert(sizeof(DecibelMilliwatts) == sizeof(float));

} // namespace qel
