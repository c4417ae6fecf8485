#include "GUI/DataView/BaseDataView.hpp"

#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <exception>

namespace qel {

BaseDataView::BaseDataView(wxWindow* parent)
    : wxPanel(parent, wxID_ANY)
{
}

BaseDataView::~BaseDataView() = default;

// The argument is released when it goes out of scope.
void BaseDataView::SetComparisonData(std::shared_ptr<ComparisonData>) {}
void BaseDataView::SetScanData(std::shared_ptr<IScanData>) {}
void BaseDataView::SetViewOptions(std::shared_ptr<DataViewOptions>) {}
void BaseDataView::SetResultNotice(std::string) {}

std::string BaseDataView::GetResultNotice() const
{
    return {};
}

bool BaseDataView::CopyImageToClipboard(int index, int width, int height)
{
    try {
        return CopyReportPicture(index, Vector<int, 2>{{width, height}});
    } catch (const std::exception& error) {
        LogWarning(fmt::format("A report picture could not be copied: {}", error.what()));
        return false;
    }
}

bool BaseDataView::CopyReportPicture(int, Vector<int, 2>)
{
    return false;
}

} // namespace qel
