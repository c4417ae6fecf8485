#include "SDX/App/Task/GenericScanTask.hpp"

#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/DeviceRegistry.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <thread>
#include <utility>

namespace qel {

namespace {

std::int64_t SteadyNow() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits up to the limit for a device's usage lock. Polls with try_lock
// rather than try_lock_for: the timed wait goes through a clock-based
// pthread call that ThreadSanitizer does not see, which would hide every
// ordering the usage lock gives and report its unlock as foreign.
std::unique_lock<std::timed_mutex> LockWithin(std::timed_mutex& mutex, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    return lock;
}

std::shared_ptr<Analyzer> LookUpAnalyzer(const std::string& key)
{
    const auto lock = LockDevicesShared();
    return FindAnalyzer(key);
}

} // namespace

GenericScanTask::GenericScanTask(const std::shared_ptr<IScanData>& scanData,
                                 const std::shared_ptr<DataViewOptions>& options,
                                 const GenericScanArguments& arguments)
    : scannerName_(arguments.ScannerName)
    , scannerKind_(arguments.ScannerKind)
    , analyzerName_(arguments.AnalyzerName)
    , repeatMode_(arguments.RepeatMode)
    , spatialMode_(arguments.SpatialMode)
    , peakCount_(arguments.PeakCount)
    , weakScanData_(scanData)
    , options_(options)
{
    // The node's settings, read from the user's project: a missing device
    // is the user's to mend, not a broken assumption of the program.
    if (arguments.ScannerName.empty())
        throw Error(kNoScannerChosen);
    if (FindScanner(arguments.ScannerName, arguments.ScannerKind) == nullptr)
        throw Error("The scanning device is not connected");
    if (arguments.AnalyzerName.empty())
        throw Error(kNoAnalyzerChosen);
    if (LookUpAnalyzer(arguments.AnalyzerName) == nullptr)
        throw Error("The analyzer is not connected");
    // An analyzer set to a range it cannot sweep fails every sweep, and the
    // retries would end in a report of a lost connection: a range the panels
    // now refuse may still come from an older project.
    if (const AnalyzerParameters* parameters = arguments.AnalyzerParameters) {
        const auto range = CheckFrequencyRange(parameters->GetStartFrequency(), parameters->GetStopFrequency(),
                                               arguments.RangeUse);
        if (!range)
            throw Error(range.error());
    }

    if (arguments.ScannerParameters)
        scannerParameters_ = arguments.ScannerParameters->Clone();
    if (arguments.AnalyzerParameters)
        analyzerParameters_ = arguments.AnalyzerParameters->Clone();

    SetProgress(0.0f);
    if (scanData)
        scanData->SetState(ScanDataState::Scanning);
}

GenericScanTask::~GenericScanTask()
{
    Unlock();
}

void GenericScanTask::Unlock() noexcept
{
    scanData_.reset();
    if (scannerUsage_.owns_lock())
        scannerUsage_.unlock();
    if (analyzerUsage_.owns_lock())
        analyzerUsage_.unlock();
    scannerUsage_ = {};
    analyzerUsage_ = {};
    if (deviceRefreshLock_.owns_lock())
        deviceRefreshLock_.unlock();
    deviceRefreshLock_ = {};
}

bool GenericScanTask::LockResources()
{
    ClearStatus();
    Unlock();
    deviceRefreshLock_ = ApplicationServices::Get().LockDeviceRefreshShared();
    SetStatus("Waiting for devices", StatusLevel::Information);

    std::shared_ptr<Scanner> scanner = FindScanner(scannerName_, scannerKind_);
    if (!scanner)
        throw Error("Connection to the scanner has been lost.");
    std::shared_ptr<Analyzer> analyzer = LookUpAnalyzer(analyzerName_);
    if (!analyzer)
        throw Error("The analyzer is not connected");
    {
        std::lock_guard lock(devicesMutex_);
        scanner_ = scanner;
        analyzer_ = analyzer;
    }

    // Both are tried even when the first fails, as the order of the locks
    // demands; a lock that was obtained is given back below.
    scannerUsage_ = LockWithin(scanner->GetUsageLock(), kUsageLockWait);
    analyzerUsage_ = LockWithin(analyzer->GetUsageLock(), kUsageLockWait);
    scanData_ = weakScanData_.lock();
    if (!scannerUsage_.owns_lock() || !analyzerUsage_.owns_lock() || !scanData_) {
        // Devices are never driven without their locks: give back whatever
        // was obtained so that the caller may try again later.
        Unlock();
        return false;
    }

    // Open's answer is not consulted: a device that did not open throws,
    // from Open with why (our drivers) or from its later operations, and
    // that text ends the task.
    SetStatus("Connecting to scanner", StatusLevel::Information);
    scanner->Open();
    SetStatus("Connecting to analyzer", StatusLevel::Information);
    analyzer->Open();
    SetStatus("Initializing devices", StatusLevel::Information);

    if (scannerParameters_) {
        const std::unique_ptr<ScannerState> cursor = scannerParameters_->CreateState();
        scanner->SetState(cursor.get());
    }
    analyzer->SetAnalyzerParameters(analyzerParameters_.get());
    scanner->BeginScan();
    analyzer->InitAnalyzer();
    scanner->SetSpatialMode(spatialMode_);
    retrying_ = false;
    return true;
}

bool GenericScanTask::ReleaseResources()
{
    std::shared_ptr<Scanner> scanner;
    std::shared_ptr<Analyzer> analyzer;
    {
        std::lock_guard lock(devicesMutex_);
        scanner = scanner_;
        analyzer = analyzer_;
    }
    // Devices are closed only by the holder of their usage lock; Unlock
    // runs even when a Close throws.
    struct UnlockOnExit {
        GenericScanTask& task;
        ~UnlockOnExit() { task.Unlock(); }
    } unlockOnExit{*this};
    if (analyzer && analyzerUsage_.owns_lock())
        analyzer->Close();
    if (scanner && scannerUsage_.owns_lock())
        scanner->Close();
    return true;
}

void GenericScanTask::CopyScannerProgress()
{
    float progress = 0.0f;
    if (scanner_->GetProgress(progress))
        SetProgress(progress);
}

void GenericScanTask::FileMeasurement(const Vector<float, 3>& position, std::pair<Frequency, Frequency> range,
                                      std::vector<DecibelMilliwatts>&& levels)
{
    const double start = range.first.Hertz();
    const double stop = range.second.Hertz();
    FullScanMeasurement measurement;
    measurement.Position = position;
    measurement.Time = SteadyNow();
    measurement.StartFrequency = start;
    measurement.PointCount = levels.size();
    measurement.FrequencyStep = levels.size() >= 2 ? (stop - start) / static_cast<double>(levels.size() - 1)
                                                   : stop - start;
    measurement.Amplitudes = std::move(levels);
    scanData_->AddMeasurement(std::move(measurement), repeatMode_);
    CopyScannerProgress();
    ClearStatus();
}

namespace {

std::vector<DecibelMilliwatts> TakeSweep(Analyzer& analyzer)
{
    std::vector<DecibelMilliwatts> levels = analyzer.GetMeasurement();
    if (levels.empty())
        throw std::runtime_error("The analyzer answered a sweep without any levels.");
    return levels;
}

} // namespace

bool GenericScanTask::Step()
{
    Verify(scanData_ && scannerUsage_.owns_lock() && analyzerUsage_.owns_lock(),
           "A scan step needs the task's devices and data");
    if (retrying_) {
        RetryMeasurement();
        return true;
    }

    switch (scanner_->NextScanPosition()) {
    case ScanStatus::Finished:
        ClearStatus();
        if (!IsRepeating()) {
            scanData_->SetState(ScanDataState::Complete);
            return false;
        }
        if (ScannerState* state = scanner_->GetState())
            state->Reset();
        scanData_->MarkReset();
        CopyScannerProgress();
        return true;
    case ScanStatus::Measure: {
        const Vector<float, 3> position = scanner_->GetPosition();
        const auto range = analyzer_->GetFrequencyRange();
        std::vector<DecibelMilliwatts> levels;
        try {
            levels = TakeSweep(*analyzer_);
        } catch (const std::exception& e) {
            retrying_ = true;
            retriesLeft_ = kMeasurementRetries;
            lastFailure_ = e.what();
            LogError("Measure failed ({} remaining): {}", retriesLeft_ - 1, e.what());
            SetStatus("Retrying measurement", StatusLevel::Warning);
            return true;
        }
        FileMeasurement(position, range, std::move(levels));
        return true;
    }
    case ScanStatus::Skipped:
    default:
        return true;
    }
}

void GenericScanTask::RetryMeasurement()
{
    if (--retriesLeft_ <= 0)
        throw std::runtime_error(fmt::format("The analyzer is no longer connected or has stopped taking "
                                             "measurements. Check your analyzer connection.\n{}",
                                             lastFailure_));
    const Vector<float, 3> position = scanner_->GetPosition();
    std::pair<Frequency, Frequency> range;
    std::vector<DecibelMilliwatts> levels;
    try {
        if (analyzer_ && analyzerUsage_.owns_lock()) {
            analyzer_->Close();
            if (analyzer_->Open())
                analyzer_->InitAnalyzer();
        }
        std::this_thread::sleep_for(retryDelay_);
        range = analyzer_->GetFrequencyRange();
        levels = TakeSweep(*analyzer_);
    } catch (const std::exception& e) {
        lastFailure_ = e.what();
        LogError("Retry failed ({} remaining): {}", retriesLeft_ - 1, e.what());
        SetStatus(fmt::format("Retrying connection ({})", retriesLeft_ - 1), StatusLevel::Error);
        return;
    }
    FileMeasurement(position, range, std::move(levels));
    retrying_ = false;
}

void GenericScanTask::SaveScannerState()
{
    if (!scanner_)
        return;
    const ScannerState* state = scanner_->GetState();
    savedScannerState_ = state ? state->Clone() : nullptr;
}

void GenericScanTask::RestoreScannerState()
{
    if (!scanner_)
        return;
    scanner_->SetState(savedScannerState_.get());
    savedScannerState_.reset();
}

void GenericScanTask::Finish(bool)
{
    // Only the holder of a device's usage lock drives it: a task that was
    // cancelled while waiting in the queue holds no device.
    if (scanner_ && scannerUsage_.owns_lock() && scanner_->IsConnected())
        scanner_->EndScan();
    if (analyzer_ && analyzerUsage_.owns_lock() && analyzer_->IsConnected())
        analyzer_->ResetAnalyzer();

    const std::shared_ptr<IScanData> data = weakScanData_.lock();
    if (!data)
        return;
    if (auto* spectral = dynamic_cast<ISpectralScanData*>(data.get()))
        spectral->FindPeaks(static_cast<int>(peakCount_));
    data->SetState(data->IsEmpty() ? ScanDataState::None : ScanDataState::Complete);
}

std::vector<std::shared_ptr<LegacyDevice>> GenericScanTask::GetDevices() const
{
    std::lock_guard lock(devicesMutex_);
    if (!scanner_ || !analyzer_)
        return {};
    return {scanner_, analyzer_};
}

std::vector<std::shared_ptr<IScanData>> GenericScanTask::GetScanData() const
{
    if (auto data = weakScanData_.lock())
        return {std::move(data)};
    return {};
}

} // namespace qel
