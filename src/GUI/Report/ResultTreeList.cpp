#include "GUI/Report/ResultTreeList.hpp"

#include "GUI/Project/ProjectPanel.hpp"

#include "SDX/App/Data/ScanData.hpp"

#include <wx/image.h>

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// A disc in the red of failed scans with a white exclamation mark, side x
// side pixels, its edges smoothed over one pixel.
wxImage EndedInErrorMarkImage(int side)
{
    wxImage image(side, side);
    image.InitAlpha();
    const double n = side;
    const double centre = n / 2.0;
    // Coverage of a pixel by a shape whose signed distance (negative inside)
    // at the pixel's centre is d.
    const auto cover = [](double d) { return std::clamp(0.5 - d, 0.0, 1.0); };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double disc = cover(std::hypot(px - centre, py - centre) - (n / 2.0 - 0.5));
            // The bar from 20 % to 60 % of the height, the dot around 76 %.
            const double halfBar = n * 0.08;
            const double bar = std::min({cover(std::fabs(px - centre) - halfBar), cover(n * 0.2 - py),
                                         cover(py - n * 0.6)});
            const double dot = cover(std::hypot(px - centre, py - n * 0.76) - n * 0.09);
            const double white = std::max(bar, dot);
            const auto channel = [white](unsigned char red) {
                return static_cast<unsigned char>(std::lround(red * (1.0 - white) + 255.0 * white));
            };
            image.SetRGB(x, y, channel(kScanEndedInErrorColour[0]), channel(kScanEndedInErrorColour[1]),
                         channel(kScanEndedInErrorColour[2]));
            image.SetAlpha(x, y, static_cast<unsigned char>(std::lround(255.0 * disc)));
        }
    }
    return image;
}

// The node icons, then the mark of a scan that ended in error.
const wxVector<wxBitmapBundle>& ResultTreeImages()
{
    static const wxVector<wxBitmapBundle> images = [] {
        wxVector<wxBitmapBundle> list = GetNodeIcons();
        wxVector<wxBitmap> sizes;
        sizes.push_back(wxBitmap(EndedInErrorMarkImage(16)));
        sizes.push_back(wxBitmap(EndedInErrorMarkImage(32)));
        list.push_back(wxBitmapBundle::FromBitmaps(sizes));
        return list;
    }();
    return images;
}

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

int EndedInErrorImageIndex()
{
    return static_cast<int>(GetNodeIcons().size());
}

wxTreeListCtrl* CreateResultTreeList(wxWindow* parent)
{
    auto* tree = new wxTreeListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                    wxTL_3STATE | wxTL_NO_HEADER);
    tree->SetImages(ResultTreeImages());
    tree->AppendColumn("Node", wxCOL_WIDTH_AUTOSIZE, wxALIGN_LEFT, wxCOL_RESIZABLE);
    return tree;
}

wxTreeListItem AppendResultRows(wxTreeListCtrl& tree, const wxTreeListItem& parent, const ResultTreeRow& rows,
                                const std::function<ResultRowData*(std::uint64_t id)>& makeData)
{
    const wxString text = wxString::FromUTF8(rows.label.data(), rows.label.size());
    wxTreeListItem item;
    if (rows.IsResult()) {
        const int mark = rows.endedInError ? EndedInErrorImageIndex() : wxWithImages::NO_IMAGE;
        item = tree.AppendItem(parent, text, mark, mark, makeData(rows.id));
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
