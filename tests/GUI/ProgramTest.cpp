// The real program, started as the user would, closed as the system would
// at logout: SIGTERM acts as the close box.
#include "AppTestSupport.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "common/TempDir.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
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

// The program started as a user would, on a working folder, with a data
// folder below home of its own ("network" on loopback, the what's-new text
// seen already, so that no box waits for a click) and the simulated devices
// ("--d"); its error stream goes to the file errors when one is named.
pid_t Spawn(const std::string& workingFolder, const std::string& home, const std::string& errors = {})
{
    const std::filesystem::path data = std::filesystem::path(home) / "QEL Technologies/Sondrake2";
    std::filesystem::create_directories(data);
    std::ofstream(data / "network") << "e6_address=127.0.0.1\ndiscovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n";
    std::ofstream(data / "changelog", std::ios::binary) << qel::WhatsNewText();

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_RUNTIME_DIR=") &&
            !text.starts_with("HOME="))
            environment.emplace_back(text);
    }
    environment.push_back("XDG_DATA_HOME=" + home);
    environment.push_back("XDG_RUNTIME_DIR=" + home);
    environment.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = SONDRAKE_PROGRAM;
    std::string folderSwitch = "--ad";
    std::string folder = workingFolder;
    std::string debug = "--d";
    char* argv[] = {program.data(), folderSwitch.data(), folder.data(), debug.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!errors.empty())
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return spawned == 0 ? pid : -1;
}

// Starts the program on a fixture working folder and a data folder of its
// own, waits until its start-up has ended (the log's line; before it a
// signal ends the start instead) and the simulated devices are connected,
// sends the signal and checks that it ended through the close handler.
void StartAndStop(int signal)
{
    const sondrake::test::WorkingFolder working;
    const sondrake::test::TempDir home;
    const std::filesystem::path data = std::filesystem::path(home.Path()) / "QEL Technologies/Sondrake2";
    const pid_t pid = Spawn(working.Path(), home.Path());
    ASSERT_GT(pid, 0);

    const std::filesystem::path log = data / "log.txt";
    bool started = false;
    int status = 0;
    bool exited = false;
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(120s); std::chrono::steady_clock::now() < end;) {
        if (ReadAll(log).find("The start-up is complete.") != std::string::npos) {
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
    // pair of --d on its own thread, also after the start-up has ended.
    bool connected = false;
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(60s); !connected && std::chrono::steady_clock::now() < end;) {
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
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(60s); !exited && std::chrono::steady_clock::now() < end;) {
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

// The windows the process has on the desktop (the manager's client list),
// read on the display given.
std::vector<unsigned long> WindowsOf(Display* display, pid_t pid)
{
    const Atom pidAtom = ::XInternAtom(display, "_NET_WM_PID", False);
    std::vector<unsigned long> windows;
    for (const unsigned long window : sondrake::test::ManagedWindows()) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        const bool read = ::XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                               &count, &after, &value) == Success &&
                          value != nullptr && format == 32 && count == 1;
        const bool ours = read && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
        if (value != nullptr)
            ::XFree(value);
        if (ours)
            windows.push_back(window);
    }
    return windows;
}

// Asks every window the process has on the desktop to close, as a click on
// its close box does (the window manager's WM_DELETE_WINDOW); answers how
// many were asked. Windows of other processes on the display are left alone.
int CloseWindowsOf(pid_t pid)
{
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0;
    const Atom protocols = ::XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = ::XInternAtom(display, "WM_DELETE_WINDOW", False);
    int asked = 0;
    for (const unsigned long window : WindowsOf(display, pid)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        ::XSendEvent(display, window, False, NoEventMask, &event);
        ++asked;
    }
    ::XFlush(display);
    ::XCloseDisplay(display);
    return asked;
}

// An installation without its "calibration" folder: the start ends with a
// box that names the folder the program looked for, a non-zero exit status
// of its own (no abort), and no crash report, since nothing in the program
// failed.
TEST(Program, AMissingCalibrationFolderEndsTheStartWithItsNameAndNoCrashReport)
{
    SONDRAKE_REQUIRE_WX();
    if (!sondrake::test::HasWindowManager())
        GTEST_SKIP() << "the box is closed through the window manager: run under scripts/desktop.sh";
    const sondrake::test::WorkingFolder working;
    std::filesystem::remove(working / "calibration");
    const sondrake::test::TempDir home;
    const std::filesystem::path data = std::filesystem::path(home.Path()) / "QEL Technologies/Sondrake2";
    const std::string errors = home / "stderr.txt";
    const pid_t pid = Spawn(working.Path(), home.Path(), errors);
    ASSERT_GT(pid, 0);

    // Each box the program shows is closed as a user would close it, until
    // the program has ended.
    int status = 0;
    int boxes = 0;
    bool exited = false;
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(60s); !exited && std::chrono::steady_clock::now() < end;) {
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) {
            boxes += CloseWindowsOf(pid);
            std::this_thread::sleep_for(100ms);
        }
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string log = ReadAll(data / "log.txt");
    ASSERT_TRUE(exited) << "still running 60 s after the start; log:\n" << log;
    EXPECT_GE(boxes, 1) << "no box told the user";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 0);

    const std::string folder = (std::filesystem::canonical(working.Path()) / "calibration").string();
    const std::string text = "Failed to locate the calibration folder \"" + folder +
                             "\". Please ensure the software has been correctly installed.";
    EXPECT_NE(log.find(text), std::string::npos) << log;
    EXPECT_EQ(log.find("FILE:"), std::string::npos) << log;
    EXPECT_EQ(log.find(".cpp"), std::string::npos) << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    EXPECT_NE(ReadAll(errors).find("Sondrake cannot start: " + text), std::string::npos) << ReadAll(errors);
    EXPECT_FALSE(std::filesystem::exists(data / "crash.txt"));
    EXPECT_FALSE(std::filesystem::exists(data / "crash.dump"));
}

// The same installation without its "calibration" folder: while the box
// that says so waits for the user, SIGTERM or Ctrl+C ends the program in
// order (no save to ask for, nothing else to wait for), with status 128 + N.
void SignalDuringTheFailureBox(int signal)
{
    const sondrake::test::WorkingFolder working;
    std::filesystem::remove(working / "calibration");
    const sondrake::test::TempDir home;
    const std::filesystem::path data = std::filesystem::path(home.Path()) / "QEL Technologies/Sondrake2";
    const pid_t pid = Spawn(working.Path(), home.Path(), home / "stderr.txt");
    ASSERT_GT(pid, 0);

    // The box is on the desktop: the failure is logged and the process has
    // a window there (the splash is gone before the box comes).
    Display* display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int status = 0;
    bool exited = false;
    bool boxShown = false;
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(60s); std::chrono::steady_clock::now() < end;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        boxShown = ReadAll(data / "log.txt").find("Sondrake cannot start") != std::string::npos &&
                   !WindowsOf(display, pid).empty();
        if (boxShown)
            break;
        std::this_thread::sleep_for(50ms);
    }
    ::XCloseDisplay(display);
    if (!boxShown && !exited)
        ::kill(pid, SIGKILL);
    ASSERT_FALSE(exited) << "ended before its box was answered";
    ASSERT_TRUE(boxShown) << ReadAll(data / "log.txt");

    ASSERT_EQ(::kill(pid, signal), 0);
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(60s); !exited && std::chrono::steady_clock::now() < end;) {
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!exited)
            std::this_thread::sleep_for(50ms);
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    const std::string log = ReadAll(data / "log.txt");
    ASSERT_TRUE(exited) << "still running 60 s after the signal, its box open; log:\n" << log;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    const std::string ended = "A termination signal (" + std::to_string(signal) + ") during the start-up: ending it.";
    EXPECT_NE(log.find(ended), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating Sondrake 2..."), std::string::npos) << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(data / "crash.txt"));
}

TEST(Program, SigtermWhileTheStartUpFailureBoxIsOpenEndsItWithStatus143)
{
    SONDRAKE_REQUIRE_WX();
    SignalDuringTheFailureBox(SIGTERM);
}

TEST(Program, CtrlCWhileTheStartUpFailureBoxIsOpenEndsItWithStatus130)
{
    SONDRAKE_REQUIRE_WX();
    SignalDuringTheFailureBox(SIGINT);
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
