#pragma once

#include "GUI/SCPI/NewFeatureSetDialog.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <wx/dialog.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class wxButton;
class wxPropertyGrid;
class wxPropertyGridEvent;

namespace qel {

struct VynFeatureSet;

// "SCPI Feature Sets": one row per stored instrument, with View, Export and
// Delete in the row's drop-down, and "New" to discover another instrument.
//
// A row's property is named by 8 raw bytes, "FSLN" and the row index as a
// little-endian u32; the bytes may hold NULs, so they go into and come out
// of wx only through its 8-bit data conversions, never as text.
class FeatureSetListDialog final : public wxDialog {
public:
    // The row choices and their values.
    enum Choice : int { View = 0, Delete = 1, Nothing = 2, Summary = 3, Export = 4 };

    struct Options {
        VynMapStore* store = nullptr; // else the process's
        NewFeatureSetDialog::Options newSet;
    };

    explicit FeatureSetListDialog(wxWindow* parent);
    FeatureSetListDialog(wxWindow* parent, Options options);
    ~FeatureSetListDialog() override;
    FeatureSetListDialog(const FeatureSetListDialog&) = delete;
    FeatureSetListDialog& operator=(const FeatureSetListDialog&) = delete;

    // Re-reads the store and rebuilds the grid.
    void RefreshList();
    void OnPropertyChanged(wxPropertyGridEvent& event);
    void OnNew(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);

    static std::array<char, 8> RowName(std::uint32_t index) noexcept;
    // The index of a row name; empty unless it is exactly 8 bytes.
    static std::optional<std::uint32_t> RowIndex(const char* bytes, std::size_t length) noexcept;
    static wxString RowPropertyName(std::uint32_t index);
    static std::optional<std::uint32_t> RowIndexOfProperty(const wxString& name);
    // The store's pairs sorted by manufacturer, then serial, byte-wise.
    static std::vector<VynMapStoreKey> SortedEntries(const VynMapStore& store);
    // The set's JSON form, indented by one tab per level, UTF-8 unescaped.
    static std::string ExportText(const VynFeatureSet& set);
    // What New says instead of opening when no address is listed: why none
    // is, as far as the VISA library tells.
    static std::string NoDevicesMessage(VisaAvailability visa);

    wxPropertyGrid* GetGrid() const noexcept { return grid_; }
    wxButton* GetNewButton() const noexcept { return new_; }
    wxButton* GetCloseButton() const noexcept { return close_; }
    const std::vector<VynMapStoreKey>& GetEntries() const noexcept { return entries_; }

private:
    VynMapStore& Store() const;
    void ViewRow(std::size_t row);
    void DeleteRow(std::size_t row);
    void ExportRow(std::size_t row);

    Options options_;
    std::vector<VynMapStoreKey> entries_;
    wxPropertyGrid* grid_ = nullptr;
    wxButton* new_ = nullptr;
    wxButton* close_ = nullptr;
};

} // namespace qel
