/*
 * Checks how qel::Error builds its text from a message and a source location, how ErrorMessage
 * strips that "(line) " prefix again, that Verify writes a report to the log before throwing, and
 * the texts given for system error numbers. The Verify test opens and closes the log itself and
 * reads log.txt only after CloseLog.
 */
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

std::string LogText()
{
    return qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
}

TEST(Error, TextCarriesTheThrowSiteLine)
{
    const auto where = std::source_location::current();
    const qel::Error error("Format unrecognised.", where);
    EXPECT_EQ(error.what(), "(" + std::to_string(where.line()) + ") Format unrecognised.");
    EXPECT_EQ(error.Where().line(), where.line());
    EXPECT_STREQ(error.Where().file_name(), where.file_name());

    const qel::Error copy = error;
    EXPECT_STREQ(copy.what(), error.what());

    // A default-constructed error carries a fixed text with no line prefix.
    EXPECT_STREQ(qel::Error().what(), "unspecified error");
}

// ErrorMessage undoes what the constructor puts in front, and only that.
TEST(Error, MessageComesBackWithoutTheLine)
{
    const auto where = std::source_location::current();
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {qel::Error("Format unrecognised.", where).what(), "Format unrecognised."},
        {qel::Error("(7) a message that starts so", where).what(), "(7) a message that starts so"},
        {qel::Error("", where).what(), ""},
        {qel::Error("x", std::source_location()).what(), "x"}, // line 0
        {qel::Error().what(), "unspecified error"},
        {"(12) from a text", "from a text"},
        {"plain text", "plain text"},
        {"(12)no space", "(12)no space"},
        {"() no digits", "() no digits"},
        {"(1a) not a line", "(1a) not a line"},
        {"(12", "(12"},
        {"", ""},
    };
    // Each case streams its input text on failure, so a mismatch shows which text was misread.
    for (const auto& c : cases)
        EXPECT_EQ(qel::ErrorMessage(c.text), c.message) << c.text;
}

TEST(Error, VerifyLogsAThreeLineReportThenThrows)
{
    qel::OpenLog();
    // A passing check must leave no trace in the log; the search for its text below confirms that.
    qel::Verify(true, "never reported");
    std::uint32_t line = 0;
    try {
        // The expected line is the next one, where Verify is called, so these two statements must
        // stay adjacent.
        line = std::source_location::current().line() + 1;
        qel::Verify(false, "Deserialization ERROR");
        FAIL() << "Verify did not throw";
    } catch (const qel::Error& error) {
        EXPECT_EQ(std::string(error.what()), "(" + std::to_string(line) + ") Deserialization ERROR");
    }
    qel::CloseLog();

    const std::string log = LogText();
    EXPECT_EQ(log.find("never reported"), std::string::npos);
    const auto at = log.find("Error: Assertion failed:\nWhat: Deserialization ERROR\nWhere: ");
    ASSERT_NE(at, std::string::npos) << log;
    // The where-line is the function signature of the Verify call site.
    const auto whereLine = log.substr(log.find("Where: ", at));
    EXPECT_NE(whereLine.find("VerifyLogsAThreeLineReportThenThrows"), std::string::npos) << whereLine;
    // whereLine runs to the end of the log, so this checks that the report, and so the log, ends
    // with a newline.
    EXPECT_EQ(whereLine.back(), '\n');
}

TEST(Error, SystemErrorTexts)
{
    EXPECT_EQ(qel::FormatSystemError(ENOENT), "No such file or directory");
    // An unknown error number yields an empty text.
    EXPECT_EQ(qel::FormatSystemError(999999), "");
    const auto where = std::source_location::current();
    EXPECT_EQ(std::string(qel::MakeSystemError(EACCES, where).what()),
              "(" + std::to_string(where.line()) + ") Permission denied");
    // GetLastErrorMessage is expected to follow errno here, so setting it decides the expected
    // text.
    errno = ENOTDIR;
    EXPECT_EQ(qel::GetLastErrorMessage(), "Not a directory");
}

} // namespace
