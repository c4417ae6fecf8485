#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The one way the program writes a file whole: projects, exports, settings
// files and feature-set files are replaced (ReplaceFile), reports are made
// new (WriteNewFile). A reader (or a crash, or a full disk) sees either the
// old file or the complete new one, never a part.
//
// How a replacement of path runs:
// - A symbolic link at path stays a link: the file it points to is the one
//   replaced (a link that resolves to nothing is replaced itself).
// - An existing file the user may not write is refused, as a plain write
//   into it would be ("Permission denied"), although a rename needs no right
//   on the file it replaces.
// - The new content goes to a temporary created beside the file (same
//   folder, so the rename is atomic), exclusively (O_EXCL: never a file or
//   link already there) and under a name not guessed in advance (below).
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
// - A successful write removes the temporaries in its folder that writers
//   of this machine left when they died mid-write (RemoveAbandonedTemporaries).
//
// A temporary's name: "<name>.<machine>.<pid>-<random>.saving", where <name>
// is the file's name, cut to its first 64 bytes (a file named with up to 255
// bytes must still have a temporary the system accepts), <machine> is
// "<boot id>-<pid namespace>" (the running kernel's boot id, 32 hex digits,
// and the inode of the writer's process-id namespace) and <random> is 8 hex
// digits. A process id means something only on the machine, boot and
// namespace that gave it: a writer on another machine sharing the folder (a
// network folder), or in another container, may be alive under a number
// that is free here.
//
// Easy to break: the temporary must stay in the file's own folder (a rename
// across file systems is a copy), the fsync must come before the rename (else
// a crash can leave an empty file under the old name), and only a temporary
// whose <machine> is this one's may ever be judged by its process id.
namespace qel::fs {

// Where the body of a write (ReplaceFile, WriteNewFile) puts the file's
// bytes, in order: into the temporary that becomes the file.
class TemporarySink final {
public:
    TemporarySink(const TemporarySink&) = delete;
    TemporarySink& operator=(const TemporarySink&) = delete;

    // Writes every byte of data; throws qel::Error ("Cannot write ...") when
    // the system refuses (disk full, file size limit, I/O error).
    void Write(std::string_view data);

private:
    friend void ReplaceFile(std::string_view path, const std::function<void(TemporarySink&)>& body);
    friend std::string WriteNewFile(std::string_view folder, const std::function<std::string(unsigned)>& nameFor,
                                    unsigned attempts, const std::function<void(TemporarySink&)>& body);
    TemporarySink(int descriptor, const std::string& file) noexcept : descriptor_(descriptor), file_(file) {}

    int descriptor_;
    const std::string& file_;
};

// Replaces the file at path with what body writes, as described above.
void ReplaceFile(std::string_view path, const std::function<void(TemporarySink&)>& body);
// The same with data as the whole new content.
void ReplaceFile(std::string_view path, std::string_view data);

// Writes a new file in folder with what body writes, as a replacement
// writes (a temporary, flushed, then renamed), but never over a file or link
// already there: it takes the first of nameFor(1), nameFor(2), ...,
// nameFor(attempts) that is free at the moment of the rename, and answers
// the path written. The file gets a new file's mode (0666 less the umask,
// the folder's default ACL). Throws qel::Error ("Cannot write \"<path>\":
// <reason>", the path of nameFor(1)) when the write fails or every name is
// taken; the temporary is removed then.
std::string WriteNewFile(std::string_view folder, const std::function<std::string(unsigned)>& nameFor,
                         unsigned attempts, const std::function<void(TemporarySink&)>& body);

// Removes the temporaries in the folder of path (a link's: the folder of the
// file it points to) that writers of this machine left when their process
// died (killed, power lost). A write still under way, in this process or
// another, keeps its temporary, and so does every temporary of another
// machine, boot or process namespace, and every file of another name. A
// process whose id was taken by a new one keeps its file until that one
// ends. Failures are logged, never thrown.
void RemoveAbandonedTemporaries(std::string_view path);

// Who wrote a temporary: the machine ("<boot id>-<pid namespace>") and the
// process id.
struct TemporaryWriter {
    std::string machine;
    long long pid = 0;
    bool operator==(const TemporaryWriter&) const = default;
};

// This process as the writer of a temporary; machine is empty when the boot
// id or the namespace cannot be read (such a process tidies nothing).
TemporaryWriter ThisTemporaryWriter();
// The name of a temporary of the file named fileName (no folder) written by
// writer, with unique as its random part.
std::string TemporaryName(std::string_view fileName, const TemporaryWriter& writer, std::uint32_t unique);
// The writer in the name of a temporary; nothing for any other name.
std::optional<TemporaryWriter> WriterOfTemporary(std::string_view name);

} // namespace qel::fs
