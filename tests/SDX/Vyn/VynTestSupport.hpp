#pragma once

#include "SDX/Base/Error.hpp"

#include <string>

namespace sondrake::test {

// The message of a qel::Error without its "(line) " prefix.
inline std::string MessageOf(const qel::Error& error)
{
    return std::string(qel::ErrorMessage(error.what()));
}

} // namespace sondrake::test
