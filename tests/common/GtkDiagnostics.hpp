#pragma once

// GTK's own complaints (criticals such as "assertion 'size >= 0' failed",
// warnings such as "Negative content width") are printed on standard error
// and change nothing a test can see: a widget given less room than its
// minimum still draws, clipped. This recorder catches them, so that a window
// test can assert that its construction, layout and use raise none.
//
// GLib allows one log writer per process: the recorder installs itself once
// (the program never installs one) and hands every message on to GLib's own
// writer, so that standard error still shows them. GLib is reached through
// the symbols the wx library already loaded; no GLib headers are needed.

#include <cstddef>
#include <string>
#include <vector>

namespace sondrake::test {

class GtkDiagnostics final {
public:
    // Starts recording (installing the writer on first use) and remembers
    // where this span begins. False from Installed() when GLib's writer
    // could not be reached or another writer was set first.
    GtkDiagnostics();
    GtkDiagnostics(const GtkDiagnostics&) = delete;
    GtkDiagnostics& operator=(const GtkDiagnostics&) = delete;

    static bool Installed();
    // GTK's and GDK's warnings, criticals and errors recorded since this
    // span began, in order, each as "{domain}-{LEVEL}: {message}".
    std::vector<std::string> Messages() const;

private:
    std::size_t start_ = 0;
};

} // namespace sondrake::test
