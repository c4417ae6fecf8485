// The feature-set store against real files in temporary folders.

#include "SDX/Visa/LogCapture.hpp"
#include "VynTestSupport.hpp"
#include "common/PageCache.hpp"
#include "common/TempDir.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

using sondrake::test::LogCapture;
using sondrake::test::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a one-feature set in which only the label varies. The tests tell stored entries apart by
// that first feature's label through LabelOf.
qel::VynFeatureSet MakeSet(const std::string& label)
{
    qel::VynFeatureSet set;
    qel::VynFeature feature;
    feature.label = label;
    feature.command = "FREQ:CENT $frequency_center";
    feature.type = qel::VynFeatureType::FrequencyCenter;
    set.features.push_back(feature);
    set.block_format = qel::VynBlockFormat::LengthPrefixedBinary;
    set.value_format = qel::VynValueFormat::SwappedFloat32;
    return set;
}

// Produces a store file's JSON with the same keys that Add writes (version, manufacturer,
// serial_id, feature_set), so tests can plant files without calling Add.
std::string StoreFile(const std::string& manufacturer, const std::string& serial,
                      const std::string& label)
{
    nlohmann::ordered_json json;
    json["version"] = 1;
    json["manufacturer"] = manufacturer;
    json["serial_id"] = serial;
    json["feature_set"] = MakeSet(label);
    return json.dump(2);
}

std::string LabelOf(const std::shared_ptr<const qel::VynMapStoreEntry>& entry)
{
    return entry && !entry->feature_set.features.empty() ? entry->feature_set.features[0].label
                                                        : std::string("<none>");
}

// Sorts the listing so that ElementsAre matches do not depend on the order in which
// GetDirectoryItems returns names.
std::vector<std::string> Files(const TempDir& folder)
{
    auto items = qel::fs::GetDirectoryItems(folder.Path());
    std::sort(items.begin(), items.end());
    return items;
}

// An empty requested name makes Add use MakeEntryName: the manufacturer's first word, upper-cased,
// joined to the serial by a minus.
TEST(VynMapStore, AddWritesTheStoreFileAndAFreshStoreReadsItBack)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("ACME Corp", "SN0001", "", MakeSet("Centre"));

    EXPECT_THAT(Files(folder), ElementsAre("ACME-SN0001.json"));
    const auto json = nlohmann::ordered_json::parse(qel::fs::ReadFile(folder / "ACME-SN0001.json"));
    const nlohmann::ordered_json expected_head = {{"version", 1},
                                                  {"manufacturer", "ACME Corp"},
                                                  {"serial_id", "SN0001"}};
    for (const auto& [key, value] : expected_head.items())
        EXPECT_EQ(json.at(key), value) << key;
    // The written file must begin with the version key, so the key order matters and not only the
    // values.
    EXPECT_EQ(json.begin().key(), "version");

    // A second store pointed at the same folder finds the entry, so SetDirectory loads the
    // existing files, and the entry name is the file's stem.
    qel::VynMapStore reread;
    reread.SetDirectory(folder.Path(), false);
    const auto entry = reread.Find("ACME Corp", "SN0001");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "ACME-SN0001");
    // Comparing the two sets as JSON checks that the whole set, formats included, survives the
    // round trip.
    nlohmann::ordered_json stored = entry->feature_set;
    nlohmann::ordered_json original = MakeSet("Centre");
    EXPECT_EQ(stored, original);
}

// Only names ending in lower-case ".json" are loaded. An empty stem is allowed, but "x.JSON",
// "json" and "c.json.tmp" are skipped. a.json and b.json hold the same key, and the sorted order
// loads a.json first, so it wins.
TEST(VynMapStore, LoadingTakesSortedJsonFilesAndTheFirstFileOfAKeyWins)
{
    TempDir folder;
    qel::fs::WriteFile(folder / "b.json", StoreFile("ACME", "1", "from b"));
    qel::fs::WriteFile(folder / "a.json", StoreFile("ACME", "1", "from a"));
    qel::fs::WriteFile(folder / ".json", StoreFile("Empty stem", "", "stemless"));
    qel::fs::WriteFile(folder / "x.JSON", StoreFile("Upper", "", "upper"));
    qel::fs::WriteFile(folder / "json", StoreFile("Short", "", "short"));
    qel::fs::WriteFile(folder / "c.json.tmp", StoreFile("Temporary", "", "tmp"));
    nlohmann::ordered_json numeric_serial = nlohmann::ordered_json::parse(StoreFile("N", "", "n"));
    numeric_serial["serial_id"] = 42;
    qel::fs::WriteFile(folder / "n.json", numeric_serial.dump());
    qel::fs::WriteFile(folder / "broken.json", "{ not json");

    // The capture starts before SetDirectory so that it records the messages logged while loading.
    LogCapture log;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);

    const auto first = store.Find("ACME", "1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, "a");
    EXPECT_EQ(LabelOf(first), "from a");
    const auto stemless = store.Find("Empty stem", "");
    ASSERT_TRUE(stemless);
    EXPECT_EQ(stemless->name, "");
    for (const char* ignored : {"Upper", "Short", "Temporary", "N"})
        EXPECT_FALSE(store.Find(ignored, "")) << ignored;
    // Two entries remain: the shared key from a.json and the stemless file. Every other file was
    // skipped or failed to load.
    EXPECT_EQ(store.List().size(), 2u);
    // The losing file stays where it was.
    EXPECT_TRUE(qel::fs::Exists(folder / "b.json"));

    const auto lines = log.Lines();
    EXPECT_THAT(lines, Contains(HasSubstr("Failed to load feature set from n.json: ")));
    EXPECT_THAT(lines, Contains(HasSubstr("Failed to load feature set from broken.json: ")));
    EXPECT_THAT(lines, Contains("Set SCPI feature set storage location to " + folder.Path()));
}

// Find falls back from a manufacturer and serial to the same manufacturer with an empty serial.
// Remove acts only on the exact key.
TEST(VynMapStore, FindFallsBackToTheManufacturerWideSetButRemoveIsExact)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("Maker", "", "", MakeSet("every"));

    EXPECT_EQ(LabelOf(store.Find("Maker", "S1")), "every");
    EXPECT_FALSE(store.Find("maker", "S1")) << "the manufacturer is compared exactly";
    // Removing a key that has no entry of its own neither throws nor removes the manufacturer-wide
    // fallback.
    store.Remove("Maker", "S1");
    EXPECT_EQ(LabelOf(store.Find("Maker", "")), "every");

    store.Add("Maker", "S1", "", MakeSet("own"));
    EXPECT_EQ(LabelOf(store.Find("Maker", "S1")), "own");
    store.Remove("Maker", "S1");
    EXPECT_EQ(LabelOf(store.Find("Maker", "S1")), "every");
    // Only the manufacturer-wide file is left, named "MAKER-" because the empty serial leaves
    // nothing after the minus.
    EXPECT_THAT(Files(folder), ElementsAre("MAKER-.json"));
}

// A requested name that is already taken by another key, or by a file the store did not load, gets
// the next numbered suffix: -2, then -3.
TEST(VynMapStore, NamesOfOtherKeysAndForeignFilesGetANumberedSuffix)
{
    TempDir folder;
    // stray.json is not a valid store file, so it adds no entry, yet it still occupies its name.
    qel::fs::WriteFile(folder / "stray.json", "not ours");
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);

    store.Add("A", "1", "shared", MakeSet("a"));
    store.Add("B", "2", "shared", MakeSet("b"));
    store.Add("C", "3", "shared", MakeSet("c"));
    store.Add("D", "4", "stray", MakeSet("d"));
    // The same key keeps its own name: replaced in place, no suffix.
    store.Add("A", "1", "shared", MakeSet("a2"));

    EXPECT_EQ(store.Find("A", "1")->name, "shared");
    EXPECT_EQ(store.Find("B", "2")->name, "shared-2");
    EXPECT_EQ(store.Find("C", "3")->name, "shared-3");
    EXPECT_EQ(store.Find("D", "4")->name, "stray-2");
    // The foreign file is never overwritten by the store.
    EXPECT_EQ(qel::fs::ReadFile(folder / "stray.json"), "not ours");
    EXPECT_THAT(Files(folder),
                ElementsAre("shared-2.json", "shared-3.json", "shared.json", "stray-2.json",
                            "stray.json"));

    qel::VynMapStore reread;
    reread.SetDirectory(folder.Path(), false);
    // Reading the folder back shows that the in-place replacement wrote a2 into shared.json.
    EXPECT_EQ(LabelOf(reread.Find("A", "1")), "a2");
    EXPECT_EQ(LabelOf(reread.Find("B", "2")), "b");
}

TEST(VynMapStore, ReplacingUnderAnotherNameDeletesTheOldFileAfterWritingTheNewOne)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("A", "1", "old", MakeSet("old"));
    // kept holds the old entry's shared pointer across the replacement.
    const auto kept = store.Find("A", "1");
    store.Add("A", "1", "new", MakeSet("new"));

    // Only the new file remains, and old.json has been deleted.
    EXPECT_THAT(Files(folder), ElementsAre("new.json"));
    EXPECT_EQ(LabelOf(store.Find("A", "1")), "new");
    EXPECT_EQ(LabelOf(kept), "old") << "a reader keeps the entry it was given";
}

// The old file's bytes are saved first so the test can confirm that the failed replacement left
// them unchanged.
TEST(VynMapStore, AFailedWriteKeepsTheOldEntryAndFileAndThrowsTheLoggedError)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("A", "1", "", MakeSet("good"));
    const std::string before = qel::fs::ReadFile(folder / "A-1.json");

    LogCapture log;
    // Not UTF-8: the JSON writer refuses it.
    try {
        store.Add("A", "1", "", MakeSet("bad \xff"));
        FAIL() << "Add did not throw";
    } catch (const qel::Error& error) {
        // The thrown message and the logged line carry the same text, and the log adds an "Error:
        // " prefix.
        EXPECT_THAT(error.what(), HasSubstr("Failed to write feature set file A-1: "));
    }
    EXPECT_EQ(LabelOf(store.Find("A", "1")), "good");
    EXPECT_EQ(qel::fs::ReadFile(folder / "A-1.json"), before);
    EXPECT_THAT(Files(folder), ElementsAre("A-1.json"));
    EXPECT_THAT(log.Lines(), Contains(HasSubstr("Error: Failed to write feature set file A-1: ")));

    // A new key whose file cannot be written is not added either.
    EXPECT_THROW(store.Add("B", "2", "", MakeSet("bad \xff")), qel::Error);
    // A new key whose file could not be written leaves no entry behind.
    EXPECT_FALSE(store.Find("B", "2"));
}

// A set the store took is on the disk when Add returns: a power cut after it
// keeps the file.
TEST(VynMapStore, AnAddedSetIsOnTheDiskWhenAddReturns)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    store.Add("A", "1", "", MakeSet("durable"));
    // PagesNotOnDisk counts the file's pages that have not been flushed. It returns no value where
    // the kernel cannot tell, and then the test skips instead of failing.
    const auto pending = sondrake::test::PagesNotOnDisk((folder / "A-1.json").c_str());
    if (!pending)
        GTEST_SKIP() << "the kernel does not tell which pages are on the disk here";
    // Zero pending pages means the file contents were flushed before Add returned.
    EXPECT_EQ(*pending, 0u);
    EXPECT_THAT(Files(folder), ElementsAre("A-1.json"));
}

// When the delete fails, both the entry and its file stay and the error is thrown. A file that is
// already gone counts as removed.
TEST(VynMapStore, RemoveKeepsTheEntryWhileItsFileStaysAndDropsItWhenTheFileIsGone)
{
    struct Case {
        const char* name;
        void (*prepare)(const TempDir& folder);
        bool throws;
    };
    const std::vector<Case> cases = {
        {"file deleted", [](const TempDir&) {}, false},
        // unlink refuses a folder, whoever runs the test.
        {"a folder where the file is",
         [](const TempDir& folder) {
             qel::fs::Delete(folder / "A-1.json");
             std::filesystem::create_directories(folder / "A-1.json/inner");
         },
         true},
        {"file already gone", [](const TempDir& folder) { qel::fs::Delete(folder / "A-1.json"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        qel::VynMapStore store;
        store.SetDirectory(folder.Path(), false);
        store.Add("A", "1", "", MakeSet("one"));
        c.prepare(folder);
        LogCapture log;
        if (c.throws) {
            try {
                store.Remove("A", "1");
                FAIL() << "Remove did not throw";
            } catch (const qel::Error& error) {
                EXPECT_THAT(error.what(), HasSubstr("Failed to delete feature set file A-1: "));
            }
            EXPECT_EQ(LabelOf(store.Find("A", "1")), "one");
            // After the failed remove, List still reports exactly the one key.
            EXPECT_THAT(store.List(), ElementsAre(qel::VynMapStoreKey{"A", "1"}));
            EXPECT_THAT(log.Lines(), Contains(HasSubstr("Error: Failed to delete feature set file A-1: ")));
        } else {
            EXPECT_NO_THROW(store.Remove("A", "1"));
            EXPECT_FALSE(store.Find("A", "1"));
            EXPECT_FALSE(qel::fs::Exists(folder / "A-1.json"));
        }
    }
}

// Names with path separators, dots, spaces, "..", or non-ASCII letters are rejected before
// anything is written or added.
TEST(VynMapStore, CallersFileNamesAreLimitedToLettersDigitsUnderscoreAndMinus)
{
    TempDir folder;
    qel::VynMapStore store;
    store.SetDirectory(folder.Path(), false);
    for (const char* bad : {"../escape", "a/b", "dot.name", "blank name", "/abs", "..", "ü"}) {
        EXPECT_THROW(store.Add("A", "1", bad, MakeSet("x")), qel::Error) << bad;
    }
    EXPECT_TRUE(store.List().empty());
    EXPECT_TRUE(Files(folder).empty());
    store.Add("A", "1", "Ok_name-9", MakeSet("x"));
    EXPECT_THAT(Files(folder), ElementsAre("Ok_name-9.json"));
}

// Each part is reduced to its first run of letters or digits, upper-cased, and the two runs are
// joined by a minus. Leading spaces are skipped, "sn-42" stops at the minus and gives SN, and a
// part with no such run contributes nothing, so two empty parts give just "-".
TEST(VynMapStore, EntryNamesTakeTheFirstAlphanumericRunOfEachPart)
{
    struct Case {
        const char* manufacturer;
        const char* serial;
        const char* name;
    };
    const Case cases[] = {
        {"  Acme Corp", "sn-42", "ACME-SN"},
        {"Rohde&Schwarz", "101234/ab", "ROHDE-101234"},
        {"", "", "-"},
        {"--", "x1", "-X1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::VynMapStore::MakeEntryName(c.manufacturer, c.serial), c.name)
            << c.manufacturer << " / " << c.serial;
}

// With no directory set, Add and Remove throw and Find returns nothing. The no-directory error is
// logged once even though two calls hit it.
TEST(VynMapStore, WithoutADirectoryAddAndRemoveThrowAndTheErrorIsLoggedOnce)
{
    LogCapture log;
    qel::VynMapStore store;
    EXPECT_THROW(store.Add("A", "1", "", MakeSet("x")), qel::Error);
    EXPECT_THROW(store.Remove("A", "1"), qel::Error);
    EXPECT_FALSE(store.Find("A", "1"));
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error: Failed to use SCPI feature map: no directory set"),
              1);
}

} // namespace
