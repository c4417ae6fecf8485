#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qel::fs {

enum class FileMode : std::uint8_t {
    Read = 0,      // the file must exist
    Write = 1,     // created, or truncated when it exists
    CreateNew = 2, // created; fails when it exists
    None = 3,      // no file open; not accepted by Open
};

// The program's file class: one open descriptor, every failure a qel::Error
// that names the path. Reads and writes go straight to the system, unbuffered,
// which the log relies on. Movable, not copyable: the descriptor has one owner.
class File final {
public:
    File(std::string path, FileMode mode);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // Closes a descriptor already held, then opens the path with the mode.
    void Open(FileMode mode);
    // Up to count bytes from the file position; 0 reads to the end. The result
    // holds only the bytes actually read.
    std::string Read(std::size_t count = 0);
    // Writes every byte of data.
    void Write(std::string_view data);
    // Size from the descriptor when open, else from the file system entry.
    std::size_t GetSize() const;
    std::size_t GetPosition() const;
    // Closes the descriptor; the mode of the last open is kept.
    void Close() noexcept;

    bool IsOpen() const noexcept { return handle_ >= 0; }
    FileMode GetMode() const noexcept { return mode_; }
    const std::string& GetPath() const noexcept { return path_; }

    static void SetWorkingDirectory(std::string_view path);

private:
    std::string path_;
    int handle_ = -1;
    FileMode mode_ = FileMode::None;
};

} // namespace qel::fs
