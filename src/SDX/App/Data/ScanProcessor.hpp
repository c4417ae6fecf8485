#pragma once

#include "SDX/App/Data/CompensationTable.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel {

class DataViewOptions;
class IGeneralDataViewOptions;
class IScanData;
template <typename Data>
class PublishedResult;

// What the spatial and the spectral processor share: a worker thread of its
// own (a WorkerThread) that sleeps until an update is requested or it is
// told to stop, the scan data it reads, the view options it takes its
// settings from, and the incremental reading of the data's records. A
// processor is itself a signal without arguments, emitted on the worker
// after every publication.
//
// Threads: setters, the option handlers, the getters and the waits run on
// the GUI thread (or any thread but the worker); the scan data's slot runs on
// the scan task's thread; Run runs on the worker.
//
// Lock order (easy to break, so read this before changing any of it):
// - the settings mutex may be held while the worker mutex is taken (setters
//   and ChangeSetting request updates under it);
// - the scan data's exclusive lock may be held while the worker mutex is
//   taken (spatial and combined data emit DataChanged under it), so the data
//   slot takes nothing else;
// - the worker takes the settings mutex, the scan data's locks and the
//   result lock one at a time, and holds none of them, nor the worker mutex,
//   while it waits.
//
// A derived class starts the worker at the end of its constructor and stops
// it at the start of its destructor, so that Run never sees a half-made or
// half-destroyed object.
class ScanProcessor : public boost::signals2::signal<void()> {
public:
    ~ScanProcessor() override;

    ScanProcessor(const ScanProcessor&) = delete;
    ScanProcessor& operator=(const ScanProcessor&) = delete;

    // The data to show (null for none). Every record is folded again.
    void SetScanData(std::shared_ptr<IScanData> data);
    // The options to follow: their general group (compensation table, result
    // unit) and the group the derived class reads. The same pointer again
    // does nothing.
    void SetViewOptions(std::shared_ptr<DataViewOptions> options);
    // Wakes the worker for one more run. Requests made during a run cause
    // exactly one further run.
    void RequestUpdate();

    // The worker's full name; the operating system keeps its first 15 bytes.
    const std::string& GetThreadName() const noexcept { return threadName_; }

protected:
    // The settings both processors read from the options, guarded by the
    // settings mutex.
    struct CommonSettings {
        std::shared_ptr<IScanData> ScanData;
        std::shared_ptr<DataViewOptions> ViewOptions;
        const CompensationTable* Table = nullptr;
        std::uint8_t ResultUnit = 0; // only 1 (dBuV) changes the published levels
        bool Rebuild = false;        // fold every record again into fresh results
    };

    // dBm to dBuV over 50 ohms: 90 + 10 log10(50).
    static constexpr float kDbmToDbuv = 106.9897f;

    ScanProcessor(std::string threadName, const ICompensationSource& compensation);

    void StartWorker();
    // Ends the worker after its current run; pending requests are dropped.
    void StopWorker() noexcept;

    // One run on the worker: copy the settings, fold, publish.
    virtual void Run() = 0;
    // Connects (or drops) the second option group the derived class follows.
    // Runs on the GUI thread with the settings mutex released.
    virtual void FollowOptions(DataViewOptions* options) = 0;

    // Requests an update and blocks until a run that began after the request
    // has ended (and published). False when the timeout passed first or the
    // worker stopped. Never call it on the worker.
    bool AwaitRun(std::optional<std::chrono::nanoseconds> timeout);
    // What the derived classes' Await functions answer: AwaitRun, then the
    // result published. Without a limit the result is answered even when
    // the worker stopped first; with one, nothing when the wait failed.
    template <typename Data>
    std::shared_ptr<const Data> AwaitResult(const PublishedResult<Data>& result);
    template <typename Data>
    std::optional<std::shared_ptr<const Data>> AwaitResult(const PublishedResult<Data>& result,
                                                           std::chrono::nanoseconds timeout);
    // Publishes a run's result (null for nothing to show) and then emits the
    // processor's signal. Worker only.
    template <typename Data>
    void PublishResult(PublishedResult<Data>& result, std::type_identity_t<std::shared_ptr<const Data>> data);

    // Follows the option group Group of the options, when they have one:
    // onChanged(group) now and whenever the group's changed signal fires,
    // through connection, which is dropped when the options lack the group.
    // GUI thread, with the settings mutex released: onChanged takes it. The
    // group lives as long as the options, which the settings hold while the
    // connection exists.
    template <typename Group, typename Signal, typename OnChanged>
    static void FollowGroup(DataViewOptions* options, Signal Group::*changed,
                            boost::signals2::scoped_connection& connection, OnChanged onChanged);
    // For setters and option handlers, under the settings mutex: when value
    // differs from setting, stores it, raises flag (what the next run must
    // redo) and requests an update. Values compare with ==, so a NaN (also
    // one inside an optional) never equals itself and counts as a change.
    template <typename T>
    void ChangeSetting(T& setting, const T& value, bool& flag);

    // The records of data that the worker has not folded yet: from its next
    // index up to the pass cursor, wrapping to record 0 when a new pass began,
    // or every record when fromStart. Should writes have outrun the worker by
    // a whole pass (the cursor came round past the next index), every record
    // is returned, so that nothing written is lost. Worker only; instantiated
    // for SpatialScanData and CombinedScanData.
    template <typename Data>
    std::vector<typename Data::Record> ReadNewRecords(const Data& data, bool fromStart);
    // Index the last read began at; -1 before the first.
    std::int64_t FoldStart() const noexcept { return foldStart_; }

    // Points the cache at a table and an axis, unless it serves that table
    // and was aimed since the last ForgetCacheAim: the first fold after a
    // rebuild picks the axis and later folds keep the curves, so each cell is
    // interpolated once between rebuilds. Worker only.
    void AimCache(const CompensationTable* table, double start, double step, std::uint64_t count);
    void ForgetCacheAim() noexcept { cacheAimed_ = false; }

    CompensationCache cache_; // worker only

    mutable std::mutex settingsMutex_;
    CommonSettings common_; // guarded by settingsMutex_

private:
    struct Worker;

    void OnGeneralChanged(const IGeneralDataViewOptions& group);
    // The worker's loop: one run per wake-up with requests pending, until
    // its stop is requested.
    void WorkerMain(std::stop_token stop);
    // The worker's last catch: the loop ended by a failure.
    void OnWorkerFailure(const std::exception* error) noexcept;
    // However the loop ended, nobody may keep waiting for a run.
    void ReleaseWaiters() noexcept;
    // DataChanged signals of the followed data so far.
    std::uint64_t DataChanges() const noexcept;

    std::string threadName_;
    const ICompensationSource& compensation_;
    std::shared_ptr<Worker> worker_; // shared with the scan data's slot

    boost::signals2::scoped_connection dataConnection_;
    boost::signals2::scoped_connection generalConnection_;

    // Incremental reading (worker only).
    std::int64_t foldStart_ = -1;
    std::int64_t nextIndex_ = 0;
    std::uint64_t changesSeen_ = 0; // data changes the folded records account for
    bool cacheAimed_ = false;

    // Last: StopWorker ends it before the destructors start, and were it
    // still running, it would be joined before the members it uses go.
    WorkerThread thread_;
};

// The last result a processor published: immutable, shared, replaced under a
// reader/writer lock so that readers never wait for a run.
template <typename Data>
class PublishedResult final {
public:
    std::shared_ptr<const Data> Get() const
    {
        std::shared_lock lock(mutex_);
        return result_;
    }

    void Publish(std::shared_ptr<const Data> result)
    {
        std::unique_lock lock(mutex_);
        result_.swap(result);
        // The old result (in result) is released outside the lock.
        lock.unlock();
    }

private:
    mutable std::shared_mutex mutex_;
    std::shared_ptr<const Data> result_;
};

template <typename Data>
std::shared_ptr<const Data> ScanProcessor::AwaitResult(const PublishedResult<Data>& result)
{
    AwaitRun(std::nullopt);
    return result.Get();
}

template <typename Data>
std::optional<std::shared_ptr<const Data>> ScanProcessor::AwaitResult(const PublishedResult<Data>& result,
                                                                      std::chrono::nanoseconds timeout)
{
    if (!AwaitRun(timeout))
        return std::nullopt;
    return result.Get();
}

template <typename Data>
void ScanProcessor::PublishResult(PublishedResult<Data>& result,
                                  std::type_identity_t<std::shared_ptr<const Data>> data)
{
    result.Publish(std::move(data));
    (*this)();
}

template <typename Group, typename Signal, typename OnChanged>
void ScanProcessor::FollowGroup(DataViewOptions* options, Signal Group::*changed,
                                boost::signals2::scoped_connection& connection, OnChanged onChanged)
{
    auto* group = dynamic_cast<Group*>(options);
    if (!group) {
        connection.disconnect();
        return;
    }
    onChanged(*group);
    connection = (group->*changed).connect([group, onChanged] { onChanged(*group); });
}

template <typename T>
void ScanProcessor::ChangeSetting(T& setting, const T& value, bool& flag)
{
    if (value == setting)
        return;
    setting = value;
    flag = true;
    RequestUpdate();
}

} // namespace qel
