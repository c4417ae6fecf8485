#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include "UIModel/Scanner/CellGridEditing.hpp"

#include "App/Node/DeviceSettings.hpp"
#include "App/Overlay/ImageOverlay.hpp"
#include "App/Project.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"
#include "SDX/Graphics/Font.hpp"
#include "SDX/Image/Image.hpp"
#include "GUI/Graphics/GraphicsHost.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/E6Fake.hpp"
#include "fakes/MagicianFake.hpp"
#include "fakes/QuadrelFake.hpp"

#include <qel/Context.hpp>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

// The panel and its canvas on the X display: the controls each kind of
// settings gets, what reaches the parameters when, real pointer drags over
// the canvas, and what the canvas shows on screen.
namespace {

using namespace sondrake::test;
using namespace std::chrono_literals;
using qel::ScannerGrid;
using State = qel::ScannerGrid::CellState;
using V2i = qel::Vector<int, 2>;
using V2f = qel::Vector<float, 2>;
using Rgb = std::array<int, 3>;

class TarnelParametersPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        // The arm drivers' serial and TCP streams live in QELLIB.
        qel::InitializeContext();
        context_ = true;
        frame_ = new wxFrame(nullptr, wxID_ANY, "adapter panel");
        frame_->SetClientSize(980, 560);
    }
    void TearDown() override
    {
        DestroyTopLevel(frame_);
        frame_ = nullptr;
        if (context_)
            qel::ShutdownContext();
    }

    // A panel over these parameters (and positioner), shown and painted.
    qel::TarnelParametersPanel& Open(std::unique_ptr<qel::ScannerParameters> parameters,
                                     std::shared_ptr<qel::Scanner> scanner = {})
    {
        properties_.TakeScannerParameters(std::move(parameters));
        panel_ = new qel::TarnelParametersPanel(frame_, project_, &properties_, std::move(scanner));
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel_, 1, wxEXPAND);
        frame_->SetSizer(sizer);
        frame_->Layout();
        frame_->Show();
        // The grid takes the canvas's size in device pixels on the first
        // paint.
        qel::TarnelParametersCanvas& canvas = *panel_->GetCanvas();
        EXPECT_TRUE(PumpUntil([&] {
            const wxSize size = canvas.GetClientSize() * canvas.GetContentScaleFactor();
            return canvas.IsShownOnScreen() && size.x > 0
                && canvas.GetGrid().GetSize() == V2f{{static_cast<float>(size.x), static_cast<float>(size.y)}};
        })) << "the canvas was never painted";
        return *panel_;
    }

    template <typename Parameters>
    Parameters& Stored()
    {
        auto* parameters = dynamic_cast<Parameters*>(properties_.GetScannerParameters());
        EXPECT_NE(parameters, nullptr);
        return *parameters;
    }

    // The centre of a cell in the canvas's client pixels.
    wxPoint CellCentre(V2i cell)
    {
        ScannerGrid& grid = panel_->GetCanvas()->GetGrid();
        const V2f corner = grid.CellToScreen(cell);
        const V2f size = grid.GetCellSize();
        return {static_cast<int>(corner.x() + size.x() / 2), static_cast<int>(corner.y() + size.y() / 2)};
    }

    static void Click(wxWindow* control, wxEventType type)
    {
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        if (auto* box = dynamic_cast<wxCheckBox*>(control))
            event.SetInt(box->GetValue() ? 1 : 0);
        control->GetEventHandler()->ProcessEvent(event);
    }

    // Parks the real pointer where no window of this test is, so that the
    // canvas draws no hover highlight.
    static void ParkPointer(wxUIActionSimulator& simulator)
    {
        simulator.MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
    }

    // What the canvas shows at a client point once it has repainted.
    std::optional<Rgb> ShownAfterRepaint(wxPoint at)
    {
        qel::TarnelParametersCanvas& canvas = *panel_->GetCanvas();
        canvas.Refresh(false);
        canvas.Update();
        PumpEvents();
        return ScreenPixel(canvas, at.x, at.y);
    }

    bool context_ = false;
    wxFrame* frame_ = nullptr;
    qel::Project project_;
    qel::ScannerNodeProperties properties_;
    qel::TarnelParametersPanel* panel_ = nullptr;
};

// ---- Controls by kind of settings ------------------------------------------

TEST_F(TarnelParametersPanelTest, EachKindOfSettingsGetsItsControls)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<qel::ScannerParameters>()> make;
        V2i layout;
        int maxLevel; // 0: no level group
        int height;   // -1: no Height control
    };
    const Case cases[] = {
        {"first-generation adapter",
         [] {
             auto p = std::make_unique<qel::TarnelV1Parameters>();
             p->SetInterleaved(true);
             return p;
         },
         {{42, 29}}, 0, -1},
        {"second-generation adapter",
         [] {
             auto p = std::make_unique<qel::TarnelV2Parameters>();
             p->SetInterleaved(true);
             p->SetLevel(3);
             return p;
         },
         {{42, 29}}, 8, -1},
        {"Magician without rail",
         [] {
             auto p = std::make_unique<qel::DobotMagicianParameters>();
             p->SetInterleaved(true);
             p->SetLevel(3);
             return p;
         },
         {{91, 45}}, 8, 20},
        {"Magician with rail",
         [] {
             auto p = std::make_unique<qel::DobotMagicianParameters>();
             p->SetUseSlidingRail(true);
             p->SetInterleaved(true);
             p->SetLevel(3);
             return p;
         },
         {{121, 41}}, 8, 20},
        {"E6",
         [] {
             auto p = std::make_unique<qel::DobotMagicianE6Parameters>();
             p->SetInterleaved(true);
             p->SetLevel(3);
             return p;
         },
         {{121, 54}}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::TarnelParametersPanel& panel = Open(c.make());
        EXPECT_EQ(panel.GetCanvas()->GetGrid().GetCellCount(), c.layout);
        ASSERT_NE(panel.GetInterleavedCheckBox(), nullptr);
        EXPECT_TRUE(panel.GetInterleavedCheckBox()->GetValue()) << "Interleaved is not read from the parameters";
        ASSERT_NE(panel.GetOverlayEditorButton(), nullptr);
        EXPECT_TRUE(panel.GetOverlayEditorButton()->IsEnabled());
        if (c.maxLevel == 0) {
            EXPECT_EQ(panel.GetLevelControl(), nullptr);
            EXPECT_EQ(panel.GetLevelInfo(), nullptr);
        } else {
            ASSERT_NE(panel.GetLevelControl(), nullptr);
            EXPECT_EQ(panel.GetLevelControl()->GetMin(), 1);
            EXPECT_EQ(panel.GetLevelControl()->GetMax(), c.maxLevel);
            EXPECT_EQ(panel.GetLevelControl()->GetValue(), 3);
            ASSERT_NE(panel.GetLevelInfo(), nullptr);
            EXPECT_EQ(panel.GetLevelInfo()->GetLabel(), "Level 3\nResolution: 1.88mm\nMeasures per cell: 16");
        }
        if (c.height < 0) {
            EXPECT_EQ(panel.GetHeightControl(), nullptr);
        } else {
            ASSERT_NE(panel.GetHeightControl(), nullptr);
            EXPECT_EQ(panel.GetHeightControl()->GetValue(), c.height);
            EXPECT_EQ(panel.GetHeightControl()->GetMin(), -200);
            EXPECT_EQ(panel.GetHeightControl()->GetMax(), 200);
            // Beside the options, not under them.
            EXPECT_GT(panel.GetHeightControl()->GetPosition().x,
                      panel.GetSelectAllButton()->GetPosition().x + panel.GetSelectAllButton()->GetSize().x);
        }
        // The canvas takes the room left by the columns.
        EXPECT_GE(panel.GetCanvas()->GetSize().x, 400);
        EXPECT_GE(panel.GetCanvas()->GetSize().y, 300);
        frame_->SetSizer(nullptr);
        panel_->Destroy();
        panel_ = nullptr;
        PumpEvents();
    }
}

// A second-generation unit without the probe switch measures each cell
// once: its settings get no level group.
TEST_F(TarnelParametersPanelTest, TheLevelGroupFollowsTheUnitsProbeSwitch)
{
    struct Case {
        std::uint16_t hardwareNumber;
        bool levelGroup;
    };
    for (const Case c : {Case{4500, false}, Case{6000, true}}) {
        SCOPED_TRACE(c.hardwareNumber);
        QuadrelFake unit;
        QuadrelDiscoveryResponder wakeSink({});
        unit.SetReplyData(0x63, {0x63, static_cast<std::uint8_t>(c.hardwareNumber & 0xff),
                                 static_cast<std::uint8_t>(c.hardwareNumber >> 8)});
        qel::QuadrelNetworkSettings settings;
        settings.Port = unit.Port();
        settings.DiscoveryPort = wakeSink.Port();
        auto adapter = std::make_shared<qel::TarnelV2>(qel::QuadrelR::Network("127.0.0.1", settings));
        ASSERT_TRUE(adapter->Open());
        ASSERT_EQ(adapter->HasProbeSwitch(), c.levelGroup);
        qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV2Parameters>(), adapter);
        EXPECT_EQ(panel.GetLevelControl() != nullptr, c.levelGroup);
        EXPECT_EQ(panel.GetLevelInfo() != nullptr, c.levelGroup);
        EXPECT_NE(panel.GetInterleavedCheckBox(), nullptr);
        frame_->SetSizer(nullptr);
        panel_->Destroy();
        panel_ = nullptr;
        PumpEvents();
        adapter->Close();
    }
}

// ---- What reaches the parameters, and when --------------------------------

TEST_F(TarnelParametersPanelTest, LevelAndInterleavedAreWrittenAtOnceTheSelectionOnlyOnApply)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV2Parameters>());
    auto& stored = Stored<qel::TarnelV2Parameters>();
    ASSERT_NE(panel.GetLevelControl(), nullptr);

    panel.GetLevelControl()->SetValue(2);
    wxSpinEvent spin(wxEVT_SPINCTRL, panel.GetLevelControl()->GetId());
    spin.SetEventObject(panel.GetLevelControl());
    spin.SetPosition(2);
    panel.GetLevelControl()->GetEventHandler()->ProcessEvent(spin);
    EXPECT_EQ(stored.GetLevel(), 2);
    EXPECT_EQ(panel.GetLevelInfo()->GetLabel(), "Level 2\nResolution: 3.75mm\nMeasures per cell: 4");

    panel.GetInterleavedCheckBox()->SetValue(true);
    Click(panel.GetInterleavedCheckBox(), wxEVT_CHECKBOX);
    EXPECT_TRUE(stored.GetInterleaved());

    Click(panel.GetSelectSparseButton(), wxEVT_BUTTON);
    EXPECT_EQ(stored.CountEnabledCells(), 0) << "the selection reached the parameters before Apply";
    panel.Apply();
    EXPECT_EQ(stored.CountEnabledCells(), 54);
    for (int column = 0; column < 42; column += 5)
        for (int row = 0; row < 29; row += 5)
            EXPECT_TRUE(stored.IsCellEnabled(column, row)) << column << "," << row;

    Click(panel.GetSelectAllButton(), wxEVT_BUTTON);
    panel.Apply();
    EXPECT_EQ(stored.CountEnabledCells(), 42 * 29);
    Click(panel.GetClearSelectionButton(), wxEVT_BUTTON);
    EXPECT_EQ(stored.CountEnabledCells(), 42 * 29);
    panel.Apply();
    EXPECT_EQ(stored.CountEnabledCells(), 0);
    EXPECT_EQ(stored.GetLevel(), 2) << "Apply changed the level";
    EXPECT_TRUE(stored.GetInterleaved()) << "Apply changed Interleaved";
}

// Each class's own flag and level change as the controls do, whichever
// class the panel edits.
TEST_F(TarnelParametersPanelTest, EveryKindTakesInterleavedAndTheLevelAtOnce)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<qel::ScannerParameters>()> make;
        std::function<bool(const qel::ScannerParameters&)> interleaved;
        std::function<int(const qel::ScannerParameters&)> level; // null: no level group
    };
    const auto interleavedOf = []<typename P>(P*) {
        return [](const qel::ScannerParameters& p) { return dynamic_cast<const P&>(p).GetInterleaved(); };
    };
    const auto levelOf = []<typename P>(P*) {
        return [](const qel::ScannerParameters& p) { return int{dynamic_cast<const P&>(p).GetLevel()}; };
    };
    using V1 = qel::TarnelV1Parameters;
    using V2 = qel::TarnelV2Parameters;
    using Magician = qel::DobotMagicianParameters;
    using E6 = qel::DobotMagicianE6Parameters;
    const Case cases[] = {
        {"first-generation adapter", [] { return std::make_unique<V1>(); }, interleavedOf(static_cast<V1*>(nullptr)),
         nullptr},
        {"second-generation adapter", [] { return std::make_unique<V2>(); }, interleavedOf(static_cast<V2*>(nullptr)),
         levelOf(static_cast<V2*>(nullptr))},
        {"Magician", [] { return std::make_unique<Magician>(); }, interleavedOf(static_cast<Magician*>(nullptr)),
         levelOf(static_cast<Magician*>(nullptr))},
        {"E6", [] { return std::make_unique<E6>(); }, interleavedOf(static_cast<E6*>(nullptr)),
         levelOf(static_cast<E6*>(nullptr))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::TarnelParametersPanel& panel = Open(c.make());
        const qel::ScannerParameters& stored = *properties_.GetScannerParameters();
        ASSERT_FALSE(c.interleaved(stored));
        for (const bool on : {true, false}) {
            panel.GetInterleavedCheckBox()->SetValue(on);
            Click(panel.GetInterleavedCheckBox(), wxEVT_CHECKBOX);
            EXPECT_EQ(c.interleaved(stored), on);
        }
        ASSERT_EQ(panel.GetLevelControl() != nullptr, c.level != nullptr);
        if (c.level) {
            panel.GetLevelControl()->SetValue(2);
            wxSpinEvent spin(wxEVT_SPINCTRL, panel.GetLevelControl()->GetId());
            spin.SetEventObject(panel.GetLevelControl());
            spin.SetPosition(2);
            panel.GetLevelControl()->GetEventHandler()->ProcessEvent(spin);
            EXPECT_EQ(c.level(stored), 2);
            EXPECT_EQ(panel.GetLevelInfo()->GetLabel(), "Level 2\nResolution: 3.75mm\nMeasures per cell: 4");
        }
        frame_->SetSizer(nullptr);
        panel_->Destroy();
        panel_ = nullptr;
        PumpEvents();
    }
}

TEST_F(TarnelParametersPanelTest, ArmShortcutsUseTheHeightControlAndApplyReplacesAForeignGrid)
{
    auto parameters = std::make_unique<qel::DobotMagicianParameters>();
    // The stored grid of an older layout: not shown, replaced on Apply.
    parameters->GetGrid() = qel::ArmGrid(83, 29, 40);
    qel::TarnelParametersPanel& panel = Open(std::move(parameters));
    auto& stored = Stored<qel::DobotMagicianParameters>();
    ScannerGrid& grid = panel.GetCanvas()->GetGrid();
    const V2i origin = grid.GetFirstCell() + V2i{{45, 15}}; // scanner cell (0, 0)
    ASSERT_EQ(grid.GetCellState(origin), State::Free);
    EXPECT_EQ(grid.GetCellValue(origin), ScannerGrid::kNoValue);

    panel.SetHeight(-35);
    EXPECT_EQ(panel.GetHeight(), -35);
    Click(panel.GetSelectSparseButton(), wxEVT_BUTTON);
    panel.Apply();
    ASSERT_EQ(stored.GetGrid().GetWidth(), 91);
    ASSERT_EQ(stored.GetGrid().GetHeight(), 45);
    EXPECT_EQ(stored.GetGrid().At(45, 15), -35);
    EXPECT_EQ(stored.GetGrid().At(46, 15), qel::kCellOff);
    int unreachableChanged = 0;
    for (int row = 0; row < 45; ++row)
        for (int column = 0; column < 91; ++column)
            if (grid.GetCellState(grid.GetFirstCell() + V2i{{column, row}}) != State::Free
                && stored.GetGrid().At(column, row) != qel::kCellOff)
                ++unreachableChanged;
    EXPECT_EQ(unreachableChanged, 0);
}

// ---- The real pointer on the canvas ----------------------------------------

class TarnelParametersCanvasPointerTest : public TarnelParametersPanelTest {
protected:
    void SetUp() override
    {
        TarnelParametersPanelTest::SetUp();
        if (!frame_)
            return;
        // Away from the top-left corner where parallel test processes put
        // their windows, with the display's pointer to ourselves.
        pointer_ = std::make_unique<PointerLock>();
        frame_->Move(wxPoint(240, 380));
    }

    // Moves the real pointer to a cell's centre and waits until the canvas
    // has seen it there.
    void MoveTo(wxUIActionSimulator& simulator, V2i cell)
    {
        qel::TarnelParametersCanvas& canvas = *panel_->GetCanvas();
        const wxPoint target = canvas.ClientToScreen(CellCentre(cell));
        ASSERT_TRUE(simulator.MouseMove(target));
        ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == target; }));
        PumpEvents();
    }

    std::unique_ptr<PointerLock> pointer_;
};

TEST_F(TarnelParametersCanvasPointerTest, ALeftDragSelectsTheRectangleAndARightDragClearsIt)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    auto& stored = Stored<qel::TarnelV1Parameters>();
    const qel::CellDrag& drag = panel.GetCanvas()->GetDrag();
    wxUIActionSimulator simulator;

    MoveTo(simulator, {{2, 3}});
    ASSERT_TRUE(simulator.MouseDown());
    ASSERT_TRUE(PumpUntil([&] { return drag.IsDragging(); })) << "the press did not start a drag";
    MoveTo(simulator, {{4, 4}});
    ASSERT_TRUE(PumpUntil([&] { return drag.GetCurrentCell() == V2i{{4, 4}}; }));
    ASSERT_TRUE(simulator.MouseUp());
    ASSERT_TRUE(PumpUntil([&] { return !drag.IsDragging(); }));
    panel.Apply();
    EXPECT_EQ(stored.CountEnabledCells(), 6);
    for (int column = 2; column <= 4; ++column)
        for (int row = 3; row <= 4; ++row)
            EXPECT_TRUE(stored.IsCellEnabled(column, row)) << column << "," << row;

    // Right drag from the bottom-right corner up over column 3.
    MoveTo(simulator, {{3, 4}});
    ASSERT_TRUE(simulator.MouseDown(wxMOUSE_BTN_RIGHT));
    ASSERT_TRUE(PumpUntil([&] { return drag.IsDragging() && drag.IsRight(); }));
    MoveTo(simulator, {{3, 3}});
    ASSERT_TRUE(simulator.MouseUp(wxMOUSE_BTN_RIGHT));
    ASSERT_TRUE(PumpUntil([&] { return !drag.IsDragging(); }));
    panel.Apply();
    EXPECT_EQ(stored.CountEnabledCells(), 4);
    EXPECT_FALSE(stored.IsCellEnabled(3, 3));
    EXPECT_FALSE(stored.IsCellEnabled(3, 4));
    EXPECT_TRUE(stored.IsCellEnabled(2, 3));
    ParkPointer(simulator);
}

TEST_F(TarnelParametersCanvasPointerTest, AnArmDragGivesTheCellsTheHeightAndLeavingDropsIt)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianE6Parameters>());
    auto& stored = Stored<qel::DobotMagicianE6Parameters>();
    const qel::CellDrag& drag = panel.GetCanvas()->GetDrag();
    ScannerGrid& grid = panel.GetCanvas()->GetGrid();
    const V2i first = grid.GetFirstCell();
    // Two free cells side by side near the middle of the bed.
    const V2i a = first + V2i{{60, 45}};
    const V2i b = a + V2i{{1, 0}};
    ASSERT_EQ(grid.GetCellState(a), State::Free);
    ASSERT_EQ(grid.GetCellState(b), State::Free);
    panel.SetHeight(42);
    wxUIActionSimulator simulator;

    MoveTo(simulator, a);
    ASSERT_TRUE(simulator.MouseDown());
    ASSERT_TRUE(PumpUntil([&] { return drag.IsDragging(); }));
    MoveTo(simulator, b);
    ASSERT_TRUE(simulator.MouseUp());
    ASSERT_TRUE(PumpUntil([&] { return !drag.IsDragging(); }));
    EXPECT_EQ(grid.GetCellValue(a), 42);
    EXPECT_EQ(grid.GetCellValue(b), 42);

    // A drag carried out of the canvas is dropped: nothing changes.
    const V2i c = a + V2i{{0, 2}};
    MoveTo(simulator, c);
    ASSERT_TRUE(simulator.MouseDown());
    ASSERT_TRUE(PumpUntil([&] { return drag.IsDragging(); }));
    const wxPoint outside = panel.GetSelectAllButton()->GetScreenPosition() + wxPoint(4, 4);
    ASSERT_TRUE(simulator.MouseMove(outside));
    EXPECT_TRUE(PumpUntil([&] { return !drag.IsDragging(); })) << "leaving the canvas kept the drag";
    ASSERT_TRUE(simulator.MouseUp());
    PumpEvents();
    EXPECT_EQ(grid.GetCellValue(c), ScannerGrid::kNoValue);

    panel.Apply();
    EXPECT_EQ(stored.GetGrid().At(a.x() - first.x(), a.y() - first.y()), 42);
    EXPECT_EQ(stored.GetGrid().At(b.x() - first.x(), b.y() - first.y()), 42);
    EXPECT_EQ(stored.GetGrid().At(c.x() - first.x(), c.y() - first.y()), qel::kCellOff);
    ParkPointer(simulator);
}

// ---- What the canvas shows --------------------------------------------------

TEST_F(TarnelParametersCanvasPointerTest, SelectedCellsShowDifferentlyFromFreeOnes)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    wxUIActionSimulator simulator;
    ParkPointer(simulator);
    PumpEvents();
    // Cells off the every-fifth lines, which the cell texture marks.
    const wxPoint selected = CellCentre({{11, 6}});
    const wxPoint free = CellCentre({{12, 7}});
    const auto freeBefore = ShownAfterRepaint(free);
    const auto selectedBefore = ShownAfterRepaint(selected);
    ASSERT_TRUE(freeBefore && selectedBefore);
    EXPECT_EQ(*freeBefore, *selectedBefore) << "two free cells look different";

    panel.GetCanvas()->GetGrid().SetCellStates({{11, 6}}, {{1, 1}}, true);
    Rgb shown{};
    EXPECT_TRUE(PumpUntil([&] {
        const auto pixel = ShownAfterRepaint(selected);
        shown = pixel.value_or(Rgb{});
        return pixel && *pixel != *freeBefore;
    })) << "the selected cell still shows " << testing::PrintToString(shown);
    EXPECT_EQ(ShownAfterRepaint(free), freeBefore);

    Click(panel.GetClearSelectionButton(), wxEVT_BUTTON);
    EXPECT_TRUE(PumpUntil([&] { return ShownAfterRepaint(selected) == freeBefore; }))
        << "Clear Selection did not reach the screen";
}

// The node's overlay picture lies under the cells and is cut off at the
// cell area, also where its placement reaches into the label margin.
TEST_F(TarnelParametersCanvasPointerTest, TheOverlayShowsUnderTheCellsAndNeverBesideThem)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    wxUIActionSimulator simulator;
    ParkPointer(simulator);
    ScannerGrid& grid = panel.GetCanvas()->GetGrid();
    // Row 4 across the left label margin, and a cell under the picture.
    const V2f area = grid.GetCellAreaPosition();
    const wxPoint margin(static_cast<int>(area.x()) - 6, CellCentre({{0, 4}}).y);
    const wxPoint covered = CellCentre({{3, 4}});
    const wxPoint uncovered = CellCentre({{3, 12}});
    const auto marginBefore = ShownAfterRepaint(margin);
    const auto coveredBefore = ShownAfterRepaint(covered);
    const auto uncoveredBefore = ShownAfterRepaint(uncovered);
    ASSERT_TRUE(marginBefore && coveredBefore && uncoveredBefore);

    // A plain picture, RGB (30, 90, 210), from 1.5 cells left of the bed to
    // cell 8, rows 2 to 6.
    ASSERT_TRUE(WxTestEnvironment::Host().MakeCurrentOffScreen());
    qel::Image picture(4, 4, 3, qel::PixelFormat::U8);
    for (std::size_t i = 0; i < 16; ++i) {
        picture.GetData()[i * 3] = 30;
        picture.GetData()[i * 3 + 1] = 90;
        picture.GetData()[i * 3 + 2] = 210;
    }
    properties_.BoardOverlay = std::make_shared<qel::ImageOverlay>(picture);
    properties_.Placement.position = {{-1.5f * 0.0075f, 2.0f * 0.0075f, 0.0f}};
    properties_.Placement.size = {{10.5f * 0.0075f, 5.0f * 0.0075f, 0.0f}};

    const Rgb colour{30, 90, 210};
    const auto near = [](const std::optional<Rgb>& pixel, const Rgb& expected) {
        if (!pixel)
            return false;
        for (std::size_t k = 0; k < 3; ++k)
            if (std::abs((*pixel)[k] - expected[k]) > 3)
                return false;
        return true;
    };
    Rgb shown{};
    EXPECT_TRUE(PumpUntil([&] {
        const auto pixel = ShownAfterRepaint(covered);
        shown = pixel.value_or(Rgb{});
        return near(pixel, colour);
    })) << "the covered cell shows " << testing::PrintToString(shown);
    EXPECT_EQ(ShownAfterRepaint(margin), marginBefore) << "the overlay reached into the label margin";
    EXPECT_EQ(ShownAfterRepaint(uncovered), uncoveredBefore);
}

// Ctrl and Shift held on the real keyboard while "Select All" is clicked:
// the lattice; with Alt as well, its complement.
TEST_F(TarnelParametersCanvasPointerTest, SelectAllReadsTheModifiersHeldAtTheClick)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    auto& stored = Stored<qel::TarnelV1Parameters>();
    wxUIActionSimulator simulator;
    const int lattice = 9 * 29 + 6 * 42 - 9 * 6;
    struct Case {
        const char* name;
        std::vector<int> keys;
        int selected;
    };
    const Case cases[] = {
        {"Ctrl+Shift", {WXK_CONTROL, WXK_SHIFT}, lattice},
        {"Ctrl+Shift+Alt", {WXK_CONTROL, WXK_SHIFT, WXK_ALT}, 42 * 29 - lattice},
        {"no modifiers", {}, 42 * 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int key : c.keys)
            ASSERT_TRUE(simulator.KeyDown(key));
        const bool held = PumpUntil([&] {
            for (const int key : c.keys)
                if (!wxGetKeyState(static_cast<wxKeyCode>(key)))
                    return false;
            return true;
        });
        Click(panel.GetSelectAllButton(), wxEVT_BUTTON);
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key)
            simulator.KeyUp(*key);
        PumpUntil([] { return !wxGetKeyState(WXK_CONTROL) && !wxGetKeyState(WXK_SHIFT) && !wxGetKeyState(WXK_ALT); });
        if (!held)
            GTEST_SKIP() << "the X server does not report keys held through XTest";
        panel.Apply();
        EXPECT_EQ(stored.CountEnabledCells(), c.selected);
        EXPECT_EQ(stored.IsCellEnabled(5, 1), c.selected != 42 * 29 - lattice);
        EXPECT_EQ(stored.IsCellEnabled(6, 1), c.selected != lattice);
    }
}

// A Magician the panel does not hold (its usage lock is held elsewhere) is
// never polled and never opened: its place is unknown, so no marker is drawn
// at the bed's origin. Once a position is known (here the origin itself) the
// marker is a cross in the hue of its height lightened halfway to white,
// outlined in black.
TEST_F(TarnelParametersCanvasPointerTest, AMagicianThatIsBusyElsewhereGetsNoMarkerUntilItsPlaceIsKnown)
{
    auto arm = std::make_shared<qel::DobotMagician>("/nonexistent/ttyACM-adapter-panel", "/nonexistent-sys");
    std::unique_lock busy(arm->GetUsageLock());
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianParameters>(), arm);
    EXPECT_FALSE(panel.HoldsMagician());
    EXPECT_EQ(panel.GetMagician(), arm.get());
    EXPECT_FALSE(arm->IsConnected());
    EXPECT_FALSE(panel.IsMagicianPositionKnown());

    wxUIActionSimulator simulator;
    ParkPointer(simulator);
    ScannerGrid& grid = panel.GetCanvas()->GetGrid();
    const V2f m = grid.MetresToScreen({{0.0f, 0.0f}});
    const int x = static_cast<int>(std::floor(m.x()));
    const int y = static_cast<int>(std::floor(m.y()));
    const qel::Vector<float, 4> hue = qel::HueColor(0.0f);
    Rgb marker{};
    for (std::size_t k = 0; k < 3; ++k)
        marker[k] = static_cast<int>(std::lround((0.5f * hue[k] + 0.5f) * 255.0f));
    const auto isMarker = [&](const Rgb& pixel) {
        for (std::size_t k = 0; k < 3; ++k)
            if (std::abs(pixel[k] - marker[k]) > 2)
                return false;
        return true;
    };
    // The outline's top end: one black pixel above the coloured bar,
    // wherever the fractional position puts it.
    const auto blackAbove = [&] {
        int black = 0;
        for (int above = 6; above <= 10; ++above)
            black += ScreenPixel(*panel.GetCanvas(), x, y - above) == Rgb{0, 0, 0} ? 1 : 0;
        return black;
    };

    const auto unknown = ShownAfterRepaint({x, y});
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(isMarker(*unknown)) << "a marker at the origin for an arm never seen: "
                                     << testing::PrintToString(*unknown);
    EXPECT_EQ(blackAbove(), 0);

    panel.SetMagicianPosition({{0.0f, 0.0f, 0.0f}});
    const auto known = ShownAfterRepaint({x, y});
    ASSERT_TRUE(known);
    EXPECT_TRUE(isMarker(*known)) << testing::PrintToString(*known);
    EXPECT_EQ(blackAbove(), 1) << "no black outline above the marker";

    frame_->SetSizer(nullptr);
    panel_->Destroy();
    panel_ = nullptr;
    PumpEvents();
    EXPECT_FALSE(arm->IsConnected());
    EXPECT_TRUE(busy.owns_lock());
}

// The E6 marker follows the arm's newest status record whether or not the
// panel holds the arm (here a scan would: the test opened it and keeps its
// usage lock): the probe's cell centre, in the hue of its height.
TEST_F(TarnelParametersCanvasPointerTest, TheE6MarkerFollowsTheArmHeldElsewhere)
{
    E6Fake controller;
    controller.SetManualFeedback(true);
    auto arm = std::make_shared<qel::DobotMagicianE6>(qel::E6NetworkSettings{
        .Address = "127.0.0.1", .DashboardPort = controller.DashboardPort(), .FeedbackPort = controller.FeedbackPort()});
    ASSERT_TRUE(arm->Open());
    std::unique_lock busy(arm->GetUsageLock());
    // The tool 10 cells along the arm's x (the scanner's rows) and 4 along
    // its y (columns) from the grid origin, 20 mm above the bed.
    ASSERT_TRUE(controller.SendFeedback(E6Fake::MakeRecord(1440, 5, {330.0 + 75.0, 30.0, 150.0 + 20.0, -180, 0, 0})));
    ASSERT_TRUE(PumpUntil([&] { return arm->GetRecordCount() > 0; }));

    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianE6Parameters>(), arm);
    EXPECT_FALSE(panel.HoldsMagicianE6());
    wxUIActionSimulator simulator;
    ParkPointer(simulator);
    const wxPoint centre = CellCentre({{4, 10}});
    qel::Vector<float, 4> hue = qel::HueColor(20.02f);
    Rgb expected{};
    for (std::size_t k = 0; k < 3; ++k)
        expected[k] = static_cast<int>(std::lround((0.5f * hue[k] + 0.5f) * 255.0f));
    Rgb shown{};
    EXPECT_TRUE(PumpUntil([&] {
        const auto pixel = ShownAfterRepaint(centre);
        shown = pixel.value_or(Rgb{});
        for (std::size_t k = 0; k < 3; ++k)
            if (!pixel || std::abs((*pixel)[k] - expected[k]) > 2)
                return false;
        return true;
    })) << "the cell centre shows " << testing::PrintToString(shown) << ", not the marker "
        << testing::PrintToString(expected);

    frame_->SetSizer(nullptr);
    panel_->Destroy();
    panel_ = nullptr;
    PumpEvents();
    EXPECT_TRUE(arm->IsConnected()) << "the panel closed an arm it did not hold";
    arm->Close();
}

// The hover box sits below and right of the cell under the pointer, and
// left of it near the canvas's right edge.
TEST_F(TarnelParametersCanvasPointerTest, TheHoverBoxFollowsThePointerAndFlipsAtTheEdge)
{
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    qel::TarnelParametersCanvas& canvas = *panel.GetCanvas();
    ScannerGrid& grid = canvas.GetGrid();
    wxUIActionSimulator simulator;
    ParkPointer(simulator);
    PumpEvents();
    const V2f client = canvas.GetClientSizeF();
    for (const V2i cell : {V2i{{10, 10}}, V2i{{41, 12}}}) {
        SCOPED_TRACE(testing::Message() << "cell " << cell.x() << "," << cell.y());
        const V2f box = qel::PlaceHoverBox(grid.CellToScreen(cell), grid.GetCellSize(), {{120.0f, 55.0f}}, client);
        // Inside the box, clear of the text: its left edge, half way down.
        const wxPoint inside(static_cast<int>(box.x()) + 3, static_cast<int>(box.y()) + 40);
        const auto before = ShownAfterRepaint(inside);
        ASSERT_TRUE(before);
        const wxPoint target = canvas.ClientToScreen(CellCentre(cell));
        ASSERT_TRUE(simulator.MouseMove(target));
        ASSERT_TRUE(PumpUntil([&] { return wxGetMousePosition() == target; }));
        // The box's dark panel over whatever was there.
        Rgb shown{};
        EXPECT_TRUE(PumpUntil([&] {
            const auto pixel = ShownAfterRepaint(inside);
            shown = pixel.value_or(Rgb{});
            return pixel && (*pixel)[0] + (*pixel)[1] + (*pixel)[2] < ((*before)[0] + (*before)[1] + (*before)[2]) / 2;
        })) << "no box at " << inside.x << "," << inside.y << ": " << testing::PrintToString(shown);
        if (cell.x() == 41) {
            EXPECT_LT(box.x(), grid.CellToScreen(cell).x()) << "the box did not flip to the left";
        }
        ParkPointer(simulator);
        PumpUntil([&] { return wxGetMousePosition() != target; });
    }
}

// A free arm is held for the panel's life: opened under its usage lock,
// closed before the lock is given back.
TEST_F(TarnelParametersPanelTest, AFreeMagicianIsHeldOpenForThePanelsLife)
{
    MagicianFake fake;
    const qel::DobotMagician::Timing timing{.MoveDeadline = 500ms,
                                            .RailMoveDeadline = 500ms,
                                            .StopPause = 50ms,
                                            .PollPeriod = 20ms};
    auto arm = std::make_shared<qel::DobotMagician>(fake.Port(), "/nonexistent-sys", timing);
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianParameters>(), arm);
    EXPECT_TRUE(panel.HoldsMagician());
    EXPECT_TRUE(arm->IsConnected());
    EXPECT_FALSE(arm->GetUsageLock().try_lock()) << "the panel does not hold the arm's usage lock";

    frame_->SetSizer(nullptr);
    panel_->Destroy();
    panel_ = nullptr;
    PumpEvents();
    EXPECT_FALSE(arm->IsConnected()) << "the panel did not close the arm";
    ASSERT_TRUE(arm->GetUsageLock().try_lock()) << "the panel kept the arm's usage lock";
    arm->GetUsageLock().unlock();
}

// An arm that does not open is given back at once.
TEST_F(TarnelParametersPanelTest, AnArmThatDoesNotOpenIsGivenBack)
{
    auto arm = std::make_shared<qel::DobotMagician>("/nonexistent/ttyACM-adapter-panel", "/nonexistent-sys");
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::DobotMagicianParameters>(), arm);
    EXPECT_FALSE(panel.HoldsMagician());
    ASSERT_TRUE(arm->GetUsageLock().try_lock()) << "the lock of an arm that did not open was kept";
    arm->GetUsageLock().unlock();
}

// The column and row labels stand as large as the window's scale factor
// asks (this runs on the shared desktop and again at 200 %): read back from
// the screen, the column labels are as high as the capitals of their font at
// 16 pixels times the scale.
class TarnelCanvasTextScaleTest : public TarnelParametersPanelTest {};

TEST_F(TarnelCanvasTextScaleTest, GridLabelsFollowTheWindowsScale)
{
    const PointerLock pointer;
    wxUIActionSimulator simulator;
    simulator.MouseMove(wxGetDisplaySize().x - 2, wxGetDisplaySize().y - 2);
    qel::TarnelParametersPanel& panel = Open(std::make_unique<qel::TarnelV1Parameters>());
    qel::TarnelParametersCanvas& canvas = *panel.GetCanvas();
    const double scale = canvas.GetDPIScaleFactor();
    const std::shared_ptr<qel::Font> font = qel::Font::Get("ARIALNB", 16);
    ASSERT_NE(font, nullptr);
    const float capitals = font->GetGlyph(font->GlyphIndexOf('8')).size.y() - 1.0f;
    ASSERT_GT(capitals, 8.0f);

    int height = 0;
    canvas.Refresh(false);
    ASSERT_TRUE(PumpUntil([&] {
        const ScreenArea shot = ReadScreenArea(canvas);
        if (shot.pixels.empty())
            return false;
        ScannerGrid& grid = canvas.GetGrid();
        const V2f cells = grid.GetCellAreaPosition();
        const V2f size = grid.GetCellAreaSize();
        int top = -1;
        int bottom = -1;
        for (int y = std::max(0, static_cast<int>(grid.GetPosition().y())); y < static_cast<int>(cells.y()) - 1; ++y)
            for (int x = static_cast<int>(cells.x()); x < std::min(shot.width, static_cast<int>(cells.x() + size.x()));
                 ++x) {
                const Rgb& p = shot.At(x, y);
                if (p[0] >= 200 && p[1] <= 60 && p[2] <= 60) {
                    top = top < 0 ? y : top;
                    bottom = y;
                }
            }
        height = bottom - top + 1;
        return top >= 0;
    })) << "no label drawn above the cells";
    std::cout << "scale " << scale << ": scanner grid labels " << height << " px (capitals at 16 px: " << capitals
              << ")\n";
    RecordProperty("grid_label_height", height);
    EXPECT_NEAR(height / (capitals * scale), 1.0, 0.25) << height << " pixels at scale " << scale;
}

} // namespace
