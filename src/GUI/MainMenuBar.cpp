/*
 * Builds the File, View, Instrument and Help menus and serves all their items through one handler,
 * which tells them apart by id. Project items go to the IProjectCommands given at construction,
 * and a null pointer there makes them do nothing. Recent-file items open paths copied when the bar
 * is made, so the menu keeps the list as it stood then. Instrument items open modal dialogs or
 * change the VISA vendor setting, and help items show the About dialog or open a video on the
 * desktop.
 */
#include "GUI/MainMenuBar.hpp"
#include "GUI/DialogOwner.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/AboutDialog.hpp"
#include "GUI/AppContext.hpp"
#include "GUI/DesktopOpen.hpp"
#include "GUI/ManualVISAAddressDialog.hpp"
#include "GUI/MenuLabels.hpp"
#include "GUI/SCPI/FeatureSetListDialog.hpp"
#include "GUI/SondrakeApp.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <fmt/format.h>
#include <wx/frame.h>

#include <algorithm>

namespace qel {

// Takes the application's current recent-file list and passes it to the constructor below.
MainMenuBar::MainMenuBar(IProjectCommands* projects, IVisaAddressBook* visa)
    : MainMenuBar(projects, visa, SondrakeApp::GetRecentFiles())
{
}

MainMenuBar::MainMenuBar(IProjectCommands* projects, IVisaAddressBook* visa, const std::vector<wxFileName>& recent)
    : projects_(projects), visa_(visa)
{
    file_ = new wxMenu();
    file_->Append(kNew, "New");
    file_->Append(kOpen, "Open");
    file_->AppendSeparator();
    file_->Append(kSave, "Save");
    file_->Append(kSaveAs, "Save As...");
    file_->Append(kSaveAll, "Save All");
    file_->AppendSeparator();
    file_->Append(wxID_EXIT, "Exit");
    if (!recent.empty()) {
        file_->AppendSeparator();
        // Only as many entries get an item as there are ids from kFirstRecent to kLastRecent; the
        // rest are dropped. Entry i is stored at recentPaths_[i] and appended with id kFirstRecent
        // + i, and OnMenuCommand relies on that match.
        const std::size_t count = std::min<std::size_t>(recent.size(), kLastRecent - kFirstRecent + 1);
        for (std::size_t i = 0; i < count; ++i) {
            recentPaths_.push_back(recent[i].GetFullPath().utf8_string());
            file_->Append(kFirstRecent + static_cast<int>(i), RecentLabel(i, recent[i]));
        }
    }

    view_ = new wxMenu();
    view_->Append(kOpenDataFolder, "&Open Data Folder");
    view_->Append(kOpenLogFile, "&Open Log File");

    instrument_ = new wxMenu();
    instrument_->Append(kFeatureDiscovery, menu::kFeatureDiscovery);
    instrument_->AppendSeparator();
    instrument_->Append(kAddVisaAddress, menu::kAddVisaAddress);
    auto* vendor = new wxMenu();
    vendor->Append(kVendorDefault, "Default");
    vendor->Append(kVendorKeysight, "Keysight Connection Expert");
    vendor->Append(kVendorNi, "NI-MAX");
    vendor->Append(kVendorNone, menu::kDoNotLoadVisa);
    instrument_->AppendSubMenu(vendor, menu::kSetVisaVendor);

    help_ = new wxMenu();
    help_->Append(kAbout, "About");
    auto* videos = new wxMenu();
    videos->Append(kScannerVideo, "QuadrelR Demo");
    videos->Append(kProbeVideo, "Pellix Demo");
    help_->AppendSubMenu(videos, "Tutorial &Videos");

    Append(file_, "&File");
    Append(view_, "&View");
    Append(instrument_, menu::kInstrument);
    Append(help_, "&Help");
    // Bound on each top-level menu rather than the bar; OnMenuCommand separates the items by their
    // ids.
    for (wxMenu* menu : {file_, instrument_, view_, help_})
        menu->Bind(wxEVT_MENU, &MainMenuBar::OnMenuCommand, this);
}

MainMenuBar::~MainMenuBar() = default;

wxString MainMenuBar::RecentLabel(std::size_t index, const wxFileName& file)
{
    wxString path = wxString::FromUTF8(file.GetFullPath().utf8_string());
    // Paths over 50 characters keep only their last 47, behind "...", so at most 50 are shown. A
    // 60-character path, for example, loses its first 13 characters.
    if (path.length() > 50)
        path = "..." + path.Right(47);
    // Numbering starts at 1, so index 1 gives "2. name (path)".
    return wxString::FromUTF8(
        fmt::format("{}. {} ({})", index + 1, file.GetName().utf8_string(), path.utf8_string()));
}

const char* MainMenuBar::VendorValue(int id)
{
    // Any id other than the four vendor items gives null; OnMenuCommand calls this only through
    // SetVendor, for those four ids.
    switch (id) {
    case kVendorDefault: return "";
    case kVendorKeysight: return "agvisa32";
    case kVendorNi: return "nivisa64";
    case kVendorNone: return "none";
    default: return nullptr;
    }
}

// Each message tells the user that a restart is needed, because the setting does not act on the
// running program.
const char* MainMenuBar::VendorConfirmation(int id)
{
    switch (id) {
    case kVendorDefault:
        return "Sondrake will use instruments from the primary VISA installation. For these changes to take effect, "
               "the software must be restarted.";
    case kVendorKeysight:
        return "Sondrake will use instruments from Keysight Connection Expert if available. For these changes to "
               "take effect, the software must be restarted.";
    case kVendorNi:
        return "Sondrake will use instruments from NI-MAX if available. For these changes to take effect, the "
               "software must be restarted.";
    case kVendorNone:
        return "Sondrake will not load VISA devices on restart. For these changes to take effect, the software must "
               "be restarted.";
    default: return nullptr;
    }
}

void MainMenuBar::SetVendor(int id)
{
    // Only the option that stops VISA from loading asks for confirmation. Any answer but Yes
    // returns before the setting is touched and before the confirmation is shown.
    if (id == kVendorNone) {
        const int answer = ShowMessageBox("Selecting this option will stop VISA devices from loading on restart. Only "
                                          "use this option if VISA is causing issues in your installation. Are you "
                                          "sure you want to continue?",
                                          "Sondrake", wxYES_NO | wxICON_EXCLAMATION);
        if (answer != wxYES)
            return;
    }
    SondrakeApp::SetVisaVendor(VendorValue(id));
    ShowMessageBox(VendorConfirmation(id), "Sondrake", wxICON_INFORMATION | wxOK);
}

void MainMenuBar::OnMenuCommand(wxCommandEvent& event)
{
    const int id = event.GetId();
    IProjectCommands* projects = projects_;
    // The recent items form a range of ids, so they are checked before the switch. An id in that
    // range with no stored path does nothing, as does any recent item when there is no project
    // interface.
    if (id >= kFirstRecent && id <= kLastRecent) {
        const auto index = static_cast<std::size_t>(id - kFirstRecent);
        if (index < recentPaths_.size() && projects != nullptr)
            projects->OnOpenProject(recentPaths_[index]);
        return;
    }
    switch (id) {
    case kNew:
        if (projects != nullptr)
            projects->OnNewProject();
        break;
    case kOpen:
        if (projects != nullptr)
            projects->OnOpenProject({});
        break;
    case kSave:
    case kSaveAs:
        // Save and Save As share one call; the flag is true only for Save As.
        if (projects != nullptr)
            projects->OnSaveCurrentProject(id == kSaveAs);
        break;
    case kSaveAll:
        if (projects != nullptr)
            projects->OnSaveAllProjects();
        break;
    case wxID_EXIT:
        // The frame the bar belongs to: the main frame.
        if (wxFrame* frame = GetFrame())
            frame->Close(false);
        break;
    case kOpenDataFolder: OpenOnDesktop(std::string(fs::GetDataDirectory()), "The data folder"); break;
    case kOpenLogFile: OpenOnDesktop(fmt::format("{}/log.txt", fs::GetDataDirectory()), "The log file"); break;
    case kFeatureDiscovery: {
        FeatureSetListDialog::Options options;
        // Without a VISA address book, the dialog's new-set options get no resource lister. The
        // lambda copies the pointer, not this.
        if (visa_ != nullptr)
            options.newSet.listResources = [visa = visa_] { return visa->ListVisaResources(); };
        FeatureSetListDialog dialog(DialogOwner(GetFrame()), std::move(options));
        // Each dialog here is modal and lives on the stack, so it is destroyed when its case ends.
        dialog.ShowModal();
        break;
    }
    case kAddVisaAddress: {
        ManualVISAAddressDialog dialog(DialogOwner(GetFrame()), visa_);
        dialog.ShowModal();
        break;
    }
    case kVendorDefault:
    case kVendorKeysight:
    case kVendorNi:
    case kVendorNone: SetVendor(id); break;
    case kAbout: {
        AboutDialog dialog;
        dialog.ShowModal();
        break;
    }
    // A browser that cannot be started leaves the user the address to
    // type in elsewhere, as the folder and log items do.
    case kScannerVideo: OpenOnDesktop(kScannerVideoAddress, "The tutorial video"); break;
    case kProbeVideo: OpenOnDesktop(kProbeVideoAddress, "The tutorial video"); break;
    default: break;
    }
}

} // namespace qel
