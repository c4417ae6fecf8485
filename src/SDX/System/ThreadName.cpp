#include "SDX/System/ThreadName.hpp"

#include <algorithm>
#include <string>

#include <pthread.h>

namespace qel {

void SetCurrentThreadName(std::string_view name)
{
    constexpr std::size_t kMaxBytes = 15; // the kernel's limit without the NUL
    std::size_t length = std::min(name.size(), kMaxBytes);
    if (length < name.size()) {
        // Never cut a UTF-8 sequence: back off to the start of the one cut.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
            --length;
    }
    const std::string shortName(name.substr(0, length));
    pthread_setname_np(pthread_self(), shortName.c_str());
}

} // namespace qel
