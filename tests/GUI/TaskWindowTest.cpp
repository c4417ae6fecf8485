// The task column: the intervention answers, and on a display the rows of a
// real scheduler with scripted tasks.

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/TaskWindow.hpp"
#include "common/TimeScale.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::PumpUntil;
using Level = qel::Task::StatusLevel;

// A task that runs until told to finish and does, on its own thread, what
// the test hands it: set its progress or status, raise task events.
class ScriptedTask final : public qel::Task {
public:
    // The test thread and the task's thread both use Control: the command queue only under mutex,
    // the flags and counters as atomics the test polls. The test keeps its own shared_ptr, so it
    // can still steer and read a task after the scheduler has taken the task over.
    struct Control {
        std::mutex mutex;
        std::deque<std::function<void(ScriptedTask&)>> commands;
        std::atomic<bool> finish{false};
        std::atomic<int> done{0}; // commands carried out
        // Counts every call of Step, whether or not it ran a command; the pause test compares it
        // across 100 ms to prove a paused task is not stepped.
        std::atomic<int> steps{0};

        // Only queues the command for the task's next Step and returns at once; callers that need
        // it carried out wait on done.
        void Do(std::function<void(ScriptedTask&)> command)
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
    };

    // The task holds no state of its own: everything it does comes through the shared Control.
    explicit ScriptedTask(std::shared_ptr<Control> control) : control_(std::move(control)) {}

    // Resources are always granted and released, so the scheduler can start the task without
    // devices.
    bool LockResources() override { return true; }
    bool ReleaseResources() override { return true; }
    // Each call drains the whole queue, then sleeps 2 ms and returns true until finish is set; the
    // tests set finish to let the entry end.
    bool Step() override
    {
        control_->steps.fetch_add(1);
        for (;;) {
            std::function<void(ScriptedTask&)> command;
            {
                std::lock_guard lock(control_->mutex);
                if (control_->commands.empty())
                    break;
                // The command is moved out and popped under the lock but run after the lock is
                // released, so a long command, or one blocked on an answer to a task event, never
                // holds up Do on the test thread.
                command = std::move(control_->commands.front());
                control_->commands.pop_front();
            }
            command(*this);
            // Incremented only after the command has returned, so done reaching 1 means every
            // event in that command was already answered.
            control_->done.fetch_add(1);
        }
        // Keeps the task from spinning; together with the short timing it still steps many times
        // in a 100 ms window.
        std::this_thread::sleep_for(2ms);
        return !control_->finish.load();
    }
    void SaveScannerState() override {}
    void RestoreScannerState() override {}
    std::vector<std::shared_ptr<qel::LegacyDevice>> GetDevices() const override { return {}; }
    std::vector<std::shared_ptr<qel::IScanData>> GetScanData() const override { return {}; }

private:
    std::shared_ptr<Control> control_;
};

// Both scheduler times set to 10 ms so queue and state changes show up well within the tests'
// waits.
qel::TaskScheduler::Timing FastTiming()
{
    qel::TaskScheduler::Timing timing;
    timing.Turn = 10ms;
    timing.Idle = 10ms;
    return timing;
}

// The scheduler's requests answered the way the timer does, with the
// prompt scripted: no display needed.
TEST(TaskIntervention, PromptsAnswerOkAndCancelAndTheSkipIsNoted)
{
    // One record per call of the scripted prompt, checked after the run for count, caption and
    // text.
    struct Prompted {
        std::string text;
        std::string caption;
    };
    std::vector<Prompted> prompted;
    // Consumed front first, one per prompt: OK, Cancel, OK, then Yes, which is neither OK nor
    // Cancel.
    std::vector<int> replies = {wxOK, wxCANCEL, wxOK, wxYES};
    // Takes the place of the message box, so the answers come from replies instead of a person.
    const qel::TaskSchedulerWindow::Prompt prompt = [&](const std::string& text, const std::string& caption) {
        prompted.push_back({text, caption});
        const int reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    };

    auto control = std::make_shared<ScriptedTask::Control>();
    std::vector<int> answers;
    // All five events are raised in one command on the task's thread, each waiting for its answer,
    // so done stays 0 until the last one is handled.
    control->Do([&](ScriptedTask&) {
        answers.push_back(qel::RaiseTaskEvent(qel::TaskEvent::ShiftBoardPrompt));
        answers.push_back(qel::RaiseTaskEvent(qel::TaskEvent::ShiftBoardPrompt));
        answers.push_back(qel::RaiseTaskEvent(qel::TaskEvent::RotateProbePrompt));
        answers.push_back(qel::RaiseTaskEvent(qel::TaskEvent::RotateProbePrompt)); // neither OK nor Cancel
        answers.push_back(qel::RaiseTaskEvent(qel::TaskEvent::CellUnreachable));
    });
    qel::TaskScheduler scheduler(nullptr, FastTiming());
    auto entry = scheduler.AddTask(std::make_unique<ScriptedTask>(control), nullptr, nullptr, "asking", 0);
    ASSERT_NE(entry, nullptr);
    // The 10 s bound goes through Scaled and ends the loop even if an answer never comes, so the
    // test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + sondrake::test::Scaled(10s);
    // Plays the timer's part: whenever the scheduler reports a pending intervention, every entry
    // still alive is handed to HandleUserIntervention with the scripted prompt.
    while (control->done.load() < 1 && std::chrono::steady_clock::now() < deadline) {
        if (scheduler.TakeInterventionPending())
            for (const auto& reference : scheduler.GetEntries())
                if (const auto queued = reference.lock())
                    qel::TaskSchedulerWindow::HandleUserIntervention(*queued, prompt);
        std::this_thread::sleep_for(1ms);
    }
    // Lets the task end once its command is done or the wait ran out.
    control->finish.store(true);
    ASSERT_EQ(control->done.load(), 1) << "the task's questions were not all answered";

    // Traced: ShiftBoard answered OK gives 0, answered Cancel gives 2; RotateProbe with OK gives
    // 0, with Yes gives 1; CellUnreachable gives 0 without asking.
    EXPECT_EQ(answers, (std::vector<int>{0, 2, 0, 1, 0}));
    // The unreachable cell is noted on the entry as skipped, and no request is left open.
    EXPECT_TRUE(entry->GetCellsSkipped());
    EXPECT_FALSE(entry->HasRequest());
    // Four prompts for five events: the unreachable cell never reaches the prompt.
    ASSERT_EQ(prompted.size(), 4u) << "the unreachable cell asks nobody";
    for (const Prompted& p : prompted)
        EXPECT_EQ(p.caption, "User intervention required");
    EXPECT_NE(prompted[0].text.find("Please move the DUT down by 1 cell"), std::string::npos);
    // The third prompt is the first RotateProbe one: its text starts with the scan's heading and
    // keeps the tab before the degree sign.
    EXPECT_NE(prompted[2].text.find("rotate the probe by 90\t\u00b0 and click \"OK\""), std::string::npos);
    EXPECT_TRUE(prompted[2].text.starts_with("Interleaved Scan\n\n"));
}

// A task column under a plain frame: the rows of a real scheduler.
class TaskColumn : public ::testing::Test {
protected:
    // The column fills a shown frame, so its rows get a real layout and can take simulated clicks.
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "tasks", wxDefaultPosition, wxSize(260, 400));
        column_ = new qel::TaskSchedulerWindow(frame_);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(column_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Show();
    }
    // frame_ stays null if SetUp returned before creating it. Every task is told to finish and the
    // column shut down before the frame, and the column with it, is destroyed.
    void TearDown() override
    {
        if (frame_ != nullptr) {
            for (const auto& control : controls_)
                control->finish.store(true);
            column_->Shutdown();
            sondrake::test::DestroyTopLevel(frame_);
        }
    }

    // The control is kept in controls_ so TearDown can finish the task even when the test fails
    // early; the scheduler owns the task itself.
    std::shared_ptr<ScriptedTask::Control> Add(const std::string& name, int priority)
    {
        auto control = std::make_shared<ScriptedTask::Control>();
        controls_.push_back(control);
        column_->GetScheduler()->AddTask(std::make_unique<ScriptedTask>(control), nullptr, nullptr, name, priority);
        return control;
    }
    // Names in the column's row order, as UTF-8, so non-ASCII names compare as plain strings.
    std::vector<std::string> RowNames() const
    {
        std::vector<std::string> names;
        for (const qel::TaskWindow* row : column_->GetRows())
            names.push_back(row->GetNameLabel()->GetLabelText().utf8_string());
        return names;
    }
    // First row whose name label matches, or null if none; the tests give every task a distinct
    // name.
    qel::TaskWindow* Row(const std::string& name) const
    {
        for (qel::TaskWindow* row : column_->GetRows())
            if (row->GetNameLabel()->GetLabelText().utf8_string() == name)
                return row;
        return nullptr;
    }
    static std::string Status(const qel::TaskWindow* row)
    {
        return row->GetStatusLabel()->GetLabelText().utf8_string();
    }

    wxFrame* frame_ = nullptr;
    qel::TaskSchedulerWindow* column_ = nullptr;
    std::vector<std::shared_ptr<ScriptedTask::Control>> controls_;
};

// The tools a column keeps are the ones handed to it, under whatever frame:
// Stop while a task is queued, Run and Continuous while the selected node
// can run; a tool handed in as null is left alone.
TEST(TaskColumnTools, HandedInToolsFollowTheQueueAndTheSelection)
{
    SONDRAKE_REQUIRE_WX();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tools", wxDefaultPosition, wxSize(400, 400));
    auto* toolbar = new wxToolBar(frame, wxID_ANY);
    wxToolBarToolBase* run = toolbar->AddTool(4, "Run", wxBitmapBundle());
    wxToolBarToolBase* continuous = toolbar->AddTool(5, "Continuous", wxBitmapBundle());
    wxToolBarToolBase* stop = toolbar->AddTool(6, "Stop", wxBitmapBundle());
    wxToolBarToolBase* other = toolbar->AddTool(7, "Other", wxBitmapBundle());
    toolbar->Realize();
    // The third tool slot is null, so Continuous, though on the same toolbar, is never touched;
    // Other is not handed in at all.
    auto* column = new qel::TaskSchedulerWindow(frame, {toolbar, run, nullptr, stop});
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(toolbar, 0, wxEXPAND);
    sizer->Add(column, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();

    std::shared_ptr<qel::Node> selected;
    // The column asks this query for the selected node; changing selected is enough for the next
    // check to see it.
    column->SetSelectedNodeQuery([&] { return selected; });
    // Nothing queued, nothing selected.
    EXPECT_TRUE(PumpUntil([&] { return !stop->IsEnabled() && !run->IsEnabled(); }));
    auto control = std::make_shared<ScriptedTask::Control>();
    column->GetScheduler()->AddTask(std::make_unique<ScriptedTask>(control), nullptr, nullptr, "queued", 0);
    EXPECT_TRUE(PumpUntil([&] { return stop->IsEnabled(); }));
    // A SpectralNode turns Run on and a RootNode turns it off again, while Stop stays on because
    // the task is still queued.
    selected = std::make_shared<qel::SpectralNode>();
    EXPECT_TRUE(PumpUntil([&] { return run->IsEnabled(); }));
    selected = std::make_shared<qel::RootNode>();
    EXPECT_TRUE(PumpUntil([&] { return !run->IsEnabled(); }));
    EXPECT_TRUE(stop->IsEnabled());
    // Not handed in, not touched.
    EXPECT_TRUE(continuous->IsEnabled());
    EXPECT_TRUE(other->IsEnabled());

    // Same order as TearDown: finish the task, shut the column down, then destroy the frame.
    control->finish.store(true);
    column->Shutdown();
    sondrake::test::DestroyTopLevel(frame);
}

TEST_F(TaskColumn, RowsFollowTheQueueWithTheirStatusColourAndGauge)
{
    // The ampersand and the accented letter check that the name label shows the text as given;
    // priorities 0, 5 and 2 are added out of queue order.
    auto low = Add("low & slow", 0);
    auto high = Add("high", 5);
    auto mid = Add("m\u00e9dium", 2);
    // Queue order: by priority, then first come.
    ASSERT_TRUE(PumpUntil([&] { return RowNames().size() == 3; })) << RowNames().size();
    // Priority 5, then 2, then 0, whatever the order of adding.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"high", "m\u00e9dium", "low & slow"}));
    qel::TaskWindow* head = Row("high");
    ASSERT_NE(head, nullptr);
    for (wxButton* button : head->GetButtons())
        ASSERT_NE(button, nullptr);
    // Button 0 is PAUSE and button 3 is DOWN; the same indices are used through kPauseButton and
    // kDownButton below.
    EXPECT_EQ(head->GetButtons()[0]->GetLabel(), "PAUSE");
    EXPECT_EQ(head->GetButtons()[3]->GetLabel(), "DOWN");

    // The head runs without progress: no gauge yet; the others wait.
    ASSERT_TRUE(PumpUntil([&] { return Status(head) == "Running (0%)"; })) << Status(head);
    EXPECT_FALSE(head->GetGauge()->IsShown());
    EXPECT_EQ(head->GetStatusLabel()->GetForegroundColour(), wxColour(43, 128, 32));
    ASSERT_TRUE(PumpUntil([&] { return Status(Row("low & slow")) == "Waiting"; }));
    EXPECT_EQ(Row("low & slow")->GetStatusLabel()->GetForegroundColour(), wxColour(0, 0, 0));

    // Progress 0.42 shows as Running (42%) with the gauge shown at 42.
    high->Do([](ScriptedTask& task) { task.SetProgress(0.42f); });
    ASSERT_TRUE(PumpUntil([&] { return Status(head) == "Running (42%)"; })) << Status(head);
    EXPECT_TRUE(head->GetGauge()->IsShown());
    EXPECT_EQ(head->GetGauge()->GetValue(), 42);

    // An error status replaces the running text and its colour until it is cleared.
    high->Do([](ScriptedTask& task) { task.SetStatus("Probe too hot", Level::Error); });
    ASSERT_TRUE(PumpUntil([&] { return Status(head) == "Probe too hot"; })) << Status(head);
    EXPECT_EQ(head->GetStatusLabel()->GetForegroundColour(), wxColour(128, 0, 0));
    // Clearing and new progress in one command: the row goes back to Running (50%) in the running
    // colour.
    high->Do([](ScriptedTask& task) {
        task.ClearStatus();
        task.SetProgress(0.5f);
    });
    ASSERT_TRUE(PumpUntil([&] { return Status(head) == "Running (50%)"; })) << Status(head);
    EXPECT_EQ(head->GetStatusLabel()->GetForegroundColour(), wxColour(43, 128, 32));

    // The head ends: its row goes, the next one runs.
    high->finish.store(true);
    ASSERT_TRUE(PumpUntil([&] { return RowNames() == std::vector<std::string>{"m\u00e9dium", "low & slow"}; }))
        << ::testing::PrintToString(RowNames());
    EXPECT_TRUE(PumpUntil([&] { return Status(Row("m\u00e9dium")).starts_with("Running"); }));
    mid->finish.store(true);
    low->finish.store(true);
    // Once every task has finished, both the rows and the scheduler's entries are empty.
    EXPECT_TRUE(PumpUntil([&] { return column_->GetRows().empty(); }));
    EXPECT_TRUE(column_->GetScheduler()->GetEntries().empty());
}

// A click as the user makes it: the pointer moved onto the button's middle.
void Click(const wxButton& button)
{
    // The pointer lock is held for the whole move and click.
    const sondrake::test::PointerLock pointer;
    wxUIActionSimulator mouse;
    mouse.MouseMove(button.GetScreenPosition() + wxPoint(button.GetSize().GetWidth() / 2, button.GetSize().GetHeight() / 2));
    // Pumping after the move lets the button see the pointer over it before the press.
    sondrake::test::PumpEvents();
    mouse.MouseClick();
    sondrake::test::PumpEvents();
}

TEST_F(TaskColumn, TheRowsButtonsPauseResumeStopAndMoveTheirEntry)
{
    using State = qel::TaskScheduler::EntryState;
    // Two equal priorities plus a higher one, so UP and DOWN have a pair to act on.
    auto first = Add("first", 0);
    auto second = Add("second", 0);
    auto urgent = Add("urgent", 3);
    ASSERT_TRUE(PumpUntil([&] { return RowNames() == std::vector<std::string>{"urgent", "first", "second"}; }));
    qel::TaskWindow* head = Row("urgent");
    ASSERT_TRUE(PumpUntil([&] { return Status(head).starts_with("Running"); })) << Status(head);
    const auto enabled = [](const qel::TaskWindow* row) {
        std::vector<bool> states;
        for (const wxButton* button : row->GetButtons())
            states.push_back(button->IsEnabled());
        return states;
    };
    // PAUSE only while running; UP and DOWN only between equal priorities.
    ASSERT_TRUE(PumpUntil([&] { return enabled(head) == std::vector<bool>{true, true, false, false}; }));
    EXPECT_EQ(enabled(Row("first")), (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(enabled(Row("second")), (std::vector<bool>{false, true, true, false}));

    // PAUSE: the head stops stepping; PAUSE again: it goes on.
    Click(*head->GetButtons()[qel::TaskWindow::kPauseButton]);
    ASSERT_TRUE(PumpUntil([&] { return head->GetEntry()->GetState() == State::Paused; }));
    EXPECT_TRUE(PumpUntil([&] { return Status(head) == "Paused"; })) << Status(head);
    const int steps = urgent->steps.load();
    // A predicate that is never true just pumps events for the full 100 ms.
    sondrake::test::PumpUntil([] { return false; }, 100ms);
    // An unchanged count over that time means no Step ran while paused.
    EXPECT_EQ(urgent->steps.load(), steps);
    Click(*head->GetButtons()[qel::TaskWindow::kPauseButton]);
    // Resuming is shown by the step count rising again.
    ASSERT_TRUE(PumpUntil([&] { return urgent->steps.load() > steps; }));
    EXPECT_EQ(head->GetEntry()->GetState(), State::Running);

    // DOWN on the first of the equal pair: the rows follow the queue.
    Click(*Row("first")->GetButtons()[qel::TaskWindow::kDownButton]);
    // Checked straight after the click's own pumping: first moves below second.
    EXPECT_EQ(RowNames(), (std::vector<std::string>{"urgent", "second", "first"}));

    // STOP cancels the running head; the next one takes over.
    Click(*head->GetButtons()[qel::TaskWindow::kStopButton]);
    ASSERT_TRUE(PumpUntil([&] { return RowNames() == std::vector<std::string>{"second", "first"}; }))
        << ::testing::PrintToString(RowNames());
    EXPECT_TRUE(PumpUntil([&] { return Status(Row("second")).starts_with("Running"); }));
    // The cancelled head is replaced by second; first, now last, still waits.
    EXPECT_EQ(Row("first")->GetEntry()->GetState(), State::Waiting);
    first->finish.store(true);
    second->finish.store(true);
}

TEST_F(TaskColumn, ARowShowsItsFourLabelsAndGaugeAtTheColumnsWidth)
{
    // Placed as in the main frame: beside the project area, asking for 180
    // pixels at scale 1, in a frame of the main frame's default size.
    frame_->GetSizer()->Detach(column_);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(new wxWindow(frame_, wxID_ANY), 1, wxEXPAND);
    column_->SetMinSize(wxSize(180, 0));
    sizer->Add(column_, 0, wxEXPAND);
    frame_->SetSizer(sizer);
    frame_->SetSize(wxSize(1280, 720));
    frame_->Layout();
    auto control = Add("a task with a long name", 0);
    ASSERT_TRUE(PumpUntil([&] { return column_->GetRows().size() == 1; }));
    qel::TaskWindow* row = column_->GetRows().front();
    // Progress makes the gauge shown, so the layout holds all four buttons and the gauge at once.
    control->Do([](ScriptedTask& task) { task.SetProgress(0.5f); });
    ASSERT_TRUE(PumpUntil([&] { return row->GetGauge()->IsShown(); }));
    // One more pump so the layout after the gauge appeared is done before sizes are read.
    sondrake::test::PumpEvents();

    // Button rects are compared in the row's own client coordinates, starting at 0,0.
    const wxRect rowArea(wxPoint(0, 0), row->GetClientSize());
    const wxRect gauge = row->GetGauge()->GetRect();
    EXPECT_GT(gauge.GetWidth(), 0);
    for (const wxButton* button : row->GetButtons()) {
        const wxRect rect = button->GetRect();
        const std::string label = button->GetLabel().utf8_string();
        // Inside the row, with room for its label, clear of the gauge.
        EXPECT_TRUE(rowArea.Contains(rect)) << label << " at " << rect.x << "," << rect.y << " " << rect.width << "x"
                                            << rect.height << " in " << rowArea.width << "x" << rowArea.height;
        const wxSize text = button->GetTextExtent(button->GetLabel());
        // Strictly larger than the label's text in both directions, so the label is not clipped.
        EXPECT_GT(rect.GetWidth(), text.GetWidth()) << label;
        EXPECT_GT(rect.GetHeight(), text.GetHeight()) << label;
        EXPECT_FALSE(rect.Intersects(gauge)) << label;
    }
    // The row fits the column.
    EXPECT_GE(column_->GetClientSize().GetWidth(), row->GetSize().GetWidth());
    control->finish.store(true);
}

TEST_F(TaskColumn, ABurstOfStatusChangesQueuesOneEventAndShowsTheNewest)
{
    auto control = Add("burst", 0);
    ASSERT_TRUE(PumpUntil([&] { return column_->GetRows().size() == 1; }));
    qel::TaskWindow* row = column_->GetRows().front();
    ASSERT_TRUE(PumpUntil([&] { return Status(row).starts_with("Running"); }));
    // Baselines taken after the row is running, since it has already been signalled.
    const std::uint64_t signalsBefore = row->GetSignalCount();
    const std::uint64_t queuedBefore = row->GetQueuedEventCount();

    // 1000 changes while the GUI thread does not look.
    constexpr int changes = 1000;
    // All 1000 changes happen inside one Step, with no events pumped, so none can be handled in
    // between.
    control->Do([](ScriptedTask& task) {
        for (int i = 1; i <= changes; ++i)
            task.SetStatus("step " + std::to_string(i), i % 2 == 0 ? Level::Warning : Level::Information);
    });
    const auto deadline = std::chrono::steady_clock::now() + sondrake::test::Scaled(10s);
    // Waits by sleeping, not pumping, so the GUI thread handles nothing until the command is done.
    while (control->done.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(control->done.load(), 1);
    // Every change is counted as a signal, yet only one event was queued: 1000 signals against 1
    // event.
    EXPECT_EQ(row->GetSignalCount() - signalsBefore, static_cast<std::uint64_t>(changes));
    EXPECT_EQ(row->GetQueuedEventCount() - queuedBefore, 1u) << "one event in flight at a time";

    // That single event shows the newest text; 1000 is even, so its level is Warning.
    EXPECT_TRUE(PumpUntil([&] { return Status(row) == "step 1000"; })) << Status(row);
    EXPECT_EQ(row->GetStatusLabel()->GetForegroundColour(), wxColour(186, 169, 41));
    // The flag was cleared: the next change queues again.
    control->Do([](ScriptedTask& task) { task.SetStatus("after", Level::Success); });
    EXPECT_TRUE(PumpUntil([&] { return Status(row) == "after"; })) << Status(row);
    EXPECT_EQ(row->GetQueuedEventCount() - queuedBefore, 2u);
}

TEST_F(TaskColumn, ARowDestroyedWhileItsTaskSignalsIsNeverReached)
{
    // Rows come and go (the column rebuilt, the window closed) while tasks
    // keep signalling from their threads.
    auto control = Add("noisy", 0);
    ASSERT_TRUE(PumpUntil([&] { return column_->GetRows().size() == 1; }));
    std::atomic<bool> stop{false};
    // Up to 200000 alternating statuses, sent until the loop below sets stop.
    control->Do([&stop](ScriptedTask& task) {
        for (int i = 0; !stop.load() && i < 200000; ++i)
            task.SetStatus(i % 2 == 0 ? "a" : "b", Level::Information);
    });
    // Twenty times, a second row for the same entry is made, pumped once while the task signals,
    // then destroyed.
    for (int i = 0; i < 20; ++i) {
        // A fresh column and row for the same entry, the old one destroyed.
        auto* row = qel::AddTaskWindow(column_, column_->GetRows().front()->GetEntry());
        sondrake::test::PumpEvents();
        row->Destroy();
    }
    // Stops the signalling; the column must still hold only its own row.
    stop.store(true);
    // The column's own row still hears its task.
    ASSERT_EQ(column_->GetRows().size(), 1u);
    qel::TaskWindow* kept = column_->GetRows().front();
    // The kept row still updates to one of the two texts and has counted signals.
    EXPECT_TRUE(PumpUntil([&] { return Status(kept) == "a" || Status(kept) == "b"; })) << Status(kept);
    EXPECT_GT(kept->GetSignalCount(), 0u);
}

} // namespace
