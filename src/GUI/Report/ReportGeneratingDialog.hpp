#pragma once

#include "GUI/ScreenPresence.hpp"
#include "SDX/App/Report/ReportWriter.hpp"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class wxGauge;
class wxStaticText;

namespace qel {

class ApplicationServices;
class Node;
class Project;
class ScanViewPictureSource;
class ScanViewWindow;
class WordAutomation;

// Writes a report of the selected results into a new document and shows its
// progress. The constructor collects the results in tree order, opens the
// document and types the header; then a 1 ms timer writes one result per
// tick (its node heading when the node changes, its text, its pictures
// rendered by the scan view window inside the dialog, its notes and a page
// break) and the dialog ends itself with OK after the last.
//
// The first result is written only once the dialog stands laid out on the
// screen: a window shown is placed by the window manager some time later,
// and a result written before then would be shown to nobody.
//
// Between two ticks the window paints: GTK paints at a lower priority than
// timers fire, so a repeating timer whose ticks take longer than its period
// (every tick with a picture does) is always due first, and the window
// stayed blank until the report was done. The timer fires once per tick;
// the next is armed when the event loop goes idle, which it does only
// after the paints that were due. Closing it
// earlier ends it with Cancel; what was typed stays in the document. The
// document is written when the dialog goes.
//
// A result that cannot be written stops the report: the dialog ends with
// Cancel and GetFailure says why (the caller shows it).
class ReportGeneratingDialog final : public wxDialog {
public:
    using Item = ReportItem;

    // project may be null (nothing to report); selected must outlive the
    // constructor. Throws std::runtime_error "An error occurred while trying
    // to generate the report." when the document cannot be had.
    // The services (the compensation tables the pictures are drawn with)
    // must outlive the dialog.
    ReportGeneratingDialog(wxWindow* parent, const ApplicationServices& services, Project* project,
                           const std::set<std::uint64_t>* selected,
                           std::chrono::milliseconds pasteWait = std::chrono::milliseconds(200));
    ~ReportGeneratingDialog() override;
    ReportGeneratingDialog(const ReportGeneratingDialog&) = delete;
    ReportGeneratingDialog& operator=(const ReportGeneratingDialog&) = delete;

    // The selected results from node down, in tree order.
    static void CollectItems(const std::shared_ptr<Node>& node, const std::set<std::uint64_t>& selected,
                             std::vector<Item>& items);
    // Shows the sample scan (built once per process) in the scan view window.
    void ShowSampleScan();
    // Ending the dialog, however, stops the writing.
    void EndModal(int answer) override;

    ScanViewWindow* GetScanViewWindow() const noexcept { return view_; }
    // The picture area: the views' width beside the options panel, and the
    // height of the window they share, in pixels of the layout's design
    // (FromDIP). The full measures where the screen has room (higher where
    // the whole options panel needs it); on a smaller screen the window fits
    // the work area and the views take what is left, not less than the
    // least measures.
    static constexpr int kPictureViewWidth = 480;
    static constexpr int kPictureHeight = 360;
    static constexpr int kLeastPictureViewWidth = 320;
    static constexpr int kLeastPictureHeight = 200;
    wxStaticText* GetPercentLabel() const noexcept { return percent_; }
    wxGauge* GetGauge() const noexcept { return gauge_; }
    bool IsTimerRunning() const { return timer_.IsRunning(); }
    std::size_t GetItemCount() const noexcept;
    std::size_t GetWritten() const noexcept;
    // Why the report stopped early; empty when it did not.
    const std::string& GetFailure() const noexcept { return failure_; }

private:
    void OnTimer(wxTimerEvent& event);
    void OnIdle(wxIdleEvent& event);
    // Gives the views their room, as much of it as the screen has.
    void FitPictureAreaToScreen();
    void Finish(int answer);

    Project* project_;
    const std::set<std::uint64_t>* selected_;
    std::unique_ptr<WordAutomation> word_;
    ScanViewWindow* view_ = nullptr;
    wxStaticText* percent_ = nullptr;
    wxGauge* gauge_ = nullptr;
    std::unique_ptr<ScanViewPictureSource> pictures_;
    std::unique_ptr<ReportWriter> writer_;
    std::string failure_;
    bool writing_ = false;
    // A tick is to be armed at the next idle time; cleared when the dialog
    // ends, so that nothing is written after it.
    bool armNext_ = false;
    // Arms the first tick once the dialog is on the screen.
    std::unique_ptr<LaidOutOnScreenWatch> onScreen_;
    // Last: it stops before anything it would reach goes.
    wxTimer timer_;
};

} // namespace qel
