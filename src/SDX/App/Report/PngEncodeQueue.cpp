/*
 * Encodes report pictures to PNG on worker threads that Add starts as pictures arrive, one per
 * waiting picture up to workerLimit_. Add reserves a slot in pngs_ and failures_ under mutex_ and
 * queues a job carrying that slot's index. Workers pop jobs, encode outside the lock and write the
 * result back into the slot, so the output keeps the order added whatever order workers finish in.
 * Finish waits on done_ until unfinished_ reaches zero or a worker has stopped on an error.
 */
#include "SDX/App/Report/PngEncodeQueue.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Image/Image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

namespace qel {

// hardware_concurrency may report 0 when unknown; the clamp turns that into one worker and caps a
// larger machine at kMaxWorkers, so 16 cores give 4.
PngEncodeQueue::PngEncodeQueue()
    : workerLimit_(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers))
{
}

PngEncodeQueue::~PngEncodeQueue()
{
    {
        // Emptying the queue first means a worker that wakes afterwards finds nothing to take; a
        // job already taken still runs to its end in its worker.
        const std::lock_guard lock(mutex_);
        queue_.clear();
    }
    // Every worker is told first, so that they end side by side.
    for (WorkerThread& worker : workers_)
        worker.RequestStop();
    for (WorkerThread& worker : workers_)
        worker.Stop();
}

void PngEncodeQueue::Add(std::shared_ptr<const Image> image)
{
    if (!image)
        throw std::invalid_argument("no picture to encode");
    {
        const std::lock_guard lock(mutex_);
        // The index is the slot about to be appended, so pngs_, failures_ and the job indices stay
        // in step.
        queue_.push_back({pngs_.size(), std::move(image)});
        pngs_.emplace_back();
        failures_.emplace_back();
        // unfinished_ counts pictures added but not yet written back, including ones a worker is
        // busy with; Finish waits for it to reach zero.
        ++unfinished_;
        // One worker per waiting picture, up to the limit.
        if (workers_.size() < workerLimit_ && workers_.size() < unfinished_)
            workers_.emplace_back(
                "SDX2: Report Pictures", [this](std::stop_token stop) { WorkerMain(stop); },
                [this](const std::exception* error) { OnWorkerFailure(error); });
    }
    wake_.notify_one();
}

std::size_t PngEncodeQueue::GetCount() const
{
    const std::lock_guard lock(mutex_);
    // Counts every picture added, encoded or not.
    return pngs_.size();
}

const std::vector<std::string>& PngEncodeQueue::Finish()
{
    std::unique_lock lock(mutex_);
    // A stopped worker may leave a job nobody finishes, so a broken reason ends the wait as well;
    // otherwise Finish could block forever.
    done_.wait(lock, [this] { return unfinished_ == 0 || !brokenReason_.empty(); });
    if (!brokenReason_.empty())
        throw Error(fmt::format("the pictures could not be encoded: {}", brokenReason_));
    // Slots are checked in added order, so the error names the lowest-numbered failed picture,
    // slot 0 being picture 1.
    for (std::size_t i = 0; i < failures_.size(); ++i) {
        if (!failures_[i].empty())
            throw Error::Relayed(WithContext(fmt::format("picture {} could not be encoded", i + 1), failures_[i]));
    }
    return pngs_;
}

void PngEncodeQueue::WorkerMain(std::stop_token stop)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // Stop is checked before taking a job, so after RequestStop a worker takes no new job
            // even when some are queued.
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (stop.stop_requested())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string png;
        std::string failure;
        try {
            // Encoding runs without the lock, so Add and other workers go on meanwhile.
            png = job.image->EncodePNG();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        job.image.reset();
        {
            const std::lock_guard lock(mutex_);
            pngs_[job.index] = std::move(png);
            // An encoder that returns no bytes without throwing is recorded as "empty result", so
            // every empty slot carries a failure and Finish never returns an empty PNG.
            failures_[job.index] = failure.empty() && pngs_[job.index].empty() ? "empty result" : failure;
            --unfinished_;
        }
        done_.notify_all();
    }
}

void PngEncodeQueue::OnWorkerFailure(const std::exception* error) noexcept
{
    StopOnError(error != nullptr ? error->what() : "unknown error");
}

void PngEncodeQueue::StopOnError(std::string_view reason) noexcept
{
    // A worker that stops may hold a picture nobody will finish: the owner
    // must not wait for it.
    try {
        LogError("The report's picture encoder stopped: {}", reason);
        {
            const std::lock_guard lock(mutex_);
            // Only the first reason is kept; later workers stopping do not overwrite it.
            if (brokenReason_.empty())
                brokenReason_ = reason.empty() ? "unknown error" : std::string(reason);
        }
        done_.notify_all();
    } catch (...) {
        done_.notify_all();
    }
}

} // namespace qel
