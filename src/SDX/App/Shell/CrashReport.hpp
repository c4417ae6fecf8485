#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// One frame of a captured call stack, as the crash report prints it.
struct CrashFrame {
    std::string Address;  // "0x" and 16 hex digits
    std::string Function; // demangled; empty when unknown
    std::string Line;     // the source line number; empty when unknown
};

// The calling thread's stack, innermost first, without this function.
std::vector<CrashFrame> CaptureStack();

// The report's text for a data folder and a stack:
//   "saving crash dump: {folder}/crash.dump\nstack frame:\n"
//   "ADDRESS         FUNCTION        LINE\n"
//   one "{address}  {function}   {line}\n" per frame
//   and a closing request to send the log to support.
std::string FormatCrashReport(std::string_view dataFolder, const std::vector<CrashFrame>& frames);

// "A fatal error occurred and the program must exit.\nSee crash log:
// {folder}/crash.txt".
std::string FatalErrorMessage(std::string_view dataFolder);

// How the user is told that the program must end (a message box in the
// program). Without one the text goes to standard error. Set once at
// start-up, before anything can crash.
using FatalErrorNotice = std::function<void(const std::string& text)>;
void SetFatalErrorNotice(FatalErrorNotice notice);

// The end of the program after an unexpected failure: captures the stack,
// writes its raw frames to "crash.dump" and the report to the log (one plain
// line) and to "crash.txt" of the data folder (a line feed, then the
// report), tells the user where to find it, and ends the process with the
// abort signal. Never returns; writing what it can, it never throws.
[[noreturn]] void WriteCrashReport() noexcept;

} // namespace qel
