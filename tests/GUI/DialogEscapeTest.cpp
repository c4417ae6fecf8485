// Escape in every dialog class of the program, typed on the keyboard into a
// real modal run on the desktop: it must end the dialog as its Cancel or
// Close button does (or, without such a button, as its close box does), in
// each state a case sets up.

#include "App/Node/DeviceSettings.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "GUI/AboutDialog.hpp"
#include "GUI/ManualVISAAddressDialog.hpp"
#include "GUI/NodeProperties/NodePropertiesDialog.hpp"
#include "GUI/Overlay/CameraImportDialog.hpp"
#include "GUI/Overlay/OverlayDesignDialog.hpp"
#include "GUI/Report/ReportGeneratingDialog.hpp"
#include "GUI/Report/ReportTestSupport.hpp"
#include "GUI/Report/WxReportFailureSink.hpp"
#include "GUI/SCPI/DiscoveryDialog.hpp"
#include "GUI/SCPI/FeatureSetDialog.hpp"
#include "GUI/SCPI/FeatureSetListDialog.hpp"
#include "GUI/SCPI/NewFeatureSetDialog.hpp"
#include "GUI/UserChoiceDialog.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynMapStore.hpp"
#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/propgrid/propgrid.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace sondrake::test;

// No test of this executable opens a real program for a written report.
[[maybe_unused]] ::testing::Environment* const opener = ::testing::AddGlobalTestEnvironment(new OpenerStandIn);

constexpr const char* kAbsent = "USB0::0x9999::0x0001::ABSENT::INSTR";

// How a case's dialog is ended for reference: its Cancel or Close button
// pressed, or (none) its close box.
enum class Ending { Escape, Reference };

wxButton* FindButton(wxWindow& window, std::string_view label)
{
    for (wxWindow* child : window.GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child); button != nullptr && button->GetLabelText().utf8_string() == label)
            return button;
        if (wxButton* found = FindButton(*child, label))
            return found;
    }
    return nullptr;
}

void SelectAddress(qel::NewFeatureSetDialog& dialog, int index)
{
    dialog.GetAddressList()->SetSelection(index);
    wxCommandEvent event(wxEVT_LISTBOX, dialog.GetAddressList()->GetId());
    event.SetInt(index);
    event.SetEventObject(dialog.GetAddressList());
    dialog.GetAddressList()->ProcessWindowEvent(event);
}

class DialogEscapeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::ApplicationServices::StartLog();
        ASSERT_TRUE(qel::Visa::Init());
        control_.Reset();
        WxTestEnvironment::Host().MakeCurrentOffScreen();
        frame_ = new wxFrame(nullptr, wxID_ANY, "project", wxDefaultPosition, wxSize(400, 300));
        tree_ = new wxTreeCtrl(frame_, wxID_ANY);
        tree_->AddRoot("Project");
        frame_->Show();
        store_.SetDirectory(folder_.Path(), false);

        qel::VynFeatureSet set;
        set.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "SA";
        set.features.resize(2);
        set.features[0].label = "Centre";
        set.features[1].label = "Span";
        featureSet_ = set;
        store_.Add("ACME", "SN0001", "", set);

        // Enough results that a report is still being written when the key
        // arrives.
        const auto board = AddNode<qel::SpectralNode>(project_.GetRootNode(), "Board");
        for (int i = 0; i < 40; ++i)
            results_.insert(AddSpectrum(*board));
    }
    void TearDown() override
    {
        if (!WxTestEnvironment::Available())
            return;
        if (frame_)
            DestroyTopLevel(frame_);
        qel::Visa::Shutdown();
        qel::CloseLog();
    }

    // Runs the dialog modally and ends it the given way once it has the
    // keyboard and ready() holds; answers what ShowModal returned (-7 when
    // nothing ended it) and whether the ending was applied.
    static std::pair<int, bool> Run(wxDialog& dialog, Ending ending, const char* button,
                                    const std::function<void()>& prepare, const std::function<bool()>& ready)
    {
        ModalGuard guard(dialog);
        bool prepared = false;
        bool applied = false;
        std::optional<std::chrono::steady_clock::time_point> onScreen;
        wxTimer ticks;
        ticks.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (applied || !dialog.IsModal() || !IsOnScreen(dialog))
                return;
            if (!onScreen)
                onScreen = std::chrono::steady_clock::now();
            // A dialog without a control that takes the focus has none to
            // show: it has the keyboard once the window manager gave it, which
            // the toolkit may not tell; half a second on the screen does.
            wxWindow* focus = wxWindow::FindFocus();
            const bool hasKeyboard = dialog.IsActive() || (focus != nullptr && wxGetTopLevelParent(focus) == &dialog);
            if (!hasKeyboard && std::chrono::steady_clock::now() - *onScreen < 500ms)
                return;
            if (!prepared) {
                prepared = true;
                prepare();
            }
            if (!ready())
                return;
            applied = true;
            if (ending == Ending::Escape) {
                wxUIActionSimulator keyboard;
                keyboard.Char(WXK_ESCAPE);
            } else if (button == nullptr) {
                dialog.Close();
            } else if (wxButton* pressed = FindButton(dialog, button)) {
                wxCommandEvent click(wxEVT_BUTTON, pressed->GetId());
                click.SetEventObject(pressed);
                pressed->ProcessWindowEvent(click);
            } else {
                ADD_FAILURE() << "no button \"" << button << "\"";
                dialog.EndModal(-8);
            }
        });
        ticks.Start(20);
        const int answer = dialog.ShowModal();
        ticks.Stop();
        return {answer, applied};
    }

    FakeVisaControl control_;
    wxFrame* frame_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
    TempDir folder_;
    qel::VynMapStore store_;
    qel::VynFeatureSet featureSet_;
    qel::Project project_;
    std::set<std::uint64_t> results_;
    qel::ScannerNodeProperties scannerProperties_;
};

TEST_F(DialogEscapeTest, EscapeEndsEveryDialogAsItsCancelOrCloseButtonDoes)
{
    const std::vector<std::string_view> choices = {"Retry", "Abort"};
    const auto spectral = std::make_shared<qel::SpectralNode>();
    qel::FeatureSetListDialog::Options listOptions;
    listOptions.store = &store_;
    listOptions.newSet.listResources = [] { return std::vector<std::string>{}; };
    qel::NewFeatureSetDialog::Options newOptions;
    newOptions.listResources = [] { return std::vector<std::string>{kAbsent, fake_visa::kAnalyzerResource}; };
    newOptions.poll = 10ms;
    qel::DiscoveryDialog::Options discoveryOptions;
    discoveryOptions.store = &store_;
    discoveryOptions.poll = 10ms;

    struct Case {
        const char* name;
        std::function<std::unique_ptr<wxDialog>()> make;
        const char* button; // the Cancel or Close button; none: the close box
        int ended;          // what both endings answer
        // Sets up the state once the dialog has the keyboard; the key comes
        // once ready holds.
        std::function<void(wxDialog&)> prepare = [](wxDialog&) {};
        std::function<bool(wxDialog&)> ready = [](wxDialog&) { return true; };
    };
    const std::vector<Case> cases = {
        {"About", [] { return std::make_unique<qel::AboutDialog>(); }, nullptr, wxID_CANCEL},
        {"manual VISA addresses", [] { return std::make_unique<qel::ManualVISAAddressDialog>(nullptr, nullptr); },
         "Cancel", 0},
        {"manual VISA addresses, the list focused",
         [] { return std::make_unique<qel::ManualVISAAddressDialog>(nullptr, nullptr); }, "Cancel", 0,
         [](wxDialog& dialog) {
             for (wxWindow* child : dialog.GetChildren())
                 if (dynamic_cast<wxListBox*>(child) != nullptr)
                     child->SetFocus();
         }},
        {"user choice",
         [&] {
             return std::make_unique<qel::UserChoiceDialog>(nullptr,
                                                            qel::UserChoiceRequest{"Probe", "Try again?", choices});
         },
         nullptr, wxID_CANCEL},
        {"user choice without choices",
         [] { return std::make_unique<qel::UserChoiceDialog>(nullptr, qel::UserChoiceRequest{"Probe", "Wait", {}}); },
         nullptr, wxID_CANCEL},
        {"feature set", [&] { return std::make_unique<qel::FeatureSetDialog>(nullptr, &featureSet_); }, "Cancel", 0},
        {"SCPI feature sets", [&] { return std::make_unique<qel::FeatureSetListDialog>(nullptr, listOptions); },
         "Close", wxID_CANCEL},
        {"SCPI feature sets, the grid focused",
         [&] { return std::make_unique<qel::FeatureSetListDialog>(nullptr, listOptions); }, "Close", wxID_CANCEL,
         [](wxDialog& dialog) { dynamic_cast<qel::FeatureSetListDialog&>(dialog).GetGrid()->SetFocus(); }},
        {"new feature set, nothing selected",
         [&] { return std::make_unique<qel::NewFeatureSetDialog>(nullptr, newOptions); }, "Cancel", 0},
        {"new feature set, identifying an absent instrument",
         [&] { return std::make_unique<qel::NewFeatureSetDialog>(nullptr, newOptions); }, "Cancel", 0,
         [](wxDialog& dialog) { SelectAddress(dynamic_cast<qel::NewFeatureSetDialog&>(dialog), 0); }},
        {"new feature set, an instrument identified",
         [&] { return std::make_unique<qel::NewFeatureSetDialog>(nullptr, newOptions); }, "Cancel", 0,
         [](wxDialog& dialog) { SelectAddress(dynamic_cast<qel::NewFeatureSetDialog&>(dialog), 1); },
         [](wxDialog& dialog) {
             return dynamic_cast<qel::NewFeatureSetDialog&>(dialog).GetStartButton()->IsEnabled();
         }},
        {"feature discovery without a connection",
         [&] { return std::make_unique<qel::DiscoveryDialog>(kAbsent, discoveryOptions); }, "Cancel", 0},
        {"node properties",
         [&] {
             return std::make_unique<qel::NodePropertiesDialog>(tree_, qel::ApplicationServices::Get(), tree_,
                                                                wxTreeItemId(), spectral.get(), false);
         },
         "Cancel", wxID_CANCEL},
        {"overlay design",
         [&] {
             return std::make_unique<qel::OverlayDesignDialog>(nullptr, project_, scannerProperties_, nullptr,
                                                               nullptr);
         },
         "Cancel", wxID_CANCEL},
        {"camera snapshot", [] { return std::make_unique<qel::CameraImportDialog>(nullptr); }, "Cancel",
         wxID_CANCEL},
    };
    for (const Case& c : cases) {
        for (const Ending ending : {Ending::Reference, Ending::Escape}) {
            SCOPED_TRACE(std::string(c.name) + (ending == Ending::Escape ? ", Escape" : ", the reference ending"));
            DialogScript dialogs;
            // The dialog under test shows; any box it opens is answered.
            dialogs.SetFallback(wxID_OK);
            std::unique_ptr<wxDialog> dialog = c.make();
            dialogs.LetShow(dialog->GetTitle().utf8_string());
            const auto [answer, applied] = Run(
                *dialog, ending, c.button, [&] { c.prepare(*dialog); }, [&] { return c.ready(*dialog); });
            EXPECT_TRUE(applied) << "the dialog never had the keyboard in the state wanted";
            EXPECT_EQ(answer, c.ended);
            EXPECT_FALSE(dialog->IsShown());
            dialog.reset();
            PumpEvents();
        }
    }
}

// The report window writes one result per turn of the event loop; Escape
// typed while it writes ends it early, as its close box does.
TEST_F(DialogEscapeTest, TheReportWindowEndsEarlyOnEscapeAsItsCloseBoxDoes)
{
    for (const Ending ending : {Ending::Reference, Ending::Escape}) {
        SCOPED_TRACE(ending == Ending::Escape ? "Escape" : "the close box");
        DialogScript dialogs;
        dialogs.SetFallback(wxID_OK);
        dialogs.LetShow("Report Generator");
        qel::ReportGeneratingDialog dialog(frame_, qel::ApplicationServices::Get(), &project_, &results_, 200ms);
        const auto [answer, applied] = Run(dialog, ending, nullptr, [] {}, [&] { return dialog.GetWritten() >= 1; });
        EXPECT_EQ(answer, wxID_CANCEL);
        EXPECT_TRUE(applied);
        EXPECT_LT(dialog.GetWritten(), dialog.GetItemCount()) << "ended early";
        EXPECT_FALSE(dialog.IsTimerRunning());
    }
}

// A report ended early, by Escape or by its close box, says so once the
// window has gone: a box over the program says after how many of its
// results it stopped and where the part written is, the log says the same,
// and nothing calls it written.
TEST_F(DialogEscapeTest, AReportEndedEarlySaysItStoppedAndWhereItsPartIs)
{
    qel::DocxApplication::SetFailureSink(std::make_shared<qel::WxReportFailureSink>());
    struct RemoveSink {
        ~RemoveSink() { qel::DocxApplication::SetFailureSink(nullptr); }
    } const removeSink;
    const std::string logPath = std::string(qel::fs::GetDataDirectory()) + "/log.txt";
    for (const Ending ending : {Ending::Escape, Ending::Reference}) {
        SCOPED_TRACE(ending == Ending::Escape ? "Escape" : "the close box");
        const std::set<std::string> before = ListReports();
        const std::size_t logBefore = qel::fs::ReadFile(logPath).size();
        DialogScript dialogs;
        dialogs.LetShow("Report Generator");
        dialogs.Answer("The report was stopped", wxID_OK);
        std::size_t written = 0;
        std::size_t count = 0;
        {
            qel::ReportGeneratingDialog dialog(frame_, qel::ApplicationServices::Get(), &project_, &results_, 200ms);
            const auto [answer, applied] =
                Run(dialog, ending, nullptr, [] {}, [&] { return dialog.GetWritten() >= 2; });
            ASSERT_EQ(answer, wxID_CANCEL);
            ASSERT_TRUE(applied);
            written = dialog.GetWritten();
            count = dialog.GetItemCount();
            ASSERT_GE(written, 2u);
            ASSERT_LT(written, count) << "ended early";
        }
        // Told after the window has gone.
        ASSERT_TRUE(PumpUntil([&] { return dialogs.Shown().size() >= 2; }, 30s));
        const std::vector<std::string> reports = NewReports(before);
        ASSERT_EQ(reports.size(), 1u);
        ASSERT_EQ(dialogs.Shown().size(), 2u);
        const ShownDialog& box = dialogs.Shown()[1];
        EXPECT_EQ(box.message, fmt::format("The report was stopped after {} of {} results. The part written is in:\n{}",
                                           written, count, reports.front()));
        EXPECT_EQ(box.title, "Sondrake");
        EXPECT_TRUE(box.style & wxICON_EXCLAMATION);
        const std::string log = qel::fs::ReadFile(logPath).substr(logBefore);
        EXPECT_NE(log.find(fmt::format("Report stopped after {} of {} results; the part written is in \"{}\"", written,
                                       count, reports.front())),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Report written to"), std::string::npos) << log;
        // The part written holds the results written, and no more.
        EXPECT_EQ(Count(ReadDocument(reports.front()).text, "Scan ID: #"), static_cast<int>(written));
    }
}

} // namespace
