/*
 * Finds the folders the program keeps files in: the home folder from HOME or the password
 * database, XDG base folders from their variables, the documents folder from user-dirs.dirs, and a
 * fixed fonts folder. GetWinDirectory resolves a known folder and creates it. The data and fonts
 * paths built on it are computed once and kept in function-local statics.
 */
#include "SDX/Filesystem/KnownFolders.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qel {
namespace {

[[noreturn]] void ThrowKnownFolderError(int code)
{
    throw Error("Could not obtain known folder path: " +
                FormatSystemError(static_cast<unsigned long>(code)));
}

// HOME counts only when absolute. pw_dir points into buffer, so it is copied into the returned
// string while buffer still lives. A user with no entry gives ENOENT.
std::string HomeDirectory()
{
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    const int result = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (result != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/')
        ThrowKnownFolderError(result != 0 ? result : ENOENT);
    return found->pw_dir;
}

// An XDG base folder: the variable's value, else its default below home. A
// relative value is invalid by the XDG rules and ignored.
std::string XdgBaseDirectory(const char* variable, std::string_view belowHome)
{
    // With XDG_DATA_HOME unset and home "/home/a", RoamingAppData resolves to
    // "/home/a/.local/share".
    if (const char* set = std::getenv(variable); set && set[0] == '/')
        return set;
    return HomeDirectory() + std::string(belowHome);
}

std::string ResolveKnownFolder(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::RoamingAppData:
        return XdgBaseDirectory("XDG_DATA_HOME", "/.local/share");
    case KnownFolder::Fonts:
        return "/usr/share/fonts";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    ThrowKnownFolderError(EINVAL);
}

std::string WithoutTrailingSlashes(std::string path)
{
    // "/a//" becomes "/a", while the root "/" stays whole.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The value of one line "KEY=\"VALUE\"" (blanks around), its escapes
// undone; none when the line is not of that form.
std::optional<std::string> QuotedValue(std::string_view line, std::string_view key)
{
    // For key XDG_DOCUMENTS_DIR, the line   XDG_DOCUMENTS_DIR = "$HOME/A\"B" # x   gives
    // $HOME/A"B.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    if (!line.starts_with(key))
        return std::nullopt;
    line.remove_prefix(key.size());
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    if (!line.starts_with("=\""))
        return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') {
            // After the closing quote, the first character that is neither blank nor a carriage
            // return decides: '#' starts a comment and the value stands, while anything else
            // spoils the line.
            for (char rest : line.substr(i + 1))
                if (!blank(rest) && rest != '\r')
                    return rest == '#' ? std::optional<std::string>(value) : std::nullopt;
            return value;
        }
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    return std::nullopt; // no closing quote
}

} // namespace

std::optional<std::string> UserDirFromDirsText(std::string_view text, std::string_view key, std::string_view home)
{
    std::optional<std::string> folder;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::optional<std::string> value = QuotedValue(line, key);
        if (!value)
            continue;
        constexpr std::string_view kHome = "$HOME";
        // "$HOME" must be followed by a slash or end the value, so "$HOME/Docs/" with home
        // "/home/a" gives "/home/a/Docs". "$HOMEX" matches neither branch, and a line skipped this
        // way leaves an earlier line's folder standing.
        if (value->starts_with(kHome) && (value->size() == kHome.size() || (*value)[kHome.size()] == '/')) {
            if (!home.empty())
                folder = WithoutTrailingSlashes(std::string(home) + value->substr(kHome.size()));
        } else if (value->starts_with('/')) {
            folder = WithoutTrailingSlashes(*value);
        }
    }
    return folder;
}

std::string GetDocumentsDirectory()
{
    std::string home;
    try {
        home = HomeDirectory();
    } catch (const std::exception&) {
        return {};
    }
    std::ifstream file(XdgBaseDirectory("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs", std::ios::binary);
    std::ostringstream text;
    // A missing or unreadable file gives empty text, so no line matches and home is answered.
    text << file.rdbuf();
    if (const std::optional<std::string> documents = UserDirFromDirsText(text.str(), "XDG_DOCUMENTS_DIR", home);
        documents && fs::IsDirectory(*documents))
        return *documents;
    return WithoutTrailingSlashes(home);
}

std::string GetWinDirectory(KnownFolder folder)
{
    std::string path = ResolveKnownFolder(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (const int code = fs::TryMakeDirectory(path); code != 0)
        ThrowKnownFolderError(code);
    return path;
}

namespace fs {

std::string FormatDataPath(KnownFolder folder, std::string_view name)
{
    std::string base = GetWinDirectory(folder);
    std::replace(base.begin(), base.end(), '\\', '/');
    // Only base is created; the folders below it are left to the caller.
    return fmt::format("{}/QEL Technologies/{}", base, name);
}

std::string_view GetDataDirectory()
{
    // A function-local static is built once even under concurrent first calls, and if building it
    // throws, the next call tries again.
    static const std::string path = FormatDataPath(KnownFolder::RoamingAppData, "Sondrake2");
    return path;
}

std::string_view GetFontsDirectory()
{
    static const std::string path = [] {
        std::string base = GetWinDirectory(KnownFolder::Fonts);
        std::replace(base.begin(), base.end(), '\\', '/');
        return base;
    }();
    return path;
}

} // namespace fs
} // namespace qel
