// SIGTERM and Ctrl+C during the start-up, before the close handler and its
// save question exist: the start ends in order at once (the log says so,
// the single-instance lock is released, whatever was opened is closed) with
// status 128 + the signal's number, also while a box of the start-up waits
// for the user and nothing but its own loop runs. The program's whole
// start-up runs in this process, as its main runs it.
#include "AppTestSupport.hpp"

#include "GUI/MainFrame.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/App/Shell/SingleInstance.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/System/InterprocessNamedMutex.hpp"
#include "common/DialogScript.hpp"

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::DialogScript;
using sondrake::test::PumpUntil;

// The first status the program ended with (the exit of a failed start
// follows the signal's in a test, whose exit function returns).
int firstStatus = -1;

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

// Whether another process could take the running mutex now: the start
// released it. (This process's own thread would take it again in any case.)
bool RunningMutexIsFree()
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(30);
        try {
            qel::InterprocessNamedMutex mutex(qel::SingleInstance::kRunningName);
            ::_exit(mutex.try_lock() ? 0 : 1);
        } catch (...) {
            ::_exit(2);
        }
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class StartupSignals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        startUndo_.Save();
        firstStatus = -1;
        App().SetExitFunction([](int status) {
            if (firstStatus == -1)
                firstStatus = status;
        });
        App().UseServices(services_);
        sondrake::test::SetLaunchArguments({SONDRAKE_PROGRAM, "--ad", working_.Path(), "--d"});
    }

    // Sends the test's signal and waits, with the box still open, for the
    // start to end; endedWhileOpen tells whether it did.
    static void SignalAndWait(bool& endedWhileOpen)
    {
        ::kill(::getpid(), GetParam());
        endedWhileOpen = PumpUntil([] { return firstStatus != -1; }, 20s);
    }

    // What a start ended by the signal while its one box was open shows:
    // the end came while the box waited, with 128 + N, no main frame left,
    // and the end logged. Answers the log.
    std::string ExpectEndedWhileTheBoxWaited(const DialogScript& dialogs, bool endedWhileOpen)
    {
        const int signal = GetParam();
        EXPECT_EQ(dialogs.Shown().size(), 1u);
        EXPECT_TRUE(endedWhileOpen) << "the signal waited for the box";
        EXPECT_EQ(firstStatus, 128 + signal);
        EXPECT_EQ(App().GetMainFrame(), nullptr);
        const std::string log = LogText();
        EXPECT_NE(log.find(EndedText()), std::string::npos) << log;
        return log;
    }

    static std::string EndedText()
    {
        return "A termination signal (" + std::to_string(GetParam()) + ") during the start-up: ending it.";
    }

    const sondrake::test::CurrentFolderGuard restore_;
    const sondrake::test::WorkingFolder working_;
    qel::ApplicationServices services_;
    sondrake::test::ProgramStartUndo startUndo_;
};

// The start-up's failure box (no calibration folder) is open, its own loop
// the only one running: the signal ends the start there, in order.
TEST_P(StartupSignals, ASignalWhileTheFailureBoxIsOpenEndsTheStartInOrder)
{
    std::filesystem::remove(working_ / "calibration");
    DialogScript dialogs;
    bool endedWhileOpen = false;
    dialogs.Script("Failed to locate the calibration folder", [&](wxDialog&) {
        SignalAndWait(endedWhileOpen);
        return wxID_OK;
    });
    EXPECT_FALSE(App().OnInit());

    const std::string log = ExpectEndedWhileTheBoxWaited(dialogs, endedWhileOpen);
    EXPECT_TRUE(RunningMutexIsFree()) << "the single-instance lock was kept";
    EXPECT_NE(log.find("Terminating Sondrake 2...", log.find(EndedText())), std::string::npos) << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}

// The start-up lasts until its last step: while its what's-new notice (one
// of its last boxes, after the main frame and its close handler) waits for
// the user, a signal still ends the start in order, with 128 + N, instead of
// closing as the close box does; the end is logged only after that box.
TEST_P(StartupSignals, ASignalWhileTheWhatsNewBoxIsOpenEndsTheStartInOrder)
{
    std::filesystem::remove(std::string(qel::fs::GetDataDirectory()) + "/changelog");
    DialogScript dialogs;
    bool endedWhileOpen = false;
    wxWeakRef<qel::MainFrame> frame;
    dialogs.Script(qel::WhatsNewText(), [&](wxDialog&) {
        frame = App().GetMainFrame();
        SignalAndWait(endedWhileOpen);
        return wxID_OK;
    });
    EXPECT_FALSE(App().OnInit());

    const std::string log = ExpectEndedWhileTheBoxWaited(dialogs, endedWhileOpen);
    EXPECT_EQ(log.find("The start-up is complete."), std::string::npos) << log;
    if (frame)
        sondrake::test::DestroyTopLevel(frame);
}

// A signal that came before the start-up ran (the program's main installs
// the handler first) ends it before anything starts: no window, no box.
TEST_P(StartupSignals, ASignalBeforeTheStartUpEndsItBeforeAnythingStarts)
{
    const int signal = GetParam();
    qel::SondrakeApp::InstallTerminationSignals();
    DialogScript dialogs;
    ::kill(::getpid(), signal);
    EXPECT_FALSE(App().OnInit());
    EXPECT_EQ(firstStatus, 128 + signal);
    EXPECT_TRUE(dialogs.Shown().empty());
    EXPECT_EQ(App().GetMainFrame(), nullptr);
    EXPECT_TRUE(RunningMutexIsFree());
}

std::string SignalName(const ::testing::TestParamInfo<int>& signal)
{
    return signal.param == SIGTERM ? "Sigterm" : "Sigint";
}

INSTANTIATE_TEST_SUITE_P(Signals, StartupSignals, ::testing::Values(SIGTERM, SIGINT), SignalName);

} // namespace
