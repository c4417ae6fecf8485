/*
 * Exercises qel::fs::File against files under a TempDir: each test opens a path in one FileMode,
 * writes, reads, moves or closes, and then checks the position, size, mode and the exact text of
 * any qel::Error thrown. ErrorText turns a thrown error into a comparable string, and
 * qel::fs::ReadFile and WriteFile set up or confirm file contents independently of File.
 */
#include "SDX/Filesystem/File.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using qel::fs::File;
using qel::fs::FileMode;
using sondrake::test::TempDir;

// Runs the action and returns the error text after its first blank; if the text had no blank, find
// gives npos and npos + 1 wraps to 0, so the whole text is returned.
std::string ErrorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const qel::Error& error) {
        const std::string text = error.what();
        return text.substr(text.find(' ') + 1); // without the "(line) "
    }
    // A sentinel instead of an empty string, so an expected error that never came shows up as a
    // readable mismatch.
    return "<no error>";
}

TEST(File, WriteReadAndPositions)
{
    TempDir dir;
    const std::string path = dir / "data.bin";
    {
        File file(path, FileMode::Write);
        EXPECT_TRUE(file.IsOpen());
        EXPECT_EQ(file.GetMode(), FileMode::Write);
        // The explicit length 7 keeps the embedded NUL, so seven bytes are written rather than the
        // three before it.
        file.Write(std::string("abc\0def", 7));
        EXPECT_EQ(file.GetPosition(), 7u);
    }
    File file(path, FileMode::Read);
    EXPECT_EQ(file.GetSize(), 7u);
    EXPECT_EQ(file.Read(2), "ab");
    EXPECT_EQ(file.GetPosition(), 2u);
    // Read(0) returns everything from the current position: from 2 in a 7-byte file that is the 5
    // bytes "c\0def".
    EXPECT_EQ(file.Read(0), std::string("c\0def", 5));
    EXPECT_EQ(file.Read(0), "");   // at the end: empty, no error
    EXPECT_EQ(file.Read(10), "");  // asks for more than there is
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Close keeps the last mode, unlike a moved-from File, which reports None.
    EXPECT_EQ(file.GetMode(), FileMode::Read);
    EXPECT_EQ(file.GetSize(), 7u); // closed: from the file system entry
}

TEST(File, ModesDecideCreationAndTruncation)
{
    TempDir dir;
    const std::string path = dir / "f.txt";
    qel::fs::WriteFile(path, "old content");
    // Write truncates: the 11-byte "old content" becomes exactly "new", not "new" followed by the
    // old tail.
    File(path, FileMode::Write).Write("new");
    EXPECT_EQ(qel::fs::ReadFile(path), "new");

    // CreateNew refuses a path that already exists, and the next check shows the content is
    // untouched.
    EXPECT_EQ(ErrorText([&] { File(path, FileMode::CreateNew); }),
              "Failed to open file with path: \"" + path + "\"");
    EXPECT_EQ(qel::fs::ReadFile(path), "new");
    EXPECT_NO_THROW(File(dir / "fresh.txt", FileMode::CreateNew).Write("x"));
    EXPECT_EQ(qel::fs::ReadFile(dir / "fresh.txt"), "x");
}

TEST(File, FailuresNameThePath)
{
    TempDir dir;
    const std::string missing = dir / "missing.txt";
    EXPECT_EQ(ErrorText([&] { File(missing, FileMode::Read); }),
              "Failed to open file with path: \"" + missing + "\"");
    // A directory cannot be opened in either Read or Write mode, and the message names the
    // directory path.
    EXPECT_EQ(ErrorText([&] { File(dir.Path(), FileMode::Read); }),
              "Failed to open file with path: \"" + dir.Path() + "\"");
    EXPECT_EQ(ErrorText([&] { (void)File(dir.Path(), FileMode::Write); }),
              "Failed to open file with path: \"" + dir.Path() + "\"");

    // A failed re-open leaves the object closed.
    qel::fs::WriteFile(dir / "a", "1");
    File file(dir / "a", FileMode::Read);
    qel::fs::Delete(dir / "a");
    // Open reuses the stored path, which was deleted after the first open.
    EXPECT_THROW(file.Open(FileMode::Read), qel::Error);
    EXPECT_FALSE(file.IsOpen());
    // A closed File asks the file system entry for its size, so the missing file surfaces as errno
    // text plus the path.
    EXPECT_EQ(ErrorText([&] { (void)file.GetSize(); }),
              "Failed to read file: No such file or directory\nFILE: " + dir / "a");
}

TEST(File, ModeNoneIsRefusedWithAnAssertionReport)
{
    qel::OpenLog();
    TempDir dir;
    // The log is opened first so that the assertion report can be found in log.txt afterwards.
    EXPECT_EQ(ErrorText([&] { File(dir / "x", FileMode::None); }), "invalid file mode (3)");
    qel::CloseLog();
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find("Error: Assertion failed:\nWhat: invalid file mode (3)\nWhere: "), std::string::npos);
    // The mode is refused before anything is created at the path.
    EXPECT_FALSE(qel::fs::Exists(dir / "x"));
}

TEST(File, MoveTransfersTheDescriptor)
{
    TempDir dir;
    File first(dir / "m", FileMode::Write);
    // Moving leaves the source closed with mode None, so only one object holds the descriptor.
    File second = std::move(first);
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(first.GetMode(), FileMode::None);
    EXPECT_TRUE(second.IsOpen());
    second.Write("moved");
    second.Close();
    EXPECT_EQ(qel::fs::ReadFile(dir / "m"), "moved");
}

TEST(File, WorkingDirectory)
{
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // This changes the process working directory, so the previous one is restored before any check
    // can fail and affect later tests.
    File::SetWorkingDirectory(dir.Path());
    qel::fs::WriteFile("relative.txt", "here");
    std::filesystem::current_path(previous);
    EXPECT_EQ(qel::fs::ReadFile(dir / "relative.txt"), "here");
    EXPECT_EQ(ErrorText([&] { File::SetWorkingDirectory(dir / "nope"); }),
              "Failed to set working directory: No such file or directory\nFILE: " + dir / "nope");
}

} // namespace
