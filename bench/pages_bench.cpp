// Project pages and the device loader, each as a ratio in one run:
// - one 50 ms refresh of a page's scan list listing a node with 1,000
//   results, against rebuilding that list from scratch (what the refresh
//   costs when nothing changed, against its worst case);
// - the same refresh with one row selected against the refresh's own row
//   work without ordering the rows (what the ordering check costs a list
//   that is in order), counting the ticks after which the selection was
//   still there;
// - one device-loader cycle over 20 families whose devices are connected
//   (the steady state: enumeration finds nothing new), against a cycle with
//   no families (pruning, the eight connection threads, the emergency-stop
//   check).
// The page needs a display (run under xvfb-run).
#include "BenchSupport.hpp"
#include "WxBenchSupport.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Shell/DeviceLoader.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "common/StandaloneAppContext.hpp"

#include <fmt/format.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/listctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Outlives every page: a destroyed frame's pages go at a later idle time.
const qel::AppContext& PageContext()
{
    static const sondrake::test::StandaloneAppContext context;
    return context.Context();
}

void BM_ScanListTickAgainstRebuild(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "pages");
    qel::Project project;
    auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    for (int i = 0; i < 1000; ++i)
        node->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto* page = new qel::ProjectPanel(frame, qel::Project(), PageContext());
    page->SetProject(std::move(project));
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    Clock::duration tick{};
    Clock::duration rebuild{};
    for (auto _ : state) {
        auto begin = Clock::now();
        page->RefreshScanList();
        tick += Clock::now() - begin;
        begin = Clock::now();
        page->GetScanList()->DeleteAllItems();
        page->RefreshScanList();
        rebuild += Clock::now() - begin;
    }
    sondrake::bench::ReportRatio(state, "tick_ns", tick, "rebuild_ns", rebuild);
    frame->Destroy();
}
BENCHMARK(BM_ScanListTickAgainstRebuild)->Unit(benchmark::kMillisecond);

void BM_ScanListTickKeepingSelectionAgainstUnsorted(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "pages");
    qel::Project project;
    auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    project.GetRootNode()->AddChild(node);
    for (int i = 0; i < 1000; ++i)
        node->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    auto* page = new qel::ProjectPanel(frame, qel::Project(), PageContext());
    page->SetProject(std::move(project));
    page->SelectTreeItem(wxTreeItemId(reinterpret_cast<void*>(node->GetTreeItem())));
    wxListView* list = page->GetScanList();
    list->Select(list->GetItemCount() - 1, false);
    list->Select(500, true);
    Clock::duration tick{};
    Clock::duration unsorted{};
    std::int64_t kept = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        page->RefreshScanList();
        tick += Clock::now() - begin;
        kept += list->IsSelected(500) && list->GetSelectedItemCount() == 1 ? 1 : 0;
        begin = Clock::now();
        page->SynchroniseScanRows();
        unsorted += Clock::now() - begin;
    }
    sondrake::bench::ReportRatio(state, "tick_ns", tick, "unsorted_tick_ns", unsorted);
    state.counters["ticks_selection_kept"] = static_cast<double>(kept);
    state.counters["ticks"] = static_cast<double>(state.iterations());
    frame->Destroy();
}
BENCHMARK(BM_ScanListTickKeepingSelectionAgainstUnsorted)->Unit(benchmark::kMillisecond);

class Device final : public qel::OpensWithReason {
public:
    explicit Device(int serial) : serialNumber_(serial) {}
    qel::OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = "Bench";
        manufacturer_ = "Bench";
        serial_ = std::to_string(serialNumber_);
    }

private:
    int serialNumber_;
};

class NoSink final : public qel::ILoaderSink {
public:
    void PostStatusText(std::string) override {}
    void SetEmergencyStopVisible(bool) override {}
    void ShowIncompatibleAdapter(std::stop_token) override {}
};

void BM_LoaderCycleOverTwentyFamilies(benchmark::State& state)
{
    std::shared_mutex lock;
    NoSink sink;
    std::vector<qel::DeviceFamily> families;
    for (int i = 0; i < 20; ++i) {
        auto cache = std::make_shared<qel::DeviceCache<int>>();
        families.push_back({"Bench", [cache, i](qel::LoaderCycle& cycle) {
                                if (cache->IsLive(i))
                                    return;
                                auto device = std::make_shared<Device>(i);
                                cache->Remember(i, device);
                                cycle.AddCandidate(std::move(device));
                            },
                            {}});
    }
    qel::DeviceLoader loaded(families, lock, sink);
    qel::DeviceLoader empty({}, lock, sink);
    loaded.RunCycle(); // connects the twenty
    Clock::duration full{};
    Clock::duration bare{};
    for (auto _ : state) {
        auto begin = Clock::now();
        benchmark::DoNotOptimize(loaded.RunCycle());
        full += Clock::now() - begin;
        begin = Clock::now();
        benchmark::DoNotOptimize(empty.RunCycle());
        bare += Clock::now() - begin;
    }
    sondrake::bench::ReportRatio(state, "twenty_families_ns", full, "empty_cycle_ns", bare);
    for (int i = 0; i < 20; ++i)
        qel::UnregisterDevice(fmt::format("{{Bench}}{{{}}}", i));
}
BENCHMARK(BM_LoaderCycleOverTwentyFamilies)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The node icons are read relative to the working folder.
    std::filesystem::current_path(std::filesystem::path(SONDRAKE_ASSETS_DIR).parent_path());
    benchmark::Initialize(&argc, argv);
    // The page's scan view draws on the program's shared OpenGL context:
    // the toolkit, the context's host and the engine, as the program has
    // them.
    int status = 1;
    if (const auto& gui = sondrake::bench::GetGui(); gui.ok) {
        benchmark::RunSpecifiedBenchmarks();
        status = 0;
    } else {
        std::fprintf(stderr, "pages_bench: %s\n", gui.reason.c_str());
    }
    benchmark::Shutdown();
    std::_Exit(status);
}
