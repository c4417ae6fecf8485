#pragma once

// The decisions of the scanner pages of the node-properties sheet, free of
// windows: which positioners the "Scanner" tab offers, what becomes of the
// working copy's parameters when a positioner is chosen and which panel
// edits them, the simulated scanner's pattern buttons and the root node's
// scanner defaults. The pages carry the decisions out; tests check every
// combination without a display.
//
// WARNING: a connected arm is handed to the cell-grid editor only together
// with parameters of its own class (the editor drives the arm through
// them). ChooseScannerPanel guarantees it: keep that when adding a class.

#include "App/Node/DeviceSettings.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Node;

// What the "Scanner" tab hosts after a choice.
enum class ScannerPanelKind : std::uint8_t {
    Keep,    // nothing changes: the previous panel stays
    None,    // no panel ("None" chosen)
    Pattern, // the simulated scanner's pattern buttons
    Adapter, // the cell-grid editor
};

struct ScannerPanelChoice {
    ScannerPanelKind panel = ScannerPanelKind::Keep;
    // The cell-grid editor gets the connected positioner (else none).
    bool passPositioner = false;

    friend bool operator==(const ScannerPanelChoice&, const ScannerPanelChoice&) = default;
};

// The "Scanner" tab's working copy of a scan node's positioner settings. It
// stands outside the tree but inherits from the edited node's ancestors.
// Made from a node in live tracking it starts as "no positioner": kind 0,
// no key, no parameters; overlay and placement kept. Its kind is always 0.
class ScannerWorkingCopy final : public IScannerNode {
public:
    // owner is the edited node; it must outlive the copy.
    ScannerWorkingCopy(const IScannerNode& settings, const Node& owner);

    const Node& GetOwnerNode() const override { return owner_; }

private:
    const Node& owner_;
};

// The panel that the family of the positioner under the copy's key
// (ClassifyPositioner) leads to, changing nothing. A read-only page goes by the parameters' class and hands no
// positioner on.
ScannerPanelChoice PlanScannerPanel(const ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly);
// Installs the parameters that the positioner family needs: inherited from
// the owner's ancestors (SetScanner), else fresh defaults. Nothing for a
// read-only page or a plan that keeps or drops the panel. The page destroys
// the panel that edits the old parameters before calling it.
void InstallPositionerParameters(ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly);
// Both, in that order.
ScannerPanelChoice ChooseScannerPanel(ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly);

// One entry of a device list: the text shown and the key behind it.
struct DeviceChoice {
    std::string text;
    std::string key;

    friend bool operator==(const DeviceChoice&, const DeviceChoice&) = default;
};

// "None" (empty key), then every registered positioner but the live-tracking
// scanners, in registry key order, as "{name} ({serial})". Copied under the
// registry's shared lock.
std::vector<DeviceChoice> ListPositionerChoices();

// The index of the entry with the key; 0 ("None") when none has it or the
// key is empty.
std::size_t IndexOfKey(const std::vector<DeviceChoice>& choices, std::string_view key) noexcept;

// The simulated scanner's patterns, in button order.
enum class ScannerPattern : std::uint8_t { None, Quadrel, QuadrelR, Pellix, PellixWithRail, PellixE6 };
inline constexpr std::size_t kPatternCount = 6;
inline constexpr std::array<std::string_view, kPatternCount> kPatternLabels = {
    "None", "Quadrel", "QuadrelR", "Pellix", "Pellix with rail", "Pellix-DBM-E6"};

// Fresh parameters of the pattern (the simulated scanner's own for None).
std::unique_ptr<ScannerParameters> MakePatternParameters(ScannerPattern pattern);
// The button that shows the parameters' class; none for other classes or
// no parameters. A Magician with the rail shows "Pellix": the flag is not
// stored, so a reloaded grid could not tell.
std::optional<ScannerPattern> PreselectedPattern(const ScannerParameters* parameters) noexcept;

enum class PatternPanelKind : std::uint8_t { None, Empty, Adapter };
// What the pattern panel hosts for parameters of this class.
PatternPanelKind PatternPanelFor(const ScannerParameters* parameters) noexcept;

// The root node's "Scanners" page: the entries it offers and whether an
// entry's parameters can be edited (a newer file's unknown parameters
// cannot).
inline constexpr std::array<std::string_view, 2> kRootScannerTypes = {"Quadrel/QuadrelR", "Pellix-DBM"};
bool RootDefaultIsEditable(const ScannerParameters* parameters) noexcept;

} // namespace qel
