#include "UIModel/DocumentFolder.hpp"

#include "SDX/Filesystem/Filesystem.hpp"

#include <filesystem>
#include <utility>

namespace qel {

DocumentFolder::DocumentFolder(std::function<std::string()> documents) : documents_(std::move(documents)) {}

std::string DocumentFolder::StartFolder() const
{
    // A folder removed or renamed since it was chosen is passed over.
    if (!last_.empty() && fs::IsDirectory(last_))
        return last_;
    return documents_ ? documents_() : std::string();
}

void DocumentFolder::NoteChosen(std::string_view path)
{
    const std::filesystem::path chosen(path);
    if (!chosen.is_absolute())
        return;
    last_ = chosen.parent_path().string();
}

void DocumentFolder::Forget() noexcept
{
    last_.clear();
}

} // namespace qel
