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
#include "SDX/Device/Scanner/Tarnel/TarnelParameters.hpp"
#include "common/HeldIds.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// Damage a saved project by every single bit and open it: each damaged file
// must either be refused, or open with everything it held (every node, every
// result, every comparison and report line, every overlay and every place a
// board overlay is put under a node or a result). A flip inside a number or
// a text legitimately opens with another number or text; a flip that makes a
// kind unreadable opens with a placeholder that keeps it, and the user is
// told. What must never happen is an open that silently holds less than the
// file did: the next save would write the loss over it. Nor may a result or
// comparison filed after the open be lost to an id the file holds already.

namespace {

// Counts the user can see disappear.
struct Content {
    // One line per node, depth first: depth, children, held items, and per
    // result whether options and data are there and how many rows the data
    // has ("kept" for a placeholder).
    std::vector<std::string> nodes;
    std::size_t overlays = 0;
    std::size_t placeholders = 0;
};

class RecordingPrompts final : public qel::IProjectPrompts {
public:
    void ShowMessage(std::string_view message, std::string_view) override { messages.emplace_back(message); }
    Answer AskYesNoCancel(std::string_view, std::string_view) override { return Answer::Cancel; }
    std::optional<std::string> ChooseSaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return std::nullopt;
    }
    std::vector<std::string> messages;
};

bool IsPlaceholder(const void* object, const qel::IUnknownDeserialized* unknown)
{
    return object != nullptr && unknown != nullptr;
}

// 1 for a reference to an overlay the project does not hold (kept as read).
std::size_t Missing(const std::shared_ptr<qel::Overlay>& overlay)
{
    return dynamic_cast<const qel::MissingOverlay*>(overlay.get()) != nullptr ? 1 : 0;
}

std::string DescribeEntry(const qel::ScanDataEntry& entry, Content& content)
{
    std::string rows = "none";
    if (entry.data) {
        if (IsPlaceholder(entry.data.get(), dynamic_cast<const qel::IUnknownDeserialized*>(entry.data.get()))) {
            rows = "kept";
            ++content.placeholders;
        } else {
            const std::string csv = entry.data->ExportCSV();
            rows = std::to_string(std::count(csv.begin(), csv.end(), '\n'));
        }
    }
    // The options say whether they place the result on a board overlay; a
    // placeholder keeps that in its body.
    std::string options = entry.options ? "[options" : "[-";
    if (entry.options && dynamic_cast<const qel::IUnknownDeserialized*>(entry.options.get())) {
        ++content.placeholders;
        options = "[kept";
    } else if (const auto* spatial = dynamic_cast<const qel::ISpatialDataViewOptions*>(entry.options.get())) {
        if (spatial->BoardOverlay)
            options += "+overlay";
        content.placeholders += Missing(spatial->BoardOverlay);
    }
    return fmt::format(" {} {}]", options, rows);
}

void Describe(const qel::Node& node, int depth, Content& content)
{
    std::string line = fmt::format("{} children {} held {}", depth, node.GetChildCount(), node.GetHeldIds().size());
    // The board overlays a scan node and the root's defaults are placed on.
    if (const qel::IScannerNode* scanner = node.GetScannerSettings()) {
        line += fmt::format(" overlay {}", scanner->BoardOverlay ? "yes" : "no");
        content.placeholders += Missing(scanner->BoardOverlay);
    } else if (const auto* root = dynamic_cast<const qel::RootNode*>(&node)) {
        for (const std::size_t i : {qel::RootNode::kAdapterBoardDefault, qel::RootNode::kDobotMagicianDefault}) {
            const auto& overlay = root->GetScannerDefault(i).BoardOverlay;
            line += fmt::format(" overlay {}", overlay ? "yes" : "no");
            content.placeholders += Missing(overlay);
        }
    }
    if (const auto* task = dynamic_cast<const qel::TaskNode*>(&node)) {
        for (const auto& [id, entry] : task->GetEntriesMap())
            line += DescribeEntry(*entry, content);
    } else if (const auto* unknown = dynamic_cast<const qel::UnknownNode*>(&node)) {
        // What it held is kept with it, in its results or its body.
        line = fmt::format("{} children {} held kept", depth, node.GetChildCount());
        ++content.placeholders;
        for (const auto& [id, entry] : unknown->GetKeptResults())
            line += DescribeEntry(*entry, content);
    } else if (const auto* report = dynamic_cast<const qel::ReportGeneratorNode*>(&node)) {
        line += fmt::format(" report lines {}", report->GetEntryIds().size());
    }
    content.nodes.push_back(std::move(line));
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        Describe(*node.GetChild(i), depth + 1, content);
}

Content Describe(const qel::Project& project)
{
    Content content;
    Describe(*project.GetRootNode(), 0, content);
    content.overlays = project.GetOverlays().size();
    for (const auto& overlay : project.GetOverlays())
        if (dynamic_cast<const qel::IUnknownDeserialized*>(overlay.get()))
            ++content.placeholders;
    return content;
}

// Whether a node read holds all the saved one did. Item by item: a "kept"
// count stands for any (a placeholder keeps it, in its results or its
// body), and a result's row count may read larger (a point count that
// changed is another number, not a loss).
bool SameEntries(const std::string& read, const std::string& saved)
{
    if (read == saved)
        return true;
    const bool keptNode = read.find(" held kept") != std::string::npos;
    // A node kept as a placeholder keeps its overlay reference in its body.
    std::string savedWords = saved;
    if (keptNode) {
        for (auto at = savedWords.find(" overlay "); at != std::string::npos; at = savedWords.find(" overlay ")) {
            const auto next = savedWords.find(' ', at + 9);
            savedWords.erase(at, next == std::string::npos ? std::string::npos : next - at);
        }
    }
    std::string_view a(read);
    std::string_view b(savedWords);
    while (!a.empty() && !b.empty()) {
        const auto endA = a.find(' ');
        const auto endB = b.find(' ');
        const std::string_view wordA = a.substr(0, endA);
        const std::string_view wordB = b.substr(0, endB);
        const bool rows = wordA.ends_with(']') && wordB.ends_with(']') && wordA != "kept]" && wordB != "none]" &&
                          wordA != "none]" && std::stoul(std::string(wordA)) >= std::stoul(std::string(wordB));
        // A reference that names an overlay where it named none is another
        // reference (its id changed), not a loss.
        const bool gained = wordA == "yes" && wordB == "no";
        if (wordA != wordB && wordA != "kept]" && wordA != "kept" && wordA != "[kept" && !rows && !gained)
            return false;
        a = endA == std::string_view::npos ? std::string_view() : a.substr(endA + 1);
        b = endB == std::string_view::npos ? std::string_view() : b.substr(endB + 1);
    }
    // A node of another kind that became a placeholder keeps what it held
    // (comparisons, report lines) in its body.
    return a.empty() && (b.empty() || (keptNode && read.find('[') == std::string::npos));
}

// What an open that holds less differs in first, for the failure's report.
std::string FirstDifference(const Content& read, const Content& saved)
{
    if (read.overlays != saved.overlays)
        return fmt::format("overlays {} of {}", read.overlays, saved.overlays);
    if (read.nodes.size() != saved.nodes.size())
        return fmt::format("nodes {} of {}", read.nodes.size(), saved.nodes.size());
    for (std::size_t i = 0; i < read.nodes.size(); ++i) {
        if (SameEntries(read.nodes[i], saved.nodes[i]))
            continue;
        // "depth children c held h ..." : name the first field that differs.
        const auto field = [](const std::string& line, int index) {
            std::size_t at = 0;
            for (int k = 0; k < index; ++k)
                at = line.find(' ', at) + 1;
            return line.substr(at, line.find(' ', at) - at);
        };
        if (field(read.nodes[i], 2) != field(saved.nodes[i], 2))
            return fmt::format("node {} children", i);
        if (field(read.nodes[i], 4) != field(saved.nodes[i], 4))
            return fmt::format("node {} held items", i);
        return fmt::format("node {} results or report lines (\"{}\" for \"{}\")", i, read.nodes[i].substr(0, 80),
                           saved.nodes[i].substr(0, 80));
    }
    return {};
}

bool HoldsAll(const Content& read, const Content& saved)
{
    if (read.overlays != saved.overlays || read.nodes.size() != saved.nodes.size())
        return false;
    for (std::size_t i = 0; i < read.nodes.size(); ++i)
        if (!SameEntries(read.nodes[i], saved.nodes[i]))
            return false;
    return true;
}

// How many nodes of the subtree hold id.
std::size_t Holders(const qel::Node& node, std::uint64_t id)
{
    const std::vector<std::uint64_t> held = node.GetHeldIds();
    std::size_t count = static_cast<std::size_t>(std::count(held.begin(), held.end(), id));
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        count += Holders(*node.GetChild(i), id);
    return count;
}

qel::Node* FirstNode(qel::Node& node, qel::HeldKind kind)
{
    if (node.GetHeldKind() == kind)
        return &node;
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        if (qel::Node* found = FirstNode(*node.GetChild(i), kind))
            return found;
    return nullptr;
}

// Whether a result and a comparison filed after the open are each held, once
// in the whole tree, under the id they were given.
bool FilesUnderOwnIds(qel::Project& project)
{
    qel::Node& root = *project.GetRootNode();
    if (auto* task = dynamic_cast<qel::TaskNode*>(FirstNode(root, qel::HeldKind::Results))) {
        auto data = std::make_shared<qel::SpectralScanData>();
        const std::uint64_t id = task->AddEntry(data, nullptr);
        const auto found = project.FindScanDataEntry(id);
        if (!found || found->data != data || Holders(root, id) != 1)
            return false;
    }
    if (auto* node = dynamic_cast<qel::ComparisonNode*>(FirstNode(root, qel::HeldKind::Comparisons))) {
        const std::uint64_t id = node->AddComparison();
        if (!node->GetComparison(id) || Holders(root, id) != 1)
            return false;
    }
    return true;
}

qel::ReportGeneratorNode* FirstReport(qel::Node& node)
{
    if (auto* report = dynamic_cast<qel::ReportGeneratorNode*>(&node))
        return report;
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        if (qel::ReportGeneratorNode* found = FirstReport(*node.GetChild(i)))
            return found;
    return nullptr;
}

// What a user does next with a project that opened: files a result,
// compares it, puts both in the report, saves and opens the file again.
// Whether the reopened project holds each under the id it was filed under,
// the comparison still names the result and the report still lists both.
bool FiledIdsSurviveASave(qel::Project& project)
{
    qel::Node& root = *project.GetRootNode();
    std::vector<std::uint64_t> listed;
    std::optional<std::uint64_t> result;
    std::optional<std::uint64_t> comparison;
    if (auto* task = dynamic_cast<qel::TaskNode*>(FirstNode(root, qel::HeldKind::Results))) {
        result = task->AddEntry(std::make_shared<qel::SpectralScanData>(), nullptr);
        listed.push_back(*result);
    }
    if (auto* node = dynamic_cast<qel::ComparisonNode*>(FirstNode(root, qel::HeldKind::Comparisons))) {
        comparison = node->AddComparison();
        if (result)
            node->GetComparison(*comparison)->AddEntry(*result);
        listed.push_back(*comparison);
    }
    if (qel::ReportGeneratorNode* report = FirstReport(root))
        report->SetEntryIds(listed);

    qel::Project reopened;
    try {
        reopened.DeserializeBinary(project.SerializeBinary());
    } catch (const qel::Error&) {
        return false;
    }
    qel::Node& again = *reopened.GetRootNode();
    if (result) {
        const auto found = reopened.FindScanDataEntry(*result);
        if (!found || !dynamic_cast<const qel::SpectralScanData*>(found->data.get()) || Holders(again, *result) != 1)
            return false;
    }
    if (comparison) {
        auto* node = dynamic_cast<qel::ComparisonNode*>(FirstNode(again, qel::HeldKind::Comparisons));
        const auto held = node ? node->GetComparison(*comparison) : nullptr;
        if (!held || Holders(again, *comparison) != 1)
            return false;
        if (result && held->GetEntryIds() != std::vector<std::uint64_t>{*result})
            return false;
    }
    if (const qel::ReportGeneratorNode* report = FirstReport(again); report && report->GetEntryIds() != listed)
        return false;
    return true;
}

qel::FullScanMeasurement Sweep(std::size_t points, float first, qel::Vector<float, 3> position, std::int64_t time)
{
    qel::FullScanMeasurement m;
    m.Position = position;
    m.Time = time;
    m.StartFrequency = 30e6;
    m.FrequencyStep = 5e6;
    for (std::size_t i = 0; i < points; ++i)
        m.Amplitudes.emplace_back(first - 0.25f * static_cast<float>(i % 17) + static_cast<float>(i % 5));
    m.PointCount = points;
    m.UpdateMinMax();
    return m;
}

// A project as a user keeps it: a board overlay, eight sweeps of a spectral
// node, a spatial map with its overlay, a combined scan, a comparison of two
// sweeps and a report listing three of them.
qel::Project BuildMeasuredProject()
{
    qel::Project project;
    auto overlay = std::make_shared<qel::UnknownOverlay>();
    overlay->SetUnknownTag("GerbOv");
    overlay->SetUnknownData("G04 board outline*\nX0Y0D02*\nX1000Y0D01*\nM02*");
    overlay->SetId(project.TakeOverlayId());
    project.GetOverlays().push_back(overlay);

    const auto root = project.GetRootNode();
    root->SetDescription("EMC pre-scan of the controller board");
    root->GetScannerDefault(0).BoardOverlay = overlay;

    auto spectral = std::make_shared<qel::SpectralNode>(root);
    spectral->SetName("sweeps");
    spectral->AnalyzerKey = "Simulated analyzer";
    root->AddChild(spectral);
    std::vector<std::uint64_t> sweepIds;
    for (int i = 0; i < 8; ++i) {
        auto data = std::make_shared<qel::SpectralScanData>();
        data->AddMeasurement(Sweep(40, -60.0f + static_cast<float>(i), {}, i), qel::RepeatingBehavior::Overwrite);
        data->FindPeaks(3);
        data->SetDescription(fmt::format("sweep {}", i + 1));
        data->SetState(qel::ScanDataState::Complete);
        sweepIds.push_back(spectral->AddEntry(data, std::make_shared<qel::SpectralDataViewOptions>()));
    }

    auto spatial = std::make_shared<qel::SpatialNode>(root);
    spatial->SetName("map");
    spatial->ScannerKey = "TarnelV2 0001";
    spatial->BoardOverlay = overlay;
    const qel::TarnelV2Parameters adapter;
    spatial->SetScannerParameters(&adapter);
    root->AddChild(spatial);
    auto map = std::make_shared<qel::SpatialScanData>();
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y)
            map->AddMeasurement(Sweep(8, -40.0f - static_cast<float>(x), {{0.0075f * x, 0.0075f * y, 0.0f}}, x + y),
                                qel::RepeatingBehavior::Overwrite);
    auto mapOptions = std::make_shared<qel::SpatialDataViewOptions>();
    mapOptions->BoardOverlay = overlay;
    spatial->AddEntry(map, mapOptions);

    auto combined = std::make_shared<qel::CombinedNode>(spatial);
    combined->SetName("both");
    spatial->AddChild(combined);
    auto both = std::make_shared<qel::CombinedScanData>();
    both->AddMeasurement(Sweep(6, -50.0f, {{0.0f, 0.0f, 0.0f}}, 1), qel::RepeatingBehavior::Overwrite);
    both->AddMeasurement(Sweep(6, -52.0f, {{0.0075f, 0.0f, 0.0f}}, 2), qel::RepeatingBehavior::Overwrite);
    combined->AddEntry(both, std::make_shared<qel::CombinedDataViewOptions>());

    auto comparison = std::make_shared<qel::ComparisonNode>(root);
    comparison->SetName("before and after");
    root->AddChild(comparison);
    const auto compared = comparison->AddComparison();
    comparison->GetComparison(compared)->AddEntry(sweepIds[0]);
    comparison->GetComparison(compared)->AddEntry(sweepIds[7]);

    auto report = std::make_shared<qel::ReportGeneratorNode>(root);
    report->SetName("report");
    report->SetEntryIds({sweepIds[0], sweepIds[3], sweepIds[7]});
    root->AddChild(report);
    return project;
}

// Under a sanitizer an open runs many times slower (the whole sweep took
// about 20 minutes there): the sanitizer build flips every seventh bit,
// which still flips every byte, and each of a byte's eight bits somewhere (7
// and 8 share no factor; no longer step does both). Every other build flips
// every bit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSweptBitStep = 7;
#else
constexpr std::size_t kSweptBitStep = 1;
#endif

// The sweep runs in shards, each a test of its own that CTest runs beside
// the others and bounds on its own: a loaded machine then finishes it within
// the limit of one test. Shard s flips the s-th swept bit and every
// kSweepShards-th after it, so each one reaches over the whole file.
constexpr std::size_t kSweepShards = 4;

// Opens damaged images of a project file and tallies what each open did;
// the first of each kind of fault is kept as an example.
class DamageSweep {
public:
    explicit DamageSweep(std::string image) : image_(std::move(image))
    {
        qel::Project saved;
        saved.DeserializeBinary(image_);
        expected_ = Describe(saved);
    }

    const std::string& Image() const noexcept { return image_; }
    const Content& Expected() const noexcept { return expected_; }

    // Flips the shard's share of the image's bits, one at a time.
    void FlipEveryBit(std::size_t shard)
    {
        for (std::size_t bit = shard * kSweptBitStep; bit < image_.size() * 8; bit += kSweptBitStep * kSweepShards)
            Open(bit / 8, static_cast<char>(image_[bit / 8] ^ (1 << (bit % 8))),
                 fmt::format("byte {} bit {}", bit / 8, bit % 8));
    }

    // Sets each byte of the shard's share to each value at the edge of a
    // byte's range, or one step inside it: what a count, a length or an id
    // becomes when one of its bytes is cleared or filled, or an id is turned
    // into a neighbour's.
    void SetEveryEdgeValue(std::size_t shard)
    {
        constexpr unsigned char kEdgeValues[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFE, 0xFF};
        for (std::size_t at = shard * kSweptBitStep; at < image_.size(); at += kSweptBitStep * kSweepShards)
            for (const unsigned char value : kEdgeValues)
                if (static_cast<unsigned char>(image_[at]) != value)
                    Open(at, static_cast<char>(value), fmt::format("byte {} set to {:#04x}", at, value));
    }

    // Opens the image with its byte at changed to value; where names the
    // change in examples.
    void Open(std::size_t at, char value, const std::string& where)
    {
        ++opens_;
        std::string damaged = image_;
        damaged[at] = value;
        prompts_->messages.clear();
        qel::Project project;
        project.SetPrompts(prompts_);
        try {
            project.DeserializeBinary(damaged);
        } catch (const qel::Error&) {
            ++refused_;
            return;
        }
        const Content read = Describe(project);
        if (!sondrake::test::IdsHeldTwice(*project.GetRootNode()).empty() && heldTwice_++ == 0)
            examples_.push_back(where + ": opened holding an id twice");
        if (!FilesUnderOwnIds(project) && lostLater_++ == 0)
            examples_.push_back(where + ": a result filed after the open is lost");
        if (!FiledIdsSurviveASave(project) && lostInSave_++ == 0)
            examples_.push_back(where + ": an id filed after the open is lost by a save and reopen");
        if (!HoldsAll(read, expected_)) {
            ++short_;
            const std::string difference = FirstDifference(read, expected_);
            if (shortBy_[difference]++ == 0)
                examples_.push_back(fmt::format("{}: opened short, {}", where, difference));
        } else if (read.placeholders > expected_.placeholders && prompts_->messages.empty()) {
            if (keptUntold_++ == 0)
                examples_.push_back(where + ": a placeholder without a word");
        } else {
            ++whole_;
        }
    }

    // Prints the tally under what, and checks it.
    void Check(const std::string& what) const
    {
        std::cout << fmt::format("{} bytes, {}, {} opens: {} refused, {} opened whole, {} opened short, {} opened "
                                 "with a placeholder the user was not told of, {} opened holding an id twice; {} "
                                 "lost what was filed after the open, {} lost an id filed, compared and listed "
                                 "after the open to a save and reopen\n",
                                 image_.size(), what, opens_, refused_, whole_, short_, keptUntold_, heldTwice_,
                                 lostLater_, lostInSave_);
        for (const auto& [difference, count] : shortBy_)
            std::cout << fmt::format("  short in {}: {}\n", difference, count);
        for (const std::string& example : examples_)
            std::cout << "  first of its kind: " << example << '\n';
        EXPECT_EQ(short_, 0u);
        EXPECT_EQ(keptUntold_, 0u);
        EXPECT_EQ(heldTwice_, 0u);
        EXPECT_EQ(lostLater_, 0u);
        EXPECT_EQ(lostInSave_, 0u);
        EXPECT_EQ(refused_ + whole_ + short_ + keptUntold_, opens_);
        // Sanity: the sweep saw both outcomes.
        EXPECT_GT(refused_, 0u);
        EXPECT_GT(whole_, 0u);
    }

private:
    std::string image_;
    Content expected_;
    std::shared_ptr<RecordingPrompts> prompts_ = std::make_shared<RecordingPrompts>();
    std::size_t opens_ = 0;
    std::size_t refused_ = 0;
    std::size_t whole_ = 0;
    std::size_t short_ = 0;
    std::size_t keptUntold_ = 0;
    std::size_t heldTwice_ = 0;
    std::size_t lostLater_ = 0;
    std::size_t lostInSave_ = 0;
    std::vector<std::string> examples_;
    std::map<std::string, std::size_t> shortBy_;
};

// The measured project, as this build writes it.
DamageSweep MeasuredProjectSweep()
{
    const std::string image = BuildMeasuredProject().SerializeBinary();
    DamageSweep sweep(image);
    qel::Project saved;
    saved.DeserializeBinary(image);
    EXPECT_EQ(saved.SerializeBinary(), image);
    const Content& expected = sweep.Expected();
    EXPECT_EQ(expected.nodes.size(), 6u);
    EXPECT_EQ(expected.placeholders, 1u) << "the board overlay";
    // The overlay is placed under the root's default, the map node and its
    // result: a change of its id or theirs must not detach them.
    if (expected.nodes.size() == 6u) {
        EXPECT_NE(expected.nodes[0].find(" overlay yes"), std::string::npos);
        EXPECT_NE(expected.nodes[2].find(" overlay yes"), std::string::npos);
        EXPECT_NE(expected.nodes[2].find("[options+overlay"), std::string::npos);
    }
    return sweep;
}

class ProjectDamage : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ProjectDamage, EveryOneBitFlipIsRefusedOrOpensWithEverythingItHeld)
{
    DamageSweep sweep = MeasuredProjectSweep();
    ASSERT_FALSE(HasFailure());
    sweep.FlipEveryBit(GetParam());
    sweep.Check(fmt::format("one-bit flips, shard {} of {}", GetParam() + 1, kSweepShards));
}

// Every byte of the image takes each edge value (every seventh byte under a
// sanitizer).
TEST_P(ProjectDamage, EveryEdgeValueIsRefusedOrOpensWithEverythingItHeld)
{
    DamageSweep sweep = MeasuredProjectSweep();
    ASSERT_FALSE(HasFailure());
    sweep.SetEveryEdgeValue(GetParam());
    sweep.Check(fmt::format("edge values, shard {} of {}", GetParam() + 1, kSweepShards));
}

INSTANTIATE_TEST_SUITE_P(Shards, ProjectDamage, ::testing::Range<std::size_t>(0, kSweepShards));

// The project files kept as the fuzzer's seeds that open (every node kind,
// a new project, the layout of format version 5), each damaged the same
// ways. The version 1 seed is one the fuzzer starts from refused.
class SeedFileDamage : public ::testing::TestWithParam<std::tuple<const char*, std::size_t>> {};

TEST_P(SeedFileDamage, EveryOneBitFlipAndEdgeValueIsRefusedOrOpensWithEverythingItHeld)
{
    const auto [name, shard] = GetParam();
    std::ifstream in(std::string(SONDRAKE_PROJECT_FILE_SEEDS) + "/" + name, std::ios::binary);
    std::string image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(image.empty()) << name;
    DamageSweep sweep(std::move(image));
    sweep.FlipEveryBit(shard);
    sweep.SetEveryEdgeValue(shard);
    sweep.Check(fmt::format("{}, one-bit flips and edge values, shard {} of {}", name, shard + 1, kSweepShards));
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedFileDamage,
                         ::testing::Combine(::testing::Values("every_node.sdx", "new.sdx", "version5_old_options.sdx"),
                                            ::testing::Range<std::size_t>(0, kSweepShards)),
                         [](const auto& test) {
                             std::string name = std::get<0>(test.param);
                             std::replace(name.begin(), name.end(), '.', '_');
                             return fmt::format("{}_{}", name, std::get<1>(test.param));
                         });

} // namespace
