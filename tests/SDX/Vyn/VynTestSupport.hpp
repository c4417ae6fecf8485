#pragma once

#include "SDX/Base/Error.hpp"

#include <string>

namespace sondrake::test {

// The message of a qel::Error without its "(line) " prefix.
inline std::string MessageOf(const qel::Error& error)
{
    const std::string text = error.what();
    return text.substr(text.find(") ") + 2);
}

} // namespace sondrake::test
