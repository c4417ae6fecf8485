#pragma once

namespace qel {

// How a project page shares its width between the left pane (the node tree
// and the scan list) and the scan view (the data views and their options
// panel), decided without a window. The two sit in a vertical splitter
// whose sash position is the left pane's width as the user sees it.
//
// The left pane stays where the user put it (450 pixels at first) while the
// scan view keeps its need beside it; on a narrower page (a small screen, a
// frame made small) the left pane yields what the view needs, down to its
// own least width, and takes its place back as the page grows again. Below
// both least widths the page is not made: the frame's minimum keeps it.
//
// All widths are pixels of the splitter's client area.
struct PageSplit {
    int border = 0;    // the splitter's border, on each side
    int sash = 0;      // the sash's width
    int leftLeast = 0; // the sash position below which the left pane is not pushed
    int viewNeed = 0;  // the scan view's least width: the views' least and the options panel
};

// The least splitter width that gives both panes their least: what the
// splitter, and with it the page and the frame, must not be made smaller
// than. The splitter itself keeps a pane its least size with one border
// more than it draws, which is counted here.
int LeastSplitterWidth(const PageSplit& split) noexcept;

// Where the sash goes in a splitter 'width' wide when the user wants it at
// 'preferred': there while the scan view keeps its need, else as far left
// as the view needs but not below the left pane's least.
int SashPosition(const PageSplit& split, int width, int preferred) noexcept;

} // namespace qel
