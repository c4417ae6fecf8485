#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

enum class FileMode : int {
    Read = 0,      // an existing file
    Write = 1,     // created, or truncated when it exists
    WriteNew = 2,  // created; fails when it exists
    NotOpen = 3,
};

// The library's file: a move-only owner of one descriptor. Failures are
// reported through the error code (system category); nothing is thrown.
class QEL_API File final {
public:
    File() noexcept = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes a descriptor already held, then opens. On failure the object
    // is closed with mode NotOpen; an unknown mode fails with EINVAL.
    bool Open(std::string_view path, FileMode mode, boost::system::error_code& ec);
    // Up to `count` bytes; 0 reads everything from the position to the end.
    std::string Read(std::size_t count, boost::system::error_code& ec);
    std::size_t Read(void* buffer, std::size_t count, boost::system::error_code& ec);
    // One write call of the whole block.
    bool Write(const void* data, std::size_t count, boost::system::error_code& ec);
    bool Write(std::string_view text, boost::system::error_code& ec);

    std::size_t GetSize(boost::system::error_code& ec) const;
    std::size_t GetPosition(boost::system::error_code& ec) const;
    std::size_t GetRemainingBytes(boost::system::error_code& ec) const;

    void Close() noexcept;  // keeps the mode
    bool IsOpen() const noexcept { return fd_ >= 0; }
    FileMode GetMode() const noexcept { return mode_; }

private:
    int fd_ = -1;
    FileMode mode_ = FileMode::NotOpen;
};

// Creates the folder and every missing parent; an existing folder is fine.
QEL_API void MakeDirectory(std::string_view path, boost::system::error_code& ec);
// Names of the entries directly in the folder, without "." and "..", in the
// order the system lists them. On failure the list is empty and `ec` is set;
// on success `ec` is left as it was.
QEL_API std::vector<std::string> GetDirectoryItems(std::string_view path, boost::system::error_code& ec);
// The current folder; on failure empty with `ec` set.
QEL_API std::string GetWorkingDirectory(boost::system::error_code& ec);
QEL_API void SetWorkingDirectory(std::string_view path, boost::system::error_code& ec);

// The system's message text of an errno value.
QEL_API std::string SystemErrorText(int error);

} // namespace qel
