// The program's start-up (steps 4 to 24 of the application object, in
// process, without the splash screen and with a calibration folder of 20
// tables) against showing a bare frame with one OpenGL canvas: how much the
// start-up adds to what any OpenGL window of the toolkit costs. Needs a
// display (run under xvfb-run).
//
// The task column: one tick of its timer's row work (refreshing every row
// and repainting) with 50 queued tasks that report progress against the
// same tick with an empty queue; and how many thread events the rows queue
// for a burst of progress signals (the coalescing ratio: signals per event).
#include "BenchSupport.hpp"

#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/SondrakeApp.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/TaskWindow.hpp"
#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"

#include <epoxy/gl.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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
    auto* app = dynamic_cast<qel::SondrakeApp*>(wxAppConsole::GetInstance());
    const std::vector<std::string> arguments = {"--ad", std::getenv("SONDRAKE_BENCH_WORK")};
    Clock::duration startup{};
    Clock::duration bare{};
    for (auto _ : state) {
        {
            const auto begin = Clock::now();
            auto* frame = new wxFrame(nullptr, wxID_ANY, "bare");
            new wxGLCanvas(frame, wxID_ANY, qel::GetDefaultGLAttributeList());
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

// A queued task that has reported progress; the one at the head changes its
// status line `burst` times per step, as fast as it can.
class ReportingTask final : public qel::Task {
public:
    ReportingTask(float progress, int burst, std::atomic<bool>& stop) : burst_(burst), stop_(stop)
    {
        SetProgress(progress);
    }
    bool LockResources() override { return true; }
    bool ReleaseResources() override { return true; }
    bool Step() override
    {
        for (int i = 0; i < burst_; ++i)
            SetStatus(i % 2 == 0 ? "Measuring" : "Moving", StatusLevel::Information);
        if (burst_ > 0)
            bursts.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !stop_.load();
    }
    void SaveScannerState() override {}
    void RestoreScannerState() override {}
    std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
    std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

    static inline std::atomic<int> bursts{0};

private:
    const int burst_;
    std::atomic<bool>& stop_;
};

struct ColumnFrame {
    ColumnFrame()
    {
        frame = new wxFrame(nullptr, wxID_ANY, "tasks", wxDefaultPosition, wxSize(240, 900));
        column = new qel::TaskSchedulerWindow(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(column, 1, wxEXPAND);
        frame->SetSizer(sizer);
        // Measured on a frame the display shows: under a window manager the
        // frame is mapped only once the manager has placed it, and until
        // then painting costs nothing.
        column->Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        frame->Show();
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (paints == 0 && Clock::now() < until) {
            wxTheApp->Yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~ColumnFrame()
    {
        column->Shutdown();
        frame->Destroy();
        wxTheApp->ProcessIdle();
    }
    // The timer's row work, then whatever it left to paint, painted now.
    void Tick()
    {
        column->TickRows();
        column->wxPanel::Update();
    }
    wxFrame* frame = nullptr;
    qel::TaskSchedulerWindow* column = nullptr;
    int paints = 0;
};

void BM_TaskTickFiftyRowsAgainstEmpty(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    ColumnFrame full;
    ColumnFrame empty;
    for (int i = 0; i < 50; ++i)
        full.column->GetScheduler()->AddTask(std::make_unique<ReportingTask>(0.01f * static_cast<float>(i + 1), 0, stop),
                                             nullptr, nullptr, "scan " + std::to_string(i), 0);
    // The rows made and their first status shown before anything counts.
    full.Tick();
    empty.Tick();
    wxTheApp->Yield();
    Clock::duration rows{};
    Clock::duration bare{};
    for (auto _ : state) {
        auto begin = Clock::now();
        full.Tick();
        rows += Clock::now() - begin;
        begin = Clock::now();
        empty.Tick();
        bare += Clock::now() - begin;
    }
    sondrake::bench::ReportRatio(state, "fifty_rows_tick_ns", rows, "empty_tick_ns", bare);
    state.counters["rows"] = static_cast<double>(full.column->GetRows().size());
    stop.store(true);
}
BENCHMARK(BM_TaskTickFiftyRowsAgainstEmpty)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_ProgressSignalsAgainstEventsQueued(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    ColumnFrame shown;
    shown.column->GetScheduler()->AddTask(std::make_unique<ReportingTask>(0.5f, 1000, stop), nullptr, nullptr,
                                          "bursting", 0);
    shown.column->Update();
    const qel::TaskWindow* row = shown.column->GetRows().front();
    for (auto _ : state) {
        // The GUI thread looks every millisecond for 20 ms.
        const auto until = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < until) {
            wxTheApp->Yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    stop.store(true);
    const auto signals = static_cast<double>(row->GetSignalCount());
    const auto events = static_cast<double>(row->GetQueuedEventCount());
    state.counters["signals"] = signals;
    state.counters["events_queued"] = events;
    if (events > 0)
        state.counters["signals_per_event"] = signals / events;
}
BENCHMARK(BM_ProgressSignalsAgainstEventsQueued)->Unit(benchmark::kMillisecond)->Iterations(50);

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
    if (wxEntryStart(wxArgc, wxArgv) && dynamic_cast<qel::SondrakeApp*>(wxAppConsole::GetInstance()) != nullptr) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    }
    benchmark::Shutdown();
    // The toolkit's cleanup is skipped like the program's: windows may still
    // be queued for destruction.
    fs::remove_all(root);
    std::_Exit(status);
}
