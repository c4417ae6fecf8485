#include "SDX/Device/Analyzer/FrequencyRange.hpp"

#include <fmt/format.h>

namespace qel {

bool IsScannableRange(Frequency start, Frequency stop, FrequencyRangeUse use) noexcept
{
    // Written so that a NaN on either side fails both comparisons.
    if (use == FrequencyRangeUse::SweepOrSingleFrequency)
        return start.Hertz() <= stop.Hertz();
    return start.Hertz() < stop.Hertz();
}

std::expected<void, std::string> CheckFrequencyRange(Frequency start, Frequency stop, FrequencyRangeUse use,
                                                     std::string_view startText, std::string_view stopText)
{
    if (IsScannableRange(start, stop, use))
        return {};
    const std::string_view relation =
        use == FrequencyRangeUse::SweepOrSingleFrequency ? "must not be above" : "must be below";
    return std::unexpected(
        fmt::format("The start frequency ({}) {} the stop frequency ({}).", startText, relation, stopText));
}

std::expected<void, std::string> CheckFrequencyRange(Frequency start, Frequency stop, FrequencyRangeUse use)
{
    if (IsScannableRange(start, stop, use))
        return {};
    // In single precision, the shortest text that reads back: the general
    // panel's fields hold their numbers so, and a value typed as 2400.1
    // shows as 2400.1 rather than as its double's seventeen digits. Two
    // different numbers that single precision cannot tell apart are named
    // in full, so that the message never compares a number with itself.
    const auto single = [](Frequency f) { return fmt::format("{} MHz", static_cast<float>(f.Hertz() / 1e6)); };
    const auto full = [](Frequency f) { return fmt::format("{} MHz", f.Hertz() / 1e6); };
    std::string startText = single(start);
    std::string stopText = single(stop);
    if (startText == stopText && start.Hertz() != stop.Hertz()) {
        startText = full(start);
        stopText = full(stop);
    }
    return CheckFrequencyRange(start, stop, use, startText, stopText);
}

} // namespace qel
