#pragma once

#include "SDX/Vyn/VynFeature.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qel {

// One stored feature set and the name of its file (without ".json").
struct VynMapStoreEntry {
    std::string name;
    VynFeatureSet feature_set;
};

// (manufacturer, serial) as the instrument reports them to "*IDN?"; compared
// exactly. A serial of "" stands for every instrument of the manufacturer.
using VynMapStoreKey = std::pair<std::string, std::string>;

struct VynMapStoreKeyHash {
    std::size_t operator()(const VynMapStoreKey& key) const noexcept;
};

// The feature sets of the SCPI instruments the user has met, one JSON file
// each in the store folder. Entries are handed out as shared pointers: a
// reader keeps its set after the store replaced or removed it.
//
// Files are replaced whole (fs::ReplaceFile), so a failed write never leaves
// a half-written set where a good one was; the map only changes after the
// file is in place. Two keys never share a file name.
//
// Lock: one reader/writer lock guards the directory and the map; file work
// runs while it is held exclusively. Nothing else is locked inside it.
class VynMapStore final {
public:
    VynMapStore() = default;
    VynMapStore(const VynMapStore&) = delete;
    VynMapStore& operator=(const VynMapStore&) = delete;

    // The process-wide store.
    static VynMapStore& Get();

    // Points the store at a folder (created when missing) and, unless
    // skip_loading, loads every "*.json" there in name order; the first file
    // of a key wins. A folder that cannot be created leaves the store as it was.
    void SetDirectory(std::string_view path, bool skip_loading);
    std::string GetDirectory() const;

    // Adds or replaces the set of the key and writes its file. An empty file
    // name picks MakeEntryName; a given one must be [A-Za-z0-9_-]+. A name
    // that another key uses, in the map or on disk, gets "-2", "-3", ...
    // Throws qel::Error without a directory, for a bad name, or when the file
    // cannot be written (the old entry and file then stay).
    void Add(std::string_view manufacturer, std::string_view serial, std::string_view file_name,
             const VynFeatureSet& set);
    // Removes the set stored under exactly this key and deletes its file.
    // Throws qel::Error without a directory, or when the file is still there
    // after the attempt to delete it (the entry then stays); a file that is
    // already gone counts as deleted.
    void Remove(std::string_view manufacturer, std::string_view serial);

    // The set of exactly the key, else the manufacturer-wide one, else empty.
    std::shared_ptr<const VynMapStoreEntry> FindEntry(const VynMapStoreKey& key) const;
    std::shared_ptr<const VynMapStoreEntry> Find(std::string_view manufacturer,
                                                 std::string_view serial) const;
    std::vector<VynMapStoreKey> List() const;

    // Rewrites the file of the entry stored under exactly the key; errors are
    // logged, not thrown.
    void Save(std::string_view manufacturer, std::string_view serial);

    // Throws (and logs once per directory change) when no directory is set.
    void AssertDirectory() const;

    // "<letters and digits of the manufacturer>-<those of the serial>", upper case.
    static std::string MakeEntryName(std::string_view manufacturer, std::string_view serial);

private:
    using EntryPointer = std::shared_ptr<const VynMapStoreEntry>;

    void AssertDirectoryLocked() const;
    std::string PathOf(std::string_view name) const;
    bool NameTakenLocked(const VynMapStoreKey& key, std::string_view name) const;
    // Throws the logged error.
    void WriteEntryFileLocked(const VynMapStoreKey& key, const VynMapStoreEntry& entry) const;
    void DeleteEntryFileLocked(const VynMapStoreEntry& entry) const;

    mutable std::shared_mutex lock_;
    std::string directory_;
    std::unordered_map<VynMapStoreKey, EntryPointer, VynMapStoreKeyHash> entries_;
    mutable std::atomic<bool> missing_directory_reported_ = false;
};

} // namespace qel
