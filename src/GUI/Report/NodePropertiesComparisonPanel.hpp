#pragma once

#include <boost/signals2/signal.hpp>
#include <wx/panel.h>

#include <cstdint>
#include <set>

class wxButton;

namespace qel {

class ComparisonNode;
class ScanSelectorPanel;

// The "Comparison" page of a comparison node: the project's scans with
// check boxes and "Generate Comparison", which files a comparison of the two
// ticked scans in the node at once (the sheet then applies its pages and
// closes). It writes nothing on OK.
class NodePropertiesComparisonPanel final : public wxPanel {
public:
    NodePropertiesComparisonPanel(wxWindow* parent, ComparisonNode* node);
    NodePropertiesComparisonPanel(const NodePropertiesComparisonPanel&) = delete;
    NodePropertiesComparisonPanel& operator=(const NodePropertiesComparisonPanel&) = delete;

    // Emitted after a comparison was filed.
    boost::signals2::signal<void()> ComparisonGenerated;

    const std::set<std::uint64_t>& GetSelection() const noexcept { return selection_; }
    ScanSelectorPanel* GetScanSelector() const noexcept { return selector_; }
    wxButton* GetGenerateButton() const noexcept { return generate_; }

private:
    void OnGenerateComparison(wxCommandEvent& event);

    ComparisonNode* node_;
    ScanSelectorPanel* selector_ = nullptr;
    std::set<std::uint64_t> selection_;
    wxButton* generate_ = nullptr;
};

} // namespace qel
