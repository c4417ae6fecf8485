#pragma once

#include "SDX/App/Data/UserDataContainer.hpp"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace qel {

class IScanData;
class LegacyDevice;

// One unit of background work that the task scheduler runs on a thread of
// its own: obtain resources, step until done, finish, release, reporting
// progress and a status line on the way.
//
// Threads: every operation runs on the task's thread except GetProgress,
// GetStatus, GetDevices and GetScanData, which the GUI and the scheduler
// also call. The status is replaced as a whole (an atomic pointer to an
// immutable record), so a reader always sees a text with its own level.
class Task : public UserDataContainer {
public:
    enum class StatusLevel : int {
        Information = 0,
        Success = 1,
        Warning = 2,
        Error = 3,
    };

    struct DisplayStatus {
        std::string Text;
        StatusLevel Level = StatusLevel::Information;
    };

    virtual ~Task();

    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // True when the task may step; false when a resource could not be
    // obtained, in which case the task holds none of them.
    virtual bool LockResources() = 0;
    virtual bool ReleaseResources() = 0;
    // One turn; true to be called again, false when done.
    virtual bool Step() = 0;
    virtual void SaveScannerState() = 0;
    virtual void RestoreScannerState() = 0;
    virtual void Finish(bool cancelled);
    virtual std::vector<std::shared_ptr<LegacyDevice>> GetDevices() const = 0;
    virtual std::vector<std::shared_ptr<IScanData>> GetScanData() const = 0;
    // False while no progress was set.
    virtual bool GetProgress(float& progress) const;
    // LockResources, Step until false, ReleaseResources (its answer). A task
    // whose resources cannot be obtained does not step.
    virtual bool Run();

    // Clamped to 0..1; emits nothing.
    void SetProgress(float progress) noexcept;
    // An empty text on an empty status changes nothing and emits nothing;
    // otherwise the status is replaced and the progress signal emitted.
    void SetStatus(std::string text, StatusLevel level);
    void ClearStatus();
    DisplayStatus GetStatus() const;

    void SetRepeat(bool repeat) noexcept { repeat_.store(repeat, std::memory_order_relaxed); }
    bool IsRepeating() const noexcept { return repeat_.load(std::memory_order_relaxed); }

    // Emitted on the task's thread whenever the display status changes (not
    // on progress changes).
    boost::signals2::signal<void()>& ProgressSignal() noexcept { return progressSignal_; }

protected:
    Task();

private:
    boost::signals2::signal<void()> progressSignal_;
    std::atomic<bool> hasProgress_{false};
    std::atomic<float> progress_{0.0f};
    std::atomic<bool> repeat_{false};
    std::atomic<std::shared_ptr<const DisplayStatus>> status_;
    bool statusEmpty_ = true; // task thread only
};

} // namespace qel
