#pragma once

#include <string>

namespace qel {

class Node;
struct ScanDataEntry;

// What the own view of a result says over its plots: ScanEndedInErrorLine of
// the result's id when its scan ended in error (state Failed), so that an
// empty or partial plot is not taken for a measurement; empty otherwise.
// The id is the one under which the node holds the entry: an entry the node
// does not hold (or no node, no entry, no data) names no id and gets no
// line. Takes the node's entries lock; GUI thread.
std::string ResultNotice(const Node* node, const ScanDataEntry* entry);

} // namespace qel
