/*
 * Checks the small files kept in the settings folder: the recent-projects list, the list of
 * manually entered addresses, the library preference and the changelog. Reading splits the text at
 * each line feed and keeps every other byte, but each file is written in its own form. The recent
 * list has no final line feed, each address ends in one, and the preference and changelog are
 * written exactly as given. The address-list tests also cover failed saves, links, data reaching
 * the disk and file modes. Each test works in a temporary folder of its own.
 */
#include "SDX/App/Shell/SettingsFiles.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Visa/Visa.hpp"
#include "common/PageCache.hpp"
#include "common/TempDir.hpp"
#include "common/Umask.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sondrake::test::TempDir;

// Reading and writing go through the program's own file functions, so the tests see the same bytes
// it does.
std::string Read(const std::string& path)
{
    return qel::fs::ReadFile(path);
}

void Write(const std::string& path, std::string_view bytes)
{
    qel::fs::WriteFile(path, bytes);
}

TEST(SettingsFiles, LineFilesSplitAtEveryLineFeedAndKeepCarriageReturns)
{
    struct Case {
        std::string text;
        std::vector<std::string> pieces;
    };
    // Each line feed ends a piece, so n line feeds give n+1 pieces. An empty text is therefore one
    // empty piece, and a final line feed adds an empty last piece.
    const std::vector<Case> cases = {
        {"", {""}},
        {"a", {"a"}},
        {"a\n", {"a", ""}},
        {"a\r\nb\r\n", {"a\r", "b\r", ""}},
        {"\n\nx", {"", "", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(qel::SplitLines(c.text), c.pieces);
    }
}

TEST(SettingsFiles, PathsAreFilesOfTheDataFolder)
{
    // Only the last part of the path comes from the argument; the rest is a fixed folder under the
    // data home.
    EXPECT_EQ(qel::SettingsFilePath("recent"), std::string(sondrake::test::TestDataHome()) +
                                                   "/QEL Technologies/Sondrake2/recent");
}

class RecentFilesTest : public ::testing::Test {
protected:
    TempDir dir_;
    // This initialiser can use dir_ because dir_ is declared above it, and members are initialised
    // in declaration order.
    const std::string path_ = dir_ / "recent";

    // Ten distinct files, "p0.sdx" newest.
    qel::RecentFiles FullList()
    {
        std::string text;
        for (int i = 0; i < 10; ++i)
            text += (i ? "\n" : "") + dir_ / ("p" + std::to_string(i) + ".sdx");
        Write(path_, text);
        qel::RecentFiles files;
        files.Load(path_);
        return files;
    }
};

TEST_F(RecentFilesTest, WrittenWithoutFinalLineFeedAndReadBackTheSame)
{
    qel::RecentFiles files;
    // Each Add puts its file first and saves the whole list, so after three adds the file lists
    // them newest first.
    files.Add(path_, dir_ / "c.sdx");
    // A space and a non-ASCII letter must come back from the file unchanged.
    files.Add(path_, dir_ / "Messung Übersicht.sdx");
    files.Add(path_, dir_ / "a.sdx");
    const std::string expected = dir_ / "a.sdx" + "\n" + dir_ / "Messung Übersicht.sdx" + "\n" + dir_ / "c.sdx";
    EXPECT_EQ(Read(path_), expected);

    qel::RecentFiles again;
    again.Load(path_);
    EXPECT_EQ(again.Get(), files.Get());
}

TEST_F(RecentFilesTest, ReadingKeepsEveryNonEmptyLineWithoutLimit)
{
    std::string text;
    // An empty line follows each path and Load drops it. The 14 paths are more than the ten that
    // Add keeps, yet all of them are read.
    for (int i = 0; i < 14; ++i)
        text += "/projects/" + std::to_string(i) + ".sdx\n\n";
    Write(path_, text);
    qel::RecentFiles files;
    files.Load(path_);
    ASSERT_EQ(files.Get().size(), 14u);
    EXPECT_EQ(files.Get().front(), "/projects/0.sdx");
    EXPECT_EQ(files.Get().back(), "/projects/13.sdx");
}

TEST_F(RecentFilesTest, AddingToAFullListMovesOrDropsAndKeepsTen)
{
    {
        SCOPED_TRACE("a file already listed moves to the front");
        qel::RecentFiles files = FullList();
        // p7 moves from index 7 to index 0 and the entries before it move down one place, so p0 is
        // now at index 1 and p9 stays last.
        files.Add(path_, dir_ / "p7.sdx");
        ASSERT_EQ(files.Get().size(), 10u);
        EXPECT_EQ(files.Get()[0], dir_ / "p7.sdx");
        EXPECT_EQ(files.Get()[1], dir_ / "p0.sdx");
        EXPECT_EQ(files.Get()[9], dir_ / "p9.sdx");
        EXPECT_EQ(std::count(files.Get().begin(), files.Get().end(), dir_ / "p7.sdx"), 1);
    }
    {
        SCOPED_TRACE("a new file drops the oldest");
        qel::RecentFiles files = FullList();
        // The new file goes first and pushes p9, the oldest, off the end, so p8 becomes index 9.
        // The saved file must match this list.
        files.Add(path_, dir_ / "new.sdx");
        ASSERT_EQ(files.Get().size(), 10u);
        EXPECT_EQ(files.Get()[0], dir_ / "new.sdx");
        EXPECT_EQ(files.Get()[9], dir_ / "p8.sdx");
        qel::RecentFiles stored;
        stored.Load(path_);
        EXPECT_EQ(stored.Get(), files.Get());
    }
}

TEST_F(RecentFilesTest, TheSameFileUnderAnotherSpellingIsOneEntry)
{
    // sub must exist for sub/../a.sdx to resolve, and real.sdx must exist for the link to point at
    // a file.
    std::filesystem::create_directory(dir_ / "sub");
    Write(dir_ / "real.sdx", "x");
    std::filesystem::create_symlink(dir_ / "real.sdx", dir_ / "link.sdx");
    qel::RecentFiles files;
    files.Add(path_, dir_ / "sub/../a.sdx");
    files.Add(path_, dir_ / "real.sdx");
    files.Add(path_, dir_ / "./a.sdx");     // not on disk: same normalised path
    files.Add(path_, dir_ / "link.sdx");    // on disk: the same file
    // A repeated file moves to the front under the spelling given last: ./a.sdx replaces
    // sub/../a.sdx and link.sdx replaces real.sdx, which leaves two entries.
    EXPECT_EQ(files.Get(), (std::vector<std::string>{dir_ / "link.sdx", dir_ / "./a.sdx"}));
}

TEST_F(RecentFilesTest, AFailedWriteKeepsTheListInMemory)
{
    std::filesystem::create_directory(path_); // "recent" cannot be written
    qel::RecentFiles files;
    // Add does not let the failed save escape, and it still keeps the entry in memory.
    EXPECT_NO_THROW(files.Add(path_, "/x.sdx"));
    EXPECT_EQ(files.Get(), (std::vector<std::string>{"/x.sdx"}));
    qel::RecentFiles missing;
    // A missing file loads as an empty list instead of failing.
    missing.Load(dir_ / "absent");
    EXPECT_TRUE(missing.Get().empty());
}

TEST(ManualVisaAddresses, FileBytesBothWays)
{
    TempDir dir;
    const std::string path = dir / "visa_addresses";
    struct Case {
        std::string file;
        std::vector<std::string> addresses;
    };
    // Unlike the recent list, this list drops empty lines. Every other byte is kept, including
    // carriage returns and spaces.
    const std::vector<Case> cases = {
        {"", {}},
        {"GPIB0::18::INSTR\n", {"GPIB0::18::INSTR"}},
        {"GPIB0::18::INSTR\r\nTCPIP0::10.0.0.7::inst0::INSTR\r\n",
         {"GPIB0::18::INSTR\r", "TCPIP0::10.0.0.7::inst0::INSTR\r"}}, // CR LF kept
        {"\n  ASRL1::INSTR \n\nlast", {"  ASRL1::INSTR ", "last"}},      // no trimming
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        Write(path, c.file);
        qel::ManualVisaAddresses list;
        // The stale entry shows that Load replaces the list instead of adding to it, and also
        // empties it when the file is missing.
        list.Replace({"stale"});
        list.Load(path);
        EXPECT_EQ(*list.Get(), c.addresses);

        // Saving what was just loaded writes the list in its own form, so a file whose last line
        // had no line feed gains one.
        list.Save(path);
        std::string expected;
        for (const std::string& address : c.addresses)
            expected += address + "\n";
        EXPECT_EQ(Read(path), expected); // every address ends in a line feed, the last too
    }
    qel::ManualVisaAddresses absent;
    absent.Replace({"stale"});
    absent.Load(dir / "missing");
    EXPECT_TRUE(absent.Get()->empty());
}

TEST(ManualVisaAddresses, AFailedSaveThrowsAndLeavesThePreviousFileWhole)
{
    TempDir dir;
    const std::string path = dir / "visa_addresses";
    Write(path, "GPIB0::18::INSTR\n");
    qel::ManualVisaAddresses list;
    list.Replace({"TCPIP0::10.0.0.7::inst0::INSTR"});
    {
        // A file size limit makes the write fail half-way, as a full disk would.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // SIGXFSZ is ignored so that going past the limit makes the write fail with an error
        // instead of killing the test process.
        auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // The soft limit is lowered below the size of the new list, while the old file stays under
        // it.
        small.rlim_cur = 8;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_ANY_THROW(list.Save(path));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    // The old content survives, and the folder holds only the list file, so nothing was left
    // beside it.
    EXPECT_EQ(Read(path), "GPIB0::18::INSTR\n");
    EXPECT_EQ(qel::fs::GetDirectoryItems(dir.Path()), std::vector<std::string>{"visa_addresses"});

    // A folder where the file belongs: written, but not put in place.
    std::filesystem::remove(path);
    // With a non-empty folder at the target, the rename over it fails, so Save throws.
    std::filesystem::create_directories(path + "/inner");
    EXPECT_ANY_THROW(list.Save(path));
    // Nothing written for the failed save is left behind, and the folder keeps its content.
    EXPECT_EQ(qel::fs::GetDirectoryItems(dir.Path()), std::vector<std::string>{"visa_addresses"});
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inner"));
}

// The list is on the disk when Save returns (a power cut after it keeps the
// addresses), and a list file that is a link to one kept elsewhere stays a
// link: the file it points to gets the list.
TEST(ManualVisaAddresses, TheSavedListIsOnTheDiskAndALinkStaysALink)
{
    TempDir dir;
    const std::string path = dir / "visa_addresses";
    qel::ManualVisaAddresses list;
    list.Replace({"GPIB0::18::INSTR", "TCPIP0::10.0.0.7::inst0::INSTR"});
    list.Save(path);
    // The check runs only when PagesNotOnDisk gives an answer. When it does, no page of the file
    // may still be waiting to be written.
    if (const auto pending = sondrake::test::PagesNotOnDisk(path.c_str())) {
        EXPECT_EQ(*pending, 0u) << "the list is not on the disk yet";
    }

    const std::string kept = dir / "kept_addresses";
    const std::string link = dir / "linked_addresses";
    Write(kept, "GPIB0::1::INSTR\n");
    std::filesystem::create_symlink(kept, link);
    list.Save(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The target holds the new list, with a line feed after each address, in place of its old
    // single entry.
    EXPECT_EQ(Read(kept), "GPIB0::18::INSTR\nTCPIP0::10.0.0.7::inst0::INSTR\n");
}

// Written beside the file and renamed over it, the list ends with the mode
// a plain write of the file would leave: a new file's under the umask (not
// that of a temporary an earlier save left behind), a replaced file's own.
TEST(ManualVisaAddresses, TheFileHasTheModeAPlainWriteGives)
{
    TempDir dir;
    const std::string path = dir / "visa_addresses";
    Write(path + ".tmp", "left by a save that died");
    // A leftover temporary with mode 0600 shows whether its mode leaks into the saved file.
    ASSERT_EQ(::chmod((path + ".tmp").c_str(), 0600), 0);
    qel::ManualVisaAddresses list;
    list.Replace({"GPIB0::18::INSTR"});
    // With umask 022, a plain new file gets 0666 minus 022, which is 0644, the mode expected
    // below.
    const sondrake::test::ScopedUmask mask(022);
    list.Save(path);
    EXPECT_EQ(sondrake::test::FileMode(path.c_str()), 0644u);
    // Once the file has a mode of its own, saving over it must keep 0640 instead of going back to
    // 0644.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    list.Save(path);
    EXPECT_EQ(sondrake::test::FileMode(path.c_str()), 0640u);
    EXPECT_EQ(Read(path), "GPIB0::18::INSTR\n");
}

TEST(ManualVisaAddresses, AReaderSeesOneWholeListWhileItIsReplaced)
{
    qel::ManualVisaAddresses list;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Get gives a whole snapshot. A null one, or one whose entries differ, counts as a
            // torn read.
            const auto seen = list.Get();
            ++reads;
            if (seen == nullptr) {
                ++torn;
                continue;
            }
            // Every list the writer stores holds one value repeated.
            for (const std::string& address : *seen)
                if (address != seen->front())
                    ++torn;
        }
    });
    // The 2000 replacements give the reader many chances to catch a list that is only half
    // replaced.
    for (int generation = 0; generation < 2000; ++generation)
        list.Replace(std::vector<std::string>(16, "GPIB0::" + std::to_string(generation) + "::INSTR"));
    // Waiting for ten reads makes sure the reader ran, even if the writer finished first.
    while (reads.load() < 10)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // The last Replace wins: the list holds generation 1999.
    EXPECT_EQ(list.Get()->front(), "GPIB0::1999::INSTR");
}

// Records the names the binding tries to open, opening none.
class RecordingLoader final : public qel::ILibraryLoader {
public:
    // The loader records the name and fails every open, so LoadLibrary tries each candidate the
    // preference allows and returns false.
    void* Open(const std::string& name, std::string& error) override
    {
        opened.push_back(name);
        error = "not present";
        return nullptr;
    }
    void* Symbol(void*, const char*) override { return nullptr; }
    void Close(void*) override {}
    std::vector<std::string> opened;
};

TEST(VisaPreference, FileContentDecidesWhichLibraryIsTried)
{
    TempDir dir;
    const std::string path = dir / "visapref";
    struct Case {
        std::optional<std::string> file; // nullopt: no file
        std::optional<std::string> handedOver;
        std::vector<std::string> tried;
    };
    const std::vector<std::string> everyLibrary = {"libvisa.so", "libvisa.so.0", "libiovisa.so"};
    // A missing or empty file lets every candidate be tried. Any other content is handed over with
    // .dll appended, unless it is exactly none. Only the two exact names pick one library each; a
    // trailing line feed or other capitals pick none.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, everyLibrary},
        {"", std::nullopt, everyLibrary},
        {"none", "none", {}},
        {"agvisa32", "agvisa32.dll", {"libiovisa.so"}},
        {"nivisa64", "nivisa64.dll", {"libvisa.so"}},
        {"agvisa32\n", "agvisa32\n.dll", {}}, // untrimmed: names no library
        {"None", "None.dll", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        // The file is removed first so that a file from the previous case never stands in for a
        // missing one.
        std::filesystem::remove(path);
        if (c.file)
            Write(path, *c.file);
        // Passing empty content for a missing file gives the same answer as an empty file, as the
        // first two cases show.
        EXPECT_EQ(qel::VisaPreferenceFromFile(c.file.value_or("")), c.handedOver);
        RecordingLoader loader;
        qel::VisaBinding binding(loader);
        qel::ApplyVisaPreference(path, binding);
        EXPECT_FALSE(binding.LoadLibrary());
        EXPECT_EQ(loader.opened, c.tried);
    }
}

TEST(VisaPreference, VendorIsWrittenExactly)
{
    TempDir dir;
    const std::string path = dir / "visapref";
    for (const std::string value : {"agvisa32", "nivisa64", "none", ""}) {
        // Each value, the empty one included, overwrites the previous one and is written without
        // an added line feed.
        qel::SetVisaVendor(path, value);
        EXPECT_EQ(Read(path), value);
    }
    // The missing parent folders are not created, so the write fails and qel::Error is thrown.
    EXPECT_THROW(qel::SetVisaVendor(dir / "no/such/folder/visapref", "none"), qel::Error);
}

TEST(Changelog, ShownOnTheFirstRunAndWhenTheTextChangesOnly)
{
    EXPECT_EQ(qel::WhatsNewText(), "Sondrake 2026 Q1 r18\n\nYour version has been updated.\n");
    TempDir dir;
    const std::string path = dir / "changelog";
    EXPECT_TRUE(qel::UpdateChangelog(path)); // first run: no file
    EXPECT_EQ(Read(path), qel::WhatsNewText());
    EXPECT_FALSE(qel::UpdateChangelog(path)); // second run
    EXPECT_EQ(Read(path), qel::WhatsNewText());

    // Any difference counts as a change, even one extra line feed or a missing first character:
    // the file is rewritten and the call returns true.
    for (const std::string& old : std::vector<std::string>{"Sondrake 2025 Q4 r17\n\nYour version has been updated.\n", "",
                                  qel::WhatsNewText() + "\n", qel::WhatsNewText().substr(1)}) {
        SCOPED_TRACE(testing::PrintToString(old));
        Write(path, old);
        EXPECT_TRUE(qel::UpdateChangelog(path));
        EXPECT_EQ(Read(path), qel::WhatsNewText());
    }
}

TEST(Changelog, AnUnwritableFileFailsTheStart)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "changelog");
    // The changelog path is a folder, so the write fails and the error is thrown instead of being
    // ignored.
    EXPECT_THROW(qel::UpdateChangelog(dir / "changelog"), qel::Error);
}

} // namespace
