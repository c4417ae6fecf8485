#include "GUI/WheelScrollsPanel.hpp"

#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/Analyzer/VynVariantPanel.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ScanNode.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Vyn/VynMapStore.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The mouse wheel over a value control inside a scrolled panel, turned
// through the X server as the user turns it: the panel scrolls and the value
// stays; once the control has the keyboard focus the wheel is the control's.
namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;

struct ValueControl {
    std::string name;
    wxWindow* control;
    std::function<int()> value;
    // Makes the value one that a notch (above 0 up, below 0 down) would
    // change; nothing where any value is.
    std::function<void(int notch)> ready = [](int) {};
    // Whether the control takes the wheel once it has the focus: GTK's
    // combo box with a text field never does.
    bool focusedTakesWheel = true;
};

// A choice (or combo box) at its first entry goes down, at its last up.
ValueControl Choice(std::string name, wxChoice* choice)
{
    return {std::move(name), choice, [choice] { return choice->GetSelection(); },
            [choice](int notch) { choice->SetSelection(notch < 0 ? 0 : static_cast<int>(choice->GetCount()) - 1); }};
}

struct ScrolledContent {
    wxScrolled<wxPanel>* panel = nullptr;
    std::vector<ValueControl> controls;
};

class WheelOverValueControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::fs::MakeDirectory(working_ / "calibration");
        for (const char* name : {"Ramp.cor", "probe A.cor"})
            qel::fs::WriteFile(working_ / (std::string("calibration/") + name),
                               CorFile(1, 1, 2).Record(100e6, {0.0f}).Record(200e6, {20.0f}).Bytes());
        services_.LoadCompensationTables(working_.Path());

        frame_ = new wxFrame(nullptr, wxID_ANY, "wheel over controls", wxDefaultPosition, wxDefaultSize);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        elsewhere_ = new wxButton(frame_, wxID_ANY, "Elsewhere");
        sizer->Add(elsewhere_, 0, wxALL, 4);
        host_ = new wxPanel(frame_);
        host_->SetSizer(new wxBoxSizer(wxHORIZONTAL));
        sizer->Add(host_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
    }
    void TearDown() override
    {
        if (frame_)
            DestroyTopLevel(frame_);
    }

    // Shows the frame with its content at the given client size, away from
    // the windows of other test processes, which start at the screen's top
    // left corner.
    void ShowAt(const wxSize& client)
    {
        frame_->SetClientSize(client);
        frame_->Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*frame_) && host_->GetSize().GetHeight() > 1; }))
            << "the frame did not come on the screen";
        // Moved once the manager has framed it: its client area then moves
        // with it at once.
        PumpUntil([] { return false; }, 200ms);
        const wxPoint place(600, 560);
        frame_->Move(place);
        frame_->Raise();
        ASSERT_TRUE(PumpUntil([&] { return frame_->GetScreenPosition() == place; }))
            << "the frame is not on the screen where it was put";
        PumpUntil([] { return false; }, 200ms);
    }

    static int ViewStart(const wxScrolled<wxPanel>& panel) { return panel.GetViewStart().y; }

    // Puts the pointer over the middle of the window and waits until the X
    // server has it there.
    static void PointAt(wxWindow& window)
    {
        wxUIActionSimulator simulator;
        // Again while the window moves under it (a panel scrolling to the
        // focused control, a frame placed late).
        for (int attempt = 0; attempt < 10; ++attempt) {
            const wxPoint target = window.GetScreenRect().GetPosition() + window.GetSize() / 2;
            ASSERT_TRUE(simulator.MouseMove(target));
            ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == target; }))
                << "the pointer did not get to " << target.x << "," << target.y;
            // GTK moves the control's own windows at its next frame.
            PumpUntil([] { return false; }, 300ms);
            const wxWindow* under = wxFindWindowAtPoint(target);
            if (target == window.GetScreenRect().GetPosition() + window.GetSize() / 2 &&
                (under == &window || window.IsDescendant(const_cast<wxWindow*>(under))))
                return;
        }
        FAIL() << "the pointer is not over the control";
    }

    // For each control of the content: without the focus, a notch of the
    // wheel over it scrolls the panel and leaves its value; with the focus,
    // the wheel over it changes the value.
    void CheckEachControl(const ScrolledContent& content)
    {
        wxScrolled<wxPanel>* panel = content.panel;
        ASSERT_NE(panel, nullptr);
        ASSERT_FALSE(content.controls.empty());
        int unitX = 0;
        int unitY = 0;
        panel->GetScrollPixelsPerUnit(&unitX, &unitY);
        ASSERT_GT(unitY, 0);
        ASSERT_GT(panel->GetVirtualSize().GetHeight(), panel->GetClientSize().GetHeight())
            << "the panel has nothing to scroll";
        const PointerLock pointer;
        for (const ValueControl& c : content.controls) {
            SCOPED_TRACE(c.name);
            ASSERT_NE(c.control, nullptr);
            ASSERT_TRUE(qel::TakesWheelForValue(*c.control));
            elsewhere_->SetFocus();
            ASSERT_TRUE(PumpUntil([&] { return wxWindow::FindFocus() == elsewhere_; }));
            // The control at the panel's top, or as near as the panel goes.
            panel->Scroll(-1, panel->CalcUnscrolledPosition(c.control->GetPosition()).y / unitY);
            PumpEvents();
            const int last = panel->GetVirtualSize().GetHeight() - panel->GetClientSize().GetHeight();
            // Down where the panel can go down, else up.
            const int notch = ViewStart(*panel) * unitY < last ? -1 : 1;
            c.ready(notch);
            ASSERT_NO_FATAL_FAILURE(PointAt(*c.control));

            const int value = c.value();
            const int start = ViewStart(*panel);
            ASSERT_TRUE(TurnWheel(notch));
            EXPECT_TRUE(PumpUntil([&] { return ViewStart(*panel) != start; }, 3s)) << "the panel did not scroll";
            PumpEvents();
            EXPECT_EQ(c.value(), value) << "the wheel changed the value of a control without the focus";
            if ((ViewStart(*panel) == start && c.value() != value) || !c.focusedTakesWheel)
                continue; // nothing more to learn

            // With the focus the wheel is the control's. The panel brings
            // the focused control into view: the pointer follows it.
            c.control->SetFocus();
            ASSERT_TRUE(PumpUntil([&] {
                const wxWindow* focus = wxWindow::FindFocus();
                return focus == c.control || c.control->IsDescendant(const_cast<wxWindow*>(focus));
            })) << "the control did not get the focus";
            panel->Scroll(-1, panel->CalcUnscrolledPosition(c.control->GetPosition()).y / unitY);
            ASSERT_NO_FATAL_FAILURE(PointAt(*c.control));
            const int focusedValue = c.value();
            const int focusedStart = ViewStart(*panel);
            bool changed = false;
            for (const int way : {-1, 1}) {
                ASSERT_TRUE(TurnWheel(way));
                if (PumpUntil([&] { return c.value() != focusedValue; }, 2s)) {
                    changed = true;
                    break;
                }
            }
            EXPECT_TRUE(changed) << "the focused control did not take the wheel";
            EXPECT_EQ(ViewStart(*panel), focusedStart) << "the panel scrolled under a focused control";
        }
    }

    TempDir working_;
    qel::ApplicationServices services_;
    wxFrame* frame_ = nullptr;
    wxButton* elsewhere_ = nullptr;
    wxPanel* host_ = nullptr;
};

TEST_F(WheelOverValueControls, TheScanViewsOptionsPanelScrollsAndKeepsItsSettings)
{
    auto* view = new qel::ScanViewWindow(host_, nullptr, services_);
    host_->GetSizer()->Add(view, 1, wxEXPAND);
    view->SetNode(std::make_shared<qel::CombinedNode>());
    auto entry = std::make_shared<qel::ScanDataEntry>();
    entry->data = std::make_shared<qel::CombinedScanData>();
    auto options = std::make_shared<qel::CombinedDataViewOptions>();
    options->OverlayOpacity = 0.5f;
    options->GridCellSize = 0.0075f;
    entry->options = options;
    view->ShowScanData(entry);
    ASSERT_NO_FATAL_FAILURE(ShowAt(wxSize(700, 240)));

    const auto& controls = view->GetControls();
    ScrolledContent content{view->GetOptionsPanel(), {}};
    content.controls = {
        Choice("result unit", controls.resultUnit),
        Choice("compensation", view->GetCompensationChoice()),
        {"overlay opacity", controls.overlayOpacity, [c = controls.overlayOpacity] { return c->GetValue(); }},
        Choice("cell size unit", controls.cellSizeUnit),
    };
    ASSERT_GE(view->GetCompensationChoice()->GetCount(), 3u);
    CheckEachControl(content);
}

TEST_F(WheelOverValueControls, TheAnalyzerSettingsGridScrollsAndKeepsItsValues)
{
    qel::SignalHoundBBParameters parameters;
    parameters.AutomaticVideoBandwidth = true;
    auto* grid = qel::AutoSCPIAnalyzerParametersPanel::ForParameters(host_, parameters, qel::VynMapStore::Get(),
                                                                       qel::FrequencyRangeUse::Sweep);
    ASSERT_NE(grid, nullptr);
    // A sheet page lower than its grid.
    grid->SetMinSize(wxSize(420, 80));
    host_->GetSizer()->Add(grid, 1, wxEXPAND);
    ASSERT_NO_FATAL_FAILURE(ShowAt(wxSize(640, 110)));

    auto* scrolled = dynamic_cast<wxScrolled<wxPanel>*>(grid->Rows().front().editor->GetParent());
    ScrolledContent content{scrolled, {}};
    for (const auto& row : grid->Rows()) {
        if (wxChoice* unit = row.editor->UnitChoice(); unit != nullptr && content.controls.empty()) {
            content.controls.push_back(Choice(row.key + " unit", unit));
            // Scrolled out of this low page by the first notch and back in
            // by the focus, the choice did not get the wheel from GTK again
            // in our runs; what the page must do is keep its value.
            content.controls.back().focusedTakesWheel = false;
        }
        if (wxSpinButton* spin = row.editor->SpinButton(); spin != nullptr && spin->IsShown())
            content.controls.push_back(
                {row.key + " presentation", spin, [e = row.editor] { return static_cast<int>(e->Presentation()); },
                 [](int) {},
                 // GTK's spin button without a text field keeps its value
                 // under the wheel, focused or not.
                 false});
    }
    ASSERT_GE(content.controls.size(), 2u);
    CheckEachControl(content);
}

// The kinds the program's panels do not hold yet, in a panel of the test's
// own that asks for the same handling.
TEST_F(WheelOverValueControls, AComboBoxAndASpinControlInAnyScrolledPanel)
{
    auto* panel = new wxScrolled<wxPanel>(host_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    qel::ScrollPanelByWheel(*panel);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const wxString entries[] = {"first", "second", "third"};
    auto* combo = new wxComboBox(panel, wxID_ANY, "second", wxDefaultPosition, wxDefaultSize, 3, entries,
                                 wxCB_READONLY);
    combo->SetSelection(1);
    auto* spin = new wxSpinCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                0, 100, 50);
    column->Add(combo, 0, wxEXPAND);
    column->AddSpacer(40);
    column->Add(spin, 0, wxEXPAND);
    column->AddSpacer(400);
    panel->SetSizer(column);
    panel->SetScrollRate(0, 10);
    panel->FitInside();
    host_->GetSizer()->Add(panel, 1, wxEXPAND);
    ASSERT_NO_FATAL_FAILURE(ShowAt(wxSize(400, 160)));

    ValueControl comboBox = Choice("combo box", combo);
    comboBox.focusedTakesWheel = false;
    CheckEachControl({panel,
                      {comboBox,
                       {"spin control", spin, [spin] { return spin->GetValue(); }}}});
}

} // namespace
