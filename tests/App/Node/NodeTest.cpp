#include "App/Node/ComparisonNode.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/NodeOwner.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using sondrake::test::Bytes;
using sondrake::test::Envelope;
using sondrake::test::Le;

std::string Serialized(const qel::ISerializable* object)
{
    std::string out;
    qel::SerializeObject(out, object);
    return out;
}

// Appends child under parent the way the project panel does.
template <typename T>
std::shared_ptr<T> AddNode(const std::shared_ptr<qel::Node>& parent, std::string_view name = {})
{
    auto node = std::make_shared<T>(parent);
    node->SetName(name);
    parent->AddChild(node);
    return node;
}

TEST(Node, EmptyNamesBecomeTheDisplayName)
{
    struct Case {
        std::shared_ptr<qel::Node> node;
        std::string name;
    };
    const std::vector<Case> cases = {
        {std::make_shared<qel::RootNode>(), "Module"},
        {std::make_shared<qel::SpatialNode>(), "Spatial Node"},
        {std::make_shared<qel::SpectralNode>(), "Spectral Node"},
        {std::make_shared<qel::CombinedNode>(), "Combined Node"},
        {std::make_shared<qel::ComparisonNode>(), "Comparison Node"},
        {std::make_shared<qel::ReportGeneratorNode>(), "Report Generator"},
        {std::make_shared<qel::UnknownNode>(), "Node"},
    };
    for (const auto& c : cases) {
        c.node->SetName("custom");
        EXPECT_EQ(c.node->GetName(), "custom");
        c.node->SetName("");
        EXPECT_EQ(c.node->GetName(), c.name);
    }
}

TEST(Node, RegistryHoldsTheSevenNodeTypes)
{
    const auto& registry = qel::NodeRegistry();
    for (const char* tag :
         {"ReportGen", "RootNode", "CombinedNode", "ComparisonNode", "Spatial", "Spectral", "UnknownNode"}) {
        SCOPED_TRACE(tag);
        const auto found = registry.find(tag);
        ASSERT_NE(found, registry.end());
        EXPECT_EQ(found->second->GetTypeTag(), tag);
        EXPECT_EQ(found->second->GetProject(), nullptr);
        EXPECT_EQ(found->second->GetParent(), nullptr);
    }
    // The first registration of a tag stays.
    const qel::Node* first = registry.at("ReportGen").get();
    qel::RegisterNode(std::make_unique<qel::ReportGeneratorNode>());
    EXPECT_EQ(registry.at("ReportGen").get(), first);
}

TEST(Node, DeviceSettingsAreReachedThroughTheBaseOnScanNodesOnly)
{
    // Every registered class, as the registry and the project reader make
    // them: the scan nodes hand out their own setting groups, the others none.
    const auto& registry = qel::NodeRegistry();
    int scanNodes = 0;
    for (const auto& [tag, prototype] : registry) {
        SCOPED_TRACE(tag);
        const std::unique_ptr<qel::Node> node = prototype->Clone(nullptr);
        const qel::Node& constNode = *node;
        auto* scanner = dynamic_cast<qel::IScannerNode*>(node.get());
        auto* analyzer = dynamic_cast<qel::IAnalyzerNode*>(node.get());
        EXPECT_EQ(node->GetScannerSettings(), scanner);
        EXPECT_EQ(constNode.GetScannerSettings(), scanner);
        EXPECT_EQ(node->GetAnalyzerSettings(), analyzer);
        EXPECT_EQ(constNode.GetAnalyzerSettings(), analyzer);
        const bool scanNode = dynamic_cast<qel::ScanNode*>(node.get()) != nullptr;
        EXPECT_EQ(scanner != nullptr, scanNode);
        EXPECT_EQ(analyzer != nullptr, scanNode);
        scanNodes += scanNode ? 1 : 0;
    }
    EXPECT_EQ(scanNodes, 3); // spatial, spectral, combined

    // A change through the group is a change of the node.
    auto spectral = std::make_shared<qel::SpectralNode>();
    qel::Node& node = *spectral;
    node.GetScannerSettings()->ScannerKey = "{Maker}{S1}";
    node.GetAnalyzerSettings()->AnalyzerKey = "{Maker}{A1}";
    EXPECT_EQ(spectral->ScannerKey, "{Maker}{S1}");
    EXPECT_EQ(spectral->AnalyzerKey, "{Maker}{A1}");
}

TEST(Node, RemoveChildKeepsTheOthersInOrder)
{
    auto root = std::make_shared<qel::RootNode>();
    auto a = AddNode<qel::SpatialNode>(root, "a");
    auto b = AddNode<qel::SpatialNode>(root, "b");
    auto c = AddNode<qel::SpatialNode>(root, "c");
    EXPECT_FALSE(root->RemoveChild(std::make_shared<qel::SpatialNode>()));
    EXPECT_EQ(root->GetChildCount(), 3u);
    EXPECT_TRUE(root->RemoveChild(b));
    ASSERT_EQ(root->GetChildCount(), 2u);
    EXPECT_EQ(root->GetChild(0), a);
    EXPECT_EQ(root->GetChild(1), c);
    EXPECT_EQ(b->GetParent(), root); // the removed node's own reference is the caller's to reset
}

// An owner that is no project: it only hands out ids from its own counter.
class CountingOwner final : public qel::INodeOwner {
public:
    std::uint64_t TakeScanDataEntryId() noexcept override { return next++; }
    qel::Project* GetProject() noexcept override { return nullptr; }
    std::uint64_t next = 100;
};

TEST(Node, ResultIdsComeFromTheTreesOwnerWhateverItIs)
{
    // Nodes number results and comparisons through their owner alone, and
    // a subtree takes its owner from its parent or from SetProject.
    CountingOwner owner;
    auto root = std::make_shared<qel::RootNode>();
    root->SetProject(&owner);
    auto spatial = AddNode<qel::SpatialNode>(root, "scan");
    auto comparison = AddNode<qel::ComparisonNode>(spatial, "compare");
    EXPECT_EQ(comparison->GetOwner(), &owner);
    EXPECT_EQ(comparison->GetProject(), nullptr);
    EXPECT_EQ(spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), 100u);
    EXPECT_EQ(comparison->AddComparison(), 101u);
    EXPECT_EQ(owner.next, 102u);

    // Handed to a project, the same tree takes its ids from the project.
    qel::Project project;
    const std::uint64_t next = project.PeekScanDataEntryId();
    root->SetProject(&project);
    EXPECT_EQ(comparison->GetProject(), &project);
    EXPECT_EQ(comparison->GetOwner(), &project);
    EXPECT_EQ(spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), next);
    EXPECT_EQ(project.PeekScanDataEntryId(), next + 1);
    EXPECT_EQ(owner.next, 102u);
    root->SetProject(nullptr);
}

// Each kind of node shows the ids it holds and names, and the overlay
// references it keeps, to one visit, and refiles its ids under the ids the
// visit answers: the project's walks (collecting, renumbering, clearing a
// removed overlay) ask nothing else of a node.
TEST(Node, EachKindShowsItsIdsAndOverlaysToItsVisits)
{
    using Use = qel::IdUse;
    CountingOwner owner;
    auto root = std::make_shared<qel::RootNode>();
    root->SetProject(&owner);
    auto spatial = AddNode<qel::SpatialNode>(root, "scan");
    const std::uint64_t a = spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    const std::uint64_t b = spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto comparisons = AddNode<qel::ComparisonNode>(root, "compare");
    const std::uint64_t c = comparisons->AddComparison();
    comparisons->GetComparison(c)->AddEntry(a);
    comparisons->GetComparison(c)->AddEntry(7); // a result removed since
    auto report = AddNode<qel::ReportGeneratorNode>(root, "report");
    report->SetEntryIds({b, a, 9});
    auto unknown = AddNode<qel::UnknownNode>(root, "unknown");
    unknown->KeepResults({{50, std::make_shared<qel::ScanDataEntry>()}});

    using Seen = std::vector<std::pair<std::uint64_t, Use>>;
    const struct {
        qel::Node* node;
        Seen ids;
        int overlays;
    } cases[] = {
        {root.get(), {}, 2},                                              // the two defaults
        {spatial.get(), {{a, Use::Held}, {b, Use::Held}}, 1},             // results without views
        {comparisons.get(), {{7, Use::Named}, {a, Use::Named}, {c, Use::Held}}, 1},
        {report.get(), {{9, Use::Named}, {a, Use::Named}, {b, Use::Named}}, 0},
        {unknown.get(), {{50, Use::Held}}, 0},
    };
    for (const auto& k : cases) {
        Seen ids;
        k.node->VisitIds([&ids](std::uint64_t id, Use use) {
            ids.emplace_back(id, use);
            return id;
        });
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, k.ids) << k.node->GetName();
        int overlays = 0;
        k.node->VisitOverlayReferences([&overlays](std::shared_ptr<qel::Overlay>&) { ++overlays; });
        EXPECT_EQ(overlays, k.overlays) << k.node->GetName();
    }
    // A visit that only looked changed nothing.
    EXPECT_EQ(spatial->GetHeldIds(), (std::vector<std::uint64_t>{a, b}));

    // Refiled 1000 higher, every id moves with what it stands for.
    const auto entry = spatial->GetEntry(a);
    const auto comparison = comparisons->GetComparison(c);
    for (const auto& k : cases)
        k.node->VisitIds([](std::uint64_t id, Use) { return id + 1000; });
    EXPECT_EQ(spatial->GetHeldIds(), (std::vector<std::uint64_t>{a + 1000, b + 1000}));
    EXPECT_EQ(spatial->GetEntry(a + 1000), entry);
    EXPECT_EQ(comparisons->GetComparisonIds(), std::vector<std::uint64_t>{c + 1000});
    EXPECT_EQ(comparisons->GetComparison(c + 1000), comparison);
    EXPECT_EQ(comparison->GetEntryIds(), (std::vector<std::uint64_t>{1007, a + 1000}));
    EXPECT_EQ(report->GetEntryIds(), (std::vector<std::uint64_t>{b + 1000, a + 1000, 1009}));
    ASSERT_EQ(unknown->GetKeptResults().size(), 1u);
    EXPECT_EQ(unknown->GetKeptResults().begin()->first, 1050u);
    root->SetProject(nullptr);
}

// A visit that answers "no result" for a named id leaves that reference out
// (a paste from another project does); held ids are never dropped that way,
// and a stored "no result" id that a walk only looks at stays.
TEST(Node, ANamedIdAnsweredWithNoResultIsNamedNoMore)
{
    using Use = qel::IdUse;
    constexpr std::uint64_t kNone = qel::kNoScanDataEntry;
    CountingOwner owner;
    auto root = std::make_shared<qel::RootNode>();
    root->SetProject(&owner);
    auto comparisons = AddNode<qel::ComparisonNode>(root, "compare");
    const std::uint64_t c = comparisons->AddComparison();
    for (const std::uint64_t id : {std::uint64_t{4}, std::uint64_t{7}, kNone})
        comparisons->GetComparison(c)->AddEntry(id);
    auto report = AddNode<qel::ReportGeneratorNode>(root, "report");
    report->SetEntryIds({7, kNone, 4, 7});

    for (qel::Node* node : {static_cast<qel::Node*>(comparisons.get()), static_cast<qel::Node*>(report.get())})
        node->VisitIds([](std::uint64_t id, Use) { return id; });
    EXPECT_EQ(comparisons->GetComparison(c)->GetEntryIds(), (std::vector<std::uint64_t>{4, 7, kNone}));
    EXPECT_EQ(report->GetEntryIds(), (std::vector<std::uint64_t>{7, kNone, 4, 7}));

    const auto dropSeven = [](std::uint64_t id, Use use) { return use == Use::Named && id == 7 ? kNone : id; };
    comparisons->VisitIds(dropSeven);
    report->VisitIds(dropSeven);
    EXPECT_EQ(comparisons->GetComparison(c)->GetEntryIds(), (std::vector<std::uint64_t>{4, kNone}));
    EXPECT_EQ(comparisons->GetComparisonIds(), std::vector<std::uint64_t>{c});
    EXPECT_EQ(report->GetEntryIds(), (std::vector<std::uint64_t>{kNone, 4}));
    root->SetProject(nullptr);
}

TEST(Node, FilingPassesOverHeldIdsAndAnswersOnlyTheIdItFiled)
{
    // A counter that fell behind the ids a node holds (a damaged file) hands
    // them out again: the result or comparison must still be filed, under the
    // id answered, and what the node held stays as it was.
    CountingOwner owner;
    auto root = std::make_shared<qel::RootNode>();
    root->SetProject(&owner);
    auto spectral = AddNode<qel::SpectralNode>(root, "sweeps");
    auto comparison = AddNode<qel::ComparisonNode>(root, "compare");
    std::vector<std::shared_ptr<qel::SpectralScanData>> filed;
    for (int i = 0; i < 2; ++i) {
        filed.push_back(std::make_shared<qel::SpectralScanData>());
        ASSERT_EQ(spectral->AddEntry(filed.back(), nullptr), 100u + static_cast<unsigned>(i));
    }
    owner.next = 200;
    ASSERT_EQ(comparison->AddComparison(), 200u);
    const auto heldComparison = comparison->GetComparison(200);

    struct Case {
        std::uint64_t counter;
        std::uint64_t expected;
    };
    // Held ids are passed over.
    for (const Case c : {Case{100, 102}, Case{101, 103}}) {
        SCOPED_TRACE(c.counter);
        owner.next = c.counter;
        filed.push_back(std::make_shared<qel::SpectralScanData>());
        const std::uint64_t id = spectral->AddEntry(filed.back(), nullptr);
        EXPECT_EQ(id, c.expected);
        ASSERT_NE(spectral->GetEntry(id), nullptr);
        EXPECT_EQ(spectral->GetEntry(id)->data, filed.back());
    }
    // An owner that answers the all-ones id, which stands for no result, has
    // no id left: nothing is filed, and the caller hears why.
    owner.next = ~std::uint64_t{0};
    EXPECT_EQ(sondrake::test::ErrorOf([&] { spectral->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr); }),
              qel::kNoEntryIdLeft);
    EXPECT_EQ(spectral->GetEntry(~std::uint64_t{0}), nullptr);
    ASSERT_EQ(spectral->GetEntriesMap().size(), 4u);
    EXPECT_EQ(spectral->GetEntry(100)->data, filed[0]);
    EXPECT_EQ(spectral->GetEntry(101)->data, filed[1]);

    owner.next = 200;
    const std::uint64_t id = comparison->AddComparison();
    EXPECT_EQ(id, 201u);
    EXPECT_NE(comparison->GetComparison(id), nullptr);
    EXPECT_EQ(comparison->GetComparison(200), heldComparison);
    EXPECT_EQ(comparison->GetComparisonIds(), (std::vector<std::uint64_t>{200, 201}));
    root->SetProject(nullptr);
}

TEST(Node, CloneTreeCopiesShapeAndSettingsButNoResults)
{
    qel::Project project;
    const auto root = project.GetRootNode();
    auto spatial = AddNode<qel::SpatialNode>(root, "board scan");
    spatial->SetDescription("top side");
    spatial->SetTreeItem(42);
    spatial->ScannerKey = "tarnel-1";
    const qel::TarnelV2Parameters adapter;
    spatial->SetScannerParameters(&adapter);
    spatial->SetRepeatingBehavior(qel::RepeatingBehavior::PeakHold);
    spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto spectral = AddNode<qel::SpectralNode>(spatial, "sweep");
    spectral->PeaksToMark = 7;
    spectral->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto report = AddNode<qel::ReportGeneratorNode>(spectral, "report");
    report->SetEntryIds({1, 2});
    auto comparison = AddNode<qel::ComparisonNode>(spatial, "compare");
    comparison->AddComparison();

    auto target = std::make_shared<qel::RootNode>();
    target->SetProject(&project);
    const auto copy = spatial->CloneTree(target);

    auto* spatialCopy = dynamic_cast<qel::SpatialNode*>(copy.get());
    ASSERT_NE(spatialCopy, nullptr);
    EXPECT_EQ(copy->GetParent(), target);
    EXPECT_EQ(copy->GetProject(), &project);
    EXPECT_EQ(copy->GetName(), "board scan");
    EXPECT_EQ(copy->GetDescription(), "top side");
    EXPECT_EQ(copy->GetTreeItem(), 0u);
    EXPECT_EQ(spatialCopy->ScannerKey, "tarnel-1");
    ASSERT_NE(spatialCopy->GetScannerParameters(), nullptr);
    EXPECT_NE(spatialCopy->GetScannerParameters(), spatial->GetScannerParameters());
    EXPECT_EQ(Serialized(spatialCopy->GetScannerParameters()), Serialized(spatial->GetScannerParameters()));
    EXPECT_EQ(spatialCopy->GetRepeatingBehavior(), qel::RepeatingBehavior::PeakHold);
    EXPECT_TRUE(spatialCopy->GetEntriesMap().empty());
    EXPECT_EQ(spatial->GetEntriesMap().size(), 1u);

    ASSERT_EQ(copy->GetChildCount(), 2u);
    auto* spectralCopy = dynamic_cast<qel::SpectralNode*>(copy->GetChild(0).get());
    ASSERT_NE(spectralCopy, nullptr);
    EXPECT_EQ(copy->GetChild(0)->GetParent(), copy);
    EXPECT_EQ(spectralCopy->PeaksToMark, 7u);
    EXPECT_TRUE(spectralCopy->GetEntriesMap().empty());
    ASSERT_EQ(spectralCopy->GetChildCount(), 1u);
    auto* reportCopy = dynamic_cast<qel::ReportGeneratorNode*>(spectralCopy->GetChild(0).get());
    ASSERT_NE(reportCopy, nullptr);
    EXPECT_EQ(reportCopy->GetEntryIds(), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(spectralCopy->GetChild(0)->GetParent().get(), spectralCopy);
    auto* comparisonCopy = dynamic_cast<qel::ComparisonNode*>(copy->GetChild(1).get());
    ASSERT_NE(comparisonCopy, nullptr);
    EXPECT_EQ(comparisonCopy->GetName(), "compare");
    EXPECT_TRUE(comparisonCopy->GetComparisonIds().empty());
    EXPECT_EQ(comparison->GetComparisonIds().size(), 1u);
    // The source subtree is untouched.
    EXPECT_EQ(target->GetChildCount(), 0u);
    EXPECT_EQ(spatial->GetParent(), root);
}

TEST(Node, CopySettingsFromTakesOnlyWhatBothNodesHave)
{
    auto spatial = std::make_shared<qel::SpatialNode>();
    spatial->ScannerKey = "arm";
    spatial->AnalyzerKey = "bb60";
    spatial->SetName("keep me");

    // A report generator has no device settings: nothing changes.
    spatial->CopySettingsFrom(std::make_shared<qel::ReportGeneratorNode>());
    EXPECT_EQ(spatial->ScannerKey, "arm");
    EXPECT_EQ(spatial->AnalyzerKey, "bb60");

    auto spectral = std::make_shared<qel::SpectralNode>();
    spectral->ScannerKey = "tarnel";
    spectral->Kind = qel::ScannerKind::LiveTracking;
    spectral->AnalyzerKey = "sa44";
    spectral->PeaksToMark = 9;
    const qel::DobotMagicianParameters arm;
    const qel::UnknownAnalyzerParameters analyzer;
    spectral->SetScannerParameters(&arm);
    spectral->SetAnalyzerParameters(&analyzer);
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    spectral->BoardOverlay = overlay;
    spectral->Placement.rotation = 0.5f;

    auto combined = std::make_shared<qel::CombinedNode>();
    combined->PeaksToMark = 3;
    combined->CopySettingsFrom(spectral);
    EXPECT_EQ(combined->ScannerKey, "tarnel");
    EXPECT_EQ(combined->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(combined->AnalyzerKey, "sa44");
    EXPECT_EQ(combined->BoardOverlay, overlay);
    EXPECT_EQ(combined->Placement.rotation, 0.5f);
    ASSERT_NE(combined->GetScannerParameters(), nullptr);
    EXPECT_NE(combined->GetScannerParameters(), spectral->GetScannerParameters());
    EXPECT_EQ(combined->GetScannerParameters()->GetTypeTag(), "DobotMagSP");
    ASSERT_NE(combined->GetAnalyzerParameters(), nullptr);
    EXPECT_NE(combined->GetAnalyzerParameters(), spectral->GetAnalyzerParameters());
    EXPECT_EQ(combined->PeaksToMark, 3u);
    EXPECT_EQ(combined->GetName(), "");

    // A source without parameters leaves the target without them.
    combined->CopySettingsFrom(std::make_shared<qel::SpatialNode>());
    EXPECT_EQ(combined->GetScannerParameters(), nullptr);
    EXPECT_EQ(combined->GetAnalyzerParameters(), nullptr);

    // Roots copy their scanner defaults.
    auto from = std::make_shared<qel::RootNode>();
    from->GetScannerDefault(1).BoardOverlay = overlay;
    auto to = std::make_shared<qel::RootNode>();
    to->CopySettingsFrom(from);
    EXPECT_EQ(to->GetScannerDefault(1).BoardOverlay, overlay);
    EXPECT_NE(to->GetScannerDefault(0).GetScannerParameters(), from->GetScannerDefault(0).GetScannerParameters());
    to->CopySettingsFrom(to);
    EXPECT_EQ(to->GetScannerDefault(1).BoardOverlay, overlay);
}

TEST(Node, UnknownNodeKeepsItsTypeAcrossASave)
{
    const qel::SerializeInfo info{nullptr, 15};
    const std::string body = Bytes({1, 2, 3, 4});
    const auto node = qel::CreateNode("FutureNode", body, info);
    const auto* unknown = dynamic_cast<const qel::UnknownNode*>(node.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(node->GetTypeTag(), "UnknownNode");
    EXPECT_EQ(node->GetDisplayName(), "Node");
    EXPECT_EQ(unknown->GetUnknownTag(), "FutureNode");
    EXPECT_EQ(unknown->GetUnknownData(), body);

    // Written under its own tag, wrapping the kept tag, body and version.
    const std::string saved = node->Serialize();
    EXPECT_EQ(saved, Envelope("FutureNode", body) + Le<std::int32_t>(15));
    const auto again = qel::CreateNode("UnknownNode", saved, qel::SerializeInfo{nullptr, 15});
    const auto* second = dynamic_cast<const qel::UnknownNode*>(again.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetUnknownTag(), "FutureNode");
    EXPECT_EQ(again->Serialize(), saved);

    // An UnknownNode of an older build has an empty body and stays empty.
    const auto old = qel::CreateNode("UnknownNode", "", info);
    ASSERT_NE(dynamic_cast<const qel::UnknownNode*>(old.get()), nullptr);
    EXPECT_EQ(old->Serialize(), "");

    // A kept node of a type registered by now comes back as that type, read
    // at the version it was kept with.
    const std::string report = Le<std::uint64_t>(1) + Le<std::uint64_t>(77);
    const std::string wrapped = Envelope("ReportGen", report) + Le<std::int32_t>(3);
    const auto restored = qel::CreateNode("UnknownNode", wrapped, info);
    const auto* generator = dynamic_cast<const qel::ReportGeneratorNode*>(restored.get());
    ASSERT_NE(generator, nullptr);
    EXPECT_EQ(generator->GetEntryIds(), std::vector<std::uint64_t>{77});

    // Copies are plain unknown nodes with name and description.
    node->SetName("n");
    const auto copy = node->Clone({});
    EXPECT_EQ(copy->GetName(), "n");
    EXPECT_EQ(copy->Serialize(), "");
}

} // namespace
