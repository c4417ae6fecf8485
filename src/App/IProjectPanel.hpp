#pragma once

#include <cstdint>
#include <memory>

namespace qel {

class Node;

// What the data views ask of the project panel that shows a project's tree
// and its scan list: the spectral view adds a scan node under the node it
// shows, selects it, runs it and shows its first result.
//
// Items are the tree's item handles as the nodes keep them
// (Node::GetTreeItem); 0 is no item. The panel registers itself with its
// project (Project::SetOwner) and unregisters before it goes.
//
// GUI thread only.
class IProjectPanel {
public:
    virtual ~IProjectPanel() = default;

    // A new item for node under parent (its icon follows the node's type);
    // returns its handle, which the node also keeps.
    virtual std::uintptr_t AppendNodeItem(std::uintptr_t parent, const std::shared_ptr<Node>& node) = 0;
    virtual void SelectTreeItem(std::uintptr_t item) = 0;
    // Makes the node's task and hands it to the task scheduler.
    virtual void RunNode(const std::shared_ptr<Node>& node, bool continuous) = 0;
    // Selects row 0 of the scan list.
    virtual void SelectFirstScanRow() = 0;
    // Shows the children of an item.
    virtual void ExpandTreeItem(std::uintptr_t item) = 0;

protected:
    IProjectPanel() = default;
    IProjectPanel(const IProjectPanel&) = default;
    IProjectPanel& operator=(const IProjectPanel&) = default;
};

} // namespace qel
