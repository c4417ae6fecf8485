#pragma once

#include "qel/Export.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qel {

// The library's process-wide I/O context: one io_context served by exactly
// four worker threads ("ASIO Context 0" to "ASIO Context 3"). Every stream,
// UDP client and resolver of the library binds to it when it is made, so the
// host starts it before making any of them and stops it after the last one is
// gone. Starts and stops are counted: only the first InitializeContext starts
// the workers and only the matching last ShutdownContext joins them. A stop
// waits until every pending operation has completed or reached its deadline.
//
// InitializeContext throws std::system_error when a worker cannot be started;
// the count is then left as it was, so a later call tries again.
// ShutdownContext without a matching start does nothing; called from one of
// the workers it throws std::system_error (resource_deadlock_would_occur)
// and changes nothing.
QEL_API void InitializeContext();
QEL_API void ShutdownContext();

// Severity passed to LogMessage: 0 a driver's notice, 1 a library notice,
// 3 a failure inside a library operation, 4 a failure that escaped the I/O
// context.
enum class LogLevel : std::int32_t {
    Notice = 0,
    LibraryNotice = 1,
    OperationFailure = 3,
    ContextFailure = 4,
};

// The library keeps no log of its own: the host program's log is the only
// one. These entry points accept their arguments and discard them.
QEL_API void LogMessage(std::string_view text, LogLevel level);
QEL_API void SetThreadName(std::string_view name);
QEL_API std::string GetThreadName();

// Throws std::runtime_error(message) when the condition is false.
QEL_API void Assert(bool condition, const char* message);

// Error values of the "qel" category.
enum class LibError : std::int32_t {
    NotInitialized = 1,
};

// The singleton "qel" category: "library not initialized" for 1, "unknown
// error" for anything else.
QEL_API const boost::system::error_category& LibErrorCategory() noexcept;

QEL_API boost::system::error_code make_error_code(LibError error) noexcept;

} // namespace qel

template <>
struct boost::system::is_error_code_enum<qel::LibError> : std::true_type {};
