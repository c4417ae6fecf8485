/*
 * Creates a uniquely named folder below the system temporary folder and removes it with its
 * contents on destruction.
 */
#include "common/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace sondrake::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "sondrake-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, which is why a writable copy is
    // passed.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Restores the owner's rights on the top folder so remove_all can list and delete its entries.
    // Errors are swallowed so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

} // namespace sondrake::test
