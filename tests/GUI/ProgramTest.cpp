// The real program, started as the user would, closed as the system would
// at logout: SIGTERM acts as the close box.
#include "AppTestSupport.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts the program on a fixture working folder and a data folder of its
// own, waits until it has loaded its compensation tables, sends the signal
// and checks that it ended through the close handler.
void StartAndStop(int signal)
{
    const sondrake::test::WorkingFolder working;
    const sondrake::test::TempDir home;
    const std::filesystem::path data = std::filesystem::path(home.Path()) / "QEL Technologies/Sondrake2";
    std::filesystem::create_directories(data);
    std::ofstream(data / "network") << "e6_address=127.0.0.1\ndiscovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n";
    // Seen already: no what's-new box waits for a click.
    std::ofstream(data / "changelog", std::ios::binary) << qel::WhatsNewText();

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_RUNTIME_DIR=") &&
            !text.starts_with("HOME="))
            environment.emplace_back(text);
    }
    environment.push_back("XDG_DATA_HOME=" + home.Path());
    environment.push_back("XDG_RUNTIME_DIR=" + home.Path());
    environment.push_back("HOME=" + home.Path());
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = SONDRAKE_PROGRAM;
    std::string folderSwitch = "--ad";
    std::string folder = working.Path();
    std::string debug = "--d";
    char* argv[] = {program.data(), folderSwitch.data(), folder.data(), debug.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const std::filesystem::path log = data / "log.txt";
    bool started = false;
    int status = 0;
    bool exited = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        if (ReadAll(log).find("Loaded 0 calibration files") != std::string::npos) {
            started = true;
            break;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(exited) << "ended during start-up; log:\n" << ReadAll(log);
    if (!started)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(started) << ReadAll(log);

    // The device loader, started before the main frame, finds the simulated
    // pair of --d on its own thread.
    bool connected = false;
    for (auto end = std::chrono::steady_clock::now() + 60s; !connected && std::chrono::steady_clock::now() < end;) {
        const std::string text = ReadAll(log);
        connected = text.find("Connected to device: NullScanner (nullsc0)") != std::string::npos &&
                    text.find("Connected to device: NullAnalyzer (nullan0)") != std::string::npos;
        if (!connected)
            std::this_thread::sleep_for(50ms);
    }
    if (!connected)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(connected) << ReadAll(log);

    ASSERT_EQ(::kill(pid, signal), 0);
    for (auto end = std::chrono::steady_clock::now() + 60s; !exited && std::chrono::steady_clock::now() < end;) {
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        std::this_thread::sleep_for(50ms);
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(exited) << "still running 60 s after the signal; log:\n" << ReadAll(log);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Terminating Sondrake 2..."), std::string::npos) << text;
    EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(data / "crash.txt"));
}

TEST(Program, StartsOnItsWorkingFolderAndEndsInOrderOnSigterm)
{
    SONDRAKE_REQUIRE_WX(); // the program needs the display the tests have
    StartAndStop(SIGTERM);
}

TEST(Program, CtrlCClosesItTheSameWay)
{
    SONDRAKE_REQUIRE_WX();
    StartAndStop(SIGINT);
}

} // namespace
