#include "SDX/System/InterprocessNamedMutex.hpp"

#include "SDX/Base/Error.hpp"

namespace qel {
namespace {

SystemMutex OpenOrThrow(std::string_view name)
{
    boost::system::error_code error;
    auto mutex = SystemMutex::OpenNamed(name, error);
    if (error)
        throw Error("failed to create mutex object: " + FormatSystemError(static_cast<unsigned long>(error.value())));
    return mutex;
}

} // namespace

InterprocessNamedMutex::InterprocessNamedMutex(std::string_view name) : mutex_(OpenOrThrow(name)) {}

bool InterprocessNamedMutex::try_lock()
{
    boost::system::error_code error;
    const bool acquired = mutex_.try_lock(error);
    if (error)
        throw Error();
    return acquired;
}

void InterprocessNamedMutex::unlock() noexcept
{
    mutex_.unlock();
}

} // namespace qel
