#pragma once

#include "SDX/App/Task/Task.hpp"

#include <optional>
#include <string>

namespace qel {

// What a task row's status line shows, decided without any window so that
// the table of states, levels and colours can be checked on its own.

struct RowColour {
    int Red = 0;
    int Green = 0;
    int Blue = 0;
    bool operator==(const RowColour&) const = default;
};

struct RowStatus {
    std::string Label;
    RowColour Colour;
    bool operator==(const RowStatus&) const = default;
};

// The colour of a task's own status text at its level.
RowColour StatusLevelColour(Task::StatusLevel level) noexcept;

// The progress as the row shows it: whole percent, truncated. Computed in
// float, the type the task reports, so that 0.42 shows as 42.
int ProgressPercent(float progress) noexcept;

// The gauge appears only once the task has reported some progress.
inline bool IsGaugeShown(float progress) noexcept { return progress > 0.0f; }

// The status line for a row whose entry was last seen in `stateCopy`
// (TaskScheduler::EntryState as int, -1 before the first refresh): a
// non-empty status text of the task wins, in its level's colour; otherwise
// the state's label. Empty when the line is to stay as it is (states 0 and
// 8, and -1).
std::optional<RowStatus> MakeRowStatus(int stateCopy, const std::optional<Task::DisplayStatus>& status,
                                       float progress);

} // namespace qel
