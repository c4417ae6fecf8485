#pragma once

#include <functional>
#include <string>
#include <string_view>

// The one way the program replaces a file it writes whole: projects, exports,
// settings files, feature-set files. A reader (or a crash, or a full disk)
// sees either the old file or the complete new one, never a part.
//
// How a replacement of path runs:
// - A symbolic link at path stays a link: the file it points to is the one
//   replaced (a link that resolves to nothing is replaced itself).
// - An existing file the user may not write is refused, as a plain write
//   into it would be ("Permission denied"), although a rename needs no right
//   on the file it replaces.
// - The new content goes to a temporary created beside the file (same
//   folder, so the rename is atomic), exclusively (O_EXCL: never a file or
//   link already there) and under a name not guessed in advance:
//   "<name>.<process id>-<random number>.saving".
// - The temporary gets the mode a plain write of the file would leave: the
//   replaced file's own permission bits, else a new file's (0666 less the
//   umask, the folder's default ACL). It is never more open than the old
//   file while it is written.
// - After the body wrote it, it is flushed to the disk (fsync), renamed over
//   the file, and the folder is flushed so the rename itself lasts (a folder
//   that cannot be flushed still holds the complete file).
// - On any failure (the body throws, a write fails, the disk is full, the
//   rename is refused) the temporary is removed and the old file is left as
//   it was. Failures of the replacement throw qel::Error naming the file and
//   the system's reason: "Cannot write \"<file>\": <reason>", or "Cannot
//   replace \"<file>\": <reason>" when the rename failed; an exception of the
//   body reaches the caller as it was thrown.
// - A successful replacement removes the temporaries earlier replacements of
//   the same file left when their process died mid-write.
//
// Easy to break: the temporary must stay in the file's own folder (a rename
// across file systems is a copy), the fsync must come before the rename (else
// a crash can leave an empty file under the old name), and the name pattern
// is what RemoveAbandonedReplacements recognises.
namespace qel::fs {

// Where the body of a replacement writes its bytes, in order.
class ReplacementSink final {
public:
    ReplacementSink(const ReplacementSink&) = delete;
    ReplacementSink& operator=(const ReplacementSink&) = delete;

    // Writes every byte of data; throws qel::Error ("Cannot write ...") when
    // the system refuses (disk full, file size limit, I/O error).
    void Write(std::string_view data);

private:
    friend void ReplaceFile(std::string_view path, const std::function<void(ReplacementSink&)>& body);
    ReplacementSink(int descriptor, const std::string& file) noexcept : descriptor_(descriptor), file_(file) {}

    int descriptor_;
    const std::string& file_;
};

// Replaces the file at path with what body writes, as described above.
void ReplaceFile(std::string_view path, const std::function<void(ReplacementSink&)>& body);
// The same with data as the whole new content.
void ReplaceFile(std::string_view path, std::string_view data);

// Removes the temporaries of replacements of path whose process no longer
// runs (killed, power lost). A replacement still under way, in this process
// or another, keeps its temporary, and so does every file of another name. A
// process whose id was taken by a new one keeps its file until that one ends.
// Failures are logged, never thrown.
void RemoveAbandonedReplacements(std::string_view path);

} // namespace qel::fs
