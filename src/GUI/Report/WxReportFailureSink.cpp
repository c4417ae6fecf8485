/*
 * Turns a report's outcomes into message boxes titled "Sondrake". Every method catches any
 * exception, as noexcept requires, and does nothing when there is no application object. Only a
 * failure raised on the main thread is shown at once. The written and stopped notices are queued
 * even on the main thread. The not-opened case goes to qel::ShowNotOpened with "The report" as its
 * subject.
 */
#include "GUI/Report/WxReportFailureSink.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/DesktopOpen.hpp"

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/thread.h>

namespace qel {

void WxReportFailureSink::ShowFailure(const std::string& message) noexcept
{
    // The failure is already in the log: a box that cannot be shown loses
    // nothing.
    try {
        if (wxTheApp == nullptr)
            return;
        const wxString text = wxString::FromUTF8(message);
        if (wxIsMainThread())
            ShowMessageBox(text, "Sondrake", wxOK | wxICON_ERROR);
        else
            QueueMessageBox(text, "Sondrake", wxOK | wxICON_ERROR);
    } catch (...) {
    }
}

void WxReportFailureSink::ShowWritten(const std::string& path) noexcept
{
    try {
        if (wxTheApp == nullptr)
            return;
        const std::string text = "The report was written to:\n" + path;
        QueueMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_INFORMATION);
    } catch (...) {
    }
}

void WxReportFailureSink::ShowStopped(const std::string& path, std::size_t written, std::size_t count) noexcept
{
    try {
        if (wxTheApp == nullptr)
            return;
        // For example, written 3 and count 10 give "The report was stopped after 3 of 10 results."
        // followed by the path on its own line.
        const std::string text = fmt::format(
            "The report was stopped after {} of {} results. The part written is in:\n{}", written, count, path);
        QueueMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_EXCLAMATION);
    } catch (...) {
    }
}

void WxReportFailureSink::ShowNotOpened(const std::string& path, const std::string& reason) noexcept
{
    try {
        qel::ShowNotOpened(path, "The report", reason);
    } catch (...) {
    }
}

} // namespace qel
