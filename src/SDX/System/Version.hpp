#pragma once

#include <string>

namespace qel {

// "Sondrake 2026 Q1 r18": the one version text of the program (title bar,
// toolbar, About box); the same object on every call.
const std::string& GetVersionString();

} // namespace qel
