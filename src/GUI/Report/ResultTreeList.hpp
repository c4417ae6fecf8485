#pragma once

// The checkable tree list both node-sheet pages show: one "Node" column, no
// header, check boxes with a mixed state that only the program sets, the
// project tree's node icons. Result rows carry the result's id as client
// data of their tree's own class; ticking a row ticks everything below it
// and keeps the page's selection equal to the ticked result rows.

#include "UIModel/Report/ResultTreeModel.hpp"

#include <wx/clntdata.h>
#include <wx/treelist.h>

#include <cstdint>
#include <functional>
#include <set>

namespace qel {

// A result row's id (all bits set until given).
class ResultRowData : public wxClientData {
public:
    explicit ResultRowData(std::uint64_t id = ResultTreeRow::NoId) noexcept : id_(id) {}
    std::uint64_t GetId() const noexcept { return id_; }
    void SetId(std::uint64_t id) noexcept { id_ = id; }

private:
    std::uint64_t id_;
};

// The scan selector's result rows.
class NodePropertiesScanSelectorItemData final : public ResultRowData {
public:
    using ResultRowData::ResultRowData;
};

// The report list's result rows.
class NodePropertiesReportGeneratorItemData final : public ResultRowData {
public:
    using ResultRowData::ResultRowData;
};

// A tree list with the style, column and icons above, and after the node
// icons the mark of a scan that ended in error (a disc in the project page
// list's red): the tree list draws every row's text in one colour.
wxTreeListCtrl* CreateResultTreeList(wxWindow* parent);
// The image index of that mark.
int EndedInErrorImageIndex();

// Mirrors the rows under parent (text, node icon or the ended-in-error mark,
// check state, the data makeData gives each result row); answers the row
// made for rows.
wxTreeListItem AppendResultRows(wxTreeListCtrl& tree, const wxTreeListItem& parent, const ResultTreeRow& rows,
                                const std::function<ResultRowData*(std::uint64_t id)>& makeData);

// What a tick of item means: item and every row below it take its state
// (ticked or not; a mixed row counts as not), the ids of the result rows
// below it join or leave the selection, and the rows above it show the
// mixed state where their children differ.
void ApplyItemCheck(wxTreeListCtrl& tree, const wxTreeListItem& item, std::set<std::uint64_t>& selection);

} // namespace qel
