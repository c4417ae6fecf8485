// Main of every test executable. Each test process gets a data folder (and a
// runtime folder for its lock files) of its own (tests run in parallel and the folder is computed once per process), and
// in it a "network" settings file that keeps every address the program could
// contact on loopback. Like the program, it ignores the file-size signal, so
// that a write beyond a file-size limit fails as an error.
//
// Each test also starts on a data folder of its own, as it does when it runs
// as a process of its own: what a test before it left there (a crash report
// of a death test, a log, a changelog) is moved aside, not removed, so that a
// file a previous test still holds open stays where it was.
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace sondrake::test {
namespace {
std::unique_ptr<TempDir> dataHome;

std::string DataFolder()
{
    return dataHome->Path() + "/QEL Technologies/Sondrake2";
}

void MakeDataFolder()
{
    const std::string folder = DataFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/network") << "e6_address=127.0.0.1\n"
                                          "discovery_address=127.0.0.1\n"
                                          "discovery_interfaces=127.0.0.1\n";
}

class FreshDataFolder final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const std::filesystem::path used = dataHome->Path() + "/used data folders";
        std::filesystem::create_directories(used);
        if (std::filesystem::exists(DataFolder()))
            std::filesystem::rename(DataFolder(), used / std::to_string(++tests_));
        MakeDataFolder();
    }

    int tests_ = 0;
};
} // namespace

const std::string& TestDataHome()
{
    return dataHome->Path();
}

} // namespace sondrake::test

int main(int argc, char** argv)
{
    using namespace sondrake::test;
    // The program ignores the file-size signal from its first line (a write
    // beyond the limit fails like a full disk); test processes do the same.
    // Said here without the program's libraries, which not every test links.
    std::signal(SIGXFSZ, SIG_IGN);
    dataHome = std::make_unique<TempDir>();
    ::setenv("XDG_DATA_HOME", dataHome->Path().c_str(), 1);
    ::setenv("HOME", dataHome->Path().c_str(), 1);
    // The named system mutexes (lock files) of each test process are its
    // own: a test holding the program's instance mutex never meets a running
    // program or another test process.
    ::setenv("XDG_RUNTIME_DIR", dataHome->Path().c_str(), 1);

    MakeDataFolder();

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshDataFolder);
    const int result = RUN_ALL_TESTS();
    dataHome.reset();
    return result;
}
