#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace qel {

// A start-up step that cannot go on because of the installation or the
// user's folders (a folder of the installation missing, the data folder not
// usable): not a fault of the program, so the start ends with this text
// shown to the user and logged, with kStartupFailedStatus and without a
// crash report. The text names what was looked for (a folder's full path),
// never a source file of the program.
class StartupFailure final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exit status of a start that ended on a StartupFailure.
inline constexpr int kStartupFailedStatus = 1;

// An exception's text for a person: a qel::Error's message without the
// source line it was thrown at; any other exception's what().
std::string MessageOf(const std::exception& error);

// The full path of name below the current directory (the working folder).
std::string PathBelowWorkingFolder(const std::string& name);

} // namespace qel
