#pragma once

// What the application tests share: the running application object (the
// test executable's wx application is the program's own), a working folder
// with the build's assets and a calibration folder.

#include "GUI/DialogOwner.hpp"
#include "GUI/SondrakeApp.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/splash.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace sondrake::test {

// The program's application object, when it is this executable's one.
inline qel::SondrakeApp* FindApp()
{
    return dynamic_cast<qel::SondrakeApp*>(wxAppConsole::GetInstance());
}

inline qel::SondrakeApp& App()
{
    qel::SondrakeApp* app = FindApp();
    if (app == nullptr)
        throw std::runtime_error("the test executable's application is not the program's");
    return *app;
}

// A working folder: "assets" (a link to the build's copy) unless told
// otherwise, and an empty "calibration".
class WorkingFolder final {
public:
    explicit WorkingFolder(bool withAssets = true)
    {
        std::filesystem::create_directory(folder_ / "calibration");
        if (withAssets)
            std::filesystem::create_directory_symlink(SONDRAKE_BUILD_ASSETS, folder_ / "assets");
    }
    const std::string& Path() const noexcept { return folder_.Path(); }
    std::string operator/(const std::string& name) const { return folder_ / name; }

private:
    TempDir folder_;
};

// Restores the process's current folder, which the working-folder step
// changes.
class CurrentFolderGuard final {
public:
    CurrentFolderGuard() : saved_(std::filesystem::current_path()) {}
    ~CurrentFolderGuard() { std::filesystem::current_path(saved_); }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::filesystem::path saved_;
};

// The program's start-up steps, from its services to the main frame, in the
// given working folder (no splash, no device loader); the application's
// ResetForNextStart undoes them. A fatal failure ends the calling test.
inline void StartUpToMainFrame(const WorkingFolder& working, qel::ApplicationServices& services)
{
    const std::vector<std::string> arguments = {"--ad", working.Path()};
    App().UseServices(services);
    App().InitImageHandlers();
    App().StartLog();
    App().ParseLaunchArguments(arguments);
    App().EnterWorkingFolder();
    App().CheckAssets();
    App().CreateSharedContext();
    App().StartIoContext();
    App().InitializeServices();
    App().LoadSharedResources();
    App().LocateFeatureSets();
    App().LoadCompensationTables();
    App().LoadVisaAddresses();
    App().DisableToolTips();
    App().CreateMainFrame();
    ASSERT_NE(App().GetMainFrame(), nullptr);
}

// The application's launch arguments as they stand, and a way to set them:
// a test that runs the program's own start-up (OnInit) gives it its own.
inline std::vector<std::string> LaunchArguments()
{
    std::vector<std::string> arguments;
    for (int i = 0; i < App().argc; ++i)
        arguments.push_back(App().argv[i].utf8_string());
    return arguments;
}

inline void SetLaunchArguments(std::vector<std::string> arguments)
{
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    App().argc = static_cast<int>(pointers.size());
    App().argv.Init(App().argc, pointers.data());
}

// Undoes a whole start-up of the program in this process: the application
// is reset for the next start, its services and signal handlers are the
// process's again, and its arguments are the saved ones.
inline void UndoProgramStart(const std::vector<std::string>& savedArguments)
{
    // The splash of a start stays above everything for its six seconds,
    // longer than most starts in a test: left, it would take the clicks of
    // the tests after this one.
    qel::CloseSplashScreens();
    App().ResetForNextStart();
    App().UseServices(qel::ApplicationServices::Get());
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    SetLaunchArguments(savedArguments);
}

// For a fixture whose tests run the program's start-up: Save() in SetUp,
// once the toolkit is known to be there, keeps the launch arguments, and the
// fixture's end undoes the start. Declare it after the folders and services
// the start used, so that it ends before them.
class ProgramStartUndo final {
public:
    ProgramStartUndo() = default;
    ProgramStartUndo(const ProgramStartUndo&) = delete;
    ProgramStartUndo& operator=(const ProgramStartUndo&) = delete;
    ~ProgramStartUndo()
    {
        if (!saved_.empty() && WxTestEnvironment::Available())
            UndoProgramStart(saved_);
    }

    void Save() { saved_ = LaunchArguments(); }

private:
    std::vector<std::string> saved_;
};

} // namespace sondrake::test
