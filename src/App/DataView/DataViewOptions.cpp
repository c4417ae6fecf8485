#include "App/DataView/DataViewOptions.hpp"

#include "SDX/Base/ProjectFileVersions.hpp"

namespace qel {

// Body layouts. Every body starts with the general part (G: compensation
// table string, result unit byte, reserved byte) and continues per class:
//
//   spectral:   S1 selected-frequency flag, S2 frequency f64 (when S1),
//               S3 visible-range flag, S4 start/stop f64 (when S3),
//               S5 logarithmic axis byte, S6 heatmap shading byte
//   spatial:    P1 camera name, P2 cell size f32, P3 3-D view byte,
//               P4 grid type (low byte), P5 length unit, P6 interpolation,
//               P7 scanner grid, P8 scan-area flag, P9 scan area 6 x f32,
//               P10 view-area flag, P11 view area 6 x f32, P12 yaw/pitch/zoom,
//               P13 colour-range flag, P14 range 2 x f32, P15 overlay shown,
//               P16 opacity x 255, P17 height x 255, P18 overlay reference
//
// What each format version holds (the versions are named in
// SDX/Base/ProjectFileVersions.hpp):
//   below 6:  S1-S4 are 2 bytes of an older layout (skipped); P10-P12 are
//             absent; a combined body also lacks P13-P17
//   below 11: P4 is a flag (1 = live tracking, grid type 3; else type 1)
//   below 12: a spectral body lacks S5
//   below 15: a spectral body lacks S6, a combined body S5 and S6
// Comparison bodies have no version branches: G, S1-S4 twice, P1-P18 with
// P4 as stored. Writing always emits the newest layout.

namespace {

constexpr std::size_t kOldSelectionBytes = 2;

bool ReadFlag(std::string_view& in)
{
    return ViewDeserializeValue<std::uint8_t>(in) != 0;
}

void WriteFlag(std::string& out, bool flag)
{
    SerializeValue(out, static_cast<std::uint8_t>(flag ? 1 : 0));
}

// A 0..1 fraction as a byte: value x 255 truncated. Values outside the range
// (which only a damaged file or a caller bug produces) are clamped, since the
// conversion of an out-of-range float to an integer is undefined.
std::uint8_t FractionToByte(float value)
{
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) // also NaN
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(scaled);
}

float ByteToFraction(std::uint8_t value)
{
    return static_cast<float>(value) / 255.0f;
}

void WriteBox(std::string& out, const BoundingBox& box)
{
    for (const float value : box.Min.v)
        SerializeValue(out, value);
    for (const float value : box.Max.v)
        SerializeValue(out, value);
}

BoundingBox ReadBox(std::string_view& in)
{
    BoundingBox box;
    for (float& value : box.Min.v)
        value = ViewDeserializeValue<float>(in);
    for (float& value : box.Max.v)
        value = ViewDeserializeValue<float>(in);
    return box;
}

void WriteGeneral(std::string& out, const IGeneralDataViewOptions& g)
{
    SerializeString(out, g.CompensationTable);
    SerializeValue(out, g.ResultUnit);
    SerializeValue(out, g.ReservedByte);
}

void ReadGeneral(std::string_view& in, IGeneralDataViewOptions& g)
{
    g.CompensationTable = ViewDeserializeString(in);
    g.ResultUnit = ViewDeserializeValue<std::uint8_t>(in);
    g.ReservedByte = ViewDeserializeValue<std::uint8_t>(in);
}

// S1-S4.
void WriteSpectralSelection(std::string& out, const ISpectralDataViewOptions& s)
{
    WriteFlag(out, s.SelectedFrequencyValid);
    if (s.SelectedFrequencyValid)
        SerializeValue(out, s.SelectedFrequency);
    WriteFlag(out, s.VisibleRangeValid);
    if (s.VisibleRangeValid) {
        SerializeValue(out, s.VisibleRangeStart);
        SerializeValue(out, s.VisibleRangeStop);
    }
}

void ReadSpectralSelection(std::string_view& in, ISpectralDataViewOptions& s)
{
    s.SelectedFrequencyValid = ReadFlag(in);
    if (s.SelectedFrequencyValid)
        s.SelectedFrequency = ViewDeserializeValue<double>(in);
    s.VisibleRangeValid = ReadFlag(in);
    if (s.VisibleRangeValid) {
        s.VisibleRangeStart = ViewDeserializeValue<double>(in);
        s.VisibleRangeStop = ViewDeserializeValue<double>(in);
    }
}

// S1-S4 of a body that may predate them.
void ReadVersionedSpectralSelection(std::string_view& in, int version, ISpectralDataViewOptions& s)
{
    if (version >= fileversion::kSpectralSelectionVersion) {
        ReadSpectralSelection(in, s);
    } else {
        VerifyAvailable(in, kOldSelectionBytes);
        in.remove_prefix(kOldSelectionBytes);
    }
}

// S5-S6.
void WriteSpectralAppearance(std::string& out, const ISpectralDataViewOptions& s)
{
    SerializeValue(out, s.LogarithmicXAxis);
    SerializeValue(out, s.HeatmapShading);
}

// Which parts of P1-P18 a body holds and how P4 reads.
struct SpatialLayout {
    bool legacyGridFlag = false; // P4 is the old live-tracking flag
    bool viewBlock = true;       // P10-P12
    bool appearanceBlock = true; // P13-P17
};

SpatialLayout LayoutOfVersion(int version, bool appearanceNeedsViewVersion)
{
    const bool view = version >= fileversion::kSpectralSelectionVersion;
    return SpatialLayout{
        .legacyGridFlag = version < fileversion::kGridTypeVersion,
        .viewBlock = view,
        .appearanceBlock = appearanceNeedsViewVersion ? view : true,
    };
}

// P1-P18, always in the newest layout.
void WriteSpatial(std::string& out, const ISpatialDataViewOptions& p)
{
    SerializeString(out, p.CameraName);
    SerializeValue(out, p.GridCellSize);
    SerializeValue(out, p.View3D);
    SerializeValue(out, static_cast<std::uint8_t>(p.ScannerGridType & 0xFF));
    SerializeValue(out, p.LengthUnit);
    WriteFlag(out, p.Interpolation);
    WriteFlag(out, p.ScannerGrid);
    WriteFlag(out, p.ScanAreaValid);
    if (p.ScanAreaValid)
        WriteBox(out, p.ScanArea);
    WriteFlag(out, p.ViewAreaValid);
    if (p.ViewAreaValid)
        WriteBox(out, p.ViewArea);
    SerializeValue(out, p.Yaw3D);
    SerializeValue(out, p.Pitch3D);
    SerializeValue(out, p.Zoom3D);
    WriteFlag(out, p.FixedColorRangeValid);
    if (p.FixedColorRangeValid) {
        SerializeValue(out, p.FixedColorRangeMin);
        SerializeValue(out, p.FixedColorRangeMax);
    }
    WriteFlag(out, p.OverlayShown);
    SerializeValue(out, FractionToByte(p.OverlayOpacity));
    SerializeValue(out, FractionToByte(p.OverlayHeight));
    SerializeOverlayReference(out, p.BoardOverlay, p.Placement);
}

void ReadSpatial(std::string_view& in, const SerializeInfo& info, const SpatialLayout& layout,
                 ISpatialDataViewOptions& p)
{
    p.CameraName = ViewDeserializeString(in);
    p.GridCellSize = ViewDeserializeValue<float>(in);
    p.View3D = ViewDeserializeValue<std::uint8_t>(in);
    const auto gridByte = ViewDeserializeValue<std::uint8_t>(in);
    if (layout.legacyGridFlag)
        p.ScannerGridType = gridByte == 1 ? 3 : 1;
    else
        p.ScannerGridType = gridByte;
    p.LengthUnit = ViewDeserializeValue<std::uint8_t>(in);
    p.Interpolation = ReadFlag(in);
    p.ScannerGrid = ReadFlag(in);
    p.ScanAreaValid = ReadFlag(in);
    if (p.ScanAreaValid)
        p.ScanArea = ReadBox(in);
    if (layout.viewBlock) {
        p.ViewAreaValid = ReadFlag(in);
        if (p.ViewAreaValid)
            p.ViewArea = ReadBox(in);
        p.Yaw3D = ViewDeserializeValue<float>(in);
        p.Pitch3D = ViewDeserializeValue<float>(in);
        p.Zoom3D = ViewDeserializeValue<float>(in);
    }
    if (layout.appearanceBlock) {
        p.FixedColorRangeValid = ReadFlag(in);
        if (p.FixedColorRangeValid) {
            p.FixedColorRangeMin = ViewDeserializeValue<float>(in);
            p.FixedColorRangeMax = ViewDeserializeValue<float>(in);
        }
        p.OverlayShown = ReadFlag(in);
        p.OverlayOpacity = ByteToFraction(ViewDeserializeValue<std::uint8_t>(in));
        p.OverlayHeight = ByteToFraction(ViewDeserializeValue<std::uint8_t>(in));
    }
    DeserializeOverlayReference(in, info, p.BoardOverlay, p.Placement);
}

} // namespace

std::optional<BoundingBox> ISpatialDataViewOptions::GetGrid() const
{
    if (ViewAreaValid)
        return ViewArea;
    if (ScanAreaValid)
        return ScanArea;
    return std::nullopt;
}

// Spectral.

const std::string& SpectralDataViewOptions::GetTypeTag() const
{
    static const std::string tag = "SpectralDV";
    return tag;
}

std::string SpectralDataViewOptions::Serialize() const
{
    std::string out;
    WriteGeneral(out, *this);
    WriteSpectralSelection(out, *this);
    WriteSpectralAppearance(out, *this);
    return out;
}

void SpectralDataViewOptions::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ReadGeneral(body, *this);
    ReadVersionedSpectralSelection(body, info.version, *this);
    if (info.version >= fileversion::kLogarithmicAxisVersion)
        LogarithmicXAxis = ViewDeserializeValue<std::uint8_t>(body);
    if (info.version >= fileversion::kHeatmapShadingVersion)
        HeatmapShading = ViewDeserializeValue<std::uint8_t>(body);
}

// Spatial.

const std::string& SpatialDataViewOptions::GetTypeTag() const
{
    static const std::string tag = "SpatialDV";
    return tag;
}

std::string SpatialDataViewOptions::Serialize() const
{
    std::string out;
    WriteGeneral(out, *this);
    WriteSpatial(out, *this);
    return out;
}

void SpatialDataViewOptions::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ReadGeneral(body, *this);
    ReadSpatial(body, info, LayoutOfVersion(info.version, false), *this);
}

// Combined.

const std::string& CombinedDataViewOptions::GetTypeTag() const
{
    static const std::string tag = "CombinedDV";
    return tag;
}

std::string CombinedDataViewOptions::Serialize() const
{
    std::string out;
    WriteGeneral(out, *this);
    WriteSpectralSelection(out, *this);
    WriteSpectralAppearance(out, *this);
    WriteSpatial(out, *this);
    return out;
}

void CombinedDataViewOptions::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ReadGeneral(body, *this);
    ReadVersionedSpectralSelection(body, info.version, *this);
    if (info.version >= fileversion::kHeatmapShadingVersion) {
        LogarithmicXAxis = ViewDeserializeValue<std::uint8_t>(body);
        HeatmapShading = ViewDeserializeValue<std::uint8_t>(body);
    }
    ReadSpatial(body, info, LayoutOfVersion(info.version, true), *this);
}

// Comparison.

const std::string& ComparisonDataViewOptions::GetTypeTag() const
{
    static const std::string tag = "CompDV";
    return tag;
}

std::string ComparisonDataViewOptions::Serialize() const
{
    std::string out;
    WriteGeneral(out, *this);
    WriteSpectralSelection(out, *this);
    WriteSpectralSelection(out, SecondSpectral);
    WriteSpatial(out, *this);
    return out;
}

void ComparisonDataViewOptions::DeserializeBody(std::string_view& body, const SerializeInfo& info)
{
    ReadGeneral(body, *this);
    ReadSpectralSelection(body, *this);
    ReadSpectralSelection(body, SecondSpectral);
    ReadSpatial(body, info, SpatialLayout{}, *this);
}

// Placeholder.

const std::string& UnknownDataViewOptions::GetTypeTag() const
{
    static const std::string tag = "UnknownDataViewOptions";
    return tag;
}

std::unique_ptr<DataViewOptions> DeserializeDataViewOptions(std::string_view& in, const SerializeInfo& info)
{
    return DeserializeFamily<DataViewOptions, UnknownDataViewOptions>(in, info);
}

namespace {
const SerializableRegistration<CombinedDataViewOptions> registerCombined;
const SerializableRegistration<ComparisonDataViewOptions> registerComparison;
const SerializableRegistration<SpatialDataViewOptions> registerSpatial;
const SerializableRegistration<SpectralDataViewOptions> registerSpectral;
const SerializableRegistration<UnknownDataViewOptions> registerUnknown;
} // namespace

} // namespace qel
