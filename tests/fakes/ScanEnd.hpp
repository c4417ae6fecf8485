#pragma once

// A scan of registered devices run to its end as the scheduler runs it (lock
// the devices, step until the task ends, finish and release), and the check
// that a device which failed told the user why once: the cause's words
// appear once and the text carries one code.

#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "common/ErrorCodes.hpp"
#include "fakes/ScriptedDevices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace sondrake::test {

struct ScanEnd {
    std::string text;     // what the task ended with; empty when it completed
    double seconds = 0.0; // from the lock of the devices to the end
    std::size_t measured = 0;
};

inline ScanEnd RunScanToItsEnd(const qel::LegacyDevice& scanner, const qel::LegacyDevice& analyzer,
                               const qel::ScannerParameters* grid, const qel::AnalyzerParameters* sweep,
                               int turnLimit = 1000)
{
    using namespace std::chrono_literals;
    qel::GenericScanArguments arguments;
    arguments.ScannerName = qel::MakeDeviceKey(scanner);
    arguments.AnalyzerName = qel::MakeDeviceKey(analyzer);
    arguments.ScannerParameters = grid;
    arguments.AnalyzerParameters = sweep;
    auto data = std::make_shared<RecordingScanData>();
    ScanEnd end;
    qel::GenericScanTask task(data, nullptr, arguments);
    task.SetRetryDelay(0ms);
    const auto start = std::chrono::steady_clock::now();
    try {
        EXPECT_TRUE(task.LockResources()) << "the devices are held";
        for (int turn = 0; task.Step(); ++turn)
            if (turn >= turnLimit) {
                ADD_FAILURE() << "the scan did not end within " << turnLimit << " turns";
                break;
            }
    } catch (const std::exception& error) {
        end.text = error.what();
    }
    end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    task.Finish(end.text.empty());
    task.ReleaseResources();
    end.measured = data->Measurements().size();
    return end;
}

// Both devices registered while they work, then `fail` breaks one, the
// scan runs to its end, and both are let go of.
inline ScanEnd ScanAfterFailure(const std::shared_ptr<qel::LegacyDevice>& scanner,
                                const std::shared_ptr<qel::LegacyDevice>& analyzer,
                                const qel::ScannerParameters* grid, const std::function<void()>& fail)
{
    EXPECT_TRUE(qel::RegisterDevice(scanner));
    EXPECT_TRUE(qel::RegisterDevice(analyzer));
    fail();
    ScanEnd end = RunScanToItsEnd(*scanner, *analyzer, grid, nullptr);
    qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
    qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
    return end;
}

// The scan ended naming `cause` once, with one code (none for a driver's
// own exception type that carries no line) and nothing measured.
inline void ExpectToldOnce(const ScanEnd& end, std::string_view cause, int codes = 1)
{
    EXPECT_FALSE(end.text.empty()) << "the scan completed";
    const std::size_t at = end.text.find(cause);
    EXPECT_NE(at, std::string::npos) << end.text;
    if (at != std::string::npos) {
        EXPECT_EQ(end.text.find(cause, at + 1), std::string::npos) << "told twice: " << end.text;
    }
    EXPECT_EQ(CountErrorCodes(end.text), codes) << end.text;
    EXPECT_EQ(end.measured, 0u);
}

} // namespace sondrake::test
