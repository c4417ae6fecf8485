#pragma once

// The one place where the scanner pages make the cell-grid editor they host
// for adapter and arm parameters.

#include <functional>
#include <memory>

class wxWindow;

namespace qel {

class ApplyablePanel;
class Project;
class Scanner;
class ScannerNodeProperties;

// Makes the editor of properties' cell-grid parameters under parent; scanner
// is the connected positioner (empty for none). Null when no editor can be
// made: the page then hosts nothing.
using AdapterPanelFactory = std::function<ApplyablePanel*(wxWindow* parent, Project& project,
                                                    ScannerNodeProperties* properties,
                                                    std::shared_ptr<Scanner> scanner)>;

ApplyablePanel* MakeAdapterPanel(wxWindow* parent, Project& project, ScannerNodeProperties* properties,
                           std::shared_ptr<Scanner> scanner);

} // namespace qel
