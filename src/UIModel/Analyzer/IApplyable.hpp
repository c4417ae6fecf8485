#pragma once

#include <expected>
#include <string>

namespace qel {

// A page or panel of the node-properties sheet that writes its edits into
// the object it edits when the sheet is accepted. The pages that host such
// panels keep them by this type rather than asking a window what it is. The
// sheet asks every such page to Validate first and applies nothing while
// any refuses, so OK never leaves a node half written.
class IApplyable {
public:
    virtual void Apply() = 0;
    // Empty when Apply can write everything; else the message for the user.
    virtual std::expected<void, std::string> Validate() const { return {}; }

protected:
    IApplyable() = default;
    IApplyable(const IApplyable&) = default;
    IApplyable& operator=(const IApplyable&) = default;
    ~IApplyable() = default;
};

} // namespace qel
