#include "SDX/Device/Scanner/Tarnel/LegacyKey.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"

#include <qel/LegacyCipher.hpp>

#include <fmt/format.h>

namespace qel {

bool LoadLegacyCipherKey(const std::string& path)
{
    const auto error = legacy::LoadKeyFile(path);
    if (!error)
        return true;
    // The reason only: the file's bytes are the secret and stay out of the log.
    LogWarning(fmt::format("No legacy cipher key ({}: {}): identities of older scanner units are not read, each "
                           "such unit is named by its address instead",
                           path, error.message()));
    return false;
}

bool LoadLegacyCipherKey()
{
    return LoadLegacyCipherKey(fmt::format("{}/{}", fs::GetDataDirectory(), kLegacyKeyFile));
}

} // namespace qel
