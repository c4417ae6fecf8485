#include "App/Node/Node.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Base/Serialization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <string>
#include <vector>

namespace {

// Every prototype registers itself during static initialisation, which the
// linker silently drops when an object file is not linked whole. This list
// grows with every class that stores itself in the project file.
TEST(SerializableRegistry, EveryTagOfTheProgramIsRegistered)
{
    const std::vector<std::string> expected = {
        "UnknownSerializable",
        "UnknownOverlay",
        "GerbOv",
        "ImageOv",
        "UnknownAnalyzerParameters",
        "UnknownScannerParameters",
        "UnknownScannerState",
        "UnknownScanData",
        "SpatialSD",
        "SpectralSD",
        "CombinedSD",
        "DobotMagSP",
        "DobotMagSS",
        "DobotMagE6SP",
        "DobotMagE6S",
        "TN1SP",
        "TN1SS",
        "TN2SP",
        "TN2SS",
        "LiveSP",
        "LiveSS",
        "NullSP",
        "NullSS",
        "NullAP",
        "BBAP",
        "SignalHoundSAAP",
        "TektronixRSA",
        "CombinedDV",
        "CompDV",
        "SpatialDV",
        "SpectralDV",
        "UnknownDataViewOptions",
    };
    const auto& registry = qel::SerializableRegistry::Instance();
    for (const auto& tag : expected) {
        SCOPED_TRACE(tag);
        const qel::ISerializable* prototype = registry.Find(tag);
        ASSERT_NE(prototype, nullptr);
        EXPECT_EQ(prototype->GetTypeTag(), tag);
        // A clone of the prototype is what reading starts from.
        EXPECT_EQ(prototype->Clone()->GetTypeTag(), tag);
    }
    const auto tags = registry.GetTags();
    for (const auto& tag : expected)
        EXPECT_EQ(std::count(tags.begin(), tags.end(), tag), 1) << tag;
    // The base of the analyzer parameters has a tag but no prototype.
    EXPECT_EQ(registry.Find("AnalyzerParameters"), nullptr);
}

// Node types have a registry of their own, filled the same way.
TEST(NodeRegistry, EveryNodeTypeOfTheProgramIsRegistered)
{
    const auto& registry = qel::NodeRegistry();
    for (const char* tag :
         {"RootNode", "ReportGen", "ComparisonNode", "Spatial", "Spectral", "CombinedNode", "UnknownNode"}) {
        SCOPED_TRACE(tag);
        const auto found = registry.find(tag);
        ASSERT_NE(found, registry.end());
        EXPECT_EQ(found->second->GetTypeTag(), tag);
        EXPECT_EQ(found->second->Clone({})->GetTypeTag(), tag);
    }
}

// A body of the format this build writes is read to its last byte (bytes
// left over are refused as damage), so every registered class must read
// all that it writes: fresh, and once more after a round trip.
TEST(SerializableRegistry, EveryClassReadsItsOwnBodyToTheEnd)
{
    const auto& registry = qel::SerializableRegistry::Instance();
    std::vector<std::shared_ptr<qel::Overlay>> overlays;
    const qel::SerializeInfo info{&overlays, qel::fileversion::kProjectFormatVersion};
    std::size_t checked = 0;
    std::vector<std::string> unreadable;
    for (const std::string& tag : registry.GetTags()) {
        SCOPED_TRACE(tag);
        const qel::ISerializable* prototype = registry.Find(tag);
        ASSERT_NE(prototype, nullptr);
        const std::string body = prototype->Serialize();
        std::unique_ptr<qel::ISerializable> read = prototype->Clone();
        std::string_view rest(body);
        try {
            read->Deserialize(rest, info);
        } catch (const qel::Error&) {
            // A class whose empty prototype stores nothing it can read back.
            unreadable.push_back(tag);
            continue;
        }
        EXPECT_TRUE(rest.empty()) << rest.size() << " bytes left of " << body.size();
        EXPECT_EQ(read->Serialize(), body);
        // The same through the typed-object reader, which checks it.
        std::string stored;
        qel::SerializeObject(stored, prototype);
        std::string_view in(stored);
        EXPECT_NO_THROW(qel::DeserializeObject(in, info));
        ++checked;
    }
    EXPECT_GE(checked, 31u);
    // An image overlay without a picture: its body is the one picture string.
    EXPECT_EQ(unreadable, std::vector<std::string>{"ImageOv"});
}

TEST(NodeRegistry, EveryNodeTypeReadsItsOwnBodyToTheEnd)
{
    std::vector<std::shared_ptr<qel::Overlay>> overlays;
    const qel::SerializeInfo info{&overlays, qel::fileversion::kProjectFormatVersion};
    for (const auto& [tag, prototype] : qel::NodeRegistry()) {
        SCOPED_TRACE(tag);
        const std::string body = prototype->Serialize();
        const std::shared_ptr<qel::Node> read = qel::CreateNode(tag, body, info);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Serialize(), body);
        // One byte more is refused.
        EXPECT_THROW(qel::CreateNode(tag, body + 'x', info), qel::Error);
    }
    EXPECT_GE(qel::NodeRegistry().size(), 7u);
}

} // namespace
