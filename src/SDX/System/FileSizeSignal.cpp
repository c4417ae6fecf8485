#include "SDX/System/FileSizeSignal.hpp"

#include "SDX/Base/Error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>

namespace qel {

void IgnoreFileSizeSignal()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGXFSZ, &action, nullptr) != 0)
        throw Error(fmt::format("Cannot ignore the file-size signal: {}",
                                FormatSystemError(static_cast<unsigned long>(errno))));
}

} // namespace qel
