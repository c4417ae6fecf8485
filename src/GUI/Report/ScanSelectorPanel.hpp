#pragma once

#include <wx/panel.h>
#include <wx/treelist.h>

#include <cstdint>
#include <memory>
#include <set>

namespace qel {

class Node;
class Project;

// The checkable tree of a project's scans: scan nodes and the nodes above
// them, each scan a "Scan #{id}" row. The selection (the caller's) follows
// the ticked scan rows. Filled once, when built.
class ScanSelectorPanel final : public wxPanel {
public:
    // project may be null (an empty tree); selection must outlive the panel.
    ScanSelectorPanel(wxWindow* parent, Project* project, std::set<std::uint64_t>* selection);
    ScanSelectorPanel(const ScanSelectorPanel&) = delete;
    ScanSelectorPanel& operator=(const ScanSelectorPanel&) = delete;

    // Appends node's rows under parent; the row made for node (invalid when
    // none was).
    static wxTreeListItem AppendNode(wxTreeListCtrl* tree, const std::set<std::uint64_t>* selection,
                                     const wxTreeListItem& parent, const std::shared_ptr<Node>& node);

    wxTreeListCtrl* GetTree() const noexcept { return tree_; }

private:
    void OnItemChecked(wxTreeListEvent& event);

    Project* project_;
    std::set<std::uint64_t>* selection_;
    wxTreeListCtrl* tree_ = nullptr;
};

} // namespace qel
