/*
 * The default AdapterPanelFactory: a TarnelParametersPanel for the node's properties, or null when
 * the node has none.
 */
#include "GUI/Scanner/AdapterPanelHost.hpp"

#include "GUI/Scanner/TarnelParametersPanel.hpp"

#include <utility>

namespace qel {

ApplyablePanel* MakeAdapterPanel(wxWindow* parent, Project& project, ScannerNodeProperties* properties,
                           std::shared_ptr<Scanner> scanner)
{
    if (!properties)
        return nullptr;
    return new TarnelParametersPanel(parent, project, properties, std::move(scanner));
}

} // namespace qel
