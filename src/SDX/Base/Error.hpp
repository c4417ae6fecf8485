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

    // An error that passes on a text which already carries its line's code
    // (another Error's what(), handed on as a string) as it is, so that the
    // code stays the one of the line where the failure began; any other
    // text gets `where`'s line as the constructor gives it.
    static Error Relayed(std::string_view text, std::source_location where = std::source_location::current());

private:
    struct Verbatim {};
    Error(Verbatim, std::string_view text, std::source_location where);

    std::string text_;
    std::source_location where_;
};

// The message an Error's text (its what()) was made with: the text without
// the "(line) " in front. Any other text (an unspecified error's, another
// exception's) comes back as it is.
std::string_view ErrorMessage(std::string_view text) noexcept;

// One failure told inside another with one code: "(line) context: message".
// A cause that carries a line's code keeps it (the line where the failure
// began); any other cause gets `where`'s line. No context leaves the cause
// as it is (or gives it `where`'s line when it has none).
std::string WithContext(std::string_view context, std::string_view cause,
                        std::source_location where = std::source_location::current());
// The same as an Error: a qel::Error cause keeps its location, any other
// exception gets `where`.
Error ErrorWithContext(std::string_view context, const std::exception& cause,
                       std::source_location where = std::source_location::current());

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
