// Main of every test executable. Each test process gets a data folder (and a
// runtime folder for its lock files) of its own (tests run in parallel and the folder is computed once per process), and
// in it a "network" settings file that keeps every address the program could
// contact on loopback. Like the program, it ignores the file-size signal, so
// that a write beyond a file-size limit fails as an error.
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace sondrake::test {
namespace {
std::unique_ptr<TempDir> dataHome;
}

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

    const std::string folder = dataHome->Path() + "/QEL Technologies/Sondrake2";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/network") << "e6_address=127.0.0.1\n"
                                          "discovery_address=127.0.0.1\n"
                                          "discovery_interfaces=127.0.0.1\n";

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    dataHome.reset();
    return result;
}
