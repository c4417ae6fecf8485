// The cell-grid editor's canvas on an X display (xvfb-run): one paint of a
// 121 x 41 arm grid (the Magician with its rail) with every reachable cell
// selected, an overlay picture under the cells and the hover box shown,
// against a clear-only paint of the same window timed in the same run (the
// two alternate every iteration, glFinish ends every frame).
// frames_per_s counts the full paint; vs_clear is its frame rate as a share
// of the clear-only one. Skipped without a display.
#include "WxBenchSupport.hpp"
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Graphics/GL.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Image/Image.hpp"
#include "UIModel/Scanner/CellGridEditing.hpp"

#include <benchmark/benchmark.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using qel::Vector;
using sondrake::bench::GetGui;
using sondrake::bench::Pump;

void Settle()
{
    for (int i = 0; i < 50; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ClearOnly(qel::TarnelParametersCanvas& canvas)
{
    if (!qel::GetGraphicsHost().MakeCurrent(canvas))
        return;
    const Vector<float, 2> size = canvas.GetClientSizeF();
    qel::Graphics::SetViewport(0, 0, static_cast<int>(size.x()), static_cast<int>(size.y()));
    qel::Graphics::Clear(0.0f, 0.0f, 0.0f, 1.0f);
    canvas.SwapBuffers();
}

void Paint(qel::TarnelParametersCanvas& canvas)
{
    canvas.Refresh(false);
    canvas.Update();
}

void BM_ArmGridPaint(benchmark::State& state)
{
    if (!GetGui().ok) {
        state.SkipWithError(GetGui().reason.c_str());
        return;
    }
    qel::Project project;
    qel::ScannerNodeProperties properties;
    auto parameters = std::make_unique<qel::DobotMagicianParameters>();
    parameters->SetUseSlidingRail(true);
    properties.TakeScannerParameters(std::move(parameters));

    auto* frame = new wxFrame(nullptr, wxID_ANY, "adapter panel bench");
    auto* panel = new qel::TarnelParametersPanel(frame, project, &properties, nullptr);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(1100, 600);
    frame->Move(0, 0);
    frame->Show();
    Settle();
    qel::TarnelParametersCanvas& canvas = *panel->GetCanvas();
    qel::ScannerGrid& grid = canvas.GetGrid();
    qel::SelectAllCells(grid, {}, 20);

    qel::GetGraphicsHost().MakeCurrentOffScreen();
    qel::Image picture(64, 64, 3, qel::PixelFormat::U8);
    for (std::size_t i = 0; i < 64u * 64u * 3u; ++i)
        picture.GetData()[i] = static_cast<std::uint8_t>(i * 37);
    properties.BoardOverlay = std::make_shared<qel::ImageOverlay>(picture);
    properties.Placement.position = {{0.1f, 0.05f, 0.0f}};
    properties.Placement.size = {{0.4f, 0.2f, 0.0f}};

    // The pointer over a cell in the middle of the bed, for the hover box.
    Paint(canvas);
    Settle();
    const Vector<float, 2> middle = grid.CellToScreen(Vector<int, 2>{{60, 20}});
    wxUIActionSimulator simulator;
    simulator.MouseMove(canvas.ClientToScreen(wxPoint(static_cast<int>(middle.x()) + 2, static_cast<int>(middle.y()) + 2)));
    Settle();
    const wxPoint pointer = wxGetMousePosition() - canvas.GetScreenPosition();
    if (!grid.ContainsCell(grid.ScreenToCell({{static_cast<float>(pointer.x), static_cast<float>(pointer.y)}}))) {
        state.SkipWithError("the pointer is not over the grid: no hover box");
        frame->Destroy();
        Pump();
        return;
    }

    Clock::duration clear{};
    Clock::duration full{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ClearOnly(canvas);
        glFinish();
        const auto t1 = Clock::now();
        Paint(canvas);
        glFinish();
        const auto t2 = Clock::now();
        clear += t1 - t0;
        full += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0 && full.count() > 0 && clear.count() > 0) {
        state.counters["frames_per_s"] = n / std::chrono::duration<double>(full).count();
        state.counters["clear_frames_per_s"] = n / std::chrono::duration<double>(clear).count();
        state.counters["vs_clear"] = std::chrono::duration<double>(clear) / std::chrono::duration<double>(full);
    }
    qel::GetGraphicsHost().MakeCurrentOffScreen();
    properties.BoardOverlay.reset();
    frame->Destroy();
    Pump();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_ArmGridPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
