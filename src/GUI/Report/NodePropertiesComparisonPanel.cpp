/*
 * Builds the comparison page: a scan selector that writes the ticked scan ids straight into
 * selection_, and a button that files a comparison of them in the node. A filed comparison emits
 * ComparisonGenerated; a refusal returned as an error value, or an exception, is shown to the user
 * in an error box instead.
 */
#include "GUI/Report/NodePropertiesComparisonPanel.hpp"
#include "GUI/MessageBox.hpp"

#include "App/Node/ComparisonNode.hpp"
#include "GUI/Report/ScanSelectorPanel.hpp"
#include "UIModel/Report/ResultTreeModel.hpp"

#include <wx/button.h>
#include <wx/sizer.h>

#include <exception>
#include <string>

namespace qel {

NodePropertiesComparisonPanel::NodePropertiesComparisonPanel(wxWindow* parent, ComparisonNode* node)
    : wxPanel(parent, wxID_ANY), node_(node)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Without a node the selector gets no project.
    selector_ = new ScanSelectorPanel(this, node_ ? node_->GetProject() : nullptr, &selection_);
    sizer->Add(selector_, 1, wxEXPAND);
    sizer->AddSpacer(4);
    generate_ = new wxButton(this, wxID_ANY, "Generate Comparison");
    sizer->Add(generate_, 0, wxALIGN_RIGHT);
    sizer->AddSpacer(4);
    generate_->Bind(wxEVT_BUTTON, &NodePropertiesComparisonPanel::OnGenerateComparison, this);
    SetSizer(sizer);
}

void NodePropertiesComparisonPanel::OnGenerateComparison(wxCommandEvent&)
{
    // A page made without a node does nothing when the button is pressed.
    if (!node_)
        return;
    std::string failure;
    try {
        const auto generated = GenerateComparison(*node_, selection_);
        if (generated) {
            ComparisonGenerated();
            return;
        }
        failure = generated.error();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    ShowMessageBox(wxString::FromUTF8(failure), "Sondrake", wxOK | wxICON_ERROR, this);
}

} // namespace qel
