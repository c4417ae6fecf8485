#pragma once

#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Task/Task.hpp"
#include "SDX/Device/Analyzer/FrequencyRange.hpp"
#include "SDX/Device/ScannerKind.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Analyzer;
class AnalyzerParameters;
class DataViewOptions;
class Scanner;
class ScannerParameters;
class ScannerState;

// What a task node hands the scan task. The task copies the keys and clones
// the parameter objects, so the node may change or drop them afterwards.
struct GenericScanArguments {
    std::string ScannerName; // registry key (or camera key for live tracking)
    qel::ScannerKind ScannerKind = qel::ScannerKind::Device;
    const qel::ScannerParameters* ScannerParameters = nullptr; // may be null
    std::string AnalyzerName; // registry key
    const qel::AnalyzerParameters* AnalyzerParameters = nullptr; // may be null
    RepeatingBehavior RepeatMode = RepeatingBehavior::Overwrite;
    bool SpatialMode = true; // false for spectral scans
    // Which ranges the scan can run over: one frequency only for a heat map.
    FrequencyRangeUse RangeUse = FrequencyRangeUse::Sweep;
    std::uint32_t PeakCount = 0; // peaks marked in spectral data at the end
};

// What a run of a node whose settings name no scanner or no analyzer says.
// It is the user's set-up, not a fault of the program: no assertion report.
inline constexpr std::string_view kNoScannerChosen =
    "No scanner is chosen for this node: choose one on the Probes tab.";
inline constexpr std::string_view kNoAnalyzerChosen =
    "No analyzer is chosen for this node: choose one on the Analyzer tab.";

// The scan: drives one positioner and one spectrum analyzer position by
// position and files every sweep into one scan-data object.
//
// Lock order (fixed for the whole system): the application's device lock
// (shared) before any device's usage lock, the scanner's before the
// analyzer's, and a usage lock before the device registry's lock. The task
// holds all three from LockResources to ReleaseResources and drives the
// devices only in between; LockResources that answers false holds nothing.
//
// The scan data and the view options are held weakly while the task waits
// in the queue; the data is held strongly only while the devices are.
class GenericScanTask final : public Task {
public:
    // Checks that both devices are chosen (kNoScannerChosen,
    // kNoAnalyzerChosen) and registered and that the analyzer parameters
    // hold a range the scan can run over (qel::Error with the text of the
    // first failure, nothing logged; the devices are not touched),
    // copies the arguments and marks the scan data as scanning.
    GenericScanTask(const std::shared_ptr<IScanData>& scanData, const std::shared_ptr<DataViewOptions>& options,
                    const GenericScanArguments& arguments);
    ~GenericScanTask() override;

    bool LockResources() override;
    bool ReleaseResources() override;
    bool Step() override;
    void SaveScannerState() override;
    void RestoreScannerState() override;
    void Finish(bool cancelled) override;
    std::vector<std::shared_ptr<LegacyDevice>> GetDevices() const override;
    std::vector<std::shared_ptr<IScanData>> GetScanData() const override;

    qel::ScannerKind GetScannerKind() const noexcept { return scannerKind_; }
    std::weak_ptr<DataViewOptions> GetDataViewOptions() const { return options_; }

    // Failed sweeps are retried this many turns in all (the last one gives
    // up with the analyzer's last error), each after the delay; tests
    // shorten the delay. A sweep without a single level counts as failed:
    // an analyzer that lost its unit may answer one, and filing it would
    // mark an unmeasured point as measured.
    static constexpr int kMeasurementRetries = 20;
    void SetRetryDelay(std::chrono::milliseconds delay) noexcept { retryDelay_ = delay; }
    // How long LockResources waits for each device's usage lock.
    static constexpr std::chrono::milliseconds kUsageLockWait{500};

private:
    // Files one sweep: the measurement record, the progress, a clear status.
    void FileMeasurement(const Vector<float, 3>& position, std::pair<Frequency, Frequency> range,
                         std::vector<DecibelMilliwatts>&& levels);
    void RetryMeasurement();
    void CopyScannerProgress();
    // Drops everything LockResources obtained.
    void Unlock() noexcept;

    std::string scannerName_;
    qel::ScannerKind scannerKind_;
    std::string analyzerName_;
    std::unique_ptr<qel::ScannerParameters> scannerParameters_;
    std::unique_ptr<qel::AnalyzerParameters> analyzerParameters_;
    RepeatingBehavior repeatMode_;
    bool spatialMode_;
    std::uint32_t peakCount_;

    std::weak_ptr<IScanData> weakScanData_;
    std::weak_ptr<DataViewOptions> options_;

    // Written on the task's thread only; GetDevices reads them from other
    // threads, so they are swapped under this mutex.
    mutable std::mutex devicesMutex_;
    std::shared_ptr<Scanner> scanner_;
    std::shared_ptr<Analyzer> analyzer_;

    std::shared_lock<std::shared_mutex> deviceRefreshLock_;
    std::shared_ptr<IScanData> scanData_;
    std::unique_lock<std::timed_mutex> scannerUsage_;
    std::unique_lock<std::timed_mutex> analyzerUsage_;
    std::unique_ptr<ScannerState> savedScannerState_;

    bool retrying_ = false;
    int retriesLeft_ = 0;
    std::string lastFailure_; // what the last failed sweep said
    std::chrono::milliseconds retryDelay_{200};
};

} // namespace qel
