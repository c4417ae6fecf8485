#pragma once

#include "SDX/App/Report/ReportWriter.hpp"
#include "SDX/Base/Vector.hpp"

#include <wx/panel.h>

#include <memory>
#include <string>

namespace qel {

class ComparisonData;
class DataViewOptions;
class IScanData;
class ScanViewWindow;

// Base of the data views that a scan view window shows (spatial, spectral,
// comparison): a panel through which the window hands a view its data and
// view options, and which keeps the link back to that window.
//
// The window creates a view, calls SetScanViewWindow, then SetScanData (or
// SetComparisonData) and SetViewOptions. Each view overrides the operations
// it serves; the others release their argument and do nothing. Results from
// the view's processors reach it through a DataUpdateChannel per kind of
// result (see DataUpdateChannel.hpp).
//
// Every view answers the report writer itself (IReportView): its kind, a
// wait for its data and its pictures. A view that renders no report picture
// keeps the defaults here (kind Other, nothing to wait for, no picture).
//
// GUI thread only.
class BaseDataView : public wxPanel, public IReportView {
public:
    explicit BaseDataView(wxWindow* parent);
    ~BaseDataView() override;

    BaseDataView(const BaseDataView&) = delete;
    BaseDataView& operator=(const BaseDataView&) = delete;

    virtual void SetComparisonData(std::shared_ptr<ComparisonData> data);
    virtual void SetScanData(std::shared_ptr<IScanData> data);
    virtual void SetViewOptions(std::shared_ptr<DataViewOptions> options);
    // The line the view shows over its plot for the result it shows
    // (ResultNotice: a scan that ended in error); empty: none. A view
    // without a plot of its own keeps nothing.
    virtual void SetResultNotice(std::string text);
    virtual std::string GetResultNotice() const;

    // The hosting window (not owned); null until the window sets it.
    void SetScanViewWindow(ScanViewWindow* window) noexcept { scanViewWindow_ = window; }
    ScanViewWindow* GetScanViewWindow() const noexcept { return scanViewWindow_; }

    Kind GetKind() const override { return Kind::Other; }
    void WaitForData() override {}
    // Copies through CopyReportPicture; a copy that fails is logged and
    // answers false, so that the report goes on without that picture.
    bool CopyImageToClipboard(int index, int width, int height) final;

protected:
    // Places report picture index at size on the clipboard; false when the
    // view has no such picture. Failures pass out as exceptions.
    virtual bool CopyReportPicture(int index, Vector<int, 2> size);

private:
    ScanViewWindow* scanViewWindow_ = nullptr;
};

} // namespace qel
