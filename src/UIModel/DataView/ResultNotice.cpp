/*
 * Gives the error line of a failed result by searching the node's held ids for the one whose
 * result is this very entry object.
 */
#include "UIModel/DataView/ResultNotice.hpp"

#include "App/Node/Node.hpp"
#include "App/Node/TaskNode.hpp"
#include "SDX/App/Data/ScanData.hpp"

namespace qel {

std::string ResultNotice(const Node* node, const ScanDataEntry* entry)
{
    if (node == nullptr || !EndedInError(entry))
        return {};
    for (const std::uint64_t id : node->GetHeldIds()) {
        if (node->FindHeld(id).result.get() == entry)
            return ScanEndedInErrorLine(id);
    }
    return {};
}

} // namespace qel
