// Filling the feature-set list dialog from a store of 200 sets against
// sorting a copy of their 200 (manufacturer, serial) names: what the grid's
// rows cost over the bare list the dialog starts from. Needs a display (run
// under xvfb-run).
#include "BenchSupport.hpp"

#include "GUI/SCPI/FeatureSetListDialog.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool StartGui(std::string& reason)
{
    // Without an X display wx cannot start, so the benchmark is skipped and the reason is kept for
    // its message.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        reason = "no DISPLAY (run under xvfb-run)";
        return false;
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    static char name[] = "featureset_bench";
    // These are static so the argument array stays valid after StartGui returns.
    static char* argv[] = {name, nullptr};
    int argc = 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        reason = "wxEntryStart failed";
        return false;
    }
    // SetActiveTarget returns the previous log target, which is deleted here, so wx log messages
    // go to stderr.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // No main loop ever runs, so this static loop is made the active one for the dialog to use.
    static wxGUIEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    return true;
}

void BM_FillListAgainstSortedNames(benchmark::State& state)
{
    static std::string reason;
    // The GUI starts once per process, even across repetitions, and reason is static so its c_str
    // stays valid.
    static const bool gui = StartGui(reason);
    if (!gui) {
        state.SkipWithError(reason.c_str());
        return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("featureset_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    qel::VynMapStore store;
    store.SetDirectory(folder.string(), false);
    qel::VynFeatureSet set;
    set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
    set.features.resize(12);
    for (int i = 0; i < 200; ++i)
        store.Add("Maker" + std::to_string(i % 7), "SN" + std::to_string(1000 + (i * 37) % 200), "", set);

    qel::FeatureSetListDialog::Options options;
    options.store = &store;
    auto* dialog = new qel::FeatureSetListDialog(nullptr, options);
    Clock::duration fill{};
    Clock::duration sorted{};
    for (auto _ : state) {
        auto begin = Clock::now();
        dialog->RefreshList();
        fill += Clock::now() - begin;

        begin = Clock::now();
        // The baseline copies the store's keys and sorts them, without any grid rows.
        std::vector<qel::VynMapStoreKey> names = store.List();
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
        sorted += Clock::now() - begin;
    }
    state.counters["rows"] = static_cast<double>(dialog->GetEntries().size());
    sondrake::bench::ReportRatio(state, "fill_ns", fill, "sorted_names_ns", sorted);
    dialog->Destroy();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FillListAgainstSortedNames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
