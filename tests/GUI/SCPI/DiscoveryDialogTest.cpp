// The discovery dialog against the simulated analyzer behind the fake VISA
// library, on a short candidate list with shortened waits; its timer and
// message boxes run for real, answered by the dialog script.

#include "GUI/SCPI/DiscoveryDialog.hpp"

#include "GUI/Analyzer/AnalyzerParametersPanels.hpp"
#include "GUI/SCPI/NewFeatureSetDialog.hpp"

#include "common/DialogScript.hpp"
#include "common/TempDir.hpp"
#include "common/WxTestEnvironment.hpp"
#include "fakes/visa/FakeVisaControl.hpp"

#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Visa/Visa.hpp"
#include "SDX/Vyn/VynBuiltinFeatures.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace sondrake::test;
using qel::VynFeatureDiscoveryState;

void Click(wxButton* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// The catalogue's entries that the simulator supports, and one it refuses,
// so that a run takes seconds instead of the catalogue's minute.
std::vector<qel::VynFeature> ShortCatalogue()
{
    const std::set<std::string> kept = {"INST SA", "SWE:POIN {SweepPoints}", "FREQ:CENT {FrequencyCenter}",
                                        "FORMAT:DATA REAL,32", "INIT", "FORMAT:BORD SWAP", "TRAC? trace1",
                                        "FREQ:SPAN {FrequencySpan}"};
    std::vector<qel::VynFeature> list;
    for (const qel::VynFeature& feature : qel::GetBuiltinFeatures())
        if (kept.contains(feature.command) || kept.contains(feature.command_query))
            list.push_back(feature);
    return list;
}

qel::DiscoveryDialog::Options ShortRun(qel::VynMapStore& store)
{
    qel::DiscoveryDialog::Options options;
    options.candidates = ShortCatalogue();
    options.timing.pause = {};
    options.timing.retry_pause = {};
    options.timing.query_window = 50ms;
    options.timing.sample_read = 50ms;
    options.poll = 10ms;
    options.store = &store;
    return options;
}

// What Cancel says once a run has ended with an error: nothing was
// cancelled, and why it failed follows.
const std::string kFailedMessage = "Feature detection failed: ";

class DiscoveryDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        qel::ApplicationServices::StartLog();
        ASSERT_TRUE(qel::Visa::Init());
        control_.Reset();
        store_.SetDirectory(folder_.Path(), false);
    }
    void TearDown() override
    {
        if (!WxTestEnvironment::Available())
            return;
        qel::Visa::Shutdown();
        qel::CloseLog();
    }

    // Pumps until the run has left Running and the dialog has offered Finish.
    static void RunToFinish(qel::DiscoveryDialog& dialog)
    {
        ASSERT_TRUE(PumpUntil([&] { return dialog.GetState() != VynFeatureDiscoveryState::Running; }, 120s));
        ASSERT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Finished)
            << dialog.GetLogView()->GetValue().utf8_string();
        ASSERT_TRUE(PumpUntil([&] { return dialog.GetFinishButton()->IsEnabled(); }, 5s));
    }

    FakeVisaControl control_;
    TempDir folder_;
    qel::VynMapStore store_;
};

TEST_F(DiscoveryDialogTest, FinishStoresTheSetUnderManufacturerAndSerialAndEndsWithOne)
{
    DialogScript dialogs;
    qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, ShortRun(store_));
    EXPECT_EQ(dialog.GetTitle(), "Feature Discovery");
    EXPECT_FALSE(dialog.GetFinishButton()->IsEnabled());
    RunToFinish(dialog);
    // The timer keeps firing: the completion box stays single.
    PumpUntil([] { return false; }, 100ms);
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_EQ(dialogs.Shown()[0].message,
              "Feature detection is complete. Click \"Finish\" to complete analyzer setup.");
    EXPECT_TRUE(dialogs.Shown()[0].style & wxICON_INFORMATION);
    EXPECT_NE(dialog.GetLogView()->GetValue().Find("Success"), wxNOT_FOUND);

    Click(dialog.GetFinishButton());
    EXPECT_EQ(dialog.EndedWith(), 1);
    const auto stored = store_.FindEntry({"ACME", "SN0001"});
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->feature_set.features.empty());
    EXPECT_EQ(store_.List().size(), 1u);
}

TEST_F(DiscoveryDialogTest, AnExistingSetIsReplacedOnlyAfterYes)
{
    qel::VynFeatureSet old;
    old.mode_names[qel::VynDeviceMode::SpectrumAnalyzer] = "OLD";
    store_.Add("ACME", "SN0001", "", old);
    DialogScript dialogs;
    int asked = 0;
    int answer = wxID_NO;
    dialogs.Script("There is already a feature set for this device. Are you sure you want to override it?",
                   [&](wxDialog&) {
                       ++asked;
                       return answer;
                   });
    qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, ShortRun(store_));
    RunToFinish(dialog);

    Click(dialog.GetFinishButton());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(dialog.EndedWith().has_value());
    EXPECT_TRUE(dialog.GetFinishButton()->IsEnabled());
    auto stored = store_.FindEntry({"ACME", "SN0001"});
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->feature_set.features.empty());
    EXPECT_EQ(stored->feature_set.mode_names.at(qel::VynDeviceMode::SpectrumAnalyzer), "OLD");

    answer = wxID_YES;
    Click(dialog.GetFinishButton());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(dialog.EndedWith(), 1);
    stored = store_.FindEntry({"ACME", "SN0001"});
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->feature_set.features.empty());
}

TEST_F(DiscoveryDialogTest, CancelOrCloseWhileRunningEndsAtTheTickAfterTheWorkerStops)
{
    struct Case {
        const char* name;
        bool closeBox;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"Cancel button", false, {"Feature detection was cancelled."}},
        {"close box", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogScript dialogs;
        qel::DiscoveryDialog::Options options = ShortRun(store_);
        options.candidates = qel::GetBuiltinFeatures(); // long enough to be running
        qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, options);
        ASSERT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Running);
        if (c.closeBox) {
            wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog.GetId());
            close.SetCanVeto(true);
            close.SetEventObject(&dialog);
            dialog.ProcessWindowEvent(close);
            EXPECT_TRUE(close.GetVeto()); // the window goes only through the modal loop
        } else {
            Click(dialog.GetCancelButton());
        }
        EXPECT_EQ(dialogs.Messages(), c.messages);
        EXPECT_FALSE(dialog.EndedWith().has_value());
        ASSERT_TRUE(PumpUntil([&] { return dialog.EndedWith().has_value(); }, 60s));
        EXPECT_EQ(dialog.EndedWith(), 0);
        EXPECT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Cancelled);
        EXPECT_TRUE(store_.List().empty());
    }
}

TEST_F(DiscoveryDialogTest, FinishOnAStoreThatCannotWriteKeepsTheDialogOpenForARetry)
{
    // Each case breaks the store before Finish and mends it before the retry.
    struct Case {
        const char* name;
        std::function<void(qel::VynMapStore&, const std::string&)> breakStore;
        std::function<void(qel::VynMapStore&, const std::string&)> mendStore;
    };
    const auto makeFolder = [](qel::VynMapStore&, const std::string& folder) {
        std::filesystem::create_directory(folder);
    };
    const std::vector<Case> cases = {
        {"folder removed", [](qel::VynMapStore&, const std::string& folder) { std::filesystem::remove_all(folder); },
         makeFolder},
        {"folder replaced by a file",
         [](qel::VynMapStore&, const std::string& folder) {
             std::filesystem::remove_all(folder);
             qel::fs::WriteFile(folder, "not a folder");
         },
         [&](qel::VynMapStore& store, const std::string& folder) {
             std::filesystem::remove(folder);
             makeFolder(store, folder);
         }},
        {"no store folder", [](qel::VynMapStore&, const std::string&) {},
         [](qel::VynMapStore& store, const std::string& folder) { store.SetDirectory(folder, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        const std::string folder = parent / "SCPI";
        qel::VynMapStore store;
        if (std::string_view(c.name) != "no store folder")
            store.SetDirectory(folder, false);
        c.breakStore(store, folder);

        DialogScript dialogs;
        dialogs.LetShow("Feature Discovery");
        dialogs.Answer("Feature detection is complete.", wxID_OK);
        dialogs.Answer("The feature set could not be saved: ", wxID_OK);
        qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, ShortRun(store));
        ModalGuard guard(dialog);
        // Inside the real modal run: Finish once on the broken store, then
        // again after the folder is back.
        bool openAfterFailure = false;
        wxTimer steps;
        steps.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!dialog.IsModal() || !dialog.GetFinishButton()->IsEnabled())
                return;
            steps.Stop();
            Click(dialog.GetFinishButton());
            openAfterFailure = dialog.IsModal() && dialog.IsShown() && !dialog.EndedWith().has_value() &&
                               dialog.GetFinishButton()->IsEnabled();
            c.mendStore(store, folder);
            Click(dialog.GetFinishButton());
        });
        steps.Start(10);
        EXPECT_EQ(dialog.ShowModal(), 1);
        EXPECT_TRUE(openAfterFailure);
        const std::vector<std::string> messages = dialogs.Messages();
        ASSERT_EQ(messages.size(), 3u); // the dialog, completion, failure
        EXPECT_TRUE(messages[2].starts_with("The feature set could not be saved: ")) << messages[2];
        EXPECT_GT(messages[2].size(), std::string_view("The feature set could not be saved: ").size());
        EXPECT_TRUE(dialogs.Shown()[2].style & wxICON_ERROR);
        const auto stored = store.FindEntry({"ACME", "SN0001"});
        ASSERT_NE(stored, nullptr);
        EXPECT_FALSE(stored->feature_set.features.empty());
        EXPECT_TRUE(qel::fs::Exists(folder + "/" + stored->name + ".json"));
    }
}

TEST_F(DiscoveryDialogTest, AModalRunEndedFromOutsideStopsTheWorkerBeforeShowModalReturns)
{
    DialogScript dialogs;
    dialogs.Answer("Feature Discovery", wxID_CANCEL);
    qel::DiscoveryDialog::Options options = ShortRun(store_);
    options.candidates = qel::GetBuiltinFeatures(); // long enough to be running
    qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, options);
    ASSERT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Running);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Cancelled);
    EXPECT_TRUE(store_.List().empty());
}

TEST_F(DiscoveryDialogTest, AnAddressThatDoesNotOpenStartsNothingAndCancelEndsWithZero)
{
    DialogScript dialogs;
    qel::DiscoveryDialog dialog("USB0::0x9999::0x0001::ABSENT::INSTR", ShortRun(store_));
    EXPECT_FALSE(dialog.HoldsConnection());
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Idle);
    EXPECT_TRUE(dialog.GetLogView()->GetValue().empty());
    EXPECT_FALSE(dialog.GetFinishButton()->IsEnabled());
    EXPECT_TRUE(dialogs.Shown().empty());

    Click(dialog.GetCancelButton());
    EXPECT_EQ(dialog.EndedWith(), 0);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{"Feature detection was cancelled."});
}

// A run that failed (the instrument stopped answering writes) leaves Cancel
// as the only way out: its box says that the detection failed, with the
// error icon, instead of calling the failure a cancellation, and gives the
// error the log ended with: the dialog and its log close as the box comes.
TEST_F(DiscoveryDialogTest, CancelAfterAFailedRunSaysThatTheDetectionFailedAndWhy)
{
    control_.ScriptStatus("viWrite", fake_visa::kErrorIo, 1000);
    DialogScript dialogs;
    qel::DiscoveryDialog dialog(fake_visa::kAnalyzerResource, ShortRun(store_));
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetState() == VynFeatureDiscoveryState::Failed; }, 60s));
    EXPECT_FALSE(dialog.GetFinishButton()->IsEnabled());
    const std::string ending = "Encountered an error: ";
    ASSERT_TRUE(PumpUntil([&] { return dialog.GetLogView()->GetValue().utf8_string().ends_with("\n") &&
                                       dialog.GetLogView()->GetValue().utf8_string().find(ending) != std::string::npos; }));
    const std::string log = dialog.GetLogView()->GetValue().utf8_string();
    const std::size_t from = log.rfind(ending) + ending.size();
    const std::string reason = log.substr(from, log.find('\n', from) - from);
    ASSERT_FALSE(reason.empty()) << log;

    Click(dialog.GetCancelButton());
    EXPECT_EQ(dialog.EndedWith(), 0);
    EXPECT_EQ(dialogs.Messages(), std::vector<std::string>{kFailedMessage + reason});
    ASSERT_EQ(dialogs.Shown().size(), 1u);
    EXPECT_NE(dialogs.Shown()[0].style & wxICON_ERROR, 0);
    EXPECT_TRUE(store_.List().empty());
}

// The line above the log says where the run stands: once the run has
// ended, however it ended, it no longer says that the discovery is running.
TEST_F(DiscoveryDialogTest, TheHeadingShowsHowTheRunEnded)
{
    const auto heading = [](const qel::DiscoveryDialog& dialog) {
        // The one static text of the window, wrapped to the window's width:
        // the line breaks are the wrapping's.
        const wxStaticText* line = nullptr;
        for (const wxWindow* child : dialog.GetChildren())
            if (const auto* text = dynamic_cast<const wxStaticText*>(child))
                line = text;
        if (line == nullptr)
            return std::string("(no heading)");
        std::string text = line->GetLabel().utf8_string();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    };
    struct Case {
        const char* name;
        const char* address;
        std::function<void()> prepare;
        bool cancelWhileRunning;
        VynFeatureDiscoveryState end;
        std::string heading;
        std::string inLog;
    };
    const std::vector<Case> cases = {
        {"VISA not present", fake_visa::kAnalyzerResource, [] { qel::Visa::Shutdown(); }, false,
         VynFeatureDiscoveryState::Failed, "Device discovery failed: the log below ends with the error.",
         "VISA is not present on the system"},
        {"instrument not opened", "USB0::0x9999::0x0001::ABSENT::INSTR", [] {}, false, VynFeatureDiscoveryState::Idle,
         "Device discovery could not start: the instrument at USB0::0x9999::0x0001::ABSENT::INSTR could not be "
         "opened.",
         ""},
        {"finished", fake_visa::kAnalyzerResource, [] {}, false, VynFeatureDiscoveryState::Finished,
         "Device discovery is complete.", "Success"},
        {"cancelled", fake_visa::kAnalyzerResource, [] {}, true, VynFeatureDiscoveryState::Cancelled,
         "Device discovery was cancelled.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qel::Visa::Init());
        control_.Reset();
        c.prepare();
        DialogScript dialogs;
        qel::DiscoveryDialog::Options options = ShortRun(store_);
        if (c.cancelWhileRunning)
            options.candidates = qel::GetBuiltinFeatures(); // long enough to be running
        qel::DiscoveryDialog dialog(c.address, options);
        if (c.cancelWhileRunning) {
            ASSERT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Running);
            PumpUntil([] { return false; }, 50ms);
            EXPECT_EQ(heading(dialog), "Running device discovery...");
            wxCloseEvent close(wxEVT_CLOSE_WINDOW, dialog.GetId());
            close.SetCanVeto(true);
            close.SetEventObject(&dialog);
            dialog.ProcessWindowEvent(close);
        }
        EXPECT_TRUE(PumpUntil([&] { return dialog.GetState() == c.end && heading(dialog) == c.heading; }, 120s))
            << "state " << static_cast<int>(dialog.GetState()) << ", heading \"" << heading(dialog) << "\"";
        const std::string log = dialog.GetLogView()->GetValue().utf8_string();
        if (!c.inLog.empty()) {
            EXPECT_NE(log.find(c.inLog), std::string::npos) << log;
        }
    }
}

// Escape typed on the keyboard does what the Cancel button does, in a real
// modal run on the desktop: a dialog whose run never started or has failed
// ends with 0; a running one cancels, says so and ends once the worker
// stops.
TEST_F(DiscoveryDialogTest, EscapeActsAsCancelInEveryState)
{
    struct Case {
        const char* name;
        const char* address;
        std::function<void()> prepare;
        VynFeatureDiscoveryState before; // the state Escape is typed in
        std::string message;             // the box Cancel shows
    };
    const std::string cancelled = "Feature detection was cancelled.";
    const std::vector<Case> cases = {
        {"no connection", "USB0::0x9999::0x0001::ABSENT::INSTR", [] {}, VynFeatureDiscoveryState::Idle, cancelled},
        {"failed run", fake_visa::kAnalyzerResource,
         [this] { control_.ScriptStatus("viWrite", fake_visa::kErrorIo, 1000); }, VynFeatureDiscoveryState::Failed,
         kFailedMessage},
        {"running", fake_visa::kAnalyzerResource, [] {}, VynFeatureDiscoveryState::Running, cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control_.Reset();
        c.prepare();
        DialogScript dialogs;
        dialogs.LetShow("Feature Discovery");
        dialogs.Answer(c.message, wxID_OK);
        qel::DiscoveryDialog::Options options = ShortRun(store_);
        // The whole catalogue at the production waits: a run lasts about a
        // minute, so that it is still running when the key arrives.
        options.candidates = qel::GetBuiltinFeatures();
        options.timing = {};
        qel::DiscoveryDialog dialog(c.address, options);
        ModalGuard guard(dialog);
        std::optional<VynFeatureDiscoveryState> typedIn;
        wxTimer keys;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // Typed once the dialog has the keyboard and its run is where
            // the case wants it.
            wxWindow* focus = wxWindow::FindFocus();
            if (typedIn || !dialog.IsModal() || focus == nullptr || wxGetTopLevelParent(focus) != &dialog ||
                dialog.GetState() != c.before)
                return;
            typedIn = dialog.GetState();
            wxUIActionSimulator keyboard;
            keyboard.Char(WXK_ESCAPE);
        });
        keys.Start(20);
        EXPECT_EQ(dialog.ShowModal(), 0);
        keys.Stop();
        EXPECT_EQ(typedIn, c.before);
        EXPECT_EQ(dialog.EndedWith(), 0);
        // The failed run's box goes on with its reason.
        const std::vector<std::string> messages = dialogs.Messages();
        ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
        EXPECT_EQ(messages[0], "");
        EXPECT_TRUE(messages[1].starts_with(c.message)) << messages[1];
        if (c.before == VynFeatureDiscoveryState::Running)
            EXPECT_EQ(dialog.GetState(), VynFeatureDiscoveryState::Cancelled);
        else
            EXPECT_EQ(dialog.GetState(), c.before);
        EXPECT_TRUE(store_.List().empty());
    }
}

// The discovery stands over the window the user opened it from, as the X
// server is told: over the node's sheet (from the panel that asks for a
// detection), and over the feature-set list when the new-set dialog that
// started it has ended and left the screen. Owned by the main frame, the
// first click on that window would bury it while the window ignores clicks.
TEST_F(DiscoveryDialogTest, TheDiscoveryStandsOverTheWindowItIsOpenedFrom)
{
    constexpr const char* kAbsent = "USB0::0x9999::0x0001::ABSENT::INSTR";
    const MainFrameOnScreen main;
    ASSERT_TRUE(main.OnScreen());

    struct Case {
        const char* name;
        const char* window; // the title of the window that stays open
        std::function<void(DialogScript& dialogs, wxDialog& window)> open;
    };
    const std::vector<Case> cases = {
        {"from the node's sheet", "Node Properties",
         [&](DialogScript&, wxDialog& sheet) {
             auto* panel = new qel::AutoSCPIAnalyzerBlankPanel(&sheet, kAbsent);
             wxButton* run = nullptr;
             for (wxWindow* child : panel->GetChildren())
                 if (auto* button = dynamic_cast<wxButton*>(child))
                     run = button;
             Click(run);
         }},
        {"from the new-set dialog over the feature-set list", "SCPI Feature Sets",
         [&](DialogScript& dialogs, wxDialog& list) {
             qel::NewFeatureSetDialog::Options options;
             options.listResources = [&] { return std::vector<std::string>{kAbsent}; };
             options.poll = 10ms;
             options.discovery = ShortRun(store_);
             qel::NewFeatureSetDialog newSet(&list, options);
             ShowModalWhile(
                 dialogs, newSet,
                 [&] {
                     newSet.GetAddressList()->SetSelection(0);
                     Click(newSet.GetStartButton());
                 },
                 [] { return true; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wxDialog window(&main.Frame(), wxID_ANY, c.window, wxDefaultPosition, wxSize(500, 400));
        DialogScript dialogs;
        DialogScript::Owner discovery;
        dialogs.InspectOwner("Feature Discovery", discovery);
        EXPECT_EQ(ShowModalWhile(dialogs, window, [&] { c.open(dialogs, window); }, [&] { return discovery.seen; }),
                  wxID_OK);
        ASSERT_TRUE(discovery.seen) << ::testing::PrintToString(dialogs.Messages());
        EXPECT_EQ(discovery.parent, &window);
        EXPECT_EQ(discovery.transientFor, XWindowOf(window))
            << "the main frame's X window is " << XWindowOf(main.Frame());
    }
}

} // namespace
