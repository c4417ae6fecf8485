#pragma once

#include <string>
#include <string_view>

namespace qel {

// The signed-in user's display name: the full name of the account's GECOS
// field, else the login name; empty when the account cannot be read.
std::string GetUserDisplayName();

// The display name that a GECOS field and a login name give.
std::string DisplayNameFromAccount(std::string_view gecos, std::string_view login);

} // namespace qel
