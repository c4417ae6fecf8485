// Saving and loading a project against a plain write of the same bytes. The
// project holds one spatial result of 100 000 positions, each from a sweep of
// 1001 points (a 316 x 316 mm bed at 1 mm): the size of a large real scan.
#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

// One position per sweep; positions fill rows of 316, so position i = 317 lands at x = 1 mm, y = 1
// mm, and the last one, i = 99 999, at x = 143 mm, y = 316 mm.
constexpr int kPositions = 100000;
constexpr int kPoints = 1001;

// Answers every save dialog with one path.
class FixedFilePrompts final : public qel::IProjectPrompts {
public:
    explicit FixedFilePrompts(std::string path) : path_(std::move(path)) {}
    void ShowMessage(std::string_view, std::string_view) override {}
    Answer AskYesNoCancel(std::string_view, std::string_view) override { return Answer::No; }
    std::optional<std::string> ChooseSaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return path_;
    }

private:
    std::string path_;
};

// Built once and shared by all four benchmarks; image holds the serialised project, which is both
// the content of the plain write and the byte count every benchmark reports, so their throughputs
// compare directly.
struct Fixture {
    std::filesystem::path folder;
    std::string path;
    qel::Project project;
    std::string image;

    // The process id in the folder name keeps two runs at the same time from sharing files.
    Fixture()
        : folder(std::filesystem::temp_directory_path() / ("sondrake-project-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder);
        path = (folder / "bench.sdx").string();
        // BM_SaveProject's SaveAs asks these prompts for its target, so every save lands on this
        // path.
        project.SetPrompts(std::make_shared<FixedFilePrompts>(path));

        // The node is given the root at construction and is also added to the root's children.
        auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
        node->SetName("large scan");
        project.GetRootNode()->AddChild(node);
        auto data = std::make_shared<qel::SpatialScanData>();
        qel::FullScanMeasurement sweep;
        sweep.StartFrequency = 10e6;
        sweep.FrequencyStep = 100e3;
        sweep.PointCount = kPoints;
        // One sweep object is reused for all positions: its amplitudes are sized once and
        // overwritten each time.
        sweep.Amplitudes.resize(kPoints);
        for (int i = 0; i < kPositions; ++i) {
            sweep.Position = {{static_cast<float>(i % 316) * 0.001f, static_cast<float>(i / 316) * 0.001f, 0.0f}};
            sweep.Time = i * 1000000LL;
            // (i * 7 + k * 13) % 600 is 0 to 599, so amplitudes run from -90.0 to -30.1 dBm; for i
            // = 0, k = 1 it is 13, giving -88.7 dBm.
            for (int k = 0; k < kPoints; ++k)
                sweep.Amplitudes[static_cast<std::size_t>(k)] =
                    qel::DecibelMilliwatts(-90.0f + static_cast<float>((i * 7 + k * 13) % 600) * 0.1f);
            // Min and max are refreshed after the amplitudes change and before the sweep is handed
            // over.
            sweep.UpdateMinMax();
            data->AddMeasurement(sweep, qel::RepeatingBehavior::Overwrite);
        }
        node->AddEntry(data, std::make_shared<qel::SpatialDataViewOptions>());
        // The file is written here too, so BM_LoadProject finds it even if no save benchmark has
        // run before it.
        image = project.SerializeBinary();
        qel::fs::WriteFile(path, image);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& GetFixture()
{
    // A function-local static, so the large project is built on first use by a benchmark, not at
    // program start.
    static Fixture fixture;
    return fixture;
}

void BM_PlainFileWrite(benchmark::State& state)
{
    auto& f = GetFixture();
    const std::string plain = (f.folder / "plain.bin").string();
    for (auto _ : state)
        qel::fs::WriteFile(plain, f.image);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_PlainFileWrite)->Unit(benchmark::kMillisecond);

void BM_SerializeProject(benchmark::State& state)
{
    auto& f = GetFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.project.SerializeBinary());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_SerializeProject)->Unit(benchmark::kMillisecond);

// Serialise, write a temporary beside the file, flush it to disk, rename.
void BM_SaveProject(benchmark::State& state)
{
    auto& f = GetFixture();
    for (auto _ : state) {
        // Each SaveAs gets the same path from FixedFilePrompts, so every iteration overwrites
        // bench.sdx.
        if (!f.project.SaveAs())
            state.SkipWithError("the project did not save");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state)
{
    auto& f = GetFixture();
    for (auto _ : state) {
        // A fresh Project per iteration, so the timed load includes its construction and its
        // destruction.
        qel::Project loaded;
        if (!loaded.Load(f.path))
            state.SkipWithError("the project did not load");
        benchmark::DoNotOptimize(loaded.GetRootNode());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.image.size()));
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
