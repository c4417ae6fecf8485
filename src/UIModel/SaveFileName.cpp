/*
 * Works out the save path from what a file chooser returned. SaveTypeExtensions turns the chosen
 * type's pattern field of the wildcard into a list of extensions, or into an empty list when the
 * type accepts any name. FinalSaveName then looks only at the file name after the last '/'. It
 * appends the first extension unless the name already ends in one of the listed extensions.
 */
#include "UIModel/SaveFileName.hpp"

#include "SDX/Util/Text.hpp"

#include <algorithm>
#include <cstddef>

namespace qel {
namespace {

std::string_view Trim(std::string_view text)
{
    // Only spaces are trimmed; an all-space pattern trims to empty and is skipped by the caller.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

char LowerAscii(char c) noexcept
{
    // Only A to Z are folded, so bytes of non-ASCII text compare unchanged and the result does not
    // depend on locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end)
{
    if (end.size() > text.size())
        return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

} // namespace

std::vector<std::string> SaveTypeExtensions(std::string_view wildcard, int filterIndex)
{
    // A negative index names no type, so the name is kept as typed.
    if (filterIndex < 0)
        return {};
    const std::vector<std::string_view> fields = SplitString(wildcard, '|');
    std::string_view patterns;
    if (fields.size() == 1) {
        if (filterIndex != 0)
            return {};
        patterns = fields[0];
    } else {
        // Patterns sit at odd fields after their descriptions: in "CSV (*.csv)|*.csv|All files
        // (*.*)|*.*", index 1 maps to field 3, "*.*".
        const std::size_t index = 2 * static_cast<std::size_t>(filterIndex) + 1;
        if (index >= fields.size())
            return {};
        patterns = fields[index];
    }
    std::vector<std::string> extensions;
    for (const std::string_view part : SplitString(patterns, ';')) {
        const std::string_view pattern = Trim(part);
        // Empty pieces, as in "*.a;;*.b" or a trailing ';', are ignored.
        if (pattern.empty())
            continue;
        // Only "*.ext" with a plain extension names one; anything else
        // ("*.*", "*", "data?.csv") lets any name through.
        if (!pattern.starts_with("*.") || pattern.size() == 2)
            return {};
        const std::string_view extension = pattern.substr(2);
        // "*.c*" or "*.d[ab]" match many extensions, so the type counts as taking any name.
        if (extension.find_first_of("*?[]/") != std::string_view::npos)
            return {};
        extensions.emplace_back(extension);
    }
    return extensions;
}

std::string FinalSaveName(std::string_view typedPath, std::string_view wildcard, int filterIndex)
{
    const std::vector<std::string> extensions = SaveTypeExtensions(wildcard, filterIndex);
    // Only '/' separates directories; everything after the last one is the file name.
    const std::size_t slash = typedPath.rfind('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = typedPath.substr(nameStart);
    // An empty name or one made only of dots ("", ".", "..") is returned unchanged.
    if (extensions.empty() || name.find_first_not_of('.') == std::string_view::npos)
        return std::string(typedPath);
    for (const std::string& extension : extensions)
        if (name.size() > extension.size() + 1 && EndsWithIgnoringCase(name, "." + extension))
            return std::string(typedPath);
    // "walk1." loses its dot before the extension is added, giving "walk1.sdx" rather than
    // "walk1..sdx".
    while (name.ends_with('.'))
        name.remove_suffix(1);
    return std::string(typedPath.substr(0, nameStart)) + std::string(name) + "." + extensions.front();
}

} // namespace qel
