/*
 * Builds the report generator page: a result tree list, ticked from the node's stored entry ids
 * and filled from the project's root node, and a button that writes a report at once. Tick events
 * go through ApplyItemCheck into selection_, which the button hands to a modal
 * ReportGeneratingDialog; an empty selection only shows a notice, and a failure the dialog reports
 * or an exception it throws is shown in an error box.
 */
#include "GUI/Report/NodePropertiesReportGeneratorPanel.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Project.hpp"
#include "GUI/Report/ReportGeneratingDialog.hpp"
#include "GUI/Report/ResultTreeList.hpp"

#include <wx/button.h>
#include <wx/sizer.h>

#include <exception>
#include <string>

namespace qel {

NodePropertiesReportGeneratorPanel::NodePropertiesReportGeneratorPanel(wxWindow* parent,
                                                                       const ApplicationServices& services,
                                                                       ReportGeneratorNode* node)
    : wxPanel(parent, wxID_ANY), services_(services), node_(node)
{
    // The ticks start from the node's stored list; without a node they start empty.
    if (node_)
        selection_.insert(node_->GetEntryIds().begin(), node_->GetEntryIds().end());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    tree_ = CreateResultTreeList(this);
    sizer->Add(tree_, 1, wxEXPAND);
    sizer->AddSpacer(8);
    generate_ = new wxButton(this, wxID_ANY, "Generate Report");
    sizer->Add(generate_, 0, wxALIGN_RIGHT | wxRIGHT, 8);
    sizer->AddSpacer(8);
    // Only the top row is expanded; with no node or no project the tree stays empty.
    if (Project* project = node_ ? node_->GetProject() : nullptr) {
        const wxTreeListItem top = AppendNode(tree_, &selection_, tree_->GetRootItem(), project->GetRootNode());
        if (top.IsOk())
            tree_->Expand(top);
    }
    generate_->Bind(wxEVT_BUTTON, &NodePropertiesReportGeneratorPanel::OnGenerateReport, this);
    SetSizer(sizer);
    Layout();
    Bind(wxEVT_TREELIST_ITEM_CHECKED, &NodePropertiesReportGeneratorPanel::OnItemChecked, this);
}

wxTreeListItem NodePropertiesReportGeneratorPanel::AppendNode(wxTreeListCtrl* tree,
                                                              const std::set<std::uint64_t>* selection,
                                                              const wxTreeListItem& parent,
                                                              const std::shared_ptr<Node>& node)
{
    // With no selection given, the rows are built against an empty set.
    const std::set<std::uint64_t> none;
    const auto rows = BuildReportListRows(node, selection ? *selection : none);
    // No tree or no rows gives an invalid item, which the constructor's IsOk check then skips
    // expanding.
    if (!tree || !rows)
        return wxTreeListItem();
    // Each row gets a new item data holding its result id.
    return AppendResultRows(*tree, parent, *rows,
                            [](std::uint64_t id) { return new NodePropertiesReportGeneratorItemData(id); });
}

void NodePropertiesReportGeneratorPanel::OnItemChecked(wxTreeListEvent& event)
{
    ApplyItemCheck(*tree_, event.GetItem(), selection_);
}

void NodePropertiesReportGeneratorPanel::OnGenerateReport(wxCommandEvent&)
{
    // The report takes the ticks as they are now, applied to the node or
    // not; without any there is nothing to write.
    if (selection_.empty()) {
        ShowMessageBox("No results are ticked.", "Sondrake", wxOK | wxICON_INFORMATION, this);
        return;
    }
    std::string failure;
    try {
        // The dialog borrows selection_ by pointer and writes the whole report while modal; its
        // failure text stays empty on success.
        ReportGeneratingDialog dialog(this, services_, node_ ? node_->GetProject() : nullptr, &selection_);
        dialog.ShowModal();
        failure = dialog.GetFailure();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty())
        ShowMessageBox(wxString::FromUTF8(failure), "Sondrake", wxOK | wxICON_ERROR, this);
}

} // namespace qel
