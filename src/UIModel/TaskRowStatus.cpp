/*
 * Maps a task's own status text and level, its progress and its scheduler state to the row's label
 * and colour; MakeRowStatus builds on StatusLevelColour and ProgressPercent, and nothing keeps
 * state.
 */
#include "UIModel/TaskRowStatus.hpp"

#include <fmt/format.h>

namespace qel {

RowColour StatusLevelColour(Task::StatusLevel level) noexcept
{
    switch (level) {
    case Task::StatusLevel::Information: return {0, 0, 128};
    case Task::StatusLevel::Success: return {43, 128, 32};
    case Task::StatusLevel::Warning: return {186, 169, 41};
    case Task::StatusLevel::Error: return {128, 0, 0};
    }
    // Reached only for a level outside the four listed ones, which falls back to the Information
    // colour.
    return {0, 0, 128};
}

int ProgressPercent(float progress) noexcept
{
    // Truncates toward zero: 0.999 gives 99, and a progress above 1 gives more than 100.
    return static_cast<int>(progress * 100.0f);
}

std::optional<RowStatus> MakeRowStatus(int stateCopy, const std::optional<Task::DisplayStatus>& status,
                                       float progress)
{
    // An empty text counts as no status, so the state's label shows instead.
    if (status && !status->Text.empty())
        return RowStatus{status->Text, StatusLevelColour(status->Level)};
    constexpr RowColour kGreen{43, 128, 32};
    constexpr RowColour kYellow{186, 169, 41};
    switch (stateCopy) {
    case 1: return RowStatus{fmt::format("Running ({}%)", ProgressPercent(progress)), kGreen};
    case 2: return RowStatus{"Paused", kYellow};
    case 3:
    // States 3 and 9 share one label.
    case 9: return RowStatus{"Cancelled", {40, 40, 40}};
    case 4: return RowStatus{"Complete", kGreen};
    case 5: return RowStatus{"Pausing", kYellow};
    case 6:
    case 7: return RowStatus{"Waiting", {0, 0, 0}};
    default: return std::nullopt;
    }
}

} // namespace qel
