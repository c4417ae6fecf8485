// Reads every file of the folder named at configure time
// (-DSONDRAKE_GERBER_CORPUS=<folder>): each either processes into consistent
// geometry or fails with a clear error; none crashes.
#include "SDX/App/Gerber/Gerber.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
    int processed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        SCOPED_TRACE(entry.path().string());
        const std::string text = qel::fs::ReadFile(entry.path().string());
        qel::GerberGeometry g;
        try {
            qel::ProcessGerber(g, text);
            ++processed;
        } catch (const std::exception& e) {
            EXPECT_GT(std::string(e.what()).size(), 0u);
        }
        // Whatever was appended before a failure is usable.
        ASSERT_EQ(g.coverage.size(), g.positions.size());
        ASSERT_EQ(g.indices.size() % 3, 0u);
        for (const std::uint32_t index : g.indices)
            ASSERT_LT(index, g.positions.size());
        for (const auto& p : g.positions)
            ASSERT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    }
    ASSERT_GT(files, 0) << "the corpus folder holds no files";
    RecordProperty("processed", processed);
    RecordProperty("files", files);
}

} // namespace
