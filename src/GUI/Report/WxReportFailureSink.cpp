#include "GUI/Report/WxReportFailureSink.hpp"

#include "GUI/DesktopOpen.hpp"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

namespace qel {

namespace {

void ShowBox(const std::string& message)
{
    wxMessageBox(wxString::FromUTF8(message), "Sondrake", wxOK | wxICON_ERROR);
}

} // namespace

void WxReportFailureSink::ShowFailure(const std::string& message) noexcept
{
    // The failure is already in the log: a box that cannot be shown loses
    // nothing.
    try {
        if (wxTheApp == nullptr)
            return;
        if (wxIsMainThread())
            ShowBox(message);
        else
            wxTheApp->CallAfter([message] { ShowBox(message); });
    } catch (...) {
    }
}

} // namespace qel

namespace qel {

void WxReportFailureSink::ShowWritten(const std::string& path) noexcept
{
    try {
        if (wxTheApp == nullptr)
            return;
        const std::string text = "The report was written to:\n" + path;
        wxTheApp->CallAfter([text] {
            wxMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_INFORMATION, wxTheApp->GetTopWindow());
        });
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
