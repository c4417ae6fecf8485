#include "GUI/Report/ResultTreeList.hpp"

#include "GUI/Project/ProjectPanel.hpp"

namespace qel {

namespace {

wxCheckBoxState ToWx(RowCheck check) noexcept
{
    switch (check) {
    case RowCheck::Checked:
        return wxCHK_CHECKED;
    case RowCheck::Mixed:
        return wxCHK_UNDETERMINED;
    case RowCheck::Unchecked:
        break;
    }
    return wxCHK_UNCHECKED;
}

// Where the subtree of item ends in tree order: its next sibling, or that of
// its nearest ancestor that has one (invalid: the end of the tree).
wxTreeListItem SubtreeEnd(const wxTreeListCtrl& tree, wxTreeListItem item)
{
    const wxTreeListItem root = tree.GetRootItem();
    while (item.IsOk() && item != root) {
        const wxTreeListItem next = tree.GetNextSibling(item);
        if (next.IsOk())
            return next;
        item = tree.GetItemParent(item);
    }
    return wxTreeListItem();
}

} // namespace

wxTreeListCtrl* CreateResultTreeList(wxWindow* parent)
{
    auto* tree = new wxTreeListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTL_3STATE | wxTL_NO_HEADER);
    tree->SetImages(GetNodeIcons());
    tree->AppendColumn("Node", wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT, wxCOL_RESIZABLE);
    return tree;
}

wxTreeListItem AppendResultRows(wxTreeListCtrl& tree, const wxTreeListItem& parent, const ResultTreeRow& rows,
                                const std::function<ResultRowData*(std::uint64_t id)>& makeData)
{
    const wxString text = wxString::FromUTF8(rows.label.data(), rows.label.size());
    wxTreeListItem item;
    if (rows.IsResult()) {
        item = tree.AppendItem(parent, text, wxWithImages::NO_IMAGE, wxWithImages::NO_IMAGE, makeData(rows.id));
    } else {
        const int icon = GetNodeIconIndex(*rows.node);
        item = tree.AppendItem(parent, text, icon, icon);
    }
    for (const ResultTreeRow& child : rows.children)
        AppendResultRows(tree, item, child, makeData);
    // The state was decided over the whole subtree (see ResultTreeModel).
    tree.CheckItem(item, ToWx(rows.check));
    return item;
}

void ApplyItemCheck(wxTreeListCtrl& tree, const wxTreeListItem& item, std::set<std::uint64_t>& selection)
{
    if (!item.IsOk())
        return;
    const bool ticked = tree.GetCheckedState(item) == wxCHK_CHECKED;
    tree.CheckItemRecursively(item, ticked ? wxCHK_CHECKED : wxCHK_UNCHECKED);
    const wxTreeListItem end = SubtreeEnd(tree, item);
    for (wxTreeListItem row = item; row.IsOk() && row != end; row = tree.GetNextItem(row)) {
        const auto* data = dynamic_cast<const ResultRowData*>(tree.GetItemData(row));
        if (!data)
            continue;
        if (ticked)
            selection.insert(data->GetId());
        else
            selection.erase(data->GetId());
    }
    tree.UpdateItemParentStateRecursively(item);
}

} // namespace qel
