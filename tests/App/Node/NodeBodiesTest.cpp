/*
 * Tests for node bodies. They check that the scan, root, report-generator and comparison nodes
 * write exact byte layouts built from the fixture helpers. They read those layouts back through
 * Deserialize, using a SerializeInfo that carries an optional overlay list and the file version,
 * and check that short or inconsistent bodies are refused with the expected error. Other tests
 * cover result ids that come from the Project counter, what Clone keeps and resets, device lookup
 * through the global registry, and how SetScanner copies settings from an ancestor or a root
 * default. Registry state is shared between tests, so SetScannerTest unregisters every device it
 * added in TearDown.
 */
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Project.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/App/Task/Task.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"

#include "SDX/Base/ByteFixtures.hpp"
#include "fakes/IdleScanner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using sondrake::test::Bytes;
using sondrake::test::Envelope;
using sondrake::test::ErrorOf;
using sondrake::test::kDeserializationError;
using sondrake::test::Le;

// File version used by default for reads. RootNode tests pass 10 and 11 explicitly because its
// body depends on the version.
constexpr int kCurrentVersion = 15;
// Eight zero bytes is what the bodies below hold where a parameters or options object is absent.
// Examples are the scan body without parameters and the comparison whose options were dropped.
const std::string kNullObject(8, '\0');
// Written where a scan node has no board overlay. With an overlay, this slot holds the overlay id
// followed by the placement, which makes the body 28 bytes longer.
const std::string kNoOverlay = Le<std::int32_t>(-1);

std::string Str(std::string_view text)
{
    // Count-prefixed string: the byte count as a uint32 through Le, then the raw characters with
    // no terminator. "dobot" becomes the count 5 followed by five bytes.
    return Le(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

std::string Placement(const qel::OverlayPlacement& p)
{
    // Field order matches what the scan node writes after the overlay id: the three position
    // components, then the three size components, then rotation.
    std::string out;
    for (const float v : p.position.v)
        out += Le(v);
    for (const float v : p.size.v)
        out += Le(v);
    return out + Le(p.rotation);
}

// Deserializes a complete body and then requires the view to be empty. A reader that stops early,
// or a body with extra bytes, fails here even if every field looked right.
template <typename T>
void ReadWhole(T& node, std::string_view body, int version = kCurrentVersion,
               const std::vector<std::shared_ptr<qel::Overlay>>* overlays = nullptr)
{
    std::string_view in = body;
    // Deserialize consumes bytes from the front of the view it is given, so whatever remains in
    // `in` afterwards is unread. The RootNode version test relies on this. `overlays` may be null
    // when the body has no overlay id to resolve.
    node.Deserialize(in, qel::SerializeInfo{overlays, version});
    EXPECT_TRUE(in.empty()) << in.size() << " bytes left";
}

// Entries.

TEST(TaskNode, EntriesTakeProjectWideIdsInOrder)
{
    // Nodes built under the project's root reach the project's result counter through their
    // parent. That counter starts at 1.
    qel::Project project;
    auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    const auto first = node->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    const auto options = std::make_shared<qel::SpatialDataViewOptions>();
    const auto second = node->AddEntry(std::make_shared<qel::SpectralScanData>(), options);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Peeking reports the next id without taking it, so two entries leave the counter at 3.
    EXPECT_EQ(project.PeekScanDataEntryId(), 3u);
    std::vector<std::uint64_t> walked;
    // The entries map iterates in ascending id order, which the sequence {1, 2} confirms.
    for (const auto& [id, entry] : node->GetEntriesMap())
        walked.push_back(id);
    EXPECT_EQ(walked, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(node->GetEntry(1)->options, nullptr);
    EXPECT_EQ(node->GetEntry(2)->options, options);
    EXPECT_NE(node->GetScanData(2), nullptr);
    // Unknown ids return null from both lookups instead of throwing.
    EXPECT_EQ(node->GetEntry(3), nullptr);
    EXPECT_EQ(node->GetScanData(3), nullptr);

    // Removing an absent id reports false and leaves the map untouched. Removing a present one
    // reports true and shrinks the map by one.
    EXPECT_FALSE(node->RemoveEntry(9));
    EXPECT_EQ(node->GetEntriesMap().size(), 2u);
    EXPECT_TRUE(node->RemoveEntry(1));
    EXPECT_EQ(node->GetEntriesMap().size(), 1u);

    // Outside a project there is no counter to number results.
    qel::SpatialNode detached;
    EXPECT_THROW(detached.AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), qel::Error);
}

// Scan-node body.

TEST(ScanNode, BodyWithoutParametersIsByteExact)
{
    qel::SpectralNode node;
    node.ScannerKey = "dobot";
    node.AnalyzerKey = "SignalHound 1234";
    // Body order: scanner key, a single byte (0 here), scanner parameters, overlay slot, analyzer
    // key, analyzer parameters. Absent parameters are written as the null object.
    const std::string expected = Str("dobot") + Bytes({0}) + kNullObject + kNoOverlay +
                                 Str("SignalHound 1234") + kNullObject;
    EXPECT_EQ(node.Serialize(), expected);

    qel::SpectralNode back;
    ReadWhole(back, expected);
    EXPECT_EQ(back.ScannerKey, "dobot");
    EXPECT_EQ(back.AnalyzerKey, "SignalHound 1234");
    EXPECT_EQ(back.GetScannerParameters(), nullptr);
    EXPECT_EQ(back.GetAnalyzerParameters(), nullptr);
    // Run options are not stored.
    EXPECT_EQ(back.PeaksToMark, 1u);
}

TEST(ScanNode, KeysAreCutAt2048BytesAndTheOverlayBlockIsOptional)
{
    // Both keys are over the limit: 3000 and 2049 bytes. After a write and a read, each comes back
    // as exactly 2048 bytes of its first character.
    qel::SpatialNode node;
    node.ScannerKey = std::string(3000, 's');
    node.AnalyzerKey = std::string(2049, 'a');
    const std::string body = node.Serialize();
    qel::SpatialNode back;
    ReadWhole(back, body);
    EXPECT_EQ(back.ScannerKey, std::string(2048, 's'));
    EXPECT_EQ(back.AnalyzerKey, std::string(2048, 'a'));

    auto overlay = std::make_shared<qel::UnknownOverlay>();
    // The overlay gets id 3, but it sits at index 0 of the list. Serialize is given no list, so
    // the 3 found in the body below is the overlay's id, and reading maps it back through the
    // list.
    overlay->SetId(3);
    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {overlay};
    node.BoardOverlay = overlay;
    node.Placement.position = {{0.01f, 0.02f, 0.0f}};
    node.Placement.size = {{0.1f, -0.1f, 0.0f}};
    node.Placement.rotation = 3.0f;
    const std::string withOverlay = node.Serialize();
    // The id replaces the four-byte no-overlay marker and the placement follows it. This grows the
    // body by 28 bytes.
    EXPECT_EQ(withOverlay.size(), body.size() + 28);
    const std::string field4 = Le<std::int32_t>(3) + Placement(node.Placement);
    EXPECT_NE(withOverlay.find(field4), std::string::npos);
    qel::SpatialNode resolved;
    // Without the overlay list there would be nothing to resolve id 3 against.
    ReadWhole(resolved, withOverlay, kCurrentVersion, &overlays);
    EXPECT_EQ(resolved.BoardOverlay, overlay);
    EXPECT_EQ(resolved.Placement, node.Placement);
}

TEST(ScanNode, ParametersKindsAndShortBodies)
{
    qel::CombinedNode node;
    node.ScannerKey = "cam";
    // 7 is not a named kind. It must survive the round trip unchanged instead of being clamped.
    node.Kind = static_cast<qel::ScannerKind>(7);
    qel::TarnelV2Parameters adapter;
    adapter.SetCellEnabled(3, 4, true);
    node.SetScannerParameters(&adapter);
    qel::UnknownAnalyzerParameters analyzer;
    // An unrecognised analyzer parameters object keeps its tag, raw bytes and version. That is why
    // rewriting the read node must reproduce the body byte for byte.
    analyzer.SetUnknownTag("FutureAP");
    analyzer.SetUnknownData(Bytes({9, 9}));
    analyzer.SetUnknownVersion(14);
    node.SetAnalyzerParameters(&analyzer);
    const std::string body = node.Serialize();

    qel::CombinedNode back;
    ReadWhole(back, body);
    // A kind other than 0 and 1 stays as read.
    EXPECT_EQ(static_cast<int>(back.Kind), 7);
    ASSERT_NE(back.GetScannerParameters(), nullptr);
    EXPECT_EQ(back.GetScannerParameters()->GetTypeTag(), "TN2SP");
    const auto* readAdapter = dynamic_cast<const qel::TarnelV2Parameters*>(back.GetScannerParameters());
    ASSERT_NE(readAdapter, nullptr);
    EXPECT_TRUE(readAdapter->IsCellEnabled(3, 4));
    const auto* kept = dynamic_cast<const qel::UnknownAnalyzerParameters*>(back.GetAnalyzerParameters());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetUnknownTag(), "FutureAP");
    EXPECT_EQ(back.Serialize(), body);

    // Every shorter body fails with the reading rules' error.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        qel::CombinedNode partial;
        std::string_view in(body.data(), cut);
        EXPECT_EQ(ErrorOf([&] { partial.Deserialize(in, qel::SerializeInfo{nullptr, kCurrentVersion}); }),
                  kDeserializationError)
            << cut;
    }

    // Parameters of another family leave the node without any.
    const std::string foreign = Str("x") + Bytes({0}) + Envelope("SpatialDV", qel::SpatialDataViewOptions().Serialize()) + kNoOverlay + Str("y") +
                                Envelope("TN1SP", std::string(153, '\0'));
    qel::CombinedNode other;
    other.SetScannerParameters(&adapter);
    ReadWhole(other, foreign);
    EXPECT_EQ(other.GetScannerParameters(), nullptr);
    EXPECT_EQ(other.GetAnalyzerParameters(), nullptr);
}

TEST(ScanNode, CloneKeepsRunOptionsAndDropsEntries)
{
    qel::Project project;
    auto node = std::make_shared<qel::SpectralNode>(project.GetRootNode());
    node->PeaksToMark = 5;
    node->SetRepeatingBehavior(qel::RepeatingBehavior::PeakHold);
    node->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    // The clone is attached under the given parent, so it belongs to the same project. It copies
    // the run options but starts with no entries.
    const auto copy = node->Clone(project.GetRootNode());
    const auto* spectral = dynamic_cast<const qel::SpectralNode*>(copy.get());
    ASSERT_NE(spectral, nullptr);
    EXPECT_EQ(spectral->PeaksToMark, 5u);
    EXPECT_EQ(spectral->GetRepeatingBehavior(), qel::RepeatingBehavior::PeakHold);
    EXPECT_TRUE(spectral->GetEntriesMap().empty());
    EXPECT_EQ(spectral->GetProject(), &project);
}

TEST(ScanNode, RunningReachesTheDevicesOfTheRegistry)
{
    qel::Project project;
    auto node = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    node->ScannerKey = "no such scanner";
    node->AnalyzerKey = "no such analyzer";
    qel::TaskNode& asTaskNode = *node;
    // The lookup fails before anything is recorded. The error text is the user-facing message, and
    // the node still has no entries afterwards.
    EXPECT_EQ(ErrorOf([&] { asTaskNode.MakeTask(nullptr); }),
              "The selected scanner is not connected to the system. Check your connections and try again.");
    EXPECT_TRUE(node->GetEntriesMap().empty());
    EXPECT_EQ(node->GetScanner(), nullptr);

    auto scanner = std::make_shared<qel::NullScanner>(0);
    // RegisterDevice returns the registered device, or null on failure. MakeDeviceKey gives the
    // key that GetScanner looks up.
    ASSERT_NE(qel::RegisterDevice(scanner), nullptr);
    node->ScannerKey = qel::MakeDeviceKey(*scanner);
    // Looked up as a registered device whatever the node's kind.
    node->Kind = qel::ScannerKind::LiveTracking;
    EXPECT_EQ(node->GetScanner(), scanner);
    qel::UnregisterDevice(node->ScannerKey);
    // After the key is unregistered, the same node finds nothing. The lookup happens on every call
    // and is not cached on the node.
    EXPECT_EQ(node->GetScanner(), nullptr);
}

// Inheriting scanner settings.

class SetScannerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs even when a test assertion failed, so fake devices never stay in the global
        // registry for later tests.
        for (const auto& key : keys_)
            qel::UnregisterDevice(key);
    }

    // Registers a positioner of the family; answers its registry key.
    std::string Register(const std::string& serial, qel::PositionerFamily family)
    {
        const auto device = qel::RegisterDevice(std::make_shared<sondrake::test::IdleScanner>(serial, family));
        EXPECT_NE(device, nullptr);
        // An empty key is still pushed on failure, so the returned value always matches the last
        // entry of keys_.
        keys_.push_back(device ? qel::MakeDeviceKey(*device) : std::string());
        return keys_.back();
    }

    std::vector<std::string> keys_;
};

TEST_F(SetScannerTest, AnAncestorWithTheSameKeyGivesItsSettings)
{
    auto root = std::make_shared<qel::RootNode>();
    auto parent = std::make_shared<qel::SpatialNode>(root);
    parent->ScannerKey = "arm-1";
    parent->Kind = qel::ScannerKind::LiveTracking;
    qel::DobotMagicianParameters arm;
    parent->SetScannerParameters(&arm);
    parent->BoardOverlay = std::make_shared<qel::UnknownOverlay>();
    parent->Placement.rotation = 1.0f;
    // A report-generator node sits between the two scan nodes. The search walks past ancestors
    // that are not scan nodes until it finds one with the same key.
    auto middle = std::make_shared<qel::ReportGeneratorNode>(parent);
    auto node = std::make_shared<qel::SpatialNode>(middle);
    node->ScannerKey = "arm-1";

    // With a matching ancestor, SetScanner copies its parameters, kind, overlay and placement. The
    // parameters are a separate object of the same type, while the overlay is the same shared
    // object.
    EXPECT_TRUE(node->SetScanner(nullptr));
    ASSERT_NE(node->GetScannerParameters(), nullptr);
    EXPECT_NE(node->GetScannerParameters(), parent->GetScannerParameters());
    EXPECT_EQ(node->GetScannerParameters()->GetTypeTag(), "DobotMagSP");
    EXPECT_EQ(node->Kind, qel::ScannerKind::LiveTracking);
    EXPECT_EQ(node->BoardOverlay, parent->BoardOverlay);
    EXPECT_EQ(node->Placement.rotation, 1.0f);
}

TEST_F(SetScannerTest, TheRootGivesTheDefaultOfTheRegisteredModel)
{
    auto root = std::make_shared<qel::RootNode>();
    // The reference stays valid for the whole test. Later edits through root->GetScannerDefault
    // change the same default.
    auto& adapterDefault = root->GetScannerDefault(qel::RootNode::kAdapterBoardDefault);
    dynamic_cast<qel::TarnelV2Parameters&>(*adapterDefault.GetScannerParameters()).SetCellEnabled(5, 6, true);
    adapterDefault.BoardOverlay = std::make_shared<qel::UnknownOverlay>();
    adapterDefault.Placement.rotation = 2.0f;
    root->GetScannerDefault(qel::RootNode::kDobotMagicianDefault).Placement.rotation = 4.0f;
    auto other = std::make_shared<qel::SpatialNode>(root);
    other->ScannerKey = "something else";
    // The direct parent has a different key, so every SetScanner call below can only take its
    // settings from the root defaults.
    auto node = std::make_shared<qel::SpatialNode>(other);

    const std::string v1Key = Register("v1", qel::PositionerFamily::TarnelV1);
    const std::string v2Key = Register("v2", qel::PositionerFamily::TarnelV2);
    const std::string armKey = Register("arm", qel::PositionerFamily::DobotMagician);

    node->ScannerKey = v1Key;
    ASSERT_TRUE(node->SetScanner(nullptr));
    const auto* v1 = node->GetScannerParameters();
    ASSERT_NE(v1, nullptr);
    // The first generation takes the mask part of the adapter default.
    EXPECT_EQ(v1->GetTypeTag(), "TN1SP");
    EXPECT_TRUE(dynamic_cast<const qel::TarnelV1Parameters&>(*v1).IsCellEnabled(5, 6));
    EXPECT_EQ(node->BoardOverlay, adapterDefault.BoardOverlay);
    EXPECT_EQ(node->Placement.rotation, 2.0f);

    node->ScannerKey = v2Key;
    // A second-generation positioner gets TN2SP from the same adapter default, even when a node is
    // passed as the argument.
    ASSERT_TRUE(node->SetScanner(other));
    EXPECT_EQ(node->GetScannerParameters()->GetTypeTag(), "TN2SP");

    node->ScannerKey = armKey;
    ASSERT_TRUE(node->SetScanner(nullptr));
    EXPECT_EQ(node->GetScannerParameters()->GetTypeTag(), "DobotMagSP");
    // A Magician gets DobotMagSP parameters and the placement of the Magician default, so rotation
    // is 4 instead of the adapter's 2.
    EXPECT_EQ(node->Placement.rotation, 4.0f);

    // Only the two adapter generations and the Magician have a root default.
    for (const auto family : {qel::PositionerFamily::NullScanner, qel::PositionerFamily::DobotMagicianE6,
                              qel::PositionerFamily::LiveTracking, qel::PositionerFamily::Other}) {
        node->ScannerKey = Register("no default " + std::to_string(static_cast<int>(family)), family);
        // These families have no root default, so SetScanner returns false. An unregistered key
        // does the same at 314.
        EXPECT_FALSE(node->SetScanner(nullptr)) << static_cast<int>(family);
    }
    node->ScannerKey = "{Test}{not registered}";
    EXPECT_FALSE(node->SetScanner(nullptr));

    // A damaged file may leave a default of another type: nothing is
    // installed and the caller falls back to its own defaults.
    root->GetScannerDefault(qel::RootNode::kAdapterBoardDefault).TakeScannerParameters(nullptr);
    root->GetScannerDefault(qel::RootNode::kDobotMagicianDefault)
        .TakeScannerParameters(std::make_unique<qel::TarnelV1Parameters>());
    // The node's own parameters are cleared first, so the null checks below show that nothing was
    // installed instead of seeing an earlier result.
    node->TakeScannerParameters(nullptr);
    for (const auto& key : {v1Key, v2Key, armKey}) {
        node->ScannerKey = key;
        EXPECT_FALSE(node->SetScanner(nullptr)) << key;
        EXPECT_EQ(node->GetScannerParameters(), nullptr) << key;
    }
}

// Root node.

std::string DefaultRootBody()
{
    // The root body holds two defaults in a fixed order, adapter first and Magician second. Each
    // is a tagged parameters envelope followed by an overlay slot.
    return Envelope("TN2SP", qel::TarnelV2Parameters().Serialize()) + kNoOverlay +
           Envelope("DobotMagSP", qel::DobotMagicianParameters().Serialize()) + kNoOverlay;
}

TEST(RootNode, BodyPerVersion)
{
    qel::RootNode root;
    EXPECT_EQ(root.Serialize(), DefaultRootBody());

    // Version 10 and older hold the first default only.
    qel::TarnelV2Parameters edited;
    edited.SetCellEnabled(0, 0, true);
    const std::string first = Envelope("TN2SP", edited.Serialize()) + kNoOverlay;
    // The second envelope's payload is not valid parameters. Version 10 must stop before it, which
    // the leftover size at 350 proves.
    const std::string body = first + Envelope("DobotMagSP", "garbage") + kNoOverlay;
    qel::RootNode old;
    std::string_view in = body;
    old.Deserialize(in, qel::SerializeInfo{nullptr, 10});
    EXPECT_EQ(in.size(), body.size() - first.size());
    EXPECT_EQ(old.GetScannerDefault(0).GetScannerParameters()->Serialize(), edited.Serialize());
    // The unread second default keeps freshly built Magician parameters.
    EXPECT_EQ(old.GetScannerDefault(1).GetScannerParameters()->Serialize(),
              qel::DobotMagicianParameters().Serialize());

    // Version 11 reads both; unknown parameters become placeholders.
    const std::string current = first + Envelope("FutureSP", Bytes({1})) + kNoOverlay;
    qel::RootNode now;
    ReadWhole(now, current, 11);
    const auto* kept = dynamic_cast<const qel::UnknownScannerParameters*>(now.GetScannerDefault(1).GetScannerParameters());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetUnknownTag(), "FutureSP");
    // The placeholder records the file version it was read under, 11 here, along with its unknown
    // tag.
    EXPECT_EQ(kept->GetUnknownVersion(), 11);
}

TEST(RootNode, CloneInstallsFreshDefaults)
{
    qel::RootNode root;
    root.SetName("board");
    root.SetDescription("rev B");
    root.GetScannerDefault(0).BoardOverlay = std::make_shared<qel::UnknownOverlay>();
    root.GetScannerDefault(1).TakeScannerParameters(nullptr);
    // Only the name and description are copied. The edited overlay and the removed parameters do
    // not carry over, because the copy's body equals a fresh root's body.
    const auto copy = root.Clone({});
    EXPECT_EQ(copy->GetName(), "board");
    EXPECT_EQ(copy->GetDescription(), "rev B");
    EXPECT_EQ(copy->Serialize(), DefaultRootBody());
}

// Report generator.

TEST(ReportGeneratorNode, BodyAndImpossibleCounts)
{
    // Body: a count of ids followed by each id. Here the count is 2 and the ids are 7 and 9.
    const std::string body = Le<std::uint64_t>(2) + Le<std::uint64_t>(7) + Le<std::uint64_t>(9);
    qel::ReportGeneratorNode node;
    ReadWhole(node, body);
    EXPECT_EQ(node.GetEntryIds(), (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(node.Serialize(), body);

    // Each claimed count is larger than the two ids that follow can hold. 3 is just one too many,
    // while 2^61 and the maximum value are large enough to overflow a byte-size calculation. Each
    // must be refused.
    for (const std::uint64_t count : {std::uint64_t{1} << 61, std::uint64_t{3}, ~std::uint64_t{0}}) {
        qel::ReportGeneratorNode bad;
        bad.SetEntryIds({1});
        const std::string claimed = Le<std::uint64_t>(count) + Le<std::uint64_t>(7) + Le<std::uint64_t>(9);
        std::string_view in = claimed;
        EXPECT_EQ(ErrorOf([&] { bad.Deserialize(in, qel::SerializeInfo{nullptr, kCurrentVersion}); }),
                  kDeserializationError)
            << count;
        // A failed read leaves the ids set before the call, {1}, in place instead of partly
        // replacing them.
        EXPECT_EQ(bad.GetEntryIds(), std::vector<std::uint64_t>{1});
    }
}

// Comparisons.

TEST(ComparisonNode, IdsComeFromTheResultCounter)
{
    qel::Project project;
    for (int i = 0; i < 4; ++i)
        project.TakeScanDataEntryId();
    auto node = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    EXPECT_EQ(node->AddComparison(), 5u);
    EXPECT_EQ(node->AddComparison(), 6u);
    auto spatial = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    EXPECT_EQ(spatial->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), 7u);
    EXPECT_EQ(node->GetComparisonIds(), (std::vector<std::uint64_t>{5, 6}));
    EXPECT_TRUE(node->RemoveComparison(5));
    EXPECT_FALSE(node->RemoveComparison(5));
    EXPECT_EQ(node->GetComparison(5), nullptr);
    ASSERT_NE(node->GetComparison(6), nullptr);
    // A new comparison comes with its own view options, so its options are never null.
    EXPECT_NE(node->GetComparison(6)->GetViewOptions(), nullptr);

    qel::ComparisonNode detached;
    EXPECT_THROW(detached.AddComparison(), qel::Error);
}

TEST(ComparisonNode, AddingAKnownIdEmitsNothing)
{
    qel::ComparisonData data;
    int signals = 0;
    data.Changed.connect([&] { ++signals; });
    data.AddEntry(9);
    data.AddEntry(3);
    data.AddEntry(9);
    // Adding 9 a second time is not stored again and does not signal, so only two signals fire.
    // Ids come back sorted no matter what order they were added in.
    EXPECT_EQ(signals, 2);
    EXPECT_EQ(data.GetEntryIds(), (std::vector<std::uint64_t>{3, 9}));
    EXPECT_GT(data.GetTime(), 16000000000000000); // after 2020 in 100-ns ticks
}

TEST(ComparisonNode, BodyRoundTripsAndTolerantReading)
{
    qel::Project project;
    auto node = std::make_shared<qel::ComparisonNode>(project.GetRootNode());
    const auto id = node->AddComparison();
    node->GetComparison(id)->AddEntry(4);
    node->GetComparison(id)->AddEntry(2);
    node->GetComparison(id)->GetViewOptions()->CompensationTable = "probe";
    const std::string body = node->Serialize();
    const std::string options = Envelope("CompDV", node->GetComparison(id)->GetViewOptions()->Serialize());
    // Layout: number of comparisons, then for each one its id, entry count, sorted entry ids, time
    // and options envelope. Entries added as 4, 2 are written as 2, 4.
    const std::string expected = Le<std::uint64_t>(1) + Le<std::uint64_t>(id) + Le<std::uint64_t>(2) +
                                 Le<std::uint64_t>(2) + Le<std::uint64_t>(4) +
                                 Le<std::uint64_t>(static_cast<std::uint64_t>(node->GetComparison(id)->GetTime())) +
                                 options;
    EXPECT_EQ(body, expected);
    qel::ComparisonNode back;
    ReadWhole(back, body);
    ASSERT_NE(back.GetComparison(id), nullptr);
    EXPECT_EQ(back.GetComparison(id)->GetEntryIds(), (std::vector<std::uint64_t>{2, 4}));
    EXPECT_EQ(back.GetComparison(id)->GetTime(), node->GetComparison(id)->GetTime());
    EXPECT_EQ(back.GetComparison(id)->GetViewOptions()->CompensationTable, "probe");
    EXPECT_EQ(back.Serialize(), body);

    // Options that are not comparison options leave the comparison without
    // any; saved again, they are two empty strings.
    const std::string foreign = Le<std::uint64_t>(1) + Le<std::uint64_t>(8) + Le<std::uint64_t>(1) +
                                Le<std::uint64_t>(3) + Le<std::uint64_t>(6) +
                                Envelope("SpatialDV", qel::SpatialDataViewOptions().Serialize());
    qel::ComparisonNode withoutOptions;
    ReadWhole(withoutOptions, foreign);
    ASSERT_EQ(withoutOptions.GetComparisonIds(), std::vector<std::uint64_t>{8});
    EXPECT_EQ(withoutOptions.GetComparison(8)->GetEntryIds(), (std::vector<std::uint64_t>{3}));
    // Everything apart from the options is kept as read, including the raw time value 6.
    EXPECT_EQ(withoutOptions.GetComparison(8)->GetTime(), 6);
    EXPECT_EQ(withoutOptions.GetComparison(8)->GetViewOptions(), nullptr);
    EXPECT_EQ(withoutOptions.Serialize(), Le<std::uint64_t>(1) + Le<std::uint64_t>(8) + Le<std::uint64_t>(1) +
                                              Le<std::uint64_t>(3) + Le<std::uint64_t>(6) + kNullObject);

    // Every build writes each id once: a repeated one (an id that lost a bit)
    // is refused, not merged into the first record, which would lose the
    // other's time and options.
    const std::string repeated = Le<std::uint64_t>(2) +
                                 // id 8: ids {1}, time 5, unregistered options
                                 Le<std::uint64_t>(8) + Le<std::uint64_t>(1) + Le<std::uint64_t>(1) +
                                 Le<std::uint64_t>(5) + Envelope("FutureDV", "xyz") +
                                 // id 8 again: ids {3}, time 6, comparison options
                                 Le<std::uint64_t>(8) + Le<std::uint64_t>(1) + Le<std::uint64_t>(3) +
                                 Le<std::uint64_t>(6) + options;
    qel::ComparisonNode twice;
    std::string_view twiceIn = repeated;
    EXPECT_EQ(ErrorOf([&] { twice.Deserialize(twiceIn, qel::SerializeInfo{nullptr, kCurrentVersion}); }),
              "The project is corrupted.");

    // A count the body cannot hold fails before anything is allocated.
    const std::string huge = Le<std::uint64_t>(std::uint64_t{1} << 60);
    qel::ComparisonNode bad;
    std::string_view in = huge;
    EXPECT_EQ(ErrorOf([&] { bad.Deserialize(in, qel::SerializeInfo{nullptr, kCurrentVersion}); }),
              kDeserializationError);
}

} // namespace
