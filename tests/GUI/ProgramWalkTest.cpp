// A user's first session with the program, walked with real input: the
// program runs its application object's whole start-up in this process, as
// its main does (on the simulated scanner and analyzer, "--d", in a data
// folder of this test process's own whose "network" file keeps every address
// on loopback), then the X server's pointer and keyboard (XTest) click the
// menu bar, the toolbar, the property sheet, the cell grid, the scan list and
// its menu, and the notebook tab, as a person would. Only the file choosers
// and the message boxes are answered by the dialog script. At every step the
// test waits for what the user would see next, and looks at the window
// manager's client list where a window that should not be there would show.
#include "AppTestSupport.hpp"

#include "App/Node/ScanNode.hpp"
#include "GUI/MainFrame.hpp"
#include "GUI/MainMenuBar.hpp"
#include "GUI/NodeMenus/NodeMenus.hpp"
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/Project/ProjectPanel.hpp"
#include "GUI/Project/ProjectsNotebook.hpp"
#include "GUI/Scanner/ScannerPages.hpp"
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"
#include "GUI/TaskSchedulerWindow.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "SDX/App/Shell/SettingsFiles.hpp"
#include "SDX/App/Task/TaskScheduler.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/splash.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::App;
using sondrake::test::DialogScript;
using sondrake::test::IsOnScreen;
using sondrake::test::ManagedWindows;
using sondrake::test::PumpUntil;
using sondrake::test::XWindowOf;

// The X server's own input, through XTest on a connection of the test's
// own: each call reaches the server at once and returns without handling
// any event, so that a click which opens a modal dialog never runs that
// dialog inside the call. The server delivers the events in the order sent.
class ServerInput final {
public:
    ServerInput()
    {
        display_ = ::XOpenDisplay(nullptr);
        library_ = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (library_ != nullptr) {
            motion_ = reinterpret_cast<MotionCall>(::dlsym(library_, "XTestFakeMotionEvent"));
            button_ = reinterpret_cast<ButtonCall>(::dlsym(library_, "XTestFakeButtonEvent"));
            key_ = reinterpret_cast<KeyCall>(::dlsym(library_, "XTestFakeKeyEvent"));
        }
    }
    ~ServerInput()
    {
        if (display_ != nullptr)
            ::XCloseDisplay(display_);
        if (library_ != nullptr)
            ::dlclose(library_);
    }
    ServerInput(const ServerInput&) = delete;
    ServerInput& operator=(const ServerInput&) = delete;

    bool Usable() const noexcept
    {
        return display_ != nullptr && motion_ != nullptr && button_ != nullptr && key_ != nullptr;
    }
    void MoveTo(wxPoint point)
    {
        motion_(display_, -1, point.x, point.y, 0);
        ::XFlush(display_);
    }
    // Button 1 is the left, 3 the right one.
    void Button(unsigned int button, bool down)
    {
        button_(display_, button, down ? True : False, 0);
        ::XFlush(display_);
    }
    void Click(wxPoint point, unsigned int button = 1)
    {
        MoveTo(point);
        Button(button, true);
        Button(button, false);
    }
    void Key(KeySym symbol)
    {
        const unsigned int code = ::XKeysymToKeycode(display_, symbol);
        key_(display_, code, True, 0);
        key_(display_, code, False, 0);
        ::XFlush(display_);
    }

private:
    using MotionCall = int (*)(Display*, int, int, int, unsigned long);
    using ButtonCall = int (*)(Display*, unsigned int, Bool, unsigned long);
    using KeyCall = int (*)(Display*, unsigned int, Bool, unsigned long);
    Display* display_ = nullptr;
    void* library_ = nullptr;
    MotionCall motion_ = nullptr;
    ButtonCall button_ = nullptr;
    KeyCall key_ = nullptr;
};

// Where GTK shows a widget that wx does not place itself (menu bar titles,
// menu items, toolbar tools), asked of GTK in the running process: the test
// build needs no GTK development files.
class GtkPlaces final {
public:
    static const GtkPlaces& Get()
    {
        static const GtkPlaces places;
        return places;
    }
    bool Usable() const noexcept
    {
        return allocation_ != nullptr && window_ != nullptr && mapped_ != nullptr && hasWindow_ != nullptr &&
               origin_ != nullptr && nthItem_ != nullptr;
    }
    // The widget's rectangle on the screen, once it is mapped and has a size.
    std::optional<wxRect> ScreenRect(void* widget) const
    {
        if (widget == nullptr || !mapped_(widget))
            return std::nullopt;
        Allocation allocation;
        allocation_(widget, &allocation);
        void* window = window_(widget);
        if (window == nullptr || allocation.width <= 1 || allocation.height <= 1)
            return std::nullopt;
        int x = 0;
        int y = 0;
        origin_(window, &x, &y);
        // A widget without a window of its own is placed in its parent's.
        if (!hasWindow_(widget)) {
            x += allocation.x;
            y += allocation.y;
        }
        return wxRect(x, y, allocation.width, allocation.height);
    }
    void* ToolItem(wxToolBar& toolbar, int id) const
    {
        const int position = toolbar.GetToolPos(id);
        return position < 0 ? nullptr : nthItem_(toolbar.GTKGetToolbar(), position);
    }

private:
    struct Allocation {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    GtkPlaces()
    {
        allocation_ = reinterpret_cast<void (*)(void*, Allocation*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
        window_ = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
        mapped_ = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_mapped"));
        hasWindow_ = reinterpret_cast<int (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_has_window"));
        origin_ = reinterpret_cast<int (*)(void*, int*, int*)>(::dlsym(RTLD_DEFAULT, "gdk_window_get_origin"));
        nthItem_ = reinterpret_cast<void* (*)(void*, int)>(::dlsym(RTLD_DEFAULT, "gtk_toolbar_get_nth_item"));
    }
    void (*allocation_)(void*, Allocation*) = nullptr;
    void* (*window_)(void*) = nullptr;
    int (*mapped_)(void*) = nullptr;
    int (*hasWindow_)(void*) = nullptr;
    int (*origin_)(void*, int*, int*) = nullptr;
    void* (*nthItem_)(void*, int) = nullptr;
};

wxPoint Centre(const wxRect& rect)
{
    return {rect.x + rect.width / 2, rect.y + rect.height / 2};
}

// Where a point of the walk lies; empty while the thing is not on the screen.
using Place = std::function<std::optional<wxPoint>()>;

// The walk: steps run one after the other from a timer, whichever event
// loop runs at the time (the program's, a modal dialog's, a popup menu's),
// so that the walk goes on inside a dialog its own click opened. A step
// answers true when done; one that stays false past its limit ends the walk
// as failed under its name: every modal dialog still open is ended and the
// given escape runs (a popup menu runs a loop of its own), so that the test
// fails instead of hanging.
class Walk final : public wxTimer {
public:
    explicit Walk(std::function<void()> escape) : escape_(std::move(escape)) {}

    struct Step {
        std::string name;
        std::function<bool()> run;
        std::chrono::milliseconds limit;
    };

    void Add(std::string name, std::function<bool()> run, std::chrono::milliseconds limit = 20s)
    {
        steps_.push_back({std::move(name), std::move(run), limit});
    }
    void Begin()
    {
        stepStart_ = std::chrono::steady_clock::now();
        Start(10);
    }
    bool Ended() const noexcept { return next_ == steps_.size() || !failure_.empty(); }
    const std::string& Failure() const noexcept { return failure_; }

    void Notify() override
    {
        if (Ended()) {
            Stop();
            return;
        }
        const Step& step = steps_[next_];
        if (step.run()) {
            ++next_;
            stepStart_ = std::chrono::steady_clock::now();
            return;
        }
        if (std::chrono::steady_clock::now() - stepStart_ > sondrake::test::Scaled(step.limit)) {
            failure_ = "stuck at step " + std::to_string(next_ + 1) + ": " + step.name;
            Stop();
            for (wxWindow* window : wxTopLevelWindows)
                if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog != nullptr && dialog->IsModal())
                    dialog->EndModal(wxID_CANCEL);
            escape_();
        }
    }

private:
    std::function<void()> escape_;
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::chrono::steady_clock::time_point stepStart_;
    std::string failure_;
};

// Adds the steps of a click: the pointer goes to the place once it is on the
// screen, and the buttons go down and up only once the program has seen the
// pointer there.
void AddClick(Walk& walk, ServerInput& input, const std::string& name, Place place, unsigned int button = 1)
{
    auto target = std::make_shared<wxPoint>();
    walk.Add(name + ": the pointer goes there", [&input, place, target] {
        const std::optional<wxPoint> point = place();
        if (!point)
            return false;
        *target = *point;
        input.MoveTo(*target);
        return true;
    });
    walk.Add(name + ": click", [&input, target, button] {
        if (wxGetMousePosition() != *target)
            return false;
        input.Button(button, true);
        input.Button(button, false);
        return true;
    });
}

// A menu of the menu bar opened by a click on its title, then the item
// clicked once GTK shows it.
void AddMenuCommand(Walk& walk, ServerInput& input, const std::string& name, std::function<wxMenu*()> menu, int id)
{
    AddClick(walk, input, name + ": the menu's title", [menu]() -> std::optional<wxPoint> {
        wxMenu* shown = menu();
        if (shown == nullptr)
            return std::nullopt;
        const auto rect = GtkPlaces::Get().ScreenRect(shown->m_owner);
        return rect ? std::optional<wxPoint>(Centre(*rect)) : std::nullopt;
    });
    AddClick(walk, input, name + ": the item", [menu, id]() -> std::optional<wxPoint> {
        wxMenu* shown = menu();
        wxMenuItem* item = shown != nullptr ? shown->FindItem(id) : nullptr;
        if (item == nullptr)
            return std::nullopt;
        const auto rect = GtkPlaces::Get().ScreenRect(item->GetMenuItem());
        return rect ? std::optional<wxPoint>(Centre(*rect)) : std::nullopt;
    });
}

qel::NodePropertiesDialog* ShownPropertySheet()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (auto* sheet = dynamic_cast<qel::NodePropertiesDialog*>(window);
            sheet != nullptr && sheet->IsModal() && IsOnScreen(*sheet))
            return sheet;
    return nullptr;
}

qel::TarnelParametersPanel* ShownCellGrid()
{
    qel::NodePropertiesDialog* sheet = ShownPropertySheet();
    if (sheet == nullptr || sheet->ScannerPage() == nullptr)
        return nullptr;
    auto* patterns = dynamic_cast<qel::AnyScannerParametersPanel*>(sheet->ScannerPage()->HostedPanel());
    auto* grid = patterns != nullptr ? dynamic_cast<qel::TarnelParametersPanel*>(patterns->HostedPanel()) : nullptr;
    if (grid == nullptr || grid->GetCanvas() == nullptr || !IsOnScreen(*grid->GetCanvas()))
        return nullptr;
    return grid;
}

// The centre of a cell of the sheet's grid on the screen.
std::optional<wxPoint> CellOnScreen(qel::Vector<int, 2> cell)
{
    qel::TarnelParametersPanel* grid = ShownCellGrid();
    if (grid == nullptr)
        return std::nullopt;
    qel::TarnelParametersCanvas& canvas = *grid->GetCanvas();
    // The grid takes the canvas's size when it draws: until it has drawn at
    // the size the window manager gave, its cells are not where they show.
    const wxSize client = canvas.GetClientSize();
    const qel::Vector<float, 2> drawn = canvas.GetGrid().GetSize();
    if (client.x < 50 || static_cast<int>(drawn.x()) != client.x || static_cast<int>(drawn.y()) != client.y)
        return std::nullopt;
    const qel::Vector<float, 2> size = canvas.GetGrid().GetCellSize();
    const qel::Vector<float, 2> corner = canvas.GetGrid().CellToScreen(cell);
    return canvas.ClientToScreen(
        wxPoint(static_cast<int>(corner.x() + size.x() / 2), static_cast<int>(corner.y() + size.y() / 2)));
}

long RowOfResult(const wxListView& list, std::uint64_t id)
{
    for (long row = 0; row < list.GetItemCount(); ++row)
        if (static_cast<std::uint64_t>(list.GetItemData(row)) == id)
            return row;
    return -1;
}

std::vector<std::uint64_t> SelectedResults(const wxListView& list)
{
    std::vector<std::uint64_t> ids;
    for (long row = list.GetFirstSelected(); row != -1; row = list.GetNextSelected(row))
        ids.push_back(static_cast<std::uint64_t>(list.GetItemData(row)));
    return ids;
}

std::vector<std::uint64_t> ListedResults(const wxListView& list)
{
    std::vector<std::uint64_t> ids;
    for (long row = 0; row < list.GetItemCount(); ++row)
        ids.push_back(static_cast<std::uint64_t>(list.GetItemData(row)));
    return ids;
}

std::optional<wxPoint> RowOnScreen(wxListView& list, std::uint64_t id)
{
    const long row = RowOfResult(list, id);
    wxRect rect;
    if (row < 0 || !IsOnScreen(list) || !list.GetItemRect(row, rect))
        return std::nullopt;
    // Inside the first two columns, where the texts are.
    return list.ClientToScreen(wxPoint(rect.x + 20, rect.y + rect.height / 2));
}

std::optional<wxPoint> TreeLabelOnScreen(wxTreeCtrl& tree, const wxTreeItemId& item)
{
    wxRect rect;
    if (!item.IsOk() || !IsOnScreen(tree) || !tree.GetBoundingRect(item, rect, true))
        return std::nullopt;
    return tree.ClientToScreen(Centre(rect));
}

// The close button of the page's tab, found by asking the tab strip what
// lies under each point of its middle row.
std::optional<wxPoint> TabCloseButtonOnScreen(wxAuiNotebook& notebook, wxWindow* page)
{
    wxAuiTabCtrl* tabs = nullptr;
    int index = -1;
    if (page == nullptr || !notebook.FindTab(page, &tabs, &index) || tabs == nullptr || !IsOnScreen(*tabs))
        return std::nullopt;
    const wxSize size = tabs->GetClientSize();
    int first = -1;
    int last = -1;
    for (int x = 0; x < size.x; ++x) {
        wxAuiTabContainerButton* button = nullptr;
        if (tabs->ButtonHitTest(x, size.y / 2, &button) && button != nullptr && button->id == wxAUI_BUTTON_CLOSE) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    if (first < 0)
        return std::nullopt;
    return tabs->ClientToScreen(wxPoint((first + last) / 2, size.y / 2));
}

bool SchedulerIdle(qel::MainFrame& frame)
{
    qel::TaskScheduler* scheduler = frame.GetTaskScheduler()->GetScheduler();
    if (scheduler == nullptr)
        return false;
    for (const std::weak_ptr<qel::TaskScheduler::Entry>& reference : scheduler->GetEntries())
        if (const auto entry = reference.lock(); entry != nullptr && !entry->HasEnded())
            return false;
    return frame.GetTaskScheduler()->GetRows().empty() && !frame.GetStopTool()->IsEnabled();
}

int CountLines(const std::string& text)
{
    int lines = 0;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines += line.empty() ? 0 : 1;
    return lines;
}

int exitStatus = -1;

// The program started from its own start-up in this process, and what that
// start changes undone afterwards.
class ProgramWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        if (!sondrake::test::HasWindowManager())
            GTEST_SKIP() << "walks the program on a desktop: run under scripts/desktop.sh";
        if (!input_.Usable() || !GtkPlaces::Get().Usable())
            GTEST_FAIL() << "XTest or GTK's widget calls are not reachable in this process";
        startUndo_.Save();
    }

    const sondrake::test::CurrentFolderGuard restore_;
    const sondrake::test::WorkingFolder working_;
    const sondrake::test::TempDir files_;
    qel::ApplicationServices services_;
    ServerInput input_;
    sondrake::test::ProgramStartUndo startUndo_;
};

TEST_F(ProgramWalk, NewProjectSpatialScanExportSaveAsAndReopenWithTheMouseAndKeyboard)
{
    const sondrake::test::PointerLock pointer;
    const std::string dataFolder(qel::fs::GetDataDirectory());
    // A first start after an update: the program says what is new.
    std::filesystem::remove(dataFolder + "/changelog");
    const std::string csv = files_ / "board scan.csv";
    const std::string project = files_ / "board.sdx";

    DialogScript dialogs;
    dialogs.Answer("Your version has been updated.", wxID_OK);
    dialogs.LetShow("Node Properties");
    dialogs.ChoosePath("Export spatial scan data to CSV...", csv);
    dialogs.Answer("Data exported successfully.", wxID_OK);
    dialogs.ChoosePath("Save Sondrake project...", project);
    dialogs.Answer("Project saved successfully.", wxID_OK);
    dialogs.ChoosePath("Open Sondrake project...", project);
    dialogs.SetFallback(wxID_CANCEL);

    // GTK's complaints on the way: each one a control given less room than
    // it needs, somewhere along the user's path.
    ASSERT_TRUE(sondrake::test::GtkDiagnostics::Installed());
    const sondrake::test::GtkDiagnostics diagnostics;

    exitStatus = -1;
    App().SetExitFunction([](int status) { exitStatus = status; });
    App().UseServices(services_);
    sondrake::test::SetLaunchArguments({SONDRAKE_PROGRAM, "--ad", working_.Path(), "--d"});
    ASSERT_TRUE(App().OnInit());
    const wxWeakRef<qel::MainFrame> frame(App().GetMainFrame());
    ASSERT_TRUE(frame);
    auto* menus = dynamic_cast<qel::MainMenuBar*>(frame->GetMenuBar());
    ASSERT_NE(menus, nullptr);
    qel::ProjectsNotebook& notebook = *frame->GetProjectsNotebook();
    wxToolBar& toolbar = *frame->GetMainToolBar();
    const auto fileMenu = [&]() -> wxMenu* { return frame ? menus->GetFileMenu() : nullptr; };
    const auto page = [&]() -> qel::ProjectPanel* {
        return frame ? dynamic_cast<qel::ProjectPanel*>(notebook.GetCurrentPage()) : nullptr;
    };
    const auto tool = [&](int id) -> Place {
        return [&toolbar, id]() -> std::optional<wxPoint> {
            // A user waits for a greyed tool to light up before clicking it.
            if (!toolbar.GetToolEnabled(id))
                return std::nullopt;
            const auto rect = GtkPlaces::Get().ScreenRect(GtkPlaces::Get().ToolItem(toolbar, id));
            return rect ? std::optional<wxPoint>(Centre(*rect)) : std::nullopt;
        };
    };
    const auto onlyTheMainFrame = [&] {
        return frame && ManagedWindows() == std::vector<unsigned long>{XWindowOf(*frame)};
    };
    std::shared_ptr<qel::Node> spatial;
    std::uint64_t firstResult = 0;
    // What the handlers bound on the page note; shared with them, since a
    // page that a failed walk leaves open outlives this function.
    struct ListWatch {
        std::uint64_t row = 0;
        int refreshes = 0;
        int refreshesWithoutTheRow = 0;
        wxMenu* menu = nullptr; // the list's popup menu while it is open
    };
    const auto watch = std::make_shared<ListWatch>();

    ServerInput& input = input_;
    Walk walk([&input] { input.Key(XK_Escape); });
    walk.Add("the main frame is on the screen", [&] { return frame && IsOnScreen(*frame); });
    walk.Add("the splash goes at a click", [&] {
        for (wxWindow* window : wxTopLevelWindows) {
            if (dynamic_cast<wxSplashScreen*>(window) == nullptr || window->IsBeingDeleted())
                continue;
            if (IsOnScreen(*window) && wxGetMousePosition() != Centre(window->GetScreenRect()))
                input.Click(Centre(window->GetScreenRect()));
            return false;
        }
        return true;
    });
    walk.Add("the status line names the simulated pair", [&] {
        return frame->GetStatusBar()->GetStatusText(0) ==
               "Connected scanners : [NullScanner]; Connected analyzers : [NullAnalyzer]";
    }, 60s);
    walk.Add("the window manager shows the main frame alone", onlyTheMainFrame);

    AddMenuCommand(walk, input, "File > New", fileMenu, qel::MainMenuBar::kNew);
    walk.Add("a project page with its root shows", [&] {
        qel::ProjectPanel* shown = page();
        return notebook.GetPageCount() == 1 && shown != nullptr && IsOnScreen(*shown->GetTree()) &&
               shown->GetTree()->GetRootItem().IsOk();
    });

    AddClick(walk, input, "the Spatial tool", tool(qel::MainFrame::kToolSpatial));
    walk.Add("the property sheet shows over the main frame", [&] {
        qel::NodePropertiesDialog* sheet = ShownPropertySheet();
        if (sheet == nullptr || XWindowOf(*sheet) == 0)
            return false;
        const std::vector<unsigned long> managed = ManagedWindows();
        return managed.size() == 2 && managed[0] == XWindowOf(*frame) && managed[1] == XWindowOf(*sheet) &&
               sondrake::test::TransientFor(managed[1]) == XWindowOf(*frame);
    });
    AddClick(walk, input, "the Quadrel pattern", []() -> std::optional<wxPoint> {
        qel::NodePropertiesDialog* sheet = ShownPropertySheet();
        auto* patterns = sheet != nullptr && sheet->ScannerPage() != nullptr
                             ? dynamic_cast<qel::AnyScannerParametersPanel*>(sheet->ScannerPage()->HostedPanel())
                             : nullptr;
        wxRadioButton* button = patterns != nullptr ? patterns->PatternButton(qel::ScannerPattern::Quadrel) : nullptr;
        if (button == nullptr || !IsOnScreen(*button))
            return std::nullopt;
        return Centre(button->GetScreenRect());
    });
    // A left drag over the cells B2 to G7 selects those 36 cells.
    const qel::Vector<int, 2> from{{1, 1}};
    const qel::Vector<int, 2> to{{6, 6}};
    auto dragTarget = std::make_shared<wxPoint>();
    walk.Add("the pointer goes to the drag's first cell", [&input, dragTarget, from] {
        const std::optional<wxPoint> point = CellOnScreen(from);
        if (!point)
            return false;
        *dragTarget = *point;
        input.MoveTo(*point);
        return true;
    });
    walk.Add("the left button goes down there", [&input, dragTarget] {
        if (wxGetMousePosition() != *dragTarget)
            return false;
        input.Button(1, true);
        return true;
    });
    walk.Add("the grid starts a drag", [] {
        qel::TarnelParametersPanel* grid = ShownCellGrid();
        return grid != nullptr && grid->GetCanvas()->GetDrag().IsDragging();
    });
    walk.Add("the pointer drags to the last cell", [&input, to] {
        const std::optional<wxPoint> point = CellOnScreen(to);
        if (!point)
            return false;
        input.MoveTo(*point);
        return true;
    });
    walk.Add("the grid follows to the last cell", [to] {
        qel::TarnelParametersPanel* grid = ShownCellGrid();
        return grid != nullptr && grid->GetCanvas()->GetDrag().GetCurrentCell() == to;
    });
    walk.Add("the left button comes up", [&input] {
        input.Button(1, false);
        return true;
    });
    walk.Add("the drag ends", [] {
        qel::TarnelParametersPanel* grid = ShownCellGrid();
        return grid != nullptr && !grid->GetCanvas()->GetDrag().IsDragging();
    });
    AddClick(walk, input, "the sheet's OK", []() -> std::optional<wxPoint> {
        qel::NodePropertiesDialog* sheet = ShownPropertySheet();
        auto* ok = sheet != nullptr ? dynamic_cast<wxButton*>(sheet->FindWindow(wxID_OK)) : nullptr;
        if (ok == nullptr || !IsOnScreen(*ok))
            return std::nullopt;
        return Centre(ok->GetScreenRect());
    });
    walk.Add("the new spatial node stands selected under the root", [&] {
        qel::ProjectPanel* shown = page();
        if (shown == nullptr || ShownPropertySheet() != nullptr)
            return false;
        wxTreeCtrl& tree = *shown->GetTree();
        const wxTreeItemId root = tree.GetRootItem();
        if (tree.GetChildrenCount(root, false) != 1)
            return false;
        wxTreeItemIdValue cookie;
        const wxTreeItemId child = tree.GetFirstChild(root, cookie);
        spatial = shown->GetSelectedNode();
        return tree.GetSelection() == child && tree.GetItemText(child) == "Spatial Node" &&
               std::dynamic_pointer_cast<qel::SpatialNode>(spatial) != nullptr;
    });
    walk.Add("the sheet is gone from the screen", onlyTheMainFrame);

    // Two scans: the second result is selected as it starts, so choosing
    // the first one is the user's own click.
    for (std::size_t scans = 1; scans <= 2; ++scans) {
        AddClick(walk, input, "the Run tool (scan " + std::to_string(scans) + ")", tool(qel::MainFrame::kToolRun));
        walk.Add("scan " + std::to_string(scans) + " ends with its row", [&, scans] {
            qel::ProjectPanel* shown = page();
            return shown != nullptr && shown->GetScanList()->GetItemCount() == static_cast<int>(scans) &&
                   SchedulerIdle(*frame);
        }, 60s);
    }
    AddClick(walk, input, "the first result's row", [&]() -> std::optional<wxPoint> {
        qel::ProjectPanel* shown = page();
        if (shown == nullptr || shown->GetScanList()->GetItemCount() == 0)
            return std::nullopt;
        firstResult = ListedResults(*shown->GetScanList()).front();
        return RowOnScreen(*shown->GetScanList(), firstResult);
    });
    walk.Add("the first result alone is selected and shown", [&] {
        qel::ProjectPanel* shown = page();
        return shown != nullptr &&
               SelectedResults(*shown->GetScanList()) == std::vector<std::uint64_t>{firstResult} &&
               shown->GetScanView()->IsShown() && shown->GetScanView()->GetViews().size() == 1;
    });
    // From here on every refresh of the list (its page's timer) is watched,
    // and the menu the list pops up is noted while it is open.
    walk.Add("the list's refreshes and menus are watched", [&] {
        qel::ProjectPanel* shown = page();
        wxListView* list = shown->GetScanList();
        watch->row = firstResult;
        shown->Bind(wxEVT_TIMER, [watch, list](wxTimerEvent& event) {
            event.Skip();
            ++watch->refreshes;
            if (SelectedResults(*list) != std::vector<std::uint64_t>{watch->row})
                ++watch->refreshesWithoutTheRow;
        });
        list->Bind(wxEVT_MENU_OPEN, [watch](wxMenuEvent& event) {
            event.Skip();
            watch->menu = event.GetMenu();
        });
        list->Bind(wxEVT_MENU_CLOSE, [watch](wxMenuEvent& event) {
            event.Skip();
            watch->menu = nullptr;
        });
        return true;
    });
    walk.Add("twenty refreshes of the list pass", [watch] { return watch->refreshes >= 20; });

    AddClick(walk, input, "a right click on the selected row", [&]() -> std::optional<wxPoint> {
        qel::ProjectPanel* shown = page();
        return shown != nullptr ? RowOnScreen(*shown->GetScanList(), firstResult) : std::nullopt;
    }, 3);
    walk.Add("the scan menu opens", [watch] { return watch->menu != nullptr; });
    AddClick(walk, input, "Export spatial to CSV...", [watch]() -> std::optional<wxPoint> {
        wxMenuItem* item = watch->menu != nullptr ? watch->menu->FindItem(qel::kScanMenuExportSpatial) : nullptr;
        const auto rect = item != nullptr ? GtkPlaces::Get().ScreenRect(item->GetMenuItem()) : std::nullopt;
        return rect ? std::optional<wxPoint>(Centre(*rect)) : std::nullopt;
    });
    walk.Add("the export is written and confirmed", [&] {
        const auto& shown = dialogs.Messages();
        return std::filesystem::exists(csv) &&
               std::find(shown.begin(), shown.end(), "Data exported successfully.") != shown.end();
    });
    walk.Add("the row is still the selection after the export", [&] {
        qel::ProjectPanel* shown = page();
        return shown != nullptr && SelectedResults(*shown->GetScanList()) == std::vector<std::uint64_t>{firstResult};
    });

    AddMenuCommand(walk, input, "File > Save As...", fileMenu, qel::MainMenuBar::kSaveAs);
    walk.Add("the project is saved under its file's name", [&] {
        qel::ProjectPanel* shown = page();
        const auto& messages = dialogs.Messages();
        return shown != nullptr && !shown->GetProject().IsModified() && std::filesystem::exists(project) &&
               notebook.GetPageText(0) == "board" &&
               std::find(messages.begin(), messages.end(), "Project saved successfully.") != messages.end();
    });

    AddClick(walk, input, "the tab's close button", [&]() -> std::optional<wxPoint> {
        return TabCloseButtonOnScreen(notebook, page());
    });
    walk.Add("the page closes without a question", [&] { return notebook.GetPageCount() == 0; });
    AddMenuCommand(walk, input, "File > Open", fileMenu, qel::MainMenuBar::kOpen);
    walk.Add("the project reopens on a page of its file's name", [&] {
        qel::ProjectPanel* shown = page();
        return notebook.GetPageCount() == 1 && shown != nullptr && notebook.GetPageText(0) == "board" &&
               IsOnScreen(*shown->GetTree());
    });
    AddClick(walk, input, "the project's root", [&]() -> std::optional<wxPoint> {
        qel::ProjectPanel* shown = page();
        return shown != nullptr ? TreeLabelOnScreen(*shown->GetTree(), shown->GetTree()->GetRootItem())
                                : std::nullopt;
    });
    walk.Add("the root is selected and the right arrow opens it", [&] {
        qel::ProjectPanel* shown = page();
        if (shown == nullptr || shown->GetTree()->GetSelection() != shown->GetTree()->GetRootItem() ||
            !shown->GetTree()->HasFocus())
            return false;
        input.Key(XK_Right);
        return true;
    });
    AddClick(walk, input, "the reopened spatial node", [&]() -> std::optional<wxPoint> {
        qel::ProjectPanel* shown = page();
        if (shown == nullptr || !shown->GetTree()->IsExpanded(shown->GetTree()->GetRootItem()))
            return std::nullopt;
        wxTreeItemIdValue cookie;
        const wxTreeItemId child = shown->GetTree()->GetFirstChild(shown->GetTree()->GetRootItem(), cookie);
        return TreeLabelOnScreen(*shown->GetTree(), child);
    });
    walk.Add("the reopened node lists both results", [&] {
        qel::ProjectPanel* shown = page();
        return shown != nullptr && std::dynamic_pointer_cast<qel::SpatialNode>(shown->GetSelectedNode()) != nullptr &&
               shown->GetScanList()->GetItemCount() == 2;
    });
    walk.Add("the window manager shows the main frame alone at the end", onlyTheMainFrame);
    AddMenuCommand(walk, input, "File > Exit", fileMenu, wxID_EXIT);
    walk.Add("the program ends", [] { return exitStatus != -1; }, 30s);

    walk.Begin();
    const bool ended = PumpUntil([&] { return walk.Ended(); }, 300s);
    walk.Stop();
    ASSERT_TRUE(ended) << "the walk did not end";
    ASSERT_EQ(walk.Failure(), "") << "dialogs seen: " << ::testing::PrintToString(dialogs.Messages());

    // The boxes and choosers, in the order the user met them, each answered
    // by its script: nothing else came up (no "Nothing was scanned").
    std::vector<std::string> titles;
    for (const sondrake::test::ShownDialog& shown : dialogs.Shown()) {
        titles.push_back(shown.title.empty() ? shown.message : shown.title);
        EXPECT_TRUE(shown.scripted) << shown.title << ": " << shown.message;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Sondrake", "Node Properties", "Export spatial scan data to CSV...",
                                                "Sondrake", "Save Sondrake project...", "Sondrake",
                                                "Open Sondrake project..."}));

    // The drag chose 36 cells, and the exported result has a row for each.
    auto* node = dynamic_cast<qel::SpatialNode*>(spatial.get());
    ASSERT_NE(node, nullptr);
    const auto* cells = dynamic_cast<const qel::TarnelV1Parameters*>(node->GetScannerParameters());
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->CountEnabledCells(), 36);
    const std::string exported = qel::fs::ReadFile(csv);
    EXPECT_TRUE(exported.starts_with("X(mm),Y(mm),Frequency(MHz),Max Amplitude(dBm)\n")) << exported.substr(0, 200);
    EXPECT_EQ(CountLines(exported), 1 + 36);

    EXPECT_GE(watch->refreshes, 20);
    EXPECT_EQ(watch->refreshesWithoutTheRow, 0) << "the list lost the user's row at a refresh";

    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});

    EXPECT_EQ(exitStatus, 0);
    EXPECT_EQ(App().GetMainFrame(), nullptr);
    const std::string log = qel::fs::ReadFile(dataFolder + "/log.txt");
    EXPECT_NE(log.find("Terminating Sondrake 2..."), std::string::npos) << log;
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(dataFolder + "/crash.txt"));
}

} // namespace
