#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qel {

// How a caller reaches the GUI thread without knowing the toolkit: whether
// it runs on it, and how to queue a function to it (the application's
// CallAfter). `post` must only queue; it may drop the function unrun (an
// application going away), which the waiting caller notices.
struct GuiThreadAccess {
    std::function<bool()> isGuiThread;
    std::function<void(std::function<void()>)> post;
};

// Runs `work` on the GUI thread and answers its result: at once when the
// caller is the GUI thread, otherwise queued through `access.post` while the
// caller waits. The wait looks at `abandoned` every kGuiCallPollInterval and
// gives up (no value) once it answers true, so that a worker never outlives
// a closing application waiting for a window that will not come; the
// queued work still runs later if the GUI gets to it, so it must own (copy)
// what it reads. No value either when the GUI dropped the work unrun or the
// work threw there: the exception stays on the GUI thread, where the event
// loop reports it, and the caller only learns that nothing came back.
//
// Easy to break: the promise belongs to the queued function alone. A copy
// kept by the caller would turn a dropped function into a wait that only
// `abandoned` can end.
inline constexpr std::chrono::milliseconds kGuiCallPollInterval{100};

template <typename Work>
auto CallOnGuiThreadAndWait(const GuiThreadAccess& access, Work work, const std::function<bool()>& abandoned)
    -> std::optional<std::invoke_result_t<Work&>>
{
    using Result = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<Result>, "the work answers a value, so that the caller can tell it ran");
    if (access.isGuiThread())
        return work();
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    access.post([promise = std::move(promise), work = std::move(work)]() mutable { promise->set_value(work()); });
    while (answer.wait_for(kGuiCallPollInterval) != std::future_status::ready)
        if (abandoned())
            return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

} // namespace qel
