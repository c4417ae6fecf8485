#include "GUI/DataView/ScanViewWindow.hpp"

#include <wx/choice.h>

#include <locale.h>
#include <wctype.h>

#include <string>

namespace qel {

namespace {

// Case folding that does not depend on the process's locale (a "C" locale
// folds ASCII only): the built-in C.UTF-8 locale's rules, else towlower's.
wxUniChar Fold(wxUniChar c)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const auto wide = static_cast<wint_t>(c.GetValue());
    return static_cast<wxUniChar>(utf8 ? towlower_l(wide, utf8) : towlower(wide));
}

bool EqualIgnoringCase(const wxString& a, const wxString& b)
{
    if (a.length() != b.length())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (Fold(*i) != Fold(*j))
            return false;
    return true;
}

} // namespace

ScanViewWindow::ScanViewWindow(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id)
{
}

ScanViewWindow::~ScanViewWindow() = default;

void ScanViewWindow::SelectCompensation(std::string_view name)
{
    if (!compensationChoice_)
        return;
    const wxString wanted = wxString::FromUTF8(name.data(), name.size());
    // A name that is not UTF-8 converts to nothing and must not match an
    // empty entry.
    if (wanted.empty() && !name.empty())
        return;
    const unsigned count = compensationChoice_->GetCount();
    for (unsigned i = 0; i < count; ++i) {
        if (EqualIgnoringCase(compensationChoice_->GetString(i), wanted)) {
            compensationChoice_->SetSelection(static_cast<int>(i));
            return;
        }
    }
}

} // namespace qel
