#include "SDX/Filesystem/KnownFolders.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

std::string ResolveKnownFolder(KnownFolder folder)
{
    switch (folder) {
    case KnownFolder::RoamingAppData:
        // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
        if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
            return data;
        return HomeDirectory() + "/.local/share";
    case KnownFolder::Fonts:
        return "/usr/share/fonts";
    }
    ThrowKnownFolderError(EINVAL);
}

} // namespace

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
    return fmt::format("{}/QEL Technologies/{}", base, name);
}

std::string_view GetDataDirectory()
{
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
