#include "SDX/App/Services/ApplicationServices.hpp"

#include "SDX/App/Data/CorFile.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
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
    constexpr std::size_t stamp = 11;
    const std::string text = qel::fs::ReadFile(LogPath());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.size() >= stamp && line[0] == '[' && line[stamp - 2] == ']') << line;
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
    Calibration({{"probe A.cor", TwoKeys}, {"probe B.COR", OneKey}, {"notes.txt", "not a table"},
                 {"probe C.cor.bak", "CORRECTION"}});
    services.LoadCompensationTables(working.Path());

    ASSERT_EQ(services.GetCompensationTables().size(), 1u);
    const qel::CompensationTable* table = services.FindCompensation("probe A");
    ASSERT_NE(table, nullptr);
    EXPECT_FLOAT_EQ(table->Interpolate(150e6, 0, 0), 2.0f);
    EXPECT_EQ(services.FindCompensation("probe A"), table); // the same table every time
    EXPECT_EQ(LogLines().back(), "Loaded 1 calibration files");
}

TEST_F(ApplicationServicesTest, KeepsTablesInNameOrderAndCountsEveryFile)
{
    Calibration({{"b.cor", OneKey}, {"a.cor", TwoKeys}, {"a b.cor", OneKey}, {".cor", OneKey}});
    services.LoadCompensationTables(working.Path());

    std::vector<std::string> names;
    for (const auto& [name, table] : services.GetCompensationTables())
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "a b", "b"}));
    EXPECT_EQ(services.FindCompensation("b")->GetCount(), 1);
    EXPECT_EQ(services.FindCompensation("a")->GetCount(), 2);
    EXPECT_EQ(LogLines().back(), "Loaded 4 calibration files");
}

TEST_F(ApplicationServicesTest, LooksUpNamesExactlyAndLogsTheMissingOnes)
{
    Calibration({{"probe.cor", TwoKeys}});
    services.LoadCompensationTables(working.Path());
    const std::size_t before = LogLines().size();

    EXPECT_EQ(services.FindCompensation(""), nullptr);
    EXPECT_EQ(LogLines().size(), before) << "an empty name means no compensation";

    for (const char* name : {"Probe", "probe.cor", "prob", "missing"})
        EXPECT_EQ(services.FindCompensation(name), nullptr) << name;
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), before + 4);
    EXPECT_EQ(lines[before], "Error: Compensation file \"Probe\" not found.");
    EXPECT_EQ(lines.back(), "Error: Compensation file \"missing\" not found.");
}

TEST_F(ApplicationServicesTest, FailsStartUpOnAMissingFolderOrABadFileAndLoadsNothing)
{
    try {
        services.LoadCompensationTables(working.Path());
        FAIL() << "a missing calibration folder was accepted";
    } catch (const qel::Error& error) {
        EXPECT_NE(std::string(error.what()).find("calibration"), std::string::npos) << error.what();
    }

    Calibration({{"good.cor", TwoKeys}, {"bad.cor", TwoKeys.substr(0, TwoKeys.size() - 2)}});
    try {
        services.LoadCompensationTables(working.Path());
        FAIL() << "a truncated file was accepted";
    } catch (const qel::Error& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("calibration/bad.cor"), std::string::npos) << text;
        EXPECT_NE(text.find("The correction file was corrupted."), std::string::npos) << text;
    }
    EXPECT_TRUE(services.GetCompensationTables().empty());
    EXPECT_NE(LogLines().back(), "Loaded 1 calibration files");

    // Once the folder is mended the tables load.
    qel::fs::WriteFile(working / "calibration/bad.cor", OneKey);
    services.LoadCompensationTables(working.Path());
    EXPECT_EQ(services.GetCompensationTables().size(), 2u);
}

TEST_F(ApplicationServicesTest, TablesAreLoadedOnceSoHandedOutPointersStayValid)
{
    Calibration({{"probe.cor", TwoKeys}});
    services.LoadCompensationTables(working.Path());
    const qel::CompensationTable* table = services.FindCompensation("probe");
    ASSERT_NE(table, nullptr);

    EXPECT_THROW(services.LoadCompensationTables(working.Path()), qel::Error);
    EXPECT_EQ(services.FindCompensation("probe"), table);
    EXPECT_FLOAT_EQ(table->Interpolate(200e6, 0, 0), 3.0f);
}

TEST_F(ApplicationServicesTest, RelativeCalibrationFolderResolvesAgainstTheCurrentDirectory)
{
    Calibration({{"here.cor", OneKey}});
    const std::filesystem::path previous = std::filesystem::current_path();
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
    EXPECT_NE(log.find("] Log start\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] started\n"), std::string::npos) << log;
}

TEST(ApplicationServicesInstance, IsOnePerProcess)
{
    EXPECT_EQ(&ApplicationServices::Get(), &ApplicationServices::Get());
}

TEST(DeviceLock, ScansShareItWhileTheLoaderExcludesThem)
{
    ApplicationServices services;

    // Two scans on two threads hold the lock shared at the same time.
    auto first = services.LockDeviceRefreshShared();
    ASSERT_TRUE(first.owns_lock());
    std::async(std::launch::async, [&] {
        auto second = services.LockDeviceRefreshShared();
        EXPECT_TRUE(second.owns_lock());
    }).get();

    // The loader waits for the scans to release their devices.
    std::promise<void> started;
    auto loader = std::async(std::launch::async, [&] {
        started.set_value();
        auto exclusive = services.LockDeviceRefreshExclusive();
        return exclusive.owns_lock();
    });
    started.get_future().wait();
    EXPECT_EQ(loader.wait_for(100ms), std::future_status::timeout) << "the loader ran while a scan held devices";
    first.unlock();
    ASSERT_EQ(loader.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(loader.get());

    // While the loader enumerates, a scan cannot take its devices.
    auto exclusive = services.LockDeviceRefreshExclusive();
    const bool sharedWhileExclusive = std::async(std::launch::async, [&] {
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
