#include "App/Project.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "App/Node/ComparisonNode.hpp"
#include "App/Node/DeviceSettings.hpp"
#include "App/Node/ReportGeneratorNode.hpp"
#include "App/Node/RootNode.hpp"
#include "App/Node/StoredCount.hpp"
#include "App/Node/TaskNode.hpp"
#include "App/Overlay/Overlay.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Base/ProjectFileVersions.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <shared_mutex>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr std::uint64_t kNoEntry = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kMessageCaption = "Message";
// The boxes of an open: the program's name, as its other boxes have.
constexpr std::string_view kOpenCaption = "Sondrake";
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

[[noreturn]] void ThrowFileError(std::string_view what, const std::string& path, int error)
{
    throw Error(fmt::format("{} \"{}\": {}", what, path, FormatSystemError(static_cast<unsigned long>(error))));
}

// A new file beside the one it will replace; removed again unless it was
// renamed into place.
class TemporaryFile final {
public:
    explicit TemporaryFile(const std::string& besides)
    {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; fd_ < 0; ++attempt) {
            path_ = fmt::format("{}.{}-{}.saving", besides, ::getpid(), counter.fetch_add(1));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && (errno != EEXIST || attempt >= 100))
                ThrowFileError("Cannot create", path_, errno);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    void Write(std::string_view data)
    {
        std::size_t written = 0;
        while (written < data.size()) {
            const ::ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ThrowFileError("Cannot write", path_, errno);
            written += static_cast<std::size_t>(n);
        }
    }

    // Flushes to disk, closes and renames over target.
    void Commit(const std::string& target)
    {
        if (::fsync(fd_) != 0)
            ThrowFileError("Cannot write", path_, errno);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0)
            ThrowFileError("Cannot write", path_, errno);
        if (::rename(path_.c_str(), target.c_str()) != 0)
            ThrowFileError("Cannot replace", target, errno);
        path_.clear();
    }

    int Descriptor() const noexcept { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// The file a save at path replaces: a symbolic link's target, else path.
std::string SaveTarget(const std::string& path)
{
    std::error_code ignored;
    if (std::filesystem::is_symlink(path, ignored)) {
        const auto resolved = std::filesystem::canonical(path, ignored);
        if (!resolved.empty())
            return resolved.string();
    }
    return path;
}

// The writer's process id in the name of a temporary of the file named
// base ("<base>.<pid>-<n>.saving"); nothing for any other name.
std::optional<::pid_t> TemporaryWriter(std::string_view name, std::string_view base)
{
    constexpr std::string_view kSuffix = ".saving";
    if (name.size() <= base.size() + 1 + kSuffix.size() || !name.starts_with(base) || name[base.size()] != '.' ||
        !name.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view middle = name.substr(base.size() + 1, name.size() - base.size() - 1 - kSuffix.size());
    const auto dash = middle.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = middle.substr(0, dash);
    if (!digits(pid) || !digits(middle.substr(dash + 1)))
        return std::nullopt;
    const long long value = std::stoll(std::string(pid));
    if (value <= 0 || value > std::numeric_limits<::pid_t>::max())
        return std::nullopt;
    return static_cast<::pid_t>(value);
}

// Saves that died mid-write (killed, power lost) leave their temporary
// beside the file. Those whose writer no longer runs are removed; the
// temporary of a save still under way (in this process or another) stays,
// and so does every file of another name. A writer whose id has been taken
// by a new process keeps its file until that process ends.
void RemoveStaleTemporaries(const std::string& path)
{
    const std::filesystem::path target(SaveTarget(path));
    const std::string base = target.filename().string();
    if (base.empty())
        return;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto writer = TemporaryWriter(name, base);
        if (!writer)
            continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored) || it->is_symlink(ignored))
            continue;
        // EPERM: the process runs under another user.
        if (::kill(*writer, 0) == 0 || errno != ESRCH)
            continue;
        if (std::error_code removeError; !std::filesystem::remove(it->path(), removeError) && removeError)
            LogWarning(fmt::format("The abandoned save \"{}\" could not be removed: {}", it->path().string(),
                                   removeError.message()));
    }
}

// Writes data to a new file beside path and renames it over path once it is
// complete on disk, so the previous file stays intact until the new one can
// replace it. A symbolic link at path stays a link: its target is replaced.
void ReplaceFile(const std::string& path, std::string_view data)
{
    const std::string target = SaveTarget(path);
    // Renaming over a file needs no write permission on it: refuse a file the
    // user may not write, as writing into it would, so that a write-protected
    // project stays as it is.
    if (::faccessat(AT_FDCWD, target.c_str(), F_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowFileError("Cannot write", target, errno);

    TemporaryFile file(target);
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0)
        ::fchmod(file.Descriptor(), old.st_mode & 07777);
    file.Write(data);
    file.Commit(target);

    // Make the rename itself durable; a folder that cannot be synced still
    // holds the complete file.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

std::shared_ptr<Node> ReadSubtree(std::string_view& in, const SerializeInfo& info, int depth);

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

    void NoteTree(const Node& node)
    {
        Note("node", &node, dynamic_cast<const UnknownNode*>(&node));
        if (const IScannerNode* scanner = node.GetScannerSettings())
            NoteObject("positioner settings", scanner->GetScannerParameters());
        if (const IAnalyzerNode* analyzer = node.GetAnalyzerSettings())
            NoteObject("analyzer settings", analyzer->GetAnalyzerParameters());
        if (const auto* task = dynamic_cast<const TaskNode*>(&node)) {
            std::shared_lock lock(task->GetEntriesMutex());
            NoteResults(task->GetEntriesMap());
        } else if (const auto* unknown = dynamic_cast<const UnknownNode*>(&node)) {
            NoteResults(unknown->GetKeptResults());
        }
        for (std::size_t i = 0; i < node.GetChildCount(); ++i)
            NoteTree(*node.GetChild(i));
    }

    template <typename T>
    void NoteObject(std::string_view what, const T* object)
    {
        Note(what, object, dynamic_cast<const IUnknownDeserialized*>(object));
    }

    // One message for all of them; empty when there are none.
    std::string Describe() const
    {
        if (kinds_.empty())
            return {};
        constexpr std::size_t kListed = 10;
        std::string text = "Some parts of this project could not be read by this version of Sondrake. They are kept "
                           "as they were and saved back unchanged:";
        for (std::size_t i = 0; i < kinds_.size() && i < kListed; ++i)
            text += fmt::format("\n- {} of type \"{}\": {}", kinds_[i].what, Printable(kinds_[i].tag),
                                kinds_[i].count);
        if (kinds_.size() > kListed)
            text += fmt::format("\n- and {} more kinds", kinds_.size() - kListed);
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

    // A tag as a line of the message: a damaged one may hold any bytes.
    static std::string Printable(std::string_view tag)
    {
        constexpr std::size_t kShown = 40;
        if (tag.empty())
            return "(none)";
        std::string out;
        for (const char c : tag.substr(0, kShown)) {
            if (c >= 0x20 && c < 0x7F)
                out += c;
            else
                out += fmt::format("\\x{:02X}", static_cast<unsigned char>(c));
        }
        if (tag.size() > kShown)
            out += "...";
        return out;
    }

    std::vector<Kind> kinds_;
};

} // namespace

Project::Project() : root_(std::make_shared<RootNode>())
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
      prompts_(std::move(other.prompts_))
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

// Adopting a cut subtree.

namespace {

// The ids a subtree holds as its own: its results and its comparisons.
void CollectHeldIds(const Node& node, std::vector<std::uint64_t>& ids)
{
    const std::vector<std::uint64_t> held = node.GetHeldIds();
    ids.insert(ids.end(), held.begin(), held.end());
    // Results kept with a node of an unknown kind hold their ids too.
    if (const auto* unknown = dynamic_cast<const UnknownNode*>(&node))
        for (const auto& [id, entry] : unknown->GetKeptResults())
            ids.push_back(id);
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        CollectHeldIds(*node.GetChild(i), ids);
}

void RenumberHeldIds(Node& node, const std::map<std::uint64_t, std::uint64_t>& renumbered)
{
    const auto renumber = [&](std::uint64_t id) {
        const auto found = renumbered.find(id);
        return found == renumbered.end() ? id : found->second;
    };
    if (auto* task = dynamic_cast<TaskNode*>(&node)) {
        TaskNode::EntryMap entries;
        {
            std::shared_lock lock(task->GetEntriesMutex());
            for (const auto& [id, entry] : task->GetEntriesMap())
                entries.emplace(renumber(id), entry);
        }
        task->ReplaceEntries(std::move(entries));
    } else if (auto* comparisons = dynamic_cast<ComparisonNode*>(&node)) {
        comparisons->RenumberIds(renumbered);
    } else if (auto* unknown = dynamic_cast<UnknownNode*>(&node)) {
        ResultMap results;
        for (const auto& [id, entry] : unknown->GetKeptResults())
            results.emplace(renumber(id), entry);
        unknown->KeepResults(std::move(results));
    } else if (auto* report = dynamic_cast<ReportGeneratorNode*>(&node)) {
        std::vector<std::uint64_t> ids = report->GetEntryIds();
        std::transform(ids.begin(), ids.end(), ids.begin(), renumber);
        report->SetEntryIds(std::move(ids));
    }
    for (std::size_t i = 0; i < node.GetChildCount(); ++i)
        RenumberHeldIds(*node.GetChild(i), renumbered);
}

} // namespace

void Project::AdoptSubtree(const std::shared_ptr<Node>& parent, const std::shared_ptr<Node>& subtree)
{
    Verify(parent != nullptr && subtree != nullptr && parent->GetProject() == this,
           "a subtree is adopted under a node of the project");
    std::vector<std::uint64_t> held;
    if (root_)
        CollectHeldIds(*root_, held);
    const std::set<std::uint64_t> taken(held.begin(), held.end());
    std::vector<std::uint64_t> arriving;
    CollectHeldIds(*subtree, arriving);
    std::sort(arriving.begin(), arriving.end());

    const std::uint64_t next = nextScanDataEntryId_.load();
    const bool keep = std::adjacent_find(arriving.begin(), arriving.end()) == arriving.end() &&
                      std::none_of(arriving.begin(), arriving.end(), [&](std::uint64_t id) {
                          return id >= next || id == kNoEntry || taken.contains(id);
                      });
    if (!keep) {
        std::map<std::uint64_t, std::uint64_t> renumbered;
        for (const std::uint64_t id : arriving)
            renumbered.try_emplace(id, TakeScanDataEntryId());
        RenumberHeldIds(*subtree, renumbered);
    }
    subtree->SetParent(parent);
    parent->AddChild(subtree);
    subtree->SetProject(this);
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
    const auto writeResults = [&out](const ResultMap& results) {
        SerializeValue(out, static_cast<std::uint32_t>(results.size()));
        for (const auto& [id, entry] : results) {
            // Ids are stored in 32 bits: higher ones do not survive a save.
            SerializeValue(out, static_cast<std::uint32_t>(id));
            SerializeObject(out, entry->options.get());
            SerializeObject(out, entry->data.get());
        }
    };
    if (const auto* task = dynamic_cast<const TaskNode*>(&node)) {
        std::shared_lock lock(task->GetEntriesMutex());
        writeResults(task->GetEntriesMap());
    } else if (const auto* unknown = dynamic_cast<const UnknownNode*>(&node)) {
        writeResults(unknown->GetKeptResults());
    } else {
        SerializeValue(out, std::uint32_t{0});
    }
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

    TaskNode::EntryMap entries;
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
    if (auto* task = dynamic_cast<TaskNode*>(node.get()))
        task->ReplaceEntries(std::move(entries));
    else if (auto* unknown = dynamic_cast<UnknownNode*>(node.get()))
        unknown->KeepResults(std::move(entries));
    // Results stored with a node of another kind are dropped.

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
    const std::string message = ViewDeserializeString(in);
    Prompts().ShowMessage(fmt::format("A message was included with this project:\n{}", message), kMessageCaption);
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

    overlays_ = std::move(read.overlays_);
    nextOverlayId_.store(read.nextOverlayId_.load());
    nextScanDataEntryId_.store(read.nextScanDataEntryId_.load());
    if (root_)
        root_->SetProject(nullptr);
    root_ = std::move(read.root_);
    root_->SetProject(this);

    // What could not be read is kept; the user hears of it once, here.
    KeptParts kept;
    for (const auto& overlay : overlays_)
        kept.NoteObject("overlay", overlay.get());
    kept.NoteTree(*root_);
    if (const std::string text = kept.Describe(); !text.empty())
        Prompts().ShowMessage(text, kOpenCaption);
}

// Files.

bool Project::Load(std::string_view fileName)
{
    const std::string path(fileName);
    // A file that does not open is named in the box and the log. The project
    // does not take its name: no later save can write over it.
    const auto refuse = [&](const std::string& reason) {
        LogError(fmt::format("The project \"{}\" could not be opened: {}", path, reason));
        Prompts().ShowMessage(fmt::format("The project \"{}\" could not be opened.\n{}", path, reason), kOpenCaption);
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
    RemoveStaleTemporaries(fileName_);
    return true;
}

bool Project::Save()
{
    if (fileName_.empty())
        return SaveAs();
    try {
        ReplaceFile(fileName_, SerializeBinary());
    } catch (const std::exception& error) {
        Prompts().ShowMessage(fmt::format("An error occurred while trying to save this project. Please contact "
                                          "R.A.V. Ivevuriduvuz.\nError message: {}",
                                          error.what()),
                              kMessageCaption);
        return false;
    }
    modified_ = false;
    RemoveStaleTemporaries(fileName_);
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
    Prompts().ShowMessage("Project saved successfully.", kMessageCaption);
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

} // namespace qel
