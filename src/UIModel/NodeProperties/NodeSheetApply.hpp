#pragma once

// The order in which the node-properties sheet writes its pages into the
// node on OK, free of windows: the dialog answers these questions from its
// controls, tests from a recording fake. Every applyable page is asked to
// Validate first; while any refuses, nothing at all is written, so a row
// that does not read can never leave the node half changed.
//
// Keep the order: the analyzer page's Apply writes its working parameters
// before they are copied into the node, and the default name depends on
// the scanner kind the probes pages have just written.
//
// The sheet's pages and the writes below go by the node's parts
// (FindNodeParts) alone.

#include "UIModel/Analyzer/IApplyable.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class AnalyzerParameters;
class IScannerNode;
class LiveTrackingParameters;
class Node;

// What the "Probes" notebook of a scan node's sheet holds when it applies.
// The tab that shows decides whether the node scans with a positioner or
// with live tracking; the "Live Tracking" tab with no camera chosen is
// refused (kNoCameraChosen), since it would leave a node that cannot scan
// in place of its positioner, pattern and cells.
struct ProbesPages {
    enum class Tab { Scanner, LiveTracking };
    Tab showing = Tab::Scanner;
    // The "Scanner" tab: its hosted panel when that writes itself (into the
    // working copy), and the working copy.
    IApplyable* scannerPanel = nullptr;
    const IScannerNode* scannerCopy = nullptr;
    // The "Live Tracking" tab: camera key (empty for "None") and parameters.
    std::string cameraKey;
    const LiveTrackingParameters* liveParameters = nullptr;
};

inline constexpr std::string_view kNoCameraChosen =
    "No camera is chosen on the Live Tracking tab. Choose a camera there, or show the Scanner tab to scan with "
    "a positioner.";

class INodeSheetPages {
public:
    // The top-level pages that write themselves, in page order.
    virtual std::vector<IApplyable*> ApplyablePages() = 0;
    // The "Peak hold" box; nullopt where the page has none.
    virtual std::optional<bool> PeakHold() const = 0;
    // Whether there is an "Analyzer" page, and what it holds.
    virtual bool HasAnalyzerPage() const = 0;
    virtual std::string AnalyzerKey() const = 0;
    virtual const AnalyzerParameters* WorkingAnalyzerParameters() const = 0;
    virtual std::string NameText() const = 0;
    // Puts a name into the Name field without a change event.
    virtual void ShowName(std::string_view name) = 0;
    // Renames the node's tree item; nothing when the node has none yet.
    virtual void SetTreeText(std::string_view name) = 0;
    virtual std::string DescriptionText() const = 0;
    // The "Mark peaks" value; nullopt where the page has none.
    virtual std::optional<int> MarkPeaks() const = 0;
    // The "Probes" notebook; nullopt where the sheet has none.
    virtual std::optional<ProbesPages> Probes() const { return std::nullopt; }
    // The results ticked on the "Report Generator" page; nullopt where the
    // sheet has none.
    virtual std::optional<std::vector<std::uint64_t>> ReportSelection() const { return std::nullopt; }

protected:
    INodeSheetPages() = default;
    INodeSheetPages(const INodeSheetPages&) = default;
    INodeSheetPages& operator=(const INodeSheetPages&) = default;
    ~INodeSheetPages() = default;
};

// The name an empty Name field gives: the display name, "Handheld {}" for a
// scanner node in live tracking.
std::string DefaultNodeName(const Node& node);

// Validates every applyable page and the probes tab that shows, then
// writes all pages into the node. The error is the first refusal's message;
// the node is then untouched.
std::expected<void, std::string> ApplyAll(INodeSheetPages& pages, Node& node);

} // namespace qel
