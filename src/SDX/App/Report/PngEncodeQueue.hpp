#pragma once

#include "SDX/System/WorkerThread.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Image;

// Encodes the pictures of a report to PNG on a few worker threads while the
// report goes on: the report dialog renders the next picture and pauses
// after every paste, so that by the time the document is written most
// pictures are encoded already, and the rest are encoded side by side
// instead of one after the other. The PNG bytes keep the order in which the
// pictures were added.
//
// Owner and threads: one document owns the queue; Add and Finish are called
// on the owner's thread. Workers ("SDX2: Report Pictures") start with the
// first pictures (at most kMaxWorkers) and are stopped and joined by the
// destructor, which drops pictures not yet started.
//
// Lock: mutex_ guards the queue and the results; a worker encodes outside
// it, reading an image nobody changes (the clipboard hands out const
// pictures).
class PngEncodeQueue final {
public:
    static constexpr unsigned kMaxWorkers = 4;

    PngEncodeQueue();
    ~PngEncodeQueue();
    PngEncodeQueue(const PngEncodeQueue&) = delete;
    PngEncodeQueue& operator=(const PngEncodeQueue&) = delete;

    // Queues a picture that Image::CanEncode accepts; null is refused with
    // std::invalid_argument.
    void Add(std::shared_ptr<const Image> image);
    std::size_t GetCount() const;
    // Waits until every picture added is encoded; their PNG bytes in the
    // order added. A picture that could not be encoded raises qel::Error
    // naming its number (1 for the first) and the reason.
    const std::vector<std::string>& Finish();

private:
    struct Job {
        std::size_t index = 0;
        std::shared_ptr<const Image> image;
    };
    void WorkerMain(std::stop_token stop);
    // A worker's last catch.
    void OnWorkerFailure(const std::exception* error) noexcept;
    void StopOnError(std::string_view reason) noexcept;

    const unsigned workerLimit_;
    mutable std::mutex mutex_;
    // A job was queued, or a worker's stop token (whose request wakes it,
    // hence the _any).
    std::condition_variable_any wake_;
    std::condition_variable done_; // a job finished
    std::deque<Job> queue_;
    std::vector<std::string> pngs_;
    std::vector<std::string> failures_; // per picture; empty when encoded
    std::size_t unfinished_ = 0;
    std::string brokenReason_; // set when a worker stopped on an error
    // Last: stopped and joined before the members the workers use go.
    std::vector<WorkerThread> workers_;
};

} // namespace qel
