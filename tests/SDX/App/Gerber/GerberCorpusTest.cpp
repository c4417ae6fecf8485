// Reads every file of the folder named at configure time
// (-DSONDRAKE_GERBER_CORPUS=<folder>): each either processes into consistent
// geometry or fails with a clear error; none crashes, and none writes to the
// standard error stream (what a read skips goes to the log). Layers that draw
// and layers that process to nothing are counted apart: an empty success is
// not a drawn layer.
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(GerberCorpus, EveryFileProcessesOrFailsClearly)
{
    const std::string folder = SONDRAKE_GERBER_CORPUS;
    if (folder.empty())
        GTEST_SKIP() << "no corpus configured (SONDRAKE_GERBER_CORPUS)";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int files = 0;
    int drawn = 0;
    int empty = 0;
    int refused = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const std::string text = qel::fs::ReadFile(entry.path().string());
        qel::GerberGeometry g;
        testing::internal::CaptureStderr();
        try {
            qel::ProcessGerber(g, text);
            ++(g.strip.empty() ? empty : drawn);
        } catch (const std::exception& e) {
            ++refused;
            EXPECT_GT(std::string(e.what()).size(), 0u);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Whatever was appended before a failure is usable: runs from the
        // strip's start, each at least a shape, finite points.
        ASSERT_EQ(g.runs.empty(), g.strip.empty());
        for (std::size_t r = 0; r < g.runs.size(); ++r) {
            const std::size_t start = r == 0 ? 0u : g.runs[r - 1].first + 3u;
            const std::size_t end = r + 1 < g.runs.size() ? g.runs[r + 1].first : g.strip.size();
            ASSERT_GE(g.runs[r].first, start);
            ASSERT_GE(end, g.runs[r].first + 3u);
        }
        if (!g.runs.empty()) {
            ASSERT_EQ(g.runs[0].first, 0u);
        }
        for (const auto& p : g.strip)
            ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
    ASSERT_GT(files, 0) << "the corpus folder holds no files";
    EXPECT_GT(drawn, 0) << "no file of the corpus draws anything";
    RecordProperty("files", files);
    RecordProperty("drawn", drawn);
    RecordProperty("empty", empty);
    RecordProperty("refused", refused);
    std::printf("corpus: %d files: %d drawn, %d processed to nothing, %d refused\n", files, drawn, empty, refused);
}

} // namespace
