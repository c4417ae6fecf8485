#include "GUI/DataView/BaseDataView.hpp"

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

} // namespace qel
