/*
 * Gives every task its shared run loop and its reporting: progress kept in relaxed atomics that
 * other threads read, and a status replaced whole through an atomic pointer to an immutable
 * record, with the progress signal emitted on each real status change.
 */
#include "SDX/App/Task/Task.hpp"

#include <algorithm>
#include <utility>

namespace qel {

Task::Task() : status_(std::make_shared<const DisplayStatus>()) {}

Task::~Task() = default;

void Task::Finish(bool) {}

bool Task::GetProgress(float& progress) const
{
    if (!hasProgress_.load(std::memory_order_relaxed))
        return false;
    progress = progress_.load(std::memory_order_relaxed);
    return true;
}

bool Task::Run()
{
    // A refusal returns false at once, without stepping and without calling ReleaseResources.
    if (!LockResources())
        return false;
    while (Step()) {
    }
    return ReleaseResources();
}

void Task::SetProgress(float progress) noexcept
{
    // NaN compares false both ways and would pass a plain clamp.
    const float clamped = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
    // For example 1.5 stores 1.0, while -0.2 and NaN store 0.0.
    progress_.store(clamped, std::memory_order_relaxed);
    hasProgress_.store(true, std::memory_order_relaxed);
}

void Task::SetStatus(std::string text, StatusLevel level)
{
    if (text.empty() && statusEmpty_)
        return;
    statusEmpty_ = text.empty();
    status_.store(std::make_shared<const DisplayStatus>(DisplayStatus{std::move(text), level}));
    progressSignal_();
}

void Task::ClearStatus()
{
    if (statusEmpty_)
        return;
    statusEmpty_ = true;
    status_.store(std::make_shared<const DisplayStatus>());
    progressSignal_();
}

Task::DisplayStatus Task::GetStatus() const
{
    return *status_.load();
}

} // namespace qel
