#pragma once

#include <wx/panel.h>
#include <wx/treelist.h>

#include <cstdint>
#include <memory>
#include <set>

class wxButton;

namespace qel {

class Node;
class ApplicationServices;
class ReportGeneratorNode;

// The "Report Generator" page: the project's scans and comparisons with
// check boxes (report generators left out) and "Generate Report", which
// writes a report of the ticked results at once. The ticked ids become the
// node's list only when the sheet applies its pages (OK); ids of the list
// that no longer name a result stay selected.
class NodePropertiesReportGeneratorPanel final : public wxPanel {
public:
    // The services (compensation tables for the report's pictures) must
    // outlive the page.
    NodePropertiesReportGeneratorPanel(wxWindow* parent, const ApplicationServices& services,
                                       ReportGeneratorNode* node);
    NodePropertiesReportGeneratorPanel(const NodePropertiesReportGeneratorPanel&) = delete;
    NodePropertiesReportGeneratorPanel& operator=(const NodePropertiesReportGeneratorPanel&) = delete;

    // Appends node's rows under parent; the row made for node (invalid for
    // no node).
    static wxTreeListItem AppendNode(wxTreeListCtrl* tree, const std::set<std::uint64_t>* selection,
                                     const wxTreeListItem& parent, const std::shared_ptr<Node>& node);

    const std::set<std::uint64_t>& GetSelection() const noexcept { return selection_; }
    wxTreeListCtrl* GetTree() const noexcept { return tree_; }
    wxButton* GetGenerateButton() const noexcept { return generate_; }

private:
    void OnItemChecked(wxTreeListEvent& event);
    void OnGenerateReport(wxCommandEvent& event);

    const ApplicationServices& services_;
    std::set<std::uint64_t> selection_;
    ReportGeneratorNode* node_;
    wxTreeListCtrl* tree_ = nullptr;
    wxButton* generate_ = nullptr;
};

} // namespace qel
