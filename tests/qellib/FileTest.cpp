/*
 * Tests qel::File's open modes, reads and moves, and the directory helpers, against real files in
 * a temporary folder. Each call takes a boost error_code that the checks read right after it. The
 * order matters: a file is written, closed, reopened under another mode and then read back through
 * Contents.
 */
#include <qel/File.hpp>

#include <boost/asio/error.hpp>

#include <common/TempDir.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using qel::FileMode;

// Reads the whole file in binary, so zero bytes and line endings come back unchanged. A file that
// cannot be opened gives an empty string.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(QelFile, ModesCreateTruncateAndRefuse)
{
    sondrake::test::TempDir folder;
    const std::string path = folder / "calibration.bin";
    boost::system::error_code ec;

    qel::File file;
    EXPECT_EQ(file.GetMode(), FileMode::NotOpen);
    ASSERT_TRUE(file.Open(path, FileMode::WriteNew, ec)) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_TRUE(file.Write(std::string_view("first version"), ec));
    file.Close();
    EXPECT_EQ(file.GetMode(), FileMode::WriteNew);  // Close keeps the mode

    // Mode 2 on an existing file fails and leaves the object closed.
    EXPECT_FALSE(file.Open(path, FileMode::WriteNew, ec));
    // The file written above already exists, so WriteNew reports EEXIST in the system category.
    EXPECT_EQ(ec, boost::system::error_code(EEXIST, boost::system::system_category()));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetMode(), FileMode::NotOpen);

    // Mode 1 truncates and clears the error.
    ASSERT_TRUE(file.Open(path, FileMode::Write, ec));
    EXPECT_FALSE(ec);
    EXPECT_TRUE(file.Write("v2", 2, ec));
    file.Close();
    EXPECT_EQ(Contents(path), "v2");

    // A mode value outside the enumeration is refused with EINVAL.
    EXPECT_FALSE(file.Open(path, static_cast<FileMode>(7), ec));
    EXPECT_EQ(ec.value(), EINVAL);
    // The parent folder does not exist, so even a read open gives ENOENT.
    EXPECT_FALSE(file.Open(folder / "missing/x", FileMode::Read, ec));
    EXPECT_EQ(ec.value(), ENOENT);
}

TEST(QelFile, ReadsWholeRestAndCounts)
{
    sondrake::test::TempDir folder;
    const std::string path = folder / "trace.bin";
    // The explicit length of 13 keeps the bytes after the zero at index 10, which a C string would
    // cut off.
    std::ofstream(path, std::ios::binary) << std::string("0123456789\0AB", 13);
    boost::system::error_code ec;
    qel::File file;
    ASSERT_TRUE(file.Open(path, FileMode::Read, ec));
    EXPECT_EQ(file.GetSize(ec), 13u);
    EXPECT_EQ(file.Read(4, ec), "0123");
    EXPECT_EQ(file.GetPosition(ec), 4u);
    EXPECT_EQ(file.GetRemainingBytes(ec), 9u);
    // A count of 0 reads the rest: 13 minus the 4 already read leaves 9 bytes, the zero included.
    EXPECT_EQ(file.Read(0, ec), std::string("456789\0AB", 9));
    EXPECT_FALSE(ec);
    // At the end: empty, no error.
    EXPECT_EQ(file.Read(0, ec), "");
    EXPECT_FALSE(ec);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, sizeof buffer, ec), 0u);

    // Moving hands the descriptor over and leaves the source closed.
    qel::File moved(std::move(file));
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetMode(), FileMode::NotOpen);
    EXPECT_EQ(moved.GetMode(), FileMode::Read);

    // A write on a file opened for reading reports the system's error.
    EXPECT_FALSE(moved.Write("x", 1, ec));
    EXPECT_EQ(ec.value(), EBADF);
}

TEST(QelDirectories, MakeListAndChange)
{
    sondrake::test::TempDir folder;
    boost::system::error_code ec;
    qel::MakeDirectory(folder / "SCPI/feature sets/Köln", ec);
    EXPECT_FALSE(ec);
    qel::MakeDirectory(folder / "SCPI", ec);  // existing: no error
    EXPECT_FALSE(ec);
    std::ofstream(folder / "SCPI/a.json") << "{}";

    // The code is preset to eof so the check below can show that success leaves it untouched,
    // which a cleared code could not show.
    ec = boost::asio::error::eof;  // untouched on success
    auto items = qel::GetDirectoryItems(folder / "SCPI", ec);
    // The listing order is not fixed, so it is sorted first. Only direct children are listed, not
    // the nested folder.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"a.json", "feature sets"}));
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_TRUE(qel::GetDirectoryItems(folder / "SCPI/feature sets/Köln", ec).empty());
    EXPECT_EQ(ec, boost::asio::error::eof);

    EXPECT_TRUE(qel::GetDirectoryItems(folder / "none", ec).empty());
    EXPECT_EQ(ec.value(), ENOENT);

    // The working directory is process-wide, so it is saved here and restored below.
    const std::string before = qel::GetWorkingDirectory(ec);
    qel::SetWorkingDirectory(folder / "SCPI", ec);
    EXPECT_FALSE(ec);
    EXPECT_EQ(std::filesystem::path(qel::GetWorkingDirectory(ec)),
              std::filesystem::canonical(folder / "SCPI"));
    qel::SetWorkingDirectory(folder / "none", ec);
    EXPECT_EQ(ec.value(), ENOENT);
    qel::SetWorkingDirectory(before, ec);
    EXPECT_FALSE(ec);
    EXPECT_FALSE(qel::SystemErrorText(ENOENT).empty());
}

} // namespace
