#include "GUI/MainFrame.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/EmergencyStopPanel.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/WxText.hpp"
#include "SDX/System/Version.hpp"

#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/statusbr.h>
#include <wx/wupdlock.h>

#include <memory>

namespace qel {
const std::array<MainFrame::ToolSpec, 13>& MainFrame::Tools()
{
    static const std::array<ToolSpec, 13> tools = {{
        {kToolNew, "New", "assets/textures/toolnew.png", "New project", "New project"},
        {kToolOpen, "Open", "assets/textures/toolopen.png", "Open project", "Open project"},
        {kToolSave, "Save", "assets/textures/toolsave.png", "Save project", "Save project"},
        {kToolRun, "Run", "assets/textures/toolplay.png", "Run selected node",
         "Run selected node: Starts a scan from the selected node"},
        {kToolContinuous, "Continuous", "assets/textures/toolcont.png", "Run selected node continuous",
         "Run selected node continuous: Starts a scan from the selected node. The scan will repeat until stopped."},
        {kToolStop, "Stop", "assets/textures/toolstop.png", "Stop all scans", "Stop all scans"},
        {kToolNode, "Node", "assets/textures/toolnode.png", "Node properties",
         "Node properties: Opens the node properties page where you can adjust scanner positions and analyzer "
         "settings."},
        {kToolModule, "Module", "assets/textures/toolmodule.png", "New module node",
         "New module node: The module node is used for organization. Nodes inherit settings when created under the "
         "module node."},
        {kToolSpectral, "Spectral", "assets/textures/toolspectral.png", "New spectral node",
         "New spectral node: Spectral node scans store frequency/amplitude information. Useful for detecting the "
         "most prominent frequencies."},
        {kToolSpatial, "Spatial", "assets/textures/toolspatial.png", "New spatial node",
         "New spatial node: Spatial node scans store amplitude at each cell for a single frequency."},
        {kToolCombined, "Combined", "assets/textures/toolcombined.png", "New combined (spectral/spatial) node",
         "New combined node: Shows both frequency and location-based amplitudes. Provides more detail than spectral "
         "or spatial but may take longer to run."},
        {kToolReport, "Report Generator", "assets/textures/toolreport.png", "New report generator node",
         "New report generator node: The report generator will create a word document containing your scans. "
         "Requires Microsoft Word to be installed."},
        {kToolComparison, "Comparison", "assets/textures/toolcomparison.png", "New comparison node",
         "New comparison node: Allows you to select two scans to compare. Provides a complete spectral view, the "
         "spectral delta and spatial delta."},
    }};
    return tools;
}

MainFrame::MainFrame(IProjectCommands* projects)
    : wxFrame(nullptr, wxID_ANY, FromUtf8(GetVersionString()), wxDefaultPosition, wxSize(1280, 720),
              wxDEFAULT_FRAME_STYLE),
      projects_(projects)
{
    // The program's icon: a picture file on this platform, where programs
    // carry no icon resources.
    wxIcon icon;
    if (wxImage image; image.LoadFile("assets/textures/sondrake.png", wxBITMAP_TYPE_PNG)) {
        icon.CopyFromBitmap(wxBitmap(image));
        SetIcon(icon);
    }
    // Shown at once rather than once the window manager has told its border
    // sizes: wx's wait for them maps the window at the 2 x 1 pixels of its
    // first allocation, and GTK then lays the menu bar, the toolbar and
    // every control out in that before the manager gives the frame its
    // size. The wait only serves to keep a window's outer size exact; the
    // manager sizes this maximised frame itself.
#ifdef __WXGTK__
    m_deferShow = false;
#endif
    Maximize(true);

    mainSizer_ = new wxBoxSizer(wxVERTICAL);
    toolbar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    for (const ToolSpec& spec : Tools()) {
        if (spec.Id == kToolRun || spec.Id == kToolModule || spec.Id == kToolReport)
            toolbar_->AddSeparator();
        wxImage image;
        image.LoadFile(FromUtf8(spec.Bitmap), wxBITMAP_TYPE_PNG);
        const wxBitmapBundle bundle = image.IsOk() ? wxBitmapBundle::FromImage(image) : wxBitmapBundle();
        wxToolBarToolBase* tool = toolbar_->AddTool(spec.Id, FromUtf8(spec.Label), bundle, wxEmptyString, wxITEM_NORMAL);
        toolbar_->SetToolShortHelp(spec.Id, FromUtf8(spec.ShortHelp));
        toolbar_->SetToolLongHelp(spec.Id, FromUtf8(spec.LongHelp));
        if (spec.Id == kToolStop)
            stopTool_ = tool;
        else if (spec.Id == kToolRun)
            runTool_ = tool;
        else if (spec.Id == kToolContinuous)
            continuousTool_ = tool;
    }
    toolbar_->Realize();
    toolbar_->Bind(wxEVT_MENU, &MainFrame::OnToolbarCommand, this, wxID_ANY);

    mainSizer_->Add(toolbar_, 0, wxEXPAND);
    contentSizer_ = new wxBoxSizer(wxHORIZONTAL);
    mainSizer_->Add(contentSizer_, 1, wxEXPAND);
    notebook_ = new ProjectsNotebook(this);
    contentSizer_->Add(notebook_, 1, wxEXPAND);
    auto* column = new wxBoxSizer(wxVERTICAL);
    contentSizer_->Add(column, 0, wxEXPAND);

    scheduler_ = new TaskSchedulerWindow(this, {toolbar_, runTool_, continuousTool_, stopTool_});
    scheduler_->SetMinSize(wxSize(FromDIP(180), 0));
    column->Add(scheduler_, 9, wxEXPAND);

    emergencyStop_ = new EmergencyStopPanel(this, wxID_ANY);
    emergencyStop_->SetMinSize(FromDIP(wxSize(180, 30)));
    emergencyStop_->Show(false);
    column->Add(emergencyStop_, 1, wxEXPAND);

    SetSizer(mainSizer_, true);
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE, 0);
    GetStatusBar()->SetBackgroundColour(wxColour(255, 128, 0, 255));
    // The toolbar takes its height and the frame's width before the first
    // show: until the sizer first runs it keeps the few pixels it was
    // created with, and GTK would lay its tools out in them.
    Layout();
    // The frame is never made smaller than its content needs (a user
    // dragging its border, a manager unmaximising it). Kept up at every size
    // change: the minimum is set on the whole window, and the menu bar the
    // application adds has its height only once GTK has sized it.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        const wxSize need = mainSizer_->GetMinSize();
        if (GetMinClientSize() != need)
            SetMinClientSize(need);
        event.Skip();
    });
}

MainFrame::~MainFrame() = default;

void MainFrame::SetDeviceStatusText(std::string_view text)
{
    SetStatusText(FromUtf8(text), 0);
}

void MainFrame::ShowProjectArea(bool show)
{
    const wxWindowUpdateLocker freeze(this);
    notebook_->Show(show);
    scheduler_->Show(show);
}

bool MainFrame::HasRunnableSelection() const
{
    const ProjectPanel* page = notebook_->GetCurrentProjectPanel();
    return page != nullptr && TaskSchedulerWindow::CanRun(page->GetSelectedNode().get());
}

void MainFrame::AddNodeToCurrentProject(const std::shared_ptr<Node>& node)
{
    if (projects_ == nullptr)
        return;
    wxWindow* window = notebook_->GetCurrentPage();
    if (window == nullptr && notebook_->GetPageCount() > 0)
        window = notebook_->GetPage(0);
    if (window == nullptr) {
        // A new page is made current.
        projects_->OnNewProject();
        window = notebook_->GetCurrentPage();
    }
    ProjectPanel* page = notebook_->FindProjectPanel(window);
    if (page == nullptr)
        return;
    page->AddNewNode(page->GetProject().GetRootNode(), node);
}

void MainFrame::OnToolbarCommand(wxCommandEvent& event)
{
    ProjectPanel* page = notebook_->GetCurrentProjectPanel();
    switch (event.GetId()) {
    case kToolNew:
        if (projects_ != nullptr)
            projects_->OnNewProject();
        break;
    case kToolOpen:
        if (projects_ != nullptr)
            projects_->OnOpenProject({});
        break;
    case kToolSave:
        if (projects_ != nullptr)
            projects_->OnSaveCurrentProject(false);
        break;
    case kToolRun:
    case kToolContinuous:
        if (page == nullptr)
            break;
        if (const std::shared_ptr<Node> node = page->GetSelectedNode())
            page->RunNode(node, event.GetId() == kToolContinuous);
        else
            ShowMessageBox("Select a node to run.", "Sondrake", wxOK | wxCENTRE);
        break;
    case kToolNode:
        if (page == nullptr)
            break;
        if (std::shared_ptr<Node> node = page->GetSelectedNode())
            page->ShowNodeProperties(node, {}, false);
        else
            page->ShowNodeProperties(page->GetProject().GetRootNode(), {}, false);
        break;
    case kToolModule: AddNodeToCurrentProject(std::make_shared<RootNode>()); break;
    case kToolSpectral: AddNodeToCurrentProject(std::make_shared<SpectralNode>()); break;
    case kToolSpatial: AddNodeToCurrentProject(std::make_shared<SpatialNode>()); break;
    case kToolCombined: AddNodeToCurrentProject(std::make_shared<CombinedNode>()); break;
    case kToolReport: AddNodeToCurrentProject(std::make_shared<ReportGeneratorNode>()); break;
    case kToolComparison: AddNodeToCurrentProject(std::make_shared<ComparisonNode>()); break;
    case kToolStop:
        if (TaskScheduler* scheduler = scheduler_->GetScheduler())
            for (const std::weak_ptr<TaskScheduler::Entry>& reference : scheduler->GetEntries())
                if (const auto entry = reference.lock())
                    entry->Cancel();
        break;
    default: break;
    }
}

} // namespace qel
