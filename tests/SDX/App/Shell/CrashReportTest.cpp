/*
 * Checks the crash report from three sides. FormatCrashReport turns a folder and frames into text:
 * a dump-path line, a frame table, and then text that mentions support. CaptureStack returns
 * frames whose first one names the calling function with a line, and whose addresses are
 * 18-character hex strings. WriteCrashReport, run in a forked child, writes crash.txt and
 * crash.dump into the data folder, hands the fatal message to the notice set by
 * SetFatalErrorNotice, and never returns.
 */
#include "SDX/App/Shell/CrashReport.hpp"

#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(CrashReport, TextLayout)
{
    const std::vector<qel::CrashFrame> frames = {
        {"0x00000000004011a0", "qel::Broken()", "42"},
        {"0x00007f0000001000", "", ""},
    };
    // The second frame has an empty function and line, to show how blank columns are laid out.
    const std::string text = qel::FormatCrashReport("/home/u/.local/share/QEL Technologies/Sondrake2", frames);
    const std::string head = "saving crash dump: /home/u/.local/share/QEL Technologies/Sondrake2/crash.dump\n"
                             "stack frame:\n"
                             "ADDRESS         FUNCTION        LINE\n"
                             "0x00000000004011a0  qel::Broken()   42\n"
                             "0x00007f0000001000     \n";
    // Only the head is compared exactly; the text after it only has to mention support somewhere.
    ASSERT_GT(text.size(), head.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("support", head.size()), std::string::npos);
    // The message is the folder with "/crash.txt" appended, so "/d" gives "/d/crash.txt".
    EXPECT_EQ(qel::FatalErrorMessage("/d"), "A fatal error occurred and the program must exit.\nSee crash log: /d/crash.txt");
}

// noinline keeps this function as its own frame, so frames[0] can name it.
[[gnu::noinline]] std::vector<qel::CrashFrame> CapturedInsideAKnownFunction()
{
    auto frames = qel::CaptureStack();
    asm volatile(""); // keeps the call from becoming a tail call
    return frames;
}

TEST(CrashReport, CapturedStackNamesTheCallersWithTheirLines)
{
    const std::vector<qel::CrashFrame> frames = CapturedInsideAKnownFunction();
    // The capturing function, this test body and the test runner's frames below it.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_NE(frames[0].Function.find("CapturedInsideAKnownFunction"), std::string::npos) << frames[0].Function;
    EXPECT_FALSE(frames[0].Line.empty());
    for (const qel::CrashFrame& frame : frames) {
        // Each address is "0x" plus 16 digits, as in the layout checked above.
        EXPECT_EQ(frame.Address.size(), 18u);
        EXPECT_EQ(frame.Address.substr(0, 2), "0x");
    }
}

// noreturn matches WriteCrashReport ending the process, which the death test needs.
[[noreturn, gnu::noinline]] void CrashFromHere()
{
    // The NOTICE[...] wrapper on stderr is what the EXPECT_DEATH pattern matches.
    qel::SetFatalErrorNotice([](const std::string& text) { fprintf(stderr, "NOTICE[%s]\n", text.c_str()); });
    qel::WriteCrashReport();
}

TEST(CrashReportDeathTest, WritesTheReportTellsTheUserAndAborts)
{
    // Forked, so that the child writes into this process's data folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string folder(qel::fs::GetDataDirectory());
    qel::fs::MakeDirectory(folder);
    // A stale report would let the read below pass without the child writing anything.
    std::filesystem::remove(folder + "/crash.txt");
    // The brackets are escaped for the regex, and ".*" stands for the data folder.
    EXPECT_DEATH(CrashFromHere(), "NOTICE\\[A fatal error occurred and the program must exit.\nSee crash log: .*/crash.txt\\]");

    const std::string report = qel::fs::ReadFile(folder + "/crash.txt");
    // Unlike FormatCrashReport's text, the written report starts with a newline.
    const std::string head = "\nsaving crash dump: " + folder + "/crash.dump\nstack frame:\nADDRESS         FUNCTION        LINE\n";
    ASSERT_GT(report.size(), head.size());
    EXPECT_EQ(report.substr(0, head.size()), head);
    EXPECT_NE(report.find("CrashFromHere"), std::string::npos) << report;
    EXPECT_GT(std::filesystem::file_size(folder + "/crash.dump"), 0u);
}

} // namespace
