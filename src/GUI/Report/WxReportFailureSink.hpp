#pragma once

#include "SDX/App/Report/DocxApplication.hpp"

namespace qel {

// Shows a report that could not be written in a message box ("Sondrake",
// error icon). The document is released on the GUI thread as a rule; from
// any other thread the box is queued for the GUI thread.
class WxReportFailureSink final : public IReportFailureSink {
public:
    void ShowFailure(const std::string& message) noexcept override;
};

} // namespace qel
