/*
 * Checks how library error codes turn into text and exceptions: each code's category name and its
 * words from LibraryErrorText, the "(line) context: text" message that MakeLibraryError builds
 * from a source location, ValueOrThrow passing a held value through or throwing its error, and the
 * ThrowIfFailed pair. Of that pair, the unspecified variant throws a fixed text and puts the
 * reason in the log. The last test reads log.txt from the data directory, so it calls OpenLog
 * before the failing call and CloseLog before reading the file back.
 */
#include "SDX/Base/LibraryError.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <qel/Context.hpp>
#include <qel/Device.hpp>
#include <qel/LegacyCipher.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// One row: a code, the name its category must report, and the text it must read as.
struct LibraryErrorCase {
    boost::system::error_code code;
    std::string category;  // the category the code must come from
    std::string text;
};

TEST(LibraryError, EveryCategoryReadsAsItsText)
{
    // Numbers the qel categories have no name for (7 and 9) must read as "unknown error" rather
    // than fail.
    const LibraryErrorCase cases[] = {
        {qel::LibError::NotInitialized, "qel", "library not initialized"},
        {{7, qel::LibErrorCategory()}, "qel", "unknown error"},
        {qel::DeviceError::Busy, "device", "device is busy"},
        {qel::DeviceError::InUse, "device", "device is already in use"},
        {{9, qel::DeviceErrorCategory()}, "device", "unknown error"},
        {qel::EncryptionError::DecryptFailed, "crypt", "failed to decrypt using VQZ enc"},
        {qel::EncryptionError::KeyMissing, "crypt", "no key is set for the legacy cipher"},
        // errno values, as the streams and files report them: the system's
        // words, whichever of the two categories carries them.
        {{ENOENT, boost::system::system_category()}, "system", "No such file or directory"},
        {{EACCES, boost::system::system_category()}, "system", "Permission denied"},
        {boost::system::errc::make_error_code(boost::system::errc::timed_out), "generic", "Connection timed out"},
        {boost::system::errc::make_error_code(boost::system::errc::operation_canceled), "generic",
         "Operation canceled"},
        // A number the system has no words for still names itself.
        {{999999, boost::system::system_category()}, "system", "Unknown error 999999"},
        {{-5, boost::system::system_category()}, "system", "Unknown error -5"},
    };
    for (const auto& [code, category, text] : cases) {
        // Labels each failure with its row, for example "device 9".
        SCOPED_TRACE(category + " " + std::to_string(code.value()));
        EXPECT_STREQ(code.category().name(), category.c_str());
        EXPECT_EQ(qel::LibraryErrorText(code), text);

        // Captured here and handed to MakeLibraryError, so the prefix must come from the given
        // location: for a capture on line n the message starts "(n) ".
        const auto where = std::source_location::current();
        const std::string line = "(" + std::to_string(where.line()) + ") ";
        // An empty context leaves no ": " separator, only the prefix and the text.
        EXPECT_EQ(qel::MakeLibraryError(code, {}, where).what(), line + text);
        const qel::Error error = qel::MakeLibraryError(code, "failed to open COM3", where);
        EXPECT_EQ(error.what(), line + "failed to open COM3: " + text);
        EXPECT_EQ(error.Where().line(), where.line());
    }
}

TEST(LibraryError, ValueOrThrowPassesValuesAndThrowsErrors)
{
    using Result = std::expected<std::unique_ptr<int>, boost::system::error_code>;
    // A unique_ptr cannot be copied, so the held value must be moved out of the expected.
    const auto value = qel::ValueOrThrow(Result(std::make_unique<int>(42)), "read");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);
    EXPECT_NO_THROW(qel::ValueOrThrow(std::expected<void, boost::system::error_code>()));

    // The error's text with the line of the call that threw it.
    const auto failed = [](auto result, std::string_view what) {
        const auto where = std::source_location::current();
        try {
            qel::ValueOrThrow(std::move(result), what, where);
        } catch (const qel::Error& error) {
            EXPECT_EQ(error.Where().line(), where.line());
            // Drops the "(", the digits and ") ", that is the digit count plus three characters,
            // leaving "context: text".
            return std::string(error.what()).substr(std::to_string(where.line()).size() + 3);
        }
        // Reached only when nothing was thrown, so the comparison shows a readable mismatch.
        return std::string("no exception");
    };
    EXPECT_EQ(failed(Result(std::unexpected(qel::make_error_code(qel::DeviceError::Busy))), "open"),
              "open: device is busy");
    using VoidResult = std::expected<void, boost::system::error_code>;
    EXPECT_EQ(failed(VoidResult(std::unexpected(qel::make_error_code(qel::LibError::NotInitialized))), ""),
              "library not initialized");
}

// Error-code results: nothing on success; a failure thrown with what was
// tried and the library's reason, or, where the text is fixed to
// "unspecified error", with the reason kept in the log.
TEST(LibraryError, ErrorCodeResultsThrowWithTheirReason)
{
    // A default error_code is success, so neither variant throws.
    EXPECT_NO_THROW(qel::ThrowIfFailed({}, "read"));
    EXPECT_NO_THROW(qel::ThrowUnspecifiedIfFailed({}, "read"));

    const boost::system::error_code busy = qel::make_error_code(qel::DeviceError::Busy);
    const auto where = std::source_location::current();
    try {
        qel::ThrowIfFailed(busy, "read the hardware number", where);
        ADD_FAILURE() << "ThrowIfFailed did not throw";
    } catch (const qel::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "(" + std::to_string(where.line()) + ") read the hardware number: device is busy");
    }

    // Opened so the reason has a log to go to; the check at the end reads it back.
    qel::OpenLog();
    try {
        qel::ThrowUnspecifiedIfFailed(busy, "read the hardware number", where);
        ADD_FAILURE() << "ThrowUnspecifiedIfFailed did not throw";
    } catch (const qel::Error& error) {
        // The message carries none of the reason, though Where still points at the caller's
        // location.
        EXPECT_STREQ(error.what(), "unspecified error");
        EXPECT_EQ(error.Where().line(), where.line());
    }
    qel::CloseLog();
    const std::string log = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    EXPECT_NE(log.find("Error: read the hardware number: device is busy\n"), std::string::npos) << log;
}

} // namespace
