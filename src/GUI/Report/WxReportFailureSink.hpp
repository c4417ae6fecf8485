#pragma once

#include "SDX/App/Report/DocxApplication.hpp"

namespace qel {

// Shows a report's outcome in message boxes ("Sondrake"): a report that
// could not be written (error icon), where a written report went, how far
// a stopped report got and where its part written went (warning icon), and
// where it is when the desktop could not open it. The document is released on the
// GUI thread as a rule; the failure box shows at once there, the others are
// queued so that they come after the report dialog has gone.
class WxReportFailureSink final : public IReportFailureSink {
public:
    void ShowFailure(const std::string& message) noexcept override;
    void ShowWritten(const std::string& path) noexcept override;
    void ShowStopped(const std::string& path, std::size_t written, std::size_t count) noexcept override;
    void ShowNotOpened(const std::string& path, const std::string& reason) noexcept override;
};

} // namespace qel
