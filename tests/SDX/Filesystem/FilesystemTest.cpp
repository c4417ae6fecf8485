/*
 * Tests the qel::fs free functions and the known-folder lookups: directory creation and listing,
 * the directory length limit, non-replacing moves, deletion, reading, ShellOpen's hand-off to
 * xdg-open, and the data and documents folder rules. Tests that change PATH, HOME or XDG variables
 * save the old values and restore them before their assertions run, so a failed expectation cannot
 * leave the environment altered for later tests. The ShellOpen tests put a script named xdg-open
 * first on PATH that records its arguments to a file, then poll for that file instead of expecting
 * it right after the call. Message strips the first word of an error text in the same way as the
 * file tests do.
 */
#include "SDX/Filesystem/Filesystem.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/TempDir.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sondrake::test::TempDir;

// Same stripping as in the file tests: if the text has no blank, npos + 1 wraps to 0 and the whole
// text is kept.
std::string Message(const qel::Error& error)
{
    const std::string text = error.what();
    return text.substr(text.find(' ') + 1);
}

TEST(Filesystem, MakeDirectoryCreatesParentsAndAcceptsExisting)
{
    TempDir dir;
    const std::string deep = dir / "a/b/c";
    // All three missing levels are created in one call.
    qel::fs::MakeDirectory(deep);
    EXPECT_TRUE(qel::fs::IsDirectory(deep));
    EXPECT_NO_THROW(qel::fs::MakeDirectory(deep));
    // Both an existing directory and a trailing slash are accepted without error.
    EXPECT_NO_THROW(qel::fs::MakeDirectory(deep + "/"));

    qel::fs::WriteFile(dir / "file", "");
    try {
        // A regular file in the middle of the path makes creation fail with the errno text and the
        // full requested path.
        qel::fs::MakeDirectory(dir / "file/sub");
        FAIL();
    } catch (const qel::Error& error) {
        EXPECT_EQ(Message(error), "Failed to create save directory: Not a directory\nFILE: " + dir / "file/sub");
    }
}

TEST(Filesystem, DirectoryItems)
{
    TempDir dir;
    // An empty directory yields no entries at all.
    EXPECT_TRUE(qel::fs::GetDirectoryItems(dir.Path()).empty());
    qel::fs::WriteFile(dir / "one.cor", "");
    qel::fs::MakeDirectory(dir / "sub");
    qel::fs::WriteFile(dir / "sub/nested", "");
    auto items = qel::fs::GetDirectoryItems(dir.Path());
    // The listing order is not specified, so it is sorted first; the entries are bare names, and
    // the nested file is not listed.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"one.cor", "sub"}));

    try {
        qel::fs::GetDirectoryItems(dir / "missing");
        FAIL();
    } catch (const qel::Error& error) {
        EXPECT_EQ(Message(error), "Failed to find directory items: \"" + dir / "missing" +
                                      "\"\nReason: No such file or directory");
    }
}

TEST(Filesystem, DirectoryLengthLimitCountsUtf16Units)
{
    TempDir dir;
    const std::string base = dir.Path() + "/";
    // 257 units pass the limit (the missing folder then fails the search);
    // 258 do not. A character outside the basic plane counts twice.
    const auto padded = [&](std::size_t units, const std::string& tail) {
        // For a base of 20 bytes, padded(257, "") appends 237 x's; with the tail, two fewer x's
        // are appended, because the tail counts as two units, so both paths come to 257 units.
        return base + std::string(units - base.size() - (tail.empty() ? 0 : 2), 'x') + tail;
    };
    // None of these paths exist, so every call throws; only the message tells whether the length
    // check or the search failed.
    for (const auto& [path, tooLong] : {std::pair{padded(257, ""), false}, std::pair{padded(258, ""), true},
                                        std::pair{padded(257, "\xF0\x9F\x93\xA1"), false},
                                        std::pair{padded(258, "\xF0\x9F\x93\xA1"), true}}) {
        try {
            qel::fs::GetDirectoryItems(path);
            FAIL();
        } catch (const qel::Error& error) {
            // Streaming the message makes an unexpected error text visible when the flag does not
            // match.
            EXPECT_EQ(Message(error) == "Directory is too long", tooLong) << Message(error);
        }
    }
}

TEST(Filesystem, MoveNeverReplaces)
{
    TempDir dir;
    qel::fs::WriteFile(dir / "from", "source");
    qel::fs::WriteFile(dir / "to", "target");
    // TryMove reports errno values: EEXIST when the target is taken, with both files unchanged, 0
    // on success, and ENOENT for a missing source.
    EXPECT_EQ(qel::fs::TryMove(dir / "from", dir / "to"), EEXIST);
    EXPECT_EQ(qel::fs::ReadFile(dir / "from"), "source");
    EXPECT_EQ(qel::fs::ReadFile(dir / "to"), "target");

    EXPECT_EQ(qel::fs::TryMove(dir / "from", dir / "moved"), 0);
    EXPECT_FALSE(qel::fs::Exists(dir / "from"));
    EXPECT_EQ(qel::fs::ReadFile(dir / "moved"), "source");
    EXPECT_EQ(qel::fs::TryMove(dir / "absent", dir / "other"), ENOENT);
}

// Move, the same rename answered as a test: refused onto a taken name with
// both files as they were, done onto a free one, refused for a missing
// source without making the target.
TEST(Filesystem, MoveAnswersWhetherTheFileMovedAndNeverReplaces)
{
    TempDir dir;
    qel::fs::WriteFile(dir / "from", "source");
    qel::fs::WriteFile(dir / "to", "target");
    // Move reduces the same outcomes to a bool: false for a taken target and false for a missing
    // source.
    EXPECT_FALSE(qel::fs::Move(dir / "from", dir / "to"));
    EXPECT_EQ(qel::fs::ReadFile(dir / "from"), "source");
    EXPECT_EQ(qel::fs::ReadFile(dir / "to"), "target");

    EXPECT_TRUE(qel::fs::Move(dir / "from", dir / "moved"));
    EXPECT_FALSE(qel::fs::Exists(dir / "from"));
    EXPECT_EQ(qel::fs::ReadFile(dir / "moved"), "source");

    EXPECT_FALSE(qel::fs::Move(dir / "absent", dir / "other"));
    EXPECT_FALSE(qel::fs::Exists(dir / "other"));
    // Two entries prove that "from" is gone and that no "other" was created.
    EXPECT_EQ(qel::fs::GetDirectoryItems(dir.Path()).size(), 2u); // "to" and "moved"
}

TEST(Filesystem, DeleteAndExistence)
{
    TempDir dir;
    qel::fs::WriteFile(dir / "f", "1");
    EXPECT_TRUE(qel::fs::Exists(dir / "f"));
    EXPECT_FALSE(qel::fs::IsDirectory(dir / "f"));
    qel::fs::Delete(dir / "f");
    EXPECT_FALSE(qel::fs::Exists(dir / "f"));
    try {
        // A second delete throws with only the errno text and without the path.
        qel::fs::Delete(dir / "f");
        FAIL();
    } catch (const qel::Error& error) {
        EXPECT_EQ(Message(error), "No such file or directory");
    }
}

TEST(Filesystem, ReadFileCounts)
{
    TempDir dir;
    qel::fs::WriteFile(dir / "f", "0123456789");
    EXPECT_EQ(qel::fs::ReadFile(dir / "f"), "0123456789");
    // The count limits the bytes read: 4 of the 10 here.
    EXPECT_EQ(qel::fs::ReadFile(dir / "f", 4), "0123");
    EXPECT_THROW(qel::fs::ReadFile(dir / "none"), qel::Error);
}

TEST(Filesystem, ShellOpenPassesOneArgumentAndNoShell)
{
    // A stand-in for the desktop's handler records the arguments it receives.
    TempDir dir;
    const std::string record = dir / "argv.txt";
    qel::fs::MakeDirectory(dir / "bin");
    {
        // The script writes to a .tmp file and renames it, so the record appears complete when the
        // polling loop first sees it.
        std::ofstream script(dir / "bin/xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << ".tmp'\n"
               << "mv '" << record << ".tmp' '" << record << "'\n";
    }
    // owner_all includes the execute bit, which lets the script run as a program.
    std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    // The saved PATH is restored after the call, before any assertion.
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (dir / "bin:" + oldPath).c_str(), 1);

    // The name contains a blank, a semicolon, $() and backticks; if the name reached a shell, one
    // of the touch commands would create a file in the working directory.
    const std::string hostile = dir / "a b;touch pwned$(touch pwned2)`touch pwned3`.txt";
    qel::fs::ShellOpen(hostile);
    // The loop waits up to 500 × kTimeScale polls of 10 ms, that is 5 seconds per unit of scale,
    // for the script to finish.
    for (int i = 0; i < 500 * sondrake::test::kTimeScale && !qel::fs::Exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", oldPath.c_str(), 1);

    ASSERT_TRUE(qel::fs::Exists(record));
    // A single recorded line equal to the whole name shows that it arrived as one argument, not
    // split at the blank.
    EXPECT_EQ(qel::fs::ReadFile(record), hostile + "\n");
    for (const char* name : {"pwned", "pwned2", "pwned3"})
        EXPECT_FALSE(qel::fs::Exists(std::filesystem::current_path().string() + "/" + name)) << name;
}

TEST(Filesystem, ShellOpenKeepsLeadingDashFromBeingAnOption)
{
    TempDir dir;
    const std::string record = dir / "argv.txt";
    qel::fs::MakeDirectory(dir / "bin");
    {
        std::ofstream script(dir / "bin/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".tmp'; mv '" << record << ".tmp' '" << record << "'\n";
    }
    std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (dir / "bin:" + oldPath).c_str(), 1);
    qel::fs::ShellOpen("--version");
    for (int i = 0; i < 500 * sondrake::test::kTimeScale && !qel::fs::Exists(record); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::setenv("PATH", oldPath.c_str(), 1);
    ASSERT_TRUE(qel::fs::Exists(record));
    // A leading dash gets a "./" prefix, so "--version" reaches xdg-open as a path rather than as
    // an option.
    EXPECT_EQ(qel::fs::ReadFile(record), "./--version\n");
}

// Nobody sees a handler that is missing or fails unless the caller is told:
// the GUI shows the path instead.
TEST(Filesystem, ShellOpenTellsWhenXdgOpenIsMissingOrFails)
{
    // The table has one case per outcome: no handler, a handler exiting with status 3, and one
    // exiting with 0.
    struct Case {
        const char* name;
        const char* script; // the stand-in xdg-open, none when null
        std::string reason; // empty: no failure
    };
    const Case cases[] = {
        {"missing", nullptr, "xdg-open is not installed"},
        {"no program for the file", "#!/bin/sh\nexit 3\n", "xdg-open ended with status 3"},
        {"opened", "#!/bin/sh\nexit 0\n", ""},
    };
    const std::string oldPath = std::getenv("PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        qel::fs::MakeDirectory(dir / "bin");
        if (c.script != nullptr) {
            std::ofstream(dir / "bin/xdg-open") << c.script;
            std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
        }
        // Only the stand-in's folder: the machine's own xdg-open is not found.
        ::setenv("PATH", (dir / "bin").c_str(), 1);
        // The callback may come after ShellOpen returns, so its reason is passed through a promise
        // and waited on with a timeout.
        std::promise<std::string> failed;
        std::future<std::string> reason = failed.get_future();
        qel::fs::ShellOpen(dir / "report.docx", [&failed](const std::string& why) { failed.set_value(why); });
        ::setenv("PATH", oldPath.c_str(), 1);
        if (c.reason.empty()) {
            // The handler ended well within this: no call comes.
            EXPECT_EQ(reason.wait_for(std::chrono::seconds(2)), std::future_status::timeout);
        } else {
            // A timeout scaled by the test time scale gives slow machines room before a missing
            // call counts as a failure.
            ASSERT_EQ(reason.wait_for(sondrake::test::Scaled(std::chrono::seconds(10))), std::future_status::ready);
            EXPECT_EQ(reason.get(), c.reason);
        }
    }
}

TEST(KnownFolders, DataFolderFollowsXdgAndIsComputedOnce)
{
    // The test needs XDG_DATA_HOME to be set in its environment.
    const std::string expected = std::string(std::getenv("XDG_DATA_HOME")) + "/QEL Technologies/Sondrake2";
    std::string_view first, second;
    // Two threads ask at the same time; the equal data pointers show that both got the same cached
    // string.
    std::thread a([&] { first = qel::fs::GetDataDirectory(); });
    std::thread b([&] { second = qel::fs::GetDataDirectory(); });
    a.join();
    b.join();
    EXPECT_EQ(first, expected);
    EXPECT_EQ(first.data(), second.data()); // one cached string
    // FormatDataPath builds a path for another name under the same base folder without touching
    // the cache.
    EXPECT_EQ(qel::fs::FormatDataPath(qel::KnownFolder::RoamingAppData, "Other"),
              std::string(std::getenv("XDG_DATA_HOME")) + "/QEL Technologies/Other");
}

TEST(KnownFolders, HomeIsTheFallbackAndFoldersAreCreated)
{
    TempDir home;
    const std::string oldHome = std::getenv("HOME");
    const std::string oldData = std::getenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", home.Path().c_str(), 1);
    // With XDG_DATA_HOME unset, the folder falls back to HOME/.local/share, and it is created.
    const std::string folder = qel::GetWinDirectory(qel::KnownFolder::RoamingAppData);
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative XDG_DATA_HOME is ignored, which gives the same home fallback.
    const std::string withRelative = qel::GetWinDirectory(qel::KnownFolder::RoamingAppData);
    ::setenv("HOME", oldHome.c_str(), 1);
    ::setenv("XDG_DATA_HOME", oldData.c_str(), 1);

    EXPECT_EQ(folder, home / ".local/share");
    EXPECT_EQ(withRelative, folder);
    EXPECT_TRUE(qel::fs::IsDirectory(folder));
}

// The lines of user-dirs.dirs as the desktop's tools write them and as a
// user may edit them: only "$HOME/..." and absolute values name a folder.
TEST(KnownFolders, DocumentsLineOfUserDirs)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::string> folder;
    };
    const std::vector<Case> cases = {
        {"the tools' own line", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n",
         "/home/u/Documents"},
        {"a translated name with a blank", "XDG_DOCUMENTS_DIR=\"$HOME/Mes documents\"", "/home/u/Mes documents"},
        {"an absolute folder", "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
        {"home itself (the folder is disabled)", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
        {"escaped quote and backslash", "XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\\\\c\"\n", "/home/u/a\"b\\c"},
        {"blanks and a comment around", "  XDG_DOCUMENTS_DIR =\"$HOME/D\" # mine\r\n", "/home/u/D"},
        {"the last line counts", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", "/home/u/B"},
        {"an invalid last line keeps the one before", "XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"B\"\n",
         "/home/u/A"},
        {"another key only", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIRS=\"$HOME/X\"\n", std::nullopt},
        {"commented out", "# XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
        {"relative", "XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
        {"a variable other than HOME", "XDG_DOCUMENTS_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
        {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Documents\n", std::nullopt},
        {"no closing quote", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\n", std::nullopt},
        {"text after the quote", "XDG_DOCUMENTS_DIR=\"$HOME/A\"x\n", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments are the file text, the key to look for, and the home used to expand $HOME;
        // nullopt means no valid line named a folder.
        EXPECT_EQ(qel::UserDirFromDirsText(c.text, "XDG_DOCUMENTS_DIR", "/home/u"), c.folder);
    }
}

// The documents folder of the running user: the configured one when it is
// a folder, else home; a relative XDG_CONFIG_HOME is ignored; nothing made.
TEST(KnownFolders, DocumentsFolderIsTheConfiguredOneElseHome)
{
    TempDir home;
    TempDir config;
    const std::string oldHome = std::getenv("HOME");
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig != nullptr ? oldConfig : "";
    // Sets or unsets XDG_CONFIG_HOME, then asks for the documents folder under the current HOME.
    const auto answer = [&](const char* configHome) {
        if (configHome != nullptr)
            ::setenv("XDG_CONFIG_HOME", configHome, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        return qel::GetDocumentsDirectory();
    };
    ::setenv("HOME", home.Path().c_str(), 1);
    std::filesystem::create_directories(home / "Dokumente");
    std::filesystem::create_directories(home / ".config");
    std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // This file names a folder that is never created, so using it must fall back to home.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n";

    // The calls run in order: default config, XDG_CONFIG_HOME, a relative value, and then no
    // user-dirs file at all.
    const std::string fromDefaultConfig = answer(nullptr);
    const std::string fromConfigHome = answer(config.Path().c_str());
    const std::string relativeIgnored = answer("relative/config");
    std::filesystem::remove(home / ".config/user-dirs.dirs");
    const std::string withoutFile = answer(nullptr);

    ::setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig != nullptr)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(fromDefaultConfig, home / "Dokumente");
    // A configured folder that does not exist is neither offered nor created, as the next check
    // confirms.
    EXPECT_EQ(fromConfigHome, home.Path()) << "a folder that does not exist is not offered";
    EXPECT_FALSE(std::filesystem::exists(home / "Missing"));
    EXPECT_EQ(relativeIgnored, home / "Dokumente");
    EXPECT_EQ(withoutFile, home.Path());
}

} // namespace
