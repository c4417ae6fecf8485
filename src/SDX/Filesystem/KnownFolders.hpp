#pragma once

#include <optional>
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

// The folder that the text of a user-dirs.dirs file names under key
// ("XDG_DOCUMENTS_DIR"), for the home folder given: a value "$HOME/..." or
// "$HOME" is below home, an absolute one stands as written, anything else
// is no folder. The file is shell text: '#' starts a comment, a backslash
// escapes the character after it, and the last line of the key counts.
// Trailing slashes are dropped. None when no line names the key validly.
std::optional<std::string> UserDirFromDirsText(std::string_view text, std::string_view key, std::string_view home);

// The user's documents folder: the one XDG_DOCUMENTS_DIR names in
// user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), when that is a folder;
// else the home folder. Never created; empty when not even home is known.
std::string GetDocumentsDirectory();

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
