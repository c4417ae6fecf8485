/*
 * Builds the project page: a tree of the project's nodes above a list of the selected node's scan
 * results on the left, and a scan view on the right that stays hidden until a result is shown. A
 * 50 ms timer drives RefreshScanList, which drops nodes that left the project, brings the rows in
 * line with the node's result ids, sorts them and recolours them. Choosing a node lists its
 * results and selects the last row, whose selection shows that result; shown_ remembers what is on
 * screen so later ticks can keep, clear or reshow it. Menus reach the panel through MenuHost, and
 * the project reaches it through Seam, whose tree item handles are plain integers.
 */
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "App/Node/NodeParts.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/AppContext.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/WxText.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Loader/RunDescription.hpp"
#include "SDX/App/Loader/ScanListModel.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/App/Task/Task.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"

#include <fmt/format.h>
#include <wx/splitter.h>
#include <wx/wupdlock.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

namespace qel {
namespace {

// All bits set: RunNode returns it when no task could start, and it is the id MakeTask leaves
// untouched when it makes no result entry.
constexpr std::uint64_t NoResult = ~std::uint64_t{0};

// The id a scan list row was given (InsertScanRow).
static_assert(sizeof(wxUIntPtr) >= sizeof(std::uint64_t), "a list row's data holds a whole result id");
// Turns a list row's data back into the result id InsertScanRow stored; the static_assert above
// means no id bits were cut off on the way in.
std::uint64_t RowId(wxUIntPtr data) noexcept
{
    return static_cast<std::uint64_t>(data);
}

// Always fully opaque: the result model gives only the three colour channels.
wxColour ToColour(const std::array<unsigned char, 3>& colour)
{
    return {colour[0], colour[1], colour[2], 255};
}

// Null for an invalid item and for an item whose data is not a NodeViewTreeItemData, so callers
// need only test the pointer.
std::shared_ptr<Node> NodeOf(const wxTreeCtrl& tree, const wxTreeItemId& item)
{
    if (!item.IsOk())
        return nullptr;
    const auto* data = dynamic_cast<const NodeViewTreeItemData*>(tree.GetItemData(item));
    return data != nullptr ? data->GetNode() : nullptr;
}

// Freeze with a thaw that also runs when an exception leaves.
class FreezeGuard final {
public:
    // The window must not be null. Freeze and Thaw nest in wx, so the recursive RebuildTree may
    // stack guards and the window repaints only when the outermost one goes.
    explicit FreezeGuard(wxWindow* window) : window_(window) { window_->Freeze(); }
    ~FreezeGuard() { window_->Thaw(); }
    FreezeGuard(const FreezeGuard&) = delete;
    FreezeGuard& operator=(const FreezeGuard&) = delete;

private:
    wxWindow* window_;
};

// Makes the row the list's only selected row and its focused one, as a
// click on it does. The list starts a later plain click from the focused
// row: a row selected without the focus stayed selected beside the row the
// user clicked next, and the scan menu then acted on both.
void SelectOnlyRow(wxListView& list, long row)
{
    // Clears every other selected row first, so the list ends with exactly one selection.
    for (long other = list.GetFirstSelected(); other != -1; other = list.GetNextSelected(other))
        if (other != row)
            list.SetItemState(other, 0, wxLIST_STATE_SELECTED);
    // Sets both flags under a mask of both; the new selection reaches OnScanSelected, which shows
    // that row's result unless a sort is giving back its selection.
    list.SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

} // namespace

namespace {

// A name's position here is its icon index: GetNodeIcons loads the pictures in this same order, so
// both must change together.
constexpr std::array<std::string_view, 8> kNodeIconPictures{"project",  "spectral",  "spatial",    "combined",
                                                            "immunity", "reportgen", "comparison", "custom"};

} // namespace

std::span<const std::string_view> NodeIconPictureNames() noexcept
{
    return kNodeIconPictures;
}

const wxVector<wxBitmapBundle>& GetNodeIcons()
{
    // Built once on the first call and kept for the process. The picture paths are relative, so
    // they resolve against the process's current directory.
    static const wxVector<wxBitmapBundle> icons = [] {
        wxVector<wxBitmapBundle> list;
        for (const std::string_view name : kNodeIconPictures) {
            wxImage image;
            image.LoadFile(FromUtf8(fmt::format("assets/textures/node/{}.png", name)), wxBITMAP_TYPE_PNG, -1);
            list.push_back(wxBitmapBundle::FromImage(image));
        }
        return list;
    }();
    return icons;
}

// The icon index for a picture name, e.g. "spatial" gives 2; an unknown name gives no value.
std::optional<int> FindNodeIconIndex(std::string_view name) noexcept
{
    const auto found = std::find(kNodeIconPictures.begin(), kNodeIconPictures.end(), name);
    if (found == kNodeIconPictures.end())
        return std::nullopt;
    return static_cast<int>(found - kNodeIconPictures.begin());
}

// A node whose parts name an unknown icon gets kOtherNodeIcon's index, and index 0 if that name is
// missing from the table too.
int GetNodeIconIndex(const Node& node)
{
    if (const auto index = FindNodeIconIndex(FindNodeParts(node).icon))
        return *index;
    return FindNodeIconIndex(kOtherNodeIcon).value_or(0);
}

// The project gets its prompts and its owner first, so anything it reports while the page is built
// reaches this panel through seam_.
ProjectPanel::ProjectPanel(wxWindow* parent, Project&& project, const AppContext& context)
    : wxPanel(parent, wxID_ANY), context_(context), project_(std::move(project))
{
    project_.SetPrompts(context_.prompts);
    project_.SetOwner(&seam_);
    pageSizer_ = new wxBoxSizer(wxHORIZONTAL);
    // The outer splitter holds the left pane and the scan view; the scan view is hidden until a
    // result or comparison is shown.
    outerSplitter_ = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, "splitter");
    outerSplitter_->SetMinimumPaneSize(FromDIP(50));
    outerSplitter_->SetSashGravity(0.2);
    leftPane_ = new wxWindow(outerSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxPanelNameStr);
    scanView_ = new ScanViewWindow(outerSplitter_, std::shared_ptr<ScanDataEntry>(), context_.services);
    scanView_->SetMinViewWidth(FromDIP(kMinViewWidth));
    scanView_->Show(false);
    outerSplitter_->SplitVertically(leftPane_, scanView_, 0);
    pageSizer_->Add(outerSplitter_, 1, wxEXPAND);

    leftSizer_ = new wxBoxSizer(wxHORIZONTAL);
    leftPane_->SetSizer(leftSizer_, true);
    innerSplitter_ = new wxSplitterWindow(leftPane_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                          wxSP_3D | wxSP_LIVE_UPDATE, "splitter");
    innerSplitter_->SetMinimumPaneSize(FromDIP(50));
    innerSplitter_->SetSashGravity(0.3);
    leftSizer_->Add(innerSplitter_, 1, wxEXPAND);

    tree_ = new wxTreeCtrl(innerSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT);
    tree_->Bind(wxEVT_TREE_BEGIN_DRAG, &ProjectPanel::OnTreeBeginDrag, this);
    tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &ProjectPanel::OnNodeActivated, this);
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &ProjectPanel::OnTreeSelectionChanged, this);
    tree_->Bind(wxEVT_TREE_ITEM_MENU, &ProjectPanel::OnTreeItemMenu, this);
    tree_->SetImages(GetNodeIcons());
    // Only the root item is appended here; its children come from RebuildTree.
    AppendNodeItem(wxTreeItemId(), project_.GetRootNode());

    scanList_ = new wxListView(innerSplitter_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    scanList_->AppendColumn("ID", wxLIST_FORMAT_LEFT, -1);
    scanList_->AppendColumn("Date/Time", wxLIST_FORMAT_LEFT, -1);
    scanList_->AppendColumn("Description", wxLIST_FORMAT_LEFT, -1);
    scanList_->SetColumnWidth(0, FromDIP(40));
    // Wide enough for a whole time stamp in the list's font (a fixed 125
    // pixels cut it off), and the description takes whatever room is left.
    const int timeWidth = scanList_->GetTextExtent("0000-00-00 00:00:00").GetWidth() + FromDIP(16);
    scanList_->SetColumnWidth(1, std::max(FromDIP(125), timeWidth));
    scanList_->SetColumnWidth(2, FromDIP(150));
    // The description column takes the width the first two columns leave, never less than 150 DIP;
    // it is written only when it differs, so an unchanged width costs no relayout.
    scanList_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        const int rest = scanList_->GetClientSize().GetWidth() - scanList_->GetColumnWidth(0) - scanList_->GetColumnWidth(1);
        const int width = std::max(FromDIP(150), rest);
        if (scanList_->GetColumnWidth(2) != width)
            scanList_->SetColumnWidth(2, width);
    });
    scanList_->Bind(wxEVT_LIST_ITEM_SELECTED, &ProjectPanel::OnScanSelected, this);
    scanList_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &ProjectPanel::OnScanActivated, this);
    scanList_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &ProjectPanel::OnScanRightClick, this);

    // Owner with id 0; the wxEVT_TIMER binding at the end of the constructor routes each 50 ms
    // tick to OnRefreshTimer.
    refreshTimer_.SetOwner(this, 0);
    refreshTimer_.Start(50, wxTIMER_CONTINUOUS);
    innerSplitter_->SplitHorizontally(tree_, scanList_, 0);
    SetSizer(pageSizer_, true);
    // Gravity 0 once the layout stands: a resized page gives all its extra width to the scan view
    // and the left pane keeps kLeftPaneWidth.
    outerSplitter_->SetSashGravity(0.0);
    outerSplitter_->SetSashPosition(kLeftPaneWidth, true);
    // The splitter itself keeps each pane its minimum when the user drags.
    leftPane_->SetMinSize(wxSize(kLeftPaneLeast - outerSplitter_->GetBorderSize(), -1));
    // Only the user's drag says where the sash is wanted: the splitter
    // reports a change after a resize that pushed the sash too.
    outerSplitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGING, [this](wxSplitterEvent& event) {
        event.Skip();
        dragging_ = true;
    });
    outerSplitter_->Bind(wxEVT_SPLITTER_SASH_POS_CHANGED, [this](wxSplitterEvent& event) {
        event.Skip();
        if (dragging_)
            wantedSash_ = event.GetSashPosition();
        dragging_ = false;
    });
    // Before the splitter lays its panes out at the new size.
    outerSplitter_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        PlaceSash();
    });
    FitMinimumToScanView();
    Bind(wxEVT_TIMER, &ProjectPanel::OnRefreshTimer, this);
}

// viewNeed is the minimum width of the scan view's sizer, or 0 while the view has no sizer yet.
PageSplit ProjectPanel::Split() const
{
    const int need = scanView_->GetSizer() != nullptr ? scanView_->GetSizer()->GetMinSize().GetWidth() : 0;
    return {.border = outerSplitter_->GetBorderSize(),
            .sash = outerSplitter_->GetSashSize(),
            .leftLeast = kLeftPaneLeast,
            .viewNeed = need};
}

// Skips the call while the splitter has no width yet; SashPosition works out the sash from the
// borders, the left pane's least width, the view's need and the user's wanted position, and the
// sash is moved only when that differs.
void ProjectPanel::PlaceSash()
{
    const int width = outerSplitter_->GetClientSize().GetWidth();
    if (width <= 0)
        return;
    const int sash = SashPosition(Split(), width, wantedSash_);
    if (sash != outerSplitter_->GetSashPosition())
        outerSplitter_->SetSashPosition(sash, true);
}

// Runs after every show or clear, so an unchanged minimum returns at once and posts no size event
// to the frame.
void ProjectPanel::FitMinimumToScanView()
{
    // The scan view's content: the views' least room and the options panel
    // beside them. The splitter keeps the scan view at least this wide when
    // the user drags the sash; the page's own placing moves the sash left
    // for it when the page is narrow.
    const wxSize need = scanView_->GetSizer() != nullptr ? scanView_->GetSizer()->GetMinSize() : wxSize(0, 0);
    if (scanView_->GetMinSize() == need)
        return;
    scanView_->SetMinSize(need);
    outerSplitter_->SetMinSize(wxSize(LeastSplitterWidth(Split()), -1));
    InvalidateBestSize();
    PlaceSash();
    // The frame takes its minimum from its content when it is sized.
    if (wxWindow* top = wxGetTopLevelParent(this))
        top->PostSizeEvent();
}

// The timer stops first so no tick reaches RefreshScanList during teardown, and the project stops
// calling into seam_, which goes with the panel.
ProjectPanel::~ProjectPanel()
{
    refreshTimer_.Stop();
    project_.SetOwner(nullptr);
}

// The moved-in project gets its prompts and owner again, as in the constructor; an invalid item
// makes RebuildTree clear the tree and rebuild it from the new root.
void ProjectPanel::SetProject(Project&& project)
{
    project_ = std::move(project);
    project_.SetPrompts(context_.prompts);
    project_.SetOwner(&seam_);
    RebuildTree(wxTreeItemId());
    // Nothing of the project that was here may stay selected, listed or
    // shown.
    RefreshScanList();
}

// The root stands in when nothing is selected, so callers always get an item while the tree has
// one.
wxTreeItemId ProjectPanel::GetSelectedTreeItem() const
{
    const wxTreeItemId item = tree_->GetSelection();
    return item.IsOk() ? item : tree_->GetRootItem();
}

void ProjectPanel::SelectTreeItem(const wxTreeItemId& item)
{
    tree_->SelectItem(item, true);
}

// The tree control takes the item data. The node keeps its item id as an integer, which
// ShowNodeProperties and AddNewNode turn back into a wxTreeItemId; with no valid parent the item
// becomes the root.
wxTreeItemId ProjectPanel::AppendNodeItem(const wxTreeItemId& parent, const std::shared_ptr<Node>& node)
{
    auto* data = new NodeViewTreeItemData(node);
    const wxString label = FromUtf8(node->GetName());
    const wxTreeItemId item =
        parent.IsOk() ? tree_->AppendItem(parent, label, -1, -1, data) : tree_->AddRoot(label, -1, -1, data);
    node->SetTreeItem(reinterpret_cast<std::uintptr_t>(item.GetID()));
    tree_->SetItemImage(item, GetNodeIconIndex(*node), wxTreeItemIcon_Normal);
    return item;
}

// Depth first: each child's item is appended, then its own subtree is built under it.
void ProjectPanel::RebuildTree(const wxTreeItemId& item)
{
    const FreezeGuard frozen(tree_);
    if (!item.IsOk()) {
        tree_->DeleteAllItems();
        const wxTreeItemId root = AppendNodeItem(wxTreeItemId(), project_.GetRootNode());
        RebuildTree(root);
        return;
    }
    tree_->DeleteChildren(item);
    const std::shared_ptr<Node> node = NodeOf(*tree_, item);
    if (node == nullptr)
        return;
    for (std::size_t index = 0; index < node->GetChildCount(); ++index)
        RebuildTree(AppendNodeItem(item, node->GetChild(index)));
}

// Selects the dragged item before default handling goes on, so what the drag starts from is also
// the selected node.
void ProjectPanel::OnTreeBeginDrag(wxTreeEvent& event)
{
    tree_->SelectItem(event.GetItem(), true);
    event.Skip();
}

void ProjectPanel::OnNodeActivated(wxTreeEvent& event)
{
    if (const std::shared_ptr<Node> node = NodeOf(*tree_, event.GetItem()))
        ShowNodeProperties(node, {}, false);
}

// Items without a node are ignored. Selecting the last row (the newest in the list's order) shows
// that result through OnScanSelected.
void ProjectPanel::OnTreeSelectionChanged(wxTreeEvent& event)
{
    const std::shared_ptr<Node> node = NodeOf(*tree_, event.GetItem());
    if (node == nullptr)
        return;
    selectedNode_ = node;
    RefreshScanList();
    if (const int count = scanList_->GetItemCount(); count > 0) {
        SelectOnlyRow(*scanList_, count - 1);
    } else {
        // Nothing of this node to show: the previous node's result must not
        // stay on screen as if it were this one's.
        ShowNoResult(node);
    }
}

// Appends at the end; RefreshScanList sorts afterwards when the new row breaks the order.
long ProjectPanel::InsertScanRow(std::uint64_t id)
{
    const long row = scanList_->InsertItem(scanList_->GetItemCount(), FromUtf8(fmt::format("#{}", id)));
    // A row keeps its id whole, as the node holds it: the list finds its
    // rows, sorts them and hands them on by that id.
    scanList_->SetItemPtrData(row, static_cast<wxUIntPtr>(id));
    return row;
}

// Lost nodes go first, so the rows built below and the result on screen never belong to a node
// that has left the project.
void ProjectPanel::RefreshScanList()
{
    LetGoOfWhatTheProjectLost();
    SynchroniseScanRows();
    if (!IsScanListOrdered())
        SortScanList();
    // A shown scan whose task fails now says so, as its row turns red.
    if (scanView_->IsShown())
        scanView_->RefreshResultNotice();
}

// A different selected node empties the list first. Then a set difference: with ids {3, 5, 7} and
// rows for 5 and 9, row 9 is deleted, 5 is kept, and rows for 3 and 7 are appended. Rows are
// walked from the end so a deletion never shifts a row still to be visited.
void ProjectPanel::SynchroniseScanRows()
{
    const std::shared_ptr<Node> listed = listedNode_.lock();
    const std::shared_ptr<Node> selected = selectedNode_.lock();
    if (listed != selected) {
        scanList_->DeleteAllItems();
        listedNode_ = selected;
    }
    const std::vector<std::uint64_t> ids = ScanListModel::ListedIds(selected.get());
    std::set<std::uint64_t> missing(ids.begin(), ids.end());
    for (long row = scanList_->GetItemCount() - 1; row >= 0; --row) {
        const auto id = RowId(scanList_->GetItemData(row));
        if (missing.erase(id) == 0)
            scanList_->DeleteItem(row);
    }
    for (const std::uint64_t id : missing)
        InsertScanRow(id);
    UpdateScanRows();
}

// Checks adjacent rows only; in steady state the list is already ordered and is left alone, so its
// selection and focus stay untouched.
bool ProjectPanel::IsScanListOrdered() const
{
    for (long row = 1; row < scanList_->GetItemCount(); ++row)
        if (ScanListModel::CompareIds(RowId(scanList_->GetItemData(row - 1)), RowId(scanList_->GetItemData(row))) > 0)
            return false;
    return true;
}

void ProjectPanel::SortScanList()
{
    // Sorting forgets which rows were selected and which had the focus (the
    // toolkit's list clears both), so they are noted by id and given back.
    std::set<wxUIntPtr> selected;
    for (long row = scanList_->GetFirstSelected(); row != -1; row = scanList_->GetNextSelected(row))
        selected.insert(scanList_->GetItemData(row));
    // No optional here: g++ 12 takes its empty payload for uninitialised
    // once the comparison below is inlined.
    const long focusedRow = scanList_->GetFocusedItem();
    const bool hasFocus = focusedRow != -1;
    const wxUIntPtr focused = hasFocus ? scanList_->GetItemData(focusedRow) : 0;

    // A three-way answer: ordering by "greater or not" leaves the order of
    // the list to chance.
    scanList_->SortItems(
        [](wxIntPtr a, wxIntPtr b, wxIntPtr) {
            // The list hands the comparator each row's item data, which is the result id
            // InsertScanRow stored.
            return ScanListModel::CompareIds(RowId(static_cast<wxUIntPtr>(a)), RowId(static_cast<wxUIntPtr>(b)));
        },
        0);

    // The same results stay selected: giving the selection back must not
    // show them again.
    const bool wasRestoring = std::exchange(restoringSelection_, true);
    for (long row = 0; row < scanList_->GetItemCount(); ++row) {
        const wxUIntPtr id = scanList_->GetItemData(row);
        if (selected.contains(id) != scanList_->IsSelected(row))
            scanList_->SetItemState(row, selected.contains(id) ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        if (hasFocus && focused == id)
            scanList_->SetItemState(row, wxLIST_STATE_FOCUSED, wxLIST_STATE_FOCUSED);
    }
    restoringSelection_ = wasRestoring;
}

// Nothing is listed when the listed node is gone.
void ProjectPanel::UpdateScanRows()
{
    const std::shared_ptr<Node> listed = listedNode_.lock();
    if (listed == nullptr)
        return;
    // Only what changed is written: every write repaints its row, which at
    // every tick made the list blink.
    const auto setText = [this](long row, int column, const wxString& text) {
        if (scanList_->GetItemText(row, column) != text)
            scanList_->SetItem(row, column, text);
    };
    for (long row = 0; row < scanList_->GetItemCount(); ++row) {
        const ScanListRow line = ScanListModel::MakeRow(*listed, RowId(scanList_->GetItemData(row)));
        // A row whose time and description are both empty keeps the texts it already shows.
        if (!line.TimeText.empty() || !line.Description.empty()) {
            setText(row, 1, FromUtf8(line.TimeText));
            setText(row, 2, FromUtf8(line.Description));
        }
        // The colour is compared every tick, so a row turns red as soon as its task fails.
        if (const wxColour colour = ToColour(line.Colour); scanList_->GetItemTextColour(row) != colour)
            scanList_->SetItemTextColour(row, colour);
    }
}

void ProjectPanel::OnRefreshTimer(wxTimerEvent&)
{
    RefreshScanList();
}

void ProjectPanel::OnScanSelected(wxListEvent& event)
{
    // A selection given back by SortScanList does not show its result again.
    if (restoringSelection_)
        return;
    ShowResult(RowId(static_cast<wxUIntPtr>(event.GetData())));
}

void ProjectPanel::ShowResult(std::uint64_t id)
{
    ShowHeld(selectedNode_.lock(), id);
}

// A held result is preferred over a comparison; with neither the view is cleared. shown_ records
// what is on screen so LetGoOfWhatTheProjectLost can judge it on later ticks. The view is frozen
// for the swap and its minimum width is fitted after the thaw.
void ProjectPanel::ShowHeld(const std::shared_ptr<Node>& node, std::uint64_t id)
{
    scanView_->SetNode(node);
    {
        const FreezeGuard frozen(scanView_);
        HeldItem held = node != nullptr ? node->FindHeld(id) : HeldItem{};
        if (held.result != nullptr) {
            shown_.ShowEntry(node, id, held.result);
            scanView_->ShowScanData(std::move(held.result));
            scanView_->Show(true);
        } else if (held.comparison != nullptr) {
            shown_.ShowComparison(node, id, held.comparison, project_);
            scanView_->ShowComparison(std::move(held.comparison));
            scanView_->Show(true);
        } else {
            shown_.ShowNothing(node);
            scanView_->Clear();
        }
    }
    FitMinimumToScanView();
}

// The view keeps the node but shows nothing, so a node without results does not leave another
// node's result on screen.
void ProjectPanel::ShowNoResult(const std::shared_ptr<Node>& node)
{
    shown_.ShowNothing(node);
    {
        const FreezeGuard frozen(scanView_);
        scanView_->SetNode(node);
        scanView_->Clear();
    }
    FitMinimumToScanView();
}

void ProjectPanel::LetGoOfWhatTheProjectLost()
{
    // A removed or cut node may live on (in the clipboard): it is no
    // longer the page's, so its results are no longer listed.
    if (const std::shared_ptr<Node> selected = selectedNode_.lock();
        selected != nullptr && !IsInProjectTree(project_, *selected))
        selectedNode_.reset();
    // shown_ decides what becomes of the result on screen: keep it, clear it while keeping the
    // node it names, or show it again from its node and id.
    switch (shown_.Judge(project_)) {
    case ShownResult::Step::Keep:
        break;
    case ShownResult::Step::Clear:
        ShowNoResult(shown_.NodeToKeep(project_));
        break;
    case ShownResult::Step::Reshow:
        ShowHeld(shown_.GetNode(), shown_.GetId());
        break;
    }
}

// Does nothing on an empty list.
void ProjectPanel::SelectFirstScanRow()
{
    if (scanList_->GetItemCount() > 0)
        SelectOnlyRow(*scanList_, 0);
}

// Converts between the integer handles the project uses and wxTreeItemId in both directions.
std::uintptr_t ProjectPanel::Seam::AppendNodeItem(std::uintptr_t parent, const std::shared_ptr<Node>& node)
{
    const wxTreeItemId item = page_.AppendNodeItem(wxTreeItemId(reinterpret_cast<void*>(parent)), node);
    return reinterpret_cast<std::uintptr_t>(item.GetID());
}

void ProjectPanel::Seam::SelectTreeItem(std::uintptr_t item)
{
    page_.SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(item)));
}

void ProjectPanel::Seam::RunNode(const std::shared_ptr<Node>& node, bool continuous)
{
    page_.RunNode(node, continuous);
}

void ProjectPanel::Seam::SelectFirstScanRow()
{
    page_.SelectFirstScanRow();
}

// An invalid handle is ignored.
void ProjectPanel::Seam::ExpandTreeItem(std::uintptr_t item)
{
    const wxTreeItemId id(reinterpret_cast<void*>(item));
    if (id.IsOk())
        page_.GetTree()->Expand(id);
}

// Opens the scan's recorded settings read-only on a detached clone of the scan node; it returns
// quietly when no scan node is selected, the entry has no data or either set of parameters is
// missing.
void ProjectPanel::OnScanActivated(wxListEvent& event)
{
    const std::shared_ptr<Node> node = selectedNode_.lock();
    const ScanNode* scanNode = node != nullptr ? FindNodeParts(std::as_const(*node)).scan : nullptr;
    if (scanNode == nullptr)
        return;
    const std::shared_ptr<ScanDataEntry> entry = scanNode->GetEntry(RowId(static_cast<wxUIntPtr>(event.GetData())));
    if (entry == nullptr || entry->data == nullptr)
        return;
    const AnalyzerParameters* analyzer = entry->data->GetAnalyzerParameters();
    const ScannerParameters* scanner = entry->data->GetScannerParameters();
    if (analyzer == nullptr || scanner == nullptr)
        return;
    // A detached copy with the scan's own settings; the node stays as it is.
    const std::shared_ptr<Node> copy(scanNode->Clone(nullptr));
    IAnalyzerNode* copiedAnalyzer = copy->GetAnalyzerSettings();
    IScannerNode* copiedScanner = copy->GetScannerSettings();
    if (copiedAnalyzer == nullptr || copiedScanner == nullptr)
        return;
    copiedAnalyzer->SetAnalyzerParameters(analyzer);
    copiedScanner->SetScannerParameters(scanner);
    // Outside the tree, but of this project: the scanner page shows the
    // recorded cells in the project's cell-grid editor.
    copy->SetProject(&project_);
    ShowNodeProperties(copy, {}, true);
}

// The handler keeps a raw pointer to the menu, so the menu must outlive its commands; ShowNodeMenu
// pops it up modally and only then lets it go. The third argument tells the menu whether the
// clipboard holds a node.
std::unique_ptr<NodeMenu> ProjectPanel::MakeNodeMenu(const wxTreeItemId& item)
{
    const std::shared_ptr<Node> node = NodeOf(*tree_, item);
    auto menu = std::make_unique<NodeMenu>(node, item, menuHost_.GetClipboardNode() != nullptr);
    NodeMenu* shown = menu.get();
    menu->Bind(wxEVT_MENU,
               [this, shown](wxCommandEvent& event) { OnNodeMenuCommand(menuHost_, *shown, event.GetId()); });
    return menu;
}

// Null when no node is selected; commands OnScanMenuCommand does not handle are skipped on to
// other handlers.
std::unique_ptr<wxMenu> ProjectPanel::MakeScanMenu()
{
    const std::shared_ptr<Node> node = GetSelectedNode();
    if (node == nullptr)
        return nullptr;
    std::unique_ptr<wxMenu> menu = BuildScanMenu(*node);
    menu->Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
        if (!OnScanMenuCommand(menuHost_, event.GetId()))
            event.Skip();
    });
    return menu;
}

// Items without a node get no menu.
void ProjectPanel::ShowNodeMenu(const wxTreeItemId& item)
{
    if (NodeOf(*tree_, item) == nullptr)
        return;
    const std::unique_ptr<NodeMenu> menu = MakeNodeMenu(item);
    tree_->PopupMenu(menu.get());
}

// An empty menu is not shown.
void ProjectPanel::ShowScanMenu()
{
    const std::unique_ptr<wxMenu> menu = MakeScanMenu();
    if (menu == nullptr || menu->GetMenuItemCount() == 0)
        return;
    scanList_->PopupMenu(menu.get());
}

void ProjectPanel::OnTreeItemMenu(wxTreeEvent& event)
{
    ShowNodeMenu(event.GetItem());
}

void ProjectPanel::OnScanRightClick(wxListEvent&)
{
    ShowScanMenu();
}

// MenuHost forwards each menu action to the page, so the menu code reaches the tree, list, project
// and clipboard only through these calls.
void ProjectPanel::MenuHost::RunNode(const std::shared_ptr<Node>& node, bool continuous)
{
    page_.RunNode(node, continuous);
}

void ProjectPanel::MenuHost::AddNewNode(const std::shared_ptr<Node>& parent, std::shared_ptr<Node> child)
{
    page_.AddNewNode(parent, child);
}

wxTreeItemId ProjectPanel::MenuHost::AppendNodeItem(wxTreeItemId parentItem, const std::shared_ptr<Node>& node)
{
    return page_.AppendNodeItem(parentItem, node);
}

wxTreeItemId ProjectPanel::MenuHost::ParentItem(wxTreeItemId item)
{
    return page_.tree_->GetItemParent(item);
}

void ProjectPanel::MenuHost::DeleteItem(wxTreeItemId item)
{
    page_.tree_->Delete(item);
    // The node has left the project: its list and its shown result go at
    // once, not when the tree control chooses another item.
    page_.RefreshScanList();
}

void ProjectPanel::MenuHost::SelectItem(wxTreeItemId item)
{
    page_.SelectTreeItem(item);
}

void ProjectPanel::MenuHost::ShowNodeProperties(const std::shared_ptr<Node>& node, std::string_view page, bool readOnly)
{
    page_.ShowNodeProperties(node, page, readOnly);
}

void ProjectPanel::MenuHost::MarkModified()
{
    page_.project_.SetModified(true);
}

std::shared_ptr<Node> ProjectPanel::MenuHost::GetClipboardNode() const
{
    return page_.context_.clipboard.Get();
}

void ProjectPanel::MenuHost::SetClipboardNode(std::shared_ptr<Node> node)
{
    page_.context_.clipboard.Set(std::move(node));
}

wxWindow* ProjectPanel::MenuHost::DialogParent()
{
    return &page_;
}

std::shared_ptr<Node> ProjectPanel::MenuHost::SelectedNode()
{
    return page_.GetSelectedNode();
}

// The ids come in the list's row order, read from each row's data.
std::vector<std::uint64_t> ProjectPanel::MenuHost::SelectedIds()
{
    std::vector<std::uint64_t> ids;
    for (long row = page_.scanList_->GetFirstSelected(); row != -1; row = page_.scanList_->GetNextSelected(row))
        ids.push_back(RowId(page_.scanList_->GetItemData(row)));
    return ids;
}

void ProjectPanel::MenuHost::RefreshScanList()
{
    page_.RefreshScanList();
}

// Hands out the application services as the compensation source.
const ICompensationSource& ProjectPanel::MenuHost::Compensation()
{
    // The tables the page's scan view draws with.
    return page_.context_.services;
}

// The tree item comes from the handle the node stored in AppendNodeItem. The project is marked
// modified only when the dialog reports a change.
int ProjectPanel::ShowNodeProperties(const std::shared_ptr<Node>& node, std::string_view pageTitle, bool readOnly)
{
    const wxTreeItemId item(reinterpret_cast<void*>(node->GetTreeItem()));
    NodePropertiesDialog dialog(this, context_.services, tree_, item, node.get(), readOnly);
    if (!pageTitle.empty())
        dialog.SelectPage(pageTitle);
    const int answer = dialog.ShowModal();
    // Cancel and read-only views leave the project as it was.
    if (dialog.ChangedProject())
        project_.SetModified(true);
    return answer;
}

// The node is attached and inherits its parent's settings before the dialog opens, so the dialog
// shows them; Cancel takes it off again and gives it no tree item. It is appended to the tree and
// selected only after OK.
void ProjectPanel::AddNewNode(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& node)
{
    const FreezeGuard frozen(tree_);
    node->SetParent(parent);
    parent->AddChild(node);
    node->CopySettingsFrom(parent);
    const wxTreeItemId parentItem(reinterpret_cast<void*>(parent->GetTreeItem()));

    // A device the inherited settings name that is not connected gives way
    // to the first connected one of its role; with none the name stays. A
    // hand-held node's camera is no registered positioner: it stays too.
    IScannerNode* scannerNode = node->GetScannerSettings();
    // Only a device scanner whose key finds no connected scanner is moved to the first key the
    // registry gives; an empty first key leaves the inherited name.
    if (scannerNode && scannerNode->Kind == ScannerKind::Device) {
        if (FindScanner(scannerNode->ScannerKey, ScannerKind::Device) == nullptr) {
            const auto lock = LockDevicesShared();
            if (std::string first = FirstScannerKey(); !first.empty())
                scannerNode->ScannerKey = std::move(first);
        }
    }
    // The analyzer lookup and the choice of its replacement both happen under the shared device
    // lock.
    if (IAnalyzerNode* analyzerNode = node->GetAnalyzerSettings()) {
        const auto lock = LockDevicesShared();
        if (FindAnalyzer(analyzerNode->AnalyzerKey) == nullptr)
            if (std::string first = FirstAnalyzerKey(); !first.empty())
                analyzerNode->AnalyzerKey = std::move(first);
    }

    if (ShowNodeProperties(node, {}, false) == wxID_CANCEL) {
        parent->RemoveChild(node);
        return;
    }
    const wxTreeItemId item = AppendNodeItem(parentItem, node);
    tree_->SelectItem(item, true);
    project_.SetModified(true);
}

// Returns NoResult, after an explanatory box, when the node has no task part or devices are being
// refreshed. Otherwise MakeTask sets the result id when it creates an entry; the row for it is
// added and selected before the task is scheduled, so the list shows the run at once.
std::uint64_t ProjectPanel::RunNode(const std::shared_ptr<Node>& node, bool continuous)
{
    TaskNode* taskNode = node != nullptr ? FindNodeParts(*node).task : nullptr;
    if (taskNode == nullptr) {
        ShowMessageBox("Tasks can not be run from this node.", "Sondrake", wxOK | wxICON_EXCLAMATION);
        return NoResult;
    }
    if (context_.scans.IsRefreshingDevices()) {
        ShowMessageBox("Devices are currently being refreshed, a scan cannot be run now.", "Sondrake",
                       wxICON_INFORMATION);
        return NoResult;
    }
    std::uint64_t id = NoResult;
    try {
        std::unique_ptr<Task> task = taskNode->MakeTask(&id);
        std::shared_ptr<ScanDataEntry> entry;
        if (id != NoResult)
            entry = taskNode->GetEntry(id);
        // A null task schedules nothing, yet the project is still marked modified and the id
        // returned.
        if (task != nullptr) {
            task->SetRepeat(continuous);
            std::string name = fmt::format("Task: {}", node->GetName());
            std::string description = node->GetDescription();
            if (id != NoResult) {
                name = fmt::format("{} (#{})", name, id);
                const long row = InsertScanRow(id);
                const IAnalyzerNode* analyzerNode = std::as_const(*node).GetAnalyzerSettings();
                const IScannerNode* scannerNode = std::as_const(*node).GetScannerSettings();
                const AnalyzerParameters* analyzer =
                    analyzerNode != nullptr ? analyzerNode->GetAnalyzerParameters() : nullptr;
                const ScannerParameters* scanner =
                    scannerNode != nullptr ? scannerNode->GetScannerParameters() : nullptr;
                // An empty node description is replaced by one made from the analyzer's
                // parameters.
                if (description.empty() && analyzer != nullptr)
                    description = MakeRunDescription(analyzer);
                if (entry != nullptr && entry->data != nullptr) {
                    entry->data->SetScannerParameters(scanner);
                    entry->data->SetAnalyzerParameters(analyzer);
                    entry->data->SetDescription(description);
                }
                SelectOnlyRow(*scanList_, row);
            }
            TaskScheduler* scheduler = context_.scans.FindTaskScheduler();
            // Throwing here reaches the handler below, which removes the entry made for this run.
            if (scheduler == nullptr)
                throw std::runtime_error("The task scheduler is not running.");
            scheduler->AddTask(std::move(task), node, entry != nullptr ? entry->options : nullptr, name, -1);
        }
        project_.SetModified(true);
        return id;
    } catch (const std::exception& error) {
        // The log keeps what the box said: a run that never started leaves
        // no other trace.
        const std::string message = fmt::format("Failed to start scan: {}", error.what());
        LogWarning(fmt::format("[{}] {}", node->GetName(), message));
        ShowMessageBox(FromUtf8(message), "Sondrake", wxOK | wxICON_EXCLAMATION);
        // The entry made for a run that never started is removed and the list refreshed, so its
        // row disappears; the id is still returned.
        if (id != NoResult) {
            taskNode->RemoveEntry(id);
            RefreshScanList();
        }
        return id;
    }
}

} // namespace qel
