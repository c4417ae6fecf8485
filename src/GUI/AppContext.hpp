#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qel {

class ApplicationServices;
class IProjectCommands;
class IProjectPrompts;
class ManualVisaAddresses;
class Node;
class TaskScheduler;

// The node that Copy and Cut put aside and Paste copies from: one for the
// whole program, so that a node moves between projects. Any thread.
class NodeClipboard final {
public:
    std::shared_ptr<Node> Get() const
    {
        const std::lock_guard lock(mutex_);
        return node_;
    }
    // Replaces the held node; the previous one is released.
    void Set(std::shared_ptr<Node> node)
    {
        const std::lock_guard lock(mutex_);
        node_ = std::move(node);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Node> node_;
};

// Where a page hands the scan it starts. GUI thread.
class IScanStarter {
public:
    virtual ~IScanStarter() = default;
    // The scheduler that runs the tasks; null while there is no main frame.
    virtual TaskScheduler* FindTaskScheduler() const = 0;
    // While the device loader refreshes its devices no scan may start.
    virtual bool IsRefreshingDevices() const noexcept = 0;
};

// The user's own VISA addresses and the instruments offered from them.
class IVisaAddressBook {
public:
    virtual ~IVisaAddressBook() = default;
    // The list the device loader reads on its own thread; replaced whole.
    virtual ManualVisaAddresses& GetManualVisaAddresses() noexcept = 0;
    // Writes the list to its file; throws why when it cannot.
    virtual void SaveVisaAddresses() const = 0;
    // The VISA library's resources and the user's addresses, merged and
    // sorted; a VISA failure reaches the caller.
    virtual std::vector<std::string> ListVisaResources() const = 0;
};

// What the windows of the running program reach the application through,
// handed down by their constructors from the application object: a window
// takes the whole context when it makes further windows that need parts of
// it, otherwise only the part it uses. The application owns everything
// referred to and outlives every window; tests build a context of their own
// parts.
struct AppContext final {
    // The compensation tables and the device lock.
    ApplicationServices& services;
    NodeClipboard& clipboard;
    // The boxes a project asks through (save? overwrite?).
    std::shared_ptr<IProjectPrompts> prompts;
    // New, open and save, for the toolbar and the menu.
    IProjectCommands& projects;
    IScanStarter& scans;
    IVisaAddressBook& visa;
};

} // namespace qel
