#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string DataPath(const char* name)
{
    return std::string(qel::fs::GetDataDirectory()) + "/" + name;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"log.txt", "log_old.txt"})
            if (qel::fs::Exists(DataPath(name)))
                std::filesystem::remove_all(DataPath(name));
    }
    void TearDown() override { qel::CloseLog(); }
};

TEST_F(LogTest, LinesCarryStampPrefixAndOneLineEnd)
{
    qel::OpenLog();
    qel::LogError("e");
    qel::LogWarning("w");
    qel::LogFatal("f");
    qel::Log("plain");
    qel::LogInfo("info");
    qel::LogSuccess("ok");
    qel::LogFailure("Failed to connect to device: ({})", 7);
    qel::LogError("{} of {}", 1, 2);
    qel::LogWarning("");
    qel::Log("two\nlines");
    qel::CloseLog();

    const std::string log = qel::fs::ReadFile(DataPath("log.txt"));
    const std::regex stamp(R"(\[\d\d:\d\d:\d\d\] )");
    std::string expected;
    for (const char* line : {"Log start", "Error: e", "Warning: w", "FATAL: f", "plain", "info", "ok",
                             "Failed to connect to device: (7)", "Error: 1 of 2", "Warning: ", "two\nlines"})
        expected += std::string("[hh:mm:ss] ") + line + "\n";
    EXPECT_EQ(std::regex_replace(log, stamp, "[hh:mm:ss] "), expected);
}

// Held lines reach the file only when written, in their order and after
// what was logged before the holder; discarded ones never do, and a nested
// holder hands its lines to the one around it.
TEST_F(LogTest, DeferredLinesAreWrittenInOrderOrDropped)
{
    const std::regex stamp(R"(\[\d\d:\d\d:\d\d\] )");
    const auto logged = [&] {
        return std::regex_replace(qel::fs::ReadFile(DataPath("log.txt")), stamp, "");
    };
    qel::OpenLog();
    qel::Log("before");
    {
        qel::DeferredLog held;
        qel::LogWarning("held 1");
        {
            qel::DeferredLog dropped;
            qel::Log("dropped");
        } // dropped unwritten by its destructor
        {
            qel::DeferredLog inner;
            qel::Log("held 2");
            inner.Write(); // into the outer holder, not the file
        }
        EXPECT_EQ(logged(), "Log start\nbefore\n");
        held.Write();
        qel::Log("after");
        held.Discard(); // nothing left to drop, and no longer holding
    }
    {
        qel::DeferredLog discarded;
        qel::Log("discarded");
        discarded.Discard();
        qel::Log("not held");
    }
    EXPECT_EQ(logged(), "Log start\nbefore\nWarning: held 1\nheld 2\nafter\nnot held\n");
}

TEST_F(LogTest, ClosedLogDiscardsLinesWithoutFailing)
{
    qel::CloseLog();
    EXPECT_NO_THROW(qel::LogError("before open"));
    qel::OpenLog();
    qel::Log("while open");
    qel::CloseLog();
    EXPECT_NO_THROW(qel::LogError("after close"));

    const std::string log = qel::fs::ReadFile(DataPath("log.txt"));
    EXPECT_EQ(log.find("before open"), std::string::npos);
    EXPECT_EQ(log.find("after close"), std::string::npos);
    EXPECT_NE(log.find("while open"), std::string::npos);
}

TEST_F(LogTest, ThreeRunsKeepTheLastTwo)
{
    for (int run = 1; run <= 3; ++run) {
        qel::OpenLog();
        qel::Log("run " + std::to_string(run));
        qel::CloseLog();
    }
    const std::string current = qel::fs::ReadFile(DataPath("log.txt"));
    const std::string old = qel::fs::ReadFile(DataPath("log_old.txt"));
    EXPECT_NE(current.find("run 3"), std::string::npos);
    EXPECT_EQ(current.find("run 2"), std::string::npos);
    EXPECT_NE(old.find("run 2"), std::string::npos);
    EXPECT_EQ(old.find("run 1"), std::string::npos);
}

TEST_F(LogTest, UnopenableLogFileLeavesTheProgramRunning)
{
    // A folder in place of the log file, and a non-empty one in place of the
    // old log: neither the rotation nor the open can succeed, even as root.
    qel::fs::MakeDirectory(DataPath("log.txt"));
    qel::fs::MakeDirectory(DataPath("log_old.txt") + "/keep");
    EXPECT_NO_THROW(qel::OpenLog());
    EXPECT_NO_THROW(qel::LogError("lost"));
    EXPECT_TRUE(qel::fs::IsDirectory(DataPath("log.txt")));
}

TEST_F(LogTest, ConcurrentWritersNeverInterleave)
{
    qel::OpenLog();
    constexpr int threads = 4;
    constexpr int lines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                qel::Log(fmt::format("writer {} line {} {}", t, i, std::string(40, 'a' + t)));
        });
    for (auto& writer : writers)
        writer.join();
    qel::CloseLog();

    const std::string log = qel::fs::ReadFile(DataPath("log.txt"));
    const std::regex line(R"(\[\d\d:\d\d:\d\d\] (Log start|writer (\d) line \d+ ([a-d])\3{39})\n)");
    std::size_t count = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        ++count;
    // Every byte of the file belongs to a well-formed line.
    EXPECT_EQ(std::regex_replace(log, line, ""), "");
    EXPECT_EQ(count, 1u + threads * lines);
}

} // namespace
