#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qel {

class ComparisonData;
class Node;
class Project;
struct ScanDataEntry;

// Whether the project's tree holds the node: its root, or a node its parent
// lists as a child, and so on up to the root. A removed or cut node, and
// every node below it, is out of the tree although something may still keep
// it alive (the clipboard, a view).
bool IsInProjectTree(const Project& project, const Node& node);

// What a project page's scan view shows, noted where it came from (the node
// and the id the node holds it under), and what the view is to do once the
// project has changed under it: a result deleted from the scan list, a
// comparison deleted, a node removed or cut with the result it showed, a
// result the node now holds another object under, a project replaced. The
// view must never go on drawing a result the project no longer holds.
//
// The notes are weak: they keep nothing alive. The view itself holds what it
// shows; identity (the same object under the same id) tells a result that
// stayed from one that was replaced.
//
// Easy to break: a comparison draws the results it compares, each found in
// the project when it was shown; a compared result deleted since must make
// the comparison be shown again without it, not be kept on screen.
//
// GUI thread only; it takes the nodes' entries locks while it judges.
class ShownResult final {
public:
    enum class Step : std::uint8_t {
        Keep,   // the view shows what the project holds
        Clear,  // what it shows is gone: show no result
        Reshow, // the node holds something else under the id now, or a
                // compared result has gone: show the id again
    };

    // The view shows no result; node is the one it was given (may be none).
    void ShowNothing(const std::shared_ptr<Node>& node);
    // The view shows the node's result held under id.
    void ShowEntry(const std::shared_ptr<Node>& node, std::uint64_t id, const std::shared_ptr<ScanDataEntry>& entry);
    // The view shows the node's comparison held under id, drawing the
    // compared results the project holds now.
    void ShowComparison(const std::shared_ptr<Node>& node, std::uint64_t id,
                        const std::shared_ptr<ComparisonData>& comparison, const Project& project);

    // What the view is to do with what it shows, as the project is now.
    Step Judge(const Project& project) const;
    // The node the view may keep (for a comparison view to reach the
    // project): the noted one while the project's tree holds it, else none.
    std::shared_ptr<Node> NodeToKeep(const Project& project) const;

    std::shared_ptr<Node> GetNode() const { return node_.lock(); }
    std::uint64_t GetId() const noexcept { return id_; }

private:
    enum class Kind : std::uint8_t { Nothing, Entry, Comparison };

    Kind kind_ = Kind::Nothing;
    std::weak_ptr<Node> node_;
    bool hadNode_ = false;
    std::uint64_t id_ = 0;
    std::weak_ptr<ScanDataEntry> entry_;
    std::weak_ptr<ComparisonData> comparison_;
    // The compared results the comparison view draws: id and object.
    std::vector<std::pair<std::uint64_t, std::weak_ptr<ScanDataEntry>>> compared_;
};

} // namespace qel
