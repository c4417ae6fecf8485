/*
 * Tests ApplicationServices on loading compensation tables from a "calibration" folder, looking
 * them up by name, and skipping and reporting damaged files. They also cover starting the log in
 * the data folder, the single process instance and the device refresh lock. Each fixture test
 * starts the log fresh and closes it at teardown, and LogLines reads it back without time stamps,
 * so tests can check what the services logged. Table files are built with CorFile; TwoKeys holds
 * value 1 at 100 MHz and 3 at 200 MHz, so lookups between the two interpolate linearly.
 */
#include "SDX/App/Services/ApplicationServices.hpp"

#include "SDX/App/Data/CorFile.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TempDir.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qel::ApplicationServices;
using sondrake::test::CorFile;
using sondrake::test::TempDir;

std::string LogPath()
{
    return std::string(qel::fs::GetDataDirectory()) + "/log.txt";
}

// The log's lines without their "[hh:mm:ss] " stamps.
std::vector<std::string> LogLines()
{
    // "[hh:mm:ss] " is 11 characters, with ']' at index 9. A final line without a newline is not
    // returned.
    constexpr std::size_t stamp = 11;
    const std::string text = qel::fs::ReadFile(LogPath());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.size() >= stamp && line[0] == '[' && line[stamp - 2] == ']') << line;
        // std::min keeps substr from throwing on a short line after the expectation above has
        // already failed.
        lines.push_back(line.substr(std::min(stamp, line.size())));
    }
    return lines;
}

// Each test starts a fresh log in the test process's data folder.
class ApplicationServicesTest : public ::testing::Test {
protected:
    void SetUp() override { ApplicationServices::StartLog(); }
    void TearDown() override { qel::CloseLog(); }

    // A working folder with a "calibration" folder holding the given files.
    void Calibration(const std::vector<std::pair<std::string, std::string>>& files)
    {
        // Tests that need the folder missing simply do not call this.
        qel::fs::MakeDirectory(working / "calibration");
        for (const auto& [name, bytes] : files)
            qel::fs::WriteFile(working / ("calibration/" + name), bytes);
    }

    TempDir working;
    ApplicationServices services;
};

const std::string TwoKeys = CorFile(1, 1, 2).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Bytes();
const std::string OneKey = CorFile(0, 0, 1).Record(1e9, {-6.0f}).Bytes();

TEST_F(ApplicationServicesTest, LoadsOnlyCorFilesUnderTheirNameWithoutExtension)
{
    // Only the lowercase ".cor" extension loads, so "probe B.COR" is neither loaded nor counted;
    // ".cor.bak" and ".txt" files are ignored.
    Calibration({{"probe A.cor", TwoKeys}, {"probe B.COR", OneKey}, {"notes.txt", "not a table"},
                 {"probe C.cor.bak", "CORRECTION"}});
    services.LoadCompensationTables(working.Path());

    ASSERT_EQ(services.GetCompensationTables().size(), 1u);
    const qel::CompensationTable* table = services.FindCompensation("probe A");
    ASSERT_NE(table, nullptr);
    // 150 MHz lies halfway between 100 MHz (1.0) and 200 MHz (3.0), giving 2.0.
    EXPECT_FLOAT_EQ(table->Interpolate(150e6, 0, 0), 2.0f);
    EXPECT_EQ(services.FindCompensation("probe A"), table); // the same table every time
    EXPECT_EQ(LogLines().back(), "Loaded 1 calibration files");
}

TEST_F(ApplicationServicesTest, KeepsTablesInNameOrderAndCountsEveryFile)
{
    // A table's name is its file name without ".cor", so ".cor" gives the empty name. The tables
    // are kept in name order, putting "" before "a", "a b" and "b".
    Calibration({{"b.cor", OneKey}, {"a.cor", TwoKeys}, {"a b.cor", OneKey}, {".cor", OneKey}});
    services.LoadCompensationTables(working.Path());

    std::vector<std::string> names;
    for (const auto& [name, table] : services.GetCompensationTables())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "a b", "b"}));
    // GetCount reports the record count: one for OneKey, two for TwoKeys.
    EXPECT_EQ(services.FindCompensation("b")->GetCount(), 1);
    EXPECT_EQ(services.FindCompensation("a")->GetCount(), 2);
    EXPECT_EQ(LogLines().back(), "Loaded 4 calibration files");
}

TEST_F(ApplicationServicesTest, LooksUpNamesExactlyAndLogsTheMissingOnes)
{
    Calibration({{"probe.cor", TwoKeys}});
    services.LoadCompensationTables(working.Path());
    const std::size_t before = LogLines().size();

    // An empty name means no compensation was requested, so it returns null without logging.
    EXPECT_EQ(services.FindCompensation(""), nullptr);
    EXPECT_EQ(LogLines().size(), before) << "an empty name means no compensation";

    // Lookup is exact and case sensitive: no extension, prefix or other case matches. Each miss
    // adds one error line.
    for (const char* name : {"Probe", "probe.cor", "prob", "missing"})
        EXPECT_EQ(services.FindCompensation(name), nullptr) << name;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_EQ(lines[before], "Error: Compensation file \"Probe\" not found.");
    EXPECT_EQ(lines.back(), "Error: Compensation file \"missing\" not found.");
}

TEST_F(ApplicationServicesTest, FailsStartUpOnAMissingFolderAndLoadsNothing)
{
    // A missing calibration folder throws qel::Error naming the folder and leaves the table set
    // empty.
    try {
        services.LoadCompensationTables(working.Path());
        FAIL() << "a missing calibration folder was accepted";
    } catch (const qel::Error& error) {
        EXPECT_NE(std::string(error.what()).find("calibration"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(services.GetCompensationTables().empty());

    // Once the folder is there the tables load.
    Calibration({{"good.cor", TwoKeys}});
    // A clean load returns an empty list of skipped files.
    EXPECT_TRUE(services.LoadCompensationTables(working.Path()).empty());
    EXPECT_EQ(services.GetCompensationTables().size(), 1u);
}

// A damaged table costs its own corrections, not the start: the good ones
// load, and the damaged one is logged and answered with why, for the one
// message the user gets.
TEST_F(ApplicationServicesTest, ADamagedFileIsSkippedAndTheGoodOnesLoad)
{
    const std::string large = CorFile(2, 2, 3)
                                  .Record(100e6, {1, 2, 3, 4})
                                  .Record(200e6, {5, 6, 7, 8})
                                  .Record(300e6, {9, 10, 11, 12})
                                  .Bytes();
    // The check makes sure cutting to 60 bytes really truncates the file.
    ASSERT_GT(large.size(), 60u);
    Calibration({{"good.cor", TwoKeys}, {"cut.cor", large.substr(0, 60)}});
    const auto skipped = services.LoadCompensationTables(working.Path());

    ASSERT_EQ(services.GetCompensationTables().size(), 1u);
    ASSERT_NE(services.FindCompensation("good"), nullptr);
    EXPECT_FLOAT_EQ(services.FindCompensation("good")->Interpolate(150e6, 0, 0), 2.0f);
    const std::string cut = working / "calibration/cut.cor";
    ASSERT_EQ(skipped.size(), 1u);
    // Skipped entries carry the full path as built from the working folder.
    EXPECT_EQ(skipped[0].Path, cut);
    EXPECT_EQ(skipped[0].Reason, "The correction file was corrupted.");
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The skip is logged before the closing count line, and the count includes only loaded tables.
    EXPECT_EQ(lines[lines.size() - 2],
              "Error: Compensation file \"" + cut + "\" was skipped: The correction file was corrupted.");
    EXPECT_EQ(lines.back(), "Loaded 1 calibration files");
    // A single skipped file gets the singular wording, with the reason on its own line.
    EXPECT_EQ(qel::DescribeSkippedCompensationFiles(skipped),
              "The compensation file \"" + cut + "\" could not be loaded and was skipped:\n"
              "The correction file was corrupted.");
}

TEST_F(ApplicationServicesTest, EveryKindOfDamageIsSkippedAndNamedInOneMessage)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    // Non-finite keys or values are reported as corrupted, while files that are not compensation
    // files at all get a different reason.
    const std::vector<Case> cases{
        {"nan key.cor", CorFile(1, 1, 1).Record(std::nan(""), {1.0f}).Bytes(), "The correction file was corrupted."},
        {"inf key.cor", CorFile(1, 1, 2).Record(1e6, {1.0f}).Record(kInf, {2.0f}).Bytes(),
         "The correction file was corrupted."},
        {"nan value.cor", CorFile(2, 1, 1).Record(1e6, {0.5f, kNaN}).Bytes(), "The correction file was corrupted."},
        {"inf value.cor", CorFile(1, 1, 1).Record(1e6, {-std::numeric_limits<float>::infinity()}).Bytes(),
         "The correction file was corrupted."},
        {"foreign.cor", "not a compensation file", "Tried to load an invalid compensation file"},
        {"empty.cor", "", "Tried to load an invalid compensation file"},
    };
    std::vector<std::pair<std::string, std::string>> files{{"good.cor", TwoKeys}};
    for (const Case& c : cases)
        files.emplace_back(c.name, c.bytes);
    Calibration(files);
    // A folder with the extension cannot be read as a file.
    qel::fs::MakeDirectory(working / "calibration/folder.cor");

    auto skipped = services.LoadCompensationTables(working.Path());
    EXPECT_EQ(services.GetCompensationTables().size(), 1u);
    EXPECT_NE(services.FindCompensation("good"), nullptr);
    ASSERT_EQ(skipped.size(), cases.size() + 1);
    // Lookups below go by path, so they do not depend on the order of the skipped list.
    std::sort(skipped.begin(), skipped.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = working / ("calibration/" + std::string(c.name));
        const auto found = std::find_if(skipped.begin(), skipped.end(), [&](const auto& s) { return s.Path == path; });
        ASSERT_NE(found, skipped.end());
        EXPECT_EQ(found->Reason, c.reason);
    }
    const auto folder = std::find_if(skipped.begin(), skipped.end(), [&](const auto& s) {
        return s.Path == working / "calibration/folder.cor";
    });
    ASSERT_NE(folder, skipped.end());
    EXPECT_FALSE(folder->Reason.empty());

    // One message names each file with its reason, one per line.
    const std::string message = qel::DescribeSkippedCompensationFiles(skipped);
    // With several files, the header is plural and each entry follows as "\"path\": reason" on its
    // own line with no trailing newline. The newline count therefore equals the number of files:
    // one ends the header and each further entry adds one.
    EXPECT_TRUE(message.starts_with("These compensation files could not be loaded and were skipped:\n")) << message;
    for (const auto& file : skipped)
        EXPECT_NE(message.find("\n\"" + file.Path + "\": " + file.Reason), std::string::npos) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), static_cast<long>(skipped.size()));
    EXPECT_EQ(LogLines().back(), "Loaded 1 calibration files");
    // No skipped files give an empty message, so callers can show nothing.
    EXPECT_EQ(qel::DescribeSkippedCompensationFiles({}), "");
}

TEST_F(ApplicationServicesTest, TablesAreLoadedOnceSoHandedOutPointersStayValid)
{
    Calibration({{"probe.cor", TwoKeys}});
    services.LoadCompensationTables(working.Path());
    const qel::CompensationTable* table = services.FindCompensation("probe");
    ASSERT_NE(table, nullptr);

    // A second load throws and keeps the first tables, so pointers handed out earlier stay valid.
    EXPECT_THROW(services.LoadCompensationTables(working.Path()), qel::Error);
    EXPECT_EQ(services.FindCompensation("probe"), table);
    EXPECT_FLOAT_EQ(table->Interpolate(200e6, 0, 0), 3.0f);
}

TEST_F(ApplicationServicesTest, RelativeCalibrationFolderResolvesAgainstTheCurrentDirectory)
{
    Calibration({{"here.cor", OneKey}});
    const std::filesystem::path previous = std::filesystem::current_path();
    // Called without a path, the load resolves "calibration" against the current directory. The
    // previous directory is restored on every path out, including a throw, so later tests do not
    // run inside the temporary folder.
    std::filesystem::current_path(working.Path());
    try {
        services.LoadCompensationTables();
    } catch (...) {
        std::filesystem::current_path(previous);
        throw;
    }
    std::filesystem::current_path(previous);
    EXPECT_NE(services.FindCompensation("here"), nullptr);
}

TEST(ApplicationServicesStart, CreatesTheDataFolderBeforeTheLog)
{
    // Move the test's data folder aside so that the start has to make it.
    const std::string folder(qel::fs::GetDataDirectory());
    const std::string aside = folder + ".aside";
    // The real data folder is moved aside and restored before any assertion, so a failure cannot
    // leave the test process without it.
    std::filesystem::rename(folder, aside);
    EXPECT_FALSE(qel::fs::Exists(folder));

    ApplicationServices::StartLog();
    qel::LogInfo("started");
    qel::CloseLog();

    const bool created = qel::fs::IsDirectory(folder);
    const std::string log = created ? qel::fs::ReadFile(folder + "/log.txt") : std::string();
    std::filesystem::remove_all(folder);
    std::filesystem::rename(aside, folder);

    ASSERT_TRUE(created);
    // StartLog writes a "Log start" line first, and later log calls append to the same file.
    EXPECT_NE(log.find("] Log start\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] started\n"), std::string::npos) << log;
}

TEST(ApplicationServicesInstance, IsOnePerProcess)
{
    EXPECT_EQ(&ApplicationServices::Get(), &ApplicationServices::Get());
}

// Scans take the lock shared, so many can run together, while the device loader takes it
// exclusively and waits for all of them.
TEST(DeviceLock, ScansShareItWhileTheLoaderExcludesThem)
{
    ApplicationServices services;

    // Two scans on two threads hold the lock shared at the same time.
    auto first = services.LockDeviceRefreshShared();
    ASSERT_TRUE(first.owns_lock());
    // The second shared lock must succeed while the first is held, otherwise get() would never
    // return.
    std::async(std::launch::async, [&] {
        auto second = services.LockDeviceRefreshShared();
        EXPECT_TRUE(second.owns_lock());
    }).get();

    // The loader waits for the scans to release their devices.
    std::promise<void> started;
    auto loader = std::async(std::launch::async, [&] {
        // started is set before locking, so the 100 ms probe measures the loader's wait rather
        // than thread start-up.
        started.set_value();
        auto exclusive = services.LockDeviceRefreshExclusive();
        return exclusive.owns_lock();
    });
    started.get_future().wait();
    EXPECT_EQ(loader.wait_for(100ms), std::future_status::timeout) << "the loader ran while a scan held devices";
    first.unlock();
    // Scaled stretches the timeout on slow machines; the loader must finish once the last shared
    // holder lets go.
    ASSERT_EQ(loader.wait_for(sondrake::test::Scaled(10s)), std::future_status::ready);
    EXPECT_TRUE(loader.get());

    // While the loader enumerates, a scan cannot take its devices.
    auto exclusive = services.LockDeviceRefreshExclusive();
    const bool sharedWhileExclusive = std::async(std::launch::async, [&] {
        // The probe runs on another thread, as a scan would, while this thread holds the lock
        // exclusively.
        return exclusive.mutex()->try_lock_shared();
    }).get();
    EXPECT_FALSE(sharedWhileExclusive);
    exclusive.unlock();
    const bool sharedAfterwards = std::async(std::launch::async, [&] {
        auto scan = services.LockDeviceRefreshShared();
        return scan.owns_lock();
    }).get();
    EXPECT_TRUE(sharedAfterwards);
}

} // namespace
