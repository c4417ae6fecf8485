// Every dialog of the program opened as the first dialog of a run: the
// program started from its own start-up, and the dialog opened as its
// command opens it, in a process of its own for each dialog (what wx learns
// of the window manager's frame from the first dialog it shows stays for the
// process). The X server must show it at the size it was laid out at: a
// dialog that cannot be resized maps at the size its client area requests,
// and a first dialog whose request was never set maps as a 1 x 1 dot that
// holds the whole program modal. Run on the shared desktop and, registered
// beside it, on a netbook's 1024 x 600 screen under openbox.
#include "AppTestSupport.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Project.hpp"
#include "GUI/DialogOwner.hpp"
#include "GUI/MainFrame.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/Overlay/CameraImportDialog.hpp"
#include "GUI/Overlay/OverlayDesignDialog.hpp"
#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "GUI/SCPI/FeatureSetDialog.hpp"
#include "GUI/SCPI/NewFeatureSetDialog.hpp"
#include "GUI/ScreenPresence.hpp"
#include "GUI/UserChoiceDialog.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;

constexpr const char* kCaseVariable = "SONDRAKE_FIRST_DIALOG";
constexpr const char* kFigurePrefix = "first dialog: ";

// How each dialog is opened in the started program: as its command opens
// it (a menu item, a tool), or, for one that only another dialog opens, made
// as that dialog makes it with the owner it would have. Returns once the
// dialog has ended.
struct DialogCase {
    const char* name;
    // Its window's title, or a message box's text.
    const char* key;
    std::function<void(qel::MainFrame& frame)> open;
};

void MenuCommand(qel::MainFrame& frame, wxMenu* (qel::MainMenuBar::*menu)() const, int id)
{
    auto* bar = dynamic_cast<qel::MainMenuBar*>(frame.GetMenuBar());
    ASSERT_NE(bar, nullptr);
    // As GTK's activation of the item sends it.
    (bar->*menu)()->SendEvent(id);
}

void ToolCommand(qel::MainFrame& frame, int id)
{
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(frame.GetMainToolBar());
    frame.GetMainToolBar()->ProcessWindowEvent(event);
}

const std::vector<DialogCase>& Cases()
{
    static const std::vector<DialogCase> cases = {
        {"VisaAddresses", "Add VISA address manually",
         [](qel::MainFrame& frame) {
             MenuCommand(frame, &qel::MainMenuBar::GetInstrumentMenu, qel::MainMenuBar::kAddVisaAddress);
         }},
        {"FeatureSets", "SCPI Feature Sets",
         [](qel::MainFrame& frame) {
             MenuCommand(frame, &qel::MainMenuBar::GetInstrumentMenu, qel::MainMenuBar::kFeatureDiscovery);
         }},
        {"About", "About Sondrake",
         [](qel::MainFrame& frame) { MenuCommand(frame, &qel::MainMenuBar::GetHelpMenu, qel::MainMenuBar::kAbout); }},
        {"NodeProperties", "Node Properties",
         [](qel::MainFrame& frame) { ToolCommand(frame, qel::MainFrame::kToolSpatial); }},
        {"NewFeatureSet", "New Feature Set...",
         [](qel::MainFrame& frame) {
             qel::NewFeatureSetDialog dialog(qel::DialogOwner(&frame));
             dialog.ShowModal();
         }},
        {"FeatureSet", "Feature Set",
         [](qel::MainFrame& frame) {
             qel::VynFeatureSet set;
             qel::FeatureSetDialog dialog(qel::DialogOwner(&frame), &set);
             dialog.ShowModal();
         }},
        {"Discovery", "Feature Discovery",
         [](qel::MainFrame&) {
             // Its progress is not looked at while it stands here.
             qel::DiscoveryDialog::Options options;
             options.poll = std::chrono::hours(1);
             qel::DiscoveryDialog dialog("TCPIP0::127.0.0.1::inst0::INSTR", std::move(options));
             dialog.ShowModal();
         }},
        {"UserChoice", "A question of a scan",
         [](qel::MainFrame&) {
             const std::vector<std::string_view> choices = {"Retry", "Skip", "Stop"};
             qel::UserChoiceDialog dialog(qel::DialogOwner(),
                                          {"A question of a scan", "The analyzer did not answer.", choices});
             dialog.ShowModal();
         }},
        {"CameraSnapshot", "Take camera snapshot...",
         [](qel::MainFrame& frame) {
             qel::CameraImportDialog dialog(qel::DialogOwner(&frame));
             dialog.ShowModal();
         }},
        {"Overlay", "Overlay",
         [](qel::MainFrame& frame) {
             qel::Project project;
             qel::ScannerNodeProperties properties;
             qel::OverlayDesignDialog dialog(qel::DialogOwner(&frame), project, properties, nullptr, nullptr);
             dialog.ShowModal();
         }},
        {"AddressEntry", "Add VISA address manually...",
         [](qel::MainFrame& frame) {
             wxTextEntryDialog entry(qel::DialogOwner(&frame), "Enter a VISA address:", "Add VISA address manually...",
                                     wxEmptyString, wxOK | wxCANCEL | wxCENTRE);
             entry.ShowModal();
         }},
        {"MessageBox", "There is no project to save.",
         [](qel::MainFrame& frame) { MenuCommand(frame, &qel::MainMenuBar::GetFileMenu, qel::MainMenuBar::kSave); }},
        {"OpenChooser", "Open Sondrake project...",
         [](qel::MainFrame& frame) { MenuCommand(frame, &qel::MainMenuBar::GetFileMenu, qel::MainMenuBar::kOpen); }},
    };
    return cases;
}

// GTK's calls for the sizes it gave a top-level window, found in the
// running process (the test build has no GTK development files).
struct GtkSizes {
    void* (*widgetWindow)(void*) = nullptr;
    int (*allocatedWidth)(void*) = nullptr;
    int (*allocatedHeight)(void*) = nullptr;
    void (*preferredWidth)(void*, int*, int*) = nullptr;
    void (*heightForWidth)(void*, int, int*, int*) = nullptr;
    int (*scale)(void*) = nullptr;
    void (*response)(void*, int) = nullptr;

    static const GtkSizes& Get()
    {
        static const GtkSizes sizes = [] {
            GtkSizes found;
            found.widgetWindow = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
            found.allocatedWidth =
                reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
            found.allocatedHeight =
                reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
            found.preferredWidth =
                reinterpret_cast<void (*)(void*, int*, int*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_preferred_width"));
            found.heightForWidth = reinterpret_cast<void (*)(void*, int, int*, int*)>(
                ::dlsym(RTLD_DEFAULT, "gtk_widget_get_preferred_height_for_width"));
            found.scale = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_scale_factor"));
            found.response = reinterpret_cast<void (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            return found;
        }();
        return sizes;
    }
    bool Usable() const noexcept
    {
        return widgetWindow && allocatedWidth && allocatedHeight && preferredWidth && heightForWidth && scale &&
               response;
    }
};

// What the X server shows of a window: its size (device pixels) and the
// least and largest size its WM_NORMAL_HINTS allow (0 where not given).
struct ServerView {
    bool viewable = false;
    wxSize size;
    wxSize least;
    wxSize largest;
};

ServerView ViewOf(unsigned long window)
{
    ServerView view;
    Display* display = ::XOpenDisplay(nullptr);
    if (display == nullptr || window == 0) {
        if (display != nullptr)
            ::XCloseDisplay(display);
        return view;
    }
    XWindowAttributes attributes;
    if (::XGetWindowAttributes(display, window, &attributes) != 0) {
        view.viewable = attributes.map_state == IsViewable;
        view.size = wxSize(attributes.width, attributes.height);
    }
    XSizeHints hints{};
    long supplied = 0;
    if (::XGetWMNormalHints(display, window, &hints, &supplied) != 0) {
        if ((hints.flags & PMinSize) != 0)
            view.least = wxSize(hints.min_width, hints.min_height);
        if ((hints.flags & PMaxSize) != 0)
            view.largest = wxSize(hints.max_width, hints.max_height);
    }
    ::XCloseDisplay(display);
    return view;
}

std::string Text(wxSize size)
{
    return std::to_string(size.x) + "x" + std::to_string(size.y);
}

// The first dialog of the process, watched from the moment its ShowModal
// begins: it is let show, and once the X server shows it, its mapped size
// and size hints are noted; the watch then waits until it stands laid out
// (the server's size is GTK's, and a dialog of ours has the room its sizer
// asks for and the client size it was given) or the limit passes, notes
// that, and closes it as the user's Escape would.
class FirstDialogWatch final : public wxModalDialogHook {
public:
    explicit FirstDialogWatch(std::string key) : key_(std::move(key)) { Register(); }
    ~FirstDialogWatch() override { Unregister(); }
    FirstDialogWatch(const FirstDialogWatch&) = delete;
    FirstDialogWatch& operator=(const FirstDialogWatch&) = delete;

    // From here on the next dialog is the one watched.
    void Arm() noexcept { armed_ = true; }
    bool Seen() const noexcept { return seen_; }
    bool Done() const noexcept { return done_; }
    bool Matched() const noexcept { return matched_; }
    bool LaidOut() const noexcept { return laidOut_; }
    const std::string& Figure() const noexcept { return figure_; }
    const std::string& Failure() const noexcept { return failure_; }
    const std::vector<std::string>& Others() const noexcept { return others_; }
    const std::vector<std::string>& Before() const noexcept { return before_; }

protected:
    int Enter(wxDialog* dialog) override
    {
        // A native chooser's ShowModal comes here twice.
        if (dialog == nullptr || dialog == dialog_)
            return wxID_NONE;
        // A box of the start-up would have been the first dialog: noted,
        // and answered unseen.
        if (!armed_) {
            before_.push_back(dialog->GetTitle().utf8_string());
            return wxID_CANCEL;
        }
        // Whatever the first dialog opens is answered unseen: no box waits
        // for a person.
        if (seen_) {
            others_.push_back(dialog->GetTitle().utf8_string());
            return wxID_CANCEL;
        }
        seen_ = true;
        dialog_ = dialog;
        native_ = dynamic_cast<wxMessageDialog*>(dialog) != nullptr || dynamic_cast<wxFileDialog*>(dialog) != nullptr;
        std::string title = dialog->GetTitle().utf8_string();
        std::string message;
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            message = box->GetMessage().utf8_string();
        else if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog))
            message = chooser->GetMessage().utf8_string();
        matched_ = title == key_ || message == key_;
        // What a dialog of ours was laid out at before it showed (the
        // toolkit makes its own inside ShowModal).
        if (!native_) {
            given_ = dialog->GetClientSize();
            if (dialog->GetSizer() != nullptr)
                sizerLeast_ = dialog->GetSizer()->GetMinSize();
        }
        since_ = std::chrono::steady_clock::now();
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Look(); });
        timer_.Start(10);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

private:
    void Look()
    {
        const GtkSizes& gtk = GtkSizes::Get();
        void* widget = dialog_->GetHandle();
        void* gdkWindow = widget != nullptr ? gtk.widgetWindow(widget) : nullptr;
        const unsigned long window = gdkWindow != nullptr ? sondrake::test::XWindowOf(*dialog_) : 0;
        const ServerView view = ViewOf(window);
        const bool late = std::chrono::steady_clock::now() - since_ > sondrake::test::Scaled(20s);
        if (!view.viewable && !late)
            return;
        if (!view.viewable) {
            Finish("it never reached the screen");
            return;
        }
        if (!mapped_) {
            mapped_ = true;
            firstView_ = view;
        }
        const int scale = std::max(1, gtk.scale(gdkWindow));
        const wxSize allocated(gtk.allocatedWidth(widget), gtk.allocatedHeight(widget));
        // The least room GTK's content needs: its least width, and the
        // least height at the width it got (a wrapped text is taller when
        // narrower).
        int leastWidth = 0;
        int naturalWidth = 0;
        int leastHeight = 0;
        int naturalHeight = 0;
        gtk.preferredWidth(widget, &leastWidth, &naturalWidth);
        gtk.heightForWidth(widget, allocated.x, &leastHeight, &naturalHeight);
        const wxSize least(leastWidth, leastHeight);
        const bool serverIsGtk = view.size == allocated * scale;
        bool whole = serverIsGtk && allocated.x >= least.x && allocated.y >= least.y;
        if (!native_) {
            // A dialog of ours: GTK's window is its client area, at the size
            // it was given and with the room its sizer asks for.
            whole = whole && qel::IsLaidOutOnScreen(*dialog_) && allocated == given_;
        }
        if (!whole && !late)
            return;
        laidOut_ = whole;
        std::ostringstream figure;
        figure << "mapped at " << Text(firstView_.size) << " (hints least " << Text(firstView_.least) << ", largest "
               << Text(firstView_.largest) << "), then " << Text(view.size) << "; laid out at " << Text(native_ ? allocated : given_)
               << " (sizer " << Text(sizerLeast_) << ", GTK least " << Text(least) << ")";
        figure_ = figure.str();
        Finish(whole ? "" : "it did not stand laid out within 20 s");
    }

    void Finish(std::string failure)
    {
        timer_.Stop();
        failure_ = std::move(failure);
        done_ = true;
        if (native_) {
            constexpr int kGtkResponseCancel = -6;
            if (dialog_->GetHandle() != nullptr)
                GtkSizes::Get().response(dialog_->GetHandle(), kGtkResponseCancel);
        } else if (dialog_->IsModal()) {
            dialog_->EndModal(wxID_CANCEL);
        }
    }

    std::string key_;
    bool armed_ = false;
    bool seen_ = false;
    bool matched_ = false;
    bool native_ = false;
    bool mapped_ = false;
    bool laidOut_ = false;
    bool done_ = false;
    wxDialog* dialog_ = nullptr;
    wxSize given_;
    wxSize sizerLeast_;
    ServerView firstView_;
    std::chrono::steady_clock::time_point since_;
    wxTimer timer_;
    std::string figure_;
    std::string failure_;
    std::vector<std::string> others_;
    std::vector<std::string> before_;
};

// The program started in this process as a user starts it (the simulated
// devices, the what's-new text seen already, so that no box comes first),
// then one dialog opened, the one the environment names. Run by the test
// below, once per dialog, each in a process of its own.
class FirstDialogInThisProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        if (!sondrake::test::HasWindowManager())
            GTEST_SKIP() << "the manager's frame is what matters: run under scripts/desktop.sh";
        ASSERT_TRUE(GtkSizes::Get().Usable());
        startUndo_.Save();
    }

    const sondrake::test::CurrentFolderGuard restore_;
    const sondrake::test::WorkingFolder working_;
    qel::ApplicationServices services_;
    sondrake::test::ProgramStartUndo startUndo_;
};

TEST_F(FirstDialogInThisProcess, DISABLED_MapsAtItsLaidOutSize)
{
    const char* name = std::getenv(kCaseVariable);
    ASSERT_NE(name, nullptr) << "run by FirstDialog.<dialog>MapsWholeAsTheFirstOfARun";
    const DialogCase* chosen = nullptr;
    for (const DialogCase& c : Cases())
        if (std::string_view(c.name) == name)
            chosen = &c;
    ASSERT_NE(chosen, nullptr) << name;

    std::ofstream(std::string(qel::fs::GetDataDirectory()) + "/changelog", std::ios::binary) << qel::WhatsNewText();
    FirstDialogWatch watch(chosen->key);
    App().UseServices(services_);
    sondrake::test::SetLaunchArguments({SONDRAKE_PROGRAM, "--ad", working_.Path(), "--d"});
    ASSERT_TRUE(App().OnInit());
    qel::MainFrame* frame = App().GetMainFrame();
    ASSERT_NE(frame, nullptr);
    // The user opens a dialog from the main frame he sees.
    ASSERT_TRUE(sondrake::test::PumpUntil([&] { return qel::IsLaidOutOnScreen(*frame); }, 60s));

    ASSERT_EQ(watch.Before(), std::vector<std::string>{}) << "the start-up showed a dialog first";
    watch.Arm();
    bool returned = false;
    App().CallAfter([&] {
        chosen->open(*frame);
        returned = true;
    });
    ASSERT_TRUE(sondrake::test::PumpUntil([&] { return returned; }, 120s)) << "the dialog never ended";
    ASSERT_TRUE(watch.Seen()) << "no dialog opened";
    EXPECT_TRUE(watch.Matched()) << "another dialog came first";
    ASSERT_TRUE(watch.Done());
    std::cout << kFigurePrefix << chosen->name << ": " << watch.Figure() << std::endl;
    EXPECT_EQ(watch.Failure(), "") << watch.Figure();
    EXPECT_EQ(watch.Others(), std::vector<std::string>{}) << "dialogs over it";
    EXPECT_TRUE(watch.LaidOut()) << watch.Figure();
}

// The lines of a file.
std::vector<std::string> Lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

// Runs the test above for one dialog in a new process of this executable;
// answers its exit status (-1 when it did not end within the limit, and was
// killed) and its output.
int RunInItsOwnProcess(const std::string& name, const std::string& output)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!std::string_view(*entry).starts_with(std::string(kCaseVariable) + "="))
            environment.emplace_back(*entry);
    environment.push_back(std::string(kCaseVariable) + "=" + name);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FirstDialogInThisProcess.DISABLED_MapsAtItsLaidOutSize";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -2;
    int status = 0;
    for (auto end = std::chrono::steady_clock::now() + sondrake::test::Scaled(240s); std::chrono::steady_clock::now() < end;) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// One dialog's start in a process of its own: a start of the whole program
// takes its time on a busy machine, so each dialog is a test of its own
// (registered below, one CTest test each) with its own time limit.
class FirstDialogOfItsRun final : public ::testing::Test {
public:
    explicit FirstDialogOfItsRun(const DialogCase& dialog) : dialog_(dialog) {}

    void TestBody() override
    {
        SONDRAKE_REQUIRE_WX();
        if (!sondrake::test::HasWindowManager())
            GTEST_SKIP() << "the manager's frame is what matters: run under scripts/desktop.sh";
        const sondrake::test::TempDir outputs;
        const std::string output = outputs / dialog_.name;
        const int status = RunInItsOwnProcess(dialog_.name, output);
        std::string figure;
        std::string all;
        for (const std::string& line : Lines(output)) {
            all += line + "\n";
            if (line.starts_with(kFigurePrefix))
                figure = line;
        }
        // The dialog's figures, for whoever compares runs.
        std::cout << (figure.empty() ? std::string(kFigurePrefix) + dialog_.name + ": none" : figure) << std::endl;
        EXPECT_EQ(status, 0) << all;
        EXPECT_NE(all.find("[  PASSED  ] 1 test"), std::string::npos) << all;
    }

private:
    const DialogCase& dialog_;
};

// FirstDialog.<dialog>MapsWholeAsTheFirstOfARun, one per dialog.
[[maybe_unused]] const bool kEachDialogRegistered = [] {
    for (const DialogCase& dialog : Cases()) {
        const std::string test = std::string(dialog.name) + "MapsWholeAsTheFirstOfARun";
        ::testing::RegisterTest("FirstDialog", test.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [&dialog]() -> ::testing::Test* { return new FirstDialogOfItsRun(dialog); });
    }
    return true;
}();

} // namespace
