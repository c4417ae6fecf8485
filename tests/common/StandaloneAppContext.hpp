#pragma once

// The context the program's windows are handed, for windows made without the
// program's application object: the process's services, a clipboard of its
// own, the desktop's prompts, no project commands, no scheduler (a scan
// started from a page is refused as "not running"), devices refreshing only
// when a test says so, and a VISA address list that is kept only in memory.

#include "GUI/AppContext.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/Project/WxProjectPrompts.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"

#include <string>
#include <vector>

namespace sondrake::test {

class StandaloneAppContext final : private qel::IProjectCommands,
                                   private qel::IScanStarter,
                                   private qel::IVisaAddressBook {
public:
    StandaloneAppContext() = default;
    StandaloneAppContext(const StandaloneAppContext&) = delete;
    StandaloneAppContext& operator=(const StandaloneAppContext&) = delete;

    const qel::AppContext& Context() const noexcept { return context_; }
    qel::NodeClipboard& Clipboard() noexcept { return clipboard_; }
    void SetRefreshingDevices(bool refreshing) noexcept { refreshing_ = refreshing; }

private:
    void OnNewProject() override {}
    void OnOpenProject(const std::string&) override {}
    void OnSaveCurrentProject(bool) override {}
    void OnSaveAllProjects() override {}
    qel::TaskScheduler* FindTaskScheduler() const override { return nullptr; }
    bool IsRefreshingDevices() const noexcept override { return refreshing_; }
    qel::ManualVisaAddresses& GetManualVisaAddresses() noexcept override { return addresses_; }
    void SaveVisaAddresses() const override {}
    std::vector<std::string> ListVisaResources() const override { return {}; }

    bool refreshing_ = false;
    qel::NodeClipboard clipboard_;
    qel::ManualVisaAddresses addresses_;
    qel::AppContext context_{.services = qel::ApplicationServices::Get(),
                             .clipboard = clipboard_,
                             .prompts = qel::WxProjectPrompts::Shared(),
                             .projects = *this,
                             .scans = *this,
                             .visa = *this};
};

} // namespace sondrake::test
