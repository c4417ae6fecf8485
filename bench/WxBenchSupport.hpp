#pragma once

// Benchmarks of the program's windows: wx on the X display (run them under
// xvfb-run), the shared OpenGL context on a hidden start-up canvas and the
// engine loaded on it, once per process, and a bounded event pump.

#include "GUI/Graphics/GraphicsHost.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

namespace sondrake::bench {

struct WxBenchGui {
    bool ok = false;
    std::string reason; // why not ok
    std::unique_ptr<wxGUIEventLoop> loop;
    std::unique_ptr<qel::SharedGLContextHost> host;

    WxBenchGui()
    {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            reason = "no DISPLAY (run under xvfb-run)";
            return;
        }
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        static char name[] = "sondrake_bench";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        wxApp::SetInstance(new wxApp);
        if (!wxEntryStart(argc, argv)) {
            reason = "wxEntryStart failed";
            return;
        }
        delete wxLog::SetActiveTarget(new wxLogStderr);
        loop = std::make_unique<wxGUIEventLoop>();
        wxEventLoopBase::SetActive(loop.get());
        try {
#ifdef SONDRAKE_BUILD_FOLDER
            // The engine reads its shaders from the build folder's assets.
            std::filesystem::current_path(SONDRAKE_BUILD_FOLDER);
#endif
            host = std::make_unique<qel::SharedGLContextHost>();
            qel::SetGraphicsHost(host.get());
            qel::Graphics::Load(nullptr);
        } catch (const std::exception& e) {
            reason = e.what();
            return;
        }
        ok = true;
    }
};

inline WxBenchGui& GetGui()
{
    static WxBenchGui gui;
    return gui;
}

// Handles what is pending now, at most a bounded number of events.
inline void Pump()
{
    auto* loop = GetGui().loop.get();
    for (int i = 0; i < 1000 && loop->Pending(); ++i)
        loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
}

} // namespace sondrake::bench
