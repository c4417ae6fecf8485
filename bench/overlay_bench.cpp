// The overlay dialog's strip on the headless EGL context: a paint of the
// strip with 50 overlays (Gerber boards and photographs, alternating)
// against a clear-only paint of the same canvas, for the strip as the
// dialog shows it (about three cells in view) and for one tall enough to
// show every thumbnail.

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/GerberOverlay.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "GLBenchSupport.hpp"
#include "SDX/Image/Image.hpp"
#include "UIModel/Overlay/OverlayStripModel.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace G = qel::Graphics;

// A board of 100 × 50 mm: two diamonds and a pad.
const std::string kBoard = "%MOMM*%%FSLAX26Y26*%"
                           "%ADD10P,50X4X0X20*%%ADD11P,50X4*%%ADD12C,4*%"
                           "D10*X25000000Y25000000D03*D11*X75000000Y25000000D03*D12*X90000000Y45000000D03*M02*";

void StripFrame(benchmark::State& state, qel::Vector<int, 2> size)
{
    if (!sondrake::bench::LoadEngine(state))
        return;
    {
        qel::Project project;
        qel::ScannerNodeProperties properties;
        // Clones share the rasterised picture: one Gerber rasterisation, 25
        // thumbnails drawn from it, as from 25 boards of the same size.
        const qel::GerberOverlay board(kBoard);
        qel::Image photo(640, 480, 3, qel::PixelFormat::U8);
        photo.Fill(0.5f);
        for (int i = 0; i < 50; ++i) {
            std::shared_ptr<qel::Overlay> overlay =
                i % 2 == 0 ? std::shared_ptr<qel::Overlay>(board.Clone()) : std::make_shared<qel::ImageOverlay>(photo);
            overlay->SetId(project.TakeOverlayId());
            project.GetOverlays().push_back(std::move(overlay));
        }
        properties.BoardOverlay = project.GetOverlays()[1];
        const qel::OverlayStripModel strip(project, properties);
        const qel::Vector<float, 2> sizeF{{static_cast<float>(size.x()), static_cast<float>(size.y())}};
        const qel::Vector<float, 4> background{{0.94f, 0.94f, 0.94f, 1.0f}};
        sondrake::bench::FrameRateVsClear(state, size, [&] { strip.Draw(sizeF, 0, background); });
        state.counters["overlays"] = 50;
    }
    G::Unload();
}

void BM_StripInViewVsClear(benchmark::State& state)
{
    StripFrame(state, {{200, 500}});
}
BENCHMARK(BM_StripInViewVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_StripAllFiftyVsClear(benchmark::State& state)
{
    StripFrame(state, {{200, 50 * 150}});
}
BENCHMARK(BM_StripAllFiftyVsClear)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
