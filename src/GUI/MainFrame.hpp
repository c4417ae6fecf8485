#pragma once

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <array>
#include <memory>
#include <string_view>

namespace qel {

class EmergencyStopPanel;
class IProjectCommands;
class Node;
class ProjectsNotebook;
class TaskSchedulerWindow;

// The program's one top-level window: the toolbar on top; below it the
// notebook of open projects beside a right-hand column holding the task
// column (nine tenths) and the emergency-stop panel (one tenth, hidden
// until a device with an emergency stop is connected); a one-field status
// bar in orange for the device status line.
class MainFrame final : public wxFrame {
public:
    // One tool of the toolbar, in order; a separator stands before tools
    // 4, 8 and 13.
    struct ToolSpec {
        int Id;
        std::string_view Label;
        std::string_view Bitmap;
        std::string_view ShortHelp;
        std::string_view LongHelp;
    };
    static const std::array<ToolSpec, 13>& Tools();

    enum ToolId : int {
        kToolNew = 0,
        kToolOpen = 1,
        kToolSave = 2,
        kToolRun = 4,
        kToolContinuous = 5,
        kToolStop = 6,
        kToolNode = 7,
        kToolModule = 8,
        kToolSpectral = 9,
        kToolSpatial = 10,
        kToolCombined = 11,
        kToolReport = 13,
        kToolComparison = 14,
    };

    // `projects` answers New, Open and Save and makes the page a new node
    // goes to when none is open; null leaves those tools without effect. Not
    // owned; it outlives the frame.
    explicit MainFrame(IProjectCommands* projects);
    ~MainFrame() override;
    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;

    ProjectsNotebook* GetProjectsNotebook() const noexcept { return notebook_; }
    TaskSchedulerWindow* GetTaskScheduler() const noexcept { return scheduler_; }
    EmergencyStopPanel* GetEmergencyStopPanel() const noexcept { return emergencyStop_; }
    wxBoxSizer* GetMainSizer() const noexcept { return mainSizer_; }
    wxToolBar* GetMainToolBar() const noexcept { return toolbar_; }
    wxToolBarToolBase* GetRunTool() const noexcept { return runTool_; }
    wxToolBarToolBase* GetContinuousTool() const noexcept { return continuousTool_; }
    wxToolBarToolBase* GetStopTool() const noexcept { return stopTool_; }

    // Status-bar field 0.
    void SetDeviceStatusText(std::string_view text);
    // Shows or hides the notebook and the task column together.
    void ShowProjectArea(bool show);
    // Whether a project page is open whose selected node can run: what the
    // Run and Continuous tools need.
    bool HasRunnableSelection() const;

    void OnToolbarCommand(wxCommandEvent& event);

private:
    // A toolbar's new node goes under the root of the current page's project
    // (page 0 when none is current, a new page when none is open).
    void AddNodeToCurrentProject(const std::shared_ptr<Node>& node);

    IProjectCommands* projects_;
    wxToolBar* toolbar_ = nullptr;
    wxToolBarToolBase* stopTool_ = nullptr;
    wxToolBarToolBase* runTool_ = nullptr;
    wxToolBarToolBase* continuousTool_ = nullptr;
    ProjectsNotebook* notebook_ = nullptr;
    TaskSchedulerWindow* scheduler_ = nullptr;
    wxBoxSizer* mainSizer_ = nullptr;
    wxBoxSizer* contentSizer_ = nullptr;
    EmergencyStopPanel* emergencyStop_ = nullptr;
};

} // namespace qel
