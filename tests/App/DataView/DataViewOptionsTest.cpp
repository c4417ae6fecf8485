/*
 * Checks the bytes the data-view option classes write and read: default bodies, reading of older
 * versions, byte truncation of opacity and height, cloning, round trips through the tagged
 * envelope with overlay references, placeholders for unknown tags and the field groups of each
 * class. Bodies are assembled from the helper pieces below in the order the classes read them, and
 * Read fails a test whenever a body is not consumed exactly.
 */
#include "App/DataView/DataViewOptions.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using sondrake::test::Bytes;
using sondrake::test::Envelope;
using sondrake::test::ErrorOf;
using sondrake::test::kDeserializationError;
using sondrake::test::Le;

// The version at which the tests read back what Serialize writes; the older cases switch layout at
// 6, 11, 12 and 15.
constexpr int kCurrentVersion = 15;

template <typename T>
std::unique_ptr<T> Read(std::string_view body, int version,
                        const std::vector<std::shared_ptr<qel::Overlay>>* overlays = nullptr)
{
    // A default-built object is filled by Deserialize, so fields absent from an older body keep
    // their defaults, which the version-5 tests rely on.
    auto options = std::make_unique<T>();
    std::string_view in = body;
    options->Deserialize(in, qel::SerializeInfo{overlays, version});
    // Leftover bytes mean the assembled layout and the reader disagree; the object is still
    // returned so the field checks after it run too.
    EXPECT_TRUE(in.empty()) << in.size() << " bytes left unread";
    return options;
}

// The general part of a default body: empty table name, unit 0, reserved 2.
std::string DefaultGeneral()
{
    // Six bytes in all: a 32-bit zero for the empty name, then the unit and reserved bytes.
    return Le<std::uint32_t>(0) + Bytes({0, 2});
}

std::string Box(float a, float b, float c, float d, float e, float f)
{
    // Six floats in the order they are read; the version-5 combined test reads the fourth back as
    // ScanArea.Max.x.
    return Le(a) + Le(b) + Le(c) + Le(d) + Le(e) + Le(f);
}

// P1-P9 of a default spatial body with the given grid byte.
std::string SpatialHead(int gridByte)
{
    // After the 32-bit zero and the 0.01 cell size come six bytes that the version-5 combined test
    // traces as View3D, the grid byte, LengthUnit, Interpolation, ScannerGrid and ScanAreaValid;
    // the default sets Interpolation and ScannerGrid and leaves the scan area out.
    return Le<std::uint32_t>(0) + Le(0.01f) + Bytes({0, gridByte, 0, 1, 1, 0});
}

// P10-P12 with defaults.
std::string DefaultViewBlock()
{
    // A zero byte, then three floats equal to the Yaw3D, Pitch3D and Zoom3D defaults that the
    // version-5 spatial test expects when this block is absent.
    return Bytes({0}) + Le(1.5707964f) + Le(0.7853982f) + Le(0.5f);
}

// P13-P17 with defaults.
std::string DefaultAppearance()
{
    // The last two bytes are opacity and height: the default 0.5 times 255 is 127.5, truncated to
    // 127.
    return Bytes({0, 1, 127, 127});
}

// Every spatial body ends with this 32-bit -1 when no overlay is attached, as the default bodies
// show.
const std::string kNoOverlay = Le<std::int32_t>(-1);

TEST(DataViewOptions, DefaultBodiesAreByteExact)
{
    // Four zero bytes after the general part: the two selection flags with no values behind them,
    // then the axis and shading bytes, giving 6 + 4 = 10.
    const std::string spectral = DefaultGeneral() + Bytes({0, 0, 0, 0});
    EXPECT_EQ(qel::SpectralDataViewOptions().Serialize(), spectral);
    EXPECT_EQ(spectral.size(), 10u);

    const std::string spatialTail = SpatialHead(0) + DefaultViewBlock() + DefaultAppearance() + kNoOverlay;
    EXPECT_EQ(qel::SpatialDataViewOptions().Serialize(), DefaultGeneral() + spatialTail);
    // Combined and comparison bodies put the four spectral bytes between the general part and the
    // spatial tail.
    EXPECT_EQ(qel::CombinedDataViewOptions().Serialize(), DefaultGeneral() + Bytes({0, 0, 0, 0}) + spatialTail);
    EXPECT_EQ(qel::ComparisonDataViewOptions().Serialize(), DefaultGeneral() + Bytes({0, 0, 0, 0}) + spatialTail);
}

TEST(DataViewOptions, OpacityAndHeightAreStoredAsTruncatedBytes)
{
    struct Case {
        float value;
        int byte;
    };
    // Each value is scaled by 255, truncated and clamped to a byte: 0.57 gives 145.35, stored as
    // 145; 2.0 stores 255 and -1.0 stores 0.
    for (const Case c : {Case{0.5f, 127}, Case{1.0f, 255}, Case{0.0f, 0}, Case{0.57f, 145},
                         Case{2.0f, 255}, Case{-1.0f, 0}}) {
        SCOPED_TRACE(c.value);
        qel::SpatialDataViewOptions options;
        options.OverlayOpacity = c.value;
        options.OverlayHeight = c.value;
        const std::string body = options.Serialize();
        // Opacity and height are the two bytes before the 4-byte overlay id.
        ASSERT_GE(body.size(), 6u);
        EXPECT_EQ(static_cast<unsigned char>(body[body.size() - 6]), c.byte);
        EXPECT_EQ(static_cast<unsigned char>(body[body.size() - 5]), c.byte);
        const auto back = Read<qel::SpatialDataViewOptions>(body, kCurrentVersion);
        // Reading divides the byte by 255, so 0.57 comes back as 145/255; only opacity is checked
        // on the way back.
        EXPECT_EQ(back->OverlayOpacity, static_cast<float>(c.byte) / 255.0f);
        // A value read back writes the same byte again.
        EXPECT_EQ(back->Serialize(), body);
    }
}

TEST(DataViewOptions, SpectralBodyAcrossVersions)
{
    // A set flag is followed by its value: a flag and one double for the selected frequency, a
    // flag and two doubles for the visible range, whose second is the stop.
    const std::string selection = Bytes({1}) + Le(123.5e6) + Bytes({1}) + Le(1e6) + Le(2e6);
    struct Case {
        int version;
        std::string body;
        bool selected;
        int logarithmic;
        int shading;
    };
    // Below version 6 two bytes are read and dropped, leaving the selection unset; 6 and 11 end
    // after the selection, 12 adds the axis byte and 15 the shading byte.
    const std::vector<Case> cases = {
        {5, DefaultGeneral() + Bytes({9, 9}), false, 0, 0},
        {6, DefaultGeneral() + selection, true, 0, 0},
        {11, DefaultGeneral() + selection, true, 0, 0},
        {12, DefaultGeneral() + selection + Bytes({7}), true, 7, 0},
        {15, DefaultGeneral() + selection + Bytes({1, 3}), true, 1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const auto options = Read<qel::SpectralDataViewOptions>(c.body, c.version);
        EXPECT_EQ(options->SelectedFrequencyValid, c.selected);
        EXPECT_EQ(options->SelectedFrequency, c.selected ? 123.5e6 : 0.0);
        EXPECT_EQ(options->VisibleRangeValid, c.selected);
        EXPECT_EQ(options->VisibleRangeStop, c.selected ? 2e6 : 0.0);
        // A "byte" flag keeps its stored value.
        EXPECT_EQ(options->LogarithmicXAxis, c.logarithmic);
        EXPECT_EQ(options->HeatmapShading, c.shading);
    }
    // A "bool" flag reads any non-zero byte as set and writes 1.
    const auto odd = Read<qel::SpectralDataViewOptions>(DefaultGeneral() + Bytes({5}) + Le(1.0) + Bytes({0, 0, 0}),
                                                        kCurrentVersion);
    EXPECT_TRUE(odd->SelectedFrequencyValid);
    EXPECT_EQ(odd->Serialize(), DefaultGeneral() + Bytes({1}) + Le(1.0) + Bytes({0, 0, 0}));
}

TEST(DataViewOptions, SpatialBodyOfVersion5HasNoViewBlock)
{
    const std::string body = DefaultGeneral() + SpatialHead(0) + DefaultAppearance() + kNoOverlay;
    // Version 5 has no view block, so the appearance bytes follow the head directly.
    auto options = Read<qel::SpatialDataViewOptions>(body, 5);
    EXPECT_FALSE(options->ViewAreaValid);
    EXPECT_EQ(options->Yaw3D, 1.5707964f);
    EXPECT_EQ(options->Pitch3D, 0.7853982f);
    EXPECT_EQ(options->Zoom3D, 0.5f);
    // A version-5 body whose view block were present would not read whole.
    EXPECT_EQ(ErrorOf([&] { Read<qel::SpatialDataViewOptions>(body, 6); }), kDeserializationError);
}

TEST(DataViewOptions, GridTypeByteOfOlderVersionsIsTheLiveTrackingFlag)
{
    struct Case {
        int version;
        int byte;
        int gridType;
    };
    // Below version 11 only byte 1 becomes grid type 3 and every other byte, 4 included, becomes
    // 1; from 11 on the byte is the grid type itself.
    for (const Case c : {Case{10, 1, 3}, Case{10, 0, 1}, Case{10, 4, 1}, Case{11, 0, 0}, Case{11, 1, 1},
                         Case{15, 5, 5}}) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " byte " << c.byte);
        const std::string spatial =
            DefaultGeneral() + SpatialHead(c.byte) + DefaultViewBlock() + DefaultAppearance() + kNoOverlay;
        EXPECT_EQ(Read<qel::SpatialDataViewOptions>(spatial, c.version)->ScannerGridType, c.gridType);
        // The combined body's spectral part is two flag bytes at versions 10 and 11 and four at
        // 15, so its head starts at a version-dependent offset.
        std::string combined = DefaultGeneral() + Bytes({0, 0});
        if (c.version >= 15)
            combined += Bytes({0, 0});
        combined += SpatialHead(c.byte) + DefaultViewBlock() + DefaultAppearance() + kNoOverlay;
        EXPECT_EQ(Read<qel::CombinedDataViewOptions>(combined, c.version)->ScannerGridType, c.gridType);
        // Comparison bodies take the byte as stored whatever the version.
        const std::string comparison = DefaultGeneral() + Bytes({0, 0, 0, 0}) + SpatialHead(c.byte) +
                                       DefaultViewBlock() + DefaultAppearance() + kNoOverlay;
        EXPECT_EQ(Read<qel::ComparisonDataViewOptions>(comparison, c.version)->ScannerGridType, c.byte);
    }
}

TEST(DataViewOptions, CombinedBodyOfVersion5EndsWithTheOverlayReference)
{
    // Old selection bytes, head with a scan area, then directly the reference.
    const std::string body = DefaultGeneral() + Bytes({0, 0}) + Le<std::uint32_t>(0) + Le(0.02f) +
                             Bytes({1, 0, 2, 0, 0, 1}) + Box(0, 0, 0, 0.3f, 0.2f, 0) + kNoOverlay;
    // Opacity, height, yaw and OverlayShown are not in a version-5 combined body, so the checks
    // below see the values of a fresh object.
    auto options = Read<qel::CombinedDataViewOptions>(body, 5);
    // Reading the head byte by byte: 0.02 is the cell size, then View3D 1, grid byte 0, LengthUnit
    // 2, Interpolation 0, ScannerGrid 0 and ScanAreaValid 1, which brings in the box.
    EXPECT_EQ(options->GridCellSize, 0.02f);
    EXPECT_EQ(options->View3D, 1);
    EXPECT_EQ(options->LengthUnit, 2);
    EXPECT_FALSE(options->Interpolation);
    EXPECT_FALSE(options->ScannerGrid);
    ASSERT_TRUE(options->ScanAreaValid);
    EXPECT_EQ(options->ScanArea.Max.x(), 0.3f);
    EXPECT_TRUE(options->OverlayShown);
    EXPECT_EQ(options->OverlayOpacity, 0.5f);
    EXPECT_EQ(options->OverlayHeight, 0.5f);
    EXPECT_EQ(options->Yaw3D, 1.5707964f);
}

TEST(DataViewOptions, ComparisonOptionsDoNotStoreAxisOrShading)
{
    // Axis and shading of both spectral groups are set away from zero yet read back as 0, while
    // the second group's selected frequency survives; the primary selection was never set.
    qel::ComparisonDataViewOptions options;
    options.LogarithmicXAxis = 1;
    options.HeatmapShading = 1;
    options.SecondSpectral.LogarithmicXAxis = 1;
    options.SecondSpectral.SelectedFrequencyValid = true;
    options.SecondSpectral.SelectedFrequency = 5e6;
    const auto back = Read<qel::ComparisonDataViewOptions>(options.Serialize(), kCurrentVersion);
    EXPECT_EQ(back->LogarithmicXAxis, 0);
    EXPECT_EQ(back->HeatmapShading, 0);
    EXPECT_EQ(back->SecondSpectral.LogarithmicXAxis, 0);
    EXPECT_TRUE(back->SecondSpectral.SelectedFrequencyValid);
    EXPECT_EQ(back->SecondSpectral.SelectedFrequency, 5e6);
    EXPECT_FALSE(back->SelectedFrequencyValid);
}

TEST(DataViewOptions, GetGridPrefersTheViewArea)
{
    qel::SpatialDataViewOptions options;
    // With neither area valid there is no grid; a valid scan area gives it; a valid view area then
    // takes precedence.
    EXPECT_FALSE(options.GetGrid().has_value());
    options.ScanAreaValid = true;
    options.ScanArea.Max = {{0.3f, 0.2f, 0.0f}};
    ASSERT_TRUE(options.GetGrid().has_value());
    EXPECT_EQ(*options.GetGrid(), options.ScanArea);
    options.ViewAreaValid = true;
    options.ViewArea.Max = {{0.1f, 0.1f, 0.0f}};
    EXPECT_EQ(*options.GetGrid(), options.ViewArea);
}

TEST(DataViewOptions, CopiesCarryFieldsButNotConnections)
{
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    qel::SpatialDataViewOptions options;
    options.BoardOverlay = overlay;
    options.Placement.rotation = 1.25f;
    options.Placement.size = {{0.1f, -0.2f, 0.0f}};
    options.OverlayOpacity = 0.25f;
    options.OverlayHeight = 0.75f;
    options.SelectedCellValid = true;
    options.SelectedCell.Min = {{0.01f, 0.02f, -1.0f}};
    options.CompensationTable = "probe";
    int calls = 0;
    options.SpatialChanged.connect([&] { ++calls; });
    options.GeneralChanged.connect([&] { ++calls; });

    // The clone shares the very overlay object and copies the plain fields, placement and selected
    // cell included.
    const auto copy = options.Clone();
    EXPECT_EQ(copy->BoardOverlay, overlay);
    EXPECT_EQ(copy->Placement, options.Placement);
    EXPECT_EQ(copy->OverlayOpacity, 0.25f);
    EXPECT_EQ(copy->OverlayHeight, 0.75f);
    EXPECT_TRUE(copy->SelectedCellValid);
    EXPECT_EQ(copy->SelectedCell, options.SelectedCell);
    EXPECT_EQ(copy->CompensationTable, "probe");
    // Firing the clone's signals reaches no handler, so connections stay with the original, whose
    // own signal still counts one call.
    copy->SpatialChanged();
    copy->GeneralChanged();
    EXPECT_EQ(calls, 0);
    options.SpatialChanged();
    EXPECT_EQ(calls, 1);

    // Through the family's Clone the dynamic type stays.
    const std::unique_ptr<qel::DataViewOptions> asBase = copy->qel::DataViewOptions::Clone();
    EXPECT_NE(dynamic_cast<qel::SpatialDataViewOptions*>(asBase.get()), nullptr);
    // The selected cell is not stored.
    const auto back = Read<qel::SpatialDataViewOptions>(options.Serialize(), kCurrentVersion);
    EXPECT_FALSE(back->SelectedCellValid);
}

// Every field set away from its default, written and read back at the
// current version, writes the same bytes again.
TEST(DataViewOptions, EveryClassRoundTripsWithOverlayReferences)
{
    // The overlay gets id 4 and is listed in SerializeInfo; the read-back BoardOverlay is then the
    // object in that list, so references resolve through it.
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    overlay->SetId(4);
    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {overlay};

    // Sets every spatial field away from its default so that a dropped or misplaced field changes
    // the rewritten bytes.
    auto fillSpatial = [&](qel::ISpatialDataViewOptions& p) {
        p.CameraName = "usb-camera";
        p.GridCellSize = 0.0075f;
        p.ScannerGridType = 4;
        p.View3D = 1;
        p.LengthUnit = 1;
        p.Interpolation = false;
        p.ScannerGrid = false;
        p.OverlayShown = false;
        p.BoardOverlay = overlay;
        p.Placement.position = {{0.01f, 0.02f, 0.0f}};
        p.Placement.size = {{0.1f, 0.05f, 0.0f}};
        p.Placement.rotation = 0.5f;
        p.OverlayOpacity = 0.2f;
        p.OverlayHeight = 0.9f;
        p.ScanAreaValid = true;
        p.ScanArea = {{{0.0f, 0.0f, 0.0f}}, {{0.315f, 0.2175f, 0.0f}}};
        p.ViewAreaValid = true;
        p.ViewArea = {{{0.1f, 0.1f, 0.0f}}, {{0.2f, 0.2f, 0.0f}}};
        p.Yaw3D = 0.1f;
        p.Pitch3D = 0.2f;
        p.Zoom3D = 0.3f;
        p.FixedColorRangeValid = true;
        p.FixedColorRangeMin = -90.0f;
        p.FixedColorRangeMax = -20.0f;
    };
    auto fillSpectral = [](qel::ISpectralDataViewOptions& s) {
        s.SelectedFrequencyValid = true;
        s.SelectedFrequency = 433.92e6;
        s.VisibleRangeValid = true;
        s.VisibleRangeStart = 400e6;
        s.VisibleRangeStop = 500e6;
        s.LogarithmicXAxis = 1;
        s.HeatmapShading = 1;
    };
    auto fillGeneral = [](qel::IGeneralDataViewOptions& g) {
        g.CompensationTable = "RF-probe 3";
        g.ResultUnit = 1;
        g.ReservedByte = 9;
    };

    qel::SpatialDataViewOptions spatial;
    fillGeneral(spatial);
    fillSpatial(spatial);
    qel::SpectralDataViewOptions spectral;
    fillGeneral(spectral);
    fillSpectral(spectral);
    qel::CombinedDataViewOptions combined;
    fillGeneral(combined);
    fillSpectral(combined);
    fillSpatial(combined);
    // Comparison gets selection values but no axis or shading, since those are not stored and
    // would break the byte comparison.
    qel::ComparisonDataViewOptions comparison;
    fillGeneral(comparison);
    fillSpatial(comparison);
    comparison.SelectedFrequencyValid = true;
    comparison.SelectedFrequency = 1e9;
    comparison.SecondSpectral.VisibleRangeValid = true;
    comparison.SecondSpectral.VisibleRangeStart = 1e6;
    comparison.SecondSpectral.VisibleRangeStop = 2e6;

    const qel::SerializeInfo info{&overlays, kCurrentVersion};
    for (const qel::DataViewOptions* options :
         std::initializer_list<const qel::DataViewOptions*>{&spatial, &spectral, &combined, &comparison}) {
        SCOPED_TRACE(options->GetTypeTag());
        std::string stored;
        // SerializeObject writes the tagged object and DeserializeDataViewOptions picks the class
        // from the tag; tag and rewritten body must both match.
        qel::SerializeObject(stored, options);
        std::string_view in = stored;
        const auto back = qel::DeserializeDataViewOptions(in, info);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(in.empty());
        EXPECT_EQ(back->GetTypeTag(), options->GetTypeTag());
        EXPECT_EQ(back->Serialize(), options->Serialize());
        // All four objects got the same spatial values, so the spatial object's placement and scan
        // area serve as the expected ones.
        if (const auto* p = dynamic_cast<const qel::ISpatialDataViewOptions*>(back.get())) {
            EXPECT_EQ(p->BoardOverlay, overlay);
            EXPECT_EQ(p->Placement, spatial.Placement);
            EXPECT_EQ(p->ScanArea, spatial.ScanArea);
        }
        // Every shorter body fails cleanly.
        const std::string body = options->Serialize();
        // Each prefix, from empty up to one byte short, must raise the deserialization error;
        // every cut reads into a fresh clone of the same class.
        for (std::size_t cut = 0; cut < body.size(); ++cut) {
            auto fresh = options->Clone();
            std::string_view partial(body.data(), cut);
            EXPECT_EQ(ErrorOf([&] { fresh->Deserialize(partial, info); }), kDeserializationError) << cut;
        }
    }
}

TEST(DataViewOptions, UnknownTagsBecomePlaceholdersAndForeignFamiliesNull)
{
    // The version given here is kept in the placeholder together with the raw tag and bytes.
    const qel::SerializeInfo info{nullptr, 9};
    std::string stored = Envelope("FutureDV", Bytes({1, 2, 3}));
    std::string_view in = stored;
    const auto unknown = qel::DeserializeDataViewOptions(in, info);
    const auto* placeholder = dynamic_cast<const qel::UnknownDataViewOptions*>(unknown.get());
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->GetUnknownTag(), "FutureDV");
    EXPECT_EQ(placeholder->GetUnknownData(), Bytes({1, 2, 3}));
    EXPECT_EQ(placeholder->GetUnknownVersion(), 9);
    // No field group is found in it.
    EXPECT_EQ(dynamic_cast<const qel::ISpatialDataViewOptions*>(unknown.get()), nullptr);

    // Saved, it wraps the kept object; read again it is the same placeholder.
    std::string saved;
    qel::SerializeObject(saved, unknown.get());
    // The saved form is an UnknownDataViewOptions envelope holding the kept envelope and the
    // 32-bit version, so reading it at version 15 still reports 9.
    EXPECT_EQ(saved, Envelope("UnknownDataViewOptions",
                              Envelope("FutureDV", Bytes({1, 2, 3})) + Le<std::int32_t>(9)));
    std::string_view again = saved;
    const auto reread = qel::DeserializeDataViewOptions(again, qel::SerializeInfo{nullptr, 15});
    const auto* second = dynamic_cast<const qel::UnknownDataViewOptions*>(reread.get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetUnknownTag(), "FutureDV");
    EXPECT_EQ(second->GetUnknownVersion(), 9);

    // An overlay's tag read as options gives no options.
    std::string foreign = Envelope("UnknownOverlay", Envelope("X", "") + Le<std::int32_t>(15));
    std::string_view foreignIn = foreign;
    // A tag of another family yields null, yet its whole envelope is consumed, leaving the input
    // after it.
    EXPECT_EQ(qel::DeserializeDataViewOptions(foreignIn, info), nullptr);
    EXPECT_TRUE(foreignIn.empty());
}

TEST(DataViewOptions, GroupsAreTheFieldGroupsEachClassCombines)
{
    struct Case {
        std::unique_ptr<qel::DataViewOptions> options;
        bool spectral, spatial, combined, comparison; // every class but the placeholder is general
    };
    std::vector<Case> cases;
    cases.push_back({qel::SpatialDataViewOptions().Clone(), false, true, false, false});
    cases.push_back({qel::SpectralDataViewOptions().Clone(), true, false, false, false});
    cases.push_back({qel::CombinedDataViewOptions().Clone(), true, true, true, false});
    cases.push_back({qel::ComparisonDataViewOptions().Clone(), true, true, true, true});
    // An empty FutureDV envelope gives the placeholder case, which has no group at all.
    std::string stored = Envelope("FutureDV", "");
    std::string_view in = stored;
    cases.push_back({qel::DeserializeDataViewOptions(in, qel::SerializeInfo{nullptr, kCurrentVersion}), false,
                     false, false, false});

    for (const Case& c : cases) {
        qel::DataViewOptions* options = c.options.get();
        ASSERT_NE(options, nullptr);
        SCOPED_TRACE(options->GetTypeTag());
        const bool placeholder = dynamic_cast<qel::UnknownDataViewOptions*>(options) != nullptr;
        const qel::DataViewOptionGroups groups = qel::GroupsOf(options);
        // Each group is the very subobject a cast finds (absent where the
        // cast finds none), and the table says which ones a class has.
        const auto expect = [](auto* group, auto* cast, bool present) {
            EXPECT_EQ(group, cast);
            EXPECT_EQ(group != nullptr, present);
        };
        expect(groups.General, dynamic_cast<qel::IGeneralDataViewOptions*>(options), !placeholder);
        expect(groups.Spectral, dynamic_cast<qel::ISpectralDataViewOptions*>(options), c.spectral);
        expect(groups.Spatial, dynamic_cast<qel::ISpatialDataViewOptions*>(options), c.spatial);
        expect(groups.Combined, dynamic_cast<qel::ICombinedDataViewOptions*>(options), c.combined);
        // The comparison group is looked up as the concrete class rather than an interface.
        expect(groups.Comparison, dynamic_cast<qel::ComparisonDataViewOptions*>(options), c.comparison);
    }

    // GroupsOf accepts null and returns all five pointers null.
    const qel::DataViewOptionGroups none = qel::GroupsOf(nullptr);
    EXPECT_EQ(none.General, nullptr);
    EXPECT_EQ(none.Spectral, nullptr);
    EXPECT_EQ(none.Spatial, nullptr);
    EXPECT_EQ(none.Combined, nullptr);
    EXPECT_EQ(none.Comparison, nullptr);
}

} // namespace
