/*
 * Keeps one handler pointer per thread; a thread without one gets 1 from every raised event.
 */
#include "SDX/Device/TaskEvent.hpp"

namespace qel {

namespace {
thread_local TaskEventHandler* currentHandler = nullptr;
} // namespace

int RaiseTaskEvent(int code)
{
    return currentHandler ? currentHandler->HandleTaskEvent(code) : 1;
}

void SetCurrentTaskEventHandler(TaskEventHandler* handler) noexcept
{
    currentHandler = handler;
}

} // namespace qel
