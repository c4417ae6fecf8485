/*
 * Reads and writes the small settings files of the data folder. Line files are cut by SplitLines
 * and stored whole through fs::ReplaceFile, while the VISA preference and changelog are single
 * values. Reads go through TryReadFile, so a missing or unreadable file becomes an empty result
 * instead of an exception. RecentFiles keeps the process-wide list in memory and rewrites its file
 * on each Add. ManualVisaAddresses swaps an immutable vector, so readers on other threads see one
 * whole list.
 */
#include "SDX/App/Shell/SettingsFiles.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/File.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/ReplaceFile.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "SDX/System/Version.hpp"
#include "SDX/Visa/Visa.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qel {
namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> TryReadFile(const std::string& path) noexcept
{
    try {
        return fs::ReadFile(path);
    } catch (...) {
        return std::nullopt;
    }
}

// Falls back to the path as given when absolute() reports an error, so SameFile can still compare
// the paths lexically.
std::filesystem::path Normalised(const std::string& path)
{
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error)
        absolute = path;
    return absolute.lexically_normal();
}

} // namespace

std::string SettingsFilePath(std::string_view name)
{
    return fmt::format("{}/{}", fs::GetDataDirectory(), name);
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        // Example: "a\nb\n" gives "a", "b" and "", and empty text gives one empty piece; the
        // callers here drop empty pieces.
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void RecentFiles::Load(const std::string& path)
{
    files_.clear();
    const std::optional<std::string> text = TryReadFile(path);
    if (!text)
        return;
    for (std::string& piece : SplitLines(*text))
        if (!piece.empty())
            files_.push_back(std::move(piece));
}

void RecentFiles::Add(const std::string& path, std::string file)
{
    std::erase_if(files_, [&](const std::string& entry) { return SameFile(entry, file); });
    // Trimming to kLimit - 1 before the insert leaves room for the new entry: with 10 other
    // entries, the oldest is dropped and the list is back at 10.
    if (files_.size() > kLimit - 1)
        files_.resize(kLimit - 1);
    files_.insert(files_.begin(), std::move(file));
    try {
        fs::ReplaceFile(path, Format(files_));
    } catch (...) {
        // A recent list that cannot be stored is no reason to fail the open
        // or save that asked for it.
    }
}

RecentFiles& RecentFiles::Process()
{
    // A function-local static: it is made on the first call and shared by every caller for the
    // life of the process.
    static RecentFiles files;
    return files;
}

std::string RecentFiles::Format(const std::vector<std::string>& files)
{
    // A line feed goes between entries and none after the last, so Load of the written file gives
    // back the same non-empty entries.
    return fmt::format("{}", fmt::join(files, "\n"));
}

bool RecentFiles::SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // equivalent() is asked only when both paths exist; any error along the way falls through to
    // comparing normalised absolute paths.
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
        const bool same = std::filesystem::equivalent(a, b, error);
        if (!error)
            return same;
    }
    return Normalised(a) == Normalised(b);
}

// Starting with an empty list means Get returns a non-null pointer even before the first Load or
// Replace.
ManualVisaAddresses::ManualVisaAddresses() : list_(std::make_shared<const std::vector<std::string>>())
{
}

void ManualVisaAddresses::Replace(std::vector<std::string> addresses)
{
    // The new vector is built first and then published by one atomic store. A reader still holding
    // the old pointer keeps that list alive until it lets go.
    list_.store(std::make_shared<const std::vector<std::string>>(std::move(addresses)));
}

void ManualVisaAddresses::Load(const std::string& path)
{
    std::vector<std::string> addresses;
    if (const std::optional<std::string> text = TryReadFile(path))
        for (std::string& piece : SplitLines(*text))
            if (!piece.empty())
                addresses.push_back(std::move(piece));
    Replace(std::move(addresses));
}

void ManualVisaAddresses::Save(const std::string& path) const
{
    // Replaced whole: a write that fails half-way (disk full) leaves the
    // previous file as it was.
    fs::ReplaceFile(path, Format(*Get()));
}

std::string ManualVisaAddresses::Format(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses) {
        text += address;
        text += '\n';
    }
    return text;
}

std::optional<std::string> VisaPreferenceFromFile(std::string_view content)
{
    if (content.empty())
        return std::nullopt;
    if (content == "none")
        return std::string(content);
    return fmt::format("{}.dll", content);
}

void ApplyVisaPreference(const std::string& path, VisaBinding& binding) noexcept
{
    // TryReadFile already absorbs read errors; this try also covers anything thrown while forming
    // or handing over the preference, which keeps the function noexcept.
    try {
        const std::optional<std::string> content = TryReadFile(path);
        if (!content)
            return;
        if (const std::optional<std::string> preference = VisaPreferenceFromFile(*content))
            binding.SetLibraryPreference(*preference);
    } catch (...) {
        // A preference that cannot be applied leaves the default order.
    }
}

void SetVisaVendor(const std::string& path, std::string_view value)
{
    fs::ReplaceFile(path, value);
}

const std::string& WhatsNewText()
{
    // Built once on first use, so every call returns a reference to the same string.
    static const std::string text = fmt::format("{}\n\nYour version has been updated.\n", GetVersionString());
    return text;
}

bool UpdateChangelog(const std::string& path)
{
    // A missing or unreadable file gives nullopt, which never equals the text, so the file is then
    // written.
    if (TryReadFile(path) == WhatsNewText())
        return false;
    fs::File file(path, fs::FileMode::Write);
    file.Write(WhatsNewText());
    return true;
}

} // namespace qel
