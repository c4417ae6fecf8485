// A report of twenty 1200 x 600 pictures written to .docx through the
// automation client, against storing the same PNG bytes in a zip with libzip
// directly. Reports go to a temporary data folder, removed at the end.
//
// The report's time is the pictures' way from the clipboard to the written
// file (copy, encoding on the document's workers, the archive); the report
// dialog's pause after each paste is not part of it. docx_report_cpu_ns is
// the CPU time of the whole process (every thread) while the report is
// written: on a busy machine the wall time says more about the neighbours.

#include "BenchSupport.hpp"

#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/App/Report/WordAutomation.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/Clipboard.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kPictures = 20;

qel::Image MakePicture(int seed)
{
    qel::Image image(1200, 600, 3, qel::PixelFormat::U8);
    std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1u;
    for (std::size_t i = 0; i < std::size_t{1200} * 600 * 3; ++i) {
        // Smooth bands with a little noise, like a rendered heat map.
        state = state * 1664525u + 1013904223u;
        image.GetData()[i] = static_cast<std::uint8_t>((i / 3 % 1200) / 5 + (state >> 29));
    }
    return image;
}

struct Fixture {
    Fixture()
    {
        char folder[] = "/tmp/report_bench_XXXXXX";
        if (::mkdtemp(folder))
            home = folder;
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        for (int i = 0; i < kPictures; ++i) {
            pictures.push_back(MakePicture(i));
            pngs.push_back(pictures.back().EncodePNG());
        }
    }
    ~Fixture()
    {
        std::error_code ignored;
        if (!home.empty())
            std::filesystem::remove_all(home, ignored);
    }

    std::string home;
    std::vector<qel::Image> pictures;
    std::vector<std::string> pngs;
};

Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void RemoveReports()
{
    const std::string directory = qel::GetReportsDirectory();
    for (const std::string& name : qel::fs::GetDirectoryItems(directory))
        qel::fs::Delete(directory + "/" + name);
}

void WriteReport(const Fixture& fixture)
{
    qel::WordAutomation word;
    word.AddDocument();
    for (const qel::Image& picture : fixture.pictures) {
        qel::Clipboard::SetImage(picture);
        word.Paste();
    }
}

void WriteZip(const Fixture& fixture, const std::string& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return;
    for (std::size_t i = 0; i < fixture.pngs.size(); ++i) {
        zip_source_t* source = zip_source_buffer(archive, fixture.pngs[i].data(), fixture.pngs[i].size(), 0);
        const zip_int64_t index = zip_file_add(archive, fmt::format("image{}.png", i + 1).c_str(), source, 0);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(archive);
}

std::chrono::nanoseconds ProcessCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void BM_DocxReportAgainstPlainZip(benchmark::State& state)
{
    const Fixture& fixture = GetFixture();
    qel::fs::MakeDirectory(qel::GetReportsDirectory());
    const std::string zipPath = fixture.home + "/plain.zip";
    std::chrono::steady_clock::duration report{};
    std::chrono::steady_clock::duration plain{};
    std::chrono::nanoseconds reportCpu{};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const auto cpuStart = ProcessCpuTime();
        WriteReport(fixture);
        reportCpu += ProcessCpuTime() - cpuStart;
        report += std::chrono::steady_clock::now() - start;
        start = std::chrono::steady_clock::now();
        WriteZip(fixture, zipPath);
        plain += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        RemoveReports();
        state.ResumeTiming();
    }
    sondrake::bench::ReportRatio(state, "docx_report_ns", report, "plain_zip_ns", plain);
    if (state.iterations() > 0)
        state.counters["docx_report_cpu_ns"] =
            static_cast<double>(reportCpu.count()) / static_cast<double>(state.iterations());
    qel::Clipboard::ClearLastImage();
}
BENCHMARK(BM_DocxReportAgainstPlainZip)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
