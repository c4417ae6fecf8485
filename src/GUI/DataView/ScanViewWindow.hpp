#pragma once

#include <wx/window.h>

#include <memory>
#include <string_view>
#include <utility>

class wxChoice;

namespace qel {

class Node;

// The window that shows a scan result or a comparison through its data views
// and an options panel. This part serves what the views ask of their host:
// the project node whose result is shown (the comparison view reaches the
// project through it, the spectral view adds nodes under it) and the
// selection of a compensation table in the options panel (the spatial view
// picks one for a probe it recognised).
//
// The node survives every rebuild of the window until the owner sets
// another. The compensation choice belongs to the current options panel (a
// child window); the panel's rebuild clears the pointer first and sets it
// when it creates that control, so the pointer never owns.
//
// GUI thread only.
class ScanViewWindow : public wxWindow {
public:
    explicit ScanViewWindow(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~ScanViewWindow() override;

    ScanViewWindow(const ScanViewWindow&) = delete;
    ScanViewWindow& operator=(const ScanViewWindow&) = delete;

    // Stores the node; shows nothing by itself.
    void SetNode(std::shared_ptr<Node> node) { node_ = std::move(node); }
    // Empty until SetNode.
    std::shared_ptr<Node> GetNode() const { return node_; }

    // Selects the compensation choice's entry whose text equals name without
    // regard to case (UTF-8). Without a match, or without a choice on the
    // current panel, nothing changes. Sends no selection event and changes
    // no option.
    void SelectCompensation(std::string_view name);

    // The options panel's compensation control (null: the panel has none).
    void SetCompensationChoice(wxChoice* choice) noexcept { compensationChoice_ = choice; }
    wxChoice* GetCompensationChoice() const noexcept { return compensationChoice_; }

private:
    std::shared_ptr<Node> node_;
    wxChoice* compensationChoice_ = nullptr;
};

} // namespace qel
