/*
 * Builds and answers two context menus: NodeMenu for a node in the project tree, and the scan menu
 * for a node's list of results or comparisons. OnNodeMenuCommand turns a chosen tree item into
 * calls on INodeTreeHost, such as running, adding, cutting, pasting, duplicating, removing or
 * showing properties. OnScanMenuCommand sends the scan items to helpers that walk the host's
 * selected ids. These helpers export CSV files, edit descriptions, delete rows or copy a scan's
 * settings back to the node. The helpers show their warnings and confirmations through
 * ShowMessageBox with the program's caption, and they tell the host when the project has changed
 * or the list needs redrawing.
 */
#include "GUI/NodeMenus/NodeMenus.hpp"
#include "GUI/MessageBox.hpp"
#include "GUI/DialogOwner.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/Node.hpp"
#include "App/Node/NodeParts.hpp"
#include "App/Project.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Node/TaskNode.hpp"
#include "GUI/SaveFileChooser.hpp"
#include "GUI/WxText.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/SpatialProcessor.hpp"
#include "SDX/App/Data/SpectralProcessor.hpp"
#include "UIModel/Export/ScanCsv.hpp"

#include <fmt/format.h>
#include <wx/textdlg.h>

#include <exception>
#include <string>

namespace qel {

namespace {

constexpr const char* kCaption = "Sondrake";
constexpr const char* kNotProcessed =
    "This data hasn't been processed yet. Try exporting again once processing has completed.";

// The menus ask a node's parts once per node; null gives a node without
// parts. The parts keep the constness of the node: the scan menu only reads
// its node.
template <typename N>
BasicNodeParts<N> FindMenuParts(N* node)
{
    // The parts are found through the node's own type, so a const node gives const parts.
    return node ? FindNodeParts(*node) : BasicNodeParts<N>{};
}

void Warn(wxWindow* parent, std::string_view text)
{
    ShowMessageBox(FromUtf8(text), kCaption, wxOK | wxICON_EXCLAMATION, parent);
}

// The chosen path, or empty when the dialog was cancelled.
std::string ChooseExportPath(wxWindow* parent, const char* message, std::string_view defaultName)
{
    // An empty string stands for "cancelled"; callers skip the row on it.
    return ChooseSavePath(parent, message, kCsvWildcard, defaultName).value_or(std::string());
}

// Writes and tells: success for the data exports, only failures for peaks.
bool WriteExport(wxWindow* parent, const std::string& path, std::string_view text, bool confirm)
{
    if (const auto written = WriteWholeFile(path, text); !written) {
        Warn(parent, ExportFailedMessage(written.error()));
        return false;
    }
    // A failed write is always shown; success is shown only when confirm is set.
    if (confirm)
        ShowMessageBox("Data exported successfully.", kCaption, wxOK | wxICON_INFORMATION, parent);
    return true;
}

// For each selected row: the text of its data (nullopt: not processed,
// stop), then the file. A row whose result has gone is skipped.
template <typename MakeText>
void ExportRows(IScanListHost& host, const char* message, MakeText makeText)
{
    wxWindow* parent = host.DialogParent();
    // One try covers the whole loop: an exception from making the text or from writing ends the
    // export, and the list is not refreshed.
    try {
        for (const auto id : host.SelectedIds()) {
            // The node and its task are looked up again for each row, after the previous row's
            // dialogs have run.
            const auto node = host.SelectedNode();
            const auto* task = FindMenuParts(node.get()).task;
            if (!task)
                break;
            const auto entry = task->GetEntry(id);
            if (!entry || !entry->data)
                continue;
            // makeText waits on a processor; nullopt means the data has no processed result yet,
            // which stops the export for all remaining rows.
            const auto text = makeText(*entry);
            if (!text) {
                Warn(parent, kNotProcessed);
                break;
            }
            // For id 7 the file dialog suggests "Exported scan data #7".
            const auto path = ChooseExportPath(parent, message, fmt::format("Exported scan data #{}", id));
            if (path.empty())
                continue;
            // A failed write ends the export at once and skips the refresh, unlike the breaks
            // above, which do reach it.
            if (!WriteExport(parent, path, *text, true))
                return;
        }
    } catch (const std::exception& error) {
        Warn(parent, ExportFailedMessage(error.what()));
        return;
    }
    host.RefreshScanList();
}

void ExportPeaks(IScanListHost& host)
{
    wxWindow* parent = host.DialogParent();
    for (const auto id : host.SelectedIds()) {
        const auto node = host.SelectedNode();
        const auto parts = FindMenuParts(node.get());
        const auto* task = parts.task;
        // Without a node the message starts with an empty name.
        if (!task || !parts.spectral) {
            Warn(parent, fmt::format("{} doesn't support exporting peak data.", node ? node->GetName() : ""));
            break;
        }
        const auto data = task->GetScanData(id);
        const auto* spectral = dynamic_cast<const ISpectralScanData*>(data.get());
        // A result that has gone, or one that keeps no peaks (a type this
        // build does not know), is skipped before asking for a file.
        if (!spectral)
            continue;
        const auto path = ChooseExportPath(parent, "Export scan data to CSV...",
                                           fmt::format("Exported peak data #{}", id));
        if (path.empty())
            continue;
        try {
            // confirm is false here: a successful peak export says nothing, and only a failure is
            // shown.
            if (!WriteExport(parent, path, spectral->ExportPeaksCSV(), false))
                break;
        } catch (const std::exception& error) {
            Warn(parent, ExportFailedMessage(error.what()));
            break;
        }
    }
    host.RefreshScanList();
}

// The description editor's text: where the project file does not keep the
// description, the editor says so before the user types one.
std::string DescriptionPrompt(const IScanData& data)
{
    constexpr std::string_view kPrompt = "Edit scan description:";
    // The note about a lost description is added only for data that does not keep its description.
    if (data.SavesDescription())
        return std::string(kPrompt);
    return fmt::format("{}\n(Only combined scans keep their description in the project file: this one is shown "
                       "and reported until the project is closed, and not saved.)",
                       kPrompt);
}

void EditDescriptions(IScanListHost& host)
{
    // Unlike the exports, the node and task are looked up once, before any dialog is shown.
    const auto node = host.SelectedNode();
    const auto* task = FindMenuParts(node.get()).task;
    if (!task)
        return;
    for (const auto id : host.SelectedIds()) {
        const auto data = task->GetScanData(id);
        if (!data)
            continue;
        // The multi-line editor starts with the current description, and each selected row gets
        // its own dialog.
        wxTextEntryDialog dialog(DialogOwner(host.DialogParent()), FromUtf8(DescriptionPrompt(*data)), kCaption,
                                 FromUtf8(data->GetDescription()), wxOK | wxCANCEL | wxTE_MULTILINE);
        if (dialog.ShowModal() != wxID_OK)
            continue;
        data->SetDescription(std::string(dialog.GetValue().utf8_str()));
        // Each accepted dialog marks the project modified, even when the text was left as it was.
        host.MarkModified();
    }
}

void DeleteRows(IScanListHost& host)
{
    const auto node = host.SelectedNode();
    bool removed = false;
    if (node) {
        // RemoveHeld is called before the ||, so every selected id is removed; with removed on the
        // left, the first success would stop the later removals.
        for (const auto id : host.SelectedIds())
            removed = node->RemoveHeld(id) || removed;
    }
    if (removed)
        host.MarkModified();
    // The list is refreshed even when nothing was removed.
    host.RefreshScanList();
}

void CopyParameters(IScanListHost& host)
{
    wxWindow* parent = host.DialogParent();
    // The question is asked once for the whole selection.
    const int answer = ShowMessageBox(
        "Warning: This will overwrite the currently selected node's settings with the settings used in this "
        "scan. Are you sure you want to continue?",
        kCaption, wxYES_NO | wxICON_EXCLAMATION, parent);
    if (answer != wxYES)
        return;
    for (const auto id : host.SelectedIds()) {
        // Results and the settings they were made with: a scan node's.
        const auto node = host.SelectedNode();
        const auto* task = FindMenuParts(node.get()).task;
        IScannerNode* scanner = node ? node->GetScannerSettings() : nullptr;
        IAnalyzerNode* analyzer = node ? node->GetAnalyzerSettings() : nullptr;
        // Copying needs a task, scanner settings and analyzer settings on the node; without any
        // one of them the loop stops.
        if (!task || !scanner || !analyzer)
            break;
        const auto data = task->GetScanData(id);
        if (!data)
            continue;
        // Both parameter sets must be present; otherwise the copy stops at the warning, and rows
        // copied before it stay copied.
        if (!data->GetAnalyzerParameters() || !data->GetScannerParameters()) {
            Warn(parent, "This scan was made using an older version of Sondrake. No scan parameters found to "
                         "be copied.");
            break;
        }
        // With several rows selected, each row overwrites the previous one, so the node ends with
        // the settings of the last row copied.
        analyzer->SetAnalyzerParameters(data->GetAnalyzerParameters());
        scanner->SetScannerParameters(data->GetScannerParameters());
        host.MarkModified();
    }
}

// Tree items for node and everything below it; answers node's item.
wxTreeItemId AppendSubtreeItems(INodeTreeHost& host, wxTreeItemId parentItem, const std::shared_ptr<Node>& node)
{
    // Depth first, in child order, so the new items match the node tree.
    const wxTreeItemId item = host.AppendNodeItem(parentItem, node);
    for (std::size_t i = 0; i < node->GetChildCount(); ++i)
        AppendSubtreeItems(host, item, node->GetChild(i));
    return item;
}

} // namespace

// ---- node menu --------------------------------------------------------------

NodeMenu::NodeMenu(std::shared_ptr<Node> node, wxTreeItemId item, bool clipboardFull)
    : wxMenu(0L), node_(std::move(node)), item_(item)
{
    // Running needs a task: the two Run items are disabled for nodes without one.
    const bool task = FindMenuParts(node_.get()).task != nullptr;
    // A node without a parent (the project node) cannot be duplicated or removed.
    const bool hasParent = node_ && node_->GetParent() != nullptr;
    auto add = [this](int id, const char* label, bool enabled) {
        Append(id, label, "help")->Enable(enabled);
    };
    add(kNodeMenuRun, "Run", task);
    add(kNodeMenuRunContinuously, "Run Continuously", task);
    AppendSeparator();
    add(kNodeMenuSpectral, "Spectral Node", true);
    add(kNodeMenuSpatial, "Spatial Node", true);
    add(kNodeMenuCombined, "Combined Node", true);
    AppendSeparator();
    add(kNodeMenuCut, "Cut", true);
    add(kNodeMenuCopy, "Copy", true);
    // Paste is enabled only when the caller reports something on the clipboard.
    add(kNodeMenuPaste, "Paste", clipboardFull);
    add(kNodeMenuDuplicate, "Duplicate", hasParent);
    AppendSeparator();
    add(kNodeMenuRemove, "Remove", hasParent);
    add(kNodeMenuRename, "Rename", true);
    AppendSeparator();
    add(kNodeMenuProperties, "Properties", true);
}

NodeMenu::~NodeMenu() = default;

void OnNodeMenuCommand(INodeTreeHost& host, NodeMenu& menu, int id)
{
    const auto node = menu.GetNode();
    if (!node)
        return;
    const auto item = menu.GetItem();
    // The parent is read before the switch, because Cut and Remove detach the node from it.
    const auto parent = node->GetParent();
    switch (id) {
    case kNodeMenuRun:
    case kNodeMenuRunContinuously:
        host.RunNode(node, id == kNodeMenuRunContinuously);
        break;
    case kNodeMenuSpectral:
        host.AddNewNode(node, std::make_shared<SpectralNode>(node));
        break;
    case kNodeMenuSpatial:
        host.AddNewNode(node, std::make_shared<SpatialNode>(node));
        break;
    case kNodeMenuCombined:
        host.AddNewNode(node, std::make_shared<CombinedNode>(node));
        break;
    case kNodeMenuCut:
        // The clipboard takes the node even without a parent; such a node stays in the tree, so
        // Cut then acts like Copy.
        host.SetClipboardNode(node);
        if (parent) {
            host.MarkModified();
            parent->RemoveChild(node);
            host.DeleteItem(item);
            // Out of the tree the subtree belongs to no project: one that
            // closes before the paste must not stay pointed at.
            node->SetProject(nullptr);
        }
        break;
    case kNodeMenuCopy:
        host.SetClipboardNode(node);
        break;
    case kNodeMenuPaste:
        if (const auto source = host.GetClipboardNode()) {
            Project* project = node->GetProject();
            // Without a project the clipboard node is cloned under this node, and one tree item is
            // added for the copy.
            if (!project) {
                std::shared_ptr<Node> copy = source->Clone(node);
                node->AddChild(copy);
                host.SelectItem(host.AppendNodeItem(item, copy));
                host.MarkModified();
                break;
            }
            // A cut node comes back whole, results and all; the clipboard
            // keeps it, so a later paste copies it. A project with too few
            // ids left for its results refuses it whole.
            PastedNode pasted;
            try {
                // Project::Paste may throw Error; the warning is shown and nothing is added.
                pasted = project->Paste(node, source);
            } catch (const Error& error) {
                Warn(host.DialogParent(), error.what());
                break;
            }
            // The whole pasted subtree gets tree items, and the new top item is selected.
            host.SelectItem(AppendSubtreeItems(host, item, pasted.node));
            host.MarkModified();
            // The paste has already succeeded; this warning only reports the references that were
            // left out.
            if (pasted.leftOut.Any())
                Warn(host.DialogParent(), LeftOutReferencesMessage(pasted.leftOut));
        }
        break;
    case kNodeMenuDuplicate:
        if (!parent) {
            Warn(host.DialogParent(), "You can not duplicate the project node.");
            break;
        }
        {
            // The copy goes under the same parent, and its item under the parent item, so it
            // appears as a sibling.
            std::shared_ptr<Node> copy = node->Clone(parent);
            parent->AddChild(copy);
            host.SelectItem(host.AppendNodeItem(host.ParentItem(item), copy));
            host.MarkModified();
        }
        break;
    case kNodeMenuRemove:
        if (parent) {
            host.MarkModified();
            parent->RemoveChild(node);
            host.DeleteItem(item);
            // As for Cut: the clipboard may still hold the removed subtree
            // (copied before), and the project may close before its paste.
            node->SetProject(nullptr);
        }
        break;
    case kNodeMenuRename:
        // Renaming goes through the properties view, opened at its "Description" field.
        host.SelectItem(item);
        host.ShowNodeProperties(node, "Description", false);
        host.MarkModified();
        break;
    case kNodeMenuProperties:
        host.ShowNodeProperties(node, "", false);
        break;
    default:
        break;
    }
}

// ---- scan menu --------------------------------------------------------------

std::unique_ptr<wxMenu> BuildScanMenu(const Node& node)
{
    auto menu = std::make_unique<wxMenu>(0L);
    // The menu depends on what the node holds: results get the full menu, comparisons only a
    // delete item, and nothing gives an empty menu.
    switch (node.GetHeldKind()) {
    case HeldKind::Results: {
        const auto parts = FindNodeParts(node);
        const bool spectra = parts.spectral != nullptr;
        menu->Append(kScanMenuExportSpectral, "Export spectral to CSV...")->Enable(spectra);
        // Spatial export is enabled only when the node has heat maps; spectral and peak export
        // need spectral parts.
        menu->Append(kScanMenuExportSpatial, "Export spatial to CSV...")->Enable(parts.heatMaps);
        menu->Append(kScanMenuExportPeaks, "Export peaks to CSV...")->Enable(spectra);
        menu->Append(kScanMenuEditDescription, "Edit scan description");
        menu->Append(kScanMenuDelete, "Delete scan data");
        menu->AppendSeparator();
        menu->Append(kScanMenuCopyParameters, "Copy scan parameters to node");
        break;
    }
    case HeldKind::Comparisons:
        menu->Append(kScanMenuDelete, "Delete comparison");
        break;
    case HeldKind::Nothing:
        break;
    }
    return menu;
}

bool OnScanMenuCommand(IScanListHost& host, int id)
{
    // Answers false for ids this menu does not own, so the caller can handle them elsewhere.
    switch (id) {
    case kScanMenuExportSpectral:
        ExportRows(host, "Export scan data to CSV...", [&host](const ScanDataEntry& entry) -> std::optional<std::string> {
            // A processor is built for each row with the host's compensation; AwaitSpectralData
            // waits for its result, and an empty result turns into nullopt (not processed).
            SpectralProcessor processor(host.Compensation());
            processor.SetScanData(entry.data);
            const auto data = processor.AwaitSpectralData();
            if (!data)
                return std::nullopt;
            return SpectralCsv(*data);
        });
        return true;
    case kScanMenuExportSpatial:
        ExportRows(host, "Export spatial scan data to CSV...",
                   [&host](const ScanDataEntry& entry) -> std::optional<std::string> {
                       SpatialProcessor processor(host.Compensation());
                       processor.SetScanData(entry.data);
                       // When the row's options carry a spatial grid, its x/y bounds and cell size
                       // set the export area; otherwise the processor's own area is used.
                       if (const auto* options = GroupsOf(entry.options.get()).Spatial) {
                           if (const auto grid = options->GetGrid()) {
                               processor.SetGridArea({grid->Min[0], grid->Min[1]}, {grid->Max[0], grid->Max[1]},
                                                     options->GridCellSize);
                           }
                       }
                       const auto data = processor.AwaitSpatialData();
                       if (!data)
                           return std::nullopt;
                       return SpatialCsv(*data);
                   });
        return true;
    case kScanMenuExportPeaks:
        ExportPeaks(host);
        return true;
    case kScanMenuEditDescription:
        EditDescriptions(host);
        return true;
    case kScanMenuDelete:
        DeleteRows(host);
        return true;
    case kScanMenuCopyParameters:
        CopyParameters(host);
        return true;
    default:
        return false;
    }
}

} // namespace qel
