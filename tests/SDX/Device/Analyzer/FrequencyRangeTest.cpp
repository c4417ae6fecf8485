/*
 * Checks the start/stop rule for analyzer frequency ranges: a Sweep needs start strictly below
 * stop, while SweepOrSingleFrequency also takes equal ends. A refused range yields a message
 * naming both ends, either in MHz from the numbers or in texts the caller passes. IsScannableRange
 * must agree with CheckFrequencyRange on every case.
 */
#include "SDX/Device/Analyzer/FrequencyRange.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using qel::Frequency;
using qel::FrequencyRangeUse;

TEST(FrequencyRange, StartMustLieBelowStopWhereASweepRunsAndMayEqualItForOneFrequency)
{
    // NaN compares false both ways, so a NaN at either end must be refused in both uses and
    // printed as "nan".
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start, stop;
        FrequencyRangeUse use;
        const char* error; // null: scannable
    };
    // 2400.1f is a float, so that start lands near but not exactly on 2400.1 MHz, yet the message
    // must still show "2400.1".
    const Case cases[] = {
        {10e6, 110e6, FrequencyRangeUse::Sweep, nullptr},
        {120e6, 110e6, FrequencyRangeUse::Sweep,
         "The start frequency (120 MHz) must be below the stop frequency (110 MHz)."},
        {110e6, 110e6, FrequencyRangeUse::Sweep,
         "The start frequency (110 MHz) must be below the stop frequency (110 MHz)."},
        // A hertz apart is a range.
        {110e6, 110e6 + 1, FrequencyRangeUse::Sweep, nullptr},
        {110e6, 110e6, FrequencyRangeUse::SweepOrSingleFrequency, nullptr},
        {10e6, 110e6, FrequencyRangeUse::SweepOrSingleFrequency, nullptr},
        {120e6, 110e6, FrequencyRangeUse::SweepOrSingleFrequency,
         "The start frequency (120 MHz) must not be above the stop frequency (110 MHz)."},
        // Named as the general panel's fields hold the numbers.
        {2400.1f * 1e6, 2400.0 * 1e6, FrequencyRangeUse::Sweep,
         "The start frequency (2400.1 MHz) must be below the stop frequency (2400 MHz)."},
        // Ends that single precision cannot tell apart are named in full:
        // never a number compared with itself.
        {110e6 + 1, 110e6, FrequencyRangeUse::Sweep,
         "The start frequency (110.000001 MHz) must be below the stop frequency (110 MHz)."},
        {2400e6 + 0.5, 2400e6, FrequencyRangeUse::SweepOrSingleFrequency,
         "The start frequency (2400.0000005 MHz) must not be above the stop frequency (2400 MHz)."},
        {nan, 110e6, FrequencyRangeUse::SweepOrSingleFrequency,
         "The start frequency (nan MHz) must not be above the stop frequency (110 MHz)."},
        {10e6, nan, FrequencyRangeUse::Sweep,
         "The start frequency (10 MHz) must be below the stop frequency (nan MHz)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " to " << c.stop << " use " << static_cast<int>(c.use));
        // The yes/no answer must match whether the case expects a message.
        EXPECT_EQ(qel::IsScannableRange(Frequency(c.start), Frequency(c.stop), c.use), c.error == nullptr);
        const auto checked = qel::CheckFrequencyRange(Frequency(c.start), Frequency(c.stop), c.use);
        if (c.error == nullptr) {
            EXPECT_TRUE(checked.has_value());
        } else {
            // ASSERT ends the test here rather than reading error() from a result that holds a
            // value.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST(FrequencyRange, TheMessageNamesTheRangeAsTheEditorShowsIt)
{
    // The last two arguments are the texts the editor shows; they take the place of the MHz
    // figures in the message.
    const auto checked = qel::CheckFrequencyRange(Frequency(2.5e9), Frequency(110e6), FrequencyRangeUse::Sweep,
                                                  "2.5 GHz", "110000 kHz");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), "The start frequency (2.5 GHz) must be below the stop frequency (110000 kHz).");
    // The texts do not decide: only the numbers do.
    EXPECT_TRUE(
        qel::CheckFrequencyRange(Frequency(1e6), Frequency(2e6), FrequencyRangeUse::Sweep, "9 GHz", "1 Hz"));
}

} // namespace
