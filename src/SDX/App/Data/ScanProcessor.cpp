#include "SDX/App/Data/ScanProcessor.hpp"

#include "App/DataView/DataViewOptions.hpp"
#include "SDX/App/Data/CombinedScanData.hpp"
#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Data/SpatialScanData.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <condition_variable>
#include <exception>
#include <utility>

namespace qel {

// The wake-up of the worker and the count of the data's changes. Shared with
// the scan data's slot: disconnecting does not wait for a slot that is
// running on the scan task's thread, so the slot must not reach into the
// processor itself.
struct ScanProcessor::Worker {
    std::mutex mutex;
    // The worker waits for pending or its stop token (whose request wakes
    // this variable, hence the _any).
    std::condition_variable_any wake;
    std::condition_variable done; // waiters for a run wait for completed
    // Set when the worker is told to stop or has ended: waiters give up.
    bool stop = false;
    bool pending = false;
    // Requests are numbered; a run serves every request made before it began.
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;
    std::atomic<std::uint64_t> dataChanges{0};

    std::uint64_t Request()
    {
        std::lock_guard lock(mutex);
        pending = true;
        wake.notify_all();
        return ++requested;
    }
};

ScanProcessor::ScanProcessor(std::string threadName, const ICompensationSource& compensation)
    : threadName_(std::move(threadName)), compensation_(compensation), worker_(std::make_shared<Worker>())
{
}

ScanProcessor::~ScanProcessor()
{
    StopWorker();
}

void ScanProcessor::StartWorker()
{
    thread_ = WorkerThread(
        threadName_, [this](std::stop_token stop) { WorkerMain(stop); },
        [this](const std::exception* error) { OnWorkerFailure(error); });
}

void ScanProcessor::StopWorker() noexcept
{
    // The request wakes the worker; the flag, the waiters for a run.
    thread_.RequestStop();
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
    }
    worker_->done.notify_all();
    thread_.Stop();
}

void ScanProcessor::WorkerMain(std::stop_token stop)
{
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, stop, [&w] { return w.pending; });
        if (stop.stop_requested())
            break;
        w.pending = false;
        const std::uint64_t ticket = w.requested;
        lock.unlock();
        try {
            Run();
        } catch (const std::exception& error) {
            // The last result stays; the next request tries again.
            LogError("{}: a run failed: {}", threadName_, error.what());
        }
        lock.lock();
        w.completed = ticket;
        w.done.notify_all();
    }
    lock.unlock();
    ReleaseWaiters();
}

void ScanProcessor::OnWorkerFailure(const std::exception* error) noexcept
{
    try {
        LogFatal(error != nullptr ? fmt::format("{} ended: {}", threadName_, error->what())
                                  : fmt::format("{} ended by an unknown failure", threadName_));
    } catch (...) {
        // The log failed in turn; the waiters must still be let go.
    }
    ReleaseWaiters();
}

void ScanProcessor::ReleaseWaiters() noexcept
{
    {
        std::lock_guard lock(worker_->mutex);
        worker_->stop = true;
    }
    worker_->done.notify_all();
}

void ScanProcessor::RequestUpdate()
{
    worker_->Request();
}

bool ScanProcessor::AwaitRun(std::optional<std::chrono::nanoseconds> timeout)
{
    Verify(!thread_.IsCurrent(), "a processor's worker cannot wait for its own run");
    Worker& w = *worker_;
    std::unique_lock lock(w.mutex);
    if (w.stop)
        return false;
    w.pending = true;
    const std::uint64_t ticket = ++w.requested;
    w.wake.notify_all();
    const auto served = [&w, ticket] { return w.completed >= ticket || w.stop; };
    if (timeout)
        w.done.wait_for(lock, *timeout, served);
    else
        w.done.wait(lock, served);
    return w.completed >= ticket;
}

std::uint64_t ScanProcessor::DataChanges() const noexcept
{
    return worker_->dataChanges.load(std::memory_order_acquire);
}

void ScanProcessor::SetScanData(std::shared_ptr<IScanData> data)
{
    dataConnection_.disconnect();
    std::lock_guard lock(settingsMutex_);
    common_.ScanData = std::move(data);
    common_.Rebuild = true;
    if (common_.ScanData) {
        // Runs under the data's exclusive lock: count and wake, nothing else.
        dataConnection_ = common_.ScanData->DataChanged.connect([worker = worker_] {
            worker->dataChanges.fetch_add(1, std::memory_order_acq_rel);
            worker->Request();
        });
    }
    RequestUpdate();
}

void ScanProcessor::SetViewOptions(std::shared_ptr<DataViewOptions> options)
{
    {
        std::lock_guard lock(settingsMutex_);
        if (options == common_.ViewOptions)
            return;
        common_.ViewOptions = options;
    }
    // The handlers take the settings mutex themselves.
    FollowGroup(options.get(), &IGeneralDataViewOptions::GeneralChanged, generalConnection_,
                [this](const IGeneralDataViewOptions& group) { OnGeneralChanged(group); });
    FollowOptions(options.get());
}

void ScanProcessor::OnGeneralChanged(const IGeneralDataViewOptions& group)
{
    std::lock_guard lock(settingsMutex_);
    bool changed = false;
    const CompensationTable* table = compensation_.FindCompensation(group.CompensationTable);
    if (table != common_.Table) {
        common_.Table = table;
        common_.Rebuild = true;
        changed = true;
    }
    if (group.ResultUnit != common_.ResultUnit) {
        common_.ResultUnit = group.ResultUnit;
        changed = true;
    }
    if (changed)
        RequestUpdate();
}

void ScanProcessor::AimCache(const CompensationTable* table, double start, double step, std::uint64_t count)
{
    if (cache_.GetTable() == table && cacheAimed_)
        return;
    cache_.SetTable(table);
    cache_.SetAxis(start, step, count);
    cacheAimed_ = true;
}

template <typename Data>
std::vector<typename Data::Record> ScanProcessor::ReadNewRecords(const Data& data, bool fromStart)
{
    constexpr std::int64_t kEvery = std::numeric_limits<std::int64_t>::max();
    constexpr int kAttempts = 4;
    for (;;) {
        std::vector<typename Data::Record> records;
        std::int64_t cursor = 0;
        std::uint64_t before = 0;
        std::uint64_t after = 0;
        // A read between two equal counts saw exactly the changes counted:
        // the data counts a change under its exclusive lock, which the read
        // excludes. Unequal counts bound it; a few tries nearly always settle.
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            before = DataChanges();
            records = fromStart ? data.GetMeasurements(0, kEvery, &cursor)
                                : data.GetMeasurements(nextIndex_, -1, &cursor);
            after = DataChanges();
            if (before == after)
                break;
        }
        // Every stored measurement moves the cursor by one, so more changes
        // than records read mean that the cursor came round a whole pass
        // since the last read: what that pass wrote lies outside the range.
        // (A peak search also counts; it only costs one read of everything.)
        if (!fromStart && after - changesSeen_ > records.size()) {
            fromStart = true;
            continue;
        }
        foldStart_ = fromStart ? 0 : nextIndex_;
        nextIndex_ = cursor;
        changesSeen_ = before;
        return records;
    }
}

template std::vector<SpatialScanData::Record> ScanProcessor::ReadNewRecords(const SpatialScanData&, bool);
template std::vector<CombinedScanData::Record> ScanProcessor::ReadNewRecords(const CombinedScanData&, bool);

} // namespace qel
