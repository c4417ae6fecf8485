#pragma once

#include "GUI/AppContext.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "GUI/MainMenuBar.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/App/Shell/SingleInstance.hpp"
#include "SDX/App/Task/UserChoice.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class DeviceLoader;
class Font;
class ImageTexture;
class MainFrame;
class Node;
class ProcessHooks;
class ProjectPanel;
class VynMapStore;

// The program's application object. OnInit runs the start-up as a list of
// steps in a fixed order, each a function of its own that tests call one by
// one; the object owns what exists once per process (the shared OpenGL
// context and its attribute list, as the graphics host of every OpenGL
// window, the shared fonts and the block texture,
// the compensation tables, the manual VISA addresses, the single-instance
// guard, the main frame) and the close handler that ends the process.
//
// Order matters at both ends: the services start before anything uses
// them (the I/O context before the log, the log before VISA and the
// graphics engine), and at close the engine is unloaded with the context
// current and the devices and their streams are dropped before the I/O
// context stops. Read the close handler before moving a step.
//
// The windows reach the application only through the AppContext their
// constructors are handed (made with the main frame, CreateMainFrame); the
// process-wide hooks of the core are one ProcessHooks object, from
// CreateSharedContext until the reset or the end.
class SondrakeApp : public wxApp,
                    public IGraphicsHost,
                    public IProjectCommands,
                    public IScanStarter,
                    public IVisaAddressBook {
public:
    // How the close handler ends the process; _exit by default (no
    // destructor, no toolkit shutdown). Tests put their own.
    using ExitFunction = void (*)(int status);

    SondrakeApp();
    ~SondrakeApp() override;
    // The toolkit's application factory: checks that the toolkit the
    // program was built against is the one loaded, then makes the object.
    static wxAppConsole* CreateApp();
    SondrakeApp(const SondrakeApp&) = delete;
    SondrakeApp& operator=(const SondrakeApp&) = delete;

    // Runs the steps below in order. A step that finds the installation or
    // the data folder unusable throws StartupFailure; the start then ends
    // through EndFailedStart.
    bool OnInit() override;
    bool OnExceptionInMainLoop() override;
    void OnUnhandledException() override;
    // The end of a start that cannot go on: the text in the log, on the
    // error stream and in an error box (the splash closed first, so that it
    // does not hide the box), then the exit function with
    // kStartupFailedStatus. No crash report: the fault is the
    // installation's, not the program's. Returns only when the exit
    // function does (a test's).
    void EndFailedStart(const std::string& text);

    // The start-up steps, in OnInit's order.
    bool AcquireSingleInstance();
    void InitImageHandlers();
    // The data folder and the log, opened before anything of the start can
    // log: an unrecognised switch, and a start that ends for want of its
    // working folder or its assets, are in the log too.
    void StartLog();
    void ParseLaunchArguments(std::span<const std::string> arguments);
    void EnterWorkingFolder();
    void CheckAssets();
    void ApplyVisaPreference();
    void ShowSplash();
    void CreateSharedContext();
    void StartIoContext();
    // The services, all but the log (StartLog opened it).
    void InitializeServices();
    void LoadSharedResources();
    void LocateFeatureSets();
    void LoadCompensationTables();
    void RegisterUserChoice();
    void LoadVisaAddresses();
    void StartDeviceLoader();
    void DisableToolTips();
    void CreateMainFrame();
    void BindCloseHandler();
    void StartStatusTimer();
    // Before the boxes of the steps below: waits (bounded) until the
    // window manager has put the main frame on the screen, so that a box
    // stands centred over it instead of at the screen's corner. Returns at
    // once when it is there already or when there is no main frame.
    void AwaitMainFrameOnScreen();
    // One box over the main frame naming the compensation files
    // LoadCompensationTables skipped and why; nothing when it skipped none.
    // Shown once.
    void ShowSkippedCompensationFiles();
    void OpenCommandLineProjects();
    void ShowWhatsNew();
    void SwitchOpenCL();

    // The project commands. NewProject answers the new page (null before
    // the main frame exists); OpenProject with an empty path asks for the
    // file; SaveProject with no page says there is nothing to save.
    wxWindow* NewProject();
    void OpenProject(std::string path);
    void SaveProject(wxWindow* page, bool saveAs);
    // The notebook's current page, null when none is open.
    ProjectPanel* GetCurrentPage() const;
    // Every page in notebook order.
    std::vector<ProjectPanel*> GetProjectPanels() const;
    // How many pages were made in this process (the "Project (n)" titles).
    int GetPageCounter() const noexcept { return pageCounter_; }
    // The registered user-choice callback: the choice dialog, shown
    // modally on the GUI thread. A call from another thread is carried to
    // the GUI thread and waits there for the answer; once the close handler
    // has begun every call answers kUserChoiceCancelled without a window.
    static int ShowUserChoice(const UserChoiceRequest& request);
    // Undoes the steps from CreateSharedContext to StartStatusTimer so that
    // they can run again in the same process (the start-up benchmark): the
    // windows, the context, the engine, the I/O context and the log go; the
    // single-instance guard stays.
    void ResetForNextStart();
    // The services the steps use: the process's by default; tests and the
    // benchmark hand in their own, so that each run loads its own tables.
    void UseServices(ApplicationServices& services) noexcept { services_ = &services; }
    void SetExitFunction(ExitFunction exit) noexcept { exit_ = exit; }

    MainFrame* GetMainFrame() const noexcept { return mainFrame_; }
    const CompensationTable* FindCompensation(std::string_view name) const;
    const CompensationTableMap& GetCompensationTables() const;
    std::shared_ptr<Node> GetClipboardNode() const { return clipboard_.Get(); }
    void SetClipboardNode(std::shared_ptr<Node> node) { clipboard_.Set(std::move(node)); }
    std::shared_lock<std::shared_mutex> LockDeviceRefreshShared();
    bool IsRefreshingDevices() const noexcept override { return refreshingDevices_.load(); }

    // The device status line: rewritten when the loader changed the device
    // set, or always with force (the start). GUI thread.
    void RefreshDeviceStatus(bool force);
    // The VISA library's resources and the user's addresses, merged and
    // sorted; a VISA failure reaches the caller.
    std::vector<std::string> ListVisaResources() const override;
    // The running loader (from StartDeviceLoader until the close), else null.
    DeviceLoader* GetDeviceLoader() const noexcept { return loader_.get(); }
    // Ends the loader thread with its current cycle, cut short (its
    // connection attempts cancelled); the close handler and the reset do it
    // before the devices go.
    void StopDeviceLoader();
    // The graphics host, from CreateSharedContext on: the attribute list,
    // the shared context on the start-up canvas, which stays (hidden) for
    // the whole run so that the context can always be made current.
    const int* GetGLAttributeList() const noexcept override { return GetDefaultGLAttributeList(); }
    wxGLContext& GetSharedGLContext() noexcept override;
    bool MakeCurrent(wxGLCanvas& canvas) override;
    bool MakeCurrentOffScreen() override;
    std::shared_ptr<Font> GetDefaultFont() const { return mediumFont_; }
    std::shared_ptr<Font> GetSmallFont() const { return smallFont_; }
    std::shared_ptr<Font> GetLargeFont() const { return largeFont_; }
    std::shared_ptr<ImageTexture> GetBlockTexture() const { return blockTexture_; }
    ManualVisaAddresses& GetManualVisaAddresses() noexcept override { return visaAddresses_; }
    // Writes "visa_addresses"; throws why when it cannot.
    void SaveVisaAddresses() const override;
    // The recent projects ("recent" of the data folder), newest first; read
    // before the application object exists.
    static void AddRecentFile(const wxFileName& file);
    static std::vector<wxFileName> GetRecentFiles();
    // Writes "visapref"; takes effect at the next start. A failed write
    // throws qel::Error.
    static void SetVisaVendor(std::string_view value);
    bool GetDebugDevices() const noexcept { return debugDevices_; }
    const std::string& GetWorkingFolder() const noexcept { return workingFolder_; }
    const std::vector<std::string>& GetCommandLineProjects() const noexcept { return commandLineProjects_; }

    // SIGTERM and SIGINT: the handler only records them and wakes the GUI
    // thread through a pipe that every event loop watches (also a modal
    // box's); AnswerTerminationSignals acts there (TerminationSignals
    // decides). During the start-up, until the close handler is bound, a
    // signal ends the start in order at once with status 128 + the signal's
    // number: nothing can have been changed. Afterwards the first one closes
    // as the close box does (with its save prompt); a further one while that
    // close is under way, also while its prompt is open, ends the program in
    // order without saving anything, with status 128 + the signal's number.
    // A close the user refused is over: the next single signal asks again.
    // The program's main calls it before the toolkit starts, OnInit again
    // (the watch needs the application object); throws qel::Error when the
    // system refuses the pipe or the watch.
    static void InstallTerminationSignals();
    // The answer to the signals recorded so far; GUI thread. Called by the
    // pipe's watch and by OnInit between its steps.
    void AnswerTerminationSignals();

private:
    // The menu's and the toolbar's project items, onto the commands above.
    void OnNewProject() override;
    void OnOpenProject(const std::string& path) override;
    void OnSaveCurrentProject(bool saveAs) override;
    void OnSaveAllProjects() override;
    // The main frame's scheduler, null without the main frame.
    TaskScheduler* FindTaskScheduler() const override;
    // The close box, the Exit command and a first SIGTERM or SIGINT: every
    // page is asked (a modified project whether to save it); a refusal keeps
    // the program running (and is the answer to the signals so far),
    // otherwise it ends in order with status 0.
    void OnMainFrameClose(wxCloseEvent& event);
    // Releases the engine's fonts, texture and buffers with the shared
    // context current, then unloads the engine.
    void UnloadGraphics();
    // From any thread; reaches the status bar on the GUI thread once the
    // main frame exists.
    void PostDeviceStatusText(std::string text);
    void OnStatusTimer(wxTimerEvent& event);
    // Stops the scans, the device loader and the devices, unloads the
    // engine, closes the services and the log, then calls the exit
    // function with status.
    void EndInOrder(int status);
    void EndOnSignal(int signal);

    MainFrame* mainFrame_ = nullptr;
    std::shared_ptr<Font> mediumFont_;
    std::shared_ptr<ImageTexture> blockTexture_;
    ManualVisaAddresses visaAddresses_;
    VynMapStore* featureSets_ = nullptr;
    bool debugDevices_ = false;
    std::unique_ptr<SharedGLContextHost> graphicsHost_;
    // After the host it installs: removed before the host goes.
    std::unique_ptr<ProcessHooks> hooks_;
    std::shared_ptr<Font> smallFont_;
    std::shared_ptr<Font> largeFont_;
    // Read by IsRefreshingDevices, on which a run refuses to start. Nothing
    // raises it, by choice: a scan started during a device pass waits for the
    // pass's exclusive device lock instead of being refused.
    std::atomic<bool> refreshingDevices_{false};
    wxTimer statusTimer_;
    NodeClipboard clipboard_;
    std::vector<std::string> commandLineProjects_;
    // From LoadCompensationTables until the main frame can show them.
    std::vector<SkippedCompensationFile> skippedCompensationFiles_;
    std::string workingFolder_;
    SingleInstance instance_;
    ApplicationServices* services_;
    ExitFunction exit_;
    // What the windows are handed; made with the main frame, from the
    // services in use then.
    std::optional<AppContext> context_;
    class LoaderSink;
    std::unique_ptr<LoaderSink> loaderSink_;
    std::unique_ptr<DeviceLoader> loader_;
    // After the sink and the loader its body uses: joined before they go.
    WorkerThread loaderThread_;
    int pageCounter_ = 0;
    // Set when EndInOrder begins: no signal is answered any more.
    bool ending_ = false;
};

} // namespace qel
