// The task column's status line: label, colour and gauge from a row's last
// seen state, the task's own status and its progress.

#include "UIModel/TaskRowStatus.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Level = qel::Task::StatusLevel;

// MakeRowStatus maps state 1 to Running with a percentage, 2 to Paused, 3 and 9 to Cancelled, 4 to
// Complete, 5 to Pausing, and 6 and 7 to Waiting. Any other state, such as 0, 8 or -1, gives no
// status line. The percentage is progress times 100 cut down to an integer: 0.999 gives 99.9,
// shown as 99.
TEST(TaskRowStatus, LabelAndColourFromStateStatusAndProgress)
{
    using qel::RowColour;
    using qel::RowStatus;
    const std::optional<qel::Task::DisplayStatus> none;
    // A status with empty text counts as none: state 1 still reads "Running (0%)" in green, not
    // the error colour.
    const std::optional<qel::Task::DisplayStatus> empty = qel::Task::DisplayStatus{"", Level::Error};
    struct Case {
        int state;
        std::optional<qel::Task::DisplayStatus> status;
        float progress;
        std::optional<RowStatus> expected;
    };
    // A non-empty status text replaces the state label even for unknown state -1, coloured by
    // level: Information blue, Success green, Warning yellow, Error red.
    const std::vector<Case> cases = {
        {1, none, 0.42f, RowStatus{"Running (42%)", {43, 128, 32}}},
        {1, empty, 0.0f, RowStatus{"Running (0%)", {43, 128, 32}}},
        {1, none, 0.999f, RowStatus{"Running (99%)", {43, 128, 32}}}, // truncated, not rounded
        {1, none, 1.0f, RowStatus{"Running (100%)", {43, 128, 32}}},
        {2, none, 0.5f, RowStatus{"Paused", {186, 169, 41}}},
        {3, none, 0.5f, RowStatus{"Cancelled", {40, 40, 40}}},
        {9, none, 0.0f, RowStatus{"Cancelled", {40, 40, 40}}},
        {4, none, 1.0f, RowStatus{"Complete", {43, 128, 32}}},
        {5, none, 0.3f, RowStatus{"Pausing", {186, 169, 41}}},
        {6, none, 0.0f, RowStatus{"Waiting", {0, 0, 0}}},
        {7, none, 0.7f, RowStatus{"Waiting", {0, 0, 0}}},
        {0, none, 0.5f, std::nullopt},
        {8, none, 0.5f, std::nullopt},
        {-1, none, 0.0f, std::nullopt},
        // A status text wins over every state, in its level's colour.
        {1, qel::Task::DisplayStatus{"Homing", Level::Information}, 0.42f, RowStatus{"Homing", {0, 0, 128}}},
        {2, qel::Task::DisplayStatus{"Done", Level::Success}, 0.0f, RowStatus{"Done", {43, 128, 32}}},
        {6, qel::Task::DisplayStatus{"Slow", Level::Warning}, 0.0f, RowStatus{"Slow", {186, 169, 41}}},
        {-1, qel::Task::DisplayStatus{"Lost \u00b5", Level::Error}, 0.0f, RowStatus{"Lost \u00b5", {128, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "state " << c.state << " progress " << c.progress);
        EXPECT_EQ(qel::MakeRowStatus(c.state, c.status, c.progress), c.expected);
    }
    // The gauge is shown only for progress above zero; zero and negative values hide it.
    EXPECT_FALSE(qel::IsGaugeShown(0.0f));
    EXPECT_FALSE(qel::IsGaugeShown(-0.5f));
    EXPECT_TRUE(qel::IsGaugeShown(0.001f));
}

} // namespace
