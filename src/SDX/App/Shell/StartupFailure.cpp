#include "SDX/App/Shell/StartupFailure.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace qel {

std::string MessageOf(const std::exception& error)
{
    const std::string_view text = error.what();
    // A qel::Error's text starts with its throw site's line: "(line) ".
    if (const auto* located = dynamic_cast<const Error*>(&error)) {
        const std::string prefix = fmt::format("({}) ", located->Where().line());
        if (text.starts_with(prefix))
            return std::string(text.substr(prefix.size()));
    }
    return std::string(text);
}

std::string PathBelowWorkingFolder(const std::string& name)
{
    std::error_code ignored;
    const std::filesystem::path current = std::filesystem::current_path(ignored);
    if (current.empty())
        return name;
    return (current / name).string();
}

} // namespace qel
