#include "GUI/Report/ScanViewPictureSource.hpp"

#include "App/Node/TaskNode.hpp"
#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"

namespace qel {

ScanViewPictureSource::ScanViewPictureSource(ScanViewWindow& window) : window_(window) {}

ScanViewPictureSource::~ScanViewPictureSource() = default;

void ScanViewPictureSource::ShowItem(const ReportItem& item)
{
    window_.SetNode(item.owner);
    if (item.kind == ReportItem::Kind::Comparison)
        window_.ShowComparison(item.comparison);
    else
        window_.ShowScanData(item.entry);
}

std::vector<IReportView*> ScanViewPictureSource::GetViews()
{
    // Every view answers the report itself (BaseDataView).
    const std::vector<BaseDataView*>& shown = window_.GetViews();
    return {shown.begin(), shown.end()};
}

} // namespace qel
