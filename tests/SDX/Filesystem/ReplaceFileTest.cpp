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
#include <cctype>
#include <cstdint>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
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
    return std::string(qel::ErrorMessage(error.what()));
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
    qel::fs::ReplaceFile(file, [](qel::fs::TemporarySink& out) {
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
             qel::fs::ReplaceFile(file, [&](qel::fs::TemporarySink& out) {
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
        qel::fs::ReplaceFile(file, [&](qel::fs::TemporarySink& out) {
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
        qel::fs::ReplaceFile(file, [&](qel::fs::TemporarySink& out) {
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

// The kernel's boot id as 32 hex digits, read here on its own; empty where
// there is none.
std::string BootIdDigits()
{
    std::string text;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), text);
    std::string digits;
    for (const char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return digits.size() == 32 ? digits : std::string();
}

// The name of a temporary pins who wrote it: the file's name, the machine
// (boot id and process namespace), the process and a random part.
TEST(ReplaceFile, ATemporaryNamesItsFileMachineAndProcess)
{
    const std::string machine = "0123456789abcdef0123456789abcdef-4026531836";
    EXPECT_EQ(qel::fs::TemporaryName("a.json", {machine, 4242}, 0xbeef),
              "a.json." + machine + ".4242-0000beef.saving");
    const auto writer = qel::fs::WriterOfTemporary("a.json." + machine + ".4242-0000beef.saving");
    ASSERT_TRUE(writer.has_value());
    EXPECT_EQ(*writer, (qel::fs::TemporaryWriter{machine, 4242}));
    // Only the first 64 bytes of a long name, never half a character.
    const std::string longName = std::string(63, 'n') + "\xC3\xA9" + std::string(180, 'x');
    const std::string shortened = qel::fs::TemporaryName(longName, {machine, 1}, 0);
    EXPECT_EQ(shortened, std::string(63, 'n') + "." + machine + ".1-00000000.saving");
    EXPECT_TRUE(qel::fs::WriterOfTemporary(shortened).has_value());

    for (const std::string& name : std::vector<std::string>{
             "a.json.4242-0.saving",                            // no machine: the old form
             "a.json." + machine + ".4242-0000beef.saving.bak", // another file
             "a.json." + machine + ".4242-beef.saving",         // random part too short
             "a.json." + machine + ".-0000beef.saving",         // no process
             "a.json." + machine + ".0-0000beef.saving",        // process 0
             "a.json." + machine.substr(1) + ".4242-0000beef.saving",
             "a.json.0123456789ABCDEF0123456789ABCDEF-4026531836.4242-0000beef.saving",
             "a.json.0123456789abcdef0123456789abcdef-.4242-0000beef.saving",
             "a.json.0123456789abcdef0123456789abcdef-40x.4242-0000beef.saving",
             "." + machine + ".4242-0000beef.saving",
         })
        EXPECT_FALSE(qel::fs::WriterOfTemporary(name).has_value()) << name;

    // This process writes under the running kernel's boot id.
    const std::string boot = BootIdDigits();
    if (boot.empty())
        GTEST_SKIP() << "no boot id here";
    const qel::fs::TemporaryWriter self = qel::fs::ThisTemporaryWriter();
    EXPECT_TRUE(self.machine.starts_with(boot + "-")) << self.machine;
    EXPECT_EQ(self.pid, ::getpid());
}

// What writers of this machine left when their process died is removed by
// the next write in their folder. A write still under way keeps its
// temporary, and so does the temporary of a writer on another machine (a
// project on a network folder open on two machines), of another boot or of
// another process namespace (a container): a process id that no process has
// here may well be alive there. Files that only look alike stay too.
TEST(ReplaceFile, OnlyTemporariesOfThisMachinesDeadWritersAreRemoved)
{
    const qel::fs::TemporaryWriter self = qel::fs::ThisTemporaryWriter();
    if (self.machine.empty())
        GTEST_SKIP() << "no boot id here: nothing is tidied";
    TempDir dir;
    const std::string file = dir / "a.json";
    const long long dead = DeadProcessId();
    const auto temporary = [](std::string_view name, const std::string& machine, long long pid, std::uint32_t n) {
        return qel::fs::TemporaryName(name, {machine, pid}, n);
    };
    std::string otherBoot = self.machine;
    otherBoot[5] = otherBoot[5] == 'a' ? 'b' : 'a';
    const std::string otherNamespace = self.machine.substr(0, 33) + "1";
    const std::vector<std::string> abandoned = {temporary("a.json", self.machine, dead, 0),
                                                temporary("a.json", self.machine, dead, 0xffffffff),
                                                temporary("b.json", self.machine, dead, 7)};
    const std::vector<std::string> kept = {"a.json",
                                           temporary("a.json", self.machine, ::getpid(), 7),
                                           temporary("a.json", self.machine, 1, 0),
                                           temporary("a.json", otherBoot, dead, 0),
                                           temporary("a.json", otherNamespace, dead, 0),
                                           temporary("a.json", self.machine, dead, 0) + ".bak",
                                           "a.json." + std::to_string(dead) + "-0.saving"};
    for (const auto& name : abandoned)
        qel::fs::WriteFile(dir / name, "partial");
    for (const auto& name : kept)
        qel::fs::WriteFile(dir / name, "partial");
    qel::fs::ReplaceFile(file, "{}");
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Items(dir.Path()), expected);

    // Through a link, the temporaries beside the linked file are meant.
    TempDir elsewhere;
    qel::fs::WriteFile(dir / abandoned[0], "partial");
    std::filesystem::create_symlink(file, elsewhere / "link.json");
    qel::fs::RemoveAbandonedTemporaries(elsewhere / "link.json");
    EXPECT_EQ(Items(dir.Path()), expected);
}

// A name may have up to 255 bytes; its temporary's name must be one the
// file system takes too.
TEST(ReplaceFile, AFileWithTheLongestNameIsReplaced)
{
    TempDir dir;
    std::string accented;
    for (int i = 0; i < 127; ++i)
        accented += "\xC3\xA9";
    for (const std::string& name : {std::string(230, 'n'), std::string(250, 'n'), std::string(255, 'n'),
                                    accented + "x"}) {
        SCOPED_TRACE(name.size());
        const std::string file = dir / name;
        qel::fs::ReplaceFile(file, "first");
        qel::fs::ReplaceFile(file, "second");
        EXPECT_EQ(qel::fs::ReadFile(file), "second");
        EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{name});
        qel::fs::Delete(file);
    }
}

std::string NumberedName(unsigned n)
{
    return n == 1 ? std::string("report.docx") : fmt::format("report ({}).docx", n);
}

// A new file never takes the place of anything there: a file, a link, or
// a link to nothing. It takes the first free name, whole, and leaves no
// temporary.
TEST(WriteNewFile, TakesTheFirstFreeNameAndReplacesNothing)
{
    TempDir dir;
    TempDir elsewhere;
    qel::fs::WriteFile(dir / "report.docx", "keep 1");
    std::filesystem::create_symlink(elsewhere / "target", dir / "report (2).docx");
    qel::fs::WriteFile(elsewhere / "target", "keep 2");
    std::filesystem::create_symlink(elsewhere / "nothing", dir / "report (3).docx");

    const std::string content(300 * 1024, 'r');
    const std::string path =
        qel::fs::WriteNewFile(dir.Path(), NumberedName, 10, [&](qel::fs::TemporarySink& sink) { sink.Write(content); });
    EXPECT_EQ(path, dir / "report (4).docx");
    EXPECT_EQ(qel::fs::ReadFile(path), content);
    EXPECT_EQ(qel::fs::ReadFile(dir / "report.docx"), "keep 1");
    EXPECT_EQ(qel::fs::ReadFile(elsewhere / "target"), "keep 2");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "nothing"));
    EXPECT_EQ(Items(dir.Path()),
              (std::vector<std::string>{"report (2).docx", "report (3).docx", "report (4).docx", "report.docx"}));
}

TEST(WriteNewFile, AFailureLeavesNothing)
{
    TempDir dir;
    qel::fs::WriteFile(dir / "report.docx", "keep");
    qel::fs::WriteFile(dir / "report (2).docx", "keep");
    // Every name taken.
    try {
        qel::fs::WriteNewFile(dir.Path(), NumberedName, 2, [](qel::fs::TemporarySink& sink) { sink.Write("x"); });
        ADD_FAILURE() << "written over a taken name";
    } catch (const qel::Error& error) {
        EXPECT_EQ(Message(error), fmt::format("Cannot write \"{}\": File exists", dir / "report.docx"));
    }
    // The body fails.
    EXPECT_THROW(qel::fs::WriteNewFile(dir.Path(), NumberedName, 5,
                                       [](qel::fs::TemporarySink&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(Items(dir.Path()), (std::vector<std::string>{"report (2).docx", "report.docx"}));
}

// A writer killed half way leaves its temporary; the next write in the
// folder, of any file, removes it.
TEST(WriteNewFile, AKilledWritersTemporaryGoesWithTheNextWrite)
{
    if (qel::fs::ThisTemporaryWriter().machine.empty())
        GTEST_SKIP() << "no boot id here: nothing is tidied";
    TempDir dir;
    const std::string content(64 * 1024, 'k');
    const int result = sondrake::test::RunInChild([&] {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        rlimit fileSize{};
        if (::getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_max <= 4096)
            return sondrake::test::kChildCannotRun;
        fileSize.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
            return sondrake::test::kChildCannotRun;
        qel::fs::WriteNewFile(dir.Path(), NumberedName, 5, [&](qel::fs::TemporarySink& sink) { sink.Write(content); });
        return 0;
    });
    if (result == sondrake::test::kChildCannotRun)
        GTEST_SKIP() << "no child can be killed mid-write here";
    ASSERT_EQ(result, -1) << "the child was not killed";
    const std::vector<std::string> left = Items(dir.Path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(qel::fs::WriterOfTemporary(left.front()).has_value()) << left.front();

    const std::string path =
        qel::fs::WriteNewFile(dir.Path(), NumberedName, 5, [&](qel::fs::TemporarySink& sink) { sink.Write("next"); });
    EXPECT_EQ(Items(dir.Path()), std::vector<std::string>{"report.docx"});
    EXPECT_EQ(qel::fs::ReadFile(path), "next");
}

} // namespace
