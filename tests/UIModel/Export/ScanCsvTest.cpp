#include "UIModel/Export/ScanCsv.hpp"

#include "common/TempDir.hpp"
#include "common/Umask.hpp"
#include "fakes/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sondrake::test::TempDir;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Items(const std::string& folder)
{
    std::vector<std::string> items;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        items.push_back(entry.path().filename().string());
    std::sort(items.begin(), items.end());
    return items;
}

TEST(ScanCsv, SpectralLinesAreMegahertzAndLevel)
{
    qel::SpectralProcessor::Data data;
    data.StartFrequency = 10e6;
    data.FrequencyStep = 0.5e6;
    data.Composite = {-40.0f, -41.25f, -100.125f};
    EXPECT_EQ(qel::SpectralCsv(data),
              "Frequency(MHz),Max Amplitude(dBm)\n10,-40\n10.5,-41.25\n11,-100.125\n");

    // Six significant digits, as %g writes them.
    data.StartFrequency = 1234.5678e6;
    data.FrequencyStep = 1165.4322e6;
    data.Composite = {-3.14159265f, 12.0f};
    EXPECT_EQ(qel::SpectralCsv(data), "Frequency(MHz),Max Amplitude(dBm)\n1234.57,-3.14159\n2400,12\n");

    data.Composite.clear();
    EXPECT_EQ(qel::SpectralCsv(data), "Frequency(MHz),Max Amplitude(dBm)\n");
}

TEST(ScanCsv, SpatialLinesSkipEmptyCellsAndStartAtTheOrigin)
{
    qel::SpatialProcessor::Data data;
    data.Origin = {-3, 2};
    data.Size = {2, 2};
    data.CellSize = 0.0075f;
    data.Frequencies = {2400.0f, NAN, 100.5f, 433.0f};
    data.Levels = {-20.0f, -30.0f, NAN, -55.5f};
    // Frequency before level; (0,1) and (1,0) lack one of them.
    EXPECT_EQ(qel::SpatialCsv(data),
              "X(mm),Y(mm),Frequency(MHz),Max Amplitude(dBm)\n"
              "-22.5,15,2400,-20\n"
              "-15,22.5,433,-55.5\n");

    // Grids shorter than the size: the missing cells are empty.
    data.Levels.resize(1);
    EXPECT_EQ(qel::SpatialCsv(data), "X(mm),Y(mm),Frequency(MHz),Max Amplitude(dBm)\n-22.5,15,2400,-20\n");

    qel::SpatialProcessor::Data empty;
    empty.Size = {4, 3};
    empty.Frequencies.assign(12, NAN);
    empty.Levels.assign(12, NAN);
    EXPECT_EQ(qel::SpatialCsv(empty), "X(mm),Y(mm),Frequency(MHz),Max Amplitude(dBm)\n");
}

TEST(ScanCsvWrite, WritesWholeAndReportsWhatFailed)
{
    TempDir dir;
    const std::string target = dir / "scan.csv";
    ASSERT_TRUE(qel::WriteWholeFile(target, "a,b\n1,2\n").has_value());
    EXPECT_EQ(ReadAll(target), "a,b\n1,2\n");
    ASSERT_TRUE(qel::WriteWholeFile(target, "x\n").has_value());
    EXPECT_EQ(ReadAll(target), "x\n");

    struct Case {
        const char* what;
        std::string path;
    };
    std::filesystem::create_directory(dir / "folder");
    const Case cases[] = {
        {"missing folder", dir / "no/such/folder/scan.csv"},
        {"a folder in the way", dir / "folder"},
        {"no name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto written = qel::WriteWholeFile(c.path, "data\n");
        ASSERT_FALSE(written.has_value());
        EXPECT_FALSE(written.error().empty());
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    EXPECT_EQ(Items(dir.Path()), (std::vector<std::string>{"folder", "scan.csv"}));
    EXPECT_EQ(qel::ExportFailedMessage("disk full"), "ERROR: Data failed to export: disk full");
}

// An export ends with the mode a plain write of the file would leave: a new
// file's under the umask (not that of a ".partial" an earlier export left
// behind), a replaced file's own.
TEST(ScanCsvWrite, AnExportHasTheModeAPlainWriteGives)
{
    TempDir dir;
    const std::string target = dir / "scan.csv";
    {
        std::ofstream(target + ".partial") << "left by an export that died";
    }
    ASSERT_EQ(::chmod((target + ".partial").c_str(), 0600), 0);
    const sondrake::test::ScopedUmask mask(022);
    ASSERT_TRUE(qel::WriteWholeFile(target, "a\n").has_value());
    EXPECT_EQ(sondrake::test::FileMode(target.c_str()), 0644u);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(qel::WriteWholeFile(target, "b\n").has_value());
    EXPECT_EQ(sondrake::test::FileMode(target.c_str()), 0640u);
    EXPECT_EQ(ReadAll(target), "b\n");
}

TEST(ScanCsvWrite, FailedWriteKeepsTheEarlierFile)
{
    // A file size limit makes the write itself fail, as a full disk would.
    TempDir dir;
    const std::string target = dir / "scan.csv";
    ASSERT_TRUE(qel::WriteWholeFile(target, "saved\n").has_value());

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto written = qel::WriteWholeFile(target, std::string(64 * 1024, 'x'));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_FALSE(written.has_value());
    EXPECT_NE(written.error().find("Cannot write \"" + target + "\": File too large"), std::string::npos)
        << written.error();
    EXPECT_EQ(ReadAll(target), "saved\n");
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"scan.csv"});
}

// An export over a link writes the file the link points to, as a plain write
// would; the link stays.
TEST(ScanCsvWrite, AnExportThroughALinkReplacesTheLinkedFile)
{
    TempDir dir;
    const std::string kept = dir / "kept.csv";
    const std::string link = dir / "scan.csv";
    {
        std::ofstream(kept) << "earlier\n";
    }
    std::filesystem::create_symlink(kept, link);
    ASSERT_TRUE(qel::WriteWholeFile(link, "a,b\n").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadAll(kept), "a,b\n");
    EXPECT_EQ(Items(dir.Path()), (std::vector<std::string>{"kept.csv", "scan.csv"}));
}

// A file the user may not write is not replaced by an export, as a write
// into it would not be (a rename needs no right on the file it replaces).
TEST(ScanCsvWrite, AWriteProtectedFileIsNotReplaced)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string target = dir / "scan.csv";
    {
        std::ofstream(target) << "protected\n";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const int result = sondrake::test::RunInChild([&] {
        // Root may write any file: the export runs as an ordinary user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return sondrake::test::kChildCannotRun;
        const auto written = qel::WriteWholeFile(target, "new\n");
        if (written)
            return 1;
        return written.error().find("Permission denied") != std::string::npos ? 0 : 2;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "no ordinary user to run the export as";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAll(target), "protected\n");
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"scan.csv"});
}

} // namespace
