#include "SDX/App/Report/ReportWriter.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "App/DataView/DataViewOptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using qel::ReportItem;

template <typename T>
std::shared_ptr<T> AddNode(const std::shared_ptr<qel::Node>& parent, std::string_view name)
{
    auto node = std::make_shared<T>(parent);
    node->SetName(name);
    parent->AddChild(node);
    return node;
}

TEST(ReportItems, SelectedResultsInTreeOrderOnePerResult)
{
    qel::Project project;
    const std::shared_ptr<qel::Node> root = project.GetRootNode();
    // A (scans 1, 2, 3) with child B (scan 4), then A's sibling C (comparisons).
    auto a = AddNode<qel::SpatialNode>(root, "A");
    auto scanner = std::make_shared<qel::SpatialScanData>();
    qel::ScanDeviceIdentity identity;
    identity.Assign("Maker", "Arm", "S1");
    scanner->SetScannerIdentity(identity);
    scanner->SetDescription("first");
    const auto first = a->AddEntry(scanner, std::make_shared<qel::SpatialDataViewOptions>());
    const auto unselected = a->AddEntry(std::make_shared<qel::SpatialScanData>(), nullptr);
    const auto third = a->AddEntry(std::make_shared<qel::SpatialScanData>(), nullptr);
    auto b = AddNode<qel::SpectralNode>(a, "B");
    const auto fourth = b->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto c = AddNode<qel::ComparisonNode>(root, "C");
    const auto compared = c->AddComparison();
    const auto skipped = c->AddComparison();

    const std::set<std::uint64_t> selected = {fourth, third, first, compared, std::uint64_t{9999}};
    std::vector<ReportItem> items;
    qel::CollectReportItems(root, selected, items);

    ASSERT_EQ(items.size(), 4u);
    const std::vector<std::uint64_t> expectedIds = {first, third, fourth, compared};
    const std::vector<std::string> expectedNodes = {"A", "A", "B", "C"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].id, expectedIds[i]);
        EXPECT_EQ(items[i].nodeName, expectedNodes[i]);
        EXPECT_EQ(items[i].kind, i < 3 ? ReportItem::Kind::Scan : ReportItem::Kind::Comparison);
        EXPECT_EQ(items[i].node, items[i].owner.get());
    }
    EXPECT_EQ(items[0].node, items[1].node);
    EXPECT_NE(items[1].node, items[2].node);
    ASSERT_NE(items[0].entry, nullptr);
    EXPECT_EQ(items[0].entry->data, scanner);
    EXPECT_EQ(items[0].description, "first");
    EXPECT_EQ(items[0].scanner.name, "Arm");
    EXPECT_EQ(items[0].scanner.manufacturer, "Maker");
    EXPECT_EQ(items[0].scanner.serial, "S1");
    EXPECT_TRUE(items[0].analyzer.name.empty());
    EXPECT_EQ(items[3].comparison, c->GetComparison(compared));
    for (const ReportItem& item : items) {
        EXPECT_NE(item.id, unselected);
        EXPECT_NE(item.id, skipped);
    }
}

// A scan whose task failed is marked on its own item; a comparison is
// marked with every compared scan that failed, wherever in the project it
// is held. Scans that finished, still run, or hold no data are not marked.
TEST(ReportItems, ScansThatEndedInErrorAreMarkedOnTheirItemAndOnComparisonsOfThem)
{
    qel::Project project;
    const std::shared_ptr<qel::Node> root = project.GetRootNode();
    auto spatial = AddNode<qel::SpatialNode>(root, "A");
    auto spectral = AddNode<qel::SpectralNode>(spatial, "B");
    const auto withState = [](qel::ScanDataState state) {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->SetState(state);
        return data;
    };
    const auto failed = spatial->AddEntry(withState(qel::ScanDataState::Failed), nullptr);
    const auto complete = spatial->AddEntry(withState(qel::ScanDataState::Complete), nullptr);
    const auto scanning = spectral->AddEntry(withState(qel::ScanDataState::Scanning), nullptr);
    const auto alsoFailed = spectral->AddEntry(withState(qel::ScanDataState::Failed), nullptr);
    const auto noData = spectral->AddEntry(nullptr, nullptr);
    auto c = AddNode<qel::ComparisonNode>(root, "C");
    const auto bothFailed = c->AddComparison();
    c->GetComparison(bothFailed)->AddEntry(alsoFailed);
    c->GetComparison(bothFailed)->AddEntry(failed);
    const auto oneFailed = c->AddComparison();
    c->GetComparison(oneFailed)->AddEntry(complete);
    c->GetComparison(oneFailed)->AddEntry(alsoFailed);
    const auto noneFailed = c->AddComparison();
    c->GetComparison(noneFailed)->AddEntry(complete);
    c->GetComparison(noneFailed)->AddEntry(scanning);
    c->GetComparison(noneFailed)->AddEntry(noData);
    c->GetComparison(noneFailed)->AddEntry(std::uint64_t{9999}); // names nothing

    std::vector<ReportItem> items;
    qel::CollectReportItems(
        root, {failed, complete, scanning, alsoFailed, noData, bothFailed, oneFailed, noneFailed}, items);
    std::map<std::uint64_t, std::vector<std::uint64_t>> marked;
    for (const ReportItem& item : items)
        marked[item.id] = item.endedInError;
    const std::map<std::uint64_t, std::vector<std::uint64_t>> expected = {
        {failed, {failed}},
        {complete, {}},
        {scanning, {}},
        {alsoFailed, {alsoFailed}},
        {noData, {}},
        {bothFailed, {failed, alsoFailed}},
        {oneFailed, {alsoFailed}},
        {noneFailed, {}},
    };
    EXPECT_EQ(marked, expected);
    EXPECT_EQ(qel::ScanEndedInErrorLine(failed), "Scan #" + std::to_string(failed) + " ended in error.");
}

} // namespace
