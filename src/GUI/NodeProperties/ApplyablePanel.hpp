#pragma once

#include "UIModel/Analyzer/IApplyable.hpp"

#include <wx/panel.h>

namespace qel {

// A settings panel of the node-properties sheet that writes its edits on
// Apply. Pages that host such panels keep them by this type, so that they
// reach Validate and Apply without asking the window what it is.
class ApplyablePanel : public wxPanel, public IApplyable {
public:
    using wxPanel::wxPanel;
};

} // namespace qel
