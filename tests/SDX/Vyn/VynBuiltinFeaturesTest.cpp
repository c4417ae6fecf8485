/*
 * Checks the catalogue that qel::GetBuiltinFeatures returns and the JSON file that
 * qel::WriteBuiltinFeatures writes from it. The in-memory tests pin the catalogue's size, its
 * first and last entries, the order of its Mode candidates, its one group of two entries and a few
 * values that carry units. The file tests dump the catalogue and parse it back. Each entry must
 * survive from_json and to_json unchanged and match the in-memory feature field by field, except
 * for group, which is never written. The fixture gives each file test its own temporary folder and
 * removes it afterwards.
 */
#include "SDX/Vyn/VynBuiltinFeatures.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using qel::VynFeature;
using qel::VynFeatureType;
using Json = nlohmann::ordered_json;

TEST(VynBuiltinFeatures, HoldsTheWholeListBeginningWithTheErrorProvokingTest)
{
    const std::vector<VynFeature>& list = qel::GetBuiltinFeatures();
    // The size is asserted before anything else because later tests reach entries by fixed index.
    // A change in the catalogue's length shifts those indexes.
    ASSERT_EQ(list.size(), 44u);
    EXPECT_EQ(list.front().label, "(test)");
    EXPECT_EQ(list.front().command, "AAAAAAA");
    EXPECT_EQ(list.front().type, VynFeatureType::DiscoveryOnly);
    EXPECT_EQ(list.back().label, "Sweep Time");
    // Bit 0 of modes must be set on every entry. The label is streamed into the failure message so
    // that a miss names the entry.
    for (const VynFeature& feature : list)
        EXPECT_TRUE(feature.modes & 1u) << feature.label;
}

TEST(VynBuiltinFeatures, ModeCandidatesKeepTheirOrderAndQuotes)
{
    std::vector<std::string> modes;
    for (const VynFeature& feature : qel::GetBuiltinFeatures())
        if (feature.type == VynFeatureType::Mode) {
            EXPECT_EQ(feature.label, "Mode");
            EXPECT_EQ(feature.modes, 1u);
            modes.push_back(feature.command);
        }
    // The vectors are compared element by element, so catalogue order matters. The escaped quotes
    // put literal double quotes in the command, which makes INST "SA" a separate candidate from
    // INST SA.
    const std::vector<std::string> expected = {"INST SA",   "INST SAN",   "INST \"SA\"",  "INST SPA",
                                               "INST GPSA", "INST SPECT", "INST:SEL SWP"};
    EXPECT_EQ(modes, expected);
}

TEST(VynBuiltinFeatures, SweepTimeCandidatesShareOneGroupUnderDifferentLabels)
{
    std::vector<const VynFeature*> grouped;
    for (const VynFeature& feature : qel::GetBuiltinFeatures())
        if (!feature.group.empty())
            grouped.push_back(&feature);
    // Exactly two entries have a non-empty group. In catalogue order the millisecond variant comes
    // first, and its label differs from the group name it shares with the second.
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0]->group, "Sweep Time");
    EXPECT_EQ(grouped[1]->group, "Sweep Time");
    EXPECT_EQ(grouped[0]->label, "Sweep Time (ms)");
    EXPECT_EQ(grouped[1]->label, "Sweep Time");
    EXPECT_EQ(grouped[0]->variable_auto_name, "SweepTimeMS_Auto");
    EXPECT_EQ(grouped[1]->default_index, qel::kVynIndexAuto);
}

TEST(VynBuiltinFeatures, CatalogueValuesCarryTheirUnits)
{
    const std::vector<VynFeature>& list = qel::GetBuiltinFeatures();
    ASSERT_EQ(list.size(), 44u);
    // Frequency Center (30) and RBW (31) in hertz, Reference Level (34) in dBm.
    ASSERT_EQ(list[29].values.size(), 1u);
    EXPECT_EQ(list[29].values[0], qel::VynValue(qel::Frequency(700e6)));
    ASSERT_EQ(list[30].values.size(), 4u);
    EXPECT_EQ(list[30].values[1], qel::VynValue(qel::Frequency(120e3)));
    ASSERT_EQ(list[33].values.size(), 6u);
    EXPECT_EQ(list[33].values[0], qel::VynValue(qel::DecibelMilliwatts(-30.0f)));
    // Entry index 26 keeps the unset marker instead of pointing at one of its values.
    EXPECT_EQ(list[26].default_index, qel::kVynIndexUnset);
    EXPECT_EQ(list[12].variable_name, "ContinuousSweep");
}

class VynBuiltinFeaturesFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random seed and the current test's name are joined into the folder name, so two
        // tests or two runs never share a folder. TearDown removes the folder even after a failed
        // assertion.
        folder_ = std::filesystem::temp_directory_path() /
                  ("vyn-catalogue-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(VynBuiltinFeaturesFile, DumpReadsBackAsTheSameFeaturesWithoutGroups)
{
    const std::string path = (folder_ / "known_features.json").string();
    qel::WriteBuiltinFeatures(path);
    const std::string text = qel::fs::ReadFile(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(0, 7), "[\n    {"); // four blanks of indent

    const Json array = Json::parse(text);
    const std::vector<VynFeature>& list = qel::GetBuiltinFeatures();
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Every entry is written with modes as the string "all" and with no group key. That is why
        // the two grouped Sweep Time entries come back with an empty group.
        EXPECT_EQ(array[i].value("modes", std::string()), "all") << i;
        EXPECT_FALSE(array[i].contains("group")) << i;
        VynFeature reloaded;
        qel::from_json(array[i], reloaded);
        EXPECT_TRUE(reloaded.group.empty());
        EXPECT_TRUE(reloaded.modes & 1u);
        // Everything the feature-set form keeps comes back unchanged.
        Json again;
        // Writing the reloaded feature must give back the very object that was read. This shows
        // that from_json and to_json are inverses on the dumped form.
        qel::to_json(again, reloaded);
        EXPECT_EQ(again, array[i]) << i;
        EXPECT_EQ(reloaded.label, list[i].label);
        EXPECT_EQ(reloaded.command, list[i].command);
        EXPECT_EQ(reloaded.values, list[i].values) << i;
        EXPECT_EQ(reloaded.variable_name, list[i].variable_name);
        EXPECT_EQ(reloaded.default_index, list[i].default_index);
        EXPECT_EQ(reloaded.reset_index, list[i].reset_index);
        EXPECT_EQ(reloaded.set_behavior, list[i].set_behavior);
        EXPECT_EQ(reloaded.type, list[i].type);
    }
}

TEST_F(VynBuiltinFeaturesFile, UnwritableTargetThrowsAndKeepsNothingBehind)
{
    // The parent folder does not exist, so the write must fail with qel::Error. The exists check
    // then asserts that no partial file is left at the target.
    const std::filesystem::path missing = folder_ / "no-such-folder" / "known_features.json";
    EXPECT_THROW(qel::WriteBuiltinFeatures(missing.string()), qel::Error);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
