#include "GUI/NodeProperties/NodePropertiesDialog.hpp"

#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/Analyzer/VynVariantPanel.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/WxTestEnvironment.hpp"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sondrake::test;

class NodePropertiesDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame_ = new wxFrame(nullptr, wxID_ANY, "project", wxDefaultPosition, wxSize(400, 300));
        // The tree stands at a size of its own in a panel, not as the frame's
        // only child: that one wx sizes to the client area at every size
        // event, also at the 2 x 1 pixels GTK gives a process's first window
        // while wx waits for the window manager's borders, and GTK complains
        // of the tree's scroll bars then, and again whenever it allocates the
        // frame before the next size event (under load, while a sheet shows).
        auto* page = new wxPanel(frame_, wxID_ANY);
        tree_ = new wxTreeCtrl(page, wxID_ANY, wxDefaultPosition, wxSize(360, 240));
        root_ = tree_->AddRoot("Project");
        frame_->Show();
    }
    void TearDown() override
    {
        for (const auto& key : registered_)
            qel::UnregisterDevice(key);
        if (frame_)
            DestroyTopLevel(frame_);
    }
    void PressOK(qel::NodePropertiesDialog& dialog)
    {
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(&dialog);
        dialog.ProcessWindowEvent(ok);
    }

    wxFrame* frame_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
    wxTreeItemId root_;
    std::vector<std::string> registered_;
};

TEST_F(NodePropertiesDialogTest, PagesFollowTheNodeKind)
{
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
        std::vector<std::string> titles;
        bool peakHold, markPeaks;
    };
    const Case cases[] = {
        {"spatial", std::make_shared<qel::SpatialNode>(), {"Probes", "Analyzer", "View Options", "Description"}, true,
         false},
        {"spectral", std::make_shared<qel::SpectralNode>(), {"Probes", "Analyzer", "View Options", "Description"},
         true, true},
        {"combined", std::make_shared<qel::CombinedNode>(), {"Probes", "Analyzer", "View Options", "Description"},
         true, true},
        {"root", std::make_shared<qel::RootNode>(), {"Scanners", "View Options", "Description"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.node, nullptr);
        qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), c.node.get(),
                                         false);
        EXPECT_EQ(dialog.PageTitles(), c.titles);
        ASSERT_NE(dialog.OptionsPage(), nullptr);
        EXPECT_EQ(dialog.OptionsPage()->PeakHoldBox() != nullptr, c.peakHold);
        EXPECT_EQ(dialog.OptionsPage()->MarkPeaksControl() != nullptr, c.markPeaks);
        // Rename opens on "Description"; an unknown title changes nothing.
        dialog.SelectPage("Description");
        EXPECT_EQ(dialog.GetBookCtrl()->GetPageText(dialog.GetBookCtrl()->GetSelection()), "Description");
        dialog.SelectPage("description");
        EXPECT_EQ(dialog.GetBookCtrl()->GetPageText(dialog.GetBookCtrl()->GetSelection()), "Description");
    }
}

// The sheet on the screen gives every control the room its toolkit needs:
// the "Mark peaks" spin control is at least 100 pixels wide and never
// narrower than its field and two buttons, and showing the sheet makes GTK
// complain of no control squeezed below its minimum.
TEST_F(NodePropertiesDialogTest, AShownSheetGivesItsControlsTheirRoom)
{
    ASSERT_TRUE(GtkDiagnostics::Installed());
    // The project frame is placed first: what its own first show raises
    // would not be the sheet's (it raises nothing, see SetUp).
    ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(*frame_); }, std::chrono::seconds(30)));
    struct Case {
        const char* what;
        std::shared_ptr<qel::Node> node;
    };
    const Case cases[] = {
        {"spatial", std::make_shared<qel::SpatialNode>()},
        {"spectral", std::make_shared<qel::SpectralNode>()},
        {"combined", std::make_shared<qel::CombinedNode>()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GtkDiagnostics diagnostics;
        qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), c.node.get(),
                                         false);
        dialog.Show();
        ASSERT_TRUE(PumpUntil([&] { return IsOnScreen(dialog); }, std::chrono::seconds(10)));
        dialog.SelectPage("View Options");
        PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        if (wxSpinCtrl* spin = dialog.OptionsPage()->MarkPeaksControl()) {
            EXPECT_GE(spin->GetSize().x, 100);
            EXPECT_GE(spin->GetSize().x, spin->GetBestSize().x);
            EXPECT_GE(spin->GetMinSize().x, spin->GetBestSize().x);
        }
        EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
        dialog.Hide();
    }
}

TEST_F(NodePropertiesDialogTest, OkWritesNameDescriptionAndOptionsIntoNodeAndTree)
{
    auto node = std::make_shared<qel::SpectralNode>();
    node->SetName("Before");
    const auto item = tree_->AppendItem(root_, "Before");
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, item, node.get(), false);
    ASSERT_NE(dialog.DescriptionPage(), nullptr);
    EXPECT_EQ(dialog.DescriptionPage()->NameField()->GetValue(), "Before");
    dialog.DescriptionPage()->NameField()->ChangeValue(wxString::FromUTF8("Antenne Süd"));
    dialog.DescriptionPage()->DescriptionField()->ChangeValue("line 1\nline 2");
    dialog.OptionsPage()->PeakHoldBox()->SetValue(true);
    dialog.OptionsPage()->MarkPeaksControl()->SetValue(7);

    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node->GetName(), "Antenne S\xC3\xBC" "d");
    EXPECT_EQ(tree_->GetItemText(item), wxString::FromUTF8("Antenne Süd"));
    EXPECT_EQ(node->GetDescription(), "line 1\nline 2");
    EXPECT_EQ(node->GetRepeatingBehavior(), qel::RepeatingBehavior::PeakHold);
    EXPECT_EQ(node->PeaksToMark, 7u);

    // An empty name becomes the display name, in field and tree.
    dialog.DescriptionPage()->NameField()->ChangeValue("");
    PressOK(dialog);
    EXPECT_EQ(node->GetName(), "Spectral Node");
    EXPECT_EQ(dialog.DescriptionPage()->NameField()->GetValue(), "Spectral Node");
    EXPECT_EQ(tree_->GetItemText(item), "Spectral Node");
}

// A read-only sheet shows a copy of a node with a result's recorded
// settings: its OK only closes it. Nothing is written into the copy, and no
// page can refuse what it merely shows (a live-tracking node without a
// camera is refused by an editable sheet).
TEST_F(NodePropertiesDialogTest, ReadOnlyDisablesEveryPageAndOkOnlyClosesIt)
{
    auto node = std::make_shared<qel::SpatialNode>();
    node->SetName("Recorded");
    node->Kind = qel::ScannerKind::LiveTracking;
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node.get(), true);
    auto* book = dialog.GetBookCtrl();
    ASSERT_EQ(book->GetPageCount(), 4u);
    for (std::size_t i = 0; i < book->GetPageCount(); ++i)
        EXPECT_FALSE(book->GetPage(i)->IsEnabled()) << book->GetPageText(i);
    ASSERT_NE(dialog.ProbesNotebook(), nullptr);
    EXPECT_EQ(dialog.ProbesNotebook()->GetSelection(), 1) << "shows the Live Tracking tab";
    dialog.DescriptionPage()->NameField()->ChangeValue("");

    DialogScript script;
    PressOK(dialog);
    EXPECT_TRUE(script.Messages().empty()) << testing::PrintToString(script.Messages());
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node->GetName(), "Recorded");
    EXPECT_EQ(node->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_FALSE(dialog.ChangedProject()); // a view of a copy
}

TEST_F(NodePropertiesDialogTest, UnreadableRsaRowKeepsTheSheetOpenAndTheNodeUnchanged)
{
    auto device = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(7));
    ASSERT_NE(device, nullptr);
    const std::string key = qel::MakeDeviceKey(*device);
    registered_.push_back(key);
    // This device plays an RSA: the vendor library is not part of this test.
    auto rsaClassifier = [](const qel::Analyzer&) {
        qel::AnalyzerDeviceTraits traits;
        traits.family = qel::AnalyzerFamily::TektronixRSA;
        return traits;
    };

    auto node = std::make_shared<qel::SpectralNode>();
    node->SetName("Kept");
    node->AnalyzerKey = key;
    qel::TektronixRSAParameters original;
    original.ReferenceLevel = -25.0f;
    node->SetAnalyzerParameters(&original);

    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node.get(),
                                     false, rsaClassifier);
    ASSERT_NE(dialog.AnalyzerPage(), nullptr);
    auto* grid = dynamic_cast<qel::AutoSCPIAnalyzerParametersPanel*>(dialog.AnalyzerPage()->HostedPanel());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->Rows().size(), 7u);
    auto* reference = grid->Rows()[4].editor->TextField();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->GetValue(), "-25");
    reference->ChangeValue("loud");
    dialog.DescriptionPage()->NameField()->ChangeValue("Changed");

    DialogScript script;
    script.Answer("Invalid value in \"Reference Level\".", wxID_OK);
    PressOK(dialog);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0], "Invalid value in \"Reference Level\".");
    EXPECT_NE(dialog.GetReturnCode(), wxID_OK);
    EXPECT_FALSE(dialog.ChangedProject());
    EXPECT_EQ(node->GetName(), "Kept");
    const auto* kept = dynamic_cast<const qel::TektronixRSAParameters*>(node->GetAnalyzerParameters());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->ReferenceLevel, -25.0f);

    // Mended, the same OK writes everything.
    reference->ChangeValue("-10");
    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_TRUE(dialog.ChangedProject());
    EXPECT_EQ(node->GetName(), "Changed");
    const auto* written = dynamic_cast<const qel::TektronixRSAParameters*>(node->GetAnalyzerParameters());
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->ReferenceLevel, -10.0f);
}

TEST_F(NodePropertiesDialogTest, TextThatIsNotANumberInTheGeneralPanelKeepsTheSheetOpenAndTheNodeUnchanged)
{
    auto device = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(8));
    ASSERT_NE(device, nullptr);
    const std::string key = qel::MakeDeviceKey(*device);
    registered_.push_back(key);

    auto node = std::make_shared<qel::SpectralNode>();
    node->AnalyzerKey = key;
    qel::NullAnalyzerParameters original;
    original.SetStartFrequency(qel::Frequency(100e6));
    original.SetStopFrequency(qel::Frequency(200e6));
    node->SetAnalyzerParameters(&original);

    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node.get(), false);
    ASSERT_NE(dialog.AnalyzerPage(), nullptr);
    auto* general = dynamic_cast<qel::GeneralAnalyzerParametersPanel*>(dialog.AnalyzerPage()->HostedPanel());
    ASSERT_NE(general, nullptr);
    general->MaxField()->SetValue("lots");

    DialogScript script;
    script.Answer("Invalid value in \"Max Frequency (MHz)\".", wxID_OK);
    PressOK(dialog);
    ASSERT_EQ(script.Messages().size(), 1u);
    EXPECT_EQ(script.Messages()[0], "Invalid value in \"Max Frequency (MHz)\".");
    EXPECT_NE(dialog.GetReturnCode(), wxID_OK);
    ASSERT_NE(node->GetAnalyzerParameters(), nullptr);
    EXPECT_EQ(node->GetAnalyzerParameters()->GetStopFrequency().Hertz(), 200e6);

    general->MaxField()->SetValue("300");
    PressOK(dialog);
    EXPECT_EQ(dialog.GetReturnCode(), wxID_OK);
    EXPECT_EQ(node->GetAnalyzerParameters()->GetStopFrequency().Hertz(), 300e6);
}

TEST_F(NodePropertiesDialogTest, ChoosingADeviceRebuildsThePanel)
{
    auto device = qel::RegisterDevice(std::make_shared<qel::NullAnalyzer>(4));
    ASSERT_NE(device, nullptr);
    const std::string key = qel::MakeDeviceKey(*device);
    registered_.push_back(key);

    auto node = std::make_shared<qel::SpatialNode>();
    qel::NodePropertiesDialog dialog(tree_, qel::ApplicationServices::Get(), tree_, wxTreeItemId(), node.get(), false);
    auto* page = dialog.AnalyzerPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->HostedPanel(), nullptr); // "None"
    auto* combo = page->DeviceChoice();
    const int index = combo->FindString("NullAnalyzer (nullan4)");
    ASSERT_NE(index, wxNOT_FOUND);
    combo->SetSelection(index);
    wxCommandEvent chosen(wxEVT_COMBOBOX, combo->GetId());
    chosen.SetInt(index);
    chosen.SetEventObject(combo);
    combo->ProcessWindowEvent(chosen);

    // A simulated analyzer gets fresh parameters (stop at start on a spatial
    // node) and the general panel with its span box.
    auto* general = dynamic_cast<qel::GeneralAnalyzerParametersPanel*>(page->HostedPanel());
    ASSERT_NE(general, nullptr);
    ASSERT_NE(general->SpanBox(), nullptr);
    ASSERT_NE(page->WorkingParameters(), nullptr);
    EXPECT_EQ(page->WorkingParameters()->GetStartFrequency(), page->WorkingParameters()->GetStopFrequency());
    PressOK(dialog);
    EXPECT_EQ(node->AnalyzerKey, key);
    ASSERT_NE(node->GetAnalyzerParameters(), nullptr);
    EXPECT_NE(dynamic_cast<const qel::NullAnalyzerParameters*>(node->GetAnalyzerParameters()), nullptr);
}

} // namespace
