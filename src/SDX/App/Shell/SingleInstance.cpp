/*
 * Holds two named interprocess mutexes and tracks with two flags which of them this object owns.
 * That lets Acquire be called again from a partial state, and lets Release and the destructor
 * unlock only what is held.
 */
#include "SDX/App/Shell/SingleInstance.hpp"

namespace qel {

SingleInstance::SingleInstance() : earlier_(kEarlierGenerationName), running_(kRunningName)
{
}

SingleInstance::~SingleInstance()
{
    Release();
}

SingleInstance::Result SingleInstance::Acquire()
{
    // The running mutex is tried first, so a second copy of this generation reports
    // AnotherInstance even when the earlier generation also runs.
    if (!ownsRunning_) {
        if (!running_.try_lock())
            return Result::AnotherInstance;
        ownsRunning_ = true;
    }
    if (!ownsEarlier_) {
        bool taken = false;
        try {
            taken = earlier_.try_lock();
        } catch (...) {
            // On a throw or a refusal, the running mutex taken above is given back, so a failed
            // Acquire leaves nothing owned.
            Release();
            throw;
        }
        if (!taken) {
            Release();
            return Result::EarlierGeneration;
        }
        ownsEarlier_ = true;
    }
    return Result::Acquired;
}

void SingleInstance::Release() noexcept
{
    if (ownsRunning_) {
        running_.unlock();
        ownsRunning_ = false;
    }
    if (ownsEarlier_) {
        earlier_.unlock();
        ownsEarlier_ = false;
    }
}

} // namespace qel
