#include "GUI/Report/ScanViewPictureSource.hpp"

#include "App/Node/TaskNode.hpp"
#include "GUI/DataView/BaseDataView.hpp"
#include "GUI/DataView/ComparisonView.hpp"
#include "GUI/DataView/ScanViewWindow.hpp"
#include "GUI/DataView/SpatialView.hpp"
#include "GUI/DataView/SpectralView.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <exception>

namespace qel {

class ScanViewPictureSource::View final : public IReportView {
public:
    explicit View(BaseDataView* view) noexcept
        : spectral_(dynamic_cast<SpectralView*>(view)), spatial_(dynamic_cast<SpatialView*>(view)),
          comparison_(dynamic_cast<ComparisonView*>(view))
    {
    }

    Kind GetKind() const override
    {
        if (spectral_)
            return Kind::Spectral;
        if (spatial_)
            return Kind::Spatial;
        if (comparison_)
            return Kind::Comparison;
        return Kind::Other;
    }

    void WaitForData() override
    {
        if (spectral_)
            spectral_->WaitForData();
        else if (spatial_)
            spatial_->WaitForData();
        else if (comparison_)
            comparison_->WaitForData();
    }

    bool CopyImageToClipboard(int index, int width, int height) override
    {
        const Vector<int, 2> size{{width, height}};
        try {
            if (comparison_)
                return comparison_->CopyImageToClipboard(index, size);
            if (index != 0)
                return false;
            if (spectral_)
                spectral_->CopyImageToClipboard(size);
            else if (spatial_)
                spatial_->CopyImageToClipboard(size);
            else
                return false;
            return true;
        } catch (const std::exception& error) {
            LogWarning(fmt::format("A report picture could not be copied: {}", error.what()));
            return false;
        }
    }

private:
    SpectralView* spectral_;
    SpatialView* spatial_;
    ComparisonView* comparison_;
};

ScanViewPictureSource::ScanViewPictureSource(ScanViewWindow& window) : window_(window) {}

ScanViewPictureSource::~ScanViewPictureSource() = default;

void ScanViewPictureSource::ShowItem(const ReportItem& item)
{
    // The views of the previous item go with the rebuild.
    views_.clear();
    window_.SetNode(item.owner);
    if (item.kind == ReportItem::Kind::Comparison)
        window_.ShowComparison(item.comparison);
    else
        window_.ShowScanData(item.entry);
}

std::vector<IReportView*> ScanViewPictureSource::GetViews()
{
    views_.clear();
    std::vector<IReportView*> views;
    for (BaseDataView* view : window_.GetViews()) {
        views_.push_back(std::make_unique<View>(view));
        views.push_back(views_.back().get());
    }
    return views;
}

} // namespace qel
