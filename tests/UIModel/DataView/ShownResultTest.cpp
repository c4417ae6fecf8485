// What a project page's scan view does with what it shows once the project
// changed under it: keeps it while the project holds it, shows no result
// once it has gone, shows the id again when the node holds another object
// under it or a compared result has gone.

#include "UIModel/DataView/ShownResult.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using Step = qel::ShownResult::Step;

// Root, a group node "A" with a spectral node "B" below it holding two
// results, and a comparison node comparing them.
struct Board {
    // Builds root, then group, then scans with two entries, plus a comparison node under root
    // whose single comparison lists both entry ids. The comparison is made after the entries so
    // that it can name their ids.
    Board()
    {
        const auto root = project.GetRootNode();
        group = std::make_shared<qel::SpectralNode>(root);
        root->AddChild(group);
        scans = std::make_shared<qel::SpectralNode>(group);
        group->AddChild(scans);
        comparisons = std::make_shared<qel::ComparisonNode>(root);
        root->AddChild(comparisons);
        // Each id is whatever AddEntry hands out, so later cases refer to results only through
        // ids[0] and ids[1].
        for (std::uint64_t& id : ids)
            id = scans->AddEntry(std::make_shared<qel::SpectralScanData>(),
                                 std::make_shared<qel::SpectralDataViewOptions>());
        comparison = comparisons->AddComparison();
        for (const std::uint64_t id : ids)
            comparisons->GetComparison(comparison)->AddEntry(id);
    }

    // Records the node, the id and the entry object now held under that id, so Judge can later
    // tell whether that same object is still there.
    void ShowScan(std::uint64_t id) { shown.ShowEntry(scans, id, scans->GetEntry(id)); }
    void ShowComparison()
    {
        // The project is passed as well, because the compared ids are looked up across the
        // project's tree, not only in this node.
        shown.ShowComparison(comparisons, comparison, comparisons->GetComparison(comparison), project);
    }

    qel::Project project;
    std::shared_ptr<qel::SpectralNode> group;
    std::shared_ptr<qel::SpectralNode> scans;
    std::shared_ptr<qel::ComparisonNode> comparisons;
    std::uint64_t ids[2] = {};
    std::uint64_t comparison = 0;
    qel::ShownResult shown;
};

// Each case shows something and confirms that an untouched project keeps it. It then makes one
// change and checks the step Judge returns and whether NodeToKeep still finds a node in the
// project's tree.
TEST(ShownResultTest, WhatGoesFromTheProjectGoesFromTheView)
{
    struct Case {
        const char* name;
        std::function<void(Board&)> show;
        std::function<void(Board&)> change;
        Step expected;
        bool nodeKept;
    };
    // Used as the change for cases that judge an untouched project.
    const auto nothing = [](Board&) {};
    const Case cases[] = {
        {"a shown scan, unchanged", [](Board& b) { b.ShowScan(b.ids[1]); }, nothing, Step::Keep, true},
        {"its scan data deleted", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) { b.scans->RemoveHeld(b.ids[1]); }, Step::Clear, true},
        {"another scan of the node deleted", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) { b.scans->RemoveHeld(b.ids[0]); }, Step::Keep, true},
        {"another result filed under its id", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) {
             // Puts a new object in the map under the shown id and writes the map back. The id
             // stays but the object differs, and Judge answers that with Reshow, not Keep.
             qel::TaskNode::EntryMap entries = b.scans->GetEntriesMap();
             entries[b.ids[1]] = std::make_shared<qel::ScanDataEntry>();
             b.scans->ReplaceEntries(entries);
         },
         Step::Reshow, true},
        {"its node removed", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) { b.group->RemoveChild(b.scans); }, Step::Clear, false},
        {"a node above it removed (or cut)", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) { b.project.GetRootNode()->RemoveChild(b.group); }, Step::Clear, false},
        {"the page's project replaced", [](Board& b) { b.ShowScan(b.ids[1]); },
         [](Board& b) { b.project = qel::Project(); }, Step::Clear, false},
        {"a shown comparison, unchanged", [](Board& b) { b.ShowComparison(); }, nothing, Step::Keep, true},
        {"the comparison deleted", [](Board& b) { b.ShowComparison(); },
         [](Board& b) { b.comparisons->RemoveHeld(b.comparison); }, Step::Clear, true},
        {"a compared scan deleted", [](Board& b) { b.ShowComparison(); },
         [](Board& b) { b.scans->RemoveHeld(b.ids[0]); }, Step::Reshow, true},
        {"the compared scans' node removed", [](Board& b) { b.ShowComparison(); },
         [](Board& b) { b.group->RemoveChild(b.scans); }, Step::Reshow, true},
        {"the comparison node removed", [](Board& b) { b.ShowComparison(); },
         [](Board& b) { b.project.GetRootNode()->RemoveChild(b.comparisons); }, Step::Clear, false},
        {"no result of a node in the tree", [](Board& b) { b.shown.ShowNothing(b.scans); }, nothing, Step::Keep,
         true},
        {"no result of a node since removed", [](Board& b) { b.shown.ShowNothing(b.scans); },
         [](Board& b) { b.group->RemoveChild(b.scans); }, Step::Clear, false},
        {"nothing at all", [](Board& b) { b.shown.ShowNothing(nullptr); }, nothing, Step::Keep, false},
    };
    int judged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh board for every case keeps one case's removals out of the next.
        auto board = std::make_unique<Board>();
        c.show(*board);
        // Before any change, every kind of showing judges as Keep, including showing nothing.
        EXPECT_EQ(board->shown.Judge(board->project), Step::Keep);
        c.change(*board);
        EXPECT_EQ(board->shown.Judge(board->project), c.expected);
        // NodeToKeep is null once the shown node has left the project's tree, and also when no
        // node was given at all.
        EXPECT_EQ(board->shown.NodeToKeep(board->project) != nullptr, c.nodeKept);
        ++judged;
    }
    // Counts the table's 15 rows, so a row that is dropped or skipped shows up here.
    EXPECT_EQ(judged, 15);
}

// What the page does after each step settles it: the next judgement keeps.
TEST(ShownResultTest, ShowingAgainSettlesIt)
{
    Board board;
    board.ShowComparison();
    board.scans->RemoveHeld(board.ids[0]);
    // Removing a compared scan asks for the comparison to be shown again. Showing it again records
    // the current state, so the next Judge keeps it.
    ASSERT_EQ(board.shown.Judge(board.project), Step::Reshow);
    board.ShowComparison();
    EXPECT_EQ(board.shown.Judge(board.project), Step::Keep);

    board.ShowScan(board.ids[1]);
    board.scans->RemoveHeld(board.ids[1]);
    // The entry is gone but its node is still in the tree. NodeToKeep returns that node, and
    // ShowNothing on it settles the view on the node with no result.
    ASSERT_EQ(board.shown.Judge(board.project), Step::Clear);
    board.shown.ShowNothing(board.shown.NodeToKeep(board.project));
    EXPECT_EQ(board.shown.GetNode(), board.scans);
    EXPECT_EQ(board.shown.Judge(board.project), Step::Keep);
}

// Membership goes by reaching the node down from the project's root, not by the node's parent
// link.
TEST(ShownResultTest, OnlyNodesReachedFromTheRootAreInTheTree)
{
    Board board;
    EXPECT_TRUE(qel::IsInProjectTree(board.project, *board.project.GetRootNode()));
    EXPECT_TRUE(qel::IsInProjectTree(board.project, *board.group));
    EXPECT_TRUE(qel::IsInProjectTree(board.project, *board.scans));
    // Out with its parent: the node keeps its parent, which no longer
    // lists it.
    board.project.GetRootNode()->RemoveChild(board.group);
    EXPECT_FALSE(qel::IsInProjectTree(board.project, *board.group));
    EXPECT_FALSE(qel::IsInProjectTree(board.project, *board.scans));
    // Another project's root, and a node of its tree.
    const Board other;
    // Nodes of another project, its root included, are never in this project's tree.
    EXPECT_FALSE(qel::IsInProjectTree(board.project, *other.project.GetRootNode()));
    EXPECT_FALSE(qel::IsInProjectTree(board.project, *other.comparisons));
}

} // namespace
