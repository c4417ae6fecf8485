// The live spatial view under an X display (xvfb-run), each figure a ratio
// against a baseline timed in the same run:
//   UpdateAndPaint: a published 2048 x 2048 heat map, one Update (grid data
//     handed to the graph, colour bar, options) plus one paint of the view's
//     window per frame, against a clear-only paint of the same window
//     (frames/s and vs_clear; glFinish ends every frame);
//   LiveScan: a writer thread adds measurements at full speed while the GUI
//     thread runs the event loop; refreshes against processor publications
//     (coalescing ratio), and the GUI thread's event-loop time per refresh
//     (all of it, paints included) against the clear-only paint.
// Skipped without a display.
#include "BenchSupport.hpp"

#include "WxBenchSupport.hpp"
#include "GUI/DataView/SpatialView.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Graphics/Graphics.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using qel::Vector;

constexpr float kCell = 0.0075f;

using sondrake::bench::GetGui;
using sondrake::bench::Pump;

qel::FullScanMeasurement Sweep(float x, float y, float level)
{
    qel::FullScanMeasurement m;
    m.Position = {{x, y, 0.0f}};
    m.StartFrequency = 100e6;
    m.FrequencyStep = 1e6;
    m.PointCount = 1;
    m.Amplitudes.emplace_back(level);
    m.UpdateMinMax();
    return m;
}

// A shown frame with one spatial view filling it.
struct ViewFrame {
    qel::ApplicationServices services;
    wxFrame* frame = nullptr;
    qel::SpatialView* view = nullptr;

    explicit ViewFrame(Vector<int, 2> size)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "spatial view bench");
        view = new qel::SpatialView(frame, services);
        frame->SetClientSize(size.x(), size.y());
        frame->Show();
        for (int i = 0; i < 50; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~ViewFrame()
    {
        frame->Destroy();
        Pump();
        wxTheApp->ProcessIdle();
    }

    // One synchronous paint of the view's window.
    void Paint()
    {
        qel::InteractiveWindow& window = view->GetWindow();
        window.Refresh(false);
        window.Update();
        glFinish();
    }
    // The same window cleared and swapped, nothing else.
    void ClearOnly()
    {
        qel::InteractiveWindow& window = view->GetWindow();
        if (!qel::GetGraphicsHost().MakeCurrent(window))
            return;
        const Vector<int, 2> size = window.GetPixelClientSize();
        qel::Graphics::SetViewport(0, 0, size.x(), size.y());
        qel::Graphics::Clear(0.0f, 0.0f, 0.0f, 1.0f);
        window.SwapBuffers();
        glFinish();
    }
};

void BM_UpdateAndPaint2048(benchmark::State& state)
{
    if (!GetGui().ok) {
        state.SkipWithError(GetGui().reason.c_str());
        return;
    }
    ViewFrame vf(Vector<int, 2>{{1200, 600}});
    auto scan = std::make_shared<qel::SpatialScanData>();
    // Scattered cells over the whole 2048 x 2048 grid.
    for (int i = 0; i < 4096; ++i) {
        const float x = (static_cast<float>((i * 7919) % 2048) + 0.5f) * kCell;
        const float y = (static_cast<float>((i * 104729) % 2048) + 0.5f) * kCell;
        scan->AddMeasurement(Sweep(x, y, -90.0f + static_cast<float>(i % 70)), qel::RepeatingBehavior::Overwrite);
    }
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->ScannerGridType = 1;
    options->GridCellSize = kCell;
    options->ScanAreaValid = true;
    options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{2048 * kCell, 2048 * kCell, 0.0f}}};
    vf.view->SetScanData(scan);
    vf.view->SetViewOptions(options);
    vf.view->WaitForData();
    const auto data = vf.view->GetProcessor().GetSpatialData();
    if (!data || data->Size != Vector<int, 2>{{2048, 2048}}) {
        state.SkipWithError("the processor did not publish a 2048 x 2048 grid");
        return;
    }
    vf.Paint();
    Clock::duration clear{};
    Clock::duration frame{};
    Clock::duration update{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        vf.ClearOnly();
        auto t1 = Clock::now();
        vf.view->Update();
        const auto updated = Clock::now();
        vf.Paint();
        auto t2 = Clock::now();
        clear += t1 - t0;
        frame += t2 - t1;
        update += updated - t1;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && frame.count() > 0) {
        // The frame's breakdown: the view's Update (data to the graph and
        // the texture) and the paint that follows it.
        state.counters["update_ms"] = std::chrono::duration<double, std::milli>(update).count() / n;
        state.counters["paint_ms"] = std::chrono::duration<double, std::milli>(frame - update).count() / n;
        state.counters["frames_per_s"] = n / std::chrono::duration<double>(frame).count();
        state.counters["clear_frames_per_s"] = n / std::chrono::duration<double>(clear).count();
        state.counters["vs_clear"] = std::chrono::duration<double>(clear) / std::chrono::duration<double>(frame);
    }
}
BENCHMARK(BM_UpdateAndPaint2048)->Unit(benchmark::kMillisecond)->Iterations(30);

// A writer adds measurements as fast as it can over the 42 x 29 bed (many
// passes) while the GUI thread runs the event loop; each iteration is one
// such scan of kRecords measurements.
void BM_LiveScanCoalescing(benchmark::State& state)
{
    if (!GetGui().ok) {
        state.SkipWithError(GetGui().reason.c_str());
        return;
    }
    constexpr int kRecords = 20000;
    ViewFrame vf(Vector<int, 2>{{1200, 600}});
    auto options = std::make_shared<qel::SpatialDataViewOptions>();
    options->ScannerGridType = 1;
    options->GridCellSize = kCell;
    options->ScanAreaValid = true;
    options->ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{42 * kCell, 29 * kCell, 0.0f}}};
    std::atomic<std::uint64_t> publications{0};
    auto counter = vf.view->GetProcessor().connect([&] { publications.fetch_add(1, std::memory_order_relaxed); });

    std::uint64_t refreshes = 0;
    std::uint64_t published = 0;
    Clock::duration refreshTime{};
    Clock::duration clearTime{};
    int clears = 0;
    for (auto _ : state) {
        auto scan = std::make_shared<qel::SpatialScanData>();
        vf.view->SetScanData(scan);
        vf.view->SetViewOptions(options);
        Pump();
        const std::uint64_t actionsBefore = vf.view->GetChannel().GetActions();
        const std::uint64_t publishedBefore = publications.load();
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < kRecords; ++i) {
                const int cell = i % (42 * 29);
                scan->AddMeasurement(Sweep((static_cast<float>(cell % 42) + 0.5f) * kCell,
                                           (static_cast<float>(cell / 42) + 0.5f) * kCell,
                                           -90.0f + static_cast<float>((i * 13) % 60)),
                                     qel::RepeatingBehavior::PeakHold);
                if (cell == 42 * 29 - 1)
                    scan->MarkReset();
            }
            done = true;
        });
        // Every moment the GUI thread spends in the event loop (refresh
        // actions, the paints they cause, everything else) is charged to
        // the refreshes.
        const auto timedPump = [&] {
            const auto t0 = Clock::now();
            Pump();
            refreshTime += Clock::now() - t0;
        };
        while (!done) {
            timedPump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        writer.join();
        for (int i = 0; i < 50; ++i) {
            timedPump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        refreshes += vf.view->GetChannel().GetActions() - actionsBefore;
        published += publications.load() - publishedBefore;
        for (int i = 0; i < 10; ++i) {
            const auto t0 = Clock::now();
            vf.ClearOnly();
            clearTime += Clock::now() - t0;
            ++clears;
        }
    }
    counter.disconnect();
    if (published > 0 && refreshes > 0 && clears > 0) {
        const double perRefresh = std::chrono::duration<double, std::micro>(refreshTime).count() / static_cast<double>(refreshes);
        const double perClear = std::chrono::duration<double, std::micro>(clearTime).count() / clears;
        state.counters["publications"] = static_cast<double>(published);
        state.counters["refreshes"] = static_cast<double>(refreshes);
        state.counters["refreshes_per_publication"] = static_cast<double>(refreshes) / static_cast<double>(published);
        state.counters["gui_us_per_refresh"] = perRefresh;
        state.counters["clear_paint_us"] = perClear;
        state.counters["refresh_vs_clear"] = perRefresh / perClear;
    }
}
BENCHMARK(BM_LiveScanCoalescing)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
