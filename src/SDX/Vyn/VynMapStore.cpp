/*
 * Keeps the process-wide map from (manufacturer, serial) keys to feature sets, each mirrored by a
 * JSON file in one directory. SetDirectory must come first: it loads every .json file into
 * entries_, and Add, Remove and AssertDirectory throw while no directory is set. Readers take
 * lock_ shared and writers take it exclusively; the helpers whose names end in Locked expect the
 * caller to hold it already. Entries are held by shared_ptr, so an entry returned by Find stays
 * usable after Add replaces it or Remove erases it.
 */
#include "SDX/Vyn/VynMapStore.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace qel {

namespace {

constexpr std::string_view kJsonSuffix = ".json";
constexpr std::string_view kNoDirectory = "Failed to use SCPI feature map: no directory set";

bool IsAsciiAlphaNumeric(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string_view FirstAlphaNumericRun(std::string_view text) noexcept
{
    const auto begin = std::find_if(text.begin(), text.end(), IsAsciiAlphaNumeric);
    const auto end = std::find_if_not(begin, text.end(), IsAsciiAlphaNumeric);
    return {begin, end};
}

bool IsValidFileName(std::string_view name) noexcept
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return IsAsciiAlphaNumeric(c) || c == '_' || c == '-';
    });
}

} // namespace

// Mixes first into the hash of second with shifts. Keys with swapped strings therefore usually
// hash differently, unlike with a plain XOR.
std::size_t VynMapStoreKeyHash::operator()(const VynMapStoreKey& key) const noexcept
{
    const std::size_t first = std::hash<std::string>{}(key.first);
    const std::size_t second = std::hash<std::string>{}(key.second);
    return first ^ (second + 0x9e3779b97f4a7c15ULL + (first << 6) + (first >> 2));
}

VynMapStore& VynMapStore::Get()
{
    // A function-local static is built once, on first use, and C++ makes that initialisation
    // thread-safe.
    static VynMapStore store;
    return store;
}

void VynMapStore::SetDirectory(std::string_view path, bool skip_loading)
{
    try {
        // A failure returns before the lock is taken, so the previous directory and its entries
        // stay in use.
        fs::MakeDirectory(path);
    } catch (const std::exception& error) {
        LogError("Failed to create directory for feature sets: {}", error.what());
        return;
    }

    std::unique_lock guard(lock_);
    // Entries are cleared even when skip_loading is set, so the map never mixes sets from two
    // directories.
    entries_.clear();
    directory_ = path;
    Log(fmt::format("Set SCPI feature set storage location to {}", directory_));
    // This re-arms the one-time log of a missing directory.
    missing_directory_reported_ = false;
    if (skip_loading)
        return;

    // Sorted, so that which of two files of one key wins does not depend on
    // the file system's order.
    std::vector<std::string> items = fs::GetDirectoryItems(directory_);
    std::sort(items.begin(), items.end());
    for (const std::string& item : items) {
        if (item.size() < kJsonSuffix.size() || !item.ends_with(kJsonSuffix))
            continue;
        try {
            const std::string stem = item.substr(0, item.size() - kJsonSuffix.size());
            const auto json = nlohmann::ordered_json::parse(fs::ReadFile(PathOf(stem)));
            VynMapStoreKey key{json.at("manufacturer").get<std::string>(),
                               json.at("serial_id").get<std::string>()};
            auto entry = std::make_shared<VynMapStoreEntry>();
            entry->name = stem;
            from_json(json.at("feature_set"), entry->feature_set);
            // try_emplace keeps the first file read for a key. With sorted names, A.json beats
            // B.json when both carry the same manufacturer and serial; B.json stays on disk but
            // not in the map.
            entries_.try_emplace(std::move(key), std::move(entry));
        } catch (const std::exception& error) {
            // An unreadable or malformed file is logged and skipped, and the rest still load.
            LogFailure("Failed to load feature set from {}: {}", item, error.what());
        }
    }
}

std::string VynMapStore::GetDirectory() const
{
    std::shared_lock guard(lock_);
    return directory_;
}

void VynMapStore::Add(std::string_view manufacturer, std::string_view serial,
                      std::string_view file_name, const VynFeatureSet& set)
{
    std::unique_lock guard(lock_);
    AssertDirectoryLocked();
    // Only a caller-given name is checked. An empty name is replaced by the result of
    // MakeEntryName.
    if (!file_name.empty() && !IsValidFileName(file_name))
        throw Error(fmt::format("Invalid feature set file name \"{}\": use only letters, digits, "
                                "'_' and '-'",
                                file_name));

    VynMapStoreKey key{std::string(manufacturer), std::string(serial)};
    const std::string base = file_name.empty() ? MakeEntryName(manufacturer, serial)
                                               : std::string(file_name);
    auto entry = std::make_shared<VynMapStoreEntry>();
    entry->name = base;
    // Probes base, base-2, base-3 and so on until no other key's entry and no foreign file uses
    // the name. If ACME-SN.json belongs to another key, the entry becomes ACME-SN-2.
    for (int suffix = 2; NameTakenLocked(key, entry->name); ++suffix)
        entry->name = fmt::format("{}-{}", base, suffix);
    entry->feature_set = set;

    // Throws before the map changes: the old entry and its file stay.
    WriteEntryFileLocked(key, *entry);

    const std::string new_name = entry->name;
    // Keeps the replaced entry alive after its map slot is overwritten, so its file name is still
    // at hand. When the name is unchanged, the file was rewritten in place and is left alone.
    EntryPointer previous;
    if (auto found = entries_.find(key); found != entries_.end()) {
        previous = found->second;
        found->second = std::move(entry);
    } else {
        entries_.emplace(std::move(key), std::move(entry));
    }
    // The new file is in place; only now may the old one go.
    if (previous && previous->name != new_name)
        DeleteEntryFileLocked(*previous);
}

void VynMapStore::Remove(std::string_view manufacturer, std::string_view serial)
{
    std::unique_lock guard(lock_);
    AssertDirectoryLocked();
    const auto found = entries_.find(VynMapStoreKey{std::string(manufacturer), std::string(serial)});
    if (found == entries_.end())
        return;
    // The file goes first: a set whose file stays would come back at the
    // next start, so the entry stays too and the caller hears why.
    const std::string path = PathOf(found->second->name);
    try {
        fs::Delete(path);
    } catch (const std::exception& error) {
        // The failed delete only counts if the file is still there.
        if (fs::Exists(path)) {
            const std::string text =
                fmt::format("Failed to delete feature set file {}: {}", found->second->name, error.what());
            LogError(text);
            throw Error(text);
        }
        // Already gone (with its folder, say): the removal holds.
    }
    entries_.erase(found);
}

std::shared_ptr<const VynMapStoreEntry> VynMapStore::FindEntry(const VynMapStoreKey& key) const
{
    std::shared_lock guard(lock_);
    if (const auto found = entries_.find(key); found != entries_.end())
        return found->second;
    // Falls back to the manufacturer's entry with an empty serial. That entry serves every
    // instrument of that manufacturer that has no exact entry.
    if (const auto found = entries_.find(VynMapStoreKey{key.first, std::string()});
        found != entries_.end())
        return found->second;
    return nullptr;
}

std::shared_ptr<const VynMapStoreEntry> VynMapStore::Find(std::string_view manufacturer,
                                                          std::string_view serial) const
{
    return FindEntry(VynMapStoreKey{std::string(manufacturer), std::string(serial)});
}

std::vector<VynMapStoreKey> VynMapStore::List() const
{
    std::shared_lock guard(lock_);
    std::vector<VynMapStoreKey> keys;
    keys.reserve(entries_.size());
    // Keys come in the unordered map's order and are copied, so the caller needs no lock.
    for (const auto& [key, entry] : entries_)
        keys.push_back(key);
    return keys;
}

void VynMapStore::Save(std::string_view manufacturer, std::string_view serial)
{
    std::unique_lock guard(lock_);
    const VynMapStoreKey key{std::string(manufacturer), std::string(serial)};
    const auto found = entries_.find(key);
    // Unlike Add, a missing entry or directory makes this a silent no-op. A write failure is
    // swallowed after WriteEntryFileLocked has logged it.
    if (found == entries_.end() || directory_.empty())
        return;
    try {
        WriteEntryFileLocked(key, *found->second);
    } catch (const std::exception&) {
        // Logged by the writer.
    }
}

void VynMapStore::AssertDirectory() const
{
    std::shared_lock guard(lock_);
    AssertDirectoryLocked();
}

std::string VynMapStore::MakeEntryName(std::string_view manufacturer, std::string_view serial)
{
    // Manufacturer "acme corp" and serial "sn-0042" give "ACME-SN": the first letter-and-digit run
    // of each, joined by '-' and upper-cased (ASCII letters only).
    std::string name = fmt::format("{}-{}", FirstAlphaNumericRun(manufacturer),
                                   FirstAlphaNumericRun(serial));
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return name;
}

void VynMapStore::AssertDirectoryLocked() const
{
    if (!directory_.empty())
        return;
    // exchange on the atomic flag logs only the first failure, even among concurrent callers under
    // the shared lock. Every call still throws.
    if (!missing_directory_reported_.exchange(true))
        LogError(kNoDirectory);
    throw Error(kNoDirectory);
}

std::string VynMapStore::PathOf(std::string_view name) const
{
    return fmt::format("{}/{}{}", directory_, name, kJsonSuffix);
}

bool VynMapStore::NameTakenLocked(const VynMapStoreKey& key, std::string_view name) const
{
    const auto own = entries_.find(key);
    for (const auto& [other_key, entry] : entries_) {
        // Another key's entry with this name blocks it. This key's own current name does not, so
        // re-adding a key can reuse its file.
        if (entry->name == name && other_key != key)
            return true;
    }
    // A file of that name that is not this key's own: a file the map dropped
    // (a second file of a key) or one put there by hand. Never overwrite it.
    const bool own_file = own != entries_.end() && own->second->name == name;
    return !own_file && fs::Exists(PathOf(name));
}

void VynMapStore::WriteEntryFileLocked(const VynMapStoreKey& key,
                                       const VynMapStoreEntry& entry) const
{
    const std::string path = PathOf(entry.name);
    try {
        nlohmann::ordered_json json;
        // SetDirectory reads back manufacturer, serial_id and feature_set from this wrapper, and
        // the feature set's own to_json fills the last of these.
        json["version"] = 1;
        json["manufacturer"] = key.first;
        json["serial_id"] = key.second;
        json["feature_set"] = entry.feature_set;
        // Written with two-space indentation. Any failure, JSON conversion included, is logged and
        // rethrown as an Error that names the entry.
        fs::ReplaceFile(path, json.dump(2));
    } catch (const std::exception& error) {
        const std::string text =
            fmt::format("Failed to write feature set file {}: {}", entry.name, error.what());
        LogError(text);
        throw Error(text);
    }
}

void VynMapStore::DeleteEntryFileLocked(const VynMapStoreEntry& entry) const
{
    try {
        // Only logs. Add calls this after the new file and map entry are in place, so a leftover
        // old file does not undo the update.
        fs::Delete(PathOf(entry.name));
    } catch (const std::exception& error) {
        LogError("Failed to delete feature set file {}: {}", entry.name, error.what());
    }
}

} // namespace qel
