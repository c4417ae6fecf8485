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
            ++(g.indices.empty() ? empty : drawn);
        } catch (const std::exception& e) {
            ++refused;
            EXPECT_GT(std::string(e.what()).size(), 0u);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Whatever was appended before a failure is usable.
        ASSERT_EQ(g.coverage.size(), g.positions.size());
        ASSERT_EQ(g.indices.size() % 3, 0u);
        for (const std::uint32_t index : g.indices)
            ASSERT_LT(index, g.positions.size());
        for (const auto& p : g.positions)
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
