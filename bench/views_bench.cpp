// The spectral and the comparison view under an X display (xvfb-run), each
// figure a ratio against a clear-only paint of the same window timed in the
// same run (the two alternate every iteration, glFinish ends every frame):
//   SpectralRepublish: a 20001-point spectrum republished every frame (a
//     new sweep, the processor's publication awaited), then the view's Update
//     and one paint;
//   ComparisonDeltas: three compared 20001-point scans; every frame rebuilds
//     the spectral deltas and paints the view's three windows.
// frames_per_s counts the frame alone; vs_clear is the frame rate as a share
// of the clear-only one; line_indices and fill_indices are what the graphs'
// series meshes hand to the GPU per frame. Skipped without a display.
#include "WxBenchSupport.hpp"
#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/Graphics/InteractiveWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Mesh.hpp"
#include "SDX/Graphics/Plot/Graph.hpp"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qel::Vector;

constexpr std::size_t kPoints = 20001;

using sondrake::bench::GetGui;
using sondrake::bench::Pump;

qel::FullScanMeasurement Sweep(int variant)
{
    qel::FullScanMeasurement m;
    m.StartFrequency = 10e6;
    m.FrequencyStep = 0.1e6;
    m.PointCount = kPoints;
    for (std::size_t i = 0; i < kPoints; ++i)
        m.Amplitudes.emplace_back(-90.0f + static_cast<float>((i * 7 + static_cast<std::size_t>(variant) * 13) % 60));
    m.UpdateMinMax();
    return m;
}

void PaintWindow(qel::InteractiveWindow& window)
{
    window.Refresh(false);
    window.Update();
}

void ClearOnly(qel::InteractiveWindow& window)
{
    if (!qel::GetGraphicsHost().MakeCurrent(window))
        return;
    const Vector<int, 2> size = window.GetPixelClientSize();
    qel::Graphics::SetViewport(0, 0, size.x(), size.y());
    qel::Graphics::Clear(0.0f, 0.0f, 0.0f, 1.0f);
    window.SwapBuffers();
}

// A shown frame with a scan view window over a project of its own.
struct WindowFrame {
    qel::ApplicationServices services;
    qel::Project project;
    std::shared_ptr<qel::SpectralNode> node;
    wxFrame* frame = nullptr;
    qel::ScanViewWindow* window = nullptr;

    WindowFrame()
    {
        node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
        project.GetRootNode()->AddChild(node);
        frame = new wxFrame(nullptr, wxID_ANY, "views bench");
        window = new qel::ScanViewWindow(frame, nullptr, services);
        window->SetNode(node);
        frame->SetClientSize(1200, 800);
        frame->Show();
        Settle();
    }
    ~WindowFrame()
    {
        frame->Destroy();
        Pump();
        wxTheApp->ProcessIdle();
    }
    static void Settle()
    {
        for (int i = 0; i < 50; ++i) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// The indices the graphs' series meshes draw: segments (two each) and
// span triangles (three each).
void CountSeries(benchmark::State& state, std::initializer_list<const qel::Graph*> graphs,
                 std::initializer_list<int> ids)
{
    double lines = 0.0;
    double fills = 0.0;
    for (const qel::Graph* graph : graphs) {
        for (const int id : ids) {
            const qel::GraphSeries* series = graph->FindSeries(id);
            if (!series)
                continue;
            lines += series->mesh ? series->mesh->GetDrawCount() : 0;
            fills += series->fill ? series->fill->GetDrawCount() : 0;
        }
    }
    state.counters["line_indices"] = lines;
    state.counters["fill_indices"] = fills;
}

// The frame's breakdown besides: the work before the paint (a new
// publication and the view's Update, or the rebuilt deltas) and the paint.
void Report(benchmark::State& state, Clock::duration frame, Clock::duration clear, Clock::duration before)
{
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && frame.count() > 0 && clear.count() > 0) {
        state.counters["update_ms"] = std::chrono::duration<double, std::milli>(before).count() / n;
        state.counters["paint_ms"] = std::chrono::duration<double, std::milli>(frame - before).count() / n;
        state.counters["frames_per_s"] = n / std::chrono::duration<double>(frame).count();
        state.counters["clear_frames_per_s"] = n / std::chrono::duration<double>(clear).count();
        state.counters["vs_clear"] = std::chrono::duration<double>(clear) / std::chrono::duration<double>(frame);
    }
}

void BM_SpectralRepublish(benchmark::State& state)
{
    if (!GetGui().ok) {
        state.SkipWithError(GetGui().reason.c_str());
        return;
    }
    WindowFrame wf;
    auto scan = std::make_shared<qel::SpectralScanData>();
    scan->AddMeasurement(Sweep(0), qel::RepeatingBehavior::Overwrite);
    scan->FindPeaks(5);
    const std::uint64_t id = wf.node->AddEntry(scan, std::make_shared<qel::SpectralDataViewOptions>());
    wf.window->ShowScanData(wf.node->GetEntry(id));
    WindowFrame::Settle();
    auto* view = wf.window->GetViews().empty() ? nullptr : dynamic_cast<qel::SpectralView*>(wf.window->GetViews()[0]);
    if (!view) {
        state.SkipWithError("no spectral view");
        return;
    }
    view->WaitForData();
    PaintWindow(view->GetWindow());
    Clock::duration clear{};
    Clock::duration frame{};
    Clock::duration before{};
    int variant = 1;
    for (auto _ : state) {
        auto t0 = Clock::now();
        ClearOnly(view->GetWindow());
        glFinish();
        auto t1 = Clock::now();
        scan->AddMeasurement(Sweep(variant++), qel::RepeatingBehavior::Overwrite);
        view->GetProcessor().AwaitSpectralData();
        view->Update();
        const auto updated = Clock::now();
        PaintWindow(view->GetWindow());
        glFinish();
        auto t2 = Clock::now();
        clear += t1 - t0;
        frame += t2 - t1;
        before += updated - t1;
    }
    Report(state, frame, clear, before);
    CountSeries(state, {&view->GetGraph()}, {qel::SpectralView::kCompositeSeries, qel::SpectralView::kSelectedSeries});
}
BENCHMARK(BM_SpectralRepublish)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComparisonDeltas(benchmark::State& state)
{
    if (!GetGui().ok) {
        state.SkipWithError(GetGui().reason.c_str());
        return;
    }
    WindowFrame wf;
    auto comparisons = std::make_shared<qel::ComparisonNode>(wf.project.GetRootNode());
    wf.project.GetRootNode()->AddChild(comparisons);
    auto comparison = comparisons->GetComparison(comparisons->AddComparison());
    for (int i = 0; i < 3; ++i) {
        auto scan = std::make_shared<qel::SpectralScanData>();
        scan->AddMeasurement(Sweep(i), qel::RepeatingBehavior::Overwrite);
        comparison->AddEntry(wf.node->AddEntry(scan, std::make_shared<qel::SpectralDataViewOptions>()));
    }
    wf.window->SetNode(comparisons);
    wf.window->ShowComparison(comparison);
    WindowFrame::Settle();
    auto* view =
        wf.window->GetViews().empty() ? nullptr : dynamic_cast<qel::ComparisonView*>(wf.window->GetViews()[0]);
    if (!view) {
        state.SkipWithError("no comparison view");
        return;
    }
    view->WaitForData();
    if (!view->GetDeltaGraph().HasSeries(static_cast<int>(comparison->GetEntryIds().back()))) {
        state.SkipWithError("the deltas were not built");
        return;
    }
    auto paintAll = [&] {
        for (int w = 0; w < qel::ComparisonView::kWindowCount; ++w)
            PaintWindow(view->GetWindow(w));
    };
    paintAll();
    Clock::duration clear{};
    Clock::duration frame{};
    Clock::duration before{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int w = 0; w < qel::ComparisonView::kWindowCount; ++w)
            ClearOnly(view->GetWindow(w));
        glFinish();
        auto t1 = Clock::now();
        view->RebuildSpectralDeltas();
        const auto rebuilt = Clock::now();
        paintAll();
        glFinish();
        auto t2 = Clock::now();
        clear += t1 - t0;
        frame += t2 - t1;
        before += rebuilt - t1;
    }
    Report(state, frame, clear, before);
    std::vector<int> ids;
    for (const std::uint64_t id : comparison->GetEntryIds())
        ids.push_back(static_cast<int>(id));
    CountSeries(state, {&view->GetSpectralGraph(), &view->GetDeltaGraph()}, {ids[0], ids[1], ids[2]});
}
BENCHMARK(BM_ComparisonDeltas)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
