/*
 * Checks ApplyAll, which reads a node-properties sheet through INodeSheetPages and writes the
 * result into a node in two phases. First every applyable page, and then the probes panel if one
 * is showing, validates. Only when none refuses are the pages applied and the node's fields
 * written, so a refusal leaves the node exactly as it was. The page fakes log their calls into one
 * shared Journal, so each test can assert the order of validating, applying and reading. The tests
 * also cover copied parameters, default names and which probes tab sets the scanner kind.
 */
#include "UIModel/NodeProperties/NodeSheetApply.hpp"

#include "App/Node/ScanNode.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "UIModel/Scanner/ScannerPageModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Records what the sheet did, in order, with every page answering from
// fields set by the test.
struct Journal {
    // Entries such as "validate x", "apply x", "analyzer key", "probes", "show name x" and "tree
    // x", in call order.
    std::vector<std::string> events;
};

// A page that logs Validate and Apply under its name. A non-empty refusal makes Validate fail with
// exactly that text.
class RecordingPage final : public qel::IApplyable {
public:
    RecordingPage(Journal& journal, std::string name, std::string refusal = {})
        : journal_(journal), name_(std::move(name)), refusal_(std::move(refusal))
    {
    }
    void Apply() override { journal_.events.push_back("apply " + name_); }
    // Validate is const yet still logs, which works because journal_ is a reference and not a
    // member value.
    std::expected<void, std::string> Validate() const override
    {
        journal_.events.push_back("validate " + name_);
        if (!refusal_.empty())
            return std::unexpected(refusal_);
        return {};
    }

private:
    Journal& journal_;
    std::string name_;
    std::string refusal_;
};

// Answers the sheet's questions from public fields the test sets. Only the calls whose order
// matters are logged.
class FakePages final : public qel::INodeSheetPages {
public:
    explicit FakePages(Journal& journal) : journal_(journal) {}

    std::vector<qel::IApplyable*> ApplyablePages() override { return applyables; }
    std::optional<bool> PeakHold() const override { return peakHold; }
    bool HasAnalyzerPage() const override { return analyzerPage; }
    // Logged so tests can see that the key is read only after every page has applied, and is not
    // read at all after a refusal.
    std::string AnalyzerKey() const override
    {
        journal_.events.push_back("analyzer key");
        return analyzerKey;
    }
    const qel::AnalyzerParameters* WorkingAnalyzerParameters() const override { return parameters; }
    std::string NameText() const override { return name; }
    // Keeping the shown name lets a test see that an empty name field was filled with the default.
    void ShowName(std::string_view shown) override
    {
        name = shown;
        journal_.events.push_back("show name " + name);
    }
    void SetTreeText(std::string_view text) override { journal_.events.push_back("tree " + std::string(text)); }
    std::string DescriptionText() const override { return description; }
    std::optional<int> MarkPeaks() const override { return markPeaks; }
    // Logged only when probes are set, so tests without a probes tab get no entry for it.
    std::optional<qel::ProbesPages> Probes() const override
    {
        if (probes)
            journal_.events.push_back("probes");
        return probes;
    }

    // The order of this vector is the order in which pages validate and then apply.
    std::vector<qel::IApplyable*> applyables;
    std::optional<qel::ProbesPages> probes;
    std::optional<bool> peakHold;
    bool analyzerPage = false;
    std::string analyzerKey;
    // Null means the analyzer page has no working parameters; the node is then left with none.
    const qel::AnalyzerParameters* parameters = nullptr;
    std::string name;
    std::string description;
    std::optional<int> markPeaks;

private:
    Journal& journal_;
};

// With every page valid, all validations come before any apply. Then the analyzer key is read and
// the tree text is set last. No "probes" entry appears because none are set.
TEST(NodeSheetApply, PagesWriteInOrderAfterAllValidate)
{
    Journal journal;
    RecordingPage analyzer(journal, "analyzer");
    RecordingPage scanners(journal, "scanners");
    qel::SignalHoundBBParameters working;
    working.ReferenceLevel = -3.0f;

    FakePages pages(journal);
    pages.applyables = {&analyzer, &scanners};
    pages.peakHold = true;
    pages.analyzerPage = true;
    pages.analyzerKey = "SignalHound1234";
    pages.parameters = &working;
    pages.name = "Board top";
    pages.description = "J3 area";
    // The node ends up holding 1000 for this value, as checked below.
    pages.markPeaks = 5000; // beyond the spin control's range

    qel::SpectralNode node;
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    const std::vector<std::string> expected{"validate analyzer", "validate scanners", "apply analyzer",
                                            "apply scanners",   "analyzer key",      "tree Board top"};
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(node.GetRepeatingBehavior(), qel::RepeatingBehavior::PeakHold);
    EXPECT_EQ(node.AnalyzerKey, "SignalHound1234");
    ASSERT_NE(node.GetAnalyzerParameters(), nullptr);
    // The node receives a copy of the parameters, so later edits on the page's object do not reach
    // it.
    EXPECT_NE(node.GetAnalyzerParameters(), &working); // a copy, not the page's
    const auto* copied = dynamic_cast<const qel::SignalHoundBBParameters*>(node.GetAnalyzerParameters());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->ReferenceLevel, -3.0f);
    EXPECT_EQ(node.GetName(), "Board top");
    EXPECT_EQ(node.GetDescription(), "J3 area");
    EXPECT_EQ(node.PeaksToMark, 1000u);

    // An analyzer page without parameters leaves the node none.
    pages.parameters = nullptr;
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    EXPECT_EQ(node.GetAnalyzerParameters(), nullptr);
}

// The second page refuses after the first has validated. Neither is applied, the analyzer key is
// never read, and the name, key, repeating behaviour and description all stay as they were.
TEST(NodeSheetApply, ARefusingPageLeavesTheNodeUntouched)
{
    Journal journal;
    RecordingPage first(journal, "first");
    RecordingPage refusing(journal, "settings", "Invalid value in \"RF Attenuation\".");
    FakePages pages(journal);
    pages.applyables = {&first, &refusing};
    pages.peakHold = true;
    pages.analyzerPage = true;
    pages.analyzerKey = "other";
    pages.name = "renamed";
    pages.description = "changed";

    qel::SpatialNode node;
    node.SetName("kept");
    node.AnalyzerKey = "original";
    const auto applied = qel::ApplyAll(pages, node);
    ASSERT_FALSE(applied.has_value());
    // The page's refusal text comes back unchanged as the error.
    EXPECT_EQ(applied.error(), "Invalid value in \"RF Attenuation\".");
    const std::vector<std::string> expected{"validate first", "validate settings"};
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(node.GetName(), "kept");
    EXPECT_EQ(node.AnalyzerKey, "original");
    EXPECT_EQ(node.GetRepeatingBehavior(), qel::RepeatingBehavior::Overwrite);
    EXPECT_EQ(node.GetDescription(), "");
}

// An empty name is replaced by a default that depends on the node type and, for scanner nodes, on
// live tracking. The default goes to the node, the name field and the tree.
TEST(NodeSheetApply, EmptyNameTakesTheDefault)
{
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        bool liveTracking;
        std::string expected;
    };
    const Case cases[] = {
        {"spectral", std::make_shared<qel::SpectralNode>(), false, "Spectral Node"},
        {"spectral in live tracking", std::make_shared<qel::SpectralNode>(), true, "Handheld Spectral Node"},
        {"spatial in live tracking", std::make_shared<qel::SpatialNode>(), true, "Handheld Spatial Node"},
        {"combined", std::make_shared<qel::CombinedNode>(), false, "Combined Node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.node, nullptr);
        // Kind is set only where the node is a scanner and the case asks for live tracking.
        if (auto* scanner = dynamic_cast<qel::IScannerNode*>(c.node.get()); scanner && c.liveTracking)
            scanner->Kind = qel::ScannerKind::LiveTracking;
        Journal journal;
        FakePages pages(journal);
        c.node->SetName("old name");
        // No pages and no probes are set, so only the name logic runs; pages.name starts out
        // empty.
        ASSERT_TRUE(qel::ApplyAll(pages, *c.node).has_value());
        EXPECT_EQ(c.node->GetName(), c.expected);
        // The field and the tree show it too.
        EXPECT_EQ(pages.name, c.expected);
        // ShowName comes before SetTreeText, and there are no validations because there are no
        // applyable pages.
        const std::vector<std::string> expected{"show name " + c.expected, "tree " + c.expected};
        EXPECT_EQ(journal.events, expected);
    }
}

// A scanner tab's hosted panel: writes its cells into the working copy
// when applied, so the node must receive the copy after that.
class CellPanel final : public qel::IApplyable {
public:
    CellPanel(Journal& journal, qel::ScannerNodeProperties& properties, std::string refusal = {})
        : journal_(journal), properties_(properties), refusal_(std::move(refusal))
    {
    }
    // Enables cell (2,3) when the working copy's parameters are of the V2 type. The node only sees
    // this if the copy is taken after Apply.
    void Apply() override
    {
        journal_.events.push_back("apply cells");
        if (auto* v2 = dynamic_cast<qel::TarnelV2Parameters*>(properties_.GetScannerParameters()))
            v2->SetCellEnabled(2, 3, true);
    }
    // Logged to show that the probes panel validates after the "probes" read and before any apply.
    std::expected<void, std::string> Validate() const override
    {
        journal_.events.push_back("validate cells");
        if (!refusal_.empty())
            return std::unexpected(refusal_);
        return {};
    }

private:
    Journal& journal_;
    qel::ScannerNodeProperties& properties_;
    std::string refusal_;
};

// The tab that is showing sets Kind, not the node's earlier kind. The scanner tab writes Device
// with the working copy's key and overlay and a clone of its parameters. The live-tracking tab
// writes the camera key and a clone of the live parameters, and keeps the node's own overlay.
TEST(NodeSheetApply, TheShowingProbesTabDecidesPositionerOrLiveTracking)
{
    const auto overlay = std::make_shared<qel::ImageOverlay>();
    const auto ownOverlay = std::make_shared<qel::ImageOverlay>();

    // The scanner tab: a positioner key and adapter parameters, edited by
    // its panel, over a node that was in live tracking.
    {
        Journal journal;
        qel::SpatialNode node;
        node.Kind = qel::ScannerKind::LiveTracking;
        node.ScannerKey = "/dev/video0";
        node.BoardOverlay = ownOverlay;
        // The working copy starts from the node; the test then changes its key, parameters and
        // overlay, as editing in the tab would.
        qel::ScannerWorkingCopy copy(node, node);
        copy.ScannerKey = "{Maker}{V2-1}";
        copy.TakeScannerParameters(std::make_unique<qel::TarnelV2Parameters>());
        copy.BoardOverlay = overlay;
        CellPanel panel(journal, copy);
        FakePages pages(journal);
        pages.name = "n";
        // The camera key is set but is not used while the scanner tab is showing.
        pages.probes = qel::ProbesPages{qel::ProbesPages::Tab::Scanner, &panel, &copy, "ignored", nullptr};

        ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
        // The panel validates and applies like a page. With no applyable pages, the log holds only
        // the panel's calls and the tree text.
        const std::vector<std::string> expected{"probes", "validate cells", "apply cells", "tree n"};
        EXPECT_EQ(journal.events, expected);
        EXPECT_EQ(node.Kind, qel::ScannerKind::Device);
        EXPECT_EQ(node.ScannerKey, "{Maker}{V2-1}");
        EXPECT_EQ(node.BoardOverlay, overlay);
        const auto* v2 = dynamic_cast<const qel::TarnelV2Parameters*>(node.GetScannerParameters());
        ASSERT_NE(v2, nullptr);
        EXPECT_NE(v2, copy.GetScannerParameters()) << "a clone, not the page's";
        // Cell (2,3) being set proves the clone was taken after the panel's Apply.
        EXPECT_TRUE(v2->IsCellEnabled(2, 3)) << "the panel wrote before the copy was taken";
    }
    // The live-tracking tab: kind 1, the camera and a clone of the
    // parameters; overlay and placement stay the node's.
    {
        Journal journal;
        qel::SpectralNode node;
        node.ScannerKey = "{Maker}{V2-1}";
        node.TakeScannerParameters(std::make_unique<qel::TarnelV2Parameters>());
        node.BoardOverlay = ownOverlay;
        qel::LiveTrackingParameters live;
        live.TrackingValue = 9;
        live.Exposure = -4.0f;
        FakePages pages(journal);
        // For this tab the panel and the working copy are null; only the camera key and the live
        // parameters count.
        pages.probes = qel::ProbesPages{qel::ProbesPages::Tab::LiveTracking, nullptr, nullptr, "/dev/v4l/cam", &live};

        ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
        EXPECT_EQ(node.Kind, qel::ScannerKind::LiveTracking);
        EXPECT_EQ(node.ScannerKey, "/dev/v4l/cam");
        EXPECT_EQ(node.BoardOverlay, ownOverlay);
        const auto* stored = dynamic_cast<const qel::LiveTrackingParameters*>(node.GetScannerParameters());
        ASSERT_NE(stored, nullptr);
        // Also a clone: a different address holding the same values.
        EXPECT_NE(stored, &live);
        EXPECT_EQ(stored->TrackingValue, 9);
        EXPECT_EQ(stored->Exposure, -4.0f);
        // The default name follows the kind just written.
        EXPECT_EQ(node.GetName(), "Handheld Spectral Node");
    }
}

// The page validates, the probes are read, and then the panel refuses. Nothing is applied, and the
// node's key and name stay.
TEST(NodeSheetApply, ARefusingScannerPanelLeavesTheNodeUntouched)
{
    Journal journal;
    qel::SpatialNode node;
    node.SetName("kept");
    node.ScannerKey = "{old}{1}";
    qel::ScannerWorkingCopy copy(node, node);
    copy.ScannerKey = "{new}{2}";
    CellPanel panel(journal, copy, "Height must lie between 0 and 200 mm.");
    RecordingPage page(journal, "analyzer");
    FakePages pages(journal);
    pages.applyables = {&page};
    pages.name = "renamed";
    pages.probes = qel::ProbesPages{qel::ProbesPages::Tab::Scanner, &panel, &copy, {}, nullptr};

    const auto applied = qel::ApplyAll(pages, node);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), "Height must lie between 0 and 200 mm.");
    const std::vector<std::string> expected{"validate analyzer", "probes", "validate cells"};
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(node.ScannerKey, "{old}{1}");
    EXPECT_EQ(node.GetName(), "kept");

    // A live-tracking tab does not ask the hidden scanner panel.
    journal.events.clear();
    // Switching tabs on the same pages skips the scanner panel's validation, and live tracking is
    // written.
    pages.probes->showing = qel::ProbesPages::Tab::LiveTracking;
    pages.probes->cameraKey = "/dev/v4l/by-id/board-camera";
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    EXPECT_EQ(node.Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "validate cells"), 0);
}

// OK with the "Live Tracking" tab showing and "None" chosen would leave a
// node that cannot scan in place of its positioner, pattern and cells: it is
// refused, whatever the node was, and nothing at all is written.
TEST(NodeSheetApply, TheLiveTrackingTabWithoutACameraIsRefusedAndTheNodeKept)
{
    const auto overlay = std::make_shared<qel::ImageOverlay>();
    struct Case {
        const char* what;
        qel::ScannerKind kind;
        std::string key;
    };
    const Case cases[] = {
        {"a positioner node", qel::ScannerKind::Device, "{Maker}{V2-1}"},
        {"a live-tracking node without a camera", qel::ScannerKind::LiveTracking, ""},
    };
    // A positioner node and a live-tracking node without a camera fail in the same way.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::SpatialNode node;
        node.SetName("Board top");
        node.Kind = c.kind;
        node.ScannerKey = c.key;
        auto cells = std::make_unique<qel::TarnelV2Parameters>();
        cells->SetCellEnabled(5, 6, true);
        node.TakeScannerParameters(std::move(cells));
        node.BoardOverlay = overlay;
        node.AnalyzerKey = "analyzer";

        Journal journal;
        RecordingPage analyzer(journal, "analyzer");
        qel::LiveTrackingParameters live;
        FakePages pages(journal);
        pages.applyables = {&analyzer};
        pages.analyzerPage = true;
        pages.analyzerKey = "other analyzer";
        pages.peakHold = true;
        pages.name = "";
        pages.description = "changed";
        // The live-tracking tab with an empty camera key makes ApplyAll return kNoCameraChosen.
        pages.probes = qel::ProbesPages{qel::ProbesPages::Tab::LiveTracking, nullptr, nullptr, "", &live};

        const auto applied = qel::ApplyAll(pages, node);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error(), qel::kNoCameraChosen);
        // The refusal comes after the probes are read: no page applies and the analyzer key is
        // never read.
        const std::vector<std::string> expected{"validate analyzer", "probes"};
        EXPECT_EQ(journal.events, expected) << "nothing applied";
        EXPECT_EQ(node.Kind, c.kind);
        EXPECT_EQ(node.ScannerKey, c.key);
        const auto* kept = dynamic_cast<const qel::TarnelV2Parameters*>(node.GetScannerParameters());
        ASSERT_NE(kept, nullptr);
        // Cell (5,6) still being set proves the node's own scanner parameters were not replaced.
        EXPECT_TRUE(kept->IsCellEnabled(5, 6));
        EXPECT_EQ(node.BoardOverlay, overlay);
        EXPECT_EQ(node.AnalyzerKey, "analyzer");
        EXPECT_EQ(node.GetRepeatingBehavior(), qel::RepeatingBehavior::Overwrite);
        EXPECT_EQ(node.GetName(), "Board top");
        EXPECT_EQ(node.GetDescription(), "");

        // A camera chosen, the same OK writes live tracking.
        journal.events.clear();
        // Only the camera key changes. The same pages then pass, and the empty name takes the
        // handheld spatial default.
        pages.probes->cameraKey = "/dev/v4l/by-id/board-camera";
        ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
        EXPECT_EQ(node.Kind, qel::ScannerKind::LiveTracking);
        EXPECT_EQ(node.ScannerKey, "/dev/v4l/by-id/board-camera");
        EXPECT_EQ(node.GetName(), "Handheld Spatial Node");
    }
}

} // namespace
