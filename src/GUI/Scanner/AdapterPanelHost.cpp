#include "GUI/Scanner/AdapterPanelHost.hpp"

namespace qel {

wxWindow* MakeAdapterPanel(wxWindow*, Project&, ScannerNodeProperties*, std::shared_ptr<Scanner>)
{
    // No cell-grid editor in this build yet: the pages host nothing.
    return nullptr;
}

} // namespace qel
