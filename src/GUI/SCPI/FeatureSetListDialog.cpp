/*
 * Lists every feature set in a store as one grid row, labelled by serial and manufacturer, with a
 * drop-down that rests on a summary of mode and feature counts. entries_ holds the sorted keys,
 * and each row's property name encodes that row's position in entries_, so a change event can find
 * its key again. Choosing View, Export or Delete runs the action and resets the row to the
 * summary. View and Delete then rebuild the list, but only after the event has finished. New opens
 * the discovery dialog when at least one address is listed, and otherwise explains from the VISA
 * library's state why none is.
 */
#include "GUI/SCPI/FeatureSetListDialog.hpp"
#include "GUI/MessageBox.hpp"

#include "GUI/SCPI/DialogLayout.hpp"

#include "GUI/MenuLabels.hpp"
#include "GUI/SCPI/FeatureSetDialog.hpp"
#include "GUI/SaveFileChooser.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/Vyn/VynFeature.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <wx/button.h>
#include <wx/propgrid/propgrid.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <vector>

namespace qel {

// Delegates with default options, whose null store makes Store fall back to the process's store.
FeatureSetListDialog::FeatureSetListDialog(wxWindow* parent) : FeatureSetListDialog(parent, Options{}) {}

FeatureSetListDialog::FeatureSetListDialog(wxWindow* parent, Options options)
    : wxDialog(parent, wxID_ANY, "SCPI Feature Sets", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      options_(std::move(options))
{
    const int width = FromDIP(600);
    SetClientSize(width, FromDIP(400));

    const auto [outer, column] = MakeMarginedColumn();
    const auto text = [&](const char* label) {
        auto* control = new wxStaticText(this, wxID_ANY, label);
        // Each text wraps at the client width less 100 pixels, e.g. at 500 for a 600-pixel width
        // at 100% scale.
        control->Wrap(width - 100);
        column->Add(control, 0, wxEXPAND);
    };
    column->AddSpacer(8);
    text("SCPI Feature Sets store information on how a device can be controlled using SCPI commands.");
    column->AddSpacer(8);
    text("The discovery process is used to find SCPI commands by querying the device.");
    column->AddSpacer(8);
    text("If your spectrum analyser is modified (for example, an option was added or removed), it is recommended to "
         "delete the feature set and run the discovery process again.");
    column->AddSpacer(8);
    grid_ = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    // Proportion 1 gives the grid all the height left over by the texts and the buttons.
    column->Add(grid_, 1, wxEXPAND);
    column->AddSpacer(4);
    new_ = new wxButton(this, wxID_ANY, "New");
    column->Add(new_);
    column->AddSpacer(8);
    close_ = new wxButton(this, wxID_ANY, "Close");
    // Escape and the close box press Close: a dialog has no button of its
    // own that Escape would press otherwise.
    SetEscapeId(close_->GetId());
    column->Add(close_);
    column->AddSpacer(8);
    SetSizer(outer);

    grid_->Bind(wxEVT_PG_CHANGED, &FeatureSetListDialog::OnPropertyChanged, this);
    new_->Bind(wxEVT_BUTTON, &FeatureSetListDialog::OnNew, this);
    close_->Bind(wxEVT_BUTTON, &FeatureSetListDialog::OnCloseButton, this);
    // Skip lets wxDialog's default close handling run, and that handling presses the escape-id
    // button, here Close.
    Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) { event.Skip(); });
    Layout();
    // Filled once on opening; after that the list is refilled after View, Delete and New.
    RefreshList();
}

FeatureSetListDialog::~FeatureSetListDialog() = default;

VynMapStore& FeatureSetListDialog::Store() const
{
    // The choice is made on every call rather than cached, so a null store in the options always
    // means the process's store.
    return options_.store != nullptr ? *options_.store : VynMapStore::Get();
}

std::array<char, 8> FeatureSetListDialog::RowName(std::uint32_t index) noexcept
{
    // Example: index 258 (0x102) gives the bytes 'F','S','L','N',2,1,0,0, with the least
    // significant byte first.
    std::array<char, 8> name = {'F', 'S', 'L', 'N'};
    for (std::size_t i = 0; i < 4; ++i)
        name[4 + i] = static_cast<char>((index >> (8 * i)) & 0xFFu);
    return name;
}

std::optional<std::uint32_t> FeatureSetListDialog::RowIndex(const char* bytes, std::size_t length) noexcept
{
    // Only the length is checked and the first four bytes are skipped; bytes 4 to 7 are read back
    // low byte first, so 2,1,0,0 gives 258.
    if (bytes == nullptr || length != 8)
        return std::nullopt;
    std::uint32_t index = 0;
    for (std::size_t i = 0; i < 4; ++i)
        index |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4 + i])) << (8 * i);
    return index;
}

wxString FeatureSetListDialog::RowPropertyName(std::uint32_t index)
{
    const std::array<char, 8> name = RowName(index);
    // From8BitData keeps all 8 bytes, embedded NULs included, where a C-string conversion would
    // stop at the first zero.
    return wxString::From8BitData(name.data(), name.size());
}

std::optional<std::uint32_t> FeatureSetListDialog::RowIndexOfProperty(const wxString& name)
{
    // To8BitData returns the bytes as stored, so a name made by RowPropertyName comes back with
    // length 8.
    const wxCharBuffer bytes = name.To8BitData();
    return RowIndex(bytes.data(), bytes.length());
}

std::vector<VynMapStoreKey> FeatureSetListDialog::SortedEntries(const VynMapStore& store)
{
    std::vector<VynMapStoreKey> entries = store.List();
    // Pairs compare by first and then by second, which gives the manufacturer-then-serial order
    // that row numbers follow.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string FeatureSetListDialog::ExportText(const VynFeatureSet& set)
{
    nlohmann::ordered_json json;
    to_json(json, set);
    return json.dump(1, '\t', false);
}

void FeatureSetListDialog::RefreshList()
{
    // entries_ is replaced before the grid is rebuilt, so the row numbers in the new property
    // names index the new list.
    entries_ = SortedEntries(Store());
    // Freeze holds off repainting until Thaw, so the grid is drawn once rather than once per row.
    grid_->Freeze();
    grid_->Clear();
    grid_->SetColumnCount(2);
    grid_->Append(new wxPropertyCategory(fmt::format("SCPI Feature Sets ({})", entries_.size())));
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const auto& [manufacturer, serial] = entries_[row];
        // The entry can be missing even though List gave its key; that row then reports 0 modes
        // and 0 features.
        const std::shared_ptr<const VynMapStoreEntry> entry = Store().Find(manufacturer, serial);
        std::size_t modes = 0;
        std::size_t features = 0;
        if (entry != nullptr) {
            modes = entry->feature_set.mode_names.size();
            features = entry->feature_set.features.size();
        }
        wxPGChoices choices;
        choices.Add("View", View);
        choices.Add("Export", Export);
        choices.Add("Delete", Delete);
        choices.Add("", Nothing);
        // The summary is a choice of its own and the row's starting value, so a closed drop-down
        // shows the counts, e.g. "3 modes, 41 features".
        choices.Add(fmt::format("{} modes, {} features", modes, features), Summary);
        auto* property = new wxEnumProperty(wxString::FromUTF8(fmt::format("{} - {}", serial, manufacturer)),
                                            RowPropertyName(static_cast<std::uint32_t>(row)), choices, Summary);
        grid_->Append(property);
    }
    grid_->Thaw();
    grid_->FitColumns();
}

void FeatureSetListDialog::OnPropertyChanged(wxPropertyGridEvent& event)
{
    wxPGProperty* property = event.GetProperty();
    if (property == nullptr)
        return;
    // A name that is not 8 bytes long, such as the category's, gives no index, and the event is
    // ignored.
    const std::optional<std::uint32_t> index = RowIndexOfProperty(property->GetName());
    if (!index)
        return;
    const long chosen = property->GetValue().GetLong();
    // Resetting to Summary before acting puts the counts back on show and lets the same action be
    // picked twice in a row, since picking the current value raises no change.
    property->SetValue(static_cast<long>(Summary));
    const std::size_t row = *index;
    // The grid still holds the property while its event runs: rebuilding
    // it here would delete the property under the grid's feet.
    switch (chosen) {
    case View:
        ViewRow(row);
        // The refresh waits until the event is done; View refreshes too, so the list matches the
        // store once the modal viewer closes.
        CallAfter(&FeatureSetListDialog::RefreshList);
        break;
    case Delete:
        DeleteRow(row);
        CallAfter(&FeatureSetListDialog::RefreshList);
        break;
    case Export:
        // Export leaves the store as it is, so the list is not rebuilt.
        ExportRow(row);
        break;
    default:
        break;
    }
}

void FeatureSetListDialog::ViewRow(std::size_t row)
{
    // A row outside entries_ does nothing.
    if (row >= entries_.size())
        return;
    const std::shared_ptr<const VynMapStoreEntry> entry = Store().Find(entries_[row].first, entries_[row].second);
    if (entry == nullptr)
        return;
    // The dialog works on a copy: View never changes the store.
    VynFeatureSet copy = entry->feature_set;
    // copy lives on this stack frame until ShowModal returns, so it outlives the dialog that reads
    // it.
    FeatureSetDialog dialog(this, &copy);
    dialog.ShowModal();
}

void FeatureSetListDialog::DeleteRow(std::size_t row)
{
    const int answer = ShowMessageBox("Are you sure you want to delete this feature set?", "Sondrake",
                                      wxYES_NO | wxICON_WARNING, this);
    // The row is checked after the question, against entries_ as it stands once the user has
    // answered.
    if (answer != wxYES || row >= entries_.size())
        return;
    const VynMapStoreKey& key = entries_[row];
    try {
        // An entry already gone from the store is not removed again; the scheduled refresh drops
        // its row.
        if (Store().FindEntry(key) != nullptr)
            Store().Remove(key.first, key.second);
    } catch (const std::exception& error) {
        // The set stays listed: it is still stored and would come back.
        ShowMessageBox(wxString::FromUTF8(fmt::format("The feature set could not be deleted: {}", error.what())),
                       "Sondrake", wxICON_ERROR | wxOK, this);
    }
}

void FeatureSetListDialog::ExportRow(std::size_t row)
{
    if (row >= entries_.size())
        return;
    const std::shared_ptr<const VynMapStoreEntry> entry = Store().FindEntry(entries_[row]);
    if (entry == nullptr)
        return;
    const std::optional<std::string> path =
        ChooseSavePath(this, "Export SCPI Feature Set...", "JSON file (*.json)|*.json", {});
    // Cancelling the chooser, or getting an empty path, ends the export with nothing written.
    if (!path || path->empty())
        return;
    try {
        // An exception from building the text or writing the file is shown to the user instead of
        // leaving this handler.
        fs::ReplaceFile(*path, ExportText(entry->feature_set));
        ShowMessageBox("File saved successfully.", "Sondrake", wxICON_INFORMATION | wxOK, this);
    } catch (const std::exception& error) {
        ShowMessageBox(wxString::FromUTF8(fmt::format("An error occurred: {}", error.what())), "Sondrake",
                       wxICON_ERROR | wxOK, this);
    }
}

void FeatureSetListDialog::OnNew(wxCommandEvent&)
{
    // The dialog is built before it is shown because its constructor lists the addresses, and
    // those decide whether it opens at all.
    NewFeatureSetDialog dialog(this, options_.newSet);
    if (dialog.IsDeviceListEmpty()) {
        ShowMessageBox(wxString::FromUTF8(NoDevicesMessage(dialog.GetVisaAvailability())), "Sondrake",
                       wxICON_WARNING | wxOK, this);
        return;
    }
    dialog.ShowModal();
    // Refreshed after the dialog closes, to pick up any set stored in the meantime.
    RefreshList();
}

std::string FeatureSetListDialog::NoDevicesMessage(VisaAvailability visa)
{
    // Without a working VISA library no address reaches an instrument, the
    // user's own ones neither: the way on is the library, not the list. Only
    // the VISA instruments are out of reach: the arms, the scanners and the
    // analyzers of the vendor libraries still connect (the status bar lists
    // them), so the text names what cannot be reached.
    constexpr std::string_view kRestart = "then start Sondrake again.";
    switch (visa) {
    case VisaAvailability::NotInstalled: {
        // Several library names may share one file, so each file is named only once, in the order
        // it is first met.
        std::vector<std::string_view> files;
        for (const VisaLibraryName& name : KnownVisaLibraries())
            if (std::ranges::find(files, name.file) == files.end())
                files.push_back(name.file);
        return fmt::format("No VISA library is installed (looked for {}), so Sondrake cannot reach any VISA "
                           "instrument. Install the VISA library of your connection software (Keysight "
                           "Connection Expert / NI-MAX / RIGOL UltraSigma), {}",
                           fmt::join(files, ", "), kRestart);
    }
    case VisaAvailability::Disabled:
        return fmt::format("VISA is not loaded, as chosen with the menu option {}, so Sondrake cannot reach any "
                           "VISA instrument. Choose another VISA vendor there, {}",
                           menu::MenuPath({menu::kInstrument, menu::kSetVisaVendor, menu::kDoNotLoadVisa}), kRestart);
    case VisaAvailability::Unusable:
        return fmt::format("The VISA library found could not be used (the log says why), so Sondrake cannot reach "
                           "any VISA instrument. Install your connection software's VISA library again, {}",
                           kRestart);
    // A library that is loaded or not yet set up gives no reason for the empty list, so these
    // cases fall through to the general advice below.
    case VisaAvailability::NotInitialised:
    case VisaAvailability::Loaded:
        break;
    }
    return fmt::format(
        "No devices were reported by your connection software (Keysight Connection Expert / NI-MAX / RIGOL "
        "UltraSigma). Please check that your device is visible in your connection software. If your device "
        "still doesn't appear in Sondrake, copy the device's VISA address from your connection software and "
        "add it to Sondrake manually using the menu option {}",
        menu::MenuPath({menu::kInstrument, menu::kAddVisaAddress}));
}

void FeatureSetListDialog::OnCloseButton(wxCommandEvent&)
{
    // Ended here, not through Close(): the close box presses this button
    // (the escape id), and a Close() from inside that press would be
    // ignored as a close already under way.
    EndDialog(wxID_CANCEL);
}

} // namespace qel
