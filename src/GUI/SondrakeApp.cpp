#include "GUI/SondrakeApp.hpp"
#include "GUI/MessageBox.hpp"
#include "GUI/DialogOwner.hpp"

#include "GUI/MainFrame.hpp"
#include "GUI/EmergencyStopPanel.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"
#include "GUI/Project/WxProjectPrompts.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/ProcessHooks.hpp"
#include "GUI/SaveFileChooser.hpp"
#include "GUI/ScreenPresence.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/UserChoiceDialog.hpp"
#include "GUI/WxText.hpp"
#include "SDX/App/Loader/ProgramDevices.hpp"
#include "SDX/App/Shell/DeviceLoader.hpp"
#include "SDX/App/Shell/CrashReport.hpp"
#include "SDX/App/Shell/LaunchArguments.hpp"
#include "SDX/App/Shell/Shutdown.hpp"
#include "SDX/App/Shell/StartupFailure.hpp"
#include "SDX/App/Shell/TerminationSignals.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Device/Scanner/Tarnel/LegacyKey.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Graphics/Graphics.hpp"
#include "SDX/Graphics/Texture.hpp"
#include "SDX/Image/Image.hpp"
#include "SDX/System/GuiThreadCall.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/VynMapStore.hpp"
#include "UIModel/DocumentFolder.hpp"

#include <qel/Context.hpp>

#include <fmt/format.h>
#include <opencv2/core/ocl.hpp>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/splash.h>
#include <wx/stdpaths.h>
#include <wx/tooltip.h>
#include <wx/wupdlock.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>

namespace qel {
namespace {

// SIGTERM and SIGINT: the handler records them and wakes the GUI thread,
// which answers them in whatever event loop it runs.
TerminationSignals termination;
// Set when the close handler begins: from then on no question reaches the
// user, and a worker waiting for an answer is released.
std::atomic<bool> userChoiceClosed{false};

extern "C" void OnTerminationSignal(int signal)
{
    // Only recorded (and the pipe written): the GUI thread acts.
    termination.Record(signal);
}

// The read end of the wake-up pipe, watched by the GUI toolkit's main
// context: it runs in every event loop of the GUI thread, the main loop, a
// yield of the start-up and the loop of a modal box alike, so that a signal
// is answered while a box waits for the user before any window of ours
// exists. GLib does not run a source again while its callback runs: the
// answer must not open a box of its own from here.
class TerminationWake final : public wxEventLoopSourceHandler {
public:
    void OnReadWaiting() override
    {
        termination.DrainWake();
        if (auto* app = dynamic_cast<SondrakeApp*>(wxTheApp))
            app->AnswerTerminationSignals();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

void ExitProcess(int status)
{
    ::_exit(status);
}

void ShowFatalError(const std::string& text)
{
    ShowMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_ERROR);
}

// The GUI thread of the running application, for workers that wait there.
GuiThreadAccess ApplicationGuiThread(wxAppConsole& app)
{
    return {[] { return wxIsMainThread(); }, [&app](std::function<void()> work) { app.CallAfter(std::move(work)); }};
}

constexpr std::string_view kInstallHint = "Please ensure the software has been correctly installed.";

// A folder or file the start needs, by its path below the working folder:
// when it is missing or cannot be read, the start ends with a message that
// gives its full path (what: how the message names it).
void RequireInstalled(const std::string& path, std::string_view what, bool folder)
{
    const bool reachable = ::access(path.c_str(), folder ? R_OK | X_OK : R_OK) == 0;
    const int code = errno;
    const std::string full = PathBelowWorkingFolder(path);
    if (reachable && fs::IsDirectory(path) == folder)
        return;
    if (reachable || code == ENOENT || code == ENOTDIR)
        throw StartupFailure(fmt::format("Failed to locate the {} \"{}\". {}", what, full, kInstallHint));
    throw StartupFailure(
        fmt::format("Failed to read the {} \"{}\": {}. {}", what, full, FormatSystemError(code), kInstallHint));
}

// The folder named by --ad: unlike the executable's own folder, a path that
// is not a folder is the user's argument, not the installation, and most
// often a project given after --ad instead of after --p.
void RequireGivenWorkingFolder(const std::string& path)
{
    const std::string full = PathBelowWorkingFolder(path);
    constexpr std::string_view kHint =
        "The working folder comes after --ad and the projects after --p: --ad <folder> --p project.sdx";
    if (!fs::Exists(path))
        throw StartupFailure(fmt::format("The folder given to --ad does not exist: \"{}\".\n{}", full, kHint));
    if (!fs::IsDirectory(path))
        throw StartupFailure(fmt::format("The path given to --ad is not a folder: \"{}\".\n{}", full, kHint));
    if (::access(path.c_str(), R_OK | X_OK) != 0) {
        const int code = errno;
        throw StartupFailure(
            fmt::format("Failed to read the folder given to --ad \"{}\": {}.", full, FormatSystemError(code)));
    }
}

// How long the start-up waits for the window manager to put the main frame
// on the screen before it shows its boxes anyway.
constexpr std::chrono::milliseconds kMainFrameOnScreenLimit{5000};

} // namespace

// The loader's way to the windows: everything is queued to the GUI thread;
// only the incompatible-adapter box is waited for (and no longer once the
// loader is told to stop, so that a closing program never hangs on it).
class SondrakeApp::LoaderSink final : public ILoaderSink {
public:
    explicit LoaderSink(SondrakeApp& app) : app_(app) {}

    void PostStatusText(std::string text) override { app_.PostDeviceStatusText(std::move(text)); }

    void SetEmergencyStopVisible(bool visible) override
    {
        app_.CallAfter([this, visible] {
            MainFrame* frame = app_.GetMainFrame();
            if (frame == nullptr || frame->GetEmergencyStopPanel() == nullptr)
                return;
            if (frame->GetEmergencyStopPanel()->IsShown() == visible)
                return;
            frame->GetEmergencyStopPanel()->Show(visible);
            frame->Layout();
        });
    }

    void ShowIncompatibleAdapter(std::stop_token stop) override
    {
        SondrakeApp& app = app_; // a later start makes a new sink; the application stays
        CallOnGuiThreadAndWait(
            ApplicationGuiThread(app),
            [&app] {
                // The loader's first pass may end while the start-up still
                // waits for the main frame to reach the screen.
                app.AwaitMainFrameOnScreen();
                ShowMessageBox(
                    "The connected scanner is incompatible with Sondrake. Please contact R.A.V. Ivevuriduvuz.",
                    "Sondrake", wxOK | wxICON_ERROR, app.GetMainFrame());
                return true;
            },
            [&stop] { return stop.stop_requested(); });
    }

private:
    SondrakeApp& app_;
};

SondrakeApp::SondrakeApp()
    : featureSets_(&VynMapStore::Get()), services_(&ApplicationServices::Get()), exit_(&ExitProcess)
{
}

wxAppConsole* SondrakeApp::CreateApp()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "Sondrake");
    return new SondrakeApp;
}

SondrakeApp::~SondrakeApp()
{
    statusTimer_.Stop();
    StopDeviceLoader();
}

void SondrakeApp::InstallTerminationSignals()
{
    termination.OpenWake();
    static TerminationWake wake;
    static wxEventLoopSource* watch = nullptr;
    if (watch == nullptr && wxTheApp != nullptr) {
        watch = wxEventLoopBase::AddSourceForFD(termination.WakeDescriptor(), &wake, wxEVENT_SOURCE_INPUT);
        if (watch == nullptr)
            throw Error("Cannot watch for termination signals in the event loop.");
    }
    InstallTerminationHandler(&OnTerminationSignal);
}

bool SondrakeApp::OnInit()
{
    // Until the start-up has ended a signal ends the start in order at
    // once: nothing can have been changed yet.
    termination.BeginStartUp();
    InstallTerminationSignals();
    SetFatalErrorNotice(&ShowFatalError);
    // A signal that came before (the program's main installs the handler
    // first) is answered before anything starts.
    AnswerTerminationSignals();
    if (ending_)
        return false;
    // System options for another platform's toolkit and its DPI awareness
    // have nothing to do here.
    if (!AcquireSingleInstance())
        return false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i].ToStdString(wxConvUTF8));
    // Most steps run no event loop, so a signal is also looked for after
    // each one: a start-up that takes long ends as soon as it can.
    const std::function<void()> steps[] = {
        [this] { InitImageHandlers(); },
        [this] { StartLog(); },
        [&] { ParseLaunchArguments(arguments); },
        [this] { EnterWorkingFolder(); },
        [this] { CheckAssets(); },
        [this] { ApplyVisaPreference(); },
        [this] { ShowSplash(); },
        [this] { CreateSharedContext(); },
        [this] { StartIoContext(); },
        [this] { InitializeServices(); },
        [this] { LoadSharedResources(); },
        [this] { LocateFeatureSets(); },
        [this] { LoadCompensationTables(); },
        [this] { RegisterUserChoice(); },
        [this] { LoadVisaAddresses(); },
        [] { LoadLegacyCipherKey(); },
        [this] { StartDeviceLoader(); },
        [this] { DisableToolTips(); },
        [this] { CreateMainFrame(); },
        [this] { BindCloseHandler(); },
        [this] { StartStatusTimer(); },
        [this] { AwaitMainFrameOnScreen(); },
        [this] { ShowSkippedCompensationFiles(); },
        [this] { OpenCommandLineProjects(); },
        [this] { RefreshDeviceStatus(true); },
        [this] { ShowWhatsNew(); },
        [this] { SwitchOpenCL(); },
    };
    // A step that finds the installation or the data folder unusable ends
    // the start with its own message; any other exception is a fault of the
    // program and reaches OnUnhandledException.
    try {
        for (const std::function<void()>& step : steps) {
            step();
            AnswerTerminationSignals();
            if (ending_)
                return false;
        }
    } catch (const StartupFailure& failure) {
        EndFailedStart(failure.what());
        return false;
    }
    // The start-up ends here, with its last step: until then its boxes
    // (skipped compensation files, what's new) may still wait for the user,
    // and a signal ends the start. The line tells whoever watches the log
    // that a signal from now on closes as the close box does.
    termination.EndStartUp();
    Log("The start-up is complete.");
    return true;
}

void SondrakeApp::EndFailedStart(const std::string& text)
{
    // Only a data folder that cannot be made leaves no log for the line:
    // the box and the error stream carry the text anyway.
    LogError(fmt::format("Sondrake cannot start: {}", text));
    std::fprintf(stderr, "Sondrake cannot start: %s\n", text.c_str());
    // The box closes the splash, which would cover it (DialogOwner.hpp).
    ShowMessageBox(FromUtf8(text), "Sondrake", wxOK | wxICON_ERROR);
    exit_(kStartupFailedStatus);
}

bool SondrakeApp::AcquireSingleInstance()
{
    switch (instance_.Acquire()) {
    case SingleInstance::Result::Acquired: return true;
    case SingleInstance::Result::AnotherInstance:
        ShowMessageBox(FromUtf8(SingleInstance::kAnotherInstanceMessage), "Sondrake", wxOK | wxICON_WARNING);
        return false;
    case SingleInstance::Result::EarlierGeneration:
        ShowMessageBox(FromUtf8(SingleInstance::kEarlierGenerationMessage), "Sondrake", wxOK | wxICON_WARNING);
        return false;
    }
    return false;
}

void SondrakeApp::InitImageHandlers()
{
    // Handlers already present (a second start in one process) are kept.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
        wxInitAllImageHandlers();
}

void SondrakeApp::ParseLaunchArguments(std::span<const std::string> arguments)
{
    LaunchOptions options = qel::ParseLaunchArguments(arguments);
    if (options.DebugDevices)
        debugDevices_ = true;
    if (!options.WorkingFolder.empty())
        workingFolder_ = std::move(options.WorkingFolder);
    for (std::string& project : options.Projects)
        commandLineProjects_.push_back(std::move(project));
}

void SondrakeApp::EnterWorkingFolder()
{
    if (!workingFolder_.empty()) {
        RequireGivenWorkingFolder(workingFolder_);
        fs::File::SetWorkingDirectory(workingFolder_);
        return;
    }
    const wxFileName executable(wxStandardPaths::Get().GetExecutablePath());
    const std::string folder = executable.GetPath(wxPATH_GET_VOLUME).ToStdString(wxConvUTF8);
    RequireInstalled(folder, "working folder", true);
    fs::File::SetWorkingDirectory(folder);
}

void SondrakeApp::CheckAssets()
{
    if (!fs::IsDirectory("assets"))
        throw StartupFailure(fmt::format("Failed to locate Sondrake assets. {}\nThe folder looked for: \"{}\"",
                                         kInstallHint, PathBelowWorkingFolder("assets")));
}

void SondrakeApp::ApplyVisaPreference()
{
    qel::ApplyVisaPreference(SettingsFilePath("visapref"), Visa::Binding());
}

void SondrakeApp::ShowSplash()
{
    wxBitmap splash;
    {
        // A missing picture only skips the splash: no message box for it.
        const wxLogNull quiet;
        // Above the other windows until it closes itself: the main frame,
        // shown some seconds before, would cover it otherwise. It takes no
        // focus from the frame; the manager keeps it above (not a window of
        // the frame's, which would close with it).
        if (splash.LoadFile("assets/textures/splashscreen.bmp", wxBITMAP_TYPE_BMP) && splash.IsOk())
            new wxSplashScreen(splash, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 6000, nullptr, wxID_ANY,
                               wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER | wxSTAY_ON_TOP);
    }
    wxYield();
}

void SondrakeApp::CreateSharedContext()
{
    // The start-up canvas is realised (GTK gives a canvas its native window
    // only once shown: it is shown tiny and hidden again) and kept hidden
    // for the whole run; the context made on it is current from here on.
    graphicsHost_ = std::make_unique<SharedGLContextHost>(GetDefaultGLAttributeList());
    // Hooks of an earlier start go first: their removal must not undo the
    // new ones.
    hooks_.reset();
    hooks_ = std::make_unique<ProcessHooks>(*this);
}

wxGLContext& SondrakeApp::GetSharedGLContext() noexcept
{
    return graphicsHost_->GetSharedGLContext();
}

bool SondrakeApp::MakeCurrent(wxGLCanvas& canvas)
{
    return graphicsHost_ != nullptr && graphicsHost_->MakeCurrent(canvas);
}

bool SondrakeApp::MakeCurrentOffScreen()
{
    return graphicsHost_ != nullptr && graphicsHost_->MakeCurrentOffScreen();
}

void SondrakeApp::StartIoContext()
{
    InitializeContext();
}

void SondrakeApp::StartLog()
{
    // The log lives in the data folder: without it the start cannot go on.
    const std::string data(fs::GetDataDirectory());
    if (const int code = fs::TryMakeDirectory(data); code != 0)
        throw StartupFailure(fmt::format("Failed to create the data folder \"{}\": {}.", data,
                                         FormatSystemError(static_cast<unsigned long>(code))));
    ApplicationServices::StartLog();
}

void SondrakeApp::InitializeServices()
{
    Visa::Init();
    Graphics::Load(nullptr);
}

void SondrakeApp::LoadSharedResources()
{
    Verify(graphicsHost_ != nullptr, "the shared OpenGL context exists");
    const double scale = graphicsHost_->GetStartupCanvas().GetDPIScaleFactor();
    const auto pixels = [scale](int size) { return static_cast<unsigned>(size * scale); };
    // A file of the installation that is missing or damaged ends the start
    // with its name.
    const auto fromAssets = [](const std::string& path, const auto& load) {
        RequireInstalled(path, "file", false);
        try {
            return load(path);
        } catch (const std::exception& error) {
            throw StartupFailure(fmt::format("Failed to load the file \"{}\": {} {}", PathBelowWorkingFolder(path),
                                             MessageOf(error), kInstallHint));
        }
    };
    const auto font = [&](unsigned size) {
        return fromAssets("assets/fonts/segoeui.ttf",
                          [size](const std::string& path) { return std::make_shared<Font>(path, size); });
    };
    smallFont_ = font(pixels(12));
    mediumFont_ = font(pixels(16));
    largeFont_ = font(pixels(24));
    Graphics::SetDefaultFont(mediumFont_);

    const Image block = fromAssets("assets/textures/ems/block.png",
                                   [](const std::string& path) { return Image::Decode(fs::ReadFile(path)); });
    blockTexture_ = std::make_shared<ImageTexture>(block, false);
    blockTexture_->SetSwizzle(PictureSwizzle(block.GetChannels()));
    blockTexture_->SetFilter(1, 0);
    blockTexture_->SetWrap(0);
}

void SondrakeApp::LocateFeatureSets()
{
    featureSets_->SetDirectory(fmt::format("{}/SCPI", fs::GetDataDirectory()), false);
}

void SondrakeApp::LoadCompensationTables()
{
    // Without the folder the program would scan uncorrected: the start ends
    // and names the folder it looked for. A damaged file only is skipped;
    // the main frame does not exist yet, so its box waits for it.
    RequireInstalled("calibration", "calibration folder", true);
    skippedCompensationFiles_ = services_->LoadCompensationTables();
}

void SondrakeApp::ShowSkippedCompensationFiles()
{
    const std::string text = DescribeSkippedCompensationFiles(std::exchange(skippedCompensationFiles_, {}));
    if (!text.empty())
        ShowMessageBox(FromUtf8(text), "Sondrake", wxOK | wxICON_WARNING, mainFrame_);
}

void SondrakeApp::RegisterUserChoice()
{
    userChoiceClosed.store(false);
    SetUserChoiceCallback(&SondrakeApp::ShowUserChoice);
}

int SondrakeApp::ShowUserChoice(const UserChoiceRequest& request)
{
    if (userChoiceClosed.load() || wxTheApp == nullptr)
        return kUserChoiceCancelled;
    // Windows are made on the GUI thread only. The texts are copied: the
    // GUI may come to the question after this caller stopped waiting.
    struct Question {
        std::string title;
        std::string message;
        std::vector<std::string> choices;
    };
    auto question = std::make_shared<Question>();
    question->title = request.title;
    question->message = request.message;
    for (const std::string_view choice : request.choices)
        question->choices.emplace_back(choice);
    const auto ask = [question] {
        if (userChoiceClosed.load())
            return kUserChoiceCancelled;
        const std::vector<std::string_view> choices(question->choices.begin(), question->choices.end());
        const UserChoiceRequest copy{question->title, question->message, choices};
        UserChoiceDialog dialog(DialogOwner(), copy);
        return dialog.ShowModal();
    };
    // No answer when the close began while waiting, or when the GUI dropped
    // the question (its dialog threw, which the event loop reports):
    // nothing was chosen.
    return CallOnGuiThreadAndWait(ApplicationGuiThread(*wxTheApp), ask, [] { return userChoiceClosed.load(); })
        .value_or(kUserChoiceCancelled);
}

void SondrakeApp::LoadVisaAddresses()
{
    visaAddresses_.Load(fmt::format("{}/visa_addresses", fs::GetDataDirectory()));
}

void SondrakeApp::SaveVisaAddresses() const
{
    visaAddresses_.Save(fmt::format("{}/visa_addresses", fs::GetDataDirectory()));
}

void SondrakeApp::AddRecentFile(const wxFileName& file)
{
    RecentFiles::Process().Add(SettingsFilePath("recent"), file.GetFullPath().utf8_string());
}

std::vector<wxFileName> SondrakeApp::GetRecentFiles()
{
    std::vector<wxFileName> files;
    for (const std::string& path : RecentFiles::Process().Get())
        files.emplace_back(wxString::FromUTF8(path));
    return files;
}

void SondrakeApp::SetVisaVendor(std::string_view value)
{
    qel::SetVisaVendor(SettingsFilePath("visapref"), value);
}

void SondrakeApp::StartDeviceLoader()
{
    if (loader_ != nullptr)
        return;
    ProgramDeviceOptions options;
    options.DebugDevices = debugDevices_;
    // Read once: a changed "network" file takes effect at the next start.
    options.Network = LoadNetworkSettings();
    options.ManualVisaAddresses = [this] {
        const ManualVisaAddresses::List list = visaAddresses_.Get();
        return list != nullptr ? *list : std::vector<std::string>{};
    };
    loaderSink_ = std::make_unique<LoaderSink>(*this);
    // The loader's clock sleeps on the thread's stop token, so that a stop
    // ends the pause between cycles at once.
    loader_ = std::make_unique<DeviceLoader>(
        MakeProgramDeviceFamilies(options), [this] { return services_->LockDeviceRefreshExclusive(); },
        *loaderSink_);
    loaderThread_ = WorkerThread(std::string(DeviceLoader::kThreadName),
                                 [loader = loader_.get()](std::stop_token stop) { loader->Run(stop); });
}

void SondrakeApp::StopDeviceLoader()
{
    // The thread ends with its current cycle, cut short (a box it waits for
    // is given up, the connection attempts are cancelled), and is joined
    // before the loader goes.
    loaderThread_.Stop();
    loader_.reset();
}

void SondrakeApp::RefreshDeviceStatus(bool force)
{
    if (loader_ == nullptr && !force)
        return;
    if (!force && !loader_->DevicesChanged())
        return;
    // Cleared before the registry is read: a registration finishing during
    // the read sets it again for the next tick.
    if (loader_ != nullptr)
        loader_->TakeDevicesChanged();
    const std::string text = FormatDeviceStatus(RegisteredDevices());
    if (mainFrame_ != nullptr)
        mainFrame_->SetDeviceStatusText(text);
}

void SondrakeApp::PostDeviceStatusText(std::string text)
{
    CallAfter([this, text = std::move(text)] {
        if (mainFrame_ != nullptr)
            mainFrame_->SetDeviceStatusText(text);
    });
}

std::vector<std::string> SondrakeApp::ListVisaResources() const
{
    const ManualVisaAddresses::List manual = visaAddresses_.Get();
    return qel::ListVisaResources(FindVisaResources(), manual != nullptr ? *manual : std::vector<std::string>{});
}

void SondrakeApp::OpenCommandLineProjects()
{
    for (const std::string& path : commandLineProjects_)
        OpenProject(path);
}

wxWindow* SondrakeApp::NewProject()
{
    if (mainFrame_ == nullptr)
        return nullptr;
    Project project;
    ++pageCounter_;
    project.SetUntitledName(fmt::format("Project ({})", pageCounter_));
    ProjectsNotebook* notebook = mainFrame_->GetProjectsNotebook();
    const wxWindowUpdateLocker frozen(notebook);
    mainFrame_->ShowProjectArea(true);
    auto* page = new ProjectPanel(notebook, std::move(project), *context_);
    notebook->AddPage(page, FromUtf8(page->GetProject().GetDisplayName()), true);
    mainFrame_->GetMainSizer()->Layout();
    return page;
}

void SondrakeApp::OpenProject(std::string path)
{
    if (mainFrame_ == nullptr)
        return;
    if (path.empty()) {
        std::optional<std::string> chosen =
            ChooseOpenPath(mainFrame_, "Open Sondrake project...", "Sondrake Project (*.sdx)|*.sdx");
        if (!chosen)
            return;
        path = std::move(*chosen);
    }
    const wxFileName file(FromUtf8(path));
    ProjectsNotebook* notebook = mainFrame_->GetProjectsNotebook();
    for (std::size_t index = 0; index < notebook->GetPageCount(); ++index) {
        ProjectPanel* page = notebook->GetProjectPanel(index);
        if (page == nullptr || page->GetProject().GetFileName().empty())
            continue;
        if (wxFileName(FromUtf8(page->GetProject().GetFileName())).SameAs(file)) {
            notebook->SetSelection(index);
            return;
        }
    }
    Project project;
    project.SetPrompts(context_->prompts);
    if (!project.Load(path))
        return;
    ProjectPanel* page = notebook->FindProjectPanel(NewProject());
    if (page == nullptr)
        return;
    page->SetProject(std::move(project));
    notebook->SetPageText(notebook->GetPageIndex(page), FromUtf8(page->GetProject().GetDisplayName()));
    AddRecentFile(wxFileName(FromUtf8(page->GetProject().GetFileName())));
}

void SondrakeApp::SaveProject(wxWindow* window, bool saveAs)
{
    if (window == nullptr) {
        ShowMessageBox("There is no project to save.", "Sondrake", wxOK | wxCENTRE);
        return;
    }
    if (mainFrame_ == nullptr)
        return;
    ProjectsNotebook* notebook = mainFrame_->GetProjectsNotebook();
    ProjectPanel* page = notebook->FindProjectPanel(window);
    if (page == nullptr)
        return;
    const int index = notebook->GetPageIndex(page);
    const bool saved = saveAs ? page->GetProject().SaveAs() : page->GetProject().Save();
    if (!saved)
        return;
    notebook->SetPageText(static_cast<std::size_t>(index), FromUtf8(page->GetProject().GetDisplayName()));
    AddRecentFile(wxFileName(FromUtf8(page->GetProject().GetFileName())));
}

ProjectPanel* SondrakeApp::GetCurrentPage() const
{
    if (mainFrame_ == nullptr)
        return nullptr;
    return mainFrame_->GetProjectsNotebook()->GetCurrentProjectPanel();
}

std::vector<ProjectPanel*> SondrakeApp::GetProjectPanels() const
{
    std::vector<ProjectPanel*> pages;
    if (mainFrame_ == nullptr)
        return pages;
    ProjectsNotebook* notebook = mainFrame_->GetProjectsNotebook();
    for (std::size_t index = 0; index < notebook->GetPageCount(); ++index)
        if (ProjectPanel* page = notebook->GetProjectPanel(index))
            pages.push_back(page);
    return pages;
}

void SondrakeApp::DisableToolTips()
{
    wxToolTip::Enable(false);
}

void SondrakeApp::CreateMainFrame()
{
    context_.emplace(AppContext{.services = *services_,
                                .clipboard = clipboard_,
                                .prompts = WxProjectPrompts::Shared(),
                                .projects = *this,
                                .scans = *this,
                                .visa = *this});
    mainFrame_ = new MainFrame(this);
    // The parent of every box and dialog opened without one; otherwise wx
    // would take the first top-level window, the hidden start-up frame.
    SetTopWindow(mainFrame_);
    mainFrame_->SetMenuBar(new MainMenuBar(this, this));
    // Run and Continuous follow the node selected on the current page.
    mainFrame_->GetTaskScheduler()->SetSelectedNodeQuery([this]() -> std::shared_ptr<Node> {
        const ProjectPanel* page = GetCurrentPage();
        return page != nullptr ? page->GetSelectedNode() : nullptr;
    });
    mainFrame_->Show(true);
}

void SondrakeApp::AwaitMainFrameOnScreen()
{
    if (mainFrame_ == nullptr || IsLaidOutOnScreen(*mainFrame_))
        return;
    const auto end = std::chrono::steady_clock::now() + kMainFrameOnScreenLimit;
    // Handling events may close the frame (the close handler ends the run
    // then) or reach this wait again from a queued box: both only look.
    while (mainFrame_ != nullptr && !IsLaidOutOnScreen(*mainFrame_)) {
        if (std::chrono::steady_clock::now() >= end) {
            LogWarning(fmt::format("The main frame was not on the screen within {} ms; the start-up goes on.",
                                   kMainFrameOnScreenLimit.count()));
            return;
        }
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void SondrakeApp::OnNewProject()
{
    NewProject();
}

void SondrakeApp::OnOpenProject(const std::string& path)
{
    OpenProject(path);
}

void SondrakeApp::OnSaveCurrentProject(bool saveAs)
{
    SaveProject(GetCurrentPage(), saveAs);
}

void SondrakeApp::OnSaveAllProjects()
{
    for (ProjectPanel* page : GetProjectPanels())
        SaveProject(page, false);
}

void SondrakeApp::BindCloseHandler()
{
    mainFrame_->Bind(wxEVT_CLOSE_WINDOW, &SondrakeApp::OnMainFrameClose, this);
}

void SondrakeApp::StartStatusTimer()
{
    statusTimer_.SetOwner(this);
    Bind(wxEVT_TIMER, &SondrakeApp::OnStatusTimer, this, statusTimer_.GetId());
    statusTimer_.Start(200, false);
}

void SondrakeApp::OnStatusTimer(wxTimerEvent&)
{
    RefreshDeviceStatus(false);
}

void SondrakeApp::AnswerTerminationSignals()
{
    // The end has begun (an exit function of a test returned): nothing more.
    if (ending_)
        return;
    switch (termination.Poll()) {
    case TerminationSignals::Action::None:
        return;
    case TerminationSignals::Action::EndStart:
        // Nothing to save and no question to ask: the devices and services
        // opened so far are closed, the single-instance lock released.
        Log(fmt::format("A termination signal ({}) during the start-up: ending it.", termination.LastSignal()));
        EndInOrder(128 + termination.LastSignal());
        return;
    case TerminationSignals::Action::EndNow:
        EndOnSignal(termination.LastSignal());
        return;
    case TerminationSignals::Action::Close:
        // The close runs outside the wake-up's callback: GLib does not run a
        // callback again while it is running, so a save prompt opened from
        // here would keep a second signal from acting until it was answered.
        CallAfter([this] {
            // The close box may have opened its question meanwhile: that
            // one answers this signal too.
            if (mainFrame_ != nullptr && !termination.IsAsking())
                mainFrame_->Close(false);
        });
        return;
    }
}

void SondrakeApp::EndOnSignal(int signal)
{
    LogWarning(fmt::format("A second termination signal ({}): ending without saving.", signal));
    // Possibly from inside the save prompt's loop: the process ends here,
    // with that prompt and its frame still standing.
    EndInOrder(128 + signal);
}

void SondrakeApp::ShowWhatsNew()
{
    if (UpdateChangelog(fmt::format("{}/changelog", fs::GetDataDirectory())))
        ShowMessageBox(FromUtf8(WhatsNewText()), "Sondrake", wxOK | wxICON_INFORMATION, mainFrame_);
}

void SondrakeApp::SwitchOpenCL()
{
    cv::ocl::setUseOpenCL(cv::ocl::haveOpenCL());
    Log(fmt::format("OpenCV: has OpenCL = {}", cv::ocl::haveOpenCL()));
    Log(fmt::format("OpenCV: using OpenCL = {}", cv::ocl::useOpenCL()));
}

const CompensationTable* SondrakeApp::FindCompensation(std::string_view name) const
{
    return services_->FindCompensation(name);
}

const CompensationTableMap& SondrakeApp::GetCompensationTables() const
{
    return services_->GetCompensationTables();
}

TaskScheduler* SondrakeApp::FindTaskScheduler() const
{
    if (mainFrame_ == nullptr || mainFrame_->GetTaskScheduler() == nullptr)
        return nullptr;
    return mainFrame_->GetTaskScheduler()->GetScheduler();
}

std::shared_lock<std::shared_mutex> SondrakeApp::LockDeviceRefreshShared()
{
    return services_->LockDeviceRefreshShared();
}

void SondrakeApp::OnMainFrameClose(wxCloseEvent& event)
{
    if (event.CanVeto()) {
        // Every page is asked, also after one refused.
        bool refused = false;
        termination.BeginQuestion();
        for (ProjectPanel* page : GetProjectPanels())
            if (!page->GetProject().ConfirmClose())
                refused = true;
        // A second signal during the questions ended the run already.
        if (mainFrame_ == nullptr)
            return;
        // A refusal keeps the program running: the next signal asks again.
        termination.EndQuestion(refused);
        if (refused) {
            event.Veto();
            return;
        }
    }
    event.Skip();
    EndInOrder(0);
    // Only an exit function that returns (a test's) gets here: the skipped
    // event lets the frame destroy itself.
}

void SondrakeApp::EndInOrder(int status)
{
    ending_ = true;
    userChoiceClosed.store(true);
    statusTimer_.Stop();
    if (mainFrame_ != nullptr) {
        mainFrame_->Hide();
        // No task may still hold a device when the devices go; nor may the
        // loader wait for the device lock a task holds.
        if (TaskSchedulerWindow* tasks = mainFrame_->GetTaskScheduler())
            tasks->Shutdown();
    }
    // Nor may the loader register a device after the registry was emptied:
    // its connection attempts are cancelled, and have ended, before the
    // line below, so that no device is opened or logged after it.
    StopDeviceLoader();
    // Before the log is open (an early signal of the start-up) the line goes
    // nowhere, as does the rest of what is not started yet.
    Log("Terminating Sondrake 2...");
    instance_.Release();
    UnloadGraphics();
    ShutdownServices();
    exit_(status);
    mainFrame_ = nullptr;
}

void SondrakeApp::UnloadGraphics()
{
    // The engine's textures, fonts and buffers go while their context is
    // current; whatever is released after Unload touches no context.
    if (!MakeCurrentOffScreen())
        return;
    blockTexture_.reset();
    smallFont_.reset();
    mediumFont_.reset();
    largeFont_.reset();
    Graphics::SetDefaultFont(nullptr);
    Graphics::Unload();
}

void SondrakeApp::ResetForNextStart()
{
    statusTimer_.Stop();
    termination.Reset();
    termination.DrainWake();
    ending_ = false;
    StopDeviceLoader();
    Unbind(wxEVT_TIMER, &SondrakeApp::OnStatusTimer, this, statusTimer_.GetId());
    if (mainFrame_ != nullptr) {
        mainFrame_->GetTaskScheduler()->Shutdown();
        mainFrame_->Destroy();
        mainFrame_ = nullptr;
    }
    UnloadGraphics();
    hooks_.reset();
    graphicsHost_.reset();
    CloseLog();
    ShutdownContext();
    // Destroyed windows go when the event loop is idle.
    wxTheApp->ProcessIdle();
    // The next start hands its windows a context of the services then in use.
    context_.reset();
    // and its choosers open in the documents folder again.
    DocumentChoosers().Forget();
}

bool SondrakeApp::OnExceptionInMainLoop()
{
    std::string text;
    try {
        throw;
    } catch (const std::exception& error) {
        text = error.what();
    } catch (...) {
        text = "Unknown exception";
    }
    ShowMessageBox(wxString::FromUTF8(fmt::format("An error occured:\n{}", text)), "Sondrake",
                   wxOK | wxCENTRE);
    WriteCrashReport();
}

void SondrakeApp::OnUnhandledException()
{
    std::string text;
    try {
        throw;
    } catch (const Error& error) {
        text = fmt::format("An error occured:\n\"{}\"\nFILE: {}\nLINE: {}", error.what(), error.Where().file_name(),
                           error.Where().line());
    } catch (const std::exception& error) {
        text = fmt::format("An error occured:\n\"{}\"", error.what());
    } catch (...) {
        text = "An error occured:\n\"Unknown exception\"";
    }
    LogFatal(text);
    // Before the log is open (a fault of the first steps) the line above
    // goes nowhere: the user is told the cause here, then where the report
    // is.
    ShowMessageBox(wxString::FromUTF8(text), "Sondrake", wxOK | wxICON_ERROR);
    WriteCrashReport();
}

} // namespace qel
