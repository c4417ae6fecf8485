#pragma once

#include "SDX/App/Report/ReportWriter.hpp"

#include <vector>

namespace qel {

class ScanViewWindow;

// The report writer's pictures from a scan view window: each item is shown
// in the window (for its node), and the window's views render the pictures
// onto the clipboard, each answering the report itself (BaseDataView). A
// copy that fails is logged and answers false; the writer then pastes
// nothing. The writer waits after each paste: each item, once its views
// have their data, is painted first, so that the picture being written is
// on the screen.
// GUI thread only.
class ScanViewPictureSource final : public IReportPictureSource {
public:
    explicit ScanViewPictureSource(ScanViewWindow& window);
    ~ScanViewPictureSource() override;
    ScanViewPictureSource(const ScanViewPictureSource&) = delete;
    ScanViewPictureSource& operator=(const ScanViewPictureSource&) = delete;

    void ShowItem(const ReportItem& item) override;
    // The window's views in its order; valid until the next item.
    std::vector<IReportView*> GetViews() override;

private:
    // Lets the toolkit paint the window (bounded), with no user input.
    void PaintNow();

    ScanViewWindow& window_;
};

} // namespace qel
