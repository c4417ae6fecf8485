/*
 * Helpers for reporting a failed start: a display text for any exception and a full path to name
 * in messages.
 */
#include "SDX/App/Shell/StartupFailure.hpp"

#include "SDX/Base/Error.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace qel {

std::string MessageOf(const std::exception& error)
{
    // Only a qel::Error's text starts with its throw site's line.
    if (dynamic_cast<const Error*>(&error) != nullptr)
        return std::string(ErrorMessage(error.what()));
    return error.what();
}

std::string PathBelowWorkingFolder(const std::string& name)
{
    std::error_code ignored;
    // The error is ignored on purpose: an empty current path makes the function return name
    // unchanged.
    const std::filesystem::path current = std::filesystem::current_path(ignored);
    if (current.empty())
        return name;
    return (current / name).string();
}

} // namespace qel
