// The program's entry point: what must happen before the toolkit starts,
// then the toolkit's own entry with the application object.
#include "GUI/SondrakeApp.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/System/FileSizeSignal.hpp"

#include <wx/app.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    try {
        // Before any thread starts: the signal disposition is process-wide.
        qel::IgnoreFileSizeSignal();
        // From the start: a SIGTERM or Ctrl+C before the first window is
        // answered as soon as the start-up can (it ends in order).
        qel::SondrakeApp::InstallTerminationSignals();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Sondrake cannot start: %s\n", error.what());
        return 1;
    }
    // The recent projects are read before the application object exists;
    // an unreadable file only leaves the list empty.
    qel::RecentFiles::Process().Load(qel::SettingsFilePath("recent"));
    wxApp::SetInitializerFunction(&qel::SondrakeApp::CreateApp);
    try {
        return wxEntry(argc, argv);
    } catch (const std::exception& error) {
        // The application object could not be made (its instance mutexes):
        // nothing has started, and there is no window to say it in.
        std::fprintf(stderr, "Sondrake cannot start: %s\n", error.what());
        return 1;
    }
}
