/*
 * Builds the scan list's rows for one node. Update clears the rows, asks the node for its listed
 * ids and makes one row per id with MakeRow. MakeRow looks the id up and fills time, description
 * and colour according to the node's held kind, with times turned from 100 ns ticks into seconds
 * and shown in local time.
 */
#include "SDX/App/Loader/ScanListModel.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/ScanData.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ctime>

namespace qel {

std::vector<std::uint64_t> ScanListModel::ListedIds(const Node* node)
{
    return node != nullptr ? node->GetHeldIds() : std::vector<std::uint64_t>{};
}

std::string ScanListModel::FormatTime(std::uint64_t ticks)
{
    // Ten million ticks make a second and the division truncates, e.g. 17,000,000,005,000,000
    // ticks give 1,700,000,000 seconds.
    return FormatSeconds(static_cast<std::int64_t>(ticks / 10000000u));
}

std::string ScanListModel::FormatSeconds(std::int64_t seconds)
{
    // The formatting library would throw for a time the conversion rejects,
    // and the list is written every 50 ms: a damaged file's result would end
    // the program. It shows "?" instead.
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr)
        return "?";
    return fmt::format("{:%F %T}", local);
}

std::array<unsigned char, 3> ScanListModel::StateColour(int state)
{
    switch (state) {
    case 0: return {128, 128, 128};
    case 1: return {255, 128, 0};
    case 3: return {0, 200, 0};
    // Case labels must differ, so Failed's value cannot be 0, 1, 3 or 5 without the build failing.
    case static_cast<int>(ScanDataState::Failed): return kScanEndedInErrorColour;
    case 5: return {0, 128, 0};
    default: return {0, 0, 0};
    }
}

ScanListRow ScanListModel::MakeRow(const Node& node, std::uint64_t id)
{
    ScanListRow row;
    row.Id = id;
    row.IdText = fmt::format("#{}", id);
    // A result that is no longer held keeps this colour, with empty time and description.
    row.Colour = kGoneColour;
    const HeldItem held = node.FindHeld(id);
    switch (node.GetHeldKind()) {
    case HeldKind::Results:
        if (const IScanData* data = held.result != nullptr ? held.result->data.get() : nullptr) {
            row.TimeText = FormatTime(data->GetTime());
            row.Description = data->GetDescription();
            row.Colour = StateColour(static_cast<int>(data->GetState()));
        }
        break;
    case HeldKind::Comparisons:
        row.Colour = kComparisonColour;
        if (const ComparisonData* comparison = held.comparison.get()) {
            const std::int64_t time = comparison->GetTime();
            row.TimeText = FormatSeconds(time / 10000000);
            // Comparison rows describe themselves by their entry ids joined with commas, e.g.
            // "4,7".
            row.Description = fmt::format("{}", fmt::join(comparison->GetEntryIds(), ","));
        }
        break;
    case HeldKind::Nothing:
        break;
    }
    return row;
}

void ScanListModel::Update(const std::shared_ptr<Node>& node)
{
    // Cleared first so that a null node leaves the list empty.
    rows_.clear();
    if (node == nullptr)
        return;
    for (const std::uint64_t id : ListedIds(node.get()))
        rows_.push_back(MakeRow(*node, id));
}

} // namespace qel
