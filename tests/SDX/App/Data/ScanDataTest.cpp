/*
 * Tests the scan-data classes and their loading. The cases cover how a sweep finds its extremes,
 * copy and move of a sweep, fixed-width device identity fields, the defaults every new object
 * starts with, what Clone carries per class, and which views each class reports. They also check
 * the UnknownScanData placeholder, which keeps a body of an unrecognised tag through save and
 * load. Bodies are built with the fixture helpers and read with a SerializeInfo whose version the
 * reader sees. Each test builds its own objects; only the NaN constant and the fixtures are
 * shared.
 */
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"

#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Data/ScanDataFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace sondrake::test;

// A quiet NaN stands for a point without a level, which UpdateMinMax must pass over.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(FullScanMeasurement, UpdateMinMaxFindsTheFirstExtremesAndSkipsNaN)
{
    // Each row gives the expected MinimumIndex and MaximumIndex. In {-3, -1, -5, -1, -5} the
    // minimum -5 is first met at index 2 and the maximum -1 at index 1, and later equal values do
    // not move them, so the comparison is strict. A list with no usable level yields 0 for both.
    const struct {
        const char* what;
        std::vector<float> levels;
        std::uint64_t minimum, maximum;
    } cases[] = {
        {"no levels", {}, 0, 0},
        {"one level", {-7.0f}, 0, 0},
        {"first of equal extremes", {-3.0f, -1.0f, -5.0f, -1.0f, -5.0f}, 2, 1},
        {"all equal", {-2.0f, -2.0f, -2.0f}, 0, 0},
        {"leading NaN is no level", {NaN, -3.0f, -1.0f}, 1, 2},
        {"NaN between", {-4.0f, NaN, -9.0f, 2.0f}, 2, 3},
        {"only NaN", {NaN, NaN}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qel::FullScanMeasurement m;
        // Both indexes start at 99 so that every row proves UpdateMinMax writes them, including
        // back to 0 for empty or all-NaN lists.
        m.MinimumIndex = m.MaximumIndex = 99;
        for (const float level : c.levels)
            m.Amplitudes.emplace_back(level);
        m.UpdateMinMax();
        EXPECT_EQ(m.MinimumIndex, c.minimum);
        EXPECT_EQ(m.MaximumIndex, c.maximum);
    }
}

TEST(FullScanMeasurement, CopyDuplicatesAndMoveTakesTheLevelsOver)
{
    const qel::FullScanMeasurement empty;
    EXPECT_EQ(empty.Position, (qel::Vector<float, 3>{}));
    EXPECT_EQ(empty.Time, 0);
    EXPECT_EQ(empty.StartFrequency, 0.0);
    EXPECT_EQ(empty.FrequencyStep, 0.0);
    EXPECT_EQ(empty.PointCount, 0u);
    EXPECT_TRUE(empty.Amplitudes.empty());

    // Levels -1 and -2 put the minimum at index 1, which the copy must keep along with the time
    // 77.
    qel::FullScanMeasurement source = Sweep(1e6, 2e3, {-1.0f, -2.0f}, {{0.1f, 0.2f, 0.3f}}, 77);
    const qel::FullScanMeasurement copy = source;
    // Distinct buffers show the copy owns its own levels rather than sharing the source's.
    EXPECT_NE(copy.Amplitudes.data(), source.Amplitudes.data());
    EXPECT_EQ(Levels(copy.Amplitudes), Levels(source.Amplitudes));
    EXPECT_EQ(copy.Time, 77);
    EXPECT_EQ(copy.MinimumIndex, 1u);

    // Taking the buffer address before the move lets the test prove the moved-to object reuses it
    // instead of copying the levels.
    const auto* levels = source.Amplitudes.data();
    const qel::FullScanMeasurement moved = std::move(source);
    EXPECT_EQ(moved.Amplitudes.data(), levels);
    EXPECT_EQ(moved.PointCount, 2u);
}

TEST(ScanDeviceIdentity, KeepsTheFirst32BytesOfEachTextNulPadded)
{
    const std::string forty(40, 'N');
    qel::ScanDeviceIdentity identity;
    // The 40-character name overflows the 32-byte field, the serial fills it exactly, and the
    // manufacturer is padded with NUL.
    identity.Assign("QEL", forty, std::string(32, 'S'));
    EXPECT_EQ(std::string(identity.Manufacturer.data(), 32), Field("QEL", 32));
    EXPECT_EQ(std::string(identity.Name.data(), 32), std::string(32, 'N')); // no terminating NUL
    // With no NUL inside the field, FixedFieldText must stop at the field width, here 32 bytes.
    EXPECT_EQ(qel::FixedFieldText(identity.Name), std::string(32, 'N'));
    EXPECT_EQ(qel::FixedFieldText(identity.Serial), std::string(32, 'S'));

    // A second, shorter assignment leaves nothing of the first behind.
    identity.Assign("", "BB60", "");
    // The bytes after "BB60" are NUL again, not leftover 'N's.
    EXPECT_EQ(std::string(identity.Name.data(), 32), Field("BB60", 32));
    EXPECT_EQ(qel::FixedFieldText(identity.Manufacturer), "");
}

TEST(IScanData, NewObjectsStartEmptyWithTheCurrentTime)
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    // Time is counted in 100 ns ticks of system_clock, the unit GetTime is compared in; reading
    // the clock before and after construction brackets the stamp.
    const auto now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // One maker per class, each returned through the base pointer, so every default is checked
    // through IScanData.
    const std::function<std::unique_ptr<qel::IScanData>()> makers[] = {
        [] { return std::make_unique<qel::SpatialScanData>(); },
        [] { return std::make_unique<qel::SpectralScanData>(); },
        [] { return std::make_unique<qel::CombinedScanData>(); },
        [] { return std::make_unique<qel::UnknownScanData>(); },
    };
    for (const auto& make : makers) {
        const std::uint64_t before = now();
        const auto data = make();
        const std::uint64_t after = now();
        SCOPED_TRACE(data->GetTypeTag());
        EXPECT_EQ(data->GetState(), qel::ScanDataState::None);
        EXPECT_GE(data->GetTime(), before);
        EXPECT_LE(data->GetTime(), after);
        EXPECT_EQ(data->GetIdentity(), qel::ScanIdentity{});
        EXPECT_EQ(data->GetDescription(), "");
        EXPECT_EQ(data->GetAnalyzerParameters(), nullptr);
        EXPECT_EQ(data->GetScannerParameters(), nullptr);
        EXPECT_EQ(data->GetUserData(), nullptr);
        EXPECT_TRUE(data->IsEmpty());
        EXPECT_FALSE(data->GetTypeTag().empty());
    }
}

TEST(IScanData, StoresCopiesOfTheParametersAndTheUserNamesFirst16Bytes)
{
    qel::SpectralScanData data;
    qel::AnalyzerParameters parameters;
    parameters.StartFrequency = 5e6;
    // Set stores a copy: changing the local afterwards (5e6 to 9e6) leaves the stored value at
    // 5e6, and the stored pointer differs from the local's address.
    data.SetAnalyzerParameters(&parameters);
    parameters.StartFrequency = 9e6;
    ASSERT_NE(data.GetAnalyzerParameters(), nullptr);
    EXPECT_NE(data.GetAnalyzerParameters(), &parameters);
    EXPECT_EQ(data.GetAnalyzerParameters()->StartFrequency, 5e6);
    // Passing null clears the stored copy.
    data.SetAnalyzerParameters(nullptr);
    EXPECT_EQ(data.GetAnalyzerParameters(), nullptr);

    // This 28-byte name keeps only its first 16 bytes, both in GetUserName and in the identity's
    // UserName field.
    data.SetUserName("Ada Lovelace-Byron of Ockham");
    EXPECT_EQ(data.GetUserName(), "Ada Lovelace-Byr");
    EXPECT_EQ(std::string(data.GetIdentity().UserName.data(), 16), "Ada Lovelace-Byr");
    // A shorter name is NUL-padded to 16 bytes, so nothing of the longer one remains.
    data.SetUserName("Al");
    EXPECT_EQ(std::string(data.GetIdentity().UserName.data(), 16), Field("Al", 16));
}

TEST(IScanData, CloneCarriesStateTimeAndContentButNotIdentityOrTexts)
{
    qel::SpatialScanData data;
    data.SetState(qel::ScanDataState::Complete);
    qel::ScanDeviceIdentity scanner;
    scanner.Assign("QEL", "Tarnel", "1");
    data.SetScannerIdentity(scanner);
    data.SetDescription("bench");
    qel::AnalyzerParameters parameters;
    data.SetAnalyzerParameters(&parameters);
    data.AddMeasurement(Sweep(1e6, 1e6, {-10.0f}), qel::RepeatingBehavior::Overwrite);
    // User data is an opaque pointer the clone must not take over.
    int dummy = 0;
    data.SetUserData(&dummy);

    const auto clone = data.Clone();
    ASSERT_NE(dynamic_cast<qel::SpatialScanData*>(clone.get()), nullptr);
    EXPECT_EQ(clone->GetState(), qel::ScanDataState::Complete);
    EXPECT_EQ(clone->GetTime(), data.GetTime());
    EXPECT_EQ(clone->GetIdentity(), qel::ScanIdentity{});
    EXPECT_EQ(clone->GetDescription(), "");
    EXPECT_EQ(clone->GetAnalyzerParameters(), nullptr);
    EXPECT_EQ(clone->GetUserData(), nullptr);
    // The clone holds the added measurement, so content goes with it even though identity and
    // texts do not.
    EXPECT_FALSE(clone->IsEmpty());
}

TEST(IScanData, EveryClassClonesToItsOwnClassWithTheSameBody)
{
    // Identity, texts and parameter copies stay unset: Clone does not carry
    // them, and without them a faithful clone writes the very same body.
    std::vector<std::unique_ptr<qel::IScanData>> all;
    all.push_back(std::make_unique<qel::SpatialScanData>());
    all.push_back(std::make_unique<qel::SpectralScanData>());
    all.push_back(std::make_unique<qel::CombinedScanData>());
    for (const auto& data : all)
        data->AddMeasurement(Sweep(1e6, 2e6, {-10.0f, -3.0f, -7.0f}, {{0.01f, 0.02f, 0.0f}}),
                             qel::RepeatingBehavior::Overwrite);
    // FindPeaks makes the spectral object's body hold peak results too, so the body comparison
    // below covers them.
    dynamic_cast<qel::SpectralScanData&>(*all[1]).FindPeaks(2);
    auto unknown = std::make_unique<qel::UnknownScanData>();
    unknown->SetUnknownTag("HoloSD");
    unknown->SetUnknownData("kept body");
    unknown->SetUnknownVersion(11);
    all.push_back(std::move(unknown));

    for (const auto& data : all) {
        SCOPED_TRACE(data->GetTypeTag());
        // Failed differs from the None every object starts in, so a clone that dropped the state
        // would fail the check below.
        data->SetState(qel::ScanDataState::Failed);
        const auto clone = data->Clone();
        ASSERT_NE(clone, nullptr);
        const qel::IScanData& original = *data;
        const qel::IScanData& copy = *clone;
        EXPECT_EQ(typeid(copy), typeid(original));
        // Equal addresses mean the tag is one string per class, not a per-object copy.
        EXPECT_EQ(&copy.GetTypeTag(), &original.GetTypeTag()); // one string per class
        EXPECT_EQ(copy.GetState(), qel::ScanDataState::Failed);
        EXPECT_EQ(copy.GetTime(), original.GetTime());
        EXPECT_EQ(copy.IsEmpty(), original.IsEmpty());
        // Comparing the serialized bodies byte for byte checks the whole content at once.
        EXPECT_EQ(copy.Serialize(), original.Serialize());
    }
    EXPECT_FALSE(all[0]->IsEmpty()); // the fixture held measurements
}

TEST(IScanData, EachClassNamesTheViewsThatShowIt)
{
    struct Case {
        std::unique_ptr<qel::IScanData> data;
        bool spectrum;
        bool heatMap;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<qel::SpectralScanData>(), true, false});
    cases.push_back({std::make_unique<qel::SpatialScanData>(), false, true});
    cases.push_back({std::make_unique<qel::CombinedScanData>(), true, true});
    cases.push_back({std::make_unique<qel::UnknownScanData>(), false, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data->GetTypeTag());
        // Answered through the base, as the data views ask; clones answer
        // like their originals.
        const qel::IScanData& data = *c.data;
        EXPECT_EQ(data.HasSpectrum(), c.spectrum);
        EXPECT_EQ(data.HasHeatMap(), c.heatMap);
        EXPECT_EQ(data.Clone()->HasSpectrum(), c.spectrum);
        // Fresh clones are asked too, so the answers depend on the class and not on per-object
        // state.
        EXPECT_EQ(data.Clone()->HasHeatMap(), c.heatMap);
        // Data with a spectrum is exactly the data that can mark peaks.
        EXPECT_EQ(dynamic_cast<const qel::ISpectralScanData*>(&data) != nullptr, c.spectrum);
    }
}

TEST(UnknownScanData, KeepsTagBodyAndVersionThroughSaveAndLoad)
{
    // The body holds a zero byte and 0xFF, so it must be kept as raw bytes, not as text.
    const std::string body = Bytes({0, 1, 2, 0xFF}) + "future scan";
    const std::string stored = Envelope("HoloSD", body);
    std::string_view in = stored;
    // The version handed to the reader, 13, is what the placeholder records as its version.
    const auto read = qel::DeserializeScanData(in, qel::SerializeInfo{nullptr, 13});
    // The whole envelope was consumed, body included.
    EXPECT_TRUE(in.empty());
    auto* unknown = dynamic_cast<qel::UnknownScanData*>(read.get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetUnknownTag(), "HoloSD");
    EXPECT_EQ(unknown->GetUnknownData(), body);
    EXPECT_EQ(unknown->GetUnknownVersion(), 13);
    EXPECT_TRUE(unknown->IsEmpty());
    EXPECT_EQ(unknown->ExportCSV(), "");
    // A one-record table with a 3 dB entry; the placeholder has no levels to correct and reports
    // false.
    const auto table = qel::CompensationTable::Load(CorFile(1, 1, 1).Record(1e6, {3.0f}).Bytes());
    EXPECT_FALSE(unknown->ApplyCompensation(table));

    // Saved under its own tag, wrapping the kept tag, body and version.
    std::string saved;
    qel::SerializeObject(saved, read.get());
    // The kept tag and body are wrapped again under "HoloSD", and the version 13 follows them as a
    // 32-bit value.
    const std::string wrapped = Envelope("HoloSD", body) + Le<std::int32_t>(13);
    EXPECT_EQ(saved, Envelope("UnknownScanData", wrapped));

    // Read back in a newer file, it is the same placeholder, version kept.
    std::string_view again = saved;
    // Read at the newest version, yet the version stays 13: the one stored in the placeholder wins
    // over the file's.
    const auto reread = qel::DeserializeScanData(again, qel::SerializeInfo{nullptr, kNewestVersion});
    const auto& placeholder = dynamic_cast<const qel::UnknownScanData&>(*reread);
    EXPECT_EQ(placeholder.GetUnknownTag(), "HoloSD");
    EXPECT_EQ(placeholder.GetUnknownData(), body);
    EXPECT_EQ(placeholder.GetUnknownVersion(), 13);
    std::string resaved;
    qel::SerializeObject(resaved, reread.get());
    // Saving again gives exactly the same bytes, so repeated save and load cycles do not drift.
    EXPECT_EQ(resaved, saved);

    // Clone carries all three kept values, unlike identity and texts for the other classes.
    const auto clone = reread->Clone();
    const auto& cloned = dynamic_cast<const qel::UnknownScanData&>(*clone);
    EXPECT_EQ(cloned.GetUnknownTag(), "HoloSD");
    EXPECT_EQ(cloned.GetUnknownData(), body);
    EXPECT_EQ(cloned.GetUnknownVersion(), 13);
}

TEST(UnknownScanData, ShortPlaceholderBodyFailsAsAShortRead)
{
    // Without the trailing version the inner data ends early, and reading fails with
    // kDeserializationError rather than yielding a placeholder.
    const std::string wrapped = Envelope("HoloSD", "abc"); // version missing
    std::string stored = Envelope("UnknownScanData", wrapped);
    std::string_view in = stored;
    EXPECT_EQ(ErrorOf([&] { qel::DeserializeScanData(in, qel::SerializeInfo{nullptr, kNewestVersion}); }),
              kDeserializationError);
}

TEST(DeserializeScanData, ReadsEachClassAndRefusesOtherFamilies)
{
    for (const char* tag : {"SpatialSD", "SpectralSD", "CombinedSD"}) {
        SCOPED_TRACE(tag);
        // The registry prototype for each tag is serialized, read back, and must come back under
        // the same tag with the input fully consumed.
        const auto* prototype = qel::SerializableRegistry::Instance().Find(tag);
        ASSERT_NE(prototype, nullptr);
        std::string stored;
        qel::SerializeObject(stored, prototype);
        std::string_view in = stored;
        const auto read = qel::DeserializeScanData(in, qel::SerializeInfo{nullptr, kNewestVersion});
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetTypeTag(), tag);
        EXPECT_TRUE(in.empty());
    }
    // Analyzer parameters are no scan data.
    qel::UnknownAnalyzerParameters other;
    std::string stored;
    qel::SerializeObject(stored, &other);
    std::string_view in = stored;
    EXPECT_EQ(qel::DeserializeScanData(in, qel::SerializeInfo{nullptr, kNewestVersion}), nullptr);
    // A null object.
    const std::string null(8, '\0');
    std::string_view none = null;
    EXPECT_EQ(qel::DeserializeScanData(none, qel::SerializeInfo{nullptr, kNewestVersion}), nullptr);
}

} // namespace
