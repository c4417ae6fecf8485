/*
 * Tests how a placed overlay reference and an overlay object go to bytes and back. A reference is
 * a little-endian int32 id, then seven floats of placement only when the id is not -1. Reading
 * resolves the id against the overlay list in SerializeInfo, or stands in a MissingOverlay. An
 * overlay of an unregistered kind loads as an UnknownOverlay that keeps its tag, body and version,
 * and is written back unchanged. OverlayWithId fills those lists, and kPlacement with
 * PlacementBytes gives one placement and its expected 28 bytes.
 */
#include "App/Overlay/Overlay.hpp"

#include "SDX/Base/ByteFixtures.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace sondrake::test;

// An UnknownOverlay numbered by hand, so that lists of overlays with chosen ids can be built
// without OpenGL or a real overlay kind.
std::shared_ptr<qel::Overlay> OverlayWithId(std::int32_t id)
{
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    overlay->SetId(id);
    return overlay;
}

// Seven floats: two groups of three, then a last value close to π/2. The seventh is written
// exactly as 1.5707964f, so that PlacementBytes and equality compare the same float.
const qel::OverlayPlacement kPlacement{{0.01f, -0.02f, 0.0f}, {0.1f, -0.05f, 0.0f}, 1.5707964f};

std::string PlacementBytes()
{
    // Field order matters: a reference is these 28 bytes after its 4-byte id, 32 in all.
    return Le<float>(0.01f) + Le<float>(-0.02f) + Le<float>(0.0f) + Le<float>(0.1f) + Le<float>(-0.05f) + Le<float>(0.0f) + Le<float>(1.5707964f);
}

TEST(OverlayReference, NoOverlayIsFourBytesAndLeavesTheHolderAlone)
{
    std::string out;
    // With no overlay only the id -1 is written, as 0xFF 0xFF 0xFF 0xFF. The placement is dropped.
    qel::SerializeOverlayReference(out, nullptr, kPlacement);
    EXPECT_EQ(out, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));

    // An overlay the project has not numbered yet writes the same.
    out.clear();
    qel::SerializeOverlayReference(out, std::make_shared<qel::UnknownOverlay>(), kPlacement);
    EXPECT_EQ(out, Bytes({0xFF, 0xFF, 0xFF, 0xFF}));

    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {OverlayWithId(-1)};
    const auto held = OverlayWithId(3);
    std::shared_ptr<qel::Overlay> overlay = held;
    qel::OverlayPlacement placement = kPlacement;
    const std::string file = out + "next";
    std::string_view in = file;
    // The list holds an overlay whose id is -1, yet the holder keeps its old overlay. So -1 is
    // never looked up, and reading stops after the 4 id bytes.
    qel::DeserializeOverlayReference(in, qel::SerializeInfo{&overlays, 10}, overlay, placement);
    EXPECT_EQ(in, "next");
    EXPECT_EQ(overlay, held);
    EXPECT_EQ(placement, kPlacement);
}

TEST(OverlayReference, IdAndSevenPlacementValues)
{
    const auto second = OverlayWithId(5);
    // Two entries share id 5. The lookup must take the first match, the element at index 1, not
    // the later duplicate.
    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {OverlayWithId(4), second, OverlayWithId(5)};

    std::string out;
    qel::SerializeOverlayReference(out, second, kPlacement);
    EXPECT_EQ(out, Bytes({5, 0, 0, 0}) + PlacementBytes());
    ASSERT_EQ(out.size(), 32u);

    std::shared_ptr<qel::Overlay> overlay;
    qel::OverlayPlacement placement;
    std::string_view in = out;
    qel::DeserializeOverlayReference(in, qel::SerializeInfo{&overlays, 10}, overlay, placement);
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(overlay, second); // the first overlay with that id
    EXPECT_EQ(placement, kPlacement);
}

TEST(OverlayReference, AnIdThatNamesNoOverlayIsKeptWithItsPlacement)
{
    // The overlay's entry or the reference's id damaged: the reference stands
    // for an overlay of that id, keeps its placement and writes both back.
    const std::string file = Bytes({9, 0, 0, 0}) + PlacementBytes();
    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {OverlayWithId(4)};
    // The same outcome is checked with a list that lacks id 9 and with no list at all (nullptr).
    for (const auto* list : {&overlays, static_cast<decltype(&overlays)>(nullptr)}) {
        std::shared_ptr<qel::Overlay> overlay = OverlayWithId(8);
        qel::OverlayPlacement placement;
        std::string_view in = file;
        // The holder starts with an overlay of id 8 that must be replaced, not kept, when id 9
        // cannot be resolved.
        qel::DeserializeOverlayReference(in, qel::SerializeInfo{list, 10}, overlay, placement);
        EXPECT_TRUE(in.empty()); // all 32 bytes
        ASSERT_NE(dynamic_cast<const qel::MissingOverlay*>(overlay.get()), nullptr);
        EXPECT_EQ(overlay->GetId(), 9);
        EXPECT_EQ(placement, kPlacement);
        std::string out;
        // Writing the MissingOverlay gives back the original 32 bytes. A damaged id therefore
        // survives a save unchanged.
        qel::SerializeOverlayReference(out, overlay, placement);
        EXPECT_EQ(out, file);
    }
}

TEST(OverlayReference, TruncatedReferenceFailsAndChangesNothing)
{
    const std::string file = Bytes({4, 0, 0, 0}) + PlacementBytes();
    const std::vector<std::shared_ptr<qel::Overlay>> overlays = {OverlayWithId(4)};
    // Every prefix from 0 to 31 bytes is tried, so a cut inside the id and a cut inside any of the
    // seven floats both fail.
    for (std::size_t size = 0; size < file.size(); ++size) {
        SCOPED_TRACE(size);
        std::shared_ptr<qel::Overlay> overlay;
        qel::OverlayPlacement placement;
        std::string_view in(file.data(), size);
        EXPECT_EQ(ErrorOf([&] { qel::DeserializeOverlayReference(in, qel::SerializeInfo{&overlays, 10}, overlay, placement); }), kDeserializationError);
        EXPECT_EQ(overlay, nullptr);
        // The outputs stay default after the throw. Both id and placement must be fully read
        // before either output is assigned.
        EXPECT_EQ(placement, qel::OverlayPlacement{});
    }
}

TEST(DeserializeOverlay, UnregisteredKindsKeepTheirBytesThroughSaveAndLoad)
{
    // Overlay kinds this build does not read (here "X", and kinds a later
    // build may add beside the Gerber and image overlays) load as
    // UnknownOverlay.
    const std::string gerber = "G04 board*\nM02*\n";
    std::string gerberBody;
    qel::SerializeValue(gerberBody, static_cast<std::uint64_t>(gerber.size()));
    gerberBody += gerber;
    struct Case {
        std::string tag;
        std::string body;
    };
    // One tag with no registered class at all, and two tags that are not registered in this build.
    // Their bodies are opaque bytes.
    for (const Case& c : {Case{"X", Bytes({0xB0, 0x00, 0xB1})}, Case{"GerbOvV2", gerberBody},
                          Case{"ImageOvV2", Envelope("", "\xFF\xD8\xFF\xD9"s).substr(4)}}) {
        SCOPED_TRACE(c.tag);
        const std::string file = Envelope(c.tag, c.body);
        std::string_view in = file;
        auto overlay = qel::DeserializeOverlay(in, qel::SerializeInfo{nullptr, 11});
        ASSERT_NE(overlay, nullptr);
        EXPECT_TRUE(in.empty());
        auto* unknown = dynamic_cast<qel::UnknownOverlay*>(overlay.get());
        ASSERT_NE(unknown, nullptr);
        // A loaded placeholder is unnumbered (-1) until the project gives it an id.
        EXPECT_EQ(unknown->GetId(), -1);
        EXPECT_EQ(unknown->GetUnknownTag(), c.tag);
        EXPECT_EQ(unknown->GetUnknownData(), c.body);
        EXPECT_EQ(unknown->GetUnknownVersion(), 11);
        EXPECT_EQ(unknown->GetSize(), (qel::Vector<float, 2>{0.0f, 0.0f}));

        // Written back under its own tag, wrapping tag, body and version.
        std::string saved;
        qel::SerializeObject(saved, overlay.get());
        std::string wrapped;
        qel::SerializeString(wrapped, c.tag);
        qel::SerializeString(wrapped, c.body);
        wrapped += Bytes({11, 0, 0, 0});
        EXPECT_EQ(saved, Envelope("UnknownOverlay", wrapped));

        // Read back from a newer file: the same placeholder, the same bytes.
        std::string_view again = saved;
        auto reread = qel::DeserializeOverlay(again, qel::SerializeInfo{nullptr, 12});
        const auto& unknownAgain = dynamic_cast<const qel::UnknownOverlay&>(*reread);
        EXPECT_EQ(unknownAgain.GetUnknownTag(), c.tag);
        EXPECT_EQ(unknownAgain.GetUnknownData(), c.body);
        EXPECT_EQ(unknownAgain.GetUnknownVersion(), 11);
        std::string resaved;
        qel::SerializeObject(resaved, reread.get());
        EXPECT_EQ(resaved, saved);
    }
}

TEST(DeserializeOverlay, TheExampleFromTheFileFormat)
{
    // An overlay of kind "X" with body B read at version v is written back
    // as: uint32 1, "X", uint32 length of B, B, int32 v.
    const std::string file = Envelope("X", "B");
    std::string_view in = file;
    const auto overlay = qel::DeserializeOverlay(in, qel::SerializeInfo{nullptr, 7});
    // The bytes are uint32 1, 'X', uint32 1, 'B', then int32 7, all little-endian.
    EXPECT_EQ(overlay->Serialize(), Bytes({1, 0, 0, 0, 'X', 1, 0, 0, 0, 'B', 7, 0, 0, 0}));
}

TEST(DeserializeOverlay, NullAndForeignObjectsGiveNull)
{
    // Eight zero bytes read as a null overlay and are all consumed.
    const std::string null(8, '\0');
    std::string_view in = null;
    EXPECT_EQ(qel::DeserializeOverlay(in, {}), nullptr);
    EXPECT_TRUE(in.empty());

    // Registered classes of other families.
    qel::UnknownSerializable wrapped;
    wrapped.SetUnknownTag("FutureSS");
    for (const std::string& file : {Envelope("UnknownAnalyzerParameters", wrapped.Serialize()),
                                    Envelope("UnknownScannerState", wrapped.Serialize())}) {
        std::string_view foreign = file;
        // Objects of other registered families give nullptr, but their bytes are still consumed,
        // so reading can go on after them.
        EXPECT_EQ(qel::DeserializeOverlay(foreign, qel::SerializeInfo{nullptr, 10}), nullptr);
        EXPECT_TRUE(foreign.empty());
    }
}

TEST(Overlay, CloneKeepsIdAndKeptBytes)
{
    qel::UnknownOverlay overlay;
    overlay.SetId(12);
    overlay.SetUnknownTag("GerbOv");
    overlay.SetUnknownData("body");
    overlay.SetUnknownVersion(10);
    const std::unique_ptr<qel::Overlay> clone = overlay.Clone();
    EXPECT_EQ(clone->GetId(), 12);
    // The clone's type tag stays "UnknownOverlay", while the kept tag "GerbOv" only travels inside
    // the serialized body.
    EXPECT_EQ(clone->GetTypeTag(), "UnknownOverlay");
    EXPECT_EQ(clone->Serialize(), overlay.Serialize());
}

} // namespace
