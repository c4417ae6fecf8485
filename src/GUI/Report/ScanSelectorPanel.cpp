/*
 * Builds the scan selector page: a result tree list filled once, at construction, from the
 * project's root node, whose ticks keep the caller's selection set up to date. The constructor
 * appends the rows that BuildScanSelectorRows makes with the current selection, expands the top
 * row and binds the check event. Each tick then goes through ApplyItemCheck, which writes into
 * that same set.
 */
#include "GUI/Report/ScanSelectorPanel.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Project.hpp"
#include "GUI/Report/ResultTreeList.hpp"

#include <wx/sizer.h>

namespace qel {

ScanSelectorPanel::ScanSelectorPanel(wxWindow* parent, Project* project, std::set<std::uint64_t>* selection)
    : wxPanel(parent, wxID_ANY), project_(project), selection_(selection)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    tree_ = CreateResultTreeList(this);
    sizer->Add(tree_, 1, wxEXPAND);
    sizer->AddSpacer(8);
    if (project_) {
        const wxTreeListItem top = AppendNode(tree_, selection_, tree_->GetRootItem(), project_->GetRootNode());
        if (top.IsOk())
            tree_->Expand(top);
    }
    SetSizer(sizer);
    Layout();
    Bind(wxEVT_TREELIST_ITEM_CHECKED, &ScanSelectorPanel::OnItemChecked, this);
}

wxTreeListItem ScanSelectorPanel::AppendNode(wxTreeListCtrl* tree, const std::set<std::uint64_t>* selection,
                                             const wxTreeListItem& parent, const std::shared_ptr<Node>& node)
{
    // A null selection builds the rows as if nothing were selected.
    const std::set<std::uint64_t> none;
    const auto rows = BuildScanSelectorRows(node, selection ? *selection : none);
    // With no tree, or no rows for node, the answer is an invalid item, which the constructor
    // leaves unexpanded.
    if (!tree || !rows)
        return wxTreeListItem();
    return AppendResultRows(*tree, parent, *rows,
                            [](std::uint64_t id) { return new NodePropertiesScanSelectorItemData(id); });
}

void ScanSelectorPanel::OnItemChecked(wxTreeListEvent& event)
{
    if (selection_)
        ApplyItemCheck(*tree_, event.GetItem(), *selection_);
}

} // namespace qel
