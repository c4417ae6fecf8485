#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Folder and file helpers of the program. Paths are UTF-8 with '/' separators.
// Every failure throws qel::Error, except the tests Exists, IsDirectory and
// Move, which answer false, and the Try functions, which answer the system's
// error number.
namespace qel::fs {

// Creates the directory and every missing parent; an existing one is fine.
void MakeDirectory(std::string_view path);
// The same, answering the system's error number (0 on success).
int TryMakeDirectory(std::string_view path);
// Names (not paths) of the entries of a directory, in the system's order,
// without "." and "..".
std::vector<std::string> GetDirectoryItems(std::string_view directory);
// Deletes a file.
void Delete(std::string_view path);
bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
// Renames from to `to`, never over a file or link already there. Answers 0,
// or the system's error number: EEXIST when `to` is taken. On a file system
// without an exclusive rename, a hard link (just as exclusive) takes the new
// name and the old one goes after it.
int TryMove(std::string_view from, std::string_view to);
// TryMove as a test: true when the file moved, false when the system refused
// (the target exists, the source is missing), and then nothing changed.
bool Move(std::string_view from, std::string_view to);
// Opens a file, folder or web address with the desktop's default handler
// (xdg-open). The argument reaches the handler as one argument; no shell
// ever sees it. When xdg-open is missing or cannot be started, onFailure is
// called at once on the calling thread; when it ends with a status other
// than 0 (no program for the file), onFailure is called then, on a thread of
// its own. Either way with the reason, and the warning is logged too.
using ShellOpenFailure = std::function<void(const std::string& reason)>;
void ShellOpen(std::string_view target, ShellOpenFailure onFailure = {});

// Whole-file helpers: count 0 reads to the end. WriteFile truncates the file
// and writes into it; a file that must stay whole whatever happens is
// written with ReplaceFile (ReplaceFile.hpp).
std::string ReadFile(std::string_view path, std::size_t count = 0);
void WriteFile(std::string_view path, std::string_view data);

} // namespace qel::fs
