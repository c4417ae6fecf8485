#include "GUI/Report/ReportGeneratingDialog.hpp"
#include "GUI/ScreenFit.hpp"

#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/Report/ReportTestSupport.hpp"
#include "GUI/Report/WxReportFailureSink.hpp"
#include "SDX/App/Report/Automation.hpp"
#include "SDX/App/Report/SampleScan.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "common/DialogScript.hpp"
#include "common/GtkDiagnostics.hpp"
#include "common/Polling.hpp"
#include "common/WxTestEnvironment.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sondrake::test;
using qel::ReportGeneratingDialog;

// No test of this executable opens a real program for a written report.
[[maybe_unused]] ::testing::Environment* const opener = ::testing::AddGlobalTestEnvironment(new OpenerStandIn);

constexpr std::chrono::milliseconds kNoWait{0};

// Root -> "Board A" (combined: one scan with scanner and analyzer) ->
// "Board B" (spectral: two scans); root -> "Compare" (one comparison of
// B's scans).
class ReportGeneratingDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SONDRAKE_REQUIRE_WX();
        frame = new wxFrame(nullptr, wxID_ANY, "project", wxDefaultPosition, wxSize(400, 300));
        frame->Show();
        const auto root = project.GetRootNode();
        boardA = AddNode<qel::CombinedNode>(root, "Board A");
        boardA->SetDescription("The regulator side");
        combined = AddCombined(*boardA, "near the regulator");
        boardB = AddNode<qel::SpectralNode>(boardA, "Board B");
        first = AddSpectrum(*boardB, "first pass");
        second = AddSpectrum(*boardB);
        compare = AddNode<qel::ComparisonNode>(root, "Compare");
        comparison = compare->AddComparison();
        compare->GetComparison(comparison)->AddEntry(first);
        compare->GetComparison(comparison)->AddEntry(second);
        before = ListReports();
    }
    void TearDown() override
    {
        if (frame)
            DestroyTopLevel(frame);
    }
    // The one report written since SetUp, read back.
    Document WrittenReport()
    {
        const auto added = NewReports(before);
        EXPECT_EQ(added.size(), 1u);
        if (added.size() != 1)
            return {};
        path = added.front();
        return ReadDocument(path);
    }

    wxFrame* frame = nullptr;
    qel::Project project;
    std::shared_ptr<qel::CombinedNode> boardA;
    std::shared_ptr<qel::SpectralNode> boardB;
    std::shared_ptr<qel::ComparisonNode> compare;
    std::uint64_t combined = 0, first = 0, second = 0, comparison = 0;
    std::set<std::string> before;
    std::string path;
};

TEST_F(ReportGeneratingDialogTest, SelectedResultsBecomeADocumentWithTheirPicturesInTreeOrder)
{
    const std::set<std::uint64_t> selected = {comparison, second, combined, first, 987654};
    {
        ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
        EXPECT_EQ(dialog.GetItemCount(), 4u);
        EXPECT_EQ(dialog.GetPercentLabel()->GetLabel(), "0%");
        EXPECT_EQ(dialog.GetTitle(), "Report Generator");
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        EXPECT_EQ(dialog.GetWritten(), 4u);
        EXPECT_FALSE(dialog.IsTimerRunning());
        EXPECT_EQ(dialog.GetPercentLabel()->GetLabel(), "100% ( 4 / 4 )");
        EXPECT_EQ(dialog.GetGauge()->GetValue(), 100);
        EXPECT_TRUE(dialog.GetFailure().empty());
        // Nothing is written while the dialog holds the document.
        EXPECT_TRUE(NewReports(before).empty());
    }
    const Document report = WrittenReport();
    EXPECT_TRUE(report.wellFormed);
    const std::string& text = report.text;
    // The header names the first scan's devices.
    EXPECT_NE(text.find("Sondrake Report\nTemplate generated on "), std::string::npos) << text;
    EXPECT_NE(text.find("\nScanner: Magician - Dobot (S-17)\nAnalyzer: DSA815 - Rigol (A-3)\n"), std::string::npos)
        << text;
    // One heading per node, in tree order; each result once.
    const std::size_t a = text.find("Node: Board A\nType: Combined Node\nDescription:\nThe regulator side\n");
    const std::size_t b = text.find("Node: Board B\nType: Spectral Node\n");
    const std::size_t c = text.find("Node: Compare\nType: Comparison Node\n");
    ASSERT_NE(a, std::string::npos) << text;
    ASSERT_NE(b, std::string::npos) << text;
    ASSERT_NE(c, std::string::npos) << text;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(Count(text, "Node: "), 3);
    for (const std::uint64_t id : {combined, first, second})
        EXPECT_EQ(Count(text, "Scan ID: #" + std::to_string(id) + "\n"), 1) << id;
    EXPECT_EQ(Count(text, "Comparison ID: #" + std::to_string(comparison) + "\n"), 1);
    EXPECT_EQ(Count(text, "987654"), 0);
    EXPECT_NE(text.find("Notes: near the regulator\n"), std::string::npos);
    EXPECT_NE(text.find("Notes: first pass\n"), std::string::npos);
    EXPECT_NE(text.find("Notes: \n"), std::string::npos);   // the second scan has none
    EXPECT_NE(text.find("Notes: -\n"), std::string::npos);  // the comparison
    // The combined scan's spectrum and heat map, one spectrum per spectral
    // scan, the comparison's two graphs and its spatial delta.
    const std::vector<std::pair<int, int>> pictures = {{1200, 300}, {1200, 600}, {1200, 300}, {1200, 300},
                                                       {1200, 300}, {1200, 300}, {1200, 600}};
    EXPECT_EQ(report.pictures, pictures);
    EXPECT_EQ(report.pageBreaks, 1 + 4);
    // Shown in the desktop's program (here the stand-in).
    EXPECT_TRUE(WaitFor([&] {
        const auto opened = OpenerStandIn::Opened();
        return !opened.empty() && opened.back() == path;
    }));
}

TEST_F(ReportGeneratingDialogTest, NothingSelectedGivesTheHeaderAndEndsAtTheFirstTick)
{
    for (const bool noProject : {false, true}) {
        SCOPED_TRACE(noProject ? "no project" : "nothing matches");
        before = ListReports();
        const std::set<std::uint64_t> selected = {424242};
        {
            ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), noProject ? nullptr : &project,
                                          &selected, kNoWait);
            EXPECT_EQ(dialog.GetItemCount(), 0u);
            EXPECT_EQ(dialog.ShowModal(), wxID_OK);
            EXPECT_EQ(dialog.GetPercentLabel()->GetLabel(), "0%");
            EXPECT_EQ(dialog.GetGauge()->GetValue(), 0);
        }
        const Document report = WrittenReport();
        EXPECT_EQ(report.pageBreaks, 1);
        EXPECT_TRUE(report.pictures.empty());
        EXPECT_EQ(Count(report.text, "Scanner:"), 0);
        EXPECT_EQ(Count(report.text, "Node: "), 0);
        EXPECT_NE(report.text.find("Version: "), std::string::npos);
    }
}

// The window paints while the report is written: between one result and
// the next it gets its turn (a repeating 1 ms timer whose ticks took longer
// than that left it blank to the end), the gauge moves result by result,
// and the window is laid out without GTK complaining of a squeezed control.
TEST_F(ReportGeneratingDialogTest, TheWindowPaintsBetweenResultsAndTheGaugeMoves)
{
    ASSERT_TRUE(GtkDiagnostics::Installed());
    GtkDiagnostics diagnostics;
    const std::set<std::uint64_t> selected = {combined, first, second, comparison};
    {
        ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
        int paints = 0;
        dialog.Bind(wxEVT_PAINT, [&paints, &dialog](wxPaintEvent& event) {
            const wxPaintDC dc(&dialog);
            ++paints;
            event.Skip();
        });
        // At each tick, before the dialog's own handler writes: what was
        // written, the gauge, and the paints since the tick before.
        struct Tick {
            std::size_t written;
            int gauge;
            int paintsSince;
        };
        std::vector<Tick> ticks;
        int paintsAtLastTick = 0;
        dialog.Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
            ticks.push_back({dialog.GetWritten(), dialog.GetGauge()->GetValue(), paints - paintsAtLastTick});
            paintsAtLastTick = paints;
            event.Skip();
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
        ASSERT_EQ(dialog.GetWritten(), 4u);
        // One tick per result and the one that ends the dialog.
        ASSERT_EQ(ticks.size(), 5u);
        for (std::size_t k = 1; k < ticks.size(); ++k) {
            SCOPED_TRACE(testing::Message() << "tick " << k);
            EXPECT_EQ(ticks[k].written, k);
            EXPECT_EQ(ticks[k].gauge, static_cast<int>(k * 100 / 4));
            EXPECT_GE(ticks[k].paintsSince, 1) << "the window did not paint after result " << k;
        }
    }
    EXPECT_EQ(diagnostics.Messages(), std::vector<std::string>{});
}

// The picture being written can be seen: the dialog stands laid out on the
// screen before the first result is written (a window manager places a
// window some time after it was shown), and for the sample and for every
// result the views get room across and down, and the options panel beside
// them lies within the window with none of its controls cut at the right,
// and whole where the screen has room for it. The window fits the screen's
// work area, whole: on a small screen (a netbook's, or one scaled to 200 %)
// the views take what room is left, and the window is not cut by the
// manager below its content's minimum. The progress bar keeps the same
// margin on both sides.
TEST_F(ReportGeneratingDialogTest, ThePictureAreaShowsEachResultWithItsOptionsBeside)
{
    const LogCapture log;
    const std::set<std::uint64_t> selected = {combined, first, comparison};
    ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
    const wxRect workArea = wxDisplay(dialog.GetParent()).GetClientArea();
    std::vector<std::string> seen;
    // At each tick, before the dialog's own handler writes: what the
    // previous tick showed (at the first, the sample), laid out.
    dialog.Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
        event.Skip();
        qel::ScanViewWindow* view = dialog.GetScanViewWindow();
        const std::string shown = fmt::format("shown before tick {}", seen.size() + 1);
        seen.push_back(shown);
        SCOPED_TRACE(shown);
        EXPECT_TRUE(IsOnScreen(dialog)) << "written before the window stood laid out on the screen";
        ASSERT_FALSE(view->GetViews().empty());
        const wxRect window(wxPoint(0, 0), dialog.GetClientSize());
        const auto onScreen = [&dialog](const wxWindow* w) {
            return wxRect(dialog.ScreenToClient(w->GetScreenPosition()), w->GetSize());
        };
        // Whole on the screen, and given the room its content asks for.
        EXPECT_TRUE(workArea.Contains(dialog.GetScreenRect()))
            << dialog.GetSize().x << " x " << dialog.GetSize().y << " at " << dialog.GetPosition().x << ", "
            << dialog.GetPosition().y << " on a work area of " << workArea.width << " x " << workArea.height;
        const wxSize wanted = dialog.GetSizer()->GetMinSize();
        EXPECT_GE(window.width, wanted.x);
        EXPECT_GE(window.height, wanted.y) << "cut at the bottom";
        // The full picture width where the window is narrower than the
        // screen's room, the least where it takes all of it.
        const bool narrowScreen = window.width + dialog.FromDIP(8) >= qel::RoomOnScreen(dialog).x;
        const int across = dialog.FromDIP(narrowScreen ? ReportGeneratingDialog::kLeastPictureViewWidth : 400);
        int height = 0;
        for (const qel::BaseDataView* v : view->GetViews()) {
            EXPECT_GE(v->GetSize().x, across) << "a view " << v->GetSize().x << " pixels across";
            EXPECT_TRUE(window.Contains(onScreen(v)));
            height = std::max(height, v->GetSize().y);
        }
        EXPECT_GE(height, dialog.FromDIP(200)) << "the largest view " << height << " pixels high";
        wxWindow* panel = view->GetOptionsPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(window.Contains(onScreen(panel)));
        const wxRect visible(onScreen(panel).GetPosition(), panel->GetClientSize());
        for (const wxWindow* control : panel->GetChildren())
            EXPECT_LE(onScreen(control).GetRight(), visible.GetRight())
                << control->GetClassInfo()->GetClassName() << " cut at the right";
        // The whole panel where the screen has room for it, else it scrolls.
        if (window.height + dialog.FromDIP(8) < qel::RoomOnScreen(dialog).y) {
            EXPECT_LE(panel->GetVirtualSize().y, panel->GetClientSize().y) << "the options panel cut at the bottom";
        }
        const wxRect gauge = onScreen(dialog.GetGauge());
        EXPECT_GT(gauge.GetLeft(), 0);
        EXPECT_EQ(gauge.GetLeft(), window.GetRight() - gauge.GetRight()) << "the progress bar's margins";
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(seen.size(), 4u);
    // It started because it stood laid out, not because its time was up
    // (as on a scaled desktop, were the sizes compared in two units, or on
    // a screen smaller than the window).
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("was not laid out on the screen"), std::string::npos) << line;
}

// The picture being written is on the screen while it is written, the
// first result's too, not only between one result and the next: each
// result's views are rebuilt and the writer waits after each paste. A thread
// of the test's own reads the screen over the views all along from the
// first tick; the area seldom shows one colour only.
TEST_F(ReportGeneratingDialogTest, ThePictureIsOnTheScreenWhileItIsWritten)
{
    using namespace std::chrono_literals;
    const std::set<std::uint64_t> selected = {combined, first, comparison};
    ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, 200ms);
    std::atomic<bool> stop{false};
    std::atomic<int> samples{0}, blank{0};
    std::thread reader;
    dialog.Bind(wxEVT_TIMER, [&](wxTimerEvent& event) {
        event.Skip();
        if (reader.joinable())
            return;
        const wxRect views = dialog.GetScanViewWindow()->GetScreenRect();
        reader = std::thread([&stop, &samples, &blank, views] {
            while (!stop) {
                const std::size_t colours = ColoursOnScreen(views, 16);
                ++samples;
                if (colours < 2)
                    ++blank;
                std::this_thread::sleep_for(10ms);
            }
        });
    });
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    stop = true;
    ASSERT_TRUE(reader.joinable());
    reader.join();
    ASSERT_GE(samples, 20);
    EXPECT_LT(blank * 4, samples.load()) << blank << " of " << samples << " looks at the screen found it blank";
}

TEST_F(ReportGeneratingDialogTest, ClosingEarlyKeepsWhatWasWritten)
{
    const std::set<std::uint64_t> selected = {first, second, comparison};
    {
        ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
        // Bound after the dialog's own handler, so it sees each tick first:
        // the dialog is closed as a person would once one result is written.
        dialog.Bind(wxEVT_TIMER, [&dialog](wxTimerEvent& event) {
            if (dialog.GetWritten() == 1)
                dialog.Close();
            else
                event.Skip();
        });
        EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
        // Ended means ended: nothing more is written while the dialog lives.
        EXPECT_FALSE(dialog.IsTimerRunning());
        PumpEvents();
        EXPECT_EQ(dialog.GetWritten(), 1u);
        EXPECT_EQ(dialog.GetPercentLabel()->GetLabel(), "33% ( 1 / 3 )");
    }
    const Document report = WrittenReport();
    EXPECT_EQ(Count(report.text, "Scan ID: #" + std::to_string(first) + "\n"), 1);
    EXPECT_EQ(Count(report.text, "Scan ID: #" + std::to_string(second)), 0);
    EXPECT_EQ(Count(report.text, "Comparison ID:"), 0);
    EXPECT_EQ(report.pictures.size(), 1u);
    EXPECT_EQ(report.pageBreaks, 2);
}

TEST_F(ReportGeneratingDialogTest, WithoutTheWordProcessorNothingIsBuiltOrWritten)
{
    const qel::com::ServerRegistration hidden(u"Word.Application", nullptr);
    const int initialised = qel::com::CoGetInitializeCount();
    const std::size_t windows = wxTopLevelWindows.GetCount();
    const std::set<std::uint64_t> selected = {first};
    try {
        ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
        ADD_FAILURE() << "the dialog was built";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "An error occurred while trying to generate the report.");
    }
    PumpEvents();
    EXPECT_EQ(qel::com::CoGetInitializeCount(), initialised);
    EXPECT_EQ(wxTopLevelWindows.GetCount(), windows);
    EXPECT_TRUE(NewReports(before).empty());
}

TEST_F(ReportGeneratingDialogTest, TheWindowShowsTheSampleScanBeforeTheFirstResult)
{
    const std::set<std::uint64_t> selected = {first};
    ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
    qel::ScanViewWindow* view = dialog.GetScanViewWindow();
    ASSERT_NE(view, nullptr);
    // The combined sample's spectral and spatial views (the spectral scan
    // to come has one view).
    EXPECT_EQ(view->GetViews().size(), 2u);
    EXPECT_GE(view->GetMinSize().GetWidth(), 300);
    EXPECT_GE(view->GetMinSize().GetHeight(), 200);
}

TEST_F(ReportGeneratingDialogTest, AReportThatCannotBeWrittenIsShown)
{
    // A plain file where the reports folder should be.
    const std::string directory = qel::GetReportsDirectory();
    const std::string aside = directory + ".aside";
    const bool moved = qel::fs::IsDirectory(directory) && ::rename(directory.c_str(), aside.c_str()) == 0;
    qel::fs::WriteFile(directory, "not a folder");
    qel::DocxApplication::SetFailureSink(std::make_shared<qel::WxReportFailureSink>());
    DialogScript script;
    script.LetShow("Report Generator");
    script.Answer("The report could not be written", wxID_OK);
    const std::set<std::uint64_t> selected = {first};
    {
        ReportGeneratingDialog dialog(frame, qel::ApplicationServices::Get(), &project, &selected, kNoWait);
        EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    }
    qel::DocxApplication::SetFailureSink(nullptr);
    ::unlink(directory.c_str());
    if (moved)
        ::rename(aside.c_str(), directory.c_str());
    // The report dialog, then the box.
    ASSERT_EQ(script.Shown().size(), 2u);
    const ShownDialog& box = script.Shown()[1];
    EXPECT_EQ(box.title, "Sondrake");
    EXPECT_TRUE(box.message.starts_with("The report could not be written: ")) << box.message;
    EXPECT_TRUE(box.style & wxICON_ERROR);
}

} // namespace
