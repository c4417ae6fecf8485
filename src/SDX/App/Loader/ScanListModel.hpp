#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

class Node;

// What a project page's scan list shows for the node it lists, rebuilt at
// every tick of the page's 50 ms timer: one row per result (or comparison)
// in ascending id order, with its id text, time text, description and text
// colour. Reading it takes the node's entries lock only to copy the ids.
struct ScanListRow {
    std::uint64_t Id = 0;
    std::string IdText;          // "#{}"
    std::string TimeText;        // local "{:%F %T}", "?" when the time cannot be shown
    std::string Description;
    std::array<unsigned char, 3> Colour{};
};

class ScanListModel final {
public:
    // The ids the node lists, ascending: a task node's results, a
    // comparison node's comparisons, nothing for any other node.
    static std::vector<std::uint64_t> ListedIds(const Node* node);
    // The row of one id (the result may be gone: green, no time).
    static ScanListRow MakeRow(const Node& node, std::uint64_t id);

    // Result times are 100 ns ticks since 1970; local time, or "?" for a
    // time the conversion rejects (a damaged file).
    static std::string FormatTime(std::uint64_t ticks);
    // Seconds since 1970 in local time; "?" when no calendar date holds them.
    static std::string FormatSeconds(std::int64_t seconds);
    // The row colour of a result's state.
    static std::array<unsigned char, 3> StateColour(int state);
    static constexpr std::array<unsigned char, 3> kGoneColour{0, 128, 0};
    static constexpr std::array<unsigned char, 3> kComparisonColour{0, 64, 128};

    // Three-way comparison of two row ids as the list's sort wants it.
    static int CompareIds(std::uint64_t a, std::uint64_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

    // Rebuilds the rows of the node.
    void Update(const std::shared_ptr<Node>& node);
    const std::vector<ScanListRow>& GetRows() const noexcept { return rows_; }

private:
    std::vector<ScanListRow> rows_;
};

} // namespace qel
