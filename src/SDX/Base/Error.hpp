#pragma once

#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace qel {

// The program's one exception type. The text is formatted once, at the throw
// site, as "(line) message" so that a message box or a task's messages show
// where a failure began; the full location stays available through Where(),
// and ErrorMessage gives the message back without the line.
class Error : public std::exception {
public:
    explicit Error(std::string_view message,
                   std::source_location where = std::source_location::current());
    explicit Error(std::source_location where = std::source_location::current());

    const char* what() const noexcept override { return text_.c_str(); }
    const std::source_location& Where() const noexcept { return where_; }

private:
    std::string text_;
    std::source_location where_;
};

// The message an Error's text (its what()) was made with: the text without
// the "(line) " in front. Any other text (an unspecified error's, another
// exception's) comes back as it is.
std::string_view ErrorMessage(std::string_view text) noexcept;

namespace detail {
[[noreturn]] void VerifyFailed(std::string_view what, const std::source_location& where);
}

// Checks a condition that input or internal consistency must satisfy. A failed
// check writes an assertion report to the log before it throws, so the report
// survives even when the caller catches the error.
inline void Verify(bool condition, std::string_view what,
                   std::source_location where = std::source_location::current())
{
    if (!condition) [[unlikely]]
        detail::VerifyFailed(what, where);
}

// Checks what was read from outside the program: a file's bytes, a peer's
// reply. A failure is the input's fault, not the program's, so no assertion
// report is written: it throws Error with what, and whoever reads the input
// tells the user and the log which input it was.
inline void VerifyInput(bool condition, std::string_view what,
                        std::source_location where = std::source_location::current())
{
    if (!condition) [[unlikely]]
        throw Error(what, where);
}

// Throws Error() ("unspecified error"), the text some failures show by
// design, after writing why it failed to the log ("Error: " + reason): the
// exception says nothing, so the log is the only place the reason is kept.
[[noreturn]] void ThrowUnspecifiedError(std::string_view reason,
                                        std::source_location where = std::source_location::current());

// The system's text for an error number (errno values on this platform);
// empty for a number the system has no text for.
std::string FormatSystemError(unsigned long code);
// FormatSystemError of the calling thread's last error (errno).
std::string GetLastErrorMessage();

Error MakeSystemError(unsigned long code,
                      std::source_location where = std::source_location::current());
Error MakeLastError(std::source_location where = std::source_location::current());

} // namespace qel
