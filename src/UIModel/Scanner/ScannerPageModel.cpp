#include "UIModel/Scanner/ScannerPageModel.hpp"

#include "App/Node/Node.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"

#include <fmt/format.h>

namespace qel {

namespace {

template <typename T>
const T* As(const ScannerParameters* parameters) noexcept
{
    return dynamic_cast<const T*>(parameters);
}

template <typename T>
bool Is(const ScannerParameters* parameters) noexcept
{
    return As<T>(parameters) != nullptr;
}

// Settings that the cell-grid editor edits (either adapter or arm).
bool IsCellGrid(const ScannerParameters* parameters) noexcept
{
    return Is<ICellGridParameters>(parameters);
}

// Inherits settings for the copy's key from the owner's ancestors (nearest
// scan node with the same key, else the root's default for the family).
void Inherit(ScannerWorkingCopy& copy)
{
    copy.SetScanner(copy.GetOwnerNode().GetParent());
    // An ancestor may have been in live tracking under the same text; the
    // scanner tab only ever describes a positioner.
    copy.Kind = ScannerKind::Device;
}

// Parameters of class T stay; any others are replaced by inherited ones,
// and where the inheritance gives none of class T (nothing found, or an
// ancestor holding another class or none under the same key), by fresh
// defaults: the editor must never get an arm with foreign parameters.
template <typename T>
void InstallOwnClass(ScannerWorkingCopy& copy)
{
    if (Is<T>(copy.GetScannerParameters()))
        return;
    Inherit(copy);
    if (!Is<T>(copy.GetScannerParameters()))
        copy.TakeScannerParameters(std::make_unique<T>());
}

} // namespace

ScannerWorkingCopy::ScannerWorkingCopy(const IScannerNode& settings, const Node& owner)
    : IScannerNode(settings), owner_(owner)
{
    if (Kind != ScannerKind::Device) {
        Kind = ScannerKind::Device;
        ScannerKey.clear();
        TakeScannerParameters(nullptr);
    }
}

ScannerPanelChoice PlanScannerPanel(const ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly)
{
    if (copy.ScannerKey.empty())
        return {ScannerPanelKind::None, false};

    if (readOnly) {
        // A recorded scan's settings: shown by their own class, never with
        // a device that could move.
        const ScannerParameters* parameters = copy.GetScannerParameters();
        if (Is<NullScannerParameters>(parameters))
            return {ScannerPanelKind::Pattern, false};
        if (IsCellGrid(parameters))
            return {ScannerPanelKind::Adapter, false};
        return {ScannerPanelKind::Keep, false};
    }

    switch (positioner) {
    case PositionerFamily::NullScanner:
        return {ScannerPanelKind::Pattern, false};
    case PositionerFamily::TarnelV1:
    case PositionerFamily::TarnelV2:
    case PositionerFamily::DobotMagician:
    case PositionerFamily::DobotMagicianE6:
        return {ScannerPanelKind::Adapter, true};
    case PositionerFamily::None:
    case PositionerFamily::LiveTracking:
    case PositionerFamily::Other:
        break;
    }
    return {ScannerPanelKind::Keep, false};
}

void InstallPositionerParameters(ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly)
{
    if (readOnly || copy.ScannerKey.empty())
        return;
    switch (positioner) {
    case PositionerFamily::TarnelV1: {
        if (!Is<TarnelV1Parameters>(copy.GetScannerParameters()))
            Inherit(copy);
        // The first generation knows cells only: a second-generation
        // selection carries over without its level.
        const auto* held = As<TarnelV1Parameters>(copy.GetScannerParameters());
        copy.TakeScannerParameters(held ? std::make_unique<TarnelV1Parameters>(*held)
                                        : std::make_unique<TarnelV1Parameters>());
        break;
    }
    case PositionerFamily::TarnelV2:
        InstallOwnClass<TarnelV2Parameters>(copy);
        break;
    case PositionerFamily::DobotMagician:
        InstallOwnClass<DobotMagicianParameters>(copy);
        break;
    case PositionerFamily::DobotMagicianE6:
        InstallOwnClass<DobotMagicianE6Parameters>(copy);
        break;
    case PositionerFamily::NullScanner:
        // The simulated scanner imitates whatever pattern the parameters
        // describe: they stay.
    case PositionerFamily::None:
    case PositionerFamily::LiveTracking:
    case PositionerFamily::Other:
        break;
    }
}

ScannerPanelChoice ChooseScannerPanel(ScannerWorkingCopy& copy, PositionerFamily positioner, bool readOnly)
{
    const ScannerPanelChoice choice = PlanScannerPanel(copy, positioner, readOnly);
    InstallPositionerParameters(copy, positioner, readOnly);
    return choice;
}

std::vector<DeviceChoice> ListPositionerChoices()
{
    std::vector<DeviceChoice> choices{{"None", {}}};
    const auto lock = LockDevicesShared();
    for (auto it = DevicesBegin(); it != DevicesEnd(); ++it) {
        const LegacyDevice* device = it->second.get();
        const auto* scanner = dynamic_cast<const Scanner*>(device);
        if (!scanner || scanner->GetPositionerFamily() == PositionerFamily::LiveTracking)
            continue;
        choices.push_back({fmt::format("{} ({})", device->GetName(), device->GetSerial()), it->first});
    }
    return choices;
}

std::size_t IndexOfKey(const std::vector<DeviceChoice>& choices, std::string_view key) noexcept
{
    if (key.empty())
        return 0;
    for (std::size_t i = 1; i < choices.size(); ++i) {
        if (choices[i].key == key)
            return i;
    }
    return 0;
}

std::unique_ptr<ScannerParameters> MakePatternParameters(ScannerPattern pattern)
{
    switch (pattern) {
    case ScannerPattern::None:
        return std::make_unique<NullScannerParameters>();
    case ScannerPattern::Quadrel:
        return std::make_unique<TarnelV1Parameters>();
    case ScannerPattern::QuadrelR:
        return std::make_unique<TarnelV2Parameters>();
    case ScannerPattern::Pellix:
        return std::make_unique<DobotMagicianParameters>();
    case ScannerPattern::PellixWithRail: {
        auto parameters = std::make_unique<DobotMagicianParameters>();
        parameters->SetUseSlidingRail(true);
        return parameters;
    }
    case ScannerPattern::PellixE6:
        return std::make_unique<DobotMagicianE6Parameters>();
    }
    return nullptr;
}

std::optional<ScannerPattern> PreselectedPattern(const ScannerParameters* parameters) noexcept
{
    // TarnelV2 before TarnelV1: the second generation derives from the first.
    if (Is<NullScannerParameters>(parameters))
        return ScannerPattern::None;
    if (Is<TarnelV2Parameters>(parameters))
        return ScannerPattern::QuadrelR;
    if (Is<TarnelV1Parameters>(parameters))
        return ScannerPattern::Quadrel;
    if (Is<DobotMagicianParameters>(parameters))
        return ScannerPattern::Pellix;
    if (Is<DobotMagicianE6Parameters>(parameters))
        return ScannerPattern::PellixE6;
    return std::nullopt;
}

PatternPanelKind PatternPanelFor(const ScannerParameters* parameters) noexcept
{
    if (IsCellGrid(parameters))
        return PatternPanelKind::Adapter;
    if (Is<NullScannerParameters>(parameters))
        return PatternPanelKind::Empty;
    return PatternPanelKind::None;
}

bool RootDefaultIsEditable(const ScannerParameters* parameters) noexcept
{
    return Is<TarnelV2Parameters>(parameters) || Is<DobotMagicianParameters>(parameters);
}

} // namespace qel
