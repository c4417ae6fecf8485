#pragma once

#include <string>

namespace qel {

// The key of the legacy cipher that older scanner units and adapters use
// for their identity texts. It is a setting, never part of the program: the
// data-folder file "legacy_key" holds it, the whole file being the key (one
// trailing line end is ignored; 1 to 56 bytes).
//
// Loaded once at start-up. Without a usable file the cipher has no key: that
// is logged once, with the reason but never with the file's content, and the
// units whose identity cannot be read get a serial of their own instead (see
// TarnelV1 and TarnelV2), so that they are still told apart.
bool LoadLegacyCipherKey(const std::string& path);
// From the data folder.
bool LoadLegacyCipherKey();

// "legacy_key".
inline constexpr const char* kLegacyKeyFile = "legacy_key";

} // namespace qel
