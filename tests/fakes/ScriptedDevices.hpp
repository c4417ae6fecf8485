/*
 * Supplies devices, scan data and log readers for tests of the scan task. ScriptedScanner and
 * ScriptedAnalyzer take their call list from CallRecorder, and a test steers them through public
 * knobs (onNext, skipEvery, failures, refusedOpens, emptySweeps, points) before or during a scan,
 * then reads Calls or Count. RegisteredDevices puts one of each into the device registry for its
 * lifetime and starts their call lists empty. RecordingScanData keeps what the task stores.
 * ReadLogLines, LogHas and WithoutLine let a test compare what reached the log file or an error
 * text.
 */
#pragma once

#include "SDX/App/Data/ScanData.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "SDX/Filesystem/KnownFolders.hpp"
#include "common/Polling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Role fakes for the scan task and the scheduler: a positioner that visits a
// scripted number of positions along x and an analyzer whose sweeps can be
// made to fail. Both record what they are asked, under a mutex, because the
// task drives them on its own thread.
namespace sondrake::test {

// The calls a fake was asked, in order; any thread may record.
class CallRecorder {
public:
    // Returns a copy taken under the lock, so the caller can walk it while the task's thread keeps
    // recording.
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(callsMutex_);
        return calls_;
    }
    // Counts exact matches on a snapshot, so "Open" recorded twice gives 2.
    int Count(const std::string& call) const
    {
        const auto calls = Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    void ClearCalls()
    {
        std::lock_guard lock(callsMutex_);
        calls_.clear();
    }

protected:
    // Protected, so only the fakes themselves add calls; each is stored as its own string.
    void Record(const char* call)
    {
        std::lock_guard lock(callsMutex_);
        calls_.emplace_back(call);
    }

private:
    // Mutable so that the const Calls can still lock it.
    mutable std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

class ScriptedScanner final : public qel::Scanner, public qel::OpensWithReason, public CallRecorder {
public:
    // The serial is held back and copied into serial_ only when QueryInfo runs.
    explicit ScriptedScanner(std::string serial, int positions = 3) : positions_(positions)
    {
        serialToReport_ = std::move(serial);
    }

    // The comma operator records "Open" and then returns a default OpenResult, so opening this
    // scanner never fails.
    qel::OpenResult TryOpen() override { return Record("Open"), qel::OpenResult(); }
    void Close() override { Record("Close"); }
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = "Scripted scanner";
        manufacturer_ = "Test";
        serial_ = serialToReport_;
    }
    void BeginScan() override { Record("BeginScan"); }
    void EndScan() override { Record("EndScan"); }
    // onNext runs before the lock is taken, so the callback may call GetPosition or Restart
    // without waiting on the mutex this method holds.
    qel::ScanStatus NextScanPosition() override
    {
        if (onNext)
            onNext();
        std::lock_guard lock(mutex_);
        // turns_ advances only while skipEvery is positive; with skipEvery 3, calls 3, 6 and 9
        // return Skipped without moving index_, and a skip takes priority over Finished.
        if (skipEvery > 0 && (++turns_ % skipEvery) == 0)
            return qel::ScanStatus::Skipped;
        // With 3 positions the calls give Measure, Measure, Measure, then Finished once index_
        // reaches 3, and Finished on every later call.
        if (index_ >= positions_)
            return qel::ScanStatus::Finished;
        ++index_;
        return qel::ScanStatus::Measure;
    }
    qel::Vector<float, 3> GetPosition() override
    {
        std::lock_guard lock(mutex_);
        // x grows by 0.0075 per visited position; after the second Measure, index_ is 2 and x is
        // 0.015.
        return {{0.0075f * static_cast<float>(index_), 0.0f, 0.0f}};
    }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    // Ignores the given state and rewinds to the first position, like Restart, but also records
    // the call.
    void SetState(const qel::ScannerState*) override
    {
        Record("SetState");
        std::lock_guard lock(mutex_);
        index_ = 0;
    }
    bool GetProgress(float& progress) override
    {
        std::lock_guard lock(mutex_);
        // One of three positions visited gives about 0.333; zero positions report 1.0 rather than
        // dividing by zero.
        progress = positions_ == 0 ? 1.0f : static_cast<float>(index_) / static_cast<float>(positions_);
        return true;
    }
    // Restarts the visit (a repeating scan's new pass).
    void Restart()
    {
        std::lock_guard lock(mutex_);
        index_ = 0;
    }

    // Called at the start of every NextScanPosition (on the task's thread).
    std::function<void()> onNext;
    // 0 turns skipping off; turns_ is never rewound by Restart or SetState, so the skip rhythm
    // carries across passes.
    int skipEvery = 0;

private:
    mutable std::mutex mutex_;
    std::string serialToReport_;
    int positions_;
    int index_ = 0;
    int turns_ = 0;
};

class ScriptedAnalyzer final : public qel::Analyzer, public qel::OpensWithReason, public CallRecorder {
public:
    explicit ScriptedAnalyzer(std::string serial) { serialToReport_ = std::move(serial); }

    // Each refused open uses up one from refusedOpens, so with 2 the first two opens fail and the
    // third succeeds.
    qel::OpenResult TryOpen() override
    {
        Record("Open");
        if (refusedOpens.load() > 0) {
            --refusedOpens;
            return qel::NotOpened("the analyzer was unplugged");
        }
        return {};
    }
    void Close() override { Record("Close"); }
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = "Scripted analyzer";
        manufacturer_ = "Test";
        serial_ = serialToReport_;
    }
    void InitAnalyzer() override { Record("InitAnalyzer"); }
    void ResetAnalyzer() override { Record("ResetAnalyzer"); }
    // The span is 1e3 per gap between points: with 5 points the range is 1e6 to 1e6 + 4e3; 1 or
    // fewer points still give one gap.
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override
    {
        return {qel::Frequency(1e6), qel::Frequency(1e6 + 1e3 * static_cast<double>(points.load() > 1 ? points.load() - 1 : 1))};
    }
    // failures are checked before emptySweeps, so when both are set the sweep throws and the empty
    // count is left untouched; otherwise the levels are -70, -69, and so on, one per point.
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override
    {
        Record("GetMeasurement");
        if (failures.load() > 0) {
            --failures;
            throw std::runtime_error("sweep lost");
        }
        std::vector<qel::DecibelMilliwatts> levels;
        if (emptySweeps.load() > 0) {
            --emptySweeps;
            return levels;
        }
        for (int i = 0; i < points.load(); ++i)
            levels.emplace_back(-70.0f + static_cast<float>(i));
        return levels;
    }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override { Record("SetAnalyzerParameters"); }

    std::atomic<int> failures{0};     // the next sweeps that throw
    std::atomic<int> refusedOpens{0}; // the next opens that fail, saying why
    std::atomic<int> emptySweeps{0};  // the next sweeps that come back without levels
    // Sets both the number of levels per sweep and the width of GetFrequencyRange; 0 or less gives
    // empty sweeps without using up emptySweeps.
    std::atomic<int> points{5};

private:
    std::string serialToReport_;
};

// Scan data that keeps every measurement it is given.
class RecordingScanData final : public qel::IScanData {
public:
    const std::string& GetTypeTag() const override
    {
        static const std::string tag = "TestRecordingSD";
        return tag;
    }
    using qel::IScanData::AddMeasurement;
    // Measurements and behaviors are pushed together, so index i of each belongs to the same call;
    // DataChanged runs while the mutex is still held.
    void AddMeasurement(const qel::FullScanMeasurement& measurement, qel::RepeatingBehavior behavior) override
    {
        std::lock_guard lock(mutex_);
        measurements_.push_back(measurement);
        behaviors_.push_back(behavior);
        DataChanged();
    }
    // Only counts resets; the stored measurements stay, so IsEmpty stays false after a reset.
    void MarkReset() override
    {
        std::lock_guard lock(mutex_);
        ++resets_;
    }
    bool IsEmpty() const override
    {
        std::lock_guard lock(mutex_);
        return measurements_.empty();
    }
    std::vector<qel::FullScanMeasurement> Measurements() const
    {
        std::lock_guard lock(mutex_);
        return measurements_;
    }
    int Resets() const
    {
        std::lock_guard lock(mutex_);
        return resets_;
    }

protected:
    // The clone is a fresh, empty recorder rather than a copy of what was stored; the caller
    // receives ownership of the raw pointer.
    RecordingScanData* CloneRaw() const override { return new RecordingScanData(); }

private:
    mutable std::mutex mutex_;
    std::vector<qel::FullScanMeasurement> measurements_;
    std::vector<qel::RepeatingBehavior> behaviors_;
    int resets_ = 0;
};

// A scripted scanner and analyzer registered under keys of their own for
// the life of the object.
struct RegisteredDevices {
    // The "-sc" and "-an" suffixes give the two devices different serials, and a different name
    // per test keeps registrations apart.
    explicit RegisteredDevices(const std::string& name, int positions = 3)
        : scanner(std::make_shared<ScriptedScanner>(name + "-sc", positions))
        , analyzer(std::make_shared<ScriptedAnalyzer>(name + "-an"))
    {
        EXPECT_TRUE(qel::RegisterDevice(scanner));
        EXPECT_TRUE(qel::RegisterDevice(analyzer));
        // Forget the registration's probe.
        scanner->ClearCalls();
        analyzer->ClearCalls();
        scannerKey = qel::MakeDeviceKey(*scanner);
        analyzerKey = qel::MakeDeviceKey(*analyzer);
    }
    // Unregisters by the keys computed at construction.
    ~RegisteredDevices()
    {
        qel::UnregisterDevice(scannerKey);
        qel::UnregisterDevice(analyzerKey);
    }
    // Copying is deleted because each copy's destructor would unregister the same keys again.
    RegisteredDevices(const RegisteredDevices&) = delete;
    RegisteredDevices& operator=(const RegisteredDevices&) = delete;

    std::shared_ptr<ScriptedScanner> scanner;
    std::shared_ptr<ScriptedAnalyzer> analyzer;
    std::string scannerKey;
    std::string analyzerKey;
};

// The log's lines, without their time stamps.
inline std::vector<std::string> ReadLogLines()
{
    // The first 11 characters of each line are dropped; a shorter line becomes empty through the
    // std::min.
    constexpr std::size_t stamp = 11;
    const std::string text = qel::fs::ReadFile(std::string(qel::fs::GetDataDirectory()) + "/log.txt");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ending in '\n' counts as a line, so an unfinished last line is left out.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(std::min(start + stamp, end), end - std::min(start + stamp, end)));
    return lines;
}

// Matches a whole line after the stamp is removed, not a substring.
inline bool LogHas(const std::string& line)
{
    const auto lines = ReadLogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A qel::Error's text without its "(line) " prefix; other texts as they are.
inline std::string WithoutLine(std::string_view text)
{
    return std::string(qel::ErrorMessage(text));
}

} // namespace sondrake::test
