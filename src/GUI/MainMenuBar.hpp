#pragma once

#include <wx/filename.h>
#include <wx/menu.h>

#include <string>
#include <vector>

namespace qel {

class IVisaAddressBook;

// The project operations the File menu reaches. The application answers
// them by implementing this interface (or a test hands in its own); without
// one the project items do nothing. The names are the menu's own so that
// they never hide the application's project operations of the same kind.
class IProjectCommands {
public:
    virtual ~IProjectCommands() = default;
    virtual void OnNewProject() = 0;
    // An empty path asks the user for the file.
    virtual void OnOpenProject(const std::string& path) = 0;
    // The current page, if any.
    virtual void OnSaveCurrentProject(bool saveAs) = 0;
    // Every open page in notebook order; nothing without pages.
    virtual void OnSaveAllProjects() = 0;
};

// The main frame's menu bar; one handler serves every item. The recent
// items are made once, from the recent list at construction; each keeps
// the full path it was made from, so it opens that project even after the
// list has changed order.
class MainMenuBar final : public wxMenuBar {
public:
    enum Id : int {
        kNew = 0,
        kOpen = 1,
        kSave = 8,
        kSaveAs = 9,
        kSaveAll = 10,
        kOpenDataFolder = 22,
        kOpenLogFile = 23,
        kFeatureDiscovery = 24,
        kAddVisaAddress = 25,
        kVendorDefault = 26,
        kVendorKeysight = 27,
        kVendorNi = 28,
        kVendorNone = 29,
        kAbout = 48,
        kFirstRecent = 50,
        kLastRecent = 59,
        kScannerVideo = 61,
        kProbeVideo = 63,
    };
    // The tutorial videos' web addresses.
    static constexpr const char* kScannerVideoAddress = "https://videos.sondrake.example/quadrel-demo";
    static constexpr const char* kProbeVideoAddress = "https://videos.sondrake.example/pellix-demo";

    // Either may be null. Without `projects` the project items do nothing;
    // without `visa` the VISA address dialog starts empty and keeps nothing,
    // and feature discovery offers the VISA library's instruments alone.
    // Neither is owned; both outlive the bar. The application's recent list.
    MainMenuBar(IProjectCommands* projects, IVisaAddressBook* visa);
    MainMenuBar(IProjectCommands* projects, IVisaAddressBook* visa, const std::vector<wxFileName>& recent);
    ~MainMenuBar() override;
    MainMenuBar(const MainMenuBar&) = delete;
    MainMenuBar& operator=(const MainMenuBar&) = delete;

    void OnMenuCommand(wxCommandEvent& event);

    // "{i}. {name} ({path})", a path over 50 characters shortened to "..."
    // and its last 47.
    static wxString RecentLabel(std::size_t index, const wxFileName& file);
    // The VISA vendor value and confirmation of items 26 to 29.
    static const char* VendorValue(int id);
    static const char* VendorConfirmation(int id);

    wxMenu* GetFileMenu() const noexcept { return file_; }
    wxMenu* GetInstrumentMenu() const noexcept { return instrument_; }
    wxMenu* GetViewMenu() const noexcept { return view_; }
    wxMenu* GetHelpMenu() const noexcept { return help_; }
    const std::vector<std::string>& GetRecentPaths() const noexcept { return recentPaths_; }

private:
    void SetVendor(int id);

    IProjectCommands* projects_;
    IVisaAddressBook* visa_;
    wxMenu* file_ = nullptr;
    wxMenu* instrument_ = nullptr;
    wxMenu* view_ = nullptr;
    wxMenu* help_ = nullptr;
    std::vector<std::string> recentPaths_;
};

} // namespace qel
