#pragma once

#include "App/IProjectPanel.hpp"
#include "App/Project.hpp"
#include "GUI/NodeMenus/NodeMenus.hpp"
#include "UIModel/DataView/ShownResult.hpp"
#include "UIModel/PageSplit.hpp"

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

class wxSplitterWindow;

namespace qel {

class Node;
class ScanViewWindow;
struct AppContext;

// The tree item's hold on its node: the tree keeps every shown node alive.
class NodeViewTreeItemData final : public wxTreeItemData {
public:
    explicit NodeViewTreeItemData(std::shared_ptr<Node> node) : node_(std::move(node)) {}
    const std::shared_ptr<Node>& GetNode() const noexcept { return node_; }

private:
    std::shared_ptr<Node> node_;
};

// The names of the node icons' pictures, in index order: the names the
// node kinds give (NodeParts), and "immunity", which no kind names.
std::span<const std::string_view> NodeIconPictureNames() noexcept;
// The node icons, in index order, each read from "{name}.png" in
// "assets/textures/node" of the working folder on first use.
const wxVector<wxBitmapBundle>& GetNodeIcons();
// The index of the picture of that name; none for a name without one.
std::optional<int> FindNodeIconIndex(std::string_view name) noexcept;
// The icon of a node's kind (FindNodeParts); the other kinds' icon for a
// name without a picture.
int GetNodeIconIndex(const Node& node);

// One page of the projects notebook: the project's node tree over the list
// of the selected node's results, beside the scan view of the selected
// result. The page owns its project; a 50 ms timer keeps the list in step
// with the results (running scans change colour, new results appear).
class ProjectPanel final : public wxPanel {
public:
    // The context (the application's; it outlives the page) gives the
    // prompts of the project, the clipboard shared by every page, the
    // compensation tables and where scans start.
    ProjectPanel(wxWindow* parent, Project&& project, const AppContext& context);
    ~ProjectPanel() override;
    ProjectPanel(const ProjectPanel&) = delete;
    ProjectPanel& operator=(const ProjectPanel&) = delete;

    Project& GetProject() noexcept { return project_; }
    // Moves a project in (an opened file) and shows its whole tree.
    void SetProject(Project&& project);

    std::shared_ptr<Node> GetSelectedNode() const { return selectedNode_.lock(); }
    wxTreeItemId GetSelectedTreeItem() const;
    void SelectTreeItem(const wxTreeItemId& item);
    // An item for the node under parent (as the root when parent is not
    // valid); the node keeps the item. Nothing is expanded or selected.
    wxTreeItemId AppendNodeItem(const wxTreeItemId& parent, const std::shared_ptr<Node>& node);
    // Refills the tree below the item, or the whole tree for no item.
    void RebuildTree(const wxTreeItemId& item);

    // Brings the list in step with the selected node's results: rows added
    // and removed, changed cells rewritten, and the rows put in id order
    // when they are not. The selected rows and the focused row stay as the
    // user left them.
    void RefreshScanList();
    // The refresh without the ordering: rows added and removed, and only
    // the cells that changed rewritten.
    void SynchroniseScanRows();
    // Puts the rows in ascending id order, keeping the selection and focus.
    void SortScanList();
    bool IsScanListOrdered() const;
    // Appends the row of a result id; its other cells follow at the next
    // refresh.
    long InsertScanRow(std::uint64_t id);

    // The node's property sheet, modal, opened on the named page when one
    // is named; its answer. Marks the project modified only when the sheet
    // changed it (OK applied, or a comparison was filed).
    int ShowNodeProperties(const std::shared_ptr<Node>& node, std::string_view pageTitle, bool readOnly);
    // Links a new node under parent, picks connected devices for it, lets
    // the user edit it and shows it in the tree (or takes it out again on
    // Cancel).
    void AddNewNode(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& node);
    // Makes the node's task, lists and selects its new result and queues the
    // task; the new result's id, or all bits set when none was filed.
    std::uint64_t RunNode(const std::shared_ptr<Node>& node, bool continuous);

    // The menus of a right click, their commands bound to this page: the
    // node menu of a tree item and the scan list's menu of the selected node
    // (null when no node is selected). The Show functions pop them up.
    std::unique_ptr<NodeMenu> MakeNodeMenu(const wxTreeItemId& item);
    std::unique_ptr<wxMenu> MakeScanMenu();
    void ShowNodeMenu(const wxTreeItemId& item);
    void ShowScanMenu();

    // Row 0 of the scan list becomes the selection.
    void SelectFirstScanRow();
    // What the data views reach through the project's owner.
    IProjectPanel& GetPanelSeam() noexcept { return seam_; }

    wxTreeCtrl* GetTree() const noexcept { return tree_; }
    wxListView* GetScanList() const noexcept { return scanList_; }
    ScanViewWindow* GetScanView() const noexcept { return scanView_; }
    wxSplitterWindow* GetSplitter() const noexcept { return outerSplitter_; }

    // Where the sash between the left pane and the scan view starts, in
    // pixels (not scaled). The left pane keeps this width (or the one the
    // user drags it to) while the scan view has its least room beside it;
    // on a narrower page it yields what the views need, down to
    // kLeftPaneLeast, and takes its place back as the page grows.
    static constexpr int kLeftPaneWidth = 450;
    // The narrowest the left pane is made to give the views their room
    // (pixels, not scaled): the tree and the scan list's time stamps still
    // read in it.
    static constexpr int kLeftPaneLeast = 300;
    // The least width the data views keep beside the options panel (scaled
    // by the window's DPI factor): a heat map and a spectrum that can be
    // read. With the left pane at its least the frame's smallest size still
    // fits a screen 1024 pixels wide.
    static constexpr int kMinViewWidth = 250;

private:
    void OnTreeBeginDrag(wxTreeEvent& event);
    void OnNodeActivated(wxTreeEvent& event);
    void OnTreeSelectionChanged(wxTreeEvent& event);
    void OnScanSelected(wxListEvent& event);
    void OnScanActivated(wxListEvent& event);
    void OnRefreshTimer(wxTimerEvent& event);
    void OnTreeItemMenu(wxTreeEvent& event);
    void OnScanRightClick(wxListEvent& event);
    void UpdateScanRows();
    void ShowResult(std::uint64_t id);
    // Shows what the node holds under the id (a result or a comparison),
    // or no result when it holds nothing there.
    void ShowHeld(const std::shared_ptr<Node>& node, std::uint64_t id);
    // The scan view without a result; it keeps the node (none for none).
    void ShowNoResult(const std::shared_ptr<Node>& node);
    // After the project changed under the page (results or comparisons
    // deleted, nodes removed or cut, the project replaced): a selected node
    // the tree no longer holds is no longer selected, and the scan view
    // shows no result that has gone (ShownResult).
    void LetGoOfWhatTheProjectLost();
    // After every rebuild of the scan view: the page's minimum width counts
    // the left pane at its least, the sash and the scan view's least room,
    // the sash is placed again for them, and the frame is asked to take its
    // minimum from the page again.
    void FitMinimumToScanView();
    // The splitter's measures with the scan view's least room now.
    PageSplit Split() const;
    // Puts the sash where the user wants it, or as far left of it as the
    // scan view's least room needs (PageSplit).
    void PlaceSash();

    // The page as the data views see it; the page's own RunNode answers the
    // result id, which the views do not use.
    class Seam final : public IProjectPanel {
    public:
        explicit Seam(ProjectPanel& page) : page_(page) {}
        std::uintptr_t AppendNodeItem(std::uintptr_t parent, const std::shared_ptr<Node>& node) override;
        void SelectTreeItem(std::uintptr_t item) override;
        void RunNode(const std::shared_ptr<Node>& node, bool continuous) override;
        void SelectFirstScanRow() override;
        void ExpandTreeItem(std::uintptr_t item) override;

    private:
        ProjectPanel& page_;
    };

    // The page as its menus' commands see it (the page's own functions of
    // the same names answer more than the menus need).
    class MenuHost final : public INodeTreeHost, public IScanListHost {
    public:
        explicit MenuHost(ProjectPanel& page) : page_(page) {}
        virtual ~MenuHost() = default;
        MenuHost(const MenuHost&) = delete;
        MenuHost& operator=(const MenuHost&) = delete;

        // INodeTreeHost
        void RunNode(const std::shared_ptr<Node>& node, bool continuous) override;
        void AddNewNode(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> child) override;
        wxTreeItemId AppendNodeItem(wxTreeItemId parentItem, const std::shared_ptr<Node>& node) override;
        wxTreeItemId ParentItem(wxTreeItemId item) override;
        void DeleteItem(wxTreeItemId item) override;
        void SelectItem(wxTreeItemId item) override;
        void ShowNodeProperties(const std::shared_ptr<Node>& node, std::string_view page, bool readOnly) override;
        void MarkModified() override;
        std::shared_ptr<Node> GetClipboardNode() const override;
        void SetClipboardNode(std::shared_ptr<Node> node) override;
        wxWindow* DialogParent() override;
        // IScanListHost
        std::shared_ptr<Node> SelectedNode() override;
        std::vector<std::uint64_t> SelectedIds() override;
        void RefreshScanList() override;
        const ICompensationSource& Compensation() override;

    private:
        ProjectPanel& page_;
    };

    const AppContext& context_;
    Seam seam_{*this};
    MenuHost menuHost_{*this};
    Project project_;
    std::weak_ptr<Node> selectedNode_;
    std::weak_ptr<Node> listedNode_;
    // Set while a sort gives the selection back, which is no new choice.
    bool restoringSelection_ = false;
    wxTimer refreshTimer_;
    wxBoxSizer* pageSizer_ = nullptr;
    wxSplitterWindow* outerSplitter_ = nullptr;
    wxWindow* leftPane_ = nullptr;
    wxBoxSizer* leftSizer_ = nullptr;
    wxSplitterWindow* innerSplitter_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
    wxListView* scanList_ = nullptr;
    ScanViewWindow* scanView_ = nullptr;
    // What the scan view shows, noted where it came from.
    ShownResult shown_;
    // Where the user wants the sash: where it started, or where the user
    // last dragged it.
    int wantedSash_ = kLeftPaneWidth;
    // Set while the user drags the sash.
    bool dragging_ = false;
};

} // namespace qel
