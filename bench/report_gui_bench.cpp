// The report dialog's way of a rendered picture to the document, on the GUI
// thread, after the view has read its pixels back: the program's clipboard
// with the system clipboard's sink installed (as the running program has
// it), against copying the same pixels once (what any hand-over costs at
// least). One 1200 x 600 picture per iteration, as the spatial view renders
// for a report. The picture is noisy, so that an encoder's work shows; a
// rendered heat map compresses far better. Needs a display (run under
// xvfb-run).

#include "BenchSupport.hpp"
#include "WxBenchSupport.hpp"

#include "GUI/Graphics/WxClipboardSink.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"

#include <wx/clipbrd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

qel::Image MakePicture()
{
    qel::Image image(1200, 600, 3, qel::PixelFormat::U8);
    std::uint32_t state = 2654435761u;
    for (std::size_t i = 0; i < std::size_t{1200} * 600 * 3; ++i) {
        state = state * 1664525u + 1013904223u;
        image.GetData()[i] = static_cast<std::uint8_t>((i / 3 % 1200) / 5 + (state >> 29));
    }
    return image;
}

void BM_ClipboardPictureAgainstPixelCopy(benchmark::State& state)
{
    if (!sondrake::bench::GetGui().ok) {
        state.SkipWithError(sondrake::bench::GetGui().reason.c_str());
        return;
    }
    qel::Clipboard::SetSink(std::make_shared<qel::WxClipboardSink>());
    const qel::Image picture = MakePicture();
    std::chrono::steady_clock::duration clipboard{};
    std::chrono::steady_clock::duration copy{};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        qel::Image readBack(picture);
        copy += std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(readBack.GetData());

        start = std::chrono::steady_clock::now();
        qel::Image rendered(picture);
        qel::Clipboard::SetImage(std::move(rendered));
        clipboard += std::chrono::steady_clock::now() - start;
        sondrake::bench::Pump();
    }
    sondrake::bench::ReportRatio(state, "clipboard_ns", clipboard, "pixel_copy_ns", copy);
    qel::Clipboard::SetSink(nullptr);
    qel::Clipboard::ClearLastImage();
    if (wxTheClipboard->Open()) {
        wxTheClipboard->Clear();
        wxTheClipboard->Close();
    }
}
BENCHMARK(BM_ClipboardPictureAgainstPixelCopy)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
