#include "GUI/SondrakeApp.hpp"

#include "App/Overlay/GerberOverlay.hpp"
#include "AppTestSupport.hpp"
#include "GUI/EmergencyStopPanel.hpp"
#include "GUI/MainFrame.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "SDX/App/Shell/DeviceLoader.hpp"
#include "GUI/TaskWindow.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/App/Task/UserChoice.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/App/Shell/SingleInstance.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Serialization.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/System/InterprocessNamedMutex.hpp"
#include "SDX/System/Version.hpp"
#include "SDX/Device/TaskEvent.hpp"
#include "common/DialogScript.hpp"
#include "SDX/App/Data/CorFile.hpp"
#include "fakes/E6Fake.hpp"
#include "fakes/IdleScanner.hpp"
#include "fakes/MagicianFake.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/App/Report/DocxApplication.hpp"
#include "SDX/App/Report/WordAutomation.hpp"

#include <epoxy/gl.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/dcscreen.h>
#include <wx/splash.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::CorFile;
using sondrake::test::CurrentFolderGuard;
using sondrake::test::DialogScript;
using sondrake::test::PumpUntil;
using sondrake::test::ShownDialog;
using sondrake::test::WorkingFolder;

std::string LogText()
{
    const std::string path = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    return qel::fs::Exists(path) ? qel::fs::ReadFile(path) : std::string();
}

// Another process that holds a named mutex until it is let go.
class MutexHolder final {
public:
    explicit MutexHolder(std::string_view name)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        const std::string copy(name);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the parent may keep the write end: its close is the signal.
            ::close(release[1]);
            ::close(ready[0]);
            ::alarm(60); // never outlives a test that forgot it
            qel::InterprocessNamedMutex mutex(copy);
            const char held = mutex.try_lock() ? 1 : 0;
            [[maybe_unused]] const auto written = ::write(ready[1], &held, 1);
            char ignored = 0;
            [[maybe_unused]] const auto got = ::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char held = 0;
        held_ = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~MutexHolder() { Release(); }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    bool Held() const noexcept { return held_; }
    void Release()
    {
        if (pid_ <= 0)
            return;
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// This executable links the program's whole libraries as the program does:
// the types that register themselves by static initialisation are there,
// the SCPI analyzer's parameters among them.
TEST(ProgramLinkSet, RegistersTheTypesOfEveryWholeLibrary)
{
    const auto& registry = qel::SerializableRegistry::Instance();
    for (const char* tag : {"VynAP", "LiveSP", "NullAP", "NullSP", "DobotMagSP", "TN2SP", "SpatialSD", "CombinedDV"}) {
        SCOPED_TRACE(tag);
        const qel::ISerializable* prototype = registry.Find(tag);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->GetTypeTag(), tag);
    }
    // Live tracking put its camera lookup into the registry.
    const qel::LiveTrackingLookup lookup = qel::SetLiveTrackingLookup(nullptr);
    qel::SetLiveTrackingLookup(lookup);
    EXPECT_NE(lookup, nullptr);
}

TEST(SondrakeAppStart, AnotherRunningInstanceIsToldAndTheStartEnds)
{
    SONDRAKE_REQUIRE_WX();
    DialogScript dialogs;
    dialogs.Answer("Another instance of Sondrake is already running.", wxID_OK);
    {
        MutexHolder other(qel::SingleInstance::kRunningName);
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(App().AcquireSingleInstance());
    }
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_EQ(dialogs.Shown()[0].message, "Another instance of Sondrake is already running.");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_WARNING);
    {
        MutexHolder earlier(qel::SingleInstance::kEarlierGenerationName);
        ASSERT_TRUE(earlier.Held());
        EXPECT_FALSE(App().AcquireSingleInstance());
    }
    ASSERT_EQ(dialogs.Shown().size(), 2u);
    EXPECT_EQ(dialogs.Shown()[1].message,
              "An instance of Sondrake 1 is running. Please close the program before running Sondrake 2.");
    // Both gone: this instance starts, and now it is the one in the way.
    EXPECT_TRUE(App().AcquireSingleInstance());
    MutexHolder late(qel::SingleInstance::kRunningName);
    EXPECT_FALSE(late.Held());
    EXPECT_EQ(dialogs.Shown().size(), 2u);
}

TEST(SondrakeAppStart, WorkingFolderFromTheLaunchArgumentsAndTheAssetCheck)
{
    SONDRAKE_REQUIRE_WX();
    const CurrentFolderGuard restore;
    const WorkingFolder first;
    const WorkingFolder empty(false);
    {
        SCOPED_TRACE("--ad X Y: the last folder wins");
        const std::vector<std::string> arguments = {"--ad", first.Path(), empty.Path()};
        App().ParseLaunchArguments(arguments);
        EXPECT_EQ(App().GetWorkingFolder(), empty.Path());
        App().EnterWorkingFolder();
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(empty.Path()));
        try {
            App().CheckAssets();
            ADD_FAILURE() << "a folder without assets passed the check";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Failed to locate Sondrake assets. Please ensure the software has been correctly installed.\n"
                      "The folder looked for: \"" +
                          (std::filesystem::canonical(empty.Path()) / "assets").string() + "\"");
        }
    }
    {
        const std::vector<std::string> arguments = {"--ad", first.Path()};
        App().ParseLaunchArguments(arguments);
        App().EnterWorkingFolder();
        EXPECT_NO_THROW(App().CheckAssets());
    }
}

// A start on an installation that lacks a folder of its own ends without
// a main frame, with an error box that names the folder looked for (no
// source file of the program), the same line in the log, the exit function
// called with a status of its own, and no crash report.
TEST(SondrakeAppStart, AnInstallationWithoutAFolderEndsTheStartNamingIt)
{
    SONDRAKE_REQUIRE_WX();
    const std::vector<std::string> savedArguments = sondrake::test::LaunchArguments();
    const std::string crash = std::string(qel::fs::GetDataDirectory()) + "/crash.txt";
    static int exitStatus = -1;
    struct Case {
        const char* name;
        bool assets;
        const char* removed;
        const char* project; // given after the folder, without --p
        std::string begins;
        std::string message; // after the working folder's full path
    };
    const std::string hint =
        "\".\nThe working folder comes after --ad and the projects after --p: --ad <folder> --p project.sdx";
    const std::vector<Case> cases = {
        {"no calibration", true, "calibration", nullptr, "Failed to locate",
         "/calibration\". Please ensure the software has been correctly installed."},
        {"no assets", false, nullptr, nullptr, "Failed to locate", "/assets\""},
        // The project became the working folder: the box says what the user
        // gave, not that the installation is broken.
        {"a project after --ad", true, nullptr, "project.sdx", "The path given to --ad is not a folder: ",
         "/project.sdx" + hint},
        {"a missing project after --ad", true, nullptr, "missing.sdx", "The folder given to --ad does not exist: ",
         "/missing.sdx" + hint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CurrentFolderGuard restore;
        const WorkingFolder working(c.assets);
        if (c.removed != nullptr)
            std::filesystem::remove(working / c.removed);
        if (c.project != nullptr && std::string(c.project) == "project.sdx")
            qel::fs::WriteFile(working / c.project, "not a folder");
        const std::string folder = std::filesystem::canonical(working.Path()).string();
        std::filesystem::remove(crash);
        std::filesystem::remove(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
        qel::ApplicationServices services;
        DialogScript dialogs;
        dialogs.Answer(c.begins, wxID_OK);
        exitStatus = -1;
        App().SetExitFunction([](int status) { exitStatus = status; });
        App().UseServices(services);
        if (c.project != nullptr)
            sondrake::test::SetLaunchArguments(
                {SONDRAKE_PROGRAM, "-foo", "--ad", working.Path(), working / c.project});
        else
            sondrake::test::SetLaunchArguments({SONDRAKE_PROGRAM, "-foo", "--ad", working.Path()});
        const bool started = App().OnInit();
        const std::string log = LogText();
        sondrake::test::UndoProgramStart(savedArguments);

        EXPECT_FALSE(started);
        EXPECT_EQ(App().GetMainFrame(), nullptr);
        EXPECT_EQ(exitStatus, 1) << "the status of a start that could not go on";
        ASSERT_EQ(dialogs.Shown().size(), 1u);
        const ShownDialog& box = dialogs.Shown()[0];
        EXPECT_TRUE(box.message.starts_with(c.begins)) << box.message;
        EXPECT_TRUE(box.message.ends_with(folder + c.message)) << box.message;
        EXPECT_EQ(box.message.find("FILE:"), std::string::npos) << box.message;
        EXPECT_EQ(box.message.find(".cpp"), std::string::npos) << box.message;
        EXPECT_EQ(box.title, "Sondrake");
        EXPECT_TRUE(box.style & wxICON_ERROR);
        EXPECT_FALSE(std::filesystem::exists(crash)) << "a crash report was written";
        // The log is open before the working folder is looked for: every
        // one of these failures is in it.
        EXPECT_NE(log.find("Error: Sondrake cannot start: " + box.message), std::string::npos) << log;
        EXPECT_NE(log.find("Error: Unrecognized launch argument: -foo"), std::string::npos) << log;
    }
}

TEST(SondrakeAppStart, WhatsNewIsShownOnceAfterAnUpdate)
{
    SONDRAKE_REQUIRE_WX();
    const std::string changelog = std::string(qel::fs::GetDataDirectory()) + "/changelog";
    qel::fs::MakeDirectory(qel::fs::GetDataDirectory());
    qel::fs::WriteFile(changelog, "Sondrake 2025 Q4 r17\n\nYour version has been updated.\n");
    DialogScript dialogs;
    dialogs.Answer(qel::WhatsNewText(), wxID_OK);
    App().ShowWhatsNew();
    App().ShowWhatsNew();
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].message, qel::WhatsNewText());
    EXPECT_EQ(dialogs.Shown()[0].title, "Sondrake");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_INFORMATION);
    EXPECT_EQ(qel::fs::ReadFile(changelog), qel::WhatsNewText());
}

// A compensation file cut short: the start goes on to the main frame with
// the good table loaded, and one box (no crash report) names the cut file
// and why, once.
TEST(SondrakeAppStart, ADamagedCompensationFileIsSkippedAndNamedOnce)
{
    SONDRAKE_REQUIRE_WX();
    const CurrentFolderGuard restore;
    const WorkingFolder working;
    const std::string good = CorFile(1, 1, 2).Record(100e6, {1.0f}).Record(200e6, {3.0f}).Bytes();
    const std::string large = CorFile(2, 2, 3)
                                  .Record(100e6, {1, 2, 3, 4})
                                  .Record(200e6, {5, 6, 7, 8})
                                  .Record(300e6, {9, 10, 11, 12})
                                  .Bytes();
    qel::fs::WriteFile(working / "calibration/probe A.cor", good);
    qel::fs::WriteFile(working / "calibration/probe B.cor", large.substr(0, 60));
    qel::ApplicationServices services;
    DialogScript dialogs;
    // Undone on every way out, as the started-app fixture does.
    struct Undo {
        ~Undo()
        {
            App().ResetForNextStart();
            App().UseServices(qel::ApplicationServices::Get());
        }
    } const undo;
    ASSERT_NO_FATAL_FAILURE(sondrake::test::StartUpToMainFrame(working, services));
    EXPECT_TRUE(dialogs.Shown().empty()) << "no box before the main frame";
    ASSERT_NE(App().GetMainFrame(), nullptr);
    ASSERT_NE(App().FindCompensation("probe A"), nullptr);
    EXPECT_FLOAT_EQ(App().FindCompensation("probe A")->Interpolate(150e6, 0, 0), 2.0f);
    EXPECT_EQ(App().GetCompensationTables().size(), 1u);

    dialogs.Answer("compensation file", wxID_OK);
    App().ShowSkippedCompensationFiles();
    App().ShowSkippedCompensationFiles();
    const std::vector<ShownDialog> shown = dialogs.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "The compensation file \"calibration/probe B.cor\" could not be loaded and was "
                                "skipped:\nThe correction file was corrupted.");
    EXPECT_EQ(shown[0].title, "Sondrake");
    EXPECT_TRUE(shown[0].style & wxICON_WARNING);
}

TEST(SondrakeAppSettings, RecentProjectsAndTheVisaVendorReachTheirFiles)
{
    SONDRAKE_REQUIRE_WX();
    const std::string folder(qel::fs::GetDataDirectory());
    qel::fs::MakeDirectory(folder);
    // From an empty list, whatever earlier tests of this process opened.
    std::filesystem::remove(folder + "/recent");
    qel::RecentFiles::Process().Load(folder + "/recent");
    qel::SondrakeApp::AddRecentFile(wxFileName(wxString::FromUTF8("/projects/Board Ü.sdx")));
    qel::SondrakeApp::AddRecentFile(wxFileName(wxString::FromUTF8("/projects/second.sdx")));
    qel::SondrakeApp::AddRecentFile(wxFileName(wxString::FromUTF8("/projects/x/../Board Ü.sdx")));
    EXPECT_EQ(qel::fs::ReadFile(folder + "/recent"), "/projects/x/../Board Ü.sdx\n/projects/second.sdx");
    const std::vector<wxFileName> recent = qel::SondrakeApp::GetRecentFiles();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1].GetFullName(), "second.sdx");

    qel::SondrakeApp::SetVisaVendor("nivisa64");
    EXPECT_EQ(qel::fs::ReadFile(folder + "/visapref"), "nivisa64");
}

TEST(SondrakeAppStart, TheSplashShowsOnlyWhenItsPictureLoads)
{
    SONDRAKE_REQUIRE_WX();
    const CurrentFolderGuard restore;
    const auto splashes = [] {
        int count = 0;
        for (wxWindow* window : wxTopLevelWindows)
            count += dynamic_cast<wxSplashScreen*>(window) != nullptr && !window->IsBeingDeleted() ? 1 : 0;
        return count;
    };
    const WorkingFolder without(false);
    std::filesystem::create_directories(without / "assets/textures");
    std::filesystem::current_path(without.Path());
    App().ShowSplash();
    EXPECT_EQ(splashes(), 0);

    const WorkingFolder with;
    std::filesystem::current_path(with.Path());
    App().ShowSplash();
    ASSERT_EQ(splashes(), 1);
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* splash = dynamic_cast<wxSplashScreen*>(window)) {
            EXPECT_EQ(splash->GetTimeout(), 6000);
            EXPECT_EQ(splash->GetSplashStyle(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT);
            splash->Destroy();
        }
    sondrake::test::PumpUntil([&] { return splashes() == 0; });
}

// The main window is shown some seconds before the splash closes itself:
// the splash stays above it the whole time, also when the main window is
// raised, without taking the focus from it; once closed it is gone and
// stands above nothing.
TEST(SondrakeAppStart, TheSplashStaysAboveTheMainWindowUntilItCloses)
{
    SONDRAKE_REQUIRE_WX();
    if (!sondrake::test::HasWindowManager())
        GTEST_SKIP() << "the stacking order is the window manager's: run under scripts/desktop.sh";
    const CurrentFolderGuard restore;
    const WorkingFolder with;
    std::filesystem::current_path(with.Path());
    App().ShowSplash();
    wxWeakRef<wxSplashScreen> splash;
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* found = dynamic_cast<wxSplashScreen*>(window); found != nullptr && !found->IsBeingDeleted())
            splash = found;
    ASSERT_TRUE(splash);
    const unsigned long splashWindow = sondrake::test::XWindowOf(*splash);
    // In the main frame's place: a normal frame shown after the splash.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main window", wxDefaultPosition, wxSize(900, 700));
    frame->Show();
    const auto position = [](unsigned long window) {
        const std::vector<unsigned long> stacked = sondrake::test::StackedWindows();
        return std::ranges::find(stacked, window) - stacked.begin();
    };
    const auto stacked = [&](unsigned long window) {
        return position(window) < static_cast<long>(sondrake::test::StackedWindows().size());
    };
    const unsigned long frameWindow = [&] {
        unsigned long window = 0;
        PumpUntil([&] { return (window = sondrake::test::XWindowOf(*frame)) != 0; }, 10s);
        return window;
    }();
    ASSERT_NE(frameWindow, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !splash || (stacked(splashWindow) && stacked(frameWindow)); }, 10s));
    ASSERT_TRUE(splash) << "the splash closed before the frame was on the screen: the machine is too slow for "
                           "this test";
    EXPECT_TRUE(PumpUntil([&] { return sondrake::test::ActiveWindow() == frameWindow; }, 10s))
        << "the main window never got the focus";

    // Until it closes, however often the main window is raised.
    int looks = 0;
    int below = 0;
    while (splash && !splash->IsBeingDeleted()) {
        frame->Raise();
        PumpUntil([] { return false; }, 50ms);
        if (!splash || splash->IsBeingDeleted() || !stacked(splashWindow))
            break;
        ++looks;
        if (position(splashWindow) < position(frameWindow))
            ++below;
    }
    EXPECT_GT(looks, 0);
    EXPECT_EQ(below, 0) << "of " << looks << " looks the splash was below the main window";
    EXPECT_NE(sondrake::test::ActiveWindow(), splashWindow) << "the splash took the focus";
    // It closes itself after its six seconds and leaves nothing above.
    EXPECT_TRUE(PumpUntil([&] { return !splash && !stacked(splashWindow); }, 15s));
    sondrake::test::DestroyTopLevel(frame);
}

// The program started up to its main frame in a working folder of the
// test's own, undone afterwards.
class StartedApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        ASSERT_NO_FATAL_FAILURE(sondrake::test::StartUpToMainFrame(working_, services_));
    }

    void TearDown() override
    {
        if (!sondrake::test::WxTestEnvironment::Available())
            return;
        App().ResetForNextStart();
        App().UseServices(qel::ApplicationServices::Get());
    }

    const CurrentFolderGuard restore_;
    const WorkingFolder working_;
    qel::ApplicationServices services_;
};

TEST_F(StartedApp, ScanNodesInheritTheRootsArmDefaultsFromTheRegisteredFamily)
{
    // A Magician on its fake at the far end of a pty: the started program
    // tells its family from the registry, so a node under the root takes
    // the root's arm default.
    sondrake::test::MagicianFake fake;
    using namespace std::chrono_literals;
    auto device = qel::RegisterDevice(std::make_shared<qel::DobotMagician>(
        fake.Port(), "/nonexistent-sys", qel::DobotMagician::Timing{500ms, 500ms, 1000ms, 20ms}));
    ASSERT_NE(device, nullptr);
    const std::string key = qel::MakeDeviceKey(*device);

    const auto root = std::make_shared<qel::RootNode>();
    qel::DobotMagicianParameters defaults;
    defaults.GetGrid().At(8, 9) = 60;
    root->GetScannerDefault(qel::RootNode::kDobotMagicianDefault).SetScannerParameters(&defaults);
    const auto node = std::make_shared<qel::SpatialNode>(root);
    root->AddChild(node);
    node->ScannerKey = key;
    const bool inherited = node->SetScanner({});
    qel::UnregisterDevice(key);

    ASSERT_TRUE(inherited);
    const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(node->GetScannerParameters());
    ASSERT_NE(arm, nullptr);
    EXPECT_EQ(arm->GetGrid().At(8, 9), 60);
}

TEST_F(StartedApp, SharedContextIsOpenGL43CoreAndTheEngineUsesTheMediumFont)
{
    ASSERT_TRUE(App().MakeCurrentOffScreen());
    GLint major = 0;
    GLint minor = 0;
    GLint profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 43) << major << "." << minor;
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);

    ASSERT_NE(App().GetDefaultFont(), nullptr);
    ASSERT_NE(App().GetSmallFont(), nullptr);
    ASSERT_NE(App().GetLargeFont(), nullptr);
    EXPECT_EQ(qel::Graphics::GetDefaultFont(), App().GetDefaultFont());
    // 12, 16 and 24 pixels at the start-up canvas's scale (1 under Xvfb).
    EXPECT_EQ(App().GetSmallFont()->GetSize(), 12.0f);
    EXPECT_EQ(App().GetDefaultFont()->GetSize(), 16.0f);
    EXPECT_EQ(App().GetLargeFont()->GetSize(), 24.0f);
    ASSERT_NE(App().GetBlockTexture(), nullptr);
    EXPECT_EQ(App().GetBlockTexture()->GetWidth(), 32);
    EXPECT_EQ(std::vector<int>(App().GetGLAttributeList(), App().GetGLAttributeList() + 11),
              (std::vector<int>{1, 21, 4, 22, 3, 4, 17, 0, 11, 16, 0}));
    // Every OpenGL window finds the application as its host.
    EXPECT_EQ(&qel::GetGraphicsHost(), static_cast<qel::IGraphicsHost*>(&App()));
    EXPECT_EQ(&qel::GetGraphicsHost().GetSharedGLContext(), &App().GetSharedGLContext());
}

TEST_F(StartedApp, AnOverlayThatFailsToLoadShowsItsErrorInABox)
{
    // A project holding a Gerber layer the reader refuses opens with the
    // layer as a placeholder and tells the user why, in one error box.
    DialogScript dialogs;
    dialogs.Answer("Gerber file failed to load", wxID_OK);
    const qel::GerberOverlay overlay(std::string("G04 \xff*\n%MOMM*%\nX\xff*\nM02*\n"));
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_THAT(dialogs.Messages().front(), ::testing::HasSubstr("line 3: a byte that is not ASCII (0xFF)"));
    EXPECT_EQ(overlay.GetTexture(), nullptr);
}

TEST_F(StartedApp, AReportThatCannotBeWrittenIsShownInABox)
{
    // A plain file where the reports folder should be: the document cannot
    // be written when the report lets it go.
    const std::string directory = qel::GetReportsDirectory();
    const std::string aside = directory + ".aside";
    const bool moved = qel::fs::IsDirectory(directory) && ::rename(directory.c_str(), aside.c_str()) == 0;
    qel::fs::WriteFile(directory, "not a folder");
    const auto writeReport = [] {
        qel::WordAutomation word;
        word.AddDocument();
        word.TypeText("lost");
    };
    DialogScript dialogs;
    dialogs.Answer("The report could not be written", wxID_OK);
    writeReport();
    const std::vector<ShownDialog> shown = dialogs.Shown();
    // After the run nobody is told but the log.
    App().ResetForNextStart();
    writeReport();
    const std::size_t afterReset = dialogs.Shown().size();
    ::unlink(directory.c_str());
    if (moved)
        ::rename(aside.c_str(), directory.c_str());

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Sondrake");
    EXPECT_THAT(shown[0].message, ::testing::StartsWith("The report could not be written: "));
    EXPECT_TRUE(shown[0].style & wxICON_ERROR);
    EXPECT_EQ(afterReset, 1u);
}

TEST_F(StartedApp, ToolbarHasItsThirteenToolsInOrderWithTheirTexts)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    wxToolBar* toolbar = frame.GetMainToolBar();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(toolbar->GetToolsCount(), 16u); // 13 tools and 3 separators

    struct Expected {
        int id;
        const char* label;
        const char* shortHelp;
        std::string_view longHelpStart;
    };
    const std::vector<Expected> tools = {
        {0, "New", "New project", "New project"},
        {1, "Open", "Open project", "Open project"},
        {2, "Save", "Save project", "Save project"},
        {-1, "", "", ""},
        {4, "Run", "Run selected node", "Run selected node: Starts a scan from the selected node"},
        {5, "Continuous", "Run selected node continuous", "Run selected node continuous: Starts a scan"},
        {6, "Stop", "Stop all scans", "Stop all scans"},
        {7, "Node", "Node properties", "Node properties: Opens the node properties page"},
        {-1, "", "", ""},
        {8, "Module", "New module node", "New module node: The module node is used for organization."},
        {9, "Spectral", "New spectral node", "New spectral node: Spectral node scans store"},
        {10, "Spatial", "New spatial node", "New spatial node: Spatial node scans store amplitude"},
        {11, "Combined", "New combined (spectral/spatial) node", "New combined node: Shows both"},
        {-1, "", "", ""},
        {13, "Report Generator", "New report generator node", "New report generator node: The report generator"},
        {14, "Comparison", "New comparison node", "New comparison node: Allows you to select two scans"},
    };
    for (std::size_t position = 0; position < tools.size(); ++position) {
        const Expected& expected = tools[position];
        const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(position));
        SCOPED_TRACE(position);
        ASSERT_NE(tool, nullptr);
        if (expected.id < 0) {
            EXPECT_TRUE(tool->IsSeparator());
            continue;
        }
        EXPECT_EQ(tool->GetId(), expected.id);
        EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
        EXPECT_EQ(tool->GetLabel(), expected.label);
        EXPECT_EQ(tool->GetShortHelp(), expected.shortHelp);
        EXPECT_TRUE(tool->GetLongHelp().ToStdString().starts_with(expected.longHelpStart)) << tool->GetLongHelp();
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << "its picture loaded from the assets";
    }
    EXPECT_EQ(frame.GetRunTool()->GetId(), 4);
    EXPECT_EQ(frame.GetContinuousTool()->GetId(), 5);
    EXPECT_EQ(frame.GetStopTool()->GetId(), 6);
    EXPECT_EQ(frame.GetTitle(), qel::GetVersionString());
}

TEST_F(StartedApp, TheTaskColumnDisablesWhatCannotActAndStopCancelsEveryTask)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    // No task queued, no project page: nothing to stop, nothing to run.
    ASSERT_TRUE(PumpUntil([&] {
        return !frame.GetStopTool()->IsEnabled() && !frame.GetRunTool()->IsEnabled() &&
               !frame.GetContinuousTool()->IsEnabled();
    }));
    EXPECT_TRUE(frame.GetMainToolBar()->GetToolEnabled(0));

    // Two tasks that would run for ever.
    class Endless final : public qel::Task {
    public:
        bool LockResources() override { return true; }
        bool ReleaseResources() override { return true; }
        bool Step() override
        {
            std::this_thread::sleep_for(2ms);
            return true;
        }
        void SaveScannerState() override {}
        void RestoreScannerState() override {}
        std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
        std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }
    };
    qel::TaskScheduler* scheduler = frame.GetTaskScheduler()->GetScheduler();
    ASSERT_NE(scheduler, nullptr);
    auto first = scheduler->AddTask(std::make_unique<Endless>(), nullptr, nullptr, "first", 0);
    auto second = scheduler->AddTask(std::make_unique<Endless>(), nullptr, nullptr, "second", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return frame.GetStopTool()->IsEnabled(); }));
    // The scheduler reported its queue to the column, which the panel heard.
    wxButton* emergency = frame.GetEmergencyStopPanel()->GetButton();
    EXPECT_TRUE(PumpUntil([&] { return emergency->GetBackgroundColour() == wxColour(255, 0, 0); }));

    wxCommandEvent stop(wxEVT_MENU, qel::MainFrame::kToolStop);
    stop.SetEventObject(frame.GetMainToolBar());
    frame.GetMainToolBar()->GetEventHandler()->ProcessEvent(stop);
    EXPECT_TRUE(PumpUntil([&] { return first->HasEnded() && second->HasEnded(); }));
    EXPECT_TRUE(PumpUntil([&] { return scheduler->GetEntries().empty() && !frame.GetStopTool()->IsEnabled(); }));
    EXPECT_TRUE(PumpUntil([&] { return emergency->GetBackgroundColour() == wxColour(255, 255, 255); }));
}

TEST_F(StartedApp, TheTaskColumnAnswersTheTasksRequestsAndShowsTheirMessages)
{
    // A task that asks the operator for the second pass of an interleaved
    // scan twice and meets an unreachable cell, then ends.
    class Asking final : public qel::Task {
    public:
        explicit Asking(std::vector<int>& answers) : answers_(answers) {}
        bool LockResources() override { return true; }
        bool ReleaseResources() override { return true; }
        bool Step() override
        {
            answers_.push_back(qel::RaiseTaskEvent(qel::TaskEvent::ShiftBoardPrompt));
            answers_.push_back(qel::RaiseTaskEvent(qel::TaskEvent::RotateProbePrompt));
            answers_.push_back(qel::RaiseTaskEvent(qel::TaskEvent::CellUnreachable));
            return false;
        }
        void SaveScannerState() override {}
        void RestoreScannerState() override {}
        std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
        std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

    private:
        std::vector<int>& answers_;
    };
    DialogScript dialogs;
    dialogs.Answer("Please move the DUT down by 1 cell", wxID_OK);
    dialogs.Answer("Please rotate the probe by 90\t\u00b0", wxID_CANCEL);
    dialogs.Answer("Some cells were skipped", wxID_OK);

    std::vector<int> answers;
    qel::TaskScheduler* scheduler = App().GetMainFrame()->GetTaskScheduler()->GetScheduler();
    ASSERT_NE(scheduler, nullptr);
    auto entry = scheduler->AddTask(std::make_unique<Asking>(answers), nullptr, nullptr, "asking", 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return entry->HasEnded() && dialogs.Shown().size() >= 3; }, 20s))
        << dialogs.Shown().size();

    EXPECT_EQ(answers, (std::vector<int>{0, 2, 0})); // OK goes on, Cancel ends, the skip is noted
    // (The core then reports that this task scanned nothing: a fourth box.)
    ASSERT_GE(dialogs.Shown().size(), 3u) << testing::PrintToString(dialogs.Messages());
    EXPECT_EQ(dialogs.Shown()[0].title, "User intervention required");
    EXPECT_EQ(dialogs.Shown()[0].message,
              "Interleaved Scan\n\nThe second part of the interleaved scan will now begin. Please move the DUT down "
              "by 1 cell and click \"OK\", or click \"Cancel\" to end the scan now.");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxCANCEL);
    EXPECT_EQ(dialogs.Shown()[1].title, "User intervention required");
    EXPECT_EQ(dialogs.Shown()[2].title, "Sondrake");
    EXPECT_EQ(dialogs.Shown()[2].message, "Some cells were skipped during this scan as they were unreachable.");
    EXPECT_TRUE(dialogs.Shown()[2].style & wxICON_EXCLAMATION);
}

TEST_F(StartedApp, RunFollowsTheSelectedNodeAndMessagesShowInTheirOrder)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    qel::TaskSchedulerWindow& column = *frame.GetTaskScheduler();
    const auto runTools = [&](bool enabled) {
        return frame.GetRunTool()->IsEnabled() == enabled && frame.GetContinuousTool()->IsEnabled() == enabled;
    };
    // Run and Continuous act exactly on a selected task node.
    std::shared_ptr<qel::Node> selected;
    column.SetSelectedNodeQuery([&] { return selected; });
    struct Case {
        std::shared_ptr<qel::Node> node;
        bool runnable;
    };
    const std::vector<Case> cases = {
        {std::make_shared<qel::SpatialNode>(), true},
        {nullptr, false},
        {std::make_shared<qel::SpectralNode>(), true},
        {std::make_shared<qel::RootNode>(), false},
        {std::make_shared<qel::CombinedNode>(), true},
        {std::make_shared<qel::ComparisonNode>(), false},
    };
    for (const Case& c : cases) {
        selected = c.node;
        EXPECT_TRUE(PumpUntil([&] { return runTools(c.runnable); })) << c.runnable;
    }
    EXPECT_FALSE(frame.GetStopTool()->IsEnabled()) << "nothing queued";
    column.SetSelectedNodeQuery({});
    EXPECT_TRUE(PumpUntil([&] { return runTools(false); }));

    // Three messages, each in its own box, in the order queued.
    DialogScript dialogs;
    dialogs.SetFallback(wxID_OK);
    qel::TaskScheduler* scheduler = column.GetScheduler();
    ASSERT_NE(scheduler, nullptr);
    for (const char* text : {"first message", "second message", "third message"})
        scheduler->PostMessage({text, "Sondrake", qel::TaskScheduler::MessageIcon::Exclamation});
    ASSERT_TRUE(PumpUntil([&] { return dialogs.Shown().size() >= 3; }));
    EXPECT_EQ(dialogs.Messages(), (std::vector<std::string>{"first message", "second message", "third message"}));
    for (const sondrake::test::ShownDialog& shown : dialogs.Shown()) {
        EXPECT_EQ(shown.title, "Sondrake");
        EXPECT_TRUE(shown.style & wxICON_EXCLAMATION);
    }
}

TEST_F(StartedApp, CancelOnTheSecondPassPromptEndsThatScanAndItsRowGoes)
{
    // A scan that asks before its second pass and stops when told so, as
    // the interleaved scanners do; it would otherwise run for ever.
    class Interleaved final : public qel::Task {
    public:
        bool LockResources() override { return true; }
        bool ReleaseResources() override { return true; }
        bool Step() override
        {
            std::this_thread::sleep_for(2ms);
            if (asked_)
                return true;
            asked_ = true;
            return qel::RaiseTaskEvent(qel::TaskEvent::ShiftBoardPrompt) != 2;
        }
        void SaveScannerState() override {}
        void RestoreScannerState() override {}
        std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
        std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

    private:
        bool asked_ = false;
    };
    qel::MainFrame& frame = *App().GetMainFrame();
    qel::TaskSchedulerWindow& column = *frame.GetTaskScheduler();
    // What the user has before him when asked. Looked at then, not polled
    // for: on a busy machine the whole scan (its row shown, the question
    // answered, its end and its row gone) can pass within one turn of the
    // test's event pump, and a poll for the row would wait for a row that
    // has come and gone.
    std::vector<std::string> rowsWhenAsked;
    bool stopWhenAsked = false;
    DialogScript dialogs;
    dialogs.Script("Please move the DUT down by 1 cell", [&](wxDialog&) {
        for (const qel::TaskWindow* row : column.GetRows())
            rowsWhenAsked.push_back(row->GetNameLabel()->GetLabelText().utf8_string());
        stopWhenAsked = frame.GetStopTool()->IsEnabled();
        return wxID_CANCEL;
    });
    dialogs.SetFallback(wxID_OK);
    auto entry = column.GetScheduler()->AddTask(std::make_unique<Interleaved>(), nullptr, nullptr, "interleaved", 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return entry->HasEnded(); }, 20s));
    ASSERT_FALSE(dialogs.Shown().empty());
    EXPECT_EQ(dialogs.Shown()[0].title, "User intervention required");
    EXPECT_EQ(dialogs.Shown()[0].answer, wxID_CANCEL);
    EXPECT_EQ(rowsWhenAsked, std::vector<std::string>{"interleaved"});
    EXPECT_TRUE(stopWhenAsked);
    entry.reset();
    EXPECT_TRUE(PumpUntil([&] { return column.GetRows().empty() && !frame.GetStopTool()->IsEnabled(); }));
}

// What the window manager shows while and after a box without a parent is
// up: the main frame and the box over it, never the hidden start-up frame.
TEST_F(StartedApp, NoTopLevelWindowButTheMainFrameIsShownAfterAParentlessBox)
{
    using sondrake::test::ManagedWindows;
    using sondrake::test::XWindowOf;
    if (!sondrake::test::HasWindowManager())
        GTEST_SKIP() << "needs a window manager (run under scripts/desktop.sh)";
    qel::MainFrame* frame = App().GetMainFrame();
    ASSERT_TRUE(PumpUntil([&] { return sondrake::test::IsOnScreen(*frame); }));
    const unsigned long main = XWindowOf(*frame);
    ASSERT_NE(main, 0u);
    const std::vector<unsigned long> onlyMain = {main};
    ASSERT_TRUE(PumpUntil([&] { return ManagedWindows() == onlyMain; })) << ManagedWindows().size();

    // The box is let show; once the manager has it, what it manages is
    // noted and the box answered as a person would.
    class LetShow final : public wxModalDialogHook {
    public:
        LetShow() { Register(); }
        ~LetShow() override { Unregister(); }
        wxDialog* box = nullptr;

    protected:
        int Enter(wxDialog* dialog) override
        {
            if (box == nullptr)
                box = dialog;
            return wxID_NONE;
        }
        void Exit(wxDialog*) override {}
    } hook;
    const auto respond = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
    ASSERT_NE(respond, nullptr);
    std::vector<unsigned long> whileShown;
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (hook.box == nullptr || hook.box->GetHandle() == nullptr)
            return;
        if (ManagedWindows().size() < 2 && ticks < 1000)
            return;
        whileShown = ManagedWindows();
        timer.Stop();
        constexpr int kGtkResponseOk = -5;
        respond(hook.box->GetHandle(), kGtkResponseOk);
    });
    timer.Start(10);
    App().SaveProject(nullptr, false); // "There is no project to save.", no parent given
    timer.Stop();

    ASSERT_EQ(whileShown.size(), 2u) << "the manager should show the main frame and the box";
    EXPECT_EQ(whileShown[0], main);
    EXPECT_EQ(sondrake::test::TransientFor(whileShown[1]), main) << "the box stands over the main frame";
    EXPECT_EQ(wxTheApp->GetTopWindow(), frame);
    EXPECT_TRUE(PumpUntil([&] { return ManagedWindows() == onlyMain; })) << ManagedWindows().size();
    for (wxWindow* window : wxTopLevelWindows) {
        if (window != frame) {
            EXPECT_FALSE(sondrake::test::IsShownByServer(XWindowOf(*window)))
                << "a top-level window besides the main frame is on the screen: \"" << window->GetLabel() << "\"";
        }
    }
}

TEST_F(StartedApp, FrameLayoutStatusBarAndHiddenEmergencyStop)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    EXPECT_EQ(frame.GetProjectsNotebook()->GetPageCount(), 0u);
    ASSERT_NE(frame.GetEmergencyStopPanel(), nullptr);
    EXPECT_FALSE(frame.GetEmergencyStopPanel()->IsShown());
    EXPECT_EQ(frame.GetEmergencyStopPanel()->GetButton()->GetLabel(), "EMERGENCY STOP");
    EXPECT_EQ(frame.GetEmergencyStopPanel()->GetButton()->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(frame.GetEmergencyStopPanel()->GetMinSize(), frame.FromDIP(wxSize(180, 30)));
    // 180 at least, wider where the theme's button labels need it.
    EXPECT_GE(frame.GetTaskScheduler()->GetMinSize().GetWidth(), frame.FromDIP(180));

    wxStatusBar* status = frame.GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_EQ(status->GetBackgroundColour(), wxColour(255, 128, 0, 255));
    frame.SetDeviceStatusText("Analyzer: Simulated · Scanner: Simulated");
    EXPECT_EQ(status->GetStatusText(0).ToStdString(wxConvUTF8), "Analyzer: Simulated · Scanner: Simulated");

    frame.ShowProjectArea(false);
    EXPECT_FALSE(frame.GetProjectsNotebook()->IsShown());
    EXPECT_FALSE(frame.GetTaskScheduler()->IsShown());
    frame.ShowProjectArea(true);
    EXPECT_TRUE(frame.GetProjectsNotebook()->IsShown());
}

// What the X server shows of the frame: the orange status bar with the
// status text, the toolbar's pictures. With SONDRAKE_SCREENSHOT_DIR set the
// picture is also written there as "mainframe.png" for a person to look at.
TEST_F(StartedApp, TheUserSeesTheOrangeStatusBarAndTheToolPictures)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    frame.SetDeviceStatusText("No devices connected");
    ASSERT_TRUE(PumpUntil([&] { return sondrake::test::IsOnScreen(frame); }));
    sondrake::test::PumpUntil([] { return false; }, 300ms); // let it paint

    const wxRect area = frame.GetScreenRect();
    wxScreenDC screen;
    wxBitmap bitmap(area.GetSize());
    {
        wxMemoryDC memory(bitmap);
        ASSERT_TRUE(memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y));
    }
    const wxImage shot = bitmap.ConvertToImage();
    if (const char* folder = std::getenv("SONDRAKE_SCREENSHOT_DIR"))
        shot.SaveFile(wxString::FromUTF8(folder) + "/mainframe.png", wxBITMAP_TYPE_PNG);

    const wxRect status = frame.GetStatusBar()->GetScreenRect();
    // Right of the text, half way down the bar.
    const int x = status.x - area.x + status.width * 3 / 4;
    const int y = status.y - area.y + status.height / 2;
    ASSERT_TRUE(x >= 0 && y >= 0 && x < shot.GetWidth() && y < shot.GetHeight());
    EXPECT_EQ((std::array<int, 3>{shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y)}),
              (std::array<int, 3>{255, 128, 0}));

    // The New tool's picture: its green plus sign is on screen.
    const wxRect tool = frame.GetMainToolBar()->GetScreenRect();
    int green = 0;
    for (int ty = tool.y - area.y; ty < tool.y - area.y + tool.height && ty < shot.GetHeight(); ++ty)
        for (int tx = tool.x - area.x; tx < tool.x - area.x + 48 && tx < shot.GetWidth(); ++tx)
            green += shot.GetGreen(tx, ty) > 130 && shot.GetRed(tx, ty) < 90 && shot.GetBlue(tx, ty) < 120 ? 1 : 0;
    EXPECT_GT(green, 10);
}

TEST_F(StartedApp, TheQueueCountColoursTheEmergencyStopAndTravelsOn)
{
    qel::MainFrame& frame = *App().GetMainFrame();
    wxButton* framePanel = frame.GetEmergencyStopPanel()->GetButton();
    std::vector<int> seenAfter;
    const auto record = [&](wxCommandEvent& event) {
        seenAfter.push_back(event.GetInt());
        event.Skip();
    };
    // Handlers bound later run first: a second panel made after the
    // recorder comes before it, and the recorder sees the event only when
    // that panel passed it on.
    wxTheApp->Bind(qel::EVT_TASK_QUEUE_CHANGED, record);
    auto* panel = new qel::EmergencyStopPanel(&frame, wxID_ANY);
    wxButton* button = panel->GetButton();

    // The scheduler tells the column from its own thread; the event goes
    // through the frame to the application.
    std::thread([&] { frame.GetTaskScheduler()->QueueCountChanged(1); }).join();
    ASSERT_TRUE(PumpUntil([&] { return button->GetBackgroundColour() == wxColour(255, 0, 0); }));
    EXPECT_EQ(button->GetForegroundColour(), wxColour(255, 255, 255));
    EXPECT_EQ(framePanel->GetBackgroundColour(), wxColour(255, 0, 0));

    std::thread([&] { frame.GetTaskScheduler()->QueueCountChanged(0); }).join();
    ASSERT_TRUE(PumpUntil([&] { return button->GetBackgroundColour() == wxColour(255, 255, 255); }));
    EXPECT_EQ(button->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(framePanel->GetForegroundColour(), wxColour(255, 0, 0));

    panel->Destroy();
    wxTheApp->Unbind(qel::EVT_TASK_QUEUE_CHANGED, record);
    EXPECT_EQ(seenAfter, (std::vector<int>{1, 0}));
}

// The I/O context's worker threads of this process, by their names.
int ContextWorkers()
{
    int workers = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        workers += name.starts_with("ASIO Context") ? 1 : 0;
    }
    return workers;
}

// A scanner that is always there, for the ends that must close it.
std::shared_ptr<sondrake::test::IdleScanner> MakeTable()
{
    return std::make_shared<sondrake::test::IdleScanner>(sondrake::test::ScannerIdentity{"Table", "Maker", "CLOSE1"});
}

int exitStatus = -1;

TEST_F(StartedApp, CloseEndsTheRunInOrderAndExitsWithStatusZero)
{
    ASSERT_TRUE(App().AcquireSingleInstance());
    App().BindCloseHandler();
    App().RegisterUserChoice();
    std::weak_ptr<qel::LegacyDevice> device = qel::RegisterDevice(MakeTable());
    ASSERT_FALSE(device.expired());
    ASSERT_EQ(ContextWorkers(), 4);

    exitStatus = -1;
    // The program's exit function ends the process; this one returns, and
    // the frame then destroys itself as a closed frame does.
    App().SetExitFunction([](int status) { exitStatus = status; });
    const wxWeakRef<qel::MainFrame> frame(App().GetMainFrame());
    frame->Close(false);

    EXPECT_EQ(exitStatus, 0);
    EXPECT_NE(LogText().find("Terminating Sondrake 2..."), std::string::npos);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTaskScheduler()->GetScheduler(), nullptr) << "the tasks were stopped";
    {
        // Once closing has begun, nobody is asked: no window, from any thread.
        DialogScript dialogs;
        const std::vector<std::string_view> choices = {"Yes", "No"};
        EXPECT_EQ(qel::AskUserChoice({"Late", "Still there?", choices}), qel::kUserChoiceCancelled);
        int fromWorker = 0;
        std::thread([&] { fromWorker = qel::AskUserChoice({"Late", "Still there?", choices}); }).join();
        EXPECT_EQ(fromWorker, qel::kUserChoiceCancelled);
        EXPECT_TRUE(dialogs.Shown().empty());
    }
    EXPECT_TRUE(device.expired()) << "the devices went before the I/O context";
    EXPECT_EQ(ContextWorkers(), 0);
    EXPECT_EQ(App().GetMainFrame(), nullptr);
    EXPECT_TRUE(sondrake::test::PumpUntil([&] { return !frame; }));
    // The instance mutexes are free for the next start.
    MutexHolder next(qel::SingleInstance::kRunningName);
    EXPECT_TRUE(next.Held());
    qel::Log("after the close"); // the log is closed
    EXPECT_EQ(LogText().find("after the close"), std::string::npos);
}

// A loopback listener that never accepts: its queue (backlog 0) is full
// with a connection of its own, so the kernel answers no further connect,
// which waits (SYN_SENT) until its caller gives up.
class UnacceptingListener final {
public:
    UnacceptingListener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0)
            throw std::runtime_error("the listener's queue could not be filled");
    }
    ~UnacceptingListener()
    {
        ::close(filler_);
        ::close(listener_);
    }
    UnacceptingListener(const UnacceptingListener&) = delete;
    UnacceptingListener& operator=(const UnacceptingListener&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // A connect to the listener waits for its answer.
    bool ConnectPending() const
    {
        std::ifstream table("/proc/self/net/tcp");
        std::string line;
        std::getline(table, line);
        const std::string port = fmt::format(":{:04X}", port_);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (remote.ends_with(port) && state == "02")
                return true;
        }
        return false;
    }

private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// Once in a while the program ended while the device loader still waited to
// connect the arm on the network, and the log went on after the end:
// "Terminating Sondrake 2..." and then "Failed to connect to device: (0)
// Dobot Magician E6 at 127.0.0.1:…". The end cancels the attempts under way
// and waits for them: nothing of the loader comes after that line, and the
// close does not wait out the arm's 30 s for a reply.
// The arm accepts the connection and stays silent (true), or its listener
// never accepts (false).
class PendingArmClose : public StartedApp, public ::testing::WithParamInterface<bool> {};

TEST_P(PendingArmClose, CancelsTheAttemptBeforeTheEnd)
{
    const bool accepts = GetParam();
    sondrake::test::E6Fake arm;
    arm.SetDashboardSilent(true);
    const UnacceptingListener unaccepting;
    const std::uint16_t port = accepts ? arm.DashboardPort() : unaccepting.Port();
    std::ofstream(std::string(qel::fs::GetDataDirectory()) + "/network")
        << "e6_address=127.0.0.1\ne6_dashboard_port=" << port << "\ne6_feedback_port=" << arm.FeedbackPort()
        << "\ndiscovery_address=127.0.0.1\ndiscovery_interfaces=127.0.0.1\n";
    ASSERT_TRUE(App().AcquireSingleInstance());
    App().BindCloseHandler();
    App().StartDeviceLoader();
    const auto pending = [&] {
        if (!accepts)
            return unaccepting.ConnectPending();
        const std::vector<std::string> commands = arm.Commands();
        return std::ranges::find(commands, "RequestControl()") != commands.end();
    };
    ASSERT_TRUE(PumpUntil(pending, 30s)) << "the loader never reached the arm";

    exitStatus = -1;
    App().SetExitFunction([](int status) { exitStatus = status; });
    const auto closing = std::chrono::steady_clock::now();
    const wxWeakRef<qel::MainFrame> frame(App().GetMainFrame());
    frame->Close(false);
    const auto took = std::chrono::steady_clock::now() - closing;

    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(App().GetDeviceLoader(), nullptr);
    const std::string log = LogText();
    const std::size_t end = log.find("Terminating Sondrake 2...");
    ASSERT_NE(end, std::string::npos) << log;
    for (const char* late : {"Failed to connect", "Connected to device", "Dobot"})
        EXPECT_EQ(log.find(late, end), std::string::npos) << late << " after the end:\n" << log;
    // Far below the arm's reply limit: the attempt was cancelled, not waited out.
    EXPECT_LT(took, 20s) << "the close waited for the arm";
    EXPECT_TRUE(PumpUntil([&] { return !frame; }));
}

INSTANTIATE_TEST_SUITE_P(StartedApp, PendingArmClose, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& arm) {
                             return arm.param ? std::string("SilentArm") : std::string("UnacceptedConnect");
                         });

// The started program with its close handler, status timer and signal
// handlers, and a saved project changed afterwards, whose file the signal
// tests check was never written again.
class SignalledApp : public StartedApp {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartedApp::SetUp());
        if (IsSkipped())
            return;
        ASSERT_TRUE(App().AcquireSingleInstance());
        App().BindCloseHandler();
        App().RegisterUserChoice();
        App().StartStatusTimer();
        qel::SondrakeApp::InstallTerminationSignals();
        device_ = qel::RegisterDevice(MakeTable());
        ASSERT_FALSE(device_.expired());

        auto* page = dynamic_cast<qel::ProjectPanel*>(App().NewProject());
        ASSERT_NE(page, nullptr);
        {
            DialogScript dialogs;
            dialogs.ChoosePath("Save Sondrake project...", path_);
            dialogs.Answer("Project saved successfully.", wxID_OK);
            App().SaveProject(page, true);
            const auto root = page->GetProject().GetRootNode();
            dialogs.Answer("Node Properties", wxID_OK);
            page->AddNewNode(root, std::make_shared<qel::SpatialNode>(root));
        }
        saved_ = qel::fs::ReadFile(path_);
        ASSERT_FALSE(saved_.empty());
        ASSERT_TRUE(page->GetProject().IsModified());
        exitStatus = -1;
        // The program's exit ends the process there; this one returns, and
        // the test takes the frame away afterwards.
        App().SetExitFunction([](int status) { exitStatus = status; });
    }

    void TearDown() override
    {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        StartedApp::TearDown();
    }

    const std::string path_ = working_ / "board.sdx";
    std::string saved_;
    std::weak_ptr<qel::LegacyDevice> device_;
};

// At logout the system sends SIGTERM and, when the program does not end,
// another one: the first asks as the close box does, the second ends the run
// in order while the save prompt is still open, and saves nothing.
TEST_F(SignalledApp, ASecondTerminationSignalEndsAModifiedProjectInOrderWithoutSaving)
{
    const std::string& path = path_;
    const std::string& saved = saved_;
    const std::weak_ptr<qel::LegacyDevice>& device = device_;

    const wxWeakRef<qel::MainFrame> frame(App().GetMainFrame());
    DialogScript dialogs;
    bool endedWhileAsking = false;
    dialogs.Script("Save your changes to this project?", [&](wxDialog&) {
        ::kill(::getpid(), SIGTERM);
        endedWhileAsking = PumpUntil([] { return exitStatus != -1; }, 10s);
        return wxID_CANCEL;
    });
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(PumpUntil([] { return exitStatus != -1; }, 10s)) << "the first signal never asked or ended";

    EXPECT_TRUE(endedWhileAsking) << "the second signal waited for the prompt";
    EXPECT_EQ(exitStatus, 128 + SIGTERM);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"Save your changes to this project?"});
    const std::string log = LogText();
    EXPECT_NE(log.find("A second termination signal (15): ending without saving."), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating Sondrake 2..."), std::string::npos) << log;
    EXPECT_EQ(qel::fs::ReadFile(path), saved) << "nothing was written";
    EXPECT_TRUE(device.expired()) << "the devices were closed";
    EXPECT_EQ(App().GetMainFrame(), nullptr);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_EQ(frame->GetTaskScheduler()->GetScheduler(), nullptr) << "the scans were stopped";
    sondrake::test::DestroyTopLevel(frame);
}

// The user who cancels the save question works on: the next single Ctrl+C
// or SIGTERM asks again instead of ending at once, as often as the user
// cancels; only a signal while the question is open ends the run.
TEST_F(SignalledApp, ACancelledCloseIsForgottenAndTheNextSignalAsksAgain)
{
    const wxWeakRef<qel::MainFrame> frame(App().GetMainFrame());
    DialogScript dialogs;
    int asked = 0;
    bool endedWhileAsking = false;
    dialogs.Script("Save your changes to this project?", [&](wxDialog&) {
        if (++asked < 3)
            return wxID_CANCEL;
        ::kill(::getpid(), SIGINT);
        endedWhileAsking = PumpUntil([] { return exitStatus != -1; }, 10s);
        return wxID_CANCEL;
    });
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ::kill(::getpid(), round == 1 ? SIGINT : SIGTERM);
        ASSERT_TRUE(PumpUntil([&] { return asked == round || exitStatus != -1; }, 10s)) << "the signal did nothing";
        EXPECT_EQ(asked, round);
        ASSERT_EQ(exitStatus, -1) << "the signal after a cancelled close ended the run";
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->IsShown());
        EXPECT_EQ(App().GetMainFrame(), frame.get());
    }
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(PumpUntil([] { return exitStatus != -1; }, 10s)) << "the third signal never asked or ended";

    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(endedWhileAsking) << "the signal during the question waited for it";
    EXPECT_EQ(exitStatus, 128 + SIGINT);
    const std::string log = LogText();
    EXPECT_NE(log.find("A second termination signal (2): ending without saving."), std::string::npos) << log;
    EXPECT_EQ(qel::fs::ReadFile(path_), saved_) << "nothing was written";
    EXPECT_TRUE(device_.expired()) << "the devices were closed";
    EXPECT_EQ(App().GetMainFrame(), nullptr);
    ASSERT_TRUE(frame);
    sondrake::test::DestroyTopLevel(frame);
}

// What the user and the log get when an exception ends the program. Each
// case runs in a child, which the crash report ends with the abort signal.
class ExceptionHooksDeathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        GTEST_FLAG_SET(death_test_style, "fast");
        qel::ApplicationServices::StartLog();
    }
    void TearDown() override { qel::CloseLog(); }
};

TEST_F(ExceptionHooksDeathTest, AnExceptionThatLeavesTheStartIsLoggedAsFatalWithACrashReport)
{
    struct Case {
        std::function<void()> raise;
        std::string logged;
    };
    const int line = __LINE__ + 2;
    const std::vector<Case> cases = {
        {[] { throw qel::Error("broken step"); },
         "FATAL: An error occured:\n\"(" + std::to_string(line) + ") broken step\"\nFILE: " + __FILE__ + "\nLINE: " +
             std::to_string(line)},
        {[] { throw std::runtime_error("The correction file was corrupted."); },
         "FATAL: An error occured:\n\"The correction file was corrupted.\""},
        {[] { throw 42; }, "FATAL: An error occured:\n\"Unknown exception\""},
    };
    const std::string crash = std::string(qel::fs::GetDataDirectory()) + "/crash.txt";
    // The cause is shown too: before the log opens it is the user's only
    // way to learn it. The child says what its box showed on stderr.
    DialogScript dialogs;
    dialogs.Script("An error occured:", [](wxDialog& dialog) {
        const auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
        std::fprintf(stderr, "BOX[%s]\n", box != nullptr ? box->GetMessage().utf8_string().c_str() : "");
        return wxID_OK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::filesystem::remove(crash);
        EXPECT_DEATH(
            {
                try {
                    c.raise();
                } catch (...) {
                    App().OnUnhandledException();
                }
            },
            "BOX\\[An error occured:(.|\n)*A fatal error occurred and the program must exit.");
        EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
        EXPECT_TRUE(std::filesystem::exists(crash));
    }
}

TEST_F(ExceptionHooksDeathTest, AnExceptionFromAHandlerIsShownThenReported)
{
    DialogScript dialogs;
    // The child cannot hand its record back: the box says what it showed on
    // the error stream, which the death test reads.
    dialogs.Script("An error occured:", [](wxDialog& dialog) {
        const auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog);
        std::fprintf(stderr, "BOX[%s|%s]\n", box != nullptr ? box->GetMessage().utf8_string().c_str() : "",
                     dialog.GetTitle().utf8_string().c_str());
        return wxID_OK;
    });
    EXPECT_DEATH(
        {
            try {
                throw std::runtime_error("The selected scanner is not connected to the system.");
            } catch (...) {
                App().OnExceptionInMainLoop();
            }
        },
        "BOX\\[An error occured:\n"
        "The selected scanner is not connected to the system.\\|Sondrake\\]"
        "(.|\n)*A fatal error occurred and the program must exit.");
}

} // namespace

namespace {

TEST_F(StartedApp, TheLoaderFindsTheSimulatedPairAndTheStatusLineNamesThem)
{
    const std::vector<std::string> debug = {"--d"};
    App().ParseLaunchArguments(debug);
    App().StartDeviceLoader();
    App().StartStatusTimer();
    ASSERT_NE(App().GetDeviceLoader(), nullptr);
    const auto statusText = [] { return App().GetMainFrame()->GetStatusBar()->GetStatusText(0).utf8_string(); };
    EXPECT_TRUE(PumpUntil(
        [&] { return statusText() == "Connected scanners : [NullScanner]; Connected analyzers : [NullAnalyzer]"; },
        30s))
        << statusText();
    App().StopDeviceLoader();
    EXPECT_EQ(App().GetDeviceLoader(), nullptr);
    // Gone from the registry: the line says so when forced.
    for (const auto& device : qel::RegisteredDevices())
        qel::UnregisterDevice(qel::MakeDeviceKey(*device));
    App().RefreshDeviceStatus(true);
    EXPECT_EQ(statusText(), "Connected scanners : None; Connected analyzers : None");
}

} // namespace
