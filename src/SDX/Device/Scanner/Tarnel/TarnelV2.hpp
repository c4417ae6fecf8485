#pragma once

#include "SDX/Device/NetworkSettings.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"
#include "SDX/Device/Scanner/Tarnel/QuadrelR.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include <qel/UUID.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

// The positioner role for the networked scanner units: the unit switches
// the active probe of its 42 x 29 cell array and, from level 2 on, the
// sub-position within a cell. One switch command per position, in the
// order of TarnelV2State. Units numbered 4000..4999 have no second probe
// row: for their interleaved second pass the operator moves the board down
// one cell (task event 3).
//
// Locks: none of its own. Exchanges with the unit are serialised by the
// usage lock (LegacyDevice), held by whoever drives the adapter.
class TarnelV2 final : public Scanner, public OpensWithReason {
public:
    explicit TarnelV2(std::unique_ptr<QuadrelR> unit);
    ~TarnelV2() override;

    // One adapter per unit that EnumerateQuadrelR finds, in its order.
    static std::vector<std::unique_ptr<TarnelV2>> Enumerate(const QuadrelNetworkSettings& settings,
                                                            const std::string& sysRoot = "/sys");
    // With the settings of the data folder's "network" file.
    static std::vector<std::unique_ptr<TarnelV2>> Enumerate();

    // The product name for a hardware number.
    static std::string ProductName(std::int16_t hardwareNumber);

    UUID GetUUID();
    bool HasProbeSwitch() const noexcept { return hasProbeSwitch_; }
    QuadrelR& GetUnit() noexcept { return *unit_; }

    // LegacyDevice
    // Fails, saying why, when the unit cannot be opened or does not answer
    // its first exchange (the failure is not hidden until the first switch).
    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override;
    bool IsAvailable() override;
    // The serial is the one of the unit's identity; a unit whose identity
    // cannot be read (no legacy key, a damaged text) is "UNASSIGNED-" and
    // its UUID, so that such units do not replace each other.
    void QueryInfo() override;

    // Scanner
    void BeginScan() override;
    void EndScan() override;
    ScanStatus NextScanPosition() override;
    Vector<float, 3> GetPosition() override { return position_; }
    const ScannerState* GetState() const override { return &state_; }
    ScannerState* GetState() override { return &state_; }
    void SetState(const ScannerState* state) override;
    PositionerFamily GetPositionerFamily() const noexcept override { return PositionerFamily::TarnelV2; }
    // Without the probe switch every cell is measured once at its centre.
    bool UsesSubdivisionLevel() const noexcept override { return HasProbeSwitch(); }

private:
    std::unique_ptr<QuadrelR> unit_;
    bool hasProbeSwitch_ = true;
    Vector<float, 3> position_{0.0f, 0.0f, 0.0f};
    TarnelV2State state_;
};

} // namespace qel
