#include "App/Project.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/DeviceSettings.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/StoredCount.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/Util/Text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace qel {

namespace {

// The header as every build writes it. Its text is informative only (the
// "Project Format: 6" in it is not the format version); the marker's offset
// of 113 follows from it.
constexpr std::string_view kMagic = "\xD1\x45\x4C";
constexpr std::string_view kHeaderText = "\n\n"
                                         "Application: Sondrake\nDeveloper: QEL Technologies\nProject Format: 6\n"
                                         "Platform: Windows\n"
                                         "Architecture: x86-64\n"
                                         "\n";
constexpr std::string_view kMarker = "\xA5\xB8\x8B\xE9\x68\xF4\x7F\x5B\x3D\xEF\x94\xF7\x44\x72\x78\x3F";
static_assert(kMagic.size() + kHeaderText.size() == 113 && kMarker.size() == 16);

constexpr std::string_view kProjectChunk = "PROJ";
constexpr std::string_view kMessageChunk = "MESG";
constexpr std::string_view kNodeTag = "NODE";
constexpr std::size_t kChunkTagSize = 4;

constexpr std::size_t kMaxNameLength = 200;
constexpr std::size_t kMaxDescriptionLength = 10000;
constexpr std::size_t kImageReserve = 1024 * 1024;

// The smallest stored entry (u32 id, two null typed objects) and subtree
// (four empty strings, two zero counts), for checking counts against the
// bytes left before anything is allocated.
constexpr std::size_t kMinEntrySize = 4 + 8 + 8;
constexpr std::size_t kMinSubtreeSize = 4 * 4 + 4 + 4;

// Far deeper than any tree a user builds, shallow enough that a crafted file
// cannot exhaust the stack of the reader (or of the tree's destructor).
constexpr int kMaxTreeDepth = 1000;

constexpr std::uint64_t kNoEntry = kNoScanDataEntry;

// Every box a project shows carries the program's name, as the program's
// other boxes do.
constexpr std::string_view kCaption = "Sondrake";
constexpr std::string_view kUnrecognised = "Format unrecognised.";
constexpr std::string_view kCorrupted = "The project is corrupted.";

// Messages go to the log and questions are declined when no GUI listens.
class UnattendedPrompts final : public IProjectPrompts {
public:
    void ShowMessage(std::string_view message, std::string_view caption) override
    {
        LogInfo(fmt::format("{}: {}", caption, message));
    }
    Answer AskYesNoCancel(std::string_view, std::string_view) override { return Answer::Cancel; }
    std::optional<std::string> ChooseSaveFile(std::string_view, std::string_view, std::string_view) override
    {
        return std::nullopt;
    }
};

// The file name without folder and extension.
std::string NamePart(const std::string& path)
{
    return std::filesystem::path(path).stem().string();
}

std::shared_ptr<Node> ReadSubtree(std::string_view& in, const SerializeInfo& info, int depth);

// Calls visit with node and with every node below it, parents first.
template <typename Visit>
void ForEachNode(Node& node, const Visit& visit)
{
    visit(node);
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        ForEachNode(*node.GetChild(i), visit);
}

// Calls visit with every overlay reference a subtree keeps: the holders
// RemoveOverlayReferences clears.
void VisitOverlayReferences(Node& root, const OverlayReferenceVisit& visit)
{
    ForEachNode(root, [&visit](Node& node) { node.VisitOverlayReferences(visit); });
}

// The ids a subtree holds as its own (results, comparisons, results kept
// with unknown nodes), or those it names without holding them (the results
// each comparison compares and each report lists).
std::vector<std::uint64_t> CollectIds(Node& root, IdUse use)
{
    std::vector<std::uint64_t> ids;
    ForEachNode(root, [&](Node& node) {
        node.VisitIds([&](std::uint64_t id, IdUse how) {
            if (how == use)
                ids.push_back(id);
            return id;
        });
    });
    return ids;
}

// The length of the printable character text starts with, in bytes: a
// printable ASCII character or a well-formed UTF-8 sequence (not a control
// character); 0 for anything else.
std::size_t PrintableLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return lead >= 0x20 && lead < 0x7F ? 1 : 0;
    // The range of the second byte after each lead (excluding overlong forms,
    // surrogates and code points beyond U+10FFFF), and the sequence's length.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead == 0xC2) {
        low = 0xA0; // U+0080 to U+009F are control characters
        length = 2;
    } else if (lead > 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
        length = 4;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// A tag or a node's name read from the file, as part of a message: a damaged
// one may hold any bytes. Its first 40 characters; any other byte as \xNN.
std::string Printable(std::string_view text)
{
    constexpr std::size_t kShown = 40;
    if (text.empty())
        return "(none)";
    std::string out;
    std::size_t at = 0;
    for (std::size_t shown = 0; at < text.size() && shown < kShown; ++shown) {
        if (const std::size_t length = PrintableLength(text.substr(at)); length != 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    if (at < text.size())
        out += "...";
    return out;
}

// A node as a message names it: its name in quotes, and where other nodes of
// the tree have the same name, which of them it is, counted down the tree as
// the project page shows it ("the 2nd of that name").
std::string NodeLabel(std::string_view name, std::size_t place, std::size_t sharing)
{
    if (sharing < 2)
        return fmt::format("\"{}\"", Printable(name));
    const std::size_t lastTwo = place % 100;
    const char* suffix = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        switch (place % 10) {
        case 1: suffix = "st"; break;
        case 2: suffix = "nd"; break;
        case 3: suffix = "rd"; break;
        default: break;
        }
    }
    return fmt::format("\"{}\" (the {}{} of that name down the tree)", Printable(name), place, suffix);
}

// The kinds of what a project holds that this build could not read, each
// with how often it was met, in the order met.
class KeptParts final {
public:
    void Note(std::string_view what, const void* object, const IUnknownDeserialized* unknown)
    {
        if (object == nullptr || unknown == nullptr)
            return;
        const std::string& tag = unknown->GetUnknownTag();
        const auto found = std::find_if(kinds_.begin(), kinds_.end(),
                                        [&](const Kind& kind) { return kind.what == what && kind.tag == tag; });
        if (found != kinds_.end())
            ++found->count;
        else
            kinds_.push_back({std::string(what), tag, 1});
    }

    void NoteTree(Node& root)
    {
        ForEachNode(root, [this](const Node& node) {
            NoteObject("node", &node);
            if (const IScannerNode* scanner = node.GetScannerSettings())
                NoteObject("positioner settings", scanner->GetScannerParameters());
            if (const IAnalyzerNode* analyzer = node.GetAnalyzerSettings())
                NoteObject("analyzer settings", analyzer->GetAnalyzerParameters());
            node.VisitStoredResults([this](const ResultMap& results) { NoteResults(results); });
        });
    }

    // References to overlays the project does not hold, by id.
    void NoteMissingOverlays(Node& root)
    {
        auto note = [this](const std::shared_ptr<Overlay>& overlay) {
            if (overlay && overlay->IsMissing())
                ++missingOverlays_[overlay->GetId()];
        };
        VisitOverlayReferences(root, note);
    }

    template <typename T>
    void NoteObject(std::string_view what, const T* object)
    {
        Note(what, object, dynamic_cast<const IUnknownDeserialized*>(object));
    }

    // One message for all of them; empty when there are none.
    std::string Describe() const
    {
        std::vector<std::string> lines;
        for (const Kind& kind : kinds_)
            lines.push_back(fmt::format("{} of type \"{}\": {}", kind.what, Printable(kind.tag), kind.count));
        for (const auto& [id, count] : missingOverlays_)
            lines.push_back(
                fmt::format("reference to board overlay {}, which the project does not hold: {}", id, count));
        if (lines.empty())
            return {};
        constexpr std::size_t kListed = 10;
        std::string text = "Some parts of this project could not be read by this version of Sondrake. They are kept "
                           "as they were and saved back unchanged:";
        for (std::size_t i = 0; i < lines.size() && i < kListed; ++i)
            text += "\n- " + lines[i];
        if (lines.size() > kListed)
            text += fmt::format("\n- and {} more kinds", lines.size() - kListed);
        return text;
    }

private:
    struct Kind {
        std::string what;
        std::string tag;
        std::size_t count;
    };

    void NoteResults(const ResultMap& results)
    {
        for (const auto& [id, entry] : results) {
            NoteObject("result", entry->data.get());
            NoteObject("result view", entry->options.get());
        }
    }

    std::vector<Kind> kinds_;
    std::map<std::int32_t, std::size_t> missingOverlays_;
};

// A new identity for each project object, never given twice in a process.
ProjectIdentity NewProjectIdentity() noexcept
{
    static std::atomic<ProjectIdentity> next{kNoProject + 1};
    return next.fetch_add(1);
}

} // namespace

Project::Project() : root_(std::make_shared<RootNode>()), identity_(NewProjectIdentity())
{
    root_->SetName("Project");
    root_->SetProject(this);
}

Project::~Project()
{
    // Nodes that views still hold must not point at a project that is gone.
    if (root_)
        root_->SetProject(nullptr);
}

Project::Project(Project&& other) noexcept
    : overlays_(std::move(other.overlays_)),
      fileName_(std::move(other.fileName_)),
      untitledName_(std::move(other.untitledName_)),
      root_(std::move(other.root_)),
      nextScanDataEntryId_(other.nextScanDataEntryId_.load()),
      nextOverlayId_(other.nextOverlayId_.load()),
      prompts_(std::move(other.prompts_)),
      identity_(std::exchange(other.identity_, NewProjectIdentity()))
{
    if (root_)
        root_->SetProject(this);
}

Project& Project::operator=(Project&& other) noexcept
{
    if (this == &other)
        return *this;
    if (root_)
        root_->SetProject(nullptr);
    overlays_ = std::move(other.overlays_);
    fileName_ = std::move(other.fileName_);
    untitledName_ = std::move(other.untitledName_);
    root_ = std::move(other.root_);
    nextScanDataEntryId_.store(other.nextScanDataEntryId_.load());
    nextOverlayId_.store(other.nextOverlayId_.load());
    prompts_ = std::move(other.prompts_);
    // The nodes of the tree this project held keep its old identity: pasted
    // here now, they come from a project that is gone.
    identity_ = std::exchange(other.identity_, NewProjectIdentity());
    if (root_)
        root_->SetProject(this);
    return *this;
}

IProjectPrompts& Project::Prompts() const
{
    static UnattendedPrompts unattended;
    return prompts_ ? *prompts_ : unattended;
}

// Lookup and overlay removal.

namespace {
std::shared_ptr<ScanDataEntry> FindEntryIn(const Node& node, std::uint64_t id)
{
    if (auto entry = node.FindHeld(id).result)
        return entry;
    for (std::size_t i = 0; i < node.GetChildCount(); ++i) {
        if (auto entry = FindEntryIn(*node.GetChild(i), id))
            return entry;
    }
    return nullptr;
}
} // namespace

std::shared_ptr<ScanDataEntry> Project::FindScanDataEntry(std::uint64_t id) const
{
    if (id == kNoEntry || !root_)
        return nullptr;
    return FindEntryIn(*root_, id);
}

// Pasting: adopting a cut subtree, or a copy.

namespace {

// New ids for the ids a subtree holds: per old id, one for each of its
// holders in tree order (a damaged subtree may hold one id twice).
using Renumbering = std::map<std::uint64_t, std::vector<std::uint64_t>>;

// Refiles every id a subtree holds or names that renumbered moves: each
// holder of an id takes its own new id, in tree order, and a name of the id
// follows its first holder. From another project, a result the subtree
// names without holding it is one of that project's: its id would name
// whatever this project holds under it, so the reference is left out and
// counted.
std::size_t RefileIds(Node& root, const Renumbering& renumbered, bool fromElsewhere)
{
    // Looked at only for a subtree from another project.
    std::set<std::uint64_t> held;
    if (fromElsewhere) {
        for (const std::uint64_t id : CollectIds(root, IdUse::Held))
            held.insert(id);
    }
    std::size_t leftOut = 0;
    std::map<std::uint64_t, std::size_t> holdersSeen;
    ForEachNode(root, [&](Node& node) {
        node.VisitIds([&](std::uint64_t id, IdUse use) {
            if (const auto found = renumbered.find(id); found != renumbered.end()) {
                if (use == IdUse::Named)
                    return found->second.front();
                // As many new ids as holders: both come from one walk.
                return found->second.at(holdersSeen[id]++);
            }
            if (fromElsewhere && use == IdUse::Named && id != kNoEntry && !held.contains(id)) {
                ++leftOut;
                return kNoEntry;
            }
            return id;
        });
    });
    return leftOut;
}

// Clears the subtree's references to overlays that overlays does not list
// (another project's: saved here, their ids would name this project's own)
// and answers how many there were.
std::size_t ClearOverlaysNotListed(Node& root, const std::vector<std::shared_ptr<Overlay>>& overlays)
{
    std::size_t cleared = 0;
    VisitOverlayReferences(root, [&](std::shared_ptr<Overlay>& reference) {
        if (reference && std::find(overlays.begin(), overlays.end(), reference) == overlays.end()) {
            reference.reset();
            ++cleared;
        }
    });
    return cleared;
}

// A node that was cut out of its tree, or whose tree has gone with its
// project. A project's own root, the one node of a tree that never had a
// parent, is never out of its tree; a Module (a RootNode under a parent) is
// cut out like any other node.
bool IsOutOfEveryTree(const std::shared_ptr<Node>& node)
{
    const auto parent = node->GetParent();
    if (!parent)
        return node->HasHadParent() || node->GetLastProject() == kNoProject;
    for (std::size_t i = 0; i < parent->GetChildCount(); ++i) {
        if (parent->GetChild(i) == node)
            return false;
    }
    return true;
}

bool IsWithin(std::shared_ptr<Node> node, const std::shared_ptr<Node>& ancestor)
{
    for (; node; node = node->GetParent()) {
        if (node == ancestor)
            return true;
    }
    return false;
}

} // namespace

std::string LeftOutReferencesMessage(const LeftOutReferences& leftOut)
{
    if (!leftOut.Any())
        return {};
    const auto count = [](std::size_t n, std::string_view one, std::string_view many) {
        return fmt::format("{} {}", n, n == 1 ? one : many);
    };
    std::string parts;
    if (leftOut.results != 0)
        parts = count(leftOut.results, "reference to a compared or reported result",
                      "references to compared or reported results");
    if (leftOut.overlays != 0) {
        if (!parts.empty())
            parts += ", ";
        parts += count(leftOut.overlays, "reference to a board overlay", "references to board overlays");
    }
    return fmt::format("The pasted node comes from another project. Left out: {}. Each named something that "
                       "project holds; the same number here would name something else.",
                       parts);
}

PastedNode Project::Paste(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& clipboardNode)
{
    Verify(parent != nullptr && clipboardNode != nullptr && parent->GetProject() == this,
           "a node is pasted under a node of the project");
    if (IsOutOfEveryTree(clipboardNode) && !IsWithin(parent, clipboardNode))
        return {.node = clipboardNode, .leftOut = AdoptSubtree(parent, clipboardNode)};

    std::shared_ptr<Node> copy = clipboardNode->Clone(parent);
    LeftOutReferences leftOut;
    if (clipboardNode->GetLastProject() != identity_) {
        leftOut.results = RefileIds(*copy, {}, true);
        leftOut.overlays = ClearOverlaysNotListed(*copy, overlays_);
    }
    parent->AddChild(copy);
    return {.node = std::move(copy), .leftOut = leftOut};
}

LeftOutReferences Project::AdoptSubtree(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& subtree)
{
    Verify(parent != nullptr && subtree != nullptr && parent->GetProject() == this,
           "a subtree is adopted under a node of the project");
    const bool fromElsewhere = subtree->GetLastProject() != identity_;
    // Ids the subtree cannot keep: those held here, and from another project
    // also those named here (a report may list a result removed since, and
    // would list the arriving one instead). Cut out of this project, the
    // names of its results here are the subtree's own and follow it back.
    std::set<std::uint64_t> taken;
    if (root_) {
        for (const std::uint64_t id : CollectIds(*root_, IdUse::Held))
            taken.insert(id);
        if (fromElsewhere) {
            for (const std::uint64_t id : CollectIds(*root_, IdUse::Named))
                taken.insert(id);
        }
    }
    std::vector<std::uint64_t> arriving = CollectIds(*subtree, IdUse::Held);
    std::sort(arriving.begin(), arriving.end());

    const std::uint64_t next = nextScanDataEntryId_.load();
    const bool keep = std::adjacent_find(arriving.begin(), arriving.end()) == arriving.end() &&
                      std::none_of(arriving.begin(), arriving.end(), [&](std::uint64_t id) {
                          return id >= next || id == kNoEntry || taken.contains(id);
                      });
    // Every new id is taken before the subtree changes: when the counter
    // runs out, the subtree stays as it was (the ids taken are only skipped).
    // An id held twice gets one new id per holder, never one for both.
    Renumbering renumbered;
    if (!keep) {
        for (const std::uint64_t id : arriving)
            renumbered[id].push_back(TakeEntryId(*this));
    }
    LeftOutReferences leftOut;
    leftOut.results = RefileIds(*subtree, renumbered, fromElsewhere);
    if (fromElsewhere)
        leftOut.overlays = ClearOverlaysNotListed(*subtree, overlays_);
    subtree->SetParent(parent);
    parent->AddChild(subtree);
    subtree->SetProject(this);
    return leftOut;
}

std::uint64_t Project::TakeScanDataEntryId() noexcept
{
    std::uint64_t id = nextScanDataEntryId_.load();
    do {
        if (id > kLargestSavedEntryId)
            return kNoEntry;
    } while (!nextScanDataEntryId_.compare_exchange_weak(id, id + 1));
    return id;
}

bool Project::RemoveOverlay(const std::shared_ptr<Overlay>& overlay)
{
    const auto found = std::find(overlays_.begin(), overlays_.end(), overlay);
    if (found == overlays_.end())
        return false;
    const std::size_t count = root_ ? root_->RemoveOverlayReferences(overlay.get()) : 0;
    LogInfo(fmt::format("Removed {} instances of overlay.", count));
    overlays_.erase(found);
    return true;
}

// Writing.

void Project::SerializeNode(std::string& out, const Node& node)
{
    SerializeString(out, node.GetName(), kMaxNameLength);
    SerializeString(out, node.GetDescription(), kMaxDescriptionLength);
    SerializeString(out, node.GetTypeTag());
    SerializeString(out, node.Serialize());
    node.VisitStoredResults([&out](const ResultMap& results) {
        SerializeValue(out, static_cast<std::uint32_t>(results.size()));
        for (const auto& [id, entry] : results) {
            // Ids are stored in 32 bits: higher ones do not survive a save.
            SerializeValue(out, static_cast<std::uint32_t>(id));
            SerializeObject(out, entry->options.get());
            SerializeObject(out, entry->data.get());
        }
    });
    SerializeValue(out, static_cast<std::uint32_t>(node.GetChildCount()));
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        SerializeNode(out, *node.GetChild(i));
}

std::string Project::SerializeBinary() const
{
    std::string out;
    out.reserve(kImageReserve);
    out.append(kMagic);
    out.append(kHeaderText);
    out.append(kMarker);
    SerializeValue(out, fileversion::kProjectFormatVersion);
    SerializeValue(out, static_cast<std::uint32_t>(overlays_.size()));
    for (const auto& overlay : overlays_) {
        SerializeValue(out, overlay->GetId());
        SerializeObject(out, overlay.get());
    }
    SerializeValue(out, nextOverlayId_.load());
    out.append(kProjectChunk);
    SerializeValue(out, nextScanDataEntryId_.load());
    out.append(kNodeTag);
    SerializeNode(out, *root_);
    return out;
}

// Reading.

namespace {

std::shared_ptr<Node> ReadSubtree(std::string_view& in, const SerializeInfo& info, int depth)
{
    VerifyInput(depth < kMaxTreeDepth, kCorrupted);
    const std::string_view name = ViewDeserializeStringView(in);
    const std::string_view description = ViewDeserializeStringView(in);
    const std::string_view tag = ViewDeserializeStringView(in);
    const std::string_view body = ViewDeserializeStringView(in);

    ResultMap entries;
    const std::size_t entryCount = ReadStoredCount<std::uint32_t>(in, kMinEntrySize);
    for (std::size_t i = 0; i < entryCount; ++i) {
        const auto id = ViewDeserializeValue<std::uint32_t>(in);
        auto entry = std::make_shared<ScanDataEntry>();
        entry->options = DeserializeDataViewOptions(in, info);
        entry->data = DeserializeScanData(in, info);
        // Ids are unique in a node as written; a repeated one is damage (an
        // id that lost a bit), and dropping either result would lose it.
        VerifyInput(entries.try_emplace(id, std::move(entry)).second, kCorrupted);
    }

    std::shared_ptr<Node> node = CreateNode(tag, body, info);
    node->SetName(name);
    node->SetDescription(description);
    // A node of a kind that stores no results drops them.
    node->TakeStoredResults(std::move(entries));

    const std::size_t childCount = ReadStoredCount<std::uint32_t>(in, kMinSubtreeSize);
    for (std::size_t i = 0; i < childCount; ++i) {
        std::shared_ptr<Node> child = ReadSubtree(in, info, depth + 1);
        child->SetParent(node);
        node->AddChild(std::move(child));
    }
    return node;
}

} // namespace

std::shared_ptr<Node> Project::DeserializeNode(std::string_view& in, const SerializeInfo& info)
{
    return ReadSubtree(in, info, 0);
}

void Project::DeserializeBinaryPROJ(std::string_view& in, const SerializeInfo& info)
{
    const auto nextEntryId = ViewDeserializeValue<std::uint64_t>(in);
    VerifyAvailable(in, kNodeTag.size());
    in.remove_prefix(kNodeTag.size()); // "NODE", not compared
    std::shared_ptr<Node> node = DeserializeNode(in, info);
    auto root = std::dynamic_pointer_cast<RootNode>(node);
    VerifyInput(root != nullptr, kCorrupted);
    nextScanDataEntryId_.store(nextEntryId);
    root_ = std::move(root);
    root_->SetProject(this);
}

void Project::ReadMessageChunk(std::string_view& in)
{
    // A message box (and the log, without one) takes a note, not a damaged
    // file's megabytes: a long message is shown by its start and length.
    constexpr std::size_t kShownMessage = 4096;
    const std::string message = ViewDeserializeString(in);
    Prompts().ShowMessage(fmt::format("A message was included with this project:\n{}",
                                      message.size() <= kShownMessage ? message
                                                                      : QuotedText(message, kShownMessage)),
                          kCaption);
}

std::string Project::SettleCounters()
{
    // Results and comparisons: a new one filed under an id that is held
    // already would be lost, or would take the old one's place.
    const std::vector<std::uint64_t> held = CollectIds(*root_, IdUse::Held);
    // A result's id is stored in 32 bits, a comparison's in 64: a comparison
    // held above what a result can be stored under is a damaged id (or was
    // numbered by a damaged counter), and a counter raised past it would
    // file every later result under an id no save keeps.
    VerifyInput(std::all_of(held.begin(), held.end(), [](std::uint64_t id) { return id <= kLargestSavedEntryId; }),
                kCorrupted);
    std::string notice;
    if (const auto largest = std::max_element(held.begin(), held.end());
        largest != held.end() && nextScanDataEntryId_.load() <= *largest) {
        LogWarning(fmt::format("The project's next result id {} was not above the ids it holds; it is now {}.",
                               nextScanDataEntryId_.load(), *largest + 1));
        nextScanDataEntryId_.store(*largest + 1);
    } else if (const std::uint64_t stored = nextScanDataEntryId_.load(); stored > kLargestSavedEntryId) {
        // A counter past every id a save can store files nothing more. It is
        // lowered to just above every id the project holds or names (a report
        // line or a comparison naming a result deleted since), so that no new
        // result takes the place of one something still names.
        const std::vector<std::uint64_t> named = CollectIds(*root_, IdUse::Named);
        std::uint64_t lowered = 1;
        for (const std::uint64_t id : held)
            lowered = std::max(lowered, id + 1);
        for (const std::uint64_t id : named)
            if (id <= kLargestSavedEntryId)
                lowered = std::max(lowered, id + 1);
        if (lowered < stored) {
            nextScanDataEntryId_.store(lowered);
            notice = fmt::format("The project's next result number ({}) was beyond the largest one its file can "
                                 "store ({}); it was set to {}, above every result it holds or names.",
                                 stored, kLargestSavedEntryId, lowered);
            LogWarning(notice);
        }
    }
    const std::string separated = SeparateIdsHeldTwice(held);
    // A project that holds or names a result under the largest number has
    // none left to hand out: the open says so, and why, rather than the
    // first new scan.
    if (nextScanDataEntryId_.load() > kLargestSavedEntryId) {
        notice = fmt::format(kNoEntryIdLeftOnOpen, kLargestSavedEntryId);
        LogWarning(notice);
    }

    // Overlays: a new one must not take the id of a listed overlay, nor that
    // of a missing one that references still name.
    std::optional<std::int32_t> largestOverlay;
    const auto note = [&largestOverlay](const std::shared_ptr<Overlay>& overlay) {
        if (overlay)
            largestOverlay = largestOverlay ? std::max(*largestOverlay, overlay->GetId()) : overlay->GetId();
    };
    for (const auto& overlay : overlays_)
        note(overlay);
    auto noteMissing = [&note](const std::shared_ptr<Overlay>& overlay) {
        if (overlay && overlay->IsMissing())
            note(overlay);
    };
    VisitOverlayReferences(*root_, noteMissing);
    if (largestOverlay && nextOverlayId_.load() <= *largestOverlay) {
        VerifyInput(*largestOverlay < std::numeric_limits<std::int32_t>::max(), kCorrupted);
        LogWarning(fmt::format("The project's next overlay id {} was not above the ids it holds; it is now {}.",
                               nextOverlayId_.load(), *largestOverlay + 1));
        nextOverlayId_.store(*largestOverlay + 1);
    }
    if (separated.empty() || notice.empty())
        return separated.empty() ? notice : separated;
    return separated + "\n\n" + notice;
}

std::string Project::SeparateIdsHeldTwice(std::vector<std::uint64_t> held)
{
    std::sort(held.begin(), held.end());
    // Each id held twice, and how many of its holders take a new one.
    std::set<std::uint64_t> doubled;
    std::size_t later = 0;
    for (std::size_t i = 1; i < held.size(); ++i) {
        if (held[i] == held[i - 1]) {
            doubled.insert(held[i]);
            ++later;
        }
    }
    if (doubled.empty())
        return {};

    // The new ids lie above every id held or named: a report line or
    // comparison that names a result deleted since must not come to name a
    // result it never named. Too few left that a save can store: the file is
    // refused, nothing lost.
    std::uint64_t first = std::max(nextScanDataEntryId_.load(), held.back() + 1);
    for (const std::uint64_t id : CollectIds(*root_, IdUse::Named))
        if (id <= kLargestSavedEntryId)
            first = std::max(first, id + 1);
    VerifyInput(first <= kLargestSavedEntryId && kLargestSavedEntryId - first + 1 >= later, kCorrupted);
    nextScanDataEntryId_.store(first);

    struct Moved {
        std::string what; // "result" or "comparison"
        std::uint64_t id;
        std::string from; // the node it is held in
        std::uint64_t now;
    };
    std::vector<Moved> moved;
    std::map<std::uint64_t, std::string> keptBy; // the first holder of each doubled id
    std::vector<std::string> naming;             // the nodes that name a doubled id
    // A copied or duplicated node has its source's name: where two nodes
    // share one, the message tells them apart by their order in the tree.
    std::map<std::string, std::size_t, std::less<>> nameCount;
    ForEachNode(*root_, [&](Node& node) { ++nameCount[node.GetName()]; });
    std::map<std::string, std::size_t, std::less<>> nameSeen;
    ForEachNode(*root_, [&](Node& node) {
        // Read before the walk: a visit must not reach back into the node.
        const std::string name = NodeLabel(node.GetName(), ++nameSeen[node.GetName()],
                                           nameCount.find(node.GetName())->second);
        const std::string what = node.GetHeldKind() == HeldKind::Comparisons ? "comparison" : "result";
        bool names = false;
        node.VisitIds([&](std::uint64_t id, IdUse use) {
            if (!doubled.contains(id))
                return id;
            if (use == IdUse::Named) {
                names = true;
                return id;
            }
            if (keptBy.try_emplace(id, name).second)
                return id;
            const std::uint64_t now = TakeEntryId(*this);
            moved.push_back({what, id, name, now});
            return now;
        });
        if (names && std::find(naming.begin(), naming.end(), name) == naming.end())
            naming.push_back(name);
    });

    constexpr std::size_t kListed = 10;
    std::string text = "Some numbers in this project's file were each held by more than one item: the file is "
                       "damaged. Every item is kept, under a number of its own:";
    for (std::size_t i = 0; i < moved.size() && i < kListed; ++i) {
        const Moved& m = moved[i];
        text += fmt::format("\n- {} {} in {} is now {} (number {} stays with the one in {})", m.what, m.id,
                            m.from, m.now, m.id, keptBy.at(m.id));
    }
    if (moved.size() > kListed)
        text += fmt::format("\n- and {} more", moved.size() - kListed);
    if (!naming.empty()) {
        std::string nodes;
        for (std::size_t i = 0; i < naming.size() && i < kListed; ++i)
            nodes += fmt::format("{}{}", i == 0 ? "" : ", ", naming[i]);
        if (naming.size() > kListed)
            nodes += fmt::format(" and {} more", naming.size() - kListed);
        text += fmt::format("\nWhat {} compare or list under these numbers is the item that kept the number; "
                            "please check it is the one you meant.",
                            nodes);
    }
    LogWarning(text);
    return text;
}

void Project::DeserializeBinary(std::string_view data)
{
    VerifyInput(data.size() >= 4 && data.substr(0, kMagic.size()) == kMagic, kUnrecognised);
    std::string_view in = data.substr(4);
    const auto marker = in.find(kMarker);
    VerifyInput(marker != std::string_view::npos, kUnrecognised);
    in.remove_prefix(marker + kMarker.size());

    const int version = ViewDeserializeValue<std::uint8_t>(in);
    VerifyInput(version <= fileversion::kProjectFormatVersion,
                "This project was saved using a newer version of Sondrake.");

    // Everything is read into a fresh project first, so a file that fails
    // half way leaves this one as it was.
    Project read;
    read.prompts_ = prompts_;
    const SerializeInfo info{&read.overlays_, version};

    const auto overlayCount = ViewDeserializeValue<std::uint32_t>(in);
    // Ids may be negative: the largest is that of an overlay read, not a
    // floor such as -1 or 0.
    std::optional<std::int32_t> largestId;
    for (std::uint32_t i = 0; i < overlayCount; ++i) {
        const auto id = ViewDeserializeValue<std::int32_t>(in);
        std::unique_ptr<Overlay> overlay = DeserializeOverlay(in, info);
        if (!overlay) {
            // A stored null or an object of another kind: nothing to keep, and
            // a null in the list would break every user of it.
            LogWarning(fmt::format("Project overlay {} could not be read and was skipped.", id));
            continue;
        }
        overlay->SetId(id);
        largestId = largestId ? std::max(*largestId, id) : id;
        read.overlays_.push_back(std::move(overlay));
    }
    if (version >= fileversion::kOverlayIdVersion) {
        read.nextOverlayId_.store(ViewDeserializeValue<std::int32_t>(in));
    } else if (largestId) {
        // Version 1 stored no counter: the one after the largest id, or 0
        // without overlays.
        VerifyInput(*largestId < std::numeric_limits<std::int32_t>::max(), kCorrupted);
        read.nextOverlayId_.store(*largestId + 1);
    } else {
        read.nextOverlayId_.store(0);
    }

    // Chunks carry no length, and every build writes only chunks this one
    // knows. Any other four bytes are the file's damage, not a chunk to
    // skip: a count that lost a bit ends the tree early and leaves the rest
    // of it here, and opening without it would let a save write the loss
    // over the file. Up to three bytes at the end are tolerated.
    bool projectRead = false;
    while (in.size() >= kChunkTagSize) {
        const std::string_view tag = in.substr(0, kChunkTagSize);
        in.remove_prefix(kChunkTagSize);
        if (tag == kProjectChunk) {
            // Of several, the last one counts.
            read.DeserializeBinaryPROJ(in, info);
            projectRead = true;
        } else if (tag == kMessageChunk) {
            read.ReadMessageChunk(in);
        } else {
            VerifyInput(false, kCorrupted);
        }
    }

    // Every file this program writes holds a node tree. One from which none
    // was read (its tag damaged, the file cut before it) is no project: taken
    // as an empty one, a save would write that over the user's data.
    VerifyInput(projectRead, kCorrupted);
    const std::string counterNotice = read.SettleCounters();

    overlays_ = std::move(read.overlays_);
    nextOverlayId_.store(read.nextOverlayId_.load());
    nextScanDataEntryId_.store(read.nextScanDataEntryId_.load());
    if (root_)
        root_->SetProject(nullptr);
    root_ = std::move(read.root_);
    root_->SetProject(this);

    // What could not be read is kept, and a counter that was lowered says
    // so; the user hears of it once, here.
    KeptParts kept;
    for (const auto& overlay : overlays_)
        kept.NoteObject("overlay", overlay.get());
    kept.NoteTree(*root_);
    kept.NoteMissingOverlays(*root_);
    std::string text = kept.Describe();
    if (!counterNotice.empty())
        text += (text.empty() ? "" : "\n\n") + counterNotice;
    if (!text.empty())
        Prompts().ShowMessage(text, kCaption);
}

// Files.

bool Project::Load(std::string_view fileName)
{
    const std::string path(fileName);
    // A file that does not open is named in the box and the log. The project
    // does not take its name: no later save can write over it.
    const auto refuse = [&](const std::string& reason) {
        LogError(fmt::format("The project \"{}\" could not be opened: {}", path, reason));
        Prompts().ShowMessage(fmt::format("The project \"{}\" could not be opened.\n{}", path, reason), kCaption);
        return false;
    };
    std::string data;
    std::size_t size = 0;
    try {
        fs::File file(path, fs::FileMode::Read);
        size = file.GetSize();
        data = file.Read();
    } catch (const std::bad_alloc&) {
        // The whole file is held in memory while it is read; a file larger
        // than the memory left is no file in use by someone else.
        return refuse(fmt::format(
            "The project file could not be read: there is not enough memory to hold its {} bytes.", size));
    } catch (const std::exception& error) {
        return refuse(fmt::format(
            "The project file could not be read. Maybe it is being used by another process?\nReason: {}",
            error.what()));
    }
    try {
        DeserializeBinary(data);
    } catch (const std::exception& error) {
        return refuse(fmt::format("There was an error reading the project data: {}", error.what()));
    }
    fileName_ = path;
    // Only a project that opened tidies its folder: beside a damaged file
    // nothing is touched.
    fs::RemoveAbandonedTemporaries(fileName_);
    return true;
}

bool Project::Save()
{
    if (fileName_.empty())
        return SaveAs();
    try {
        fs::ReplaceFile(fileName_, SerializeBinary());
    } catch (const std::exception& error) {
        Prompts().ShowMessage(fmt::format("An error occurred while trying to save this project. Please contact "
                                          "R.A.V. Ivevuriduvuz.\nError message: {}",
                                          error.what()),
                              kCaption);
        return false;
    }
    modified_ = false;
    return true;
}

bool Project::SaveAs()
{
    const std::string defaultName = fileName_.empty() ? std::string() : NamePart(fileName_);
    const auto chosen =
        Prompts().ChooseSaveFile("Save Sondrake project...", "Sondrake Project (*.sdx)|*.sdx", defaultName);
    if (!chosen || chosen->empty())
        return false;
    fileName_ = *chosen;
    if (!Save())
        return false;
    modified_ = false;
    Prompts().ShowMessage("Project saved successfully.", kCaption);
    return true;
}

std::string Project::GetDisplayName() const
{
    if (!fileName_.empty()) {
        std::string name = NamePart(fileName_);
        if (!name.empty())
            return name;
    }
    return untitledName_.empty() ? std::string("Unnamed project") : untitledName_;
}

bool Project::ConfirmClose()
{
    if (!modified_)
        return true;
    switch (Prompts().AskYesNoCancel("Save your changes to this project?", GetDisplayName())) {
    case IProjectPrompts::Answer::Yes:
        // A project whose save failed stays open, so its changes are not lost.
        return Save();
    case IProjectPrompts::Answer::No:
        return true;
    case IProjectPrompts::Answer::Cancel:
        return false;
    }
    return true;
}

std::vector<std::uint64_t> FindScansEndedInError(const Project& project, const std::vector<std::uint64_t>& ids)
{
    std::vector<std::uint64_t> failed;
    for (const std::uint64_t id : ids) {
        const std::shared_ptr<ScanDataEntry> entry = project.FindScanDataEntry(id);
        if (EndedInError(entry.get()))
            failed.push_back(id);
    }
    return failed;
}

} // namespace qel
