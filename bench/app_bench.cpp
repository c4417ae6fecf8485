// The program's start-up (steps 4 to 24 of the application object, in
// process, without the splash screen and with a calibration folder of 20
// tables) against showing a bare frame with one OpenGL canvas: how much the
// start-up adds to what any OpenGL window of the toolkit costs. Needs a
// display (run under xvfb-run).
#include "BenchSupport.hpp"

#include "GUI/SondrakeApp.hpp"
#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"

#include <epoxy/gl.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/init.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A working folder with the build's assets and 20 compensation tables.
std::string MakeWorkingFolder(const fs::path& root, const fs::path& assets)
{
    const fs::path folder = root / "work";
    fs::create_directories(folder / "calibration");
    fs::create_directory_symlink(assets, folder / "assets");
    sondrake::test::CorFile table(1, 1, 64);
    for (int i = 0; i < 64; ++i)
        table.Record(1e6 * (i + 1), {static_cast<float>(i) * 0.1f});
    for (int i = 0; i < 20; ++i)
        std::ofstream(folder / "calibration" / ("probe " + std::to_string(i) + ".cor"), std::ios::binary)
            << table.Bytes();
    return folder.string();
}

void BM_StartupAgainstBareCanvas(benchmark::State& state)
{
    auto* app = qel::SondrakeApp::Get();
    const std::vector<std::string> arguments = {"--ad", std::getenv("SONDRAKE_BENCH_WORK")};
    Clock::duration startup{};
    Clock::duration bare{};
    for (auto _ : state) {
        {
            const auto begin = Clock::now();
            auto* frame = new wxFrame(nullptr, wxID_ANY, "bare");
            new wxGLCanvas(frame, wxID_ANY, qel::SondrakeApp::GLAttributes);
            frame->Show(true);
            wxTheApp->Yield();
            bare += Clock::now() - begin;
            frame->Destroy();
            wxTheApp->ProcessIdle();
        }
        {
            qel::ApplicationServices services;
            app->UseServices(services);
            const auto begin = Clock::now();
            app->InitImageHandlers();
            app->ParseLaunchArguments(arguments);
            app->EnterWorkingFolder();
            app->CheckAssets();
            app->ApplyVisaPreference();
            app->CreateSharedContext();
            app->StartIoContext();
            app->InitializeServices();
            app->LoadSharedResources();
            app->LocateFeatureSets();
            app->LoadCompensationTables();
            app->LoadVisaAddresses();
            app->DisableToolTips();
            app->CreateMainFrame();
            app->BindCloseHandler();
            app->StartStatusTimer();
            wxTheApp->Yield();
            startup += Clock::now() - begin;
            app->ResetForNextStart();
            app->UseServices(qel::ApplicationServices::Get());
        }
    }
    sondrake::bench::ReportRatio(state, "startup_ns", startup, "bare_canvas_ns", bare);
}
BENCHMARK(BM_StartupAgainstBareCanvas)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // A data folder of the run's own, set before anything computes it.
    const fs::path root = fs::temp_directory_path() / ("sondrake-app-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "QEL Technologies/Sondrake2");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    std::ofstream(root / "QEL Technologies/Sondrake2/network")
        << "e6_address=127.0.0.1\ndiscovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n";
    const std::string work = MakeWorkingFolder(root, fs::absolute(SONDRAKE_ASSETS_DIR));
    ::setenv("SONDRAKE_BENCH_WORK", work.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    wxApp::SetInitializerFunction(&qel::SondrakeApp::CreateApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    int status = 1;
    if (wxEntryStart(wxArgc, wxArgv) && qel::SondrakeApp::Get() != nullptr) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    benchmark::Shutdown();
    // The toolkit's cleanup is skipped like the program's: windows may still
    // be queued for destruction.
    fs::remove_all(root);
    std::_Exit(status);
}
