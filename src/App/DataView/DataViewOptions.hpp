#pragma once

#include "SDX/Base/ChangeSignal.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/Base/Serialization.hpp"
#include "SDX/Base/Vector.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The display settings stored with every scan result and comparison: which
// unit and compensation to show, the spectrum's zoom and selection, the heat
// map's cells, 3-D view, overlay and colour range.
//
// The settings come in field groups, each with public fields and its own
// change signal. A concrete options class combines the groups its kind of
// result needs; views, panels and processors hold the options by shared
// pointer, reach a group through GetGroups, change fields on the GUI thread
// and emit that group's signal afterwards.
//
// WARNING: the bodies are part of the project file. Every format version
// listed in DataViewOptions.cpp must keep reading; a field that an older
// version lacks keeps the default given here. Flags marked "byte" keep the
// stored byte as it was read (so an odd value survives a save); flags stored
// as bool read back as 0 or 1.

// A box of the scanner bed: minimum and maximum corner, metres.
struct BoundingBox {
    Vector<float, 3> Min{};
    Vector<float, 3> Max{};

    friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

class ComparisonDataViewOptions;
class ICombinedDataViewOptions;
class IGeneralDataViewOptions;
class ISpatialDataViewOptions;
class ISpectralDataViewOptions;

// The field groups of one options object, each null where its class lacks
// that group. Comparison is set for comparison options only: the object
// itself, for the second spectrum graph that no other class has.
struct DataViewOptionGroups {
    IGeneralDataViewOptions* General = nullptr;
    ISpectralDataViewOptions* Spectral = nullptr;
    ISpatialDataViewOptions* Spatial = nullptr;
    ICombinedDataViewOptions* Combined = nullptr;
    ComparisonDataViewOptions* Comparison = nullptr;
};

// The base of every options class; it has no fields of its own.
class DataViewOptions : public ISerializable {
public:
    std::unique_ptr<DataViewOptions> Clone() const { return std::unique_ptr<DataViewOptions>(CloneRaw()); }

    // The groups this object combines; none by default (options of a type
    // this build does not know).
    virtual DataViewOptionGroups GetGroups() noexcept { return {}; }

protected:
    DataViewOptions() = default;
    DataViewOptions(const DataViewOptions&) = default;
    DataViewOptions& operator=(const DataViewOptions&) = default;

    DataViewOptions* CloneRaw() const override = 0;
};

// The groups of options; none for null.
inline DataViewOptionGroups GroupsOf(DataViewOptions* options) noexcept
{
    return options != nullptr ? options->GetGroups() : DataViewOptionGroups{};
}

// Settings every kind of result shares.
class IGeneralDataViewOptions {
public:
    virtual ~IGeneralDataViewOptions() = default;

    ChangeSignal GeneralChanged;
    // Name of the compensation table the processors apply; empty = none.
    std::string CompensationTable;
    // 0 dBm, 1 dBuV, 2 V, 3 W.
    std::uint8_t ResultUnit = 0;
    // Stored and copied; nothing interprets it.
    std::uint8_t ReservedByte = 2;

protected:
    IGeneralDataViewOptions() = default;
    IGeneralDataViewOptions(const IGeneralDataViewOptions&) = default;
    IGeneralDataViewOptions& operator=(const IGeneralDataViewOptions&) = default;
};

// Settings of a spectrum graph.
class ISpectralDataViewOptions {
public:
    virtual ~ISpectralDataViewOptions() = default;

    ChangeSignal SpectralChanged;
    double SelectedFrequency = 0.0; // Hz, meaningful when SelectedFrequencyValid
    double VisibleRangeStart = 0.0; // Hz, meaningful when VisibleRangeValid
    double VisibleRangeStop = 0.0;  // Hz
    std::uint8_t LogarithmicXAxis = 0; // byte
    bool SelectedFrequencyValid = false;
    // Set while the graph is zoomed away from its full range.
    bool VisibleRangeValid = false;
    std::uint8_t HeatmapShading = 0; // byte

    // Only the comparison options' second spectrum graph is a plain group.
    ISpectralDataViewOptions() = default;
    ISpectralDataViewOptions(const ISpectralDataViewOptions&) = default;
    ISpectralDataViewOptions& operator=(const ISpectralDataViewOptions&) = default;
};

// Settings of the heat map.
class ISpatialDataViewOptions {
public:
    virtual ~ISpatialDataViewOptions() = default;

    ChangeSignal SpatialChanged;
    // Live tracking: the camera whose picture lies under the cells.
    std::string CameraName;
    float GridCellSize = 0.01f; // metres
    // Bed the cells are drawn over: 1 adapter board, 2 Dobot Magician, 3 live
    // tracking, 4 Dobot Magician on its sliding rail, 5 Dobot Magician E6.
    // Stored as its low byte.
    std::int32_t ScannerGridType = 0;
    std::uint8_t View3D = 0;     // byte
    std::uint8_t LengthUnit = 0; // 0 mm, 1 cm, 2 inches
    bool Interpolation = true;
    bool ScannerGrid = true;
    bool OverlayShown = true;
    std::shared_ptr<Overlay> BoardOverlay;
    OverlayPlacement Placement;
    // 0..1, stored as a byte (value x 255, truncated).
    float OverlayOpacity = 0.5f;
    float OverlayHeight = 0.5f;
    bool ScanAreaValid = false;
    BoundingBox ScanArea;
    bool ViewAreaValid = false;
    BoundingBox ViewArea; // preferred over ScanArea when valid
    float Yaw3D = 1.5707964f;   // radians
    float Pitch3D = 0.7853982f; // radians
    float Zoom3D = 0.5f;
    bool FixedColorRangeValid = false;
    float FixedColorRangeMin = 0.0f; // in the result unit
    float FixedColorRangeMax = 0.0f;
    // The cell selected in the heat map; copied, never stored.
    BoundingBox SelectedCell;
    bool SelectedCellValid = false;

    // The area the heat map covers: the view area when set, else the scan
    // area when set, else none.
    std::optional<BoundingBox> GetGrid() const;

protected:
    ISpatialDataViewOptions() = default;
    ISpatialDataViewOptions(const ISpatialDataViewOptions&) = default;
    ISpatialDataViewOptions& operator=(const ISpatialDataViewOptions&) = default;
};

// Settings of the combined view beyond its spectral and spatial parts.
class ICombinedDataViewOptions {
public:
    virtual ~ICombinedDataViewOptions() = default;

    ChangeSignal CombinedChanged;

protected:
    ICombinedDataViewOptions() = default;
    ICombinedDataViewOptions(const ICombinedDataViewOptions&) = default;
    ICombinedDataViewOptions& operator=(const ICombinedDataViewOptions&) = default;
};

// Options of a spatial result ("SpatialDV").
class SpatialDataViewOptions final : public IGeneralDataViewOptions,
                                     public ISpatialDataViewOptions,
                                     public DataViewOptions {
public:
    SpatialDataViewOptions() = default;
    SpatialDataViewOptions(const SpatialDataViewOptions&) = default;
    SpatialDataViewOptions& operator=(const SpatialDataViewOptions&) = default;

    std::unique_ptr<SpatialDataViewOptions> Clone() const { return std::unique_ptr<SpatialDataViewOptions>(CloneRaw()); }
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    DataViewOptionGroups GetGroups() noexcept override { return {.General = this, .Spatial = this}; }

protected:
    SpatialDataViewOptions* CloneRaw() const override { return new SpatialDataViewOptions(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// Options of a spectral result ("SpectralDV").
class SpectralDataViewOptions final : public IGeneralDataViewOptions,
                                      public ISpectralDataViewOptions,
                                      public DataViewOptions {
public:
    SpectralDataViewOptions() = default;
    SpectralDataViewOptions(const SpectralDataViewOptions&) = default;
    SpectralDataViewOptions& operator=(const SpectralDataViewOptions&) = default;

    std::unique_ptr<SpectralDataViewOptions> Clone() const { return std::unique_ptr<SpectralDataViewOptions>(CloneRaw()); }
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    DataViewOptionGroups GetGroups() noexcept override { return {.General = this, .Spectral = this}; }

protected:
    SpectralDataViewOptions* CloneRaw() const override { return new SpectralDataViewOptions(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// Options of a combined result ("CombinedDV").
class CombinedDataViewOptions final : public IGeneralDataViewOptions,
                                      public ISpectralDataViewOptions,
                                      public ISpatialDataViewOptions,
                                      public ICombinedDataViewOptions,
                                      public DataViewOptions {
public:
    CombinedDataViewOptions() = default;
    CombinedDataViewOptions(const CombinedDataViewOptions&) = default;
    CombinedDataViewOptions& operator=(const CombinedDataViewOptions&) = default;

    std::unique_ptr<CombinedDataViewOptions> Clone() const { return std::unique_ptr<CombinedDataViewOptions>(CloneRaw()); }
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    DataViewOptionGroups GetGroups() noexcept override
    {
        return {.General = this, .Spectral = this, .Spatial = this, .Combined = this};
    }

protected:
    CombinedDataViewOptions* CloneRaw() const override { return new CombinedDataViewOptions(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// Options of a comparison ("CompDV"). The inherited spectral group serves the
// comparison view's first spectrum graph, SecondSpectral its second. Neither
// graph's logarithmic axis nor heatmap shading is stored.
class ComparisonDataViewOptions final : public IGeneralDataViewOptions,
                                        public ISpectralDataViewOptions,
                                        public ISpatialDataViewOptions,
                                        public ICombinedDataViewOptions,
                                        public DataViewOptions {
public:
    ComparisonDataViewOptions() = default;
    ComparisonDataViewOptions(const ComparisonDataViewOptions&) = default;
    ComparisonDataViewOptions& operator=(const ComparisonDataViewOptions&) = default;

    std::unique_ptr<ComparisonDataViewOptions> Clone() const { return std::unique_ptr<ComparisonDataViewOptions>(CloneRaw()); }
    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;
    DataViewOptionGroups GetGroups() noexcept override
    {
        return {.General = this, .Spectral = this, .Spatial = this, .Combined = this, .Comparison = this};
    }

    ISpectralDataViewOptions SecondSpectral;

protected:
    ComparisonDataViewOptions* CloneRaw() const override { return new ComparisonDataViewOptions(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

// Options stored under a tag this build does not register. It has no field
// groups; saving writes the kept tag, body and version back.
class UnknownDataViewOptions final : public UnknownPlaceholder<DataViewOptions> {
public:
    const std::string& GetTypeTag() const override;

protected:
    UnknownDataViewOptions* CloneRaw() const override { return new UnknownDataViewOptions(*this); }
};

// Reads one typed object as view options: an unregistered tag gives an
// UnknownDataViewOptions, a null object or one of another family null.
std::unique_ptr<DataViewOptions> DeserializeDataViewOptions(std::string_view& in, const SerializeInfo& info);

} // namespace qel
