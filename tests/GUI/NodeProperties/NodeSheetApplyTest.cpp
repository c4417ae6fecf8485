/*
 * Tests ApplyAll, which takes what a node sheet's pages hold and writes it into a node. Fakes
 * stand in for the pages: RecordingPage answers Validate with a refusal set by the test, and
 * FakePages returns fields the test sets. Both log their calls into a shared Journal, so the order
 * of validation, application, key reading, name display and tree update can be checked. The tests
 * show that every page validates before any applies, that one refusal stops all writing, and that
 * an empty name becomes the node's default name.
 */
#include "GUI/NodeProperties/NodeSheetApply.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Records what the sheet did, in order, with every page answering from
// fields set by the test.
struct Journal {
    // Each entry is a verb followed by the page name or text it concerns, appended in call order.
    std::vector<std::string> events;
};

class RecordingPage final : public qel::IApplyable {
public:
    // An empty refusal makes Validate succeed; any other text is returned as its error.
    RecordingPage(Journal& journal, std::string name, std::string refusal = {})
        : journal_(journal), name_(std::move(name)), refusal_(std::move(refusal))
    {
    }
    void Apply() override { journal_.events.push_back("apply " + name_); }
    // Validate is const yet logs, because journal_ is a reference and the Journal it refers to is
    // not const.
    std::expected<void, std::string> Validate() const override
    {
        journal_.events.push_back("validate " + name_);
        if (!refusal_.empty())
            return std::unexpected(refusal_);
        return {};
    }

private:
    // Held by reference, so the Journal must outlive the page.
    Journal& journal_;
    std::string name_;
    std::string refusal_;
};

class FakePages final : public qel::INodeSheetPages {
public:
    explicit FakePages(Journal& journal) : journal_(journal) {}

    // Returns the test's pointers as they stand; the test owns the pages.
    std::vector<qel::IApplyable*> ApplyablePages() override { return applyables; }
    std::optional<bool> PeakHold() const override { return peakHold; }
    bool HasAnalyzerPage() const override { return analyzerPage; }
    // Logs the read, so the test sees that ApplyAll asks for the key only after every page has
    // applied.
    std::string AnalyzerKey() const override
    {
        journal_.events.push_back("analyzer key");
        return analyzerKey;
    }
    const qel::AnalyzerParameters* WorkingAnalyzerParameters() const override { return parameters; }
    std::string NameText() const override { return name; }
    // Stores the shown text in name, so a test can read what the field shows after an empty name
    // was replaced.
    void ShowName(std::string_view shown) override
    {
        name = shown;
        journal_.events.push_back("show name " + name);
    }
    void SetTreeText(std::string_view text) override { journal_.events.push_back("tree " + std::string(text)); }
    std::string DescriptionText() const override { return description; }
    std::optional<int> MarkPeaks() const override { return markPeaks; }

    std::vector<qel::IApplyable*> applyables;
    std::optional<bool> peakHold;
    bool analyzerPage = false;
    std::string analyzerKey;
    // Null by default, standing for an analyzer page without working parameters.
    const qel::AnalyzerParameters* parameters = nullptr;
    std::string name;
    std::string description;
    std::optional<int> markPeaks;

private:
    Journal& journal_;
};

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
    // ApplyAll brings this down to 1000, as checked below.
    pages.markPeaks = 5000; // beyond the spin control's range

    qel::SpectralNode node;
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    // No "show name" entry appears: the name is not empty, so the field keeps what was typed,
    // while the tree still receives it.
    const std::vector<std::string> expected{"validate analyzer", "validate scanners", "apply analyzer",
                                            "apply scanners",   "analyzer key",      "tree Board top"};
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(node.GetRepeatingBehavior(), qel::RepeatingBehavior::PeakHold);
    EXPECT_EQ(node.AnalyzerKey, "SignalHound1234");
    ASSERT_NE(node.GetAnalyzerParameters(), nullptr);
    // The pointers differ because the node holds its own copy of the working parameters.
    EXPECT_NE(node.GetAnalyzerParameters(), &working); // a copy, not the page's
    const auto* copied = dynamic_cast<const qel::SignalHoundBBParameters*>(node.GetAnalyzerParameters());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->ReferenceLevel, -3.0f);
    EXPECT_EQ(node.GetName(), "Board top");
    EXPECT_EQ(node.GetDescription(), "J3 area");
    EXPECT_EQ(node.PeaksToMark, 1000u);

    // An analyzer page without parameters leaves the node none.
    pages.parameters = nullptr;
    // Running again with null parameters clears the node's parameters.
    ASSERT_TRUE(qel::ApplyAll(pages, node).has_value());
    EXPECT_EQ(node.GetAnalyzerParameters(), nullptr);
}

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
    // The second page refuses after the first has validated, so nothing is applied.
    const auto applied = qel::ApplyAll(pages, node);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error(), "Invalid value in \"RF Attenuation\".");
    // No apply, key read or tree text follows: the refusal stops ApplyAll before any write.
    const std::vector<std::string> expected{"validate first", "validate settings"};
    EXPECT_EQ(journal.events, expected);
    EXPECT_EQ(node.GetName(), "kept");
    EXPECT_EQ(node.AnalyzerKey, "original");
    // Overwrite and the empty description are the node's untouched values, even though the pages
    // offer peak hold and a new description.
    EXPECT_EQ(node.GetRepeatingBehavior(), qel::RepeatingBehavior::Overwrite);
    EXPECT_EQ(node.GetDescription(), "");
}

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
        // Kind is set only when the case asks for live tracking and the node is an IScannerNode;
        // the default name then begins with "Handheld".
        if (auto* scanner = dynamic_cast<qel::IScannerNode*>(c.node.get()); scanner && c.liveTracking)
            scanner->Kind = qel::ScannerKind::LiveTracking;
        Journal journal;
        // The pages' name stays empty, so ApplyAll takes the default-name path.
        FakePages pages(journal);
        c.node->SetName("old name");
        ASSERT_TRUE(qel::ApplyAll(pages, *c.node).has_value());
        EXPECT_EQ(c.node->GetName(), c.expected);
        // The field and the tree show it too.
        EXPECT_EQ(pages.name, c.expected);
        // The default is shown in the field first, then written to the tree.
        const std::vector<std::string> expected{"show name " + c.expected, "tree " + c.expected};
        EXPECT_EQ(journal.events, expected);
    }
}

} // namespace
