/*
 * Exercises the scanner pages of the node properties sheet: the Probes notebook with its Scanner
 * and Live Tracking tabs, the scanner page that hosts a positioner's editor, the pattern panel,
 * and the root node's page of default settings for each scanner type. Most tests pass Factory(),
 * which records each editor request in calls_ and returns a RecordingEditor whose Apply writes to
 * journal_ and marks one cell, so a test can see which properties an editor received and when
 * edits are written. SetUp registers a simulated NullScanner so the device combo has an entry, and
 * gives the project's root a SpatialNode child; TearDown unregisters it and destroys the frame.
 * Later tests show the sheet with the real editor and check that each control fits on screen, that
 * the sheet only grows, and that an arm's usage lock is held while its editor shows.
 */
#include "GUI/Scanner/ScannerPages.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "GUI/Scanner/LiveTrackingPages.hpp"
#include "GUI/Scanner/TarnelParametersCanvas.hpp"
#include "GUI/Scanner/TarnelParametersPanel.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/LiveTracking/LiveTrackingParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "UIModel/Scanner/ScannerParametersName.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/MagicianFake.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qel/Context.hpp>
#include <wx/bookctrl.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/treectrl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;

// The cell-grid editor as the pages see it: it records how it was made and
// marks one cell of the parameters it edits when applied.
class RecordingEditor final : public qel::ApplyablePanel {
public:
    // Keeps a reference to the fixture's journal, which outlives every editor the fixture's frame
    // holds.
    RecordingEditor(wxWindow* parent, qel::ScannerNodeProperties* properties, std::vector<std::string>& journal)
        : qel::ApplyablePanel(parent, wxID_ANY), properties_(properties), journal_(journal)
    {
    }
    // Marks cell (4, 2) according to the class of the parameters the editor was given; other
    // classes are only recorded in the journal.
    void Apply() override
    {
        journal_.push_back("apply");
        auto* parameters = properties_->GetScannerParameters();
        // The root-page test expects TarnelV2Parameters to get its cell enabled here as well, so
        // that class must pass this first cast.
        if (auto* v1 = dynamic_cast<qel::TarnelV1Parameters*>(parameters))
            v1->SetCellEnabled(4, 2, true);
        else if (auto* arm = dynamic_cast<qel::DobotMagicianParameters*>(parameters))
            arm->GetGrid().At(4, 2) = 150;
    }
    qel::ScannerNodeProperties* Properties() const { return properties_; }

private:
    qel::ScannerNodeProperties* properties_;
    std::vector<std::string>& journal_;
};

// One record per editor request. The parameters' class name is taken at the time of the call,
// because a later pick may replace the parameters.
struct EditorCall {
    wxWindow* parent;
    qel::Project* project;
    qel::ScannerNodeProperties* properties;
    bool withScanner;
    std::string parameters; // class at the time of the call
};


class ScannerPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "scanner pages", wxDefaultPosition, wxSize(900, 600));
        tree_ = new wxTreeCtrl(frame_, wxID_ANY);
        frame_->Show();
        // NullScanner(5) gives the combo the entry "NullScanner (nullsc5)" that later tests look
        // up.
        auto device = qel::RegisterDevice(std::make_shared<qel::NullScanner>(5));
        ASSERT_NE(device, nullptr);
        // Set only after the ASSERT passes, so TearDown unregisters only a device that was
        // actually registered.
        nullKey_ = qel::MakeDeviceKey(*device);
        root_ = project_.GetRootNode();
        node_ = std::make_shared<qel::SpatialNode>(root_);
        // The spatial node hangs under the project's root, which the root-page tests also use.
        root_->AddChild(node_);
    }
    void TearDown() override
    {
        if (!nullKey_.empty())
            qel::UnregisterDevice(nullKey_);
        if (frame_)
            DestroyTopLevel(frame_);
    }

    qel::AdapterPanelFactory Factory()
    {
        // The editor's parent is the panel that asked for it, so the window tree owns and destroys
        // each editor.
        return [this](wxWindow* parent, qel::Project& project, qel::ScannerNodeProperties* properties,
                      std::shared_ptr<qel::Scanner> scanner) -> qel::ApplyablePanel* {
            // withScanner records whether a live scanner object was handed on, not which one.
            calls_.push_back({parent, &project, properties, scanner != nullptr,
                              ScannerParametersName(properties->GetScannerParameters())});
            return new RecordingEditor(parent, properties, journal_);
        };
    }

    static void Choose(wxComboBox* combo, int index)
    {
        combo->SetSelection(index);
        wxCommandEvent event(wxEVT_COMBOBOX, combo->GetId());
        event.SetEventObject(combo);
        event.SetInt(index);
        combo->ProcessWindowEvent(event);
    }
    static void Click(wxRadioButton* button)
    {
        // SetValue sends no event, so the radio button's handler receives a hand-made event with 1
        // for checked.
        button->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, button->GetId());
        event.SetEventObject(button);
        event.SetInt(1);
        button->ProcessWindowEvent(event);
    }
    static void PressOK(qel::NodePropertiesDialog& dialog)
    {
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(&dialog);
        // Runs the sheet's OK handling directly, without a modal loop; the result is read through
        // GetReturnCode.
        dialog.ProcessWindowEvent(ok);
    }

    wxFrame* frame_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
    std::string nullKey_;
    qel::Project project_;
    std::shared_ptr<qel::RootNode> root_;
    std::shared_ptr<qel::SpatialNode> node_;
    std::vector<EditorCall> calls_;
    std::vector<std::string> journal_;
};

TEST_F(ScannerPagesTest, SheetHasProbesNotebookAndRootScannersPage)
{
    // A spatial node's sheet has the Probes page, and no root Scanners page.
    qel::NodePropertiesDialog scan(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    EXPECT_EQ(scan.PageTitles(), (std::vector<std::string>{"Probes", "Analyzer", "View Options", "Description"}));
    auto* probes = scan.ProbesNotebook();
    ASSERT_NE(probes, nullptr);
    ASSERT_EQ(probes->GetPageCount(), 2u);
    EXPECT_EQ(probes->GetPageText(0), "Scanner");
    EXPECT_EQ(probes->GetPageText(1), "Live Tracking");
    EXPECT_EQ(probes->GetPage(0), scan.ScannerPage());
    EXPECT_EQ(probes->GetPage(1), scan.LiveTrackingPage());
    // Without live-tracking settings, the notebook opens on the Scanner tab.
    EXPECT_EQ(probes->GetSelection(), 0);
    EXPECT_EQ(scan.RootScannersPage(), nullptr);

    qel::NodePropertiesDialog root(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), root_.get(), false);
    EXPECT_EQ(root.PageTitles(), (std::vector<std::string>{"Scanners", "View Options", "Description"}));
    EXPECT_EQ(root.ProbesNotebook(), nullptr);
    ASSERT_NE(root.RootScannersPage(), nullptr);
    // The root page starts with no type chosen and nothing hosted.
    EXPECT_EQ(root.RootScannersPage()->ChosenIndex(), -1);
    EXPECT_EQ(root.RootScannersPage()->HostedPanel(), nullptr);
}

TEST_F(ScannerPagesTest, LiveTrackingNodeStaysLiveOnOkAndTheScannerTabTurnsItIntoAPositionerNode)
{
    node_->Kind = qel::ScannerKind::LiveTracking;
    // No fake device has this key, so the camera cannot be listed, yet the page must keep it.
    node_->ScannerKey = "/dev/v4l/by-id/unplugged-camera";
    qel::LiveTrackingParameters live;
    live.TrackingValue = 4;
    node_->SetScannerParameters(&live);

    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    auto* probes = dialog.ProbesNotebook();
    ASSERT_NE(probes, nullptr);
    // The node's live-tracking kind decides the tab that opens.
    EXPECT_EQ(probes->GetSelection(), 1) << "opens on Live Tracking";
    auto* scanner = dialog.ScannerPage();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->DeviceCombo()->GetSelection(), 0) << "None";
    EXPECT_EQ(scanner->HostedPanel(), nullptr);
    auto* liveTab = dialog.LiveTrackingPage();
    ASSERT_NE(liveTab, nullptr);
    EXPECT_EQ(liveTab->CameraCombo()->GetSelection(), 0) << "the camera is not listed";
    // The key is kept even though the combo shows none, so an untouched OK writes the same camera
    // back.
    EXPECT_EQ(liveTab->CameraKey(), "/dev/v4l/by-id/unplugged-camera");

    // OK untouched: still live tracking with the old camera and parameters.
    PressOK(dialog);
    // The tab showing when OK is pressed decides the node's kind; here it is still Live Tracking.
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node_->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(node_->ScannerKey, "/dev/v4l/by-id/unplugged-camera");
    const auto* kept = dynamic_cast<const qel::LiveTrackingParameters*>(node_->GetScannerParameters());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->TrackingValue, 4);

    // The scanner tab showing, with the simulated scanner chosen there.
    probes->SetSelection(0);
    // The label combines the simulated scanner's name and serial.
    const int index = scanner->DeviceCombo()->FindString("NullScanner (nullsc5)");
    ASSERT_NE(index, wxNOT_FOUND);
    Choose(scanner->DeviceCombo(), index);
    EXPECT_NE(dynamic_cast<qel::AnyScannerParametersPanel*>(scanner->HostedPanel()), nullptr);
    PressOK(dialog);
    EXPECT_EQ(node_->Kind, qel::ScannerKind::Device);
    EXPECT_EQ(node_->ScannerKey, nullKey_);
    // The new hosted panel has no pattern chosen yet, so OK stores no parameters at all.
    EXPECT_EQ(node_->GetScannerParameters(), nullptr) << "the live parameters do not carry over";
}

// Looking at the "Live Tracking" tab of a positioner node, where no camera
// is chosen, and pressing OK on another page: the tab showing would make the
// node a hand-held one without a camera. OK is refused with a message that
// says so, and the node keeps its positioner, cells and name.
TEST_F(ScannerPagesTest, OkOnTheLiveTrackingTabWithoutACameraIsRefusedAndThePositionerKept)
{
    // A named positioner node with one enabled cell, which the refused OK must leave untouched.
    node_->SetName("Board top");
    node_->ScannerKey = nullKey_;
    auto cells = std::make_unique<qel::TarnelV2Parameters>();
    cells->SetCellEnabled(5, 6, true);
    node_->TakeScannerParameters(std::move(cells));
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    auto* liveTab = dialog.LiveTrackingPage();
    ASSERT_NE(liveTab, nullptr);
    EXPECT_EQ(dialog.ProbesNotebook()->GetSelection(), 0) << "opens on Scanner";
    EXPECT_TRUE(liveTab->CameraKey().empty());
    // With no stored live settings, the tab shows its default exposure slider and mode.
    EXPECT_EQ(liveTab->ParametersPanel()->ExposureSlider()->GetValue(), 3);
    EXPECT_EQ(liveTab->ParametersPanel()->ModeCombo()->GetSelection(), 0);
    // The notebook is left on Live Tracking while the sheet shows another page, so the notebook's
    // tab, not the visible page, decides at OK.
    dialog.SelectPage("Probes");
    dialog.ProbesNotebook()->SetSelection(1);
    dialog.SelectPage("Analyzer");
    // The empty name is used to check that the refused OK writes nothing from other pages either.
    dialog.DescriptionPage()->NameField()->ChangeValue("");

    DialogScript script;
    script.Answer(std::string(qel::kNoCameraChosen), wxID_OK);
    PressOK(dialog);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0], qel::kNoCameraChosen);
    // The refusal happens before any page writes, so the kind, key, cells and name all keep their
    // old values.
    EXPECT_NE(dialog.GetReturnCode(), wxID_OK);
    EXPECT_FALSE(dialog.ChangedProject());
    EXPECT_EQ(node_->Kind, qel::ScannerKind::Device);
    EXPECT_EQ(node_->ScannerKey, nullKey_);
    const auto* kept = dynamic_cast<const qel::TarnelV2Parameters*>(node_->GetScannerParameters());
    ASSERT_NE(kept, nullptr) << "the positioner's cells are gone";
    EXPECT_TRUE(kept->IsCellEnabled(5, 6));
    EXPECT_EQ(node_->GetName(), "Board top");

    // Back on the Scanner tab the same OK keeps the positioner.
    dialog.ProbesNotebook()->SetSelection(0);
    // The same sheet with the Scanner tab showing is accepted, and no second message is shown.
    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(node_->Kind, qel::ScannerKind::Device);
    EXPECT_EQ(node_->ScannerKey, nullKey_);
    const auto* written = dynamic_cast<const qel::TarnelV2Parameters*>(node_->GetScannerParameters());
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(written->IsCellEnabled(5, 6));
    // The name field left empty ends up as "Spatial Node" once OK is accepted.
    EXPECT_EQ(node_->GetName(), "Spatial Node");
}

TEST_F(ScannerPagesTest, PatternButtonsStartEachPatternFresh)
{
    qel::ScannerNodeProperties properties;
    // The properties start without parameters, so no pattern can be preselected.
    auto* panel = new qel::AnyScannerParametersPanel(frame_, project_, &properties, Factory());
    frame_->SetSizer(new wxBoxSizer(wxVERTICAL));
    frame_->GetSizer()->Add(panel, 1, wxEXPAND);
    frame_->Layout();

    // No parameters: no button chosen, nothing hosted.
    for (std::size_t i = 0; i < qel::kPatternCount; ++i) {
        // Each pattern has a radio button labelled from kPatternLabels at the same index.
        auto* button = panel->PatternButton(static_cast<qel::ScannerPattern>(i));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLabel(), wxString::FromUTF8(qel::kPatternLabels[i].data()));
        EXPECT_FALSE(button->GetValue()) << i;
    }
    EXPECT_EQ(panel->HostedPanel(), nullptr);

    struct Case {
        qel::ScannerPattern pattern;
        std::string parameters;
        bool editor; // the cell-grid editor, else the empty panel
    };
    // The cases alternate between classes, so each pick must replace the parameters left by the
    // pick before it.
    const Case cases[] = {
        {qel::ScannerPattern::QuadrelR, "TarnelV2", true},   {qel::ScannerPattern::None, "Null", false},
        {qel::ScannerPattern::Quadrel, "TarnelV1", true},    {qel::ScannerPattern::Pellix, "Magician", true},
        {qel::ScannerPattern::PellixWithRail, "Magician+rail", true}, {qel::ScannerPattern::PellixE6, "E6", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parameters);
        calls_.clear();
        Click(panel->PatternButton(c.pattern));
        EXPECT_EQ(ScannerParametersName(properties.GetScannerParameters()), c.parameters);
        if (c.editor) {
            ASSERT_EQ(calls_.size(), 1u);
            EXPECT_EQ(calls_[0].parent, panel);
            EXPECT_EQ(calls_[0].project, &project_);
            EXPECT_EQ(calls_[0].properties, &properties);
            // The pattern panel never hands a live scanner to the editor.
            EXPECT_FALSE(calls_[0].withScanner);
            EXPECT_NE(dynamic_cast<RecordingEditor*>(panel->HostedPanel()), nullptr);
        } else {
            EXPECT_TRUE(calls_.empty());
            // The None pattern hosts the empty panel directly and never calls the factory.
            EXPECT_NE(dynamic_cast<qel::NullScannerParametersPanel*>(panel->HostedPanel()), nullptr);
        }
    }

    // Edits reach the parameters through Apply; re-picking a pattern starts
    // from its defaults again.
    Click(panel->PatternButton(qel::ScannerPattern::Pellix));
    // Apply passes through the pattern panel to the hosted editor, which sets the arm grid's cell
    // (4, 2) to 150.
    panel->Apply();
    const auto* edited = dynamic_cast<const qel::DobotMagicianParameters*>(properties.GetScannerParameters());
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(edited->GetGrid().At(4, 2), 150);
    // Picking the pattern that is already chosen still replaces the parameters with fresh
    // defaults, so the edited 150 is lost.
    Click(panel->PatternButton(qel::ScannerPattern::Pellix));
    const auto* fresh = dynamic_cast<const qel::DobotMagicianParameters*>(properties.GetScannerParameters());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->GetGrid().At(4, 2), qel::kCellOff);
}

TEST_F(ScannerPagesTest, PatternPanelPreselectsTheStoredPattern)
{
    struct Case {
        std::function<std::unique_ptr<qel::ScannerParameters>()> make;
        qel::ScannerPattern shown;
    };
    const Case cases[] = {
        {[] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV2Parameters); },
         qel::ScannerPattern::QuadrelR},
        {[] { return std::unique_ptr<qel::ScannerParameters>(new qel::TarnelV1Parameters); },
         qel::ScannerPattern::Quadrel},
        {[] {
             // A stored arm with the rail option on still preselects the Pellix button, not
             // PellixWithRail.
             auto arm = std::make_unique<qel::DobotMagicianParameters>();
             arm->SetUseSlidingRail(true);
             return std::unique_ptr<qel::ScannerParameters>(std::move(arm));
         },
         qel::ScannerPattern::Pellix},
        {[] { return std::unique_ptr<qel::ScannerParameters>(new qel::NullScannerParameters); },
         qel::ScannerPattern::None},
    };
    for (const auto& c : cases) {
        qel::ScannerNodeProperties properties;
        properties.TakeScannerParameters(c.make());
        const auto* before = properties.GetScannerParameters();
        auto* panel = new qel::AnyScannerParametersPanel(frame_, project_, &properties, Factory());
        for (std::size_t i = 0; i < qel::kPatternCount; ++i)
            EXPECT_EQ(panel->PatternButton(static_cast<qel::ScannerPattern>(i))->GetValue(),
                      static_cast<qel::ScannerPattern>(i) == c.shown)
                << qel::kPatternLabels[i];
        EXPECT_NE(panel->HostedPanel(), nullptr);
        // The pointer is unchanged, so preselecting neither replaces nor copies the stored
        // parameters.
        EXPECT_EQ(properties.GetScannerParameters(), before) << "showing changes nothing";
        // Destroyed inside the iteration, because the local properties it points to end with this
        // iteration.
        panel->Destroy();
    }
}

TEST_F(ScannerPagesTest, ScannerTabHostsByPositionerAndReadOnlyByStoredClass)
{
    node_->ScannerKey = nullKey_;
    node_->TakeScannerParameters(std::make_unique<qel::TarnelV2Parameters>());
    // The editable page works on a copy of the node and hosts the pattern panel for the registered
    // positioner.
    auto* page = new qel::NodePropertiesScannerPanel(frame_, node_.get(), false, Factory());
    EXPECT_EQ(page->DeviceCombo()->GetString(page->DeviceCombo()->GetSelection()), "NullScanner (nullsc5)");
    auto* pattern = dynamic_cast<qel::AnyScannerParametersPanel*>(page->HostedPanel());
    ASSERT_NE(pattern, nullptr);
    EXPECT_TRUE(pattern->PatternButton(qel::ScannerPattern::QuadrelR)->GetValue());
    ASSERT_EQ(calls_.size(), 1u);
    // The editor receives the page's working copy, never the node itself, so edits wait for OK.
    EXPECT_EQ(calls_[0].properties, static_cast<const qel::ScannerNodeProperties*>(&page->WorkingCopy()));

    // "None" drops the panel; the copy keeps its parameters for a later pick.
    Choose(page->DeviceCombo(), 0);
    // Choosing no device drops the hosted panel and clears the copy's key, but its parameters stay
    // for a later pick.
    EXPECT_EQ(page->HostedPanel(), nullptr);
    EXPECT_TRUE(page->WorkingCopy().ScannerKey.empty());
    EXPECT_EQ(ScannerParametersName(page->WorkingCopy().GetScannerParameters()), "TarnelV2");
    page->Destroy();

    // Read-only: the stored class decides, and no positioner is handed on.
    calls_.clear();
    // Read-only pages ignore the node's registered key and pick the editor from the class of the
    // stored parameters.
    node_->TakeScannerParameters(std::make_unique<qel::DobotMagicianParameters>());
    auto* recorded = new qel::NodePropertiesScannerPanel(frame_, node_.get(), true, Factory());
    ASSERT_EQ(calls_.size(), 1u);
    // Even with a registered device key, the read-only page hands no scanner to the editor.
    EXPECT_FALSE(calls_[0].withScanner);
    EXPECT_EQ(calls_[0].parameters, "Magician");
    EXPECT_NE(dynamic_cast<RecordingEditor*>(recorded->HostedPanel()), nullptr);
    recorded->Destroy();
}

TEST_F(ScannerPagesTest, AnEditorThatFailsToOpenIsReportedAndThePageStays)
{
    // A connected arm that refuses the editor's first command (the sliding
    // rail) makes the editor's constructor throw; inside the sheet that must
    // be an error box, not the end of the program.
    node_->ScannerKey = nullKey_;
    node_->TakeScannerParameters(std::make_unique<qel::DobotMagicianParameters>());
    // This factory stands for an editor whose constructor throws.
    const qel::AdapterPanelFactory failing = [](wxWindow*, qel::Project&, qel::ScannerNodeProperties*,
                                                std::shared_ptr<qel::Scanner>) -> qel::ApplyablePanel* {
        throw std::runtime_error("The Dobot did not answer.");
    };
    DialogScript dialogs;
    dialogs.SetFallback(wxID_OK);
    qel::NodePropertiesScannerPanel* page = nullptr;
    // The page must catch the factory's exception; the page is still created, just with nothing
    // hosted.
    ASSERT_NO_THROW(page = new qel::NodePropertiesScannerPanel(frame_, node_.get(), true, failing));
    EXPECT_EQ(page->HostedPanel(), nullptr);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].message, "The positioner could not be set up: The Dobot did not answer.");
    EXPECT_NE(dialogs.Shown()[0].style & wxICON_ERROR, 0);
    // The failure leaves the page's copy with its arm parameters.
    EXPECT_EQ(ScannerParametersName(page->WorkingCopy().GetScannerParameters()), "Magician") << "the settings are kept";
    page->Destroy();
}

TEST_F(ScannerPagesTest, RootPageWritesTheReplacedPanelsEditsAtOnce)
{
    // References to the root's two default entries, which the page edits in place rather than
    // through a copy.
    auto& adapter = root_->GetScannerDefault(qel::RootNode::kAdapterBoardDefault);
    auto& arm = root_->GetScannerDefault(qel::RootNode::kDobotMagicianDefault);
    {
        auto* page = new qel::RootNodePropertiesScannerPanel(frame_, root_.get(), Factory());
        EXPECT_EQ(page->TypeCombo()->GetCount(), 2u);
        EXPECT_EQ(page->TypeCombo()->GetString(0), "Quadrel/QuadrelR");
        EXPECT_EQ(page->TypeCombo()->GetString(1), "Pellix-DBM");
        EXPECT_EQ(page->HostedPanel(), nullptr);

        // The first type's editor receives the adapter entry itself, and nothing has been applied
        // yet.
        Choose(page->TypeCombo(), 0);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].properties, &adapter);
        EXPECT_FALSE(calls_[0].withScanner);
        EXPECT_TRUE(journal_.empty());

        // Switching writes the adapter editor's edits into entry 0.
        Choose(page->TypeCombo(), 1);
        // Leaving a type applies its editor at once, so entry 0 holds the marked cell before the
        // arm editor is built.
        EXPECT_EQ(journal_, (std::vector<std::string>{"apply"}));
        ASSERT_EQ(calls_.size(), 2u);
        EXPECT_EQ(calls_[1].properties, &arm);
        const auto* cells = dynamic_cast<const qel::TarnelV2Parameters*>(adapter.GetScannerParameters());
        ASSERT_NE(cells, nullptr);
        EXPECT_TRUE(cells->IsCellEnabled(4, 2));
        // Cancel: the page goes without Apply.
        page->Destroy();
    }
    // Destroying the page without Apply stands for Cancel; the adapter's edits written at the
    // switch remain.
    const auto* cells = dynamic_cast<const qel::TarnelV2Parameters*>(adapter.GetScannerParameters());
    ASSERT_NE(cells, nullptr);
    EXPECT_TRUE(cells->IsCellEnabled(4, 2)) << "the first edits stay after Cancel";
    const auto* grid = dynamic_cast<const qel::DobotMagicianParameters*>(arm.GetScannerParameters());
    ASSERT_NE(grid, nullptr);
    // The arm editor was never left or applied, so its entry still has every cell off.
    EXPECT_EQ(grid->GetGrid().At(4, 2), qel::kCellOff) << "the open editor's edits need OK";

    // A newer file's unknown parameters show no editor.
    calls_.clear();
    // Parameters of an unknown class get no editor, and Apply leaves them as they are.
    adapter.TakeScannerParameters(std::make_unique<qel::UnknownScannerParameters>());
    auto* page = new qel::RootNodePropertiesScannerPanel(frame_, root_.get(), Factory());
    Choose(page->TypeCombo(), 0);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(page->HostedPanel(), nullptr);
    page->Apply();
    EXPECT_NE(dynamic_cast<const qel::UnknownScannerParameters*>(adapter.GetScannerParameters()), nullptr);
    page->Destroy();
}

TEST_F(ScannerPagesTest, ChoosingARegisteredMagicianTakesTheRootArmDefaultsAndTheArm)
{
    // A real Magician driver on its fake at the far end of a pty, known by
    // the family it answers.
    qel::InitializeContext();
    {
        // The fake arm must outlive the registered driver, which talks to it through its port.
        MagicianFake fake;
        using namespace std::chrono_literals;
        // The driver is given a system path that does not exist and short timings.
        auto device = qel::RegisterDevice(std::make_shared<qel::DobotMagician>(
            fake.Port(), "/nonexistent-sys", qel::DobotMagician::Timing{500ms, 500ms, 1000ms, 20ms}));
        ASSERT_NE(device, nullptr);
        const std::string armKey = qel::MakeDeviceKey(*device);

        auto& rootArm = root_->GetScannerDefault(qel::RootNode::kDobotMagicianDefault);
        qel::DobotMagicianParameters defaults;
        // Root defaults for the arm: one cell value and a rotation, both of which must reach the
        // working copy when the arm is chosen.
        defaults.GetGrid().At(3, 3) = 90;
        rootArm.SetScannerParameters(&defaults);
        rootArm.Placement.rotation = 1.25f;
        node_->ScannerKey = nullKey_;
        node_->TakeScannerParameters(std::make_unique<qel::TarnelV2Parameters>());

        auto* page = new qel::NodePropertiesScannerPanel(frame_, node_.get(), false, Factory());
        // The combo lists each device as its name followed by its serial in parentheses.
        const int index = page->DeviceCombo()->FindString(
            wxString::FromUTF8(device->GetName() + " (" + device->GetSerial() + ")"));
        ASSERT_NE(index, wxNOT_FOUND);
        calls_.clear();
        Choose(page->DeviceCombo(), index);
        ASSERT_EQ(calls_.size(), 1u);
        EXPECT_EQ(calls_[0].parameters, "Magician");
        // Choosing the arm replaces the copy's adapter parameters with the root's arm defaults and
        // hands the connected arm to the editor.
        EXPECT_TRUE(calls_[0].withScanner) << "the connected arm goes to the editor";
        const auto* arm = dynamic_cast<const qel::DobotMagicianParameters*>(page->WorkingCopy().GetScannerParameters());
        ASSERT_NE(arm, nullptr);
        EXPECT_EQ(arm->GetGrid().At(3, 3), 90);
        EXPECT_EQ(page->WorkingCopy().Placement.rotation, 1.25f);
        // Only the page's working copy changed; the node keeps its adapter parameters until OK.
        EXPECT_NE(dynamic_cast<const qel::TarnelV2Parameters*>(node_->GetScannerParameters()), nullptr)
            << "the node waits for OK";
        page->Destroy();

        // The real editor holds the arm while it shows; "None" lets it go.
        auto* real = new qel::NodePropertiesScannerPanel(frame_, node_.get(), false);
        // With the page's own editor factory, choosing the arm builds the real editor.
        Choose(real->DeviceCombo(), index);
        auto* editor = dynamic_cast<qel::TarnelParametersPanel*>(real->HostedPanel());
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->HoldsMagician());
        // While the real editor shows, the arm's usage lock is taken, so try_lock fails.
        EXPECT_FALSE(device->GetUsageLock().try_lock());
        Choose(real->DeviceCombo(), 0);
        EXPECT_EQ(real->HostedPanel(), nullptr);
        // The lock is free once the editor is gone; it is unlocked again so that unregistering
        // finds it released.
        ASSERT_TRUE(device->GetUsageLock().try_lock()) << "destroying the editor released the arm";
        device->GetUsageLock().unlock();
        real->Destroy();
        qel::UnregisterDevice(armKey);
    }
    // Runs after the inner scope, so the fake, the pages and the driver are gone before the
    // context shuts down.
    qel::ShutdownContext();
}

// Marks one Free cell of the editor's grid selected, as a click would; its
// position relative to the grid's first cell.
void SelectCell(qel::TarnelParametersPanel& editor, int column, int row)
{
    qel::ScannerGrid& grid = editor.GetCanvas()->GetGrid();
    // The offset is the grid's first cell, so column 0 and row 0 mean that cell.
    const auto offset = grid.GetCellOffset();
    // Changes the cell state directly, as a click would, without going through mouse events.
    grid.SetCellState({{offset.x() + column, offset.y() + row}}, qel::ScannerGrid::CellState::Selected);
}

int SelectedCells(const qel::TarnelParametersPanel& editor)
{
    int selected = 0;
    // Each state is one byte; comparing with Selected adds 1 for every selected cell.
    for (const auto state : editor.GetCanvas()->GetGrid().GetStates().GetCells())
        selected += state == static_cast<unsigned char>(qel::ScannerGrid::CellState::Selected);
    return selected;
}

TEST_F(ScannerPagesTest, SimulatedScannerImitatesQuadrelRWithTheCellEditorThroughOk)
{
    node_->ScannerKey = nullKey_;
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    auto* pattern = dynamic_cast<qel::AnyScannerParametersPanel*>(dialog.ScannerPage()->HostedPanel());
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->HostedPanel(), nullptr) << "no pattern yet, no editor";

    Click(pattern->PatternButton(qel::ScannerPattern::QuadrelR));
    auto* editor = dynamic_cast<qel::TarnelParametersPanel*>(pattern->HostedPanel());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetProperties(), static_cast<const qel::ScannerNodeProperties*>(
                                           &dialog.ScannerPage()->WorkingCopy()));
    // Picking a pattern starts from empty defaults, so no cell is selected.
    EXPECT_EQ(SelectedCells(*editor), 0) << "a fresh pattern has no cells";
    SelectCell(*editor, 6, 2);
    SelectCell(*editor, 7, 2);
    // The selections live only in the working copy until OK.
    EXPECT_EQ(node_->GetScannerParameters(), nullptr) << "nothing before OK";

    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node_->ScannerKey, nullKey_);
    const auto* v2 = dynamic_cast<const qel::TarnelV2Parameters*>(node_->GetScannerParameters());
    ASSERT_NE(v2, nullptr);
    // Both selected cells are stored as enabled in the node's TarnelV2Parameters.
    EXPECT_EQ(v2->CountEnabledCells(), 2);

    // "None" of the patterns: the empty panel, and OK stores the simulated
    // scanner's own parameters.
    Click(pattern->PatternButton(qel::ScannerPattern::None));
    // The None pattern hosts the empty panel, and OK then stores the simulated scanner's own
    // parameter class.
    EXPECT_NE(dynamic_cast<qel::NullScannerParametersPanel*>(pattern->HostedPanel()), nullptr);
    PressOK(dialog);
    EXPECT_NE(dynamic_cast<const qel::NullScannerParameters*>(node_->GetScannerParameters()), nullptr);
}

// What of a hosted editor the user cannot reach: every shown control below
// it (nested ones too) that does not lie wholly inside both the sheet's
// client area and the page hosting the editor, in screen coordinates, or
// that the sizers squeezed below the size it needs (a spin control a few
// pixels high lies inside the page and still cannot be used).
struct OutOfRoom {
    // How many shown controls were examined, so that a check passing on an empty tree can be
    // caught.
    int checked = 0;
    // One description per control that is cut off: class, label, screen rectangle and needed size.
    std::vector<std::string> clipped;
};

void CollectOutOfRoom(const wxWindow& parent, const wxRect& room, OutOfRoom& found)
{
    for (const wxWindow* child : parent.GetChildren()) {
        // Hidden controls and their whole subtrees are skipped, as are top-level windows such as
        // dialogs, which have their own place on screen.
        if (!child->IsShown() || child->IsTopLevel())
            continue;
        ++found.checked;
        const wxRect rect = child->GetScreenRect();
        const wxSize needed = child->GetEffectiveMinSize();
        // A control counts if it sticks out of the room or is smaller than it needs, for example
        // 100 x 8 when it needs 100 x 30, even while lying inside the room.
        if (!room.Contains(rect) || rect.width < needed.x || rect.height < needed.y) {
            found.clipped.push_back(fmt::format("{} '{}' at ({}, {}) {}x{}, needs {}x{}",
                                                wxString(child->GetClassInfo()->GetClassName()).utf8_string(),
                                                child->GetLabel().utf8_string(), rect.x, rect.y, rect.width,
                                                rect.height, needed.x, needed.y));
        }
        // The search goes on below a clipped control, so each clipped descendant is listed as
        // well.
        CollectOutOfRoom(*child, room, found);
    }
}

OutOfRoom FindOutOfRoom(const wxDialog& sheet, const wxWindow& page, const wxWindow& hosted)
{
    // The client area's screen origin comes from ClientToScreen of (0, 0), and its size from the
    // client size.
    const wxRect client(sheet.ClientToScreen(wxPoint(0, 0)), sheet.GetClientSize());
    OutOfRoom found;
    // The room is the part of the page that lies inside the sheet's client area.
    CollectOutOfRoom(hosted, client.Intersect(page.GetScreenRect()), found);
    return found;
}

std::string Describe(const OutOfRoom& found)
{
    std::string text;
    for (const auto& control : found.clipped)
        text += "\n  " + control;
    return text;
}

// The sheet as the user has it: shown by the window manager, its buttons
// answering. Pumps until every control of the editor that page hosts shows
// (the window manager resizes asynchronously), then checks it, the level
// control in particular, and that the sheet stands on the screen.
void ExpectEditorWhollyShown(const wxDialog& sheet, const wxWindow& page, const qel::ApplyablePanel* hosted,
                             bool withLevel, const std::string& what)
{
    SCOPED_TRACE(what);
    const auto* editor = dynamic_cast<const qel::TarnelParametersPanel*>(hosted);
    ASSERT_NE(editor, nullptr);
    // withLevel states whether this editor is expected to have a level control at all.
    ASSERT_EQ(editor->GetLevelControl() != nullptr, withLevel);
    // The result is not asserted here: the check just below reports whatever is still cut off
    // after up to 3 seconds.
    PumpUntil([&] { return FindOutOfRoom(sheet, page, *editor).clipped.empty(); }, std::chrono::seconds(3));
    const OutOfRoom found = FindOutOfRoom(sheet, page, *editor);
    EXPECT_TRUE(found.clipped.empty()) << "cut off:" << Describe(found);
    // At least 7 controls must be checked, so an editor that shows nothing cannot pass.
    EXPECT_GE(found.checked, 7) << "the editor's canvas, buttons and texts";
    if (const wxSpinCtrl* level = editor->GetLevelControl()) {
        EXPECT_TRUE(level->IsShownOnScreen());
        // More than 10 pixels high, so a squeezed control that is still visible still fails.
        EXPECT_GT(level->GetSize().GetHeight(), 10) << "a control, not a sliver";
    }
    // The sheet must lie wholly on the display that holds it.
    const wxRect screen = wxDisplay(&sheet).GetGeometry();
    EXPECT_TRUE(screen.Contains(sheet.GetScreenRect()))
        << "sheet at (" << sheet.GetScreenRect().x << ", " << sheet.GetScreenRect().y << ") "
        << sheet.GetSize().GetWidth() << "x" << sheet.GetSize().GetHeight();
}

void ShowSheet(wxDialog& sheet)
{
    sheet.Show();
    // An ASSERT here ends only ShowSheet; the caller continues with the sheet perhaps not yet on
    // screen.
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(sheet); }));
}

// The sheet grows to the editor each pattern hosts, and never shrinks when
// a smaller one follows.
TEST_F(ScannerPagesTest, SheetGrowsSoThatEachPatternsEditorShowsWhole)
{
    node_->ScannerKey = nullKey_;
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    ShowSheet(dialog);
    // No control is laid out below its minimum on the way either, not even
    // for the moment before the sheet has grown: GTK would complain.
    ASSERT_TRUE(sondrake::test::GtkDiagnostics::Installed());
    // Collects GTK messages while it lives; the list must still be empty at the end of the test.
    const sondrake::test::GtkDiagnostics diagnostics;
    const wxBookCtrlBase* book = dialog.GetBookCtrl();
    // Before any large editor is hosted, the book keeps exactly its minimum size.
    EXPECT_EQ(book->GetSize(), book->GetMinSize()) << "nothing large hosted yet: the sheet keeps its built size";
    auto* pattern = dynamic_cast<qel::AnyScannerParametersPanel*>(dialog.ScannerPage()->HostedPanel());
    ASSERT_NE(pattern, nullptr);

    struct Case {
        qel::ScannerPattern pattern;
        bool withLevel;
    };
    // The Quadrel editor has no level control. The sequence ends on Pellix again, so returning to
    // an editor already shown must not shrink the sheet.
    const Case cases[] = {{qel::ScannerPattern::Pellix, true},
                          {qel::ScannerPattern::Quadrel, false},
                          {qel::ScannerPattern::QuadrelR, true},
                          {qel::ScannerPattern::PellixWithRail, true},
                          {qel::ScannerPattern::PellixE6, true},
                          {qel::ScannerPattern::Pellix, true}};
    // Each pattern's client size is compared with the previous one, so the sheet may only grow or
    // stay the same.
    wxSize before = dialog.GetClientSize();
    for (const Case& c : cases) {
        Click(pattern->PatternButton(c.pattern));
        ExpectEditorWhollyShown(dialog, *dialog.ScannerPage(), pattern->HostedPanel(), c.withLevel,
                                std::string(qel::kPatternLabels[static_cast<std::size_t>(c.pattern)]));
        const wxSize now = dialog.GetClientSize();
        EXPECT_GE(now.GetWidth(), before.GetWidth());
        EXPECT_GE(now.GetHeight(), before.GetHeight());
        before = now;
    }
    Click(pattern->PatternButton(qel::ScannerPattern::None));
    PumpEvents();
    // The empty None panel needs little room, yet the sheet keeps the size it grew to.
    EXPECT_GE(dialog.GetClientSize().GetWidth(), before.GetWidth()) << "no shrinking";
    EXPECT_GE(dialog.GetClientSize().GetHeight(), before.GetHeight()) << "no shrinking";
    // Any GTK warning raised while controls were being resized fails here.
    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
}

TEST_F(ScannerPagesTest, SheetOpenedOnArmParametersShowsTheWholeEditor)
{
    node_->ScannerKey = nullKey_;
    node_->TakeScannerParameters(std::make_unique<qel::DobotMagicianParameters>());
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node_.get(), false);
    ShowSheet(dialog);
    auto* pattern = dynamic_cast<qel::AnyScannerParametersPanel*>(dialog.ScannerPage()->HostedPanel());
    ASSERT_NE(pattern, nullptr);
    // The stored arm class preselects Pellix, whose editor must fit when the sheet first opens.
    EXPECT_TRUE(pattern->PatternButton(qel::ScannerPattern::Pellix)->GetValue());
    ExpectEditorWhollyShown(dialog, *dialog.ScannerPage(), pattern->HostedPanel(), true, "stored arm grid");
}

TEST_F(ScannerPagesTest, RootSheetGrowsToTheEditorOfEachScannerType)
{
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), root_.get(), false);
    ShowSheet(dialog);
    auto* page = dialog.RootScannersPage();
    ASSERT_NE(page, nullptr);
    // The arm type is shown first, then the adapter type, so the sheet must fit both in turn.
    Choose(page->TypeCombo(), 1);
    ExpectEditorWhollyShown(dialog, *page, page->HostedPanel(), true, "Pellix-DBM");
    Choose(page->TypeCombo(), 0);
    ExpectEditorWhollyShown(dialog, *page, page->HostedPanel(), true, "Quadrel/QuadrelR");
}

TEST_F(ScannerPagesTest, RootPageCancelKeepsTheEditsWrittenWhenTheTypeWasSwitched)
{
    auto& adapter = root_->GetScannerDefault(qel::RootNode::kAdapterBoardDefault);
    auto& arm = root_->GetScannerDefault(qel::RootNode::kDobotMagicianDefault);
    {
        qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), root_.get(),
                                         false);
        auto* page = dialog.RootScannersPage();
        ASSERT_NE(page, nullptr);
        // The root page edits the adapter default itself, not a copy.
        Choose(page->TypeCombo(), 0);
        auto* editor = dynamic_cast<qel::TarnelParametersPanel*>(page->HostedPanel());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->GetProperties(), &adapter);
        // Three cells are selected in the adapter editor before the type switch.
        SelectCell(*editor, 1, 1);
        SelectCell(*editor, 2, 1);
        SelectCell(*editor, 3, 1);

        // The switch writes the three cells into the adapter entry before the arm editor is
        // hosted.
        Choose(page->TypeCombo(), 1);
        auto* armEditor = dynamic_cast<qel::TarnelParametersPanel*>(page->HostedPanel());
        ASSERT_NE(armEditor, nullptr);
        EXPECT_EQ(armEditor->GetProperties(), &arm);
        ASSERT_NE(armEditor->GetMagicianParameters(), nullptr);
        // Edits of the open arm editor wait for OK, which never comes.
        qel::ScannerGrid& grid = armEditor->GetCanvas()->GetGrid();
        // The arm grid's first cell is set to 120; leaving the scope destroys the dialog without
        // OK.
        grid.SetCellValue(grid.GetCellOffset(), 120);
        // The dialog goes: Cancel.
    }
    const auto* cells = dynamic_cast<const qel::TarnelV2Parameters*>(adapter.GetScannerParameters());
    ASSERT_NE(cells, nullptr);
    // The three cells were written when the type was switched, so Cancel cannot undo them.
    EXPECT_EQ(cells->CountEnabledCells(), 3) << "written when the type was switched";
    const auto* grid = dynamic_cast<const qel::DobotMagicianParameters*>(arm.GetScannerParameters());
    ASSERT_NE(grid, nullptr);
    // Every arm cell is still off, because the open editor was never applied.
    for (const auto cell : grid->GetGrid().GetCells())
        ASSERT_EQ(cell, qel::kCellOff);

    // With OK, the open editor writes too.
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), root_.get(), false);
    // The same arm edit in a new sheet, this time followed by OK.
    Choose(dialog.RootScannersPage()->TypeCombo(), 1);
    auto* armEditor = dynamic_cast<qel::TarnelParametersPanel*>(dialog.RootScannersPage()->HostedPanel());
    ASSERT_NE(armEditor, nullptr);
    qel::ScannerGrid& armGrid = armEditor->GetCanvas()->GetGrid();
    armGrid.SetCellValue(armGrid.GetCellOffset(), 120);
    // OK applies the open editor, so exactly one arm cell holds 120.
    PressOK(dialog);
    const auto* written = dynamic_cast<const qel::DobotMagicianParameters*>(arm.GetScannerParameters());
    ASSERT_NE(written, nullptr);
    int measured = 0;
    for (const auto cell : written->GetGrid().GetCells())
        measured += cell == 120;
    EXPECT_EQ(measured, 1);
}

} // namespace
