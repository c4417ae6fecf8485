#include "SDX/System/InterprocessNamedMutex.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/LibraryError.hpp"
#include "SDX/Base/Log.hpp"

namespace qel {
namespace {

SystemMutex OpenOrThrow(std::string_view name)
{
    boost::system::error_code error;
    auto mutex = SystemMutex::OpenNamed(name, error);
    if (error)
        throw MakeLibraryError(error, "failed to create mutex object");
    return mutex;
}

} // namespace

InterprocessNamedMutex::InterprocessNamedMutex(std::string_view name) : mutex_(OpenOrThrow(name)) {}

bool InterprocessNamedMutex::try_lock()
{
    boost::system::error_code error;
    const bool acquired = mutex_.try_lock(error);
    // The start-up reports a failed attempt as an error without a message;
    // the log keeps why it failed.
    ThrowUnspecifiedIfFailed(error, "failed to lock mutex object");
    return acquired;
}

void InterprocessNamedMutex::unlock() noexcept
{
    mutex_.unlock();
}

} // namespace qel
