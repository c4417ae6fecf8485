#pragma once

// The project tree's node menu and the scan list's menu. Both are built
// afresh at each right click and shown with PopupMenu, which blocks; their
// commands are plain functions over a small host interface that the project
// page implements (tree items, selection, its scan list), so that tests
// reach every command with a synthesised menu event.

#include <wx/menu.h>
#include <wx/treebase.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class wxWindow;

namespace qel {

class ICompensationSource;
class Node;

// What the node menu needs of the project page.
class INodeTreeHost {
public:
    virtual void RunNode(const std::shared_ptr<Node>& node, bool continuous) = 0;
    // Device choice, properties and insertion of a new child (or its withdrawal).
    virtual void AddNewNode(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> child) = 0;
    virtual wxTreeItemId AppendNodeItem(wxTreeItemId parentItem, const std::shared_ptr<Node>& node) = 0;
    virtual wxTreeItemId ParentItem(wxTreeItemId item) = 0;
    virtual void DeleteItem(wxTreeItemId item) = 0;
    virtual void SelectItem(wxTreeItemId item) = 0;
    virtual void ShowNodeProperties(const std::shared_ptr<Node>& node, std::string_view page, bool readOnly) = 0;
    // The project of the menu's node has changed.
    virtual void MarkModified() = 0;
    // The application's clipboard node, shared by all project pages.
    virtual std::shared_ptr<Node> GetClipboardNode() const = 0;
    virtual void SetClipboardNode(std::shared_ptr<Node> node) = 0;
    // The window that parents message boxes.
    virtual wxWindow* DialogParent() = 0;

protected:
    ~INodeTreeHost() = default;
};

enum NodeMenuId : int {
    kNodeMenuRun = 0,
    kNodeMenuRunContinuously = 1,
    kNodeMenuSpectral = 2,
    kNodeMenuSpatial = 3,
    kNodeMenuCombined = 4,
    kNodeMenuCut = 5,
    kNodeMenuCopy = 6,
    kNodeMenuPaste = 7,
    kNodeMenuDuplicate = 8,
    kNodeMenuRemove = 10,
    kNodeMenuRename = 11,
    kNodeMenuProperties = 12,
};

// The menu of one tree node: the node and its item travel with the menu.
class NodeMenu final : public wxMenu {
public:
    NodeMenu(std::shared_ptr<Node> node, wxTreeItemId item, bool clipboardFull);
    NodeMenu(const NodeMenu&) = delete;
    NodeMenu& operator=(const NodeMenu&) = delete;
    ~NodeMenu() override;

    const std::shared_ptr<Node>& GetNode() const noexcept { return node_; }
    wxTreeItemId GetItem() const noexcept { return item_; }

private:
    std::shared_ptr<Node> node_;
    wxTreeItemId item_;
};

// Cut takes the node and everything below it out of the tree into the
// clipboard (the project is modified; its file keeps the node until the next
// save). Paste of a node that is in no tree any more puts that very subtree
// back, children, results and comparisons included; any other paste, and
// every later one, adds a copy of the clipboard node's own settings
// (Project::Paste). A node from another project names none of that
// project's results or overlays here: such references are left out, and
// one message after the paste says how many.
void OnNodeMenuCommand(INodeTreeHost& host, NodeMenu& menu, int id);

// What the scan menu needs of the project page.
class IScanListHost {
public:
    virtual std::shared_ptr<Node> SelectedNode() = 0;
    // The selected rows' result ids, in list order.
    virtual std::vector<std::uint64_t> SelectedIds() = 0;
    virtual void RefreshScanList() = 0;
    virtual void MarkModified() = 0;
    virtual const ICompensationSource& Compensation() = 0;
    virtual wxWindow* DialogParent() = 0;

protected:
    ~IScanListHost() = default;
};

enum ScanMenuId : int {
    kScanMenuExportSpectral = 0,
    kScanMenuExportSpatial = 1,
    kScanMenuExportPeaks = 2,
    kScanMenuEditDescription = 3,
    kScanMenuDelete = 4,
    kScanMenuCopyParameters = 5,
};

// The scan list's menu for a node; empty for nodes without results.
std::unique_ptr<wxMenu> BuildScanMenu(const Node& node);

// Runs one command of the scan menu; false for an id it does not know
// (the event is then skipped).
bool OnScanMenuCommand(IScanListHost& host, int id);

} // namespace qel
