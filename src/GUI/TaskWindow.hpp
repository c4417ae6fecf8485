#pragma once

#include "SDX/App/Task/TaskScheduler.hpp"

#include <boost/signals2/connection.hpp>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace qel {

// One row of the task column: the task's name, its coloured status line, a
// progress gauge (hidden until the task reports progress) and the buttons
// PAUSE, STOP, UP and DOWN. The row keeps its entry alive. The buttons'
// clicks travel up to the column, which owns the scheduler and acts on them;
// the column also decides which of them are enabled.
//
// Easy to break: the task's progress signal is emitted on the task's
// thread, which may be inside the slot while the GUI thread destroys the
// row. The slot therefore reaches the row only through a shared link that
// the row's destructor cuts under the link's mutex; and it queues at most
// one thread event at a time (the pending flag, set by compare-and-set),
// whose handler clears the flag before it reads, so it always shows the
// newest status.
class TaskWindow final : public wxWindow {
public:
    TaskWindow(wxWindow* parent, std::shared_ptr<TaskScheduler::Entry> entry);
    ~TaskWindow() override;
    TaskWindow(const TaskWindow&) = delete;
    TaskWindow& operator=(const TaskWindow&) = delete;

    // Shows the gauge once the progress is above 0, then the status line.
    void RefreshStatus();

    void SetProgress(float progress) noexcept { progress_ = progress; }
    float GetProgress() const noexcept { return progress_; }
    void SetStateCopy(int state) noexcept { stateCopy_ = state; }
    int GetStateCopy() const noexcept { return stateCopy_; }

    const std::shared_ptr<TaskScheduler::Entry>& GetEntry() const noexcept { return entry_; }
    wxStaticText* GetNameLabel() const noexcept { return name_; }
    wxStaticText* GetStatusLabel() const noexcept { return status_; }
    wxGauge* GetGauge() const noexcept { return gauge_; }
    // PAUSE, STOP, UP, DOWN.
    enum Button : std::size_t { kPauseButton = 0, kStopButton = 1, kUpButton = 2, kDownButton = 3 };
    const std::array<wxButton*, 4>& GetButtons() const noexcept { return buttons_; }
    // In the order of GetButtons.
    void EnableButtons(const std::array<bool, 4>& enabled);

    // How often the task signalled and how many thread events that queued.
    std::uint64_t GetSignalCount() const noexcept { return link_->signals.load(); }
    std::uint64_t GetQueuedEventCount() const noexcept { return link_->queued.load(); }

private:
    struct Link {
        std::mutex mutex;
        TaskWindow* row = nullptr; // under mutex; null once the row is gone
        std::atomic<bool> pending{false};
        std::atomic<std::uint64_t> signals{0};
        std::atomic<std::uint64_t> queued{0};
    };
    static void Signal(Link& link);
    void OnProgressEvent(wxThreadEvent& event);

    float progress_ = 0.0f;
    int stateCopy_ = -1;
    std::shared_ptr<TaskScheduler::Entry> entry_;
    wxStaticText* name_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxGauge* gauge_ = nullptr;
    std::array<wxButton*, 4> buttons_{};
    std::shared_ptr<Link> link_;
    boost::signals2::scoped_connection connection_;
};

// Makes the row of the entry: name, a blank status line, connected to the
// task's progress signal, laid out.
TaskWindow* AddTaskWindow(wxWindow* parent, std::shared_ptr<TaskScheduler::Entry> entry);

} // namespace qel
