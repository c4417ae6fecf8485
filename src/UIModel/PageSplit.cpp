#include "UIModel/PageSplit.hpp"

#include <algorithm>

namespace qel {

int LeastSplitterWidth(const PageSplit& split) noexcept
{
    return split.leftLeast + split.sash + split.viewNeed + 2 * split.border;
}

int SashPosition(const PageSplit& split, int width, int preferred) noexcept
{
    // The rightmost place that leaves the scan view its need.
    const int roomForView = width - 2 * split.border - split.sash - split.viewNeed;
    return std::max(split.leftLeast, std::min(preferred, roomForView));
}

} // namespace qel
