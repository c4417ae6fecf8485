#pragma once

#include "SDX/Base/Serialization.hpp"
#include "SDX/Base/Vector.hpp"
#include "SDX/Device/Device.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

class ScannerState;

// The answer of Scanner::NextScanPosition.
enum class ScanStatus : int {
    Finished = 0, // the pass is over; no position was reached
    Measure = 1,  // the probe stands at a new measuring position
    Skipped = 2,  // nothing to measure this turn; ask again
};

// The positioner families: what the node model (the root's defaults), the
// node sheet's scanner tab and the cell-grid editor decide by. Every driver
// answers its own (Scanner::GetPositionerFamily). A new family is a value
// here and its driver's answer; the scanner tab's decisions switch over
// every value, so the compiler names the places that must give it a panel
// and parameters.
enum class PositionerFamily : std::uint8_t {
    None,            // no positioner: nothing registered under a key (never a driver's answer)
    NullScanner,     // the simulated scanner
    TarnelV1,        // first-generation adapter board
    TarnelV2,        // second-generation adapter board
    DobotMagician,   // Dobot Magician arm
    DobotMagicianE6, // Dobot Magician E6 arm
    LiveTracking,    // the camera's live-tracking scanner
    Other,           // any positioner without a family of its own
};

// The probe position a positioner reports by itself, in metres (scanner
// coordinates): an arm whose controller streams feedback. received is false
// until the first report has arrived; position is then the driver's idea of
// an empty report.
struct ProbeReport {
    Vector<float, 3> position{};
    bool received = false;
};

// The serialisable settings of a positioner: which part of the bed a scan
// visits and how. Scan nodes keep them in the project file; the scan task
// hands the cursor they create to the scanner.
class ScannerParameters : public ISerializable {
public:
    std::unique_ptr<ScannerParameters> Clone() const { return std::unique_ptr<ScannerParameters>(CloneRaw()); }

    // The rectangle of the bed these parameters reach, in metres. Default:
    // no area.
    virtual bool GetScanArea(Vector<float, 3>& min, Vector<float, 3>& max) const;

    // A fresh cursor at the start of the scan these parameters describe.
    // Default: none.
    virtual std::unique_ptr<ScannerState> CreateState() const;

protected:
    ScannerParameters* CloneRaw() const override = 0;
};

// The scan cursor a scanner walks. Every state type of this system has an
// empty body in the project file.
class ScannerState : public ISerializable {
public:
    std::unique_ptr<ScannerState> Clone() const { return std::unique_ptr<ScannerState>(CloneRaw()); }

    // Fraction of positions done, 0 to 1. Default: no answer (false).
    virtual bool GetProgress(float& progress) const;
    // Returns the cursor to the start of its sequence. Default: nothing.
    virtual void Reset() {}

protected:
    ScannerState* CloneRaw() const override = 0;
};

// The positioner role. A driver implements the pure operations; the scan task
// calls SetState, BeginScan, then NextScanPosition (and GetPosition on
// Measure) until Finished, then EndScan.
class Scanner : public virtual LegacyDevice {
public:
    virtual void BeginScan() {}
    virtual void EndScan() {}
    // Advances the cursor and moves the probe to the next position.
    virtual ScanStatus NextScanPosition() = 0;
    // The probe position x, y, z in metres.
    virtual Vector<float, 3> GetPosition() = 0;
    // The cursor the scanner holds; null when none was set.
    virtual const ScannerState* GetState() const = 0;
    virtual ScannerState* GetState() = 0;
    // Takes a copy of the cursor; each driver accepts only its own type.
    virtual void SetState(const ScannerState* state) = 0;
    // Fraction of the scan done: the held state's answer; false without one.
    virtual bool GetProgress(float& progress);

    // The driver's family. Default: Other (a positioner no decision knows).
    virtual PositionerFamily GetPositionerFamily() const noexcept { return PositionerFamily::Other; }
    // Where the probe stands as the device last reported it by itself,
    // read without commanding the device and without its usage lock (the
    // windows that draw it do not hold the device). None for positioners
    // that report nothing unasked; those are polled by whoever holds them.
    virtual std::optional<ProbeReport> GetReportedProbe() const { return std::nullopt; }
    // Whether the subdivision level of cell-grid settings means anything on
    // this device. Default: true; a unit that measures every cell once at
    // its centre answers false, and the cell-grid editor offers no level.
    virtual bool UsesSubdivisionLevel() const noexcept { return true; }

    // True for spatial and combined scans, false for spectral ones; set by
    // the scan task before every scan.
    void SetSpatialMode(bool spatial) noexcept { spatialMode_ = spatial; }
    bool IsSpatialMode() const noexcept { return spatialMode_; }

protected:
    Scanner() = default;

private:
    bool spatialMode_ = true;
};

// The family of a positioner: None for none.
inline PositionerFamily ClassifyPositioner(const Scanner* scanner) noexcept
{
    return scanner ? scanner->GetPositionerFamily() : PositionerFamily::None;
}

// Scanner parameters stored under a tag this build does not register.
class UnknownScannerParameters final : public UnknownPlaceholder<ScannerParameters> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownScannerParameters* CloneRaw() const override { return new UnknownScannerParameters(*this); }
};

// A scanner state stored under a tag this build does not register; made
// only by reading its own tag.
class UnknownScannerState final : public UnknownPlaceholder<ScannerState> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownScannerState* CloneRaw() const override { return new UnknownScannerState(*this); }
};

// Reads one typed object as scanner parameters: an unregistered tag gives an
// UnknownScannerParameters, a null object or one of another family null.
std::unique_ptr<ScannerParameters> DeserializeScannerParameters(std::string_view& in, const SerializeInfo& info);

} // namespace qel
