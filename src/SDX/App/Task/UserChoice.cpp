/*
 * Keeps one process-wide callback in a heap slot that is never freed and is guarded by its mutex.
 * Setting swaps the new callback in and hands back the old one; asking copies the callback under
 * the lock and calls that copy after the lock is released.
 */
#include "SDX/App/Task/UserChoice.hpp"

#include <mutex>
#include <utility>

namespace qel {
namespace {

struct UserChoiceSlot {
    std::mutex mutex;
    UserChoiceCallback callback;
};

UserChoiceSlot& Slot()
{
    // Never destroyed: a worker may still ask while static objects go away.
    static auto* slot = new UserChoiceSlot;
    return *slot;
}

} // namespace

UserChoiceCallback SetUserChoiceCallback(UserChoiceCallback callback)
{
    UserChoiceSlot& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // After the swap, the parameter holds the replaced callback, which goes back to the caller.
    std::swap(slot.callback, callback);
    return callback;
}

int AskUserChoice(const UserChoiceRequest& request)
{
    UserChoiceCallback callback;
    {
        UserChoiceSlot& slot = Slot();
        std::lock_guard lock(slot.mutex);
        callback = slot.callback;
    }
    return callback ? callback(request) : kUserChoiceCancelled;
}

} // namespace qel
