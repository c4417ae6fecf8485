/*
 * Reads the real user's account with the reentrant getpwuid_r and takes the name through
 * DisplayNameFromAccount, which works on given strings.
 */
#include "SDX/System/UserName.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace qel {

std::string DisplayNameFromAccount(std::string_view gecos, std::string_view login)
{
    // GECOS: "Full Name,Room,Work phone,Home phone,Other".
    const std::string_view fullName = gecos.substr(0, gecos.find(','));
    // "A B,1" gives "A B"; an empty field, or one starting with a comma, gives the login.
    return std::string(fullName.empty() ? login : fullName);
}

std::string GetUserDisplayName()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system sets no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd account{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &account, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return DisplayNameFromAccount(account.pw_gecos ? account.pw_gecos : "", account.pw_name ? account.pw_name : "");
}

} // namespace qel
