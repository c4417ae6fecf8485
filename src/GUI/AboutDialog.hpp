#pragma once

#include <wx/dialog.h>

namespace qel {

// The Help menu's "About" box: the version and the build channel above a
// short notice. Made on the stack, shown modally, dropped when it closes;
// it remembers nothing between uses.
class AboutDialog final : public wxDialog {
public:
    // The channel the program was built for.
    static constexpr const char* kBuildChannel = "Release";

    AboutDialog();
    ~AboutDialog() override;
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    // The text below the version row.
    static const char* NoticeText() noexcept;
};

} // namespace qel
