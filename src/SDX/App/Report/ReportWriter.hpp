#pragma once

#include "SDX/App/Report/WordAutomation.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qel {

class ComparisonData;
class Node;
struct ScanDataEntry;

// One result of a report, as the writer needs it: the node that holds it
// (its identity decides when a node heading is typed) and the texts typed.
struct ReportItem {
    enum class Kind { Scan, Comparison };
    struct Device {
        std::string manufacturer;
        std::string name;
        std::string serial;
    };

    std::uint64_t id = 0;
    // The node's identity; the owner keeps it alive where there is one.
    const void* node = nullptr;
    std::shared_ptr<Node> owner;
    std::shared_ptr<ScanDataEntry> entry;         // scans
    std::shared_ptr<ComparisonData> comparison;   // comparisons
    std::string nodeName;
    std::string nodeType;
    std::string nodeDescription;
    Kind kind = Kind::Scan;
    // Scans: the item's own id when its scan ended in error; comparisons:
    // the compared scans that did. Each gets ScanEndedInErrorLine on the
    // page, in the red of the project page's list.
    std::vector<std::uint64_t> endedInError;
    // Scans only.
    std::string description;
    std::chrono::system_clock::time_point created;
    Device scanner;
    Device analyzer;
};

// The selected results of a project tree, pre-order from node: a task
// node's entries in ascending id order, a comparison node's comparisons in
// its order, then the children in turn. Ids that match nothing are ignored.
void CollectReportItems(const std::shared_ptr<Node>& node, const std::set<std::uint64_t>& selected,
                        std::vector<ReportItem>& items);

// A data view that renders a report picture.
class IReportView {
public:
    enum class Kind { Spectral, Spatial, Comparison, Other };
    virtual ~IReportView() = default;
    virtual Kind GetKind() const = 0;
    // Blocks until the view's processor has folded in all data.
    virtual void WaitForData() = 0;
    // Places picture index (always 0 for spectral and spatial views) of the
    // given size on the clipboard; false when there is no such picture or
    // the copy failed.
    virtual bool CopyImageToClipboard(int index, int width, int height) = 0;
};

// What renders the pictures: shows an item and offers its views in order.
class IReportPictureSource {
public:
    virtual ~IReportPictureSource() = default;
    virtual void ShowItem(const ReportItem& item) = 0;
    virtual std::vector<IReportView*> GetViews() = 0;
};

// Types a report through the automation client: the header, then one item
// per call of WriteNext, each with its pictures pasted from the clipboard.
// A scan that ended in error, or a comparison with one, says so in one line
// under its id, so that its pictures are not read as a measurement.
// The clipboard's last picture is cleared before every copy, so that a copy
// that fails pastes nothing rather than the previous picture again.
// A writer that goes before its last item was written (the report was
// closed early, or an item failed) marks the document as stopped after the
// items written, so that the report is not announced as a whole one: keep
// the writer's lifetime inside the automation client's.
class ReportWriter final {
public:
    ReportWriter(WordAutomation& word, IReportPictureSource& pictures, std::vector<ReportItem> items,
                 std::chrono::milliseconds pasteWait = std::chrono::milliseconds(200));
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Opens the document and types the header; throws std::runtime_error
    // "An error occurred while trying to generate the report." when the
    // document cannot be had (nothing is typed then).
    void Begin(std::string_view version, std::chrono::system_clock::time_point now);
    // Writes the next item; false (and nothing written) when none is left.
    bool WriteNext();

    std::size_t GetWritten() const noexcept { return next_; }
    std::size_t GetCount() const noexcept { return items_.size(); }
    int GetPercent() const noexcept;
    // "{percent}% ( {written} / {count} )", or "0%" before the first item.
    std::string GetProgressLabel() const;

private:
    // The item's id lines, then ScanEndedInErrorLine of each id that ended
    // in error (in red), then an empty line.
    void TypeIdLines(const std::string& lines, const std::vector<std::uint64_t>& endedInError);
    void Paste();

    WordAutomation& word_;
    IReportPictureSource& pictures_;
    std::vector<ReportItem> items_;
    std::chrono::milliseconds pasteWait_;
    std::size_t next_ = 0;
    const void* lastNode_ = nullptr;
    bool anyWritten_ = false;
};

} // namespace qel
