#pragma once

#include <string>
#include <string_view>

namespace qel {

// The per-user folders the program relies on.
enum class KnownFolder {
    // The user's application data: $XDG_DATA_HOME, else ~/.local/share.
    RoamingAppData,
    // The system's font folder.
    Fonts,
};

// The folder's path in UTF-8, created when it is missing. Throws qel::Error
// "Could not obtain known folder path: ..." when it cannot be found or made.
std::string GetWinDirectory(KnownFolder folder);

namespace fs {

// "{known folder}/QEL Technologies/{name}", '/' separators.
std::string FormatDataPath(KnownFolder folder, std::string_view name);
// The program's data folder ("…/QEL Technologies/Sondrake2"), computed once
// per process. The application creates it at start with MakeDirectory.
std::string_view GetDataDirectory();
// The fonts folder, computed once per process.
std::string_view GetFontsDirectory();

} // namespace fs
} // namespace qel
