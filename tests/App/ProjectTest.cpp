#include "App/Project.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/ScanNode.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/App/Data/SpectralScanData.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Scanner/Dobot/DobotParameters.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/System/FileSizeSignal.hpp"

#include "SDX/Base/ByteFixtures.hpp"
#include "common/HeldIds.hpp"
#include "common/TempDir.hpp"
#include "common/Umask.hpp"
#include "fakes/ChildProcess.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using sondrake::test::Bytes;
using sondrake::test::Envelope;
using sondrake::test::ErrorOf;
using sondrake::test::kDeserializationError;
using sondrake::test::Le;
using sondrake::test::TempDir;

const std::string kMagic = Bytes({0xD1, 0x45, 0x4C});
const std::string kHeaderText = "\n\nApplication: Sondrake\nDeveloper: QEL Technologies\nProject Format: 6\n"
                                "Platform: Windows\nArchitecture: x86-64\n\n";
const std::string kMarker =
    Bytes({0xA5, 0xB8, 0x8B, 0xE9, 0x68, 0xF4, 0x7F, 0x5B, 0x3D, 0xEF, 0x94, 0xF7, 0x44, 0x72, 0x78, 0x3F});
const std::string kNullObject(8, '\0');
const std::string kNoOverlay = Le<std::int32_t>(-1);

std::string Str(std::string_view text)
{
    return Le(static_cast<std::uint32_t>(text.size())) + std::string(text);
}

std::string Header(int version, std::string_view text = kHeaderText)
{
    return kMagic + std::string(text) + kMarker + Bytes({version});
}

struct StoredEntry {
    std::uint32_t id;
    std::string options; // a typed object
    std::string data;    // a typed object
};

// A node subtree as stored.
std::string Subtree(std::string_view name, std::string_view tag, const std::string& body,
                    const std::vector<StoredEntry>& entries = {}, const std::vector<std::string>& children = {},
                    std::string_view description = {})
{
    std::string out = Str(name) + Str(description) + Str(tag) + Str(body);
    out += Le(static_cast<std::uint32_t>(entries.size()));
    for (const auto& entry : entries)
        out += Le(entry.id) + entry.options + entry.data;
    out += Le(static_cast<std::uint32_t>(children.size()));
    for (const auto& child : children)
        out += child;
    return out;
}

std::string DefaultRootBody(int version = 15)
{
    std::string body = Envelope("TN2SP", qel::TarnelV2Parameters().Serialize()) + kNoOverlay;
    if (version > 10)
        body += Envelope("DobotMagSP", qel::DobotMagicianParameters().Serialize()) + kNoOverlay;
    return body;
}

std::string ProjChunk(std::uint64_t nextId, const std::string& rootSubtree)
{
    return "PROJ" + Le(nextId) + "NODE" + rootSubtree;
}

// The file of a new project: no overlays, counters 1 and 0.
std::string NewProjectFile()
{
    return Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
           ProjChunk(1, Subtree("Project", "RootNode", DefaultRootBody()));
}

// Scripted answers; every message shown is recorded.
class ScriptedPrompts final : public qel::IProjectPrompts {
public:
    void ShowMessage(std::string_view message, std::string_view caption) override
    {
        messages.emplace_back(message);
        captions.emplace_back(caption);
    }
    Answer AskYesNoCancel(std::string_view question, std::string_view caption) override
    {
        questions.emplace_back(question);
        questionCaptions.emplace_back(caption);
        return answer;
    }
    std::optional<std::string> ChooseSaveFile(std::string_view title, std::string_view filter,
                                              std::string_view defaultName) override
    {
        dialogs.push_back(std::string(title) + "|" + std::string(filter) + "|" + std::string(defaultName));
        return chosenFile;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> captions;
    std::vector<std::string> questionCaptions;
    std::vector<std::string> dialogs;
    Answer answer = Answer::Cancel;
    std::optional<std::string> chosenFile;
};

std::string ReadError(std::string_view file)
{
    qel::Project project;
    return ErrorOf([&] { project.DeserializeBinary(file); });
}

// The box of a file that did not open: it names the file and gives the
// reading error (any when reason is empty) with the line it was raised at,
// "(n) ...".
testing::AssertionResult IsRefusal(const std::string& message, const std::string& path, std::string_view reason)
{
    const std::string start = fmt::format("The project \"{}\" could not be opened.\nThere was an error reading the "
                                          "project data: (",
                                          path);
    if (message.starts_with(start) && (reason.empty() || message.ends_with(fmt::format(") {}", reason))))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << message;
}

TEST(Project, NewProjectFileIsByteExact)
{
    qel::Project project;
    const std::string image = project.SerializeBinary();
    EXPECT_EQ(image, NewProjectFile());
    // The marker's offset and the version byte follow from the header text.
    EXPECT_EQ(image.substr(113, 16), kMarker);
    EXPECT_EQ(static_cast<unsigned char>(image[129]), 15);
    EXPECT_EQ(project.GetRootNode()->GetName(), "Project");
    EXPECT_EQ(project.GetRootNode()->GetProject(), &project);
    EXPECT_FALSE(project.IsModified());
}

TEST(Project, FileErrorsAreTheDocumentedTexts)
{
    const std::string unrecognised = "Format unrecognised.";
    const std::string valid = NewProjectFile();
    struct Case {
        std::string name;
        std::string file;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", unrecognised},
        {"magic only", kMagic, unrecognised},
        {"three bytes and a newline, no marker", kMagic + "\n", unrecognised},
        {"wrong magic", "X" + valid.substr(1), unrecognised},
        {"no marker", kMagic + kHeaderText + std::string(40, 'x'), unrecognised},
        {"marker in the skipped byte", kMagic + kMarker.substr(0, 1) + std::string(20, 'x'), unrecognised},
        {"newer version", Header(16) + Le<std::uint32_t>(0) + Le<std::int32_t>(0), "This project was saved using a newer version of Sondrake."},
        {"no version byte", kMagic + kHeaderText + kMarker, std::string(kDeserializationError)},
        {"root is a spatial node", Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                                       ProjChunk(1, Subtree("s", "Spatial", qel::SpatialNode().Serialize())),
         "The project is corrupted."},
        {"root of an unknown type", Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                                        ProjChunk(1, Subtree("s", "FutureRoot", "")),
         "The project is corrupted."},
        {"child count beyond the file", Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                                            ProjChunk(1, Str("Project") + Str("") + Str("RootNode") +
                                                             Str(DefaultRootBody()) + Le<std::uint32_t>(0) +
                                                             Le<std::uint32_t>(0xFFFFFFFF)),
         std::string(kDeserializationError)},
        {"entry count beyond the file", Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                                            ProjChunk(1, Str("Project") + Str("") + Str("RootNode") +
                                                             Str(DefaultRootBody()) + Le<std::uint32_t>(0x7FFFFFFF)),
         std::string(kDeserializationError)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadError(c.file), c.error) << c.name;
    EXPECT_EQ(ReadError(valid), "no error");
}

TEST(Project, HeaderTextIsFoundByTheMarker)
{
    std::string longer = NewProjectFile();
    longer.replace(3, kHeaderText.size(), "\nA changed and much longer header text of a later build\n\n");
    qel::Project project;
    project.DeserializeBinary(longer);
    EXPECT_EQ(project.GetRootNode()->Serialize(), DefaultRootBody());
}

TEST(Project, ChunksAreReadTolerantly)
{
    auto prompts = std::make_shared<ScriptedPrompts>();
    const std::string base = Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(3);
    const std::string proj = ProjChunk(9, Subtree("Mine", "RootNode", DefaultRootBody()));
    // A message is shown once; trailing bytes shorter than a tag are ignored.
    for (const std::string& trailing : {std::string(), std::string("x"), std::string("xyz")}) {
        prompts->messages.clear();
        const std::string file = base + "MESG" + Str("hello") + proj + trailing;
        qel::Project project;
        project.SetPrompts(prompts);
        project.DeserializeBinary(file);
        EXPECT_EQ(project.GetRootNode()->GetName(), "Mine");
        EXPECT_EQ(project.PeekScanDataEntryId(), 9u);
        EXPECT_EQ(project.PeekOverlayId(), 3);
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_EQ(prompts->messages[0], "A message was included with this project:\nhello");
        EXPECT_EQ(prompts->captions.back(), "Sondrake");
    }
    // A message of megabytes (a damaged length) is shown by its start and
    // its length.
    {
        prompts->messages.clear();
        qel::Project project;
        project.SetPrompts(prompts);
        project.DeserializeBinary(base + "MESG" + Str(std::string(1'000'000, 'm')) + proj);
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_LT(prompts->messages[0].size(), 5000u);
        EXPECT_TRUE(prompts->messages[0].starts_with("A message was included with this project:\nmmmm"));
        EXPECT_TRUE(prompts->messages[0].ends_with("m... (1000000 bytes)"));
    }
    // Of two PROJ chunks the last counts.
    qel::Project two;
    two.DeserializeBinary(base + proj + ProjChunk(4, Subtree("Second", "RootNode", DefaultRootBody())));
    EXPECT_EQ(two.GetRootNode()->GetName(), "Second");
    EXPECT_EQ(two.PeekScanDataEntryId(), 4u);
    // Without one the file is refused, and so is a file with four bytes that
    // are no chunk this program writes, before, between or after the chunks
    // (what a damaged count leaves); the project keeps all it had (the
    // file's overlay counter of 3 included).
    const std::string overlay = Le<std::uint32_t>(1) + Le<std::int32_t>(2) + Envelope("FutureOv", "o");
    for (const std::string& file :
         {base, base + "ZZZZ" + "xyz", base + "MESG" + Str("hello"), Header(15) + overlay + Le<std::int32_t>(3),
          base + "ZZZZ" + proj, base + proj + "ZZZZ", base + proj + "proj", base + proj + "MESG" + Str("hi") + "ZZZZ",
          base + "MESG" + Str("hi") + "ZZZZ" + proj, base + proj + Le<std::uint32_t>(0)}) {
        qel::Project none;
        none.SetPrompts(prompts);
        none.GetRootNode()->SetName("Kept");
        EXPECT_EQ(ErrorOf([&] { none.DeserializeBinary(file); }), "The project is corrupted.");
        EXPECT_EQ(none.GetRootNode()->GetName(), "Kept");
        EXPECT_EQ(none.GetRootNode()->GetProject(), &none);
        EXPECT_EQ(none.PeekScanDataEntryId(), 1u);
        EXPECT_EQ(none.PeekOverlayId(), 0);
        EXPECT_TRUE(none.GetOverlays().empty());
    }
}

TEST(Project, OverlayListAcrossVersions)
{
    // Unregistered overlay kinds become placeholders that keep their bodies.
    const std::string overlays = Le<std::uint32_t>(2) + Le<std::int32_t>(4) + Envelope("FutureOv", "a") +
                                 Le<std::int32_t>(7) + Envelope("FutureOv", "b");
    // Version 1 has no next-overlay id: the largest id plus one.
    qel::Project old;
    old.DeserializeBinary(Header(1) + overlays + ProjChunk(1, Subtree("P", "RootNode", DefaultRootBody(1))));
    ASSERT_EQ(old.GetOverlays().size(), 2u);
    EXPECT_EQ(old.GetOverlays()[0]->GetId(), 4);
    EXPECT_EQ(old.GetOverlays()[1]->GetId(), 7);
    EXPECT_EQ(old.PeekOverlayId(), 8);
    const auto* kept = dynamic_cast<const qel::UnknownOverlay*>(old.GetOverlays()[1].get());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetUnknownData(), "b");

    // From version 2 on the id is stored; a null overlay entry is skipped.
    const std::string withNull = Le<std::uint32_t>(2) + Le<std::int32_t>(4) + kNullObject + Le<std::int32_t>(7) +
                                 Envelope("FutureOv", "b") + Le<std::int32_t>(20);
    qel::Project current;
    current.DeserializeBinary(Header(15) + withNull + ProjChunk(1, Subtree("P", "RootNode", DefaultRootBody())));
    ASSERT_EQ(current.GetOverlays().size(), 1u);
    EXPECT_NE(current.GetOverlays()[0], nullptr);
    EXPECT_EQ(current.GetOverlays()[0]->GetId(), 7);
    EXPECT_EQ(current.PeekOverlayId(), 20);
    // Written again, the list holds the one overlay that was read.
    const std::string image = current.SerializeBinary();
    EXPECT_EQ(image.substr(130, 4), Le<std::uint32_t>(1));
}

TEST(Project, Version1NextOverlayIdIsOneAfterTheLargestIdRead)
{
    // (id, whether a readable overlay is stored under it) in file order.
    struct Case {
        std::vector<std::pair<std::int32_t, bool>> overlays;
        std::int32_t next;
    };
    const Case cases[] = {
        {{}, 0},
        {{{-5, true}, {-3, true}}, -2},
        {{{-3, true}, {-5, true}}, -2},
        {{{-7, true}}, -6},
        {{{-4, true}, {2, true}}, 3},
        {{{std::numeric_limits<std::int32_t>::min(), true}}, std::numeric_limits<std::int32_t>::min() + 1},
        // An overlay that cannot be read is not in the list and counts for nothing.
        {{{9, false}, {-3, true}}, -2},
    };
    for (const Case& c : cases) {
        std::string file = Header(1) + Le(static_cast<std::uint32_t>(c.overlays.size()));
        for (const auto& [id, readable] : c.overlays)
            file += Le(id) + (readable ? Envelope("FutureOv", "o") : kNullObject);
        file += ProjChunk(1, Subtree("P", "RootNode", DefaultRootBody(1)));
        SCOPED_TRACE(testing::Message() << c.overlays.size() << " overlays, next " << c.next);
        qel::Project project;
        project.DeserializeBinary(file);
        EXPECT_EQ(project.PeekOverlayId(), c.next);
        EXPECT_EQ(project.TakeOverlayId(), c.next);
    }
}

TEST(Project, StoredNodesGetTheirNamesDescriptionsAndParents)
{
    // An empty stored name becomes the class's display name.
    const std::string children = Subtree("", "Spatial", qel::SpatialNode().Serialize()) +
                                 Subtree("", "ComparisonNode", Le<std::uint64_t>(0)) +
                                 Subtree(std::string(250, 'n'), "ReportGen", Le<std::uint64_t>(0), {}, {}, "notes");
    const std::string root = Str("") + Str("") + Str("RootNode") + Str(DefaultRootBody()) + Le<std::uint32_t>(0) +
                             Le<std::uint32_t>(3) + children;
    qel::Project project;
    project.DeserializeBinary(Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) + ProjChunk(1, root));
    const auto node = project.GetRootNode();
    EXPECT_EQ(node->GetName(), "Module");
    ASSERT_EQ(node->GetChildCount(), 3u);
    EXPECT_EQ(node->GetChild(0)->GetName(), "Spatial Node");
    EXPECT_EQ(node->GetChild(1)->GetName(), "Comparison Node");
    EXPECT_EQ(node->GetChild(2)->GetName(), std::string(250, 'n'));
    EXPECT_EQ(node->GetChild(2)->GetDescription(), "notes");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(node->GetChild(i)->GetParent(), node);
        EXPECT_EQ(node->GetChild(i)->GetProject(), &project);
    }
    // Names are stored cut to 200 bytes.
    const std::string saved = project.SerializeBinary();
    EXPECT_NE(saved.find(Str(std::string(200, 'n')) + Str("notes")), std::string::npos);
}

// Ids are unique in a node as every build writes them: a repeated one is an
// id that lost a bit, and keeping only one of the two results would lose
// the other at the next save, so the file is refused.
TEST(Project, ResultIdsAreFoundAndARepeatedIdInANodeIsRefused)
{
    const std::string first = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
    qel::SpatialDataViewOptions spatialOptions;
    const std::string second = Envelope("SpatialDV", spatialOptions.Serialize());
    const auto file = [](const std::vector<StoredEntry>& entries) {
        const std::string spectral = Subtree("scan", "Spectral", qel::SpectralNode().Serialize(), entries);
        return Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
               ProjChunk(6, Subtree("P", "RootNode", DefaultRootBody(), {}, {spectral}));
    };
    EXPECT_EQ(ReadError(file({{5, first, kNullObject}, {5, second, kNullObject}, {3, second, kNullObject}})),
              "The project is corrupted.");
    EXPECT_EQ(ReadError(file({{3, first, kNullObject}, {3, first, kNullObject}})), "The project is corrupted.");

    qel::Project project;
    project.DeserializeBinary(file({{5, first, kNullObject}, {3, second, kNullObject}}));
    ASSERT_EQ(project.GetRootNode()->GetChildCount(), 1u);
    const auto* node = dynamic_cast<const qel::SpectralNode*>(project.GetRootNode()->GetChild(0).get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetProject(), &project);
    ASSERT_EQ(node->GetEntriesMap().size(), 2u);
    EXPECT_EQ(node->GetEntry(5)->options->GetTypeTag(), "SpectralDV");
    EXPECT_EQ(node->GetEntry(5)->data, nullptr);
    EXPECT_EQ(node->GetEntry(3)->options->GetTypeTag(), "SpatialDV");
    EXPECT_EQ(project.FindScanDataEntry(3), node->GetEntry(3));
    EXPECT_EQ(project.FindScanDataEntry(4), nullptr);
    EXPECT_EQ(project.FindScanDataEntry(~std::uint64_t{0}), nullptr);
}

std::vector<std::uint64_t> NamedIds(qel::Node& root)
{
    return sondrake::test::IdsOf(root, qel::IdUse::Named);
}

// Ids held by a project's nodes as read, node by node in tree order.
std::vector<std::pair<std::string, std::vector<std::uint64_t>>> HeldByNode(const qel::Node& root)
{
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> held;
    const std::function<void(const qel::Node&)> walk = [&](const qel::Node& node) {
        if (node.GetHeldKind() != qel::HeldKind::Nothing)
            held.emplace_back(node.GetName(), node.GetHeldIds());
        for (std::size_t i = 0; i < node.GetChildCount(); ++i)
            walk(*node.GetChild(i));
    };
    walk(root);
    return held;
}

// A damaged file may hold one id in two nodes (one node's id turned into
// another's): every look-up by id would find only one of the two items, and
// a save would write the fault back. The item met first in the tree keeps
// the id (it is the one every look-up found, and what the comparisons and
// reports naming the id showed); each later one is kept under an id of its
// own above every id the project holds or names, and the open says so once,
// naming the nodes whose comparisons or lists name such an id. The file as
// saved then opens without a word.
TEST(Project, AnIdHeldByTwoNodesIsKeptUnderAnIdOfItsOwnAndTheOpenSaysSo)
{
    // "sweeps" holds results 1 and 2, "map" result 3, "A vs B" comparison 4
    // of results 1 and 3, and the report lists 1, 3 and 4; the counter is 5.
    struct Ids {
        std::uint32_t sweep1 = 1, sweep2 = 2, map = 3;
        std::uint64_t comparison = 4;
        std::string mapName = "map";
    };
    const auto file = [](const Ids& ids) {
        const std::string options = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
        const std::string sweeps = Subtree("sweeps", "Spectral", qel::SpectralNode().Serialize(),
                                           {{ids.sweep1, options, kNullObject}, {ids.sweep2, options, kNullObject}});
        const std::string map = Subtree(ids.mapName, "Spatial", qel::SpatialNode().Serialize(),
                                        {{ids.map, kNullObject, kNullObject}});
        const std::string comparisonBody = Le<std::uint64_t>(1) + Le<std::uint64_t>(ids.comparison) +
                                           Le<std::uint64_t>(2) + Le<std::uint64_t>(1) + Le<std::uint64_t>(3) +
                                           Le<std::uint64_t>(0) + kNullObject;
        const std::string comparison = Subtree("A vs B", "ComparisonNode", comparisonBody);
        const std::string report = Subtree("report", "ReportGen",
                                           Le<std::uint64_t>(3) + Le<std::uint64_t>(1) + Le<std::uint64_t>(3) +
                                               Le<std::uint64_t>(4));
        return Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
               ProjChunk(5, Subtree("P", "RootNode", DefaultRootBody(), {}, {sweeps, map, comparison, report}));
    };
    using Held = std::vector<std::pair<std::string, std::vector<std::uint64_t>>>;
    struct Case {
        const char* what;
        Ids ids;
        Held held;
        std::string message;
    };
    const std::string intro = "Some numbers in this project's file were each held by more than one item: the file "
                              "is damaged. Every item is kept, under a number of its own:\n";
    const auto check = [](std::string_view nodes) {
        return fmt::format("\nWhat {} compare or list under these numbers is the item that kept the number; please "
                           "check it is the one you meant.",
                           nodes);
    };
    const Case cases[] = {
        {"a result id across two scan nodes",
         {.map = 1},
         {{"sweeps", {1, 2}}, {"map", {5}}, {"A vs B", {4}}},
         intro + "- result 1 in \"map\" is now 5 (number 1 stays with the one in \"sweeps\")" +
             check("\"A vs B\", \"report\"")},
        // A damaged name is shown in words and escapes, never as raw bytes.
        {"a result id across two scan nodes, one with a damaged name",
         {.map = 1, .mapName = "Karte \xC3\x84\x07\xC3"},
         {{"sweeps", {1, 2}}, {"Karte \xC3\x84\x07\xC3", {5}}, {"A vs B", {4}}},
         intro + "- result 1 in \"Karte \xC3\x84\\x07\\xC3\" is now 5 (number 1 stays with the one in \"sweeps\")" +
             check("\"A vs B\", \"report\"")},
        // A duplicated node has its source's name: the two are told apart by
        // their order in the tree.
        {"a result id across two scan nodes of one name",
         {.map = 1, .mapName = "sweeps"},
         {{"sweeps", {1, 2}}, {"sweeps", {5}}, {"A vs B", {4}}},
         intro + "- result 1 in \"sweeps\" (the 2nd of that name down the tree) is now 5 (number 1 stays with the "
                 "one in \"sweeps\" (the 1st of that name down the tree))" +
             check("\"A vs B\", \"report\"")},
        {"a comparison id that a result holds",
         {.comparison = 2},
         {{"sweeps", {1, 2}}, {"map", {3}}, {"A vs B", {5}}},
         intro + "- comparison 2 in \"A vs B\" is now 5 (number 2 stays with the one in \"sweeps\")"},
        {"a result id that a comparison holds",
         {.sweep2 = 4},
         {{"sweeps", {1, 4}}, {"map", {3}}, {"A vs B", {5}}},
         intro + "- comparison 4 in \"A vs B\" is now 5 (number 4 stays with the one in \"sweeps\")" +
             check("\"report\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto prompts = std::make_shared<ScriptedPrompts>();
        qel::Project project;
        project.SetPrompts(prompts);
        project.DeserializeBinary(file(c.ids));
        EXPECT_EQ(prompts->messages, std::vector<std::string>{c.message});
        EXPECT_EQ(HeldByNode(*project.GetRootNode()), c.held);
        EXPECT_EQ(project.PeekScanDataEntryId(), 6u);
        // What was named stays named: no reference was dropped or moved.
        const auto root = project.GetRootNode();
        EXPECT_EQ(NamedIds(*root), (std::vector<std::uint64_t>{1, 3, 1, 3, 4}));

        // Saved, the file opens whole and silently; a new result takes an id
        // of its own.
        prompts->messages.clear();
        qel::Project reopened;
        reopened.SetPrompts(prompts);
        reopened.DeserializeBinary(project.SerializeBinary());
        EXPECT_TRUE(prompts->messages.empty());
        EXPECT_EQ(HeldByNode(*reopened.GetRootNode()), c.held);
        auto* sweeps = dynamic_cast<qel::SpectralNode*>(reopened.GetRootNode()->GetChild(0).get());
        ASSERT_NE(sweeps, nullptr);
        EXPECT_EQ(sweeps->AddEntry(nullptr, nullptr), 6u);
    }

    // No number left that a save can store for the second holder: refused,
    // nothing lost.
    constexpr auto kLast = static_cast<std::uint32_t>(qel::kLargestSavedEntryId);
    EXPECT_EQ(ReadError(file({.sweep1 = kLast, .map = kLast})), "The project is corrupted.");
}

TEST(Project, UnknownTypesSurviveALoadAndASave)
{
    const std::string unknownOptions = Envelope("FutureDV", Bytes({1, 2}));
    const std::string unknownData = Envelope("FutureSD", Bytes({3, 4, 5}));
    const std::string unknownNode = Subtree("odd", "FutureNode", Bytes({6}), {{1, unknownOptions, unknownData}},
                                            {Subtree("inside", "ReportGen", Le<std::uint64_t>(0))}, "desc");
    const std::string spatial = Subtree("scan", "Spatial", qel::SpatialNode().Serialize(),
                                        {{2, unknownOptions, unknownData}});
    const std::string file = Header(14) + Le<std::uint32_t>(1) + Le<std::int32_t>(0) + Envelope("FutureOv", "o") +
                             Le<std::int32_t>(1) +
                             ProjChunk(3, Subtree("P", "RootNode", DefaultRootBody(), {}, {unknownNode, spatial}));
    qel::Project project;
    project.DeserializeBinary(file);
    const auto root = project.GetRootNode();
    ASSERT_EQ(root->GetChildCount(), 2u);
    const auto* odd = dynamic_cast<const qel::UnknownNode*>(root->GetChild(0).get());
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(root->GetChild(0)->GetName(), "odd");
    EXPECT_EQ(root->GetChild(0)->GetDescription(), "desc");
    ASSERT_EQ(root->GetChild(0)->GetChildCount(), 1u);
    const auto* scan = dynamic_cast<const qel::SpatialNode*>(root->GetChild(1).get());
    ASSERT_NE(scan, nullptr);
    const auto entry = scan->GetEntry(2);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(dynamic_cast<const qel::UnknownDataViewOptions*>(entry->options.get()), nullptr);
    EXPECT_NE(dynamic_cast<const qel::UnknownScanData*>(entry->data.get()), nullptr);

    // Saved and read back, everything unknown is the same placeholder with
    // the same kept tag, body and version, and a second save is identical.
    const std::string saved = project.SerializeBinary();
    qel::Project again;
    again.DeserializeBinary(saved);
    EXPECT_EQ(again.SerializeBinary(), saved);
    const auto* oddAgain = dynamic_cast<const qel::UnknownNode*>(again.GetRootNode()->GetChild(0).get());
    ASSERT_NE(oddAgain, nullptr);
    EXPECT_EQ(oddAgain->GetUnknownTag(), "FutureNode");
    EXPECT_EQ(oddAgain->GetUnknownData(), Bytes({6}));
    EXPECT_EQ(oddAgain->GetUnknownVersion(), 14);
    const auto* scanAgain = dynamic_cast<const qel::SpatialNode*>(again.GetRootNode()->GetChild(1).get());
    ASSERT_NE(scanAgain, nullptr);
    const auto* options = dynamic_cast<const qel::UnknownDataViewOptions*>(scanAgain->GetEntry(2)->options.get());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetUnknownTag(), "FutureDV");
    EXPECT_EQ(options->GetUnknownData(), Bytes({1, 2}));
    EXPECT_EQ(options->GetUnknownVersion(), 14);
    const auto* data = dynamic_cast<const qel::UnknownScanData*>(scanAgain->GetEntry(2)->data.get());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetUnknownTag(), "FutureSD");
    EXPECT_EQ(data->GetUnknownData(), Bytes({3, 4, 5}));
    const auto* overlay = dynamic_cast<const qel::UnknownOverlay*>(again.GetOverlays().at(0).get());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->GetUnknownTag(), "FutureOv");
}

// An older file built from the layouts of format version 5: spectral and
// spatial options without the selection blocks, the root with one default.
TEST(Project, Version5FileLoadsWithDefaultsForWhatItLacks)
{
    const std::string general = Str("") + Bytes({0, 2});
    const std::string spectralOptions = Envelope("SpectralDV", general + Bytes({0, 0}));
    const std::string spatialOptions =
        Envelope("SpatialDV", general + Str("") + Le(0.0075f) + Bytes({0, 1, 0, 1, 1, 0}) + Bytes({0, 1, 255, 0}) +
                                  kNoOverlay);
    const std::string spectral = Subtree("sweep", "Spectral", qel::SpectralNode().Serialize(),
                                         {{1, spectralOptions, kNullObject}});
    const std::string spatial = Subtree("map", "Spatial", qel::SpatialNode().Serialize(),
                                        {{2, spatialOptions, kNullObject}});
    const std::string file = Header(5) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                             ProjChunk(3, Subtree("P", "RootNode", DefaultRootBody(5), {}, {spectral, spatial}));
    qel::Project project;
    project.DeserializeBinary(file);
    const auto spatialEntry = project.FindScanDataEntry(2);
    ASSERT_NE(spatialEntry, nullptr);
    const auto* options = dynamic_cast<const qel::SpatialDataViewOptions*>(spatialEntry->options.get());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->ScannerGridType, 3); // the old live-tracking flag
    EXPECT_EQ(options->OverlayOpacity, 1.0f);
    EXPECT_EQ(options->OverlayHeight, 0.0f);
    EXPECT_EQ(options->Zoom3D, 0.5f);
    ASSERT_NE(project.FindScanDataEntry(1), nullptr);
    EXPECT_EQ(project.FindScanDataEntry(1)->options->GetTypeTag(), "SpectralDV");
    // The root's second default kept its fresh value; saving writes both.
    EXPECT_EQ(project.GetRootNode()->Serialize(), DefaultRootBody());
}

// A result's id is stored in 32 bits. A counter read beyond the largest
// such id (one bit of its upper half is enough) would file every later
// result under an id no save keeps, and the comparison or report line that
// names it would name nothing after the next open: it is lowered to just
// above every id the project holds or names, and the open says so. A
// comparison held that high was numbered by no counter a save could keep:
// the file is refused. Nothing is ever filed under an id a save cannot write.
TEST(Project, IdsBeyondWhatAFileCanStoreAreLoweredOrRefused)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    const std::string options = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
    const std::string spectral = Subtree("sweeps", "Spectral", qel::SpectralNode().Serialize(),
                                         {{5, options, kNullObject}, {6, options, kNullObject}});
    // A comparison of 5 with 40, a result deleted since, and a report of 6
    // and 50, deleted too.
    const auto file = [&](std::uint64_t nextResult, std::uint64_t comparisonId) {
        const std::string comparison =
            Subtree("compare", "ComparisonNode",
                    Le<std::uint64_t>(1) + Le<std::uint64_t>(comparisonId) + Le<std::uint64_t>(2) +
                        Le<std::uint64_t>(5) + Le<std::uint64_t>(40) + Le<std::uint64_t>(0) + kNullObject);
        const std::string report =
            Subtree("report", "ReportGen", Le<std::uint64_t>(2) + Le<std::uint64_t>(6) + Le<std::uint64_t>(50));
        return Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
               ProjChunk(nextResult,
                         Subtree("P", "RootNode", DefaultRootBody(), {}, {spectral, comparison, report}));
    };

    struct Case {
        std::uint64_t stored;
        std::uint64_t expected;
    };
    for (const Case c : {Case{kLargest + 1, 51}, Case{kLargest + 1 + 51, 51}, Case{std::uint64_t{1} << 63, 51},
                         Case{~std::uint64_t{0}, 51}, Case{kLargest - 1, kLargest - 1}, Case{51, 51}, Case{60, 60}}) {
        SCOPED_TRACE(fmt::format("counter {}", c.stored));
        auto prompts = std::make_shared<ScriptedPrompts>();
        qel::Project project;
        project.SetPrompts(prompts);
        project.DeserializeBinary(file(c.stored, 8));
        EXPECT_EQ(project.PeekScanDataEntryId(), c.expected);
        if (c.stored > kLargest) {
            ASSERT_EQ(prompts->messages.size(), 1u);
            EXPECT_EQ(prompts->messages.front(),
                      fmt::format("The project's next result number ({}) was beyond the largest one its file can "
                                  "store (4294967295); it was set to 51, above every result it holds or names.",
                                  c.stored));
        } else {
            EXPECT_TRUE(prompts->messages.empty());
        }

        // A result and a comparison of it filed now, and the report naming
        // both, come back from a save under the same ids.
        const auto root = project.GetRootNode();
        auto* sweeps = dynamic_cast<qel::SpectralNode*>(root->GetChild(0).get());
        auto* comparisons = dynamic_cast<qel::ComparisonNode*>(root->GetChild(1).get());
        auto* report = dynamic_cast<qel::ReportGeneratorNode*>(root->GetChild(2).get());
        ASSERT_TRUE(sweeps && comparisons && report);
        const std::uint64_t result = sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        const std::uint64_t compared = comparisons->AddComparison();
        comparisons->GetComparison(compared)->AddEntry(result);
        report->SetEntryIds({result, compared});
        EXPECT_LE(result, kLargest);
        EXPECT_LE(compared, kLargest);

        qel::Project reopened;
        reopened.DeserializeBinary(project.SerializeBinary());
        EXPECT_NE(reopened.FindScanDataEntry(result), nullptr);
        const auto* comparisonsAgain = dynamic_cast<const qel::ComparisonNode*>(reopened.GetRootNode()->GetChild(1).get());
        ASSERT_NE(comparisonsAgain, nullptr);
        ASSERT_NE(comparisonsAgain->GetComparison(compared), nullptr);
        EXPECT_EQ(comparisonsAgain->GetComparison(compared)->GetEntryIds(), std::vector<std::uint64_t>{result});
    }

    // A comparison held beyond the largest id: refused, whatever the counter.
    for (const std::uint64_t comparisonId : {kLargest + 1, kLargest + 1 + 8, std::uint64_t{1} << 63}) {
        for (const std::uint64_t counter : {std::uint64_t{60}, comparisonId + 1}) {
            SCOPED_TRACE(fmt::format("comparison {}, counter {}", comparisonId, counter));
            qel::Project project;
            EXPECT_EQ(ErrorOf([&] { project.DeserializeBinary(file(counter, comparisonId)); }),
                      "The project is corrupted.");
            EXPECT_EQ(project.PeekScanDataEntryId(), 1u) << "the project is left as it was";
        }
    }
}

// The counter hands out every id a save can store, the largest too, and then
// no more: what would be filed past it is refused with a message, and
// nothing is filed.
TEST(Project, ACounterThatReachedTheLargestStorableIdFilesNothingMore)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    const std::string options = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
    const std::string image =
        Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
        ProjChunk(kLargest - 1,
                  Subtree("P", "RootNode", DefaultRootBody(), {},
                          {Subtree("sweeps", "Spectral", qel::SpectralNode().Serialize(), {{3, options, kNullObject}}),
                           Subtree("compare", "ComparisonNode", Le<std::uint64_t>(0))}));
    qel::Project project;
    project.DeserializeBinary(image);
    const auto root = project.GetRootNode();
    auto* sweeps = dynamic_cast<qel::SpectralNode*>(root->GetChild(0).get());
    auto* comparisons = dynamic_cast<qel::ComparisonNode*>(root->GetChild(1).get());
    ASSERT_TRUE(sweeps && comparisons);
    EXPECT_EQ(sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), kLargest - 1);
    EXPECT_EQ(comparisons->AddComparison(), kLargest);
    const std::string noIdLeft =
        "This project has used every result number its file can store. Start a new project for further results.";
    EXPECT_EQ(ErrorOf([&] { sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr); }), noIdLeft);
    EXPECT_EQ(ErrorOf([&] { comparisons->AddComparison(); }), noIdLeft);
    EXPECT_EQ(project.TakeScanDataEntryId(), qel::kNoScanDataEntry);
    EXPECT_EQ(project.PeekScanDataEntryId(), kLargest + 1) << "the counter stays where it stopped";
    EXPECT_EQ(sweeps->GetEntriesMap().size(), 2u);
    EXPECT_EQ(comparisons->GetComparisonIds().size(), 1u);

    // A subtree that needs new ids is refused whole; it keeps its own.
    qel::Project other;
    auto cut = std::make_shared<qel::SpectralNode>(other.GetRootNode());
    other.GetRootNode()->AddChild(cut);
    other.TakeScanDataEntryId();
    other.TakeScanDataEntryId();
    const std::uint64_t kept = cut->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    ASSERT_EQ(kept, 3u) << "an id the project holds: the subtree needs a new one";
    other.GetRootNode()->RemoveChild(cut);
    cut->SetProject(nullptr);
    EXPECT_EQ(ErrorOf([&] { project.AdoptSubtree(root, cut); }), noIdLeft);
    EXPECT_EQ(root->GetChildCount(), 2u);
    EXPECT_EQ(cut->GetHeldIds(), std::vector<std::uint64_t>{kept});

    // Saved and opened again, it holds the same and refuses the same.
    qel::Project reopened;
    reopened.DeserializeBinary(project.SerializeBinary());
    EXPECT_EQ(reopened.PeekScanDataEntryId(), kLargest + 1);
    EXPECT_NE(reopened.FindScanDataEntry(kLargest - 1), nullptr);
}

// A project that holds or names a result under the largest number a file
// can store has no number left: the open says so, and why, once, and the
// first new scan is still refused. A project one number short opens without
// a word.
TEST(Project, AProjectWithNoResultNumberLeftSaysSoWhenItOpens)
{
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint32_t>::max();
    const std::string options = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
    const auto file = [&](std::uint32_t held, std::uint64_t named, std::uint64_t counter) {
        const std::string spectral =
            Subtree("sweeps", "Spectral", qel::SpectralNode().Serialize(), {{held, options, kNullObject}});
        const std::string report =
            Subtree("report", "ReportGen", Le<std::uint64_t>(1) + Le<std::uint64_t>(named));
        return Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
               ProjChunk(counter, Subtree("P", "RootNode", DefaultRootBody(), {}, {spectral, report}));
    };
    const std::string notice =
        "This project cannot take any further results: it holds or names a result numbered 4294967295, the "
        "largest number its file can store, and each new result is numbered above every earlier one. Start a new "
        "project for further results.";
    struct Case {
        const char* name;
        std::uint32_t held;
        std::uint64_t named;
        std::uint64_t counter;
        bool full;
    };
    const Case cases[] = {
        {"the one result holds the largest number, as saved", kLargest, kLargest, kLargest + 1, true},
        {"the same with a counter read too low", kLargest, kLargest, 7, true},
        {"the same with a counter read far beyond", kLargest, kLargest, ~std::uint64_t{0}, true},
        {"a report names the largest number of a result deleted since", 6, kLargest, ~std::uint64_t{0}, true},
        {"one number short", kLargest - 1, kLargest - 1, kLargest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prompts = std::make_shared<ScriptedPrompts>();
        qel::Project project;
        project.SetPrompts(prompts);
        project.DeserializeBinary(file(c.held, c.named, c.counter));
        auto* sweeps = dynamic_cast<qel::SpectralNode*>(project.GetRootNode()->GetChild(0).get());
        ASSERT_NE(sweeps, nullptr);
        if (c.full) {
            EXPECT_EQ(prompts->messages, std::vector<std::string>{notice});
            EXPECT_EQ(ErrorOf([&] { sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr); }),
                      "This project has used every result number its file can store. Start a new project for "
                      "further results.");
        } else {
            EXPECT_TRUE(prompts->messages.empty()) << prompts->messages.front();
            EXPECT_EQ(sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr), kLargest);
        }
    }
}

// A counter read below the ids the file holds (one bit of it is enough)
// would hand a held id to the next result, comparison or overlay: it is
// raised above them all, and the log says so.
TEST(Project, CountersReadBelowTheIdsHeldAreRaisedAboveThem)
{
    const std::string options = Envelope("SpectralDV", qel::SpectralDataViewOptions().Serialize());
    const std::string spectral = Subtree("sweeps", "Spectral", qel::SpectralNode().Serialize(),
                                         {{5, options, kNullObject}, {6, options, kNullObject}});
    // One comparison, id 8, comparing nothing.
    const std::string comparison =
        Subtree("compare", "ComparisonNode",
                Le<std::uint64_t>(1) + Le<std::uint64_t>(8) + Le<std::uint64_t>(0) + Le<std::uint64_t>(0) +
                    kNullObject);
    // A node placed on overlay 6, which the list does not hold.
    qel::SpatialNode placed;
    placed.BoardOverlay = std::make_shared<qel::UnknownOverlay>();
    placed.BoardOverlay->SetId(6);
    const std::string overlays =
        Le<std::uint32_t>(2) + Le<std::int32_t>(0) + Envelope("FutureOv", "a") + Le<std::int32_t>(3) +
        Envelope("FutureOv", "b");
    const auto file = [&](std::uint64_t nextResult, std::int32_t nextOverlay, bool missing) {
        std::vector<std::string> children = {spectral, comparison};
        if (missing)
            children.push_back(Subtree("map", "Spatial", placed.Serialize()));
        return Header(15) + overlays + Le(nextOverlay) +
               ProjChunk(nextResult, Subtree("P", "RootNode", DefaultRootBody(), {}, children));
    };
    struct Case {
        std::uint64_t nextResult;
        std::int32_t nextOverlay;
        bool missing;
        std::uint64_t expectedResult;
        std::int32_t expectedOverlay;
    };
    for (const Case c : {Case{2, 1, false, 9, 4}, Case{7, 3, false, 9, 4}, Case{8, -5, false, 9, 4},
                         Case{9, 4, false, 9, 4}, Case{20, 10, false, 20, 10}, Case{9, 4, true, 9, 7},
                         Case{9, 6, true, 9, 7}, Case{9, 8, true, 9, 8}}) {
        SCOPED_TRACE(fmt::format("stored {} and {}", c.nextResult, c.nextOverlay));
        qel::Project project;
        qel::OpenLog();
        project.DeserializeBinary(file(c.nextResult, c.nextOverlay, c.missing));
        qel::CloseLog();
        EXPECT_EQ(project.PeekScanDataEntryId(), c.expectedResult);
        EXPECT_EQ(project.PeekOverlayId(), c.expectedOverlay);
        const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
        const std::string results = fmt::format(
            "The project's next result id {} was not above the ids it holds; it is now {}.", c.nextResult, 9);
        EXPECT_EQ(log.find(results) != std::string::npos, c.nextResult < 9) << log;
        const std::string overlay =
            fmt::format("The project's next overlay id {} was not above the ids it holds; it is now {}.",
                        c.nextOverlay, c.expectedOverlay);
        EXPECT_EQ(log.find(overlay) != std::string::npos, c.nextOverlay != c.expectedOverlay) << log;
    }

    // Every result filed after the open of the lowest counter is held under
    // its own id, beside those read, and is saved with them.
    qel::Project project;
    project.DeserializeBinary(file(2, 1, false));
    const auto root = project.GetRootNode();
    auto* sweeps = dynamic_cast<qel::SpectralNode*>(root->GetChild(0).get());
    auto* comparisons = dynamic_cast<qel::ComparisonNode*>(root->GetChild(1).get());
    ASSERT_NE(sweeps, nullptr);
    ASSERT_NE(comparisons, nullptr);
    const auto read5 = sweeps->GetEntry(5);
    const auto read6 = sweeps->GetEntry(6);
    std::vector<std::uint64_t> ids = {5, 6, 8};
    for (int i = 0; i < 5; ++i) {
        auto data = std::make_shared<qel::SpectralScanData>();
        const std::uint64_t id = sweeps->AddEntry(data, nullptr);
        ASSERT_NE(project.FindScanDataEntry(id), nullptr);
        EXPECT_EQ(project.FindScanDataEntry(id)->data, data);
        ids.push_back(id);
    }
    const std::uint64_t compared = comparisons->AddComparison();
    EXPECT_NE(comparisons->GetComparison(compared), nullptr);
    ids.push_back(compared);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "each id held once";
    EXPECT_EQ(sweeps->GetEntry(5), read5);
    EXPECT_EQ(sweeps->GetEntry(6), read6);

    qel::Project again;
    again.DeserializeBinary(project.SerializeBinary());
    const auto* sweepsAgain = dynamic_cast<const qel::SpectralNode*>(again.GetRootNode()->GetChild(0).get());
    ASSERT_NE(sweepsAgain, nullptr);
    EXPECT_EQ(sweepsAgain->GetEntriesMap().size(), 7u);
    EXPECT_EQ(again.GetRootNode()->GetChild(1)->GetHeldIds().size(), 2u);
}

// A project with every node kind and results of every scan-data kind.
qel::Project BuildFullProject()
{
    qel::Project project;
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    overlay->SetUnknownTag("GerbOv");
    overlay->SetUnknownData("G04 board*");
    overlay->SetId(project.TakeOverlayId());
    project.GetOverlays().push_back(overlay);

    const auto root = project.GetRootNode();
    root->SetDescription("EMC pre-scan");
    root->GetScannerDefault(0).BoardOverlay = overlay;
    root->GetScannerDefault(0).Placement.rotation = 0.25f;

    auto spatial = std::make_shared<qel::SpatialNode>(root);
    spatial->SetName("top");
    spatial->ScannerKey = "TarnelV2 0001";
    spatial->AnalyzerKey = "Signal Hound 123";
    spatial->BoardOverlay = overlay;
    const qel::TarnelV2Parameters adapter;
    spatial->SetScannerParameters(&adapter);
    root->AddChild(spatial);
    auto spatialOptions = std::make_shared<qel::SpatialDataViewOptions>();
    spatialOptions->BoardOverlay = overlay;
    spatialOptions->OverlayOpacity = 0.8f;
    spatial->AddEntry(std::make_shared<qel::SpatialScanData>(), spatialOptions);

    auto spectral = std::make_shared<qel::SpectralNode>(spatial);
    spectral->SetName("sweep");
    spatial->AddChild(spectral);
    auto spectralOptions = std::make_shared<qel::SpectralDataViewOptions>();
    spectralOptions->SelectedFrequencyValid = true;
    spectralOptions->SelectedFrequency = 100e6;
    spectral->AddEntry(std::make_shared<qel::SpectralScanData>(), spectralOptions);

    auto combined = std::make_shared<qel::CombinedNode>(root);
    combined->SetName("both");
    combined->Kind = qel::ScannerKind::LiveTracking;
    root->AddChild(combined);
    combined->AddEntry(std::make_shared<qel::CombinedScanData>(), std::make_shared<qel::CombinedDataViewOptions>());

    auto comparison = std::make_shared<qel::ComparisonNode>(root);
    comparison->SetName("A vs B");
    root->AddChild(comparison);
    const auto comparisonId = comparison->AddComparison();
    comparison->GetComparison(comparisonId)->AddEntry(1);
    comparison->GetComparison(comparisonId)->AddEntry(2);

    auto report = std::make_shared<qel::ReportGeneratorNode>(root);
    report->SetEntryIds({2, 1, 99});
    report->SetName("report");
    root->AddChild(report);
    return project;
}

TEST(Project, FullProjectRoundTripsByteForByte)
{
    qel::Project project = BuildFullProject();
    EXPECT_EQ(project.GetRootNode()->GetProject(), &project); // moved projects re-point their tree
    const std::string image = project.SerializeBinary();
    qel::Project loaded;
    loaded.DeserializeBinary(image);
    EXPECT_EQ(loaded.SerializeBinary(), image);
    EXPECT_EQ(loaded.PeekScanDataEntryId(), project.PeekScanDataEntryId());
    EXPECT_EQ(loaded.PeekOverlayId(), 1);

    const auto root = loaded.GetRootNode();
    ASSERT_EQ(root->GetChildCount(), 4u);
    const auto& overlay = loaded.GetOverlays().at(0);
    EXPECT_EQ(root->GetScannerDefault(0).BoardOverlay, overlay);
    const auto* spatial = dynamic_cast<const qel::SpatialNode*>(root->GetChild(0).get());
    ASSERT_NE(spatial, nullptr);
    EXPECT_EQ(spatial->BoardOverlay, overlay);
    const auto* options = dynamic_cast<const qel::SpatialDataViewOptions*>(spatial->GetEntry(1)->options.get());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->BoardOverlay, overlay);
    EXPECT_NE(dynamic_cast<const qel::SpatialScanData*>(spatial->GetEntry(1)->data.get()), nullptr);
    EXPECT_EQ(root->GetChild(0)->GetChild(0)->GetParent(), root->GetChild(0));
    EXPECT_EQ(root->GetChild(0)->GetChild(0)->GetProject(), &loaded);

    // Every truncation of the image is refused with an error, never a crash:
    // the node tree ends the file, so every cut loses part of it.
    std::size_t refused = 0;
    for (std::size_t cut = 0; cut < image.size(); ++cut) {
        qel::Project partial;
        try {
            partial.DeserializeBinary(std::string_view(image).substr(0, cut));
        } catch (const qel::Error&) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, image.size());
}

TEST(Project, RemoveOverlayClearsEveryReference)
{
    qel::Project project = BuildFullProject();
    const auto overlay = project.GetOverlays().at(0);
    auto second = std::make_shared<qel::SpatialNode>(project.GetRootNode());
    second->BoardOverlay = overlay;
    project.GetRootNode()->AddChild(second);
    int signals = 0;
    const auto root = project.GetRootNode();
    const auto* spatial = dynamic_cast<const qel::SpatialNode*>(root->GetChild(0).get());
    auto* options = dynamic_cast<qel::SpatialDataViewOptions*>(spatial->GetEntry(1)->options.get());
    options->SpatialChanged.connect([&] { ++signals; });

    EXPECT_FALSE(project.RemoveOverlay(std::make_shared<qel::UnknownOverlay>()));
    qel::OpenLog();
    EXPECT_TRUE(project.RemoveOverlay(overlay));
    qel::CloseLog();
    EXPECT_TRUE(project.GetOverlays().empty());
    EXPECT_EQ(root->GetScannerDefault(0).BoardOverlay, nullptr);
    EXPECT_EQ(spatial->BoardOverlay, nullptr);
    EXPECT_EQ(second->BoardOverlay, nullptr);
    EXPECT_EQ(options->BoardOverlay, nullptr);
    EXPECT_EQ(signals, 0);
    // Two scan nodes, one result's options and the root's default.
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find("Removed 4 instances of overlay."), std::string::npos) << log;
}

// Every id a subtree holds as its own (results, comparisons), in tree order.
void CollectIds(const qel::Node& node, std::vector<std::uint64_t>& ids)
{
    if (const auto* task = dynamic_cast<const qel::TaskNode*>(&node)) {
        for (const auto& entry : task->GetEntriesMap())
            ids.push_back(entry.first);
    } else if (const auto* comparisons = dynamic_cast<const qel::ComparisonNode*>(&node)) {
        for (const auto id : comparisons->GetComparisonIds())
            ids.push_back(id);
    }
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        CollectIds(*node.GetChild(i), ids);
}

void ExpectProjectEverywhere(const qel::Node& node, const qel::Project& project)
{
    EXPECT_EQ(node.GetProject(), &project) << node.GetName();
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        ExpectProjectEverywhere(*node.GetChild(i), project);
}

TEST(Project, AnAdoptedSubtreeKeepsItsIdsWhereTheyAreFreeAndIsRenumberedElsewhere)
{
    struct Case {
        const char* what;
        std::function<std::unique_ptr<qel::Project>()> target; // null: back into its own project
        std::vector<std::uint64_t> ids;                        // spatial, spectral, comparison after adoption
        std::uint64_t nextAfter;
    };
    const auto advanced = [](int taken) {
        auto project = std::make_unique<qel::Project>();
        for (int i = 0; i < taken; ++i)
            project->TakeScanDataEntryId();
        return project;
    };
    const auto naming = [&](std::uint64_t removed) {
        auto project = advanced(20);
        auto report = std::make_shared<qel::ReportGeneratorNode>(project->GetRootNode());
        report->SetEntryIds({removed});
        project->GetRootNode()->AddChild(report);
        return project;
    };
    const Case cases[] = {
        {"back into its own project", nullptr, {11, 12, 13}, 14},
        {"a project holding ids 1 to 4", [] { return std::make_unique<qel::Project>(BuildFullProject()); },
         {5, 6, 7}, 8},
        {"a project whose counter has not reached them", [&] { return advanced(0); }, {1, 2, 3}, 4},
        {"a project that has passed them and holds none", [&] { return advanced(20); }, {11, 12, 13}, 21},
        // Its report lists a result removed since: kept as 12, the arriving
        // result would be listed there.
        {"a project that has passed them and names one", [&] { return naming(12); }, {21, 22, 23}, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ids 11 to 13: a spatial result, below it a spectral result, and a
        // comparison of both and of a result outside the subtree (77); a
        // report names both and a removed result (99).
        auto source = advanced(10);
        const auto root = source->GetRootNode();
        auto top = std::make_shared<qel::SpatialNode>(root);
        top->SetName("top");
        root->AddChild(top);
        const auto spatialData = std::make_shared<qel::SpatialScanData>();
        const auto spatialId = top->AddEntry(spatialData, nullptr);
        auto sweep = std::make_shared<qel::SpectralNode>(top);
        top->AddChild(sweep);
        const auto spectralData = std::make_shared<qel::SpectralScanData>();
        const auto spectralId = sweep->AddEntry(spectralData, nullptr);
        auto comparison = std::make_shared<qel::ComparisonNode>(top);
        top->AddChild(comparison);
        const auto comparisonId = comparison->AddComparison();
        for (const auto id : {spatialId, spectralId, std::uint64_t{77}})
            comparison->GetComparison(comparisonId)->AddEntry(id);
        auto report = std::make_shared<qel::ReportGeneratorNode>(top);
        report->SetEntryIds({spectralId, spatialId, 99});
        top->AddChild(report);
        ASSERT_EQ((std::vector<std::uint64_t>{spatialId, spectralId, comparisonId}),
                  (std::vector<std::uint64_t>{11, 12, 13}));

        // Cut out, as the project page does; the source may close meanwhile.
        ASSERT_TRUE(root->RemoveChild(top));
        top->SetProject(nullptr);
        std::unique_ptr<qel::Project> other = c.target ? c.target() : nullptr;
        if (other)
            source.reset();
        qel::Project& target = other ? *other : *source;
        const std::size_t childrenBefore = target.GetRootNode()->GetChildCount();

        const qel::LeftOutReferences leftOut = target.AdoptSubtree(target.GetRootNode(), top);
        ASSERT_EQ(target.GetRootNode()->GetChildCount(), childrenBefore + 1);
        EXPECT_EQ(target.GetRootNode()->GetChild(childrenBefore), top);
        EXPECT_EQ(top->GetParent(), target.GetRootNode());
        ExpectProjectEverywhere(*top, target);
        ASSERT_EQ(top->GetChildCount(), 3u);

        const auto [a, b, k] = std::tuple{c.ids[0], c.ids[1], c.ids[2]};
        EXPECT_EQ(top->GetScanData(a), spatialData);
        EXPECT_EQ(sweep->GetScanData(b), spectralData);
        EXPECT_EQ(comparison->GetComparisonIds(), std::vector<std::uint64_t>{k});
        ASSERT_NE(comparison->GetComparison(k), nullptr);
        // Its own results it names under their new ids; those it does not
        // hold only in the project it was cut out of: 77 and 99 elsewhere
        // would name whatever that project files under them.
        if (other) {
            EXPECT_EQ(comparison->GetComparison(k)->GetEntryIds(), (std::vector<std::uint64_t>{a, b}));
            EXPECT_EQ(report->GetEntryIds(), (std::vector<std::uint64_t>{b, a}));
            EXPECT_EQ(leftOut.results, 2u);
        } else {
            EXPECT_EQ(comparison->GetComparison(k)->GetEntryIds(), (std::vector<std::uint64_t>{a, b, 77}));
            EXPECT_EQ(report->GetEntryIds(), (std::vector<std::uint64_t>{b, a, 99}));
            EXPECT_EQ(leftOut.results, 0u);
        }
        EXPECT_EQ(leftOut.overlays, 0u);
        EXPECT_EQ(target.PeekScanDataEntryId(), c.nextAfter);
        EXPECT_EQ(target.FindScanDataEntry(b)->data, spectralData);
        if (b != 12) {
            EXPECT_EQ(target.FindScanDataEntry(12), nullptr) << "the spectral result is still found under 12";
        }

        // No id is held twice in the project.
        std::vector<std::uint64_t> ids;
        CollectIds(*target.GetRootNode(), ids);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << testing::PrintToString(ids);
    }
}

// The results kept with a node of an unknown kind count among the ids a
// project holds: adopted where their ids are taken, they are renumbered like
// any others, so no id is held twice.
TEST(Project, ResultsKeptWithAnUnknownNodeAreRenumberedWhenTheirIdsAreTaken)
{
    qel::Project target = BuildFullProject(); // holds ids 1 to 4
    auto unknown = std::make_shared<qel::UnknownNode>();
    unknown->SetUnknownTag("FutureNode");
    qel::ResultMap kept;
    kept.emplace(2, std::make_shared<qel::ScanDataEntry>());
    unknown->KeepResults(kept);
    const std::uint64_t next = target.PeekScanDataEntryId();
    target.AdoptSubtree(target.GetRootNode(), unknown);
    ASSERT_EQ(unknown->GetKeptResults().size(), 1u);
    EXPECT_EQ(unknown->GetKeptResults().begin()->first, next);
    EXPECT_EQ(unknown->GetKeptResults().begin()->second, kept.at(2));

    // Written and read again, the kept result is under its new id.
    qel::Project again;
    again.DeserializeBinary(target.SerializeBinary());
    const auto* read = dynamic_cast<const qel::UnknownNode*>(
        again.GetRootNode()->GetChild(again.GetRootNode()->GetChildCount() - 1).get());
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->GetKeptResults().size(), 1u);
    EXPECT_EQ(read->GetKeptResults().begin()->first, next);
}

// Pasting between projects.

// Results 1 and 2 in a spectral node, comparison 3 of both and a report of
// 2 and 1: two projects built alike hold different results under the same
// numbers.
struct ComparedPair {
    std::unique_ptr<qel::Project> project = std::make_unique<qel::Project>();
    std::shared_ptr<qel::ComparisonNode> comparison;
    std::shared_ptr<qel::ReportGeneratorNode> report;
};

ComparedPair BuildComparedPair()
{
    ComparedPair pair;
    const auto root = pair.project->GetRootNode();
    auto sweeps = std::make_shared<qel::SpectralNode>(root);
    root->AddChild(sweeps);
    const auto first = sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    const auto second = sweeps->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
    pair.comparison = std::make_shared<qel::ComparisonNode>(root);
    root->AddChild(pair.comparison);
    const auto id = pair.comparison->AddComparison();
    pair.comparison->GetComparison(id)->AddEntry(first);
    pair.comparison->GetComparison(id)->AddEntry(second);
    pair.report = std::make_shared<qel::ReportGeneratorNode>(root);
    pair.report->SetEntryIds({second, first});
    root->AddChild(pair.report);
    EXPECT_EQ((std::vector<std::uint64_t>{first, second, id}), (std::vector<std::uint64_t>{1, 2, 3}));
    return pair;
}

// The page's Cut: out of the tree and out of the project.
void CutOut(const std::shared_ptr<qel::Node>& node)
{
    ASSERT_TRUE(node->GetParent()->RemoveChild(node));
    node->SetProject(nullptr);
}

// A comparison or report node cut or copied out of one project names, pasted
// into another, none of the results that project files under the same
// numbers, and the paste says how many references it left out; pasted into
// its own project it names what it named. A copy of a comparison node holds
// no comparisons, so it names nothing anywhere.
TEST(Project, APastedNodeNamesNoneOfAnotherProjectsResults)
{
    enum class Into { Other, OtherAfterItsOwnClosed, Own, OwnMovedToAnotherObject };
    struct Case {
        const char* what;
        bool report; // else the comparison node
        bool cut;    // else copied
        Into into;
        std::vector<std::uint64_t> named;
        std::size_t leftOut;
    };
    const Case cases[] = {
        {"cut comparison into another project", false, true, Into::Other, {}, 2},
        {"cut report into another project", true, true, Into::Other, {}, 2},
        {"copied report into another project", true, false, Into::Other, {}, 2},
        {"copied comparison into another project", false, false, Into::Other, {}, 0},
        {"cut comparison, its project closed", false, true, Into::OtherAfterItsOwnClosed, {}, 2},
        {"cut report, its project closed", true, true, Into::OtherAfterItsOwnClosed, {}, 2},
        {"cut comparison back into its project", false, true, Into::Own, {1, 2}, 0},
        {"cut report back into its project", true, true, Into::Own, {2, 1}, 0},
        {"copied report into its project", true, false, Into::Own, {2, 1}, 0},
        {"copied comparison into its project", false, false, Into::Own, {}, 0},
        {"cut report, its project moved on", true, true, Into::OwnMovedToAnotherObject, {2, 1}, 0},
        {"cut comparison, its project moved on", false, true, Into::OwnMovedToAnotherObject, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComparedPair source = BuildComparedPair();
        ComparedPair other = BuildComparedPair();
        const std::shared_ptr<qel::Node> node =
            c.report ? std::shared_ptr<qel::Node>(source.report) : std::shared_ptr<qel::Node>(source.comparison);
        if (c.cut)
            CutOut(node);

        qel::Project* target = other.project.get();
        qel::Project moved;
        if (c.into == Into::OtherAfterItsOwnClosed)
            source.project.reset();
        if (c.into == Into::Own)
            target = source.project.get();
        if (c.into == Into::OwnMovedToAnotherObject) {
            moved = std::move(*source.project);
            source.project.reset();
            target = &moved;
        }
        const auto root = target->GetRootNode();
        const std::size_t before = root->GetChildCount();

        const qel::PastedNode pasted = target->Paste(root, node);
        ASSERT_NE(pasted.node, nullptr);
        ASSERT_EQ(root->GetChildCount(), before + 1);
        EXPECT_EQ(root->GetChild(before), pasted.node);
        EXPECT_EQ(pasted.node == node, c.cut) << "a cut node comes back itself, a copied one as a copy";
        EXPECT_EQ(pasted.node->GetProject(), target);
        EXPECT_EQ(NamedIds(*pasted.node), c.named);
        EXPECT_EQ(pasted.leftOut.results, c.leftOut);
        EXPECT_EQ(pasted.leftOut.overlays, 0u);
        if (c.cut && !c.report) {
            // The comparison itself comes along, under an id free here.
            const auto held = pasted.node->GetHeldIds();
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(c.into == Into::Own || c.into == Into::OwnMovedToAnotherObject ? 3u : 4u, held[0]);
        }
        if (!c.cut && source.project) {
            // The copied node stays as it was.
            EXPECT_EQ(NamedIds(*node), c.report ? (std::vector<std::uint64_t>{2, 1})
                                                : (std::vector<std::uint64_t>{1, 2}));
        }
        // Saved and opened again, the pasted node names what it named.
        qel::Project reopened;
        reopened.DeserializeBinary(target->SerializeBinary());
        EXPECT_EQ(NamedIds(*reopened.GetRootNode()->GetChild(before)), c.named);
    }
}

// A node cut out of one project and pasted into another is from then on a
// node of its new project: pasted again, it is a copy from there, which may
// name that project's results and none of the first one's.
TEST(Project, ANodePastedOnceBelongsToItsNewProjectForTheNextPaste)
{
    ComparedPair source = BuildComparedPair();
    ComparedPair other = BuildComparedPair();
    CutOut(source.report);
    const auto otherRoot = other.project->GetRootNode();
    ASSERT_EQ(other.project->Paste(otherRoot, source.report).leftOut.results, 2u);
    source.report->SetEntryIds({1}); // now a result of the other project

    // The clipboard still holds it, now in the other project's tree.
    const qel::PastedNode again = other.project->Paste(otherRoot, source.report);
    EXPECT_NE(again.node, source.report);
    EXPECT_EQ(NamedIds(*again.node), std::vector<std::uint64_t>{1});
    EXPECT_FALSE(again.leftOut.Any());

    const auto sourceRoot = source.project->GetRootNode();
    const qel::PastedNode back = source.project->Paste(sourceRoot, source.report);
    EXPECT_TRUE(NamedIds(*back.node).empty());
    EXPECT_EQ(back.leftOut.results, 1u);
}

// Overlays are the project's and numbered in it: a scan node or result view
// from another project would, once saved, show this project's overlay of the
// same number. Such references are left out and counted; within one project
// they stay.
TEST(Project, APastedNodeKeepsNoOverlayOfAnotherProject)
{
    struct Case {
        const char* what;
        bool cut;
        bool own;
        std::size_t leftOut; // the node's overlay, and its result view's when cut
    };
    const Case cases[] = {
        {"copied into another project", false, false, 1},
        {"cut into another project", true, false, 2},
        {"copied into its own project", false, true, 0},
        {"cut back into its own project", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel::Project source = BuildFullProject();
        qel::Project other = BuildFullProject(); // an overlay of its own under the same id
        const auto spatial = std::dynamic_pointer_cast<qel::SpatialNode>(source.GetRootNode()->GetChild(0));
        ASSERT_NE(spatial, nullptr);
        const auto overlay = source.GetOverlays().at(0);
        ASSERT_EQ(spatial->BoardOverlay, overlay);
        ASSERT_EQ(overlay->GetId(), other.GetOverlays().at(0)->GetId());
        if (c.cut)
            CutOut(spatial);

        qel::Project& target = c.own ? source : other;
        const auto root = target.GetRootNode();
        const qel::PastedNode pasted = target.Paste(root, spatial);
        EXPECT_EQ(pasted.leftOut.overlays, c.leftOut);
        EXPECT_EQ(pasted.leftOut.results, 0u);
        const auto* node = dynamic_cast<const qel::SpatialNode*>(pasted.node.get());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->BoardOverlay, c.own ? overlay : nullptr);
        if (c.cut) {
            const auto entry = node->GetEntry(node->GetHeldIds().at(0));
            const auto* options = dynamic_cast<const qel::SpatialDataViewOptions*>(entry->options.get());
            ASSERT_NE(options, nullptr);
            EXPECT_EQ(options->BoardOverlay, c.own ? overlay : nullptr);
        }

        // Opened again, the pasted node shows its own project's overlay only
        // where it had one before.
        qel::Project reopened;
        reopened.DeserializeBinary(target.SerializeBinary());
        const auto* read =
            dynamic_cast<const qel::SpatialNode*>(reopened.GetRootNode()->GetChild(root->GetChildCount() - 1).get());
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->BoardOverlay, c.own ? reopened.GetOverlays().at(0) : nullptr);
    }
}

// A subtree as the user sees it, one line per node in tree order: its kind,
// its children and how many items it holds.
std::vector<std::string> Shape(const qel::Node& node)
{
    std::vector<std::string> lines{
        fmt::format("{} children {} held {}", node.GetTypeTag(), node.GetChildCount(), node.GetHeldIds().size())};
    for (std::size_t i = 0; i < node.GetChildCount(); ++i) {
        const std::vector<std::string> below = Shape(*node.GetChild(i));
        lines.insert(lines.end(), below.begin(), below.end());
    }
    return lines;
}

// The items a subtree holds (results and comparisons), as objects.
std::vector<const void*> HeldItems(const qel::Node& node)
{
    std::vector<const void*> items;
    for (const std::uint64_t id : node.GetHeldIds()) {
        const qel::HeldItem item = node.FindHeld(id);
        items.push_back(item.result ? static_cast<const void*>(item.result.get()) : item.comparison.get());
    }
    for (std::size_t i = 0; i < node.GetChildCount(); ++i) {
        const std::vector<const void*> below = HeldItems(*node.GetChild(i));
        items.insert(items.end(), below.begin(), below.end());
    }
    return items;
}

// The results a subtree names, each as the result the project files under
// its id (null for none), in tree order.
std::vector<const void*> NamedResults(qel::Node& node, const qel::Project& project)
{
    std::vector<const void*> results;
    for (const std::uint64_t id : NamedIds(node))
        results.push_back(project.FindScanDataEntry(id).get());
    return results;
}

// Whether no id is held twice anywhere in the project (results kept with a
// node of an unknown kind among them).
testing::AssertionResult NoIdHeldTwice(const qel::Project& project)
{
    if (const auto twice = sondrake::test::IdsHeldTwice(*project.GetRootNode()); !twice.empty())
        return testing::AssertionFailure() << "held twice: " << testing::PrintToString(twice) << " among "
                                           << testing::PrintToString(sondrake::test::IdsOf(*project.GetRootNode(), qel::IdUse::Held));
    return testing::AssertionSuccess();
}

// Cut and paste of every kind of node, with a child and with what the kind
// holds under ids: the very subtree comes back, every node, result and
// comparison in it, within its project and into another (also once its own
// has closed), and a save and an open keep it. A Module (a RootNode the
// toolbar puts under the root) is cut like any other node. From another
// project the pasted node names no result that project held outside the
// subtree; what it names inside the subtree follows the new ids.
TEST(Project, EveryKindOfNodeCutAndPastedComesBackWithEverythingUnderIt)
{
    enum class Into { Own, Other, OtherAfterItsOwnClosed };
    const std::pair<const char*, std::function<std::shared_ptr<qel::Node>()>> kinds[] = {
        {"Module", [] { return std::make_shared<qel::RootNode>(); }},
        {"spectral", [] { return std::make_shared<qel::SpectralNode>(); }},
        {"spatial", [] { return std::make_shared<qel::SpatialNode>(); }},
        {"combined", [] { return std::make_shared<qel::CombinedNode>(); }},
        {"comparison", [] { return std::make_shared<qel::ComparisonNode>(); }},
        {"report", [] { return std::make_shared<qel::ReportGeneratorNode>(); }},
        {"of an unknown kind", [] {
             auto node = std::make_shared<qel::UnknownNode>();
             node->SetUnknownTag("FutureNode");
             return node;
         }},
    };
    for (const auto& [kind, make] : kinds) {
        for (const Into into : {Into::Own, Into::Other, Into::OtherAfterItsOwnClosed}) {
            SCOPED_TRACE(fmt::format("{} node {}", kind,
                                     into == Into::Own     ? "within its project"
                                     : into == Into::Other ? "into another project"
                                                           : "into another project after its own closed"));
            // The source: a result outside the subtree (1), the cut node under
            // the root as the page adds it, and below it a spectral node with
            // a result. The cut node holds one item of its own where its kind
            // holds any, and names both results where it names any.
            auto source = std::make_unique<qel::Project>();
            const auto root = source->GetRootNode();
            auto outside = std::make_shared<qel::SpectralNode>(root);
            root->AddChild(outside);
            const auto outsideId = outside->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
            const std::shared_ptr<qel::Node> cut = make();
            cut->SetName("cut");
            cut->SetParent(root);
            root->AddChild(cut);
            auto child = std::make_shared<qel::SpectralNode>(cut);
            cut->AddChild(child);
            const auto childId = child->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
            std::size_t namesOutside = 0;
            if (auto* scan = dynamic_cast<qel::ScanNode*>(cut.get())) {
                const qel::ScanResultKind result = scan->MakeScanResult();
                scan->AddEntry(result.data, result.options);
            } else if (auto* comparisons = dynamic_cast<qel::ComparisonNode*>(cut.get())) {
                const auto id = comparisons->AddComparison();
                comparisons->GetComparison(id)->AddEntry(childId);
                comparisons->GetComparison(id)->AddEntry(outsideId);
                namesOutside = 1;
            } else if (auto* report = dynamic_cast<qel::ReportGeneratorNode*>(cut.get())) {
                report->SetEntryIds({childId, outsideId});
                namesOutside = 1;
            } else if (auto* unknown = dynamic_cast<qel::UnknownNode*>(cut.get())) {
                qel::ResultMap kept;
                kept.emplace(source->TakeScanDataEntryId(), std::make_shared<qel::ScanDataEntry>());
                unknown->KeepResults(std::move(kept));
            }
            const std::vector<std::string> shape = Shape(*cut);
            const std::vector<const void*> items = HeldItems(*cut);
            std::vector<const void*> named = NamedResults(*cut, *source);
            ASSERT_EQ(shape.size(), 2u);
            ASSERT_FALSE(items.empty());
            if (into != Into::Own)
                std::erase(named, source->FindScanDataEntry(outsideId).get());

            CutOut(cut);
            // The other project holds results 1 to 3 and names them: every id
            // the subtree holds is taken there.
            ComparedPair other = BuildComparedPair();
            if (into == Into::OtherAfterItsOwnClosed)
                source.reset();
            qel::Project& target = into == Into::Own ? *source : *other.project;
            const auto targetRoot = target.GetRootNode();
            const std::size_t before = targetRoot->GetChildCount();

            const qel::PastedNode pasted = target.Paste(targetRoot, cut);
            EXPECT_EQ(pasted.node, cut) << "the cut node itself comes back, not a copy of its settings";
            ASSERT_EQ(targetRoot->GetChildCount(), before + 1);
            EXPECT_EQ(targetRoot->GetChild(before), cut);
            EXPECT_EQ(Shape(*cut), shape);
            EXPECT_EQ(HeldItems(*cut), items) << "every result and comparison, the very same";
            EXPECT_EQ(NamedResults(*cut, target), named);
            EXPECT_EQ(pasted.leftOut.results, into == Into::Own ? 0u : namesOutside);
            ExpectProjectEverywhere(*cut, target);
            EXPECT_TRUE(NoIdHeldTwice(target));

            // Saved and opened again: the same subtree, naming what it named.
            qel::Project reopened;
            reopened.DeserializeBinary(target.SerializeBinary());
            const auto read = reopened.GetRootNode()->GetChild(before);
            EXPECT_EQ(Shape(*read), shape);
            const std::vector<const void*> namedAgain = NamedResults(*read, reopened);
            EXPECT_EQ(namedAgain.size(), named.size());
            EXPECT_EQ(std::count(namedAgain.begin(), namedAgain.end(), nullptr), 0);
            EXPECT_TRUE(NoIdHeldTwice(reopened));
        }
    }
}

// A cut subtree that holds one id in two nodes (as a damaged file held it
// before opens checked the whole tree) must not bring the fault along: each
// holder gets an id of its own, and what the subtree names under the id
// follows the first holder. A copy holds no ids at all.
TEST(Project, APastedSubtreeThatHoldsAnIdTwiceGivesEachHolderAnIdOfItsOwn)
{
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "within its project" : "into another project");
        ComparedPair source = BuildComparedPair(); // holds 1 to 3
        ComparedPair other = BuildComparedPair();
        const auto root = source.project->GetRootNode();
        auto top = std::make_shared<qel::SpatialNode>(root);
        root->AddChild(top);
        auto first = std::make_shared<qel::SpectralNode>(top);
        top->AddChild(first);
        auto second = std::make_shared<qel::SpectralNode>(top);
        top->AddChild(second);
        const auto id = first->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        const auto firstEntry = first->GetEntry(id);
        const auto secondEntry = std::make_shared<qel::ScanDataEntry>();
        second->TakeStoredResults({{id, secondEntry}});
        auto report = std::make_shared<qel::ReportGeneratorNode>(top);
        top->AddChild(report);
        report->SetEntryIds({id});
        CutOut(top);

        qel::Project& target = own ? *source.project : *other.project;
        const auto targetRoot = target.GetRootNode();
        ASSERT_EQ(target.Paste(targetRoot, top).node, top);
        EXPECT_TRUE(NoIdHeldTwice(target));
        ASSERT_EQ(first->GetHeldIds().size(), 1u);
        ASSERT_EQ(second->GetHeldIds().size(), 1u);
        EXPECT_EQ(first->GetEntry(first->GetHeldIds()[0]), firstEntry);
        EXPECT_EQ(second->GetEntry(second->GetHeldIds()[0]), secondEntry);
        EXPECT_EQ(report->GetEntryIds(), first->GetHeldIds());
        EXPECT_EQ(target.FindScanDataEntry(second->GetHeldIds()[0]), secondEntry);

        // Pasted again, now in the tree: a copy, holding nothing.
        const qel::PastedNode copy = target.Paste(targetRoot, second);
        EXPECT_TRUE(copy.node->GetHeldIds().empty());
        EXPECT_TRUE(NoIdHeldTwice(target));

        // Saved and opened again: both results, each under its own id, and
        // nothing to tell.
        auto prompts = std::make_shared<ScriptedPrompts>();
        qel::Project reopened;
        reopened.SetPrompts(prompts);
        reopened.DeserializeBinary(target.SerializeBinary());
        EXPECT_TRUE(prompts->messages.empty());
        EXPECT_EQ(Shape(*reopened.GetRootNode()), Shape(*targetRoot));
    }
}

TEST(Project, WhatAPasteLeftOutIsSaidInOneMessage)
{
    struct Case {
        qel::LeftOutReferences leftOut;
        const char* message;
    };
    const Case cases[] = {
        {{.results = 0, .overlays = 0}, ""},
        {{.results = 1, .overlays = 0},
         "The pasted node comes from another project. Left out: 1 reference to a compared or reported result. Each "
         "named something that project holds; the same number here would name something else."},
        {{.results = 3, .overlays = 0},
         "The pasted node comes from another project. Left out: 3 references to compared or reported results. Each "
         "named something that project holds; the same number here would name something else."},
        {{.results = 0, .overlays = 1},
         "The pasted node comes from another project. Left out: 1 reference to a board overlay. Each named "
         "something that project holds; the same number here would name something else."},
        {{.results = 2, .overlays = 4},
         "The pasted node comes from another project. Left out: 2 references to compared or reported results, 4 "
         "references to board overlays. Each named something that project holds; the same number here would name "
         "something else."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qel::LeftOutReferencesMessage(c.leftOut), c.message);
}

TEST(Project, CraftedDeepTreesAreRefusedNotRecursedInto)
{
    // Each level: a report node with one child, the next level.
    std::string nested = Subtree("leaf", "ReportGen", Le<std::uint64_t>(0));
    for (int depth = 0; depth < 5000; ++depth) {
        std::string level = Str("n") + Str("") + Str("ReportGen") + Str(Le<std::uint64_t>(0)) +
                            Le<std::uint32_t>(0) + Le<std::uint32_t>(1);
        nested = level + nested;
    }
    const std::string file = Header(15) + Le<std::uint32_t>(0) + Le<std::int32_t>(0) +
                             ProjChunk(1, Subtree("P", "RootNode", DefaultRootBody(), {}, {nested}));
    EXPECT_EQ(ReadError(file), "The project is corrupted.");
}

// Saving and closing.

class ProjectFileTest : public ::testing::Test {
protected:
    // Saves `project` at `path` and answers the file's bytes; then makes
    // the project's next image 5000 bytes larger and marks it modified.
    std::string SaveThenGrow(qel::Project& project, const std::string& path)
    {
        project.SetPrompts(prompts_);
        prompts_->chosenFile = path;
        EXPECT_TRUE(project.SaveAs());
        std::string saved = qel::fs::ReadFile(path);
        auto spatial = std::make_shared<qel::SpatialNode>(project.GetRootNode());
        spatial->SetDescription(std::string(5000, 'd'));
        project.GetRootNode()->AddChild(spatial);
        project.SetModified();
        return saved;
    }

    // Writes file at path and opens it in project; only the messages of
    // this open are kept.
    bool WriteAndLoad(qel::Project& project, const std::string& path, const std::string& file)
    {
        qel::fs::WriteFile(path, file);
        prompts_->messages.clear();
        project.SetPrompts(prompts_);
        return project.Load(path);
    }

    TempDir folder_;
    std::shared_ptr<ScriptedPrompts> prompts_ = std::make_shared<ScriptedPrompts>();
};

TEST_F(ProjectFileTest, SaveAsSaveAndLoad)
{
    qel::Project project = BuildFullProject();
    project.SetPrompts(prompts_);
    project.SetModified();

    // Cancelled dialog: nothing written.
    EXPECT_FALSE(project.Save());
    ASSERT_EQ(prompts_->dialogs.size(), 1u);
    EXPECT_EQ(prompts_->dialogs[0], "Save Sondrake project...|Sondrake Project (*.sdx)|*.sdx|");
    EXPECT_TRUE(project.IsModified());

    const std::string path = folder_ / "board.sdx";
    prompts_->chosenFile = path;
    EXPECT_TRUE(project.SaveAs());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.GetFileName(), path);
    EXPECT_EQ(prompts_->messages.back(), "Project saved successfully.");
    EXPECT_EQ(prompts_->captions.back(), "Sondrake"); // not the toolkit's "Message": no title on screen
    EXPECT_EQ(qel::fs::ReadFile(path), project.SerializeBinary());
    EXPECT_TRUE(project.SaveAs());
    EXPECT_EQ(prompts_->dialogs.back(), "Save Sondrake project...|Sondrake Project (*.sdx)|*.sdx|board");
    // No temporary file is left behind.
    EXPECT_EQ(qel::fs::GetDirectoryItems(folder_.Path()), std::vector<std::string>{"board.sdx"});

    qel::Project loaded;
    loaded.SetPrompts(prompts_);
    ASSERT_TRUE(loaded.Load(path));
    EXPECT_EQ(loaded.GetFileName(), path);
    EXPECT_EQ(loaded.SerializeBinary(), project.SerializeBinary());
    EXPECT_FALSE(loaded.IsModified());
}

TEST_F(ProjectFileTest, SaveReplacesTheFileAndKeepsItsPermissions)
{
    const std::string path = folder_ / "p.sdx";
    qel::fs::WriteFile(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    qel::Project project;
    project.SetPrompts(prompts_);
    prompts_->chosenFile = path;
    ASSERT_TRUE(project.SaveAs());
    EXPECT_EQ(qel::fs::ReadFile(path), NewProjectFile());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ProjectFileTest, SaveLeavesAWriteProtectedFileAsItIs)
{
    // Root may write any file, so the saves run as an ordinary user.
    const std::string writable = folder_ / "open.sdx";
    const std::string path = folder_ / "kept.sdx";
    qel::fs::WriteFile(path, "protected");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder_.Path().c_str(), 0777), 0);
    qel::Project project;
    project.SetPrompts(prompts_);
    project.SetModified();

    const int result = sondrake::test::RunInChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return sondrake::test::kChildCannotRun;
        // The folder takes new files from this user...
        prompts_->chosenFile = writable;
        if (!project.SaveAs())
            return sondrake::test::kChildCannotRun;
        // ...but the protected file is not replaced.
        project.SetModified();
        prompts_->chosenFile = path;
        if (project.SaveAs() || !project.IsModified())
            return 1;
        return prompts_->messages.back().find("Permission denied") != std::string::npos ? 0 : 2;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "no ordinary user can write into the test folder here";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qel::fs::ReadFile(path), "protected");
    EXPECT_EQ(qel::fs::GetDirectoryItems(folder_.Path()).size(), 2u);
}

// Limits the size of files this process may write, for as long as it lives.
class FileSizeLimit final {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(ProjectFileTest, AFailedSaveKeepsTheOldFileAndTheModifiedFlag)
{
    const std::string path = folder_ / "p.sdx";
    qel::Project project;
    // The new image is larger than the file system lets the process write.
    const std::string good = SaveThenGrow(project, path);
    {
        const FileSizeLimit limit(good.size() + 100);
        EXPECT_FALSE(project.Save());
        EXPECT_TRUE(project.IsModified());
        EXPECT_EQ(prompts_->messages.back().rfind("An error occurred while trying to save this project. Please "
                                                  "contact R.A.V. Ivevuriduvuz.\nError message: ",
                                                  0),
                  0u);
        EXPECT_EQ(prompts_->captions.back(), "Sondrake");
        EXPECT_EQ(qel::fs::ReadFile(path), good);
        EXPECT_EQ(qel::fs::GetDirectoryItems(folder_.Path()), std::vector<std::string>{"p.sdx"});

        // Closing: Yes with a failing save keeps the project open.
        prompts_->answer = qel::IProjectPrompts::Answer::Yes;
        EXPECT_FALSE(project.ConfirmClose());
        EXPECT_EQ(prompts_->questions.back(), "Save your changes to this project?");
        EXPECT_EQ(prompts_->questionCaptions.back(), "p");
    }
    EXPECT_TRUE(project.ConfirmClose());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(qel::fs::ReadFile(path), project.SerializeBinary());
    EXPECT_EQ(qel::fs::GetDirectoryItems(folder_.Path()), std::vector<std::string>{"p.sdx"});
}

TEST_F(ProjectFileTest, SavingBeyondTheFileSizeLimitFailsAsAnErrorNotASignal)
{
    const std::string path = folder_ / "p.sdx";
    qel::Project project;
    const std::string good = SaveThenGrow(project, path);
    TempDir reports;
    const std::string report = reports / "message.txt";

    // Each child starts as a program does, with the default disposition of
    // the signal, and saves a project larger than it may write. Without the
    // service the kernel ends it by the signal; with it, the save fails.
    for (const bool ignoring : {false, true}) {
        SCOPED_TRACE(ignoring ? "signal ignored" : "default disposition");
        const int result = sondrake::test::RunInChild([&] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (ignoring)
                qel::IgnoreFileSizeSignal();
            rlimit previous{};
            if (::getrlimit(RLIMIT_FSIZE, &previous) != 0 || previous.rlim_max <= good.size() + 100)
                return sondrake::test::kChildCannotRun;
            rlimit limit = previous;
            limit.rlim_cur = good.size() + 100;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return sondrake::test::kChildCannotRun;
            const bool saved = project.Save();
            ::setrlimit(RLIMIT_FSIZE, &previous);
            qel::fs::WriteFile(report, prompts_->messages.back());
            return saved ? 1 : project.IsModified() ? 0 : 2;
        });
        if (result == sondrake::test::kChildCannotRun)
            GTEST_SKIP() << "this process may not lower its file-size limit";
        if (!ignoring) {
            EXPECT_EQ(result, -1); // killed
            for (const std::string& item : qel::fs::GetDirectoryItems(folder_.Path()))
                if (item != "p.sdx")
                    std::filesystem::remove(folder_ / item);
            continue;
        }
        EXPECT_EQ(result, 0);
        const std::string message = qel::fs::ReadFile(report);
        EXPECT_EQ(message.rfind("An error occurred while trying to save this project. Please contact "
                                "R.A.V. Ivevuriduvuz.\nError message: ",
                                0),
                  0u)
            << message;
        EXPECT_NE(message.find("Cannot write"), std::string::npos) << message;
        EXPECT_NE(message.find(": File too large"), std::string::npos) << message;
        // The old file is intact and the half-written copy is gone.
        EXPECT_EQ(qel::fs::ReadFile(path), good);
        EXPECT_EQ(qel::fs::GetDirectoryItems(folder_.Path()), std::vector<std::string>{"p.sdx"});
    }
}

// A save of project to its file in a child process that the kernel kills
// half way through the write; answers the temporary the child left behind,
// or empty where no such child can run here.
std::string KillMidSave(qel::Project& project, std::size_t limit, const std::string& folder)
{
    const auto before = qel::fs::GetDirectoryItems(folder);
    const int result = sondrake::test::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        rlimit fileSize{};
        if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_max <= limit)
            return sondrake::test::kChildCannotRun;
        fileSize.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return sondrake::test::kChildCannotRun;
        project.Save();
        return 0;
    });
    if (result != -1)
        return {};
    for (const std::string& item : qel::fs::GetDirectoryItems(folder))
        if (std::find(before.begin(), before.end(), item) == before.end())
            return item;
    return {};
}

TEST_F(ProjectFileTest, SavesKilledMidWriteLeaveNothingBehindOnceTheProjectIsSavedOrOpened)
{
    const std::string path = folder_ / "p.sdx";
    qel::Project project;
    const std::string good = SaveThenGrow(project, path);
    const std::string left = KillMidSave(project, good.size() + 100, folder_.Path());
    if (left.empty())
        GTEST_SKIP() << "no child can be killed mid-save here";
    // The writer is in the name (this machine, that process), and that
    // process is gone.
    ASSERT_EQ(left.rfind("p.sdx.", 0), 0u) << left;
    const auto writer = qel::fs::WriterOfTemporary(left);
    ASSERT_TRUE(writer.has_value()) << left;
    const qel::fs::TemporaryWriter self = qel::fs::ThisTemporaryWriter();
    if (self.machine.empty())
        GTEST_SKIP() << "no boot id here: nothing is tidied";
    EXPECT_EQ(writer->machine, self.machine);
    ASSERT_NE(::kill(static_cast<::pid_t>(writer->pid), 0), 0);
    const std::string second = KillMidSave(project, good.size() + 100, folder_.Path());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(qel::fs::ReadFile(path), good);

    // What must stay: saves still under way (this process, another one
    // that runs: process 1), another machine's (its process ids mean
    // nothing here), and names that only look alike.
    const auto temporary = [](const std::string& machine, long long pid) {
        return qel::fs::TemporaryName("p.sdx", {machine, pid}, 0);
    };
    std::string otherMachine = self.machine;
    otherMachine[0] = otherMachine[0] == '0' ? '1' : '0';
    const std::vector<std::string> kept = {
        temporary(self.machine, ::getpid()),
        temporary(self.machine, 1),
        temporary(otherMachine, writer->pid),
        temporary(self.machine, writer->pid) + ".bak",
        "p.sdx." + std::to_string(writer->pid) + "-0.saving",
        "p.sdx",
    };
    for (const std::string& name : kept)
        if (name != "p.sdx")
            qel::fs::WriteFile(folder_ / name, "partial");
    const auto expectLeft = [&](std::vector<std::string> extra, const char* when) {
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), extra.begin(), extra.end());
        std::sort(expected.begin(), expected.end());
        auto items = qel::fs::GetDirectoryItems(folder_.Path());
        std::sort(items.begin(), items.end());
        EXPECT_EQ(items, expected) << when;
    };
    expectLeft({left, second}, "after the kills");

    ASSERT_TRUE(project.Save());
    expectLeft({}, "after a save");

    // Opening the project clears what a later killed save left.
    project.SetModified();
    const std::string third = KillMidSave(project, good.size() + 100, folder_.Path());
    ASSERT_FALSE(third.empty());
    expectLeft({third}, "after another kill");
    qel::Project opened;
    ASSERT_TRUE(opened.Load(path));
    expectLeft({}, "after opening");
}

TEST_F(ProjectFileTest, SavingThroughALinkReplacesItsTarget)
{
    const std::string target = folder_ / "real.sdx";
    const std::string link = folder_ / "link.sdx";
    qel::fs::WriteFile(target, "old");
    std::filesystem::create_symlink(target, link);
    qel::Project project;
    project.TakeScanDataEntryId();
    project.TakeOverlayId();
    project.SetPrompts(prompts_);
    prompts_->chosenFile = link;
    ASSERT_TRUE(project.SaveAs());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(qel::fs::ReadFile(target), project.SerializeBinary());

    qel::Project loaded;
    ASSERT_TRUE(loaded.Load(link));
    EXPECT_EQ(loaded.PeekScanDataEntryId(), 2u);
    EXPECT_EQ(loaded.PeekOverlayId(), 1);
    EXPECT_TRUE(loaded.GetOverlays().empty());
    EXPECT_EQ(loaded.GetRootNode()->Serialize(), DefaultRootBody());
}

TEST_F(ProjectFileTest, ConfirmCloseAnswers)
{
    qel::Project project;
    project.SetPrompts(prompts_);
    EXPECT_TRUE(project.ConfirmClose());
    EXPECT_TRUE(prompts_->questions.empty());

    project.SetModified();
    prompts_->answer = qel::IProjectPrompts::Answer::Cancel;
    EXPECT_FALSE(project.ConfirmClose());
    EXPECT_EQ(prompts_->questionCaptions.back(), "Unnamed project");
    prompts_->answer = qel::IProjectPrompts::Answer::No;
    EXPECT_TRUE(project.ConfirmClose());
    EXPECT_TRUE(project.IsModified());
    // Yes on a project without a file asks for one; cancelling that keeps it open.
    prompts_->answer = qel::IProjectPrompts::Answer::Yes;
    EXPECT_FALSE(project.ConfirmClose());
}

// One name for a project wherever it is shown: the quit prompt's caption
// is the name its tab shows, the untitled "Project (n)" it was given until
// it has a file, the file's name after.
TEST_F(ProjectFileTest, TheQuitPromptNamesTheProjectAsItsTabDoes)
{
    struct Case {
        const char* name;
        std::string untitled;
        std::string file;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"untitled", "Project (2)", "", "Project (2)"},
        {"saved", "Project (2)", "board v2.sdx", "board v2"},
        {"saved, given no untitled name", "", "board.sdx", "board"},
        {"given no name", "", "", "Unnamed project"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::Project project;
        if (!c.untitled.empty())
            project.SetUntitledName(c.untitled);
        if (!c.file.empty()) {
            // A file name is only ever set by a save or a load.
            project.SetPrompts(prompts_);
            prompts_->chosenFile = folder_ / std::filesystem::path(c.file).filename().string();
            ASSERT_TRUE(project.SaveAs());
        }
        // The name moves with the project, as a page's project is replaced
        // by the one an open read.
        qel::Project moved(std::move(project));
        EXPECT_EQ(moved.GetDisplayName(), c.shown);
        moved.SetPrompts(prompts_);
        moved.SetModified();
        prompts_->answer = qel::IProjectPrompts::Answer::Cancel;
        EXPECT_FALSE(moved.ConfirmClose());
        ASSERT_FALSE(prompts_->questionCaptions.empty());
        EXPECT_EQ(prompts_->questionCaptions.back(), c.shown);
    }
}

// The address space this process maps now, from /proc/self/statm; 0 when
// it cannot be read.
std::uint64_t MappedBytes()
{
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(ProjectFileTest, AFileLargerThanTheMemoryLeftIsReportedAsLackOfMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    // A sparse file of 2 GiB; the child may map 256 MiB more than it has.
    constexpr std::uint64_t kSize = std::uint64_t{1} << 31;
    const std::string path = folder_ / "huge.sdx";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, static_cast<off_t>(kSize)) == 0;
    ::close(fd);
    if (!sized)
        GTEST_SKIP() << "no sparse file of 2 GiB can be made here";
    TempDir reports;
    const std::string report = reports / "message.txt";

    const int result = sondrake::test::RunInChild([&] {
        const std::uint64_t mapped = MappedBytes();
        rlimit previous{};
        if (mapped == 0 || ::getrlimit(RLIMIT_AS, &previous) != 0)
            return sondrake::test::kChildCannotRun;
        rlimit limit = previous;
        limit.rlim_cur = mapped + (std::uint64_t{256} << 20);
        if (limit.rlim_cur > previous.rlim_max || ::setrlimit(RLIMIT_AS, &limit) != 0)
            return sondrake::test::kChildCannotRun;
        qel::Project project;
        project.SetPrompts(prompts_);
        const bool loaded = project.Load(path);
        ::setrlimit(RLIMIT_AS, &previous);
        qel::fs::WriteFile(report, prompts_->messages.empty() ? "" : prompts_->messages.back());
        return loaded ? 1 : 0;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "this process may not lower its address-space limit";
    ASSERT_EQ(result, 0);
    EXPECT_EQ(qel::fs::ReadFile(report),
              fmt::format("The project \"{}\" could not be opened.\nThe project file could not be read: there is not "
                          "enough memory to hold its 2147483648 bytes.",
                          path));
}

// A damaged file and what the damage was.
struct NamedFile {
    std::string name;
    std::string file;
};

// A file whose node tree cannot be found (its tag damaged by one bit, the
// file cut at or inside the tag) would open as an empty project, and a save
// would then write that over the results. It is refused, and neither the
// file nor anything beside it changes.
TEST_F(ProjectFileTest, AProjectWhoseNodeTreeTagIsDamagedOrCutIsRefused)
{
    qel::Project full = BuildFullProject();
    const std::string image = full.SerializeBinary();
    const std::size_t tag = image.find("PROJ");
    ASSERT_NE(tag, std::string::npos);
    ASSERT_EQ(image.substr(tag + 4 + 8, 4), "NODE") << "not the chunk's tag";
    ASSERT_EQ(image.find("PROJ", tag + 1), std::string::npos);

    std::vector<NamedFile> cases;
    for (std::size_t byte = 0; byte < 4; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string flipped = image;
            flipped[tag + byte] = static_cast<char>(flipped[tag + byte] ^ (1 << bit));
            cases.push_back({fmt::format("tag byte {} bit {} flipped", byte, bit), flipped});
        }
        cases.push_back({fmt::format("cut {} bytes into the tag", byte), image.substr(0, tag + byte)});
    }

    const std::string path = folder_ / "board.sdx";
    // A save killed mid-write left its temporary: the only copy of what it
    // held, which a refused file must not tidy away.
    ::pid_t dead = 400000;
    while (::kill(dead, 0) == 0 || errno != ESRCH)
        ++dead;
    const qel::fs::TemporaryWriter self = qel::fs::ThisTemporaryWriter();
    const std::string abandoned = folder_ / qel::fs::TemporaryName("board.sdx", {self.machine, dead}, 0);
    qel::fs::WriteFile(abandoned, "partial");
    for (const NamedFile& c : cases) {
        SCOPED_TRACE(c.name);
        qel::Project project;
        EXPECT_FALSE(WriteAndLoad(project, path, c.file));
        ASSERT_EQ(prompts_->messages.size(), 1u);
        EXPECT_TRUE(IsRefusal(prompts_->messages[0], path, "The project is corrupted."));
        EXPECT_EQ(qel::fs::ReadFile(path), c.file);
        EXPECT_TRUE(qel::fs::Exists(abandoned));
        EXPECT_EQ(project.GetRootNode()->GetChildCount(), 0u);
    }
    EXPECT_EQ(cases.size(), 36u);

    // The undamaged file opens with everything in it.
    qel::fs::WriteFile(path, image);
    qel::Project good;
    good.SetPrompts(prompts_);
    ASSERT_TRUE(good.Load(path));
    EXPECT_EQ(good.SerializeBinary(), image);
    // (Where the machine cannot be known, nothing is ever tidied.)
    EXPECT_EQ(qel::fs::Exists(abandoned), self.machine.empty()) << "a project that opened tidies its folder";
}

// One count or length of the stored node tree: where it sits in the image,
// what it holds and which field it is.
struct TreeField {
    std::size_t offset;
    std::uint32_t value;
    std::string what;
};

std::uint32_t U32At(const std::string& image, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, image.data() + at, sizeof value);
    return value;
}

// Walks a stored subtree from at (moved past it), listing every count and
// string length in it.
void ListTreeFields(const std::string& image, std::size_t& at, const std::string& where,
                    std::vector<TreeField>& fields)
{
    const auto length = [&](const std::string& what) {
        const std::uint32_t n = U32At(image, at);
        fields.push_back({at, n, fmt::format("{} {} length", where, what)});
        at += 4 + n;
    };
    for (const char* what : {"name", "description", "tag", "body"})
        length(what);
    const std::uint32_t results = U32At(image, at);
    fields.push_back({at, results, where + " result count"});
    at += 4;
    for (std::uint32_t i = 0; i < results; ++i) {
        at += 4; // the result's id
        for (const char* what : {"options tag", "options body", "data tag", "data body"})
            length(fmt::format("result {} {}", i, what));
    }
    const std::uint32_t children = U32At(image, at);
    fields.push_back({at, children, where + " child count"});
    at += 4;
    for (std::uint32_t i = 0; i < children; ++i)
        ListTreeFields(image, at, fmt::format("{}/{}", where, i), fields);
}

std::string WithU32At(std::string image, std::size_t at, std::uint32_t value)
{
    std::memcpy(image.data() + at, &value, sizeof value);
    return image;
}

// A count of the tree that reads smaller than it was ends the tree early
// and leaves the rest of it behind; one that reads larger, or a length that
// changed, makes the rest read as something else. None of these may open
// without what it lost (a save would write the loss over the file): each is
// refused, the file left as it was, and the project does not take the
// file's name, so no later save writes over it.
TEST_F(ProjectFileTest, ATreeWhoseCountOrLengthIsDamagedOrThatRunsOnIsRefused)
{
    const std::string image = BuildFullProject().SerializeBinary();
    const std::size_t tag = image.find("PROJ");
    ASSERT_NE(tag, std::string::npos);
    std::size_t at = tag + 4 + 8 + 4;
    std::vector<TreeField> fields;
    ListTreeFields(image, at, "root", fields);
    ASSERT_EQ(at, image.size()) << "the walk read the whole tree";

    std::vector<NamedFile> cases;
    std::size_t counts = 0;
    for (const TreeField& field : fields) {
        const bool count = field.what.ends_with("count");
        counts += count ? 1 : 0;
        std::vector<std::uint32_t> values = {field.value + 1};
        if (field.value > 0)
            values.push_back(field.value - 1);
        if (count && field.value > 1)
            values.push_back(0);
        for (const std::uint32_t value : values)
            cases.push_back({fmt::format("{} {} -> {}", field.what, field.value, value),
                             WithU32At(image, field.offset, value)});
    }
    // What a child count of 0 instead of 1 leaves after the tree: a whole
    // subtree, here appended to an intact file.
    const std::string subtree = Str("lost") + Str("") + Str("ReportGen") + Str(Le<std::uint64_t>(0)) +
                                Le<std::uint32_t>(0) + Le<std::uint32_t>(0);
    cases.push_back({"a trailing subtree", image + subtree});
    cases.push_back({"a trailing result count", image + Le<std::uint32_t>(1)});

    const std::string path = folder_ / "board.sdx";
    std::size_t refused = 0;
    for (const NamedFile& c : cases) {
        SCOPED_TRACE(c.name);
        qel::Project project;
        if (WriteAndLoad(project, path, c.file))
            continue;
        ++refused;
        ASSERT_FALSE(prompts_->messages.empty());
        EXPECT_TRUE(IsRefusal(prompts_->messages.back(), path, {}));
        EXPECT_EQ(qel::fs::ReadFile(path), c.file);
        EXPECT_EQ(project.GetFileName(), "");
        // Saving it asks for a name (answered with none here) and writes
        // nothing.
        EXPECT_FALSE(project.Save());
        EXPECT_EQ(qel::fs::ReadFile(path), c.file);
    }
    EXPECT_EQ(refused, cases.size());
    // Sanity: the table covers every count and length of the tree (six
    // nodes, three results).
    EXPECT_EQ(counts, 12u);
    EXPECT_EQ(fields.size(), 48u);
    EXPECT_EQ(cases.size(), 87u);
}

// A node of a kind this build does not know (a newer build's, or one bit
// gone in "CombinedNode") keeps the results stored with it: a save writes
// them back byte for byte, the user hears once what was kept, and a build
// that knows the kind gets the node back with its results.
TEST_F(ProjectFileTest, ANodeOfAnUnknownKindKeepsItsResults)
{
    const std::string image = BuildFullProject().SerializeBinary();
    const std::size_t tag = image.find("CombinedNode");
    ASSERT_NE(tag, std::string::npos);
    ASSERT_EQ(image.find("CombinedNode", tag + 1), std::string::npos);
    std::string damaged = image;
    damaged[tag + 11] = 'd'; // "CombinedNodd": one bit
    // The node's results: from its result count to its child count.
    std::size_t at = tag + 12;
    at += 4 + U32At(image, at); // body
    const std::size_t resultsStart = at;
    const std::uint32_t results = U32At(image, at);
    ASSERT_EQ(results, 1u);
    at += 4 + 4;
    for (int part = 0; part < 4; ++part)
        at += 4 + U32At(image, at);
    const std::string stored = image.substr(resultsStart, at - resultsStart);

    const std::string path = folder_ / "board.sdx";
    qel::fs::WriteFile(path, damaged);
    qel::Project project;
    project.SetPrompts(prompts_);
    ASSERT_TRUE(project.Load(path));
    // One message, naming the kind that was kept (the board overlay of the
    // full project is kept as well).
    ASSERT_EQ(prompts_->messages.size(), 1u);
    EXPECT_EQ(prompts_->messages[0],
              "Some parts of this project could not be read by this version of Sondrake. They are kept as they "
              "were and saved back unchanged:\n- overlay of type \"GerbOv\": 1\n- node of type \"CombinedNodd\": 1");
    EXPECT_EQ(prompts_->captions[0], "Sondrake");
    const auto root = project.GetRootNode();
    ASSERT_EQ(root->GetChildCount(), 4u);
    const auto* unknown = dynamic_cast<const qel::UnknownNode*>(root->GetChild(1).get());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->GetName(), "both");
    ASSERT_EQ(unknown->GetKeptResults().size(), 1u);

    // Saved, the results are written as they were read.
    project.SetModified();
    ASSERT_TRUE(project.Save());
    const std::string saved = qel::fs::ReadFile(path);
    EXPECT_NE(saved.find(stored), std::string::npos) << "the stored results are written back byte for byte";
    // The node's own tag and body are wrapped (kept tag, body's length,
    // version) under "UnknownNode"; nothing else changed.
    constexpr std::string_view kKept = "CombinedNodd";
    constexpr std::string_view kOwn = "UnknownNode";
    EXPECT_EQ(saved.size(), damaged.size() + 4 + kKept.size() + 4 + 4 + kOwn.size() - kKept.size());

    // Read again the node is the same placeholder with the same results, and
    // saves to the same bytes.
    qel::Project again;
    again.SetPrompts(prompts_);
    ASSERT_TRUE(again.Load(path));
    EXPECT_EQ(again.SerializeBinary(), saved);

    // Where the kind is known (the kept tag repaired), the node comes back
    // as what it was, results and all: the original image.
    std::string repaired = saved;
    const std::size_t kept = repaired.find("CombinedNodd");
    ASSERT_NE(kept, std::string::npos);
    repaired[kept + 11] = 'e';
    qel::Project known;
    known.DeserializeBinary(repaired);
    const auto* combined = dynamic_cast<const qel::CombinedNode*>(known.GetRootNode()->GetChild(1).get());
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->GetEntriesMap().size(), 1u);
    EXPECT_EQ(known.SerializeBinary(), image);
}

// A reference that names no overlay of the file (one bit of the overlay's
// stored id, or of the reference's) is kept as read, id and placement, and
// written back unchanged; the open names it, as it names what it could not
// read. Only the overlay counter moves: above the ids the file holds.
TEST_F(ProjectFileTest, AnOverlayReferenceThatNamesNoOverlayIsKeptNamedAndWrittenBack)
{
    struct Case {
        std::string what;
        std::string file;
        std::int32_t missingId;
        std::size_t references;
        std::int32_t nextOverlay;
    };
    std::vector<Case> cases;
    {
        // The listed overlay's id: 0 becomes 4, and the root's default, the
        // scan node and its result name an overlay the file does not hold.
        std::string damaged = BuildFullProject().SerializeBinary();
        constexpr std::size_t kFirstOverlayId = 113 + 16 + 1 + 4;
        ASSERT_EQ(U32At(damaged, kFirstOverlayId), 0u);
        damaged[kFirstOverlayId] = static_cast<char>(damaged[kFirstOverlayId] ^ 0x04);
        cases.push_back({"the overlay's id", damaged, 0, 3, 5});
    }
    {
        // A reference's id: the scan node names overlay 2 of none.
        qel::Project project = BuildFullProject();
        auto* spatial = dynamic_cast<qel::SpatialNode*>(project.GetRootNode()->GetChild(0).get());
        ASSERT_NE(spatial, nullptr);
        spatial->BoardOverlay = std::make_shared<qel::UnknownOverlay>();
        spatial->BoardOverlay->SetId(2);
        spatial->Placement.rotation = 1.5f;
        cases.push_back({"a reference's id", project.SerializeBinary(), 2, 1, 3});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder_ / "board.sdx";
        qel::Project project;
        ASSERT_TRUE(WriteAndLoad(project, path, c.file));
        ASSERT_EQ(prompts_->messages.size(), 1u);
        EXPECT_EQ(prompts_->messages[0],
                  fmt::format("Some parts of this project could not be read by this version of Sondrake. They are "
                              "kept as they were and saved back unchanged:\n- overlay of type \"GerbOv\": 1\n- "
                              "reference to board overlay {}, which the project does not hold: {}",
                              c.missingId, c.references));
        EXPECT_EQ(project.PeekOverlayId(), c.nextOverlay);
        const auto root = project.GetRootNode();
        auto* spatial = dynamic_cast<qel::SpatialNode*>(root->GetChild(0).get());
        ASSERT_NE(spatial, nullptr);
        const auto missing = spatial->BoardOverlay;
        ASSERT_NE(dynamic_cast<const qel::MissingOverlay*>(missing.get()), nullptr);
        EXPECT_EQ(missing->GetId(), c.missingId);

        // Saved, the file is the one read but for the overlay counter, the
        // four bytes before the node tree's chunk.
        project.SetModified();
        ASSERT_TRUE(project.Save());
        std::string expected = c.file;
        const std::size_t counter = expected.find("PROJ") - 4;
        expected.replace(counter, 4, Le(c.nextOverlay));
        const std::string saved = qel::fs::ReadFile(path);
        EXPECT_EQ(saved.size(), c.file.size());
        EXPECT_EQ(saved, expected);
        qel::Project again;
        ASSERT_TRUE(WriteAndLoad(again, path, saved));
        EXPECT_EQ(prompts_->messages.size(), 1u);
        EXPECT_EQ(again.SerializeBinary(), saved);
        EXPECT_EQ(again.PeekOverlayId(), c.nextOverlay);

        // A copy places itself the same way; removing the overlays the file
        // lists leaves the reference as it was.
        const std::shared_ptr<qel::Node> copy = spatial->CloneTree(root);
        root->AddChild(copy);
        EXPECT_EQ(copy->GetScannerSettings()->BoardOverlay, missing);
        EXPECT_EQ(copy->Serialize(), spatial->Serialize());
        while (!project.GetOverlays().empty())
            ASSERT_TRUE(project.RemoveOverlay(project.GetOverlays().front()));
        EXPECT_FALSE(project.RemoveOverlay(missing));
        EXPECT_EQ(spatial->BoardOverlay, missing);
        EXPECT_EQ(copy->Serialize(), again.GetRootNode()->GetChild(0)->Serialize());
    }
}

// A project that had a file keeps it when another file does not open.
TEST_F(ProjectFileTest, ARefusedLoadKeepsTheNameTheProjectHad)
{
    const std::string mine = folder_ / "mine.sdx";
    const std::string other = folder_ / "other.sdx";
    qel::fs::WriteFile(other, "not a project");
    qel::Project project;
    project.SetPrompts(prompts_);
    prompts_->chosenFile = mine;
    ASSERT_TRUE(project.SaveAs());
    EXPECT_FALSE(project.Load(other));
    EXPECT_EQ(project.GetFileName(), mine);
    project.SetModified();
    ASSERT_TRUE(project.Save());
    EXPECT_EQ(qel::fs::ReadFile(other), "not a project");
}

// A saved project is a file the user wrote: a new one gets the mode a plain
// write under the user's umask gives.
TEST_F(ProjectFileTest, ANewProjectFileHasTheModeTheUsersUmaskGives)
{
    for (const auto& c : sondrake::test::kUmaskModes) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        const std::string path = folder_ / fmt::format("p{:03o}.sdx", c.umask);
        qel::Project project;
        project.SetPrompts(prompts_);
        prompts_->chosenFile = path;
        {
            const sondrake::test::ScopedUmask mask(c.umask);
            ASSERT_TRUE(project.SaveAs());
        }
        EXPECT_EQ(sondrake::test::FileMode(path.c_str()), c.mode);
    }
}

TEST_F(ProjectFileTest, LoadFailuresAreShown)
{
    qel::Project missing;
    missing.SetPrompts(prompts_);
    EXPECT_FALSE(missing.Load(folder_ / "none.sdx"));
    ASSERT_EQ(prompts_->messages.size(), 1u);
    EXPECT_EQ(prompts_->messages[0].rfind(fmt::format("The project \"{}\" could not be opened.\nThe project file "
                                                      "could not be read. Maybe it is being used by another "
                                                      "process?\nReason: ",
                                                      folder_ / "none.sdx"),
                                          0),
              0u)
        << prompts_->messages[0];

    const std::string path = folder_ / "bad.sdx";
    const std::string truncated = NewProjectFile().substr(0, 150);
    qel::fs::WriteFile(path, truncated);
    qel::Project bad;
    bad.SetPrompts(prompts_);
    qel::OpenLog();
    EXPECT_FALSE(bad.Load(path));
    qel::CloseLog();
    EXPECT_TRUE(IsRefusal(prompts_->messages.back(), path, "Deserialization ERROR"));
    // Reading never touches the file.
    EXPECT_EQ(qel::fs::ReadFile(path), truncated);
    // Each box has the program's name for a title; the log names the file
    // and its fault, which is no failed assertion of the program.
    EXPECT_EQ(prompts_->captions, std::vector<std::string>(2, "Sondrake"));
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find(fmt::format("The project \"{}\" could not be opened: There was an error reading the project "
                                   "data: (",
                                   path)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
}

} // namespace
