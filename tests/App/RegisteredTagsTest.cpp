#include "App/Node/Node.hpp"
#include "SDX/Base/Serialization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
