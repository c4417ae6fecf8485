#include "GUI/Report/ScanViewPictureSource.hpp"

#include "App/Node/TaskNode.hpp"
#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"

#include <wx/utils.h>
#include <wx/evtloop.h>
#include <wx/wupdlock.h>

#include <chrono>

namespace qel {

ScanViewPictureSource::ScanViewPictureSource(ScanViewWindow& window) : window_(window) {}

ScanViewPictureSource::~ScanViewPictureSource() = default;

void ScanViewPictureSource::ShowItem(const ReportItem& item)
{
    {
        // Rebuilt in one go; it is painted once it has its data.
        const wxWindowUpdateLocker frozen(&window_);
        window_.SetNode(item.owner);
        if (item.kind == ReportItem::Kind::Comparison)
            window_.ShowComparison(item.comparison);
        else
            window_.ShowScanData(item.entry);
    }
    for (BaseDataView* view : window_.GetViews())
        view->WaitForData();
    PaintNow();
}

std::vector<IReportView*> ScanViewPictureSource::GetViews()
{
    // Every view answers the report itself (BaseDataView).
    const std::vector<BaseDataView*>& shown = window_.GetViews();
    return {shown.begin(), shown.end()};
}

void ScanViewPictureSource::PaintNow()
{
    wxEventLoopBase* const loop = wxEventLoopBase::GetActive();
    if (!loop || !window_.IsShownOnScreen())
        return;
    window_.Refresh();
    // The toolkit paints at its next frame: a few frames' time at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < end) {
        loop->YieldFor(wxEVT_CATEGORY_UI);
        wxMilliSleep(1);
    }
}

} // namespace qel
