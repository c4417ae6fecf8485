#pragma once

// The small settings files of the data folder, byte for byte:
//   "recent"          recent project paths, newest first, separated by one
//                     line feed, none after the last; at most 10 written,
//                     any number read
//   "visa_addresses"  every manual VISA address followed by one line feed
//   "visapref"        exactly the chosen VISA library value, no line feed
//   "changelog"       exactly the what's-new text last shown
// Line files are split at every line feed; a carriage return stays part of
// its line, so a file saved with CR LF keeps them in its entries.
//
// Read before changing: these files outlive versions of the program. Keep
// the bytes; add a test for every rule here.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class VisaBinding;

// "{data folder}/{name}".
std::string SettingsFilePath(std::string_view name);

// The pieces of a line file: split at every "\n"; the piece after a final
// line feed is empty.
std::vector<std::string> SplitLines(std::string_view text);

// The recent projects, newest first. The process's list is read once before
// the application object exists; each successful open or save puts its file
// first.
class RecentFiles final {
public:
    static constexpr std::size_t kLimit = 10;

    RecentFiles() = default;

    // Every non-empty piece of the file, in file order, without a count
    // limit. A missing or unreadable file leaves the list empty.
    void Load(const std::string& path);
    // Removes every entry naming the same file, keeps at most 9 others,
    // puts the file first and rewrites the file whole. A failed write is
    // ignored: the list in memory has changed either way.
    void Add(const std::string& path, std::string file);
    const std::vector<std::string>& Get() const noexcept { return files_; }

    // The process's list, kept in "recent" of the data folder.
    static RecentFiles& Process();

    // The file's bytes for a list.
    static std::string Format(const std::vector<std::string>& files);
    // Whether two paths name the same file: the same file on disk when both
    // exist, else the same absolute path once "." and ".." are resolved.
    static bool SameFile(const std::string& a, const std::string& b);

private:
    std::vector<std::string> files_;
};

// The VISA addresses the user typed in. The device loader reads the list on
// its own thread while the address dialog replaces it on the GUI thread: the
// list is an immutable vector swapped whole, so a reader sees the old list
// or the new one, never half of either.
class ManualVisaAddresses final {
public:
    using List = std::shared_ptr<const std::vector<std::string>>;

    ManualVisaAddresses();

    List Get() const { return list_.load(); }
    void Replace(std::vector<std::string> addresses);

    // Replaces the list with the file's non-empty lines, unchanged (no
    // trimming). A missing or unreadable file gives an empty list.
    void Load(const std::string& path);
    // Every address followed by one line feed. Throws when the file cannot
    // be written; the previous file then stays as it was.
    void Save(const std::string& path) const;

    static std::string Format(const std::vector<std::string>& addresses);

private:
    std::atomic<List> list_;
};

// What the content of "visapref" hands to the VISA binding: nothing for
// empty content (the binding tries its libraries in its own order), "none"
// unchanged (VISA disabled), anything else with ".dll" appended, untrimmed,
// so that only a library of exactly that stored name is loaded ("agvisa32"
// followed by a line feed therefore names no library at all).
std::optional<std::string> VisaPreferenceFromFile(std::string_view content);

// Reads "visapref" at `path` and hands its preference to the binding. A
// missing or unreadable file leaves the binding's default; nothing here
// throws.
void ApplyVisaPreference(const std::string& path, VisaBinding& binding) noexcept;

// Writes the value to "visapref" exactly; a failed write throws qel::Error.
void SetVisaVendor(const std::string& path, std::string_view value);

// "{version}\n\nYour version has been updated.\n".
const std::string& WhatsNewText();

// Compares "changelog" with the current what's-new text. Equal: false,
// nothing written. Different, missing or unreadable: the file is rewritten
// with the text and the answer is true (the caller shows the text). A failed
// write throws qel::Error.
bool UpdateChangelog(const std::string& path);

} // namespace qel
