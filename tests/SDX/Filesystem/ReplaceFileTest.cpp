#include "SDX/Filesystem/ReplaceFile.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "common/PageCache.hpp"
#include "common/TempDir.hpp"
#include "common/Umask.hpp"
#include "fakes/ChildProcess.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sondrake::test::TempDir;

std::vector<std::string> Items(const std::string& folder)
{
    std::vector<std::string> items = qel::fs::GetDirectoryItems(folder);
    std::sort(items.begin(), items.end());
    return items;
}

// The message without the "(line) " the program's errors start with.
std::string Message(const std::exception& error)
{
    const std::string text = error.what();
    return text.starts_with('(') ? text.substr(text.find(") ") + 2) : text;
}

// A process id that no process has: a child that has ended and been reaped.
::pid_t DeadProcessId()
{
    const ::pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(ReplaceFile, WritesTheNewFileWholeAndLeavesNothingElse)
{
    TempDir dir;
    const std::string file = dir / "board.csv";
    qel::fs::ReplaceFile(file, "first\n");
    EXPECT_EQ(qel::fs::ReadFile(file), "first\n");

    // A body that writes in pieces, one of them empty.
    qel::fs::ReplaceFile(file, [](qel::fs::ReplacementSink& out) {
        out.Write("a,b\n");
        out.Write("");
        out.Write(std::string(100000, 'x'));
        out.Write("\n");
    });
    EXPECT_EQ(qel::fs::ReadFile(file), "a,b\n" + std::string(100000, 'x') + "\n");
    qel::fs::ReplaceFile(file, "");
    EXPECT_EQ(qel::fs::ReadFile(file), "");
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"board.csv"});
}

// What a failed replacement left, seen from where it ran.
struct Outcome {
    std::string error; // what() of what reached the caller, "" for none
    std::vector<std::string> items;
    std::string content;
};

enum class RunAs : std::uint8_t {
    Root,         // as the test runs
    OrdinaryUser, // nobody: folder and file rights apply
    OnFullDisk,   // on a small file system of its own, filled up
};

// Each failure runs in a child process, which may drop its rights or mount a
// file system nobody else sees; it sends back what it found.
struct FailureCase {
    const char* name;
    RunAs runAs;
    ::mode_t folderMode;
    ::mode_t fileMode;
    std::function<void(const std::string& file)> replace;
    std::string error; // "{file}" stands for the file's path
};

constexpr std::string_view kOld = "old content, 31 bytes of it.\n\n";

TEST(ReplaceFile, EveryFailureLeavesTheOldFileAsItWasAndNoTemporary)
{
    const std::string big(256 * 1024, 'n');
    const std::vector<FailureCase> cases = {
        {"the body throws half-way", RunAs::Root, 0755, 0644,
         [&](const std::string& file) {
             qel::fs::ReplaceFile(file, [&](qel::fs::ReplacementSink& out) {
                 out.Write(big);
                 throw std::runtime_error("the data ran out");
             });
         },
         "the data ran out"},
        {"a write fails (file size limit)", RunAs::Root, 0755, 0644,
         [&](const std::string& file) {
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             ::getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 4096;
             ::setrlimit(RLIMIT_FSIZE, &limit);
             qel::fs::ReplaceFile(file, big);
         },
         "Cannot write \"{file}\": File too large"},
        {"the disk is full", RunAs::OnFullDisk, 0755, 0644, [&](const std::string& file) { qel::fs::ReplaceFile(file, big); },
         "Cannot write \"{file}\": No space left on device"},
        {"the folder takes no new file", RunAs::OrdinaryUser, 0755, 0666,
         [&](const std::string& file) { qel::fs::ReplaceFile(file, big); },
         "Cannot write \"{file}\": Permission denied"},
        // A rename needs no right on the file it replaces; a plain write would.
        {"the file is write-protected", RunAs::OrdinaryUser, 0777, 0444,
         [&](const std::string& file) { qel::fs::ReplaceFile(file, big); },
         "Cannot write \"{file}\": Permission denied"},
        // In a sticky folder only a file's owner may rename over it.
        {"the rename is refused", RunAs::OrdinaryUser, 01777, 0666,
         [&](const std::string& file) { qel::fs::ReplaceFile(file, big); },
         "Cannot replace \"{file}\": Operation not permitted"},
    };

    TempDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    int ran = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const FailureCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string folder = dir / fmt::format("case{}", i);
        const std::string file = folder + "/kept.dat";
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const int result = sondrake::test::RunInChild([&] {
            ::close(channel[0]);
            if (c.runAs == RunAs::OrdinaryUser && ::geteuid() != 0)
                return sondrake::test::kChildCannotRun;
            qel::fs::MakeDirectory(folder);
            if (c.runAs == RunAs::OnFullDisk) {
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0)
                    return sondrake::test::kChildCannotRun;
            }
            qel::fs::WriteFile(file, kOld);
            if (::chmod(file.c_str(), c.fileMode) != 0 || ::chmod(folder.c_str(), c.folderMode) != 0)
                return 3;
            if (c.runAs == RunAs::OrdinaryUser && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return sondrake::test::kChildCannotRun;
            std::string report;
            try {
                c.replace(file);
            } catch (const std::exception& error) {
                report = Message(error);
            }
            report += '\0';
            for (const std::string& item : Items(folder))
                report += item + "/";
            report += '\0';
            report += qel::fs::ReadFile(file);
            const bool sent = ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
            return sent ? 0 : 4;
        });
        ::close(channel[1]);
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(n));
        ::close(channel[0]);
        if (result == sondrake::test::kChildCannotRun)
            continue;
        ASSERT_EQ(result, 0);
        ++ran;
        const auto first = received.find('\0');
        const auto second = received.find('\0', first + 1);
        ASSERT_NE(second, std::string::npos);
        std::string expected = c.error;
        if (const auto at = expected.find("{file}"); at != std::string::npos)
            expected.replace(at, 6, file);
        EXPECT_EQ(received.substr(0, first), expected);
        EXPECT_EQ(received.substr(first + 1, second - first - 1), "kept.dat/") << "a temporary stayed behind";
        EXPECT_EQ(received.substr(second + 1), kOld);
    }
    // The body and the size limit need nothing of the machine.
    EXPECT_GE(ran, 2);
}

TEST(ReplaceFile, NoFileIsLeftWhereTheNewOneCannotGo)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    qel::fs::MakeDirectory(dir / "folder/inner");
    const Case cases[] = {
        {"a missing folder", dir / "missing/file.dat",
         fmt::format("Cannot write \"{}\": No such file or directory", dir / "missing/file.dat")},
        {"a folder in the way", dir / "folder", fmt::format("Cannot replace \"{}\": Is a directory", dir / "folder")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qel::fs::ReplaceFile(c.path, "data");
            ADD_FAILURE() << "no error";
        } catch (const qel::Error& error) {
            EXPECT_EQ(Message(error), c.error);
        }
    }
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"folder"});
    EXPECT_EQ(Items(dir / "folder"), std::vector<std::string>{"inner"});
}

// The mode a plain write would leave: a replaced file's own, a new file's
// under the umask. The temporary has it from the start, so the new content
// is never open to more users than the old one was.
TEST(ReplaceFile, TheFileHasTheModeAPlainWriteGives)
{
    TempDir dir;
    const std::string file = dir / "settings";
    const sondrake::test::ScopedUmask mask(022);
    for (const ::mode_t mode : {0640u, 0600u, 0604u, 0755u, 0660u}) {
        SCOPED_TRACE(fmt::format("{:04o}", mode));
        qel::fs::WriteFile(file, "old");
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        ::mode_t whileWritten = 0;
        qel::fs::ReplaceFile(file, [&](qel::fs::ReplacementSink& out) {
            for (const std::string& item : Items(dir.Path()))
                if (item != "settings")
                    whileWritten = sondrake::test::FileMode((dir / item).c_str());
            out.Write("new");
        });
        EXPECT_EQ(whileWritten, mode);
        EXPECT_EQ(sondrake::test::FileMode(file.c_str()), mode);
        EXPECT_EQ(qel::fs::ReadFile(file), "new");
    }
    for (const auto& c : sondrake::test::kUmaskModes) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        const std::string fresh = dir / fmt::format("new{:03o}", c.umask);
        {
            const sondrake::test::ScopedUmask inner(c.umask);
            qel::fs::ReplaceFile(fresh, "x");
        }
        EXPECT_EQ(sondrake::test::FileMode(fresh.c_str()), c.mode);
    }
}

// A link stays a link: the file it points to is replaced, in its own folder.
TEST(ReplaceFile, ALinkStaysALinkAndItsTargetIsReplaced)
{
    TempDir dir;
    qel::fs::MakeDirectory(dir / "real");
    qel::fs::MakeDirectory(dir / "links");
    const std::string target = dir / "real/scan.csv";
    const std::string link = dir / "links/scan.csv";
    qel::fs::WriteFile(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("../real/scan.csv", link);

    qel::fs::ReplaceFile(link, "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(qel::fs::ReadFile(target), "new");
    EXPECT_EQ(sondrake::test::FileMode(target.c_str()), 0640u);
    EXPECT_EQ(Items(dir / "real"), std::vector<std::string>{"scan.csv"});
    EXPECT_EQ(Items(dir / "links"), std::vector<std::string>{"scan.csv"});
}

// When ReplaceFile returns, the content is on the disk, not only in the
// page cache: a power cut after a save keeps what was saved.
TEST(ReplaceFile, TheNewContentIsOnTheDiskWhenItReturns)
{
    TempDir dir;
    const std::string file = dir / "features.json";
    qel::fs::ReplaceFile(file, std::string(64 * 1024, 'f'));
    const auto pending = sondrake::test::PagesNotOnDisk(file.c_str());
    if (!pending)
        GTEST_SKIP() << "the kernel does not tell which pages are on the disk here";
    EXPECT_EQ(*pending, 0u);
}

// A reader that opens the file while it is replaced again and again finds
// one whole version each time, never a part of one.
TEST(ReplaceFile, AReaderSeesTheOldOrTheNewFileWholeNeverAPart)
{
    TempDir dir;
    const std::string file = dir / "report.dat";
    const std::string versions[] = {std::string(300 * 1024, 'a'), std::string(200 * 1024, 'b')};
    qel::fs::ReplaceFile(file, versions[0]);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string seen = qel::fs::ReadFile(file);
            if (seen != versions[0] && seen != versions[1])
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 30 || reads < 20; ++i) {
        qel::fs::ReplaceFile(file, [&](qel::fs::ReplacementSink& out) {
            const std::string& text = versions[i % 2];
            for (std::size_t at = 0; at < text.size(); at += 4096)
                out.Write(std::string_view(text).substr(at, 4096));
        });
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GE(reads, 20);
}

// Two writers of one file at once (two instances of the program) each have
// a temporary of their own: the file ends as one of them wrote it.
TEST(ReplaceFile, WritersOfOneFileAtOnceNeverMixTheirContent)
{
    TempDir dir;
    const std::string file = dir / "visa_addresses";
    const std::string contents[] = {std::string(150 * 1024, '1'), std::string(100 * 1024, '2')};
    std::atomic<int> failures{0};
    const auto write = [&](int which) {
        for (int i = 0; i < 40; ++i) {
            try {
                qel::fs::ReplaceFile(file, contents[which]);
            } catch (const std::exception&) {
                ++failures;
            }
        }
    };
    std::thread one(write, 0);
    std::thread two(write, 1);
    one.join();
    two.join();
    EXPECT_EQ(failures, 0);
    const std::string last = qel::fs::ReadFile(file);
    EXPECT_TRUE(last == contents[0] || last == contents[1]);
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"visa_addresses"});
}

// What replacements left when their process died is removed by the next
// one; a replacement still under way keeps its temporary, and so do files
// that only look alike.
TEST(ReplaceFile, TemporariesOfDeadWritersAreRemovedOthersStay)
{
    TempDir dir;
    const std::string file = dir / "a.json";
    const std::string dead = std::to_string(DeadProcessId());
    const std::string self = std::to_string(::getpid());
    const std::vector<std::string> abandoned = {"a.json." + dead + "-0.saving",
                                                "a.json." + dead + "-4294967295.saving"};
    const std::vector<std::string> kept = {"a.json",
                                           "a.json." + self + "-7.saving",
                                           "a.json.1-0.saving",
                                           "b.json." + dead + "-0.saving",
                                           "a.json." + dead + "-0.saving.bak",
                                           "a.json." + dead + ".saving"};
    for (const auto& name : abandoned)
        qel::fs::WriteFile(dir / name, "partial");
    for (const auto& name : kept)
        qel::fs::WriteFile(dir / name, "partial");
    qel::fs::ReplaceFile(file, "{}");
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Items(dir.Path()), expected);

    // Through a link, the temporaries beside the linked file are meant.
    qel::fs::WriteFile(dir / abandoned[0], "partial");
    std::filesystem::create_symlink(file, dir / "link.json");
    qel::fs::RemoveAbandonedReplacements(dir / "link.json");
    expected.push_back("link.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Items(dir.Path()), expected);
}

} // namespace
