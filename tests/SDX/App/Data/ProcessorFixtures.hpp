#pragma once

// What the processor tests share: application services with compensation
// tables loaded from a temporary working folder, bounded waits, and
// NaN-aware comparison of published series.
#include "SDX/App/Data/CorFile.hpp"
#include "SDX/App/Services/ApplicationServices.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Filesystem/Filesystem.hpp"
#include "common/TempDir.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sondrake::test {

// Every wait of a processor test is bounded by this.
inline constexpr std::chrono::seconds kProcessorWait = Scaled(std::chrono::seconds(20));

// One table of a single cell: 0 dB at 100 MHz and 20 dB at 200 MHz (10 dB at
// 150 MHz). "Ramp2" has two cells along x: cell (0, 0) as "Ramp", cell (1, 0)
// 5 dB more.
class ProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qel::ApplicationServices::StartLog();
        qel::fs::MakeDirectory(working / "calibration");
        qel::fs::WriteFile(working / "calibration/Ramp.cor",
                           CorFile(1, 1, 2).Record(100e6, {0.0f}).Record(200e6, {20.0f}).Bytes());
        qel::fs::WriteFile(working / "calibration/Ramp2.cor",
                           CorFile(2, 1, 2).Record(100e6, {0.0f, 5.0f}).Record(200e6, {20.0f, 25.0f}).Bytes());
        services.LoadCompensationTables(working.Path());
    }
    void TearDown() override { qel::CloseLog(); }

    TempDir working;
    qel::ApplicationServices services;
};

// The published result of a bounded wait; fails the test when it timed out.
template <typename Processor>
auto AwaitSpatial(Processor& processor)
{
    auto result = processor.AwaitSpatialData(kProcessorWait);
    EXPECT_TRUE(result.has_value()) << "the processor did not publish in time";
    return result.value_or(nullptr);
}

template <typename Processor>
auto AwaitSpectral(Processor& processor)
{
    auto result = processor.AwaitSpectralData(kProcessorWait);
    EXPECT_TRUE(result.has_value()) << "the processor did not publish in time";
    return result.value_or(nullptr);
}

// Equal series, NaN matching NaN.
inline ::testing::AssertionResult SameSeries(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
            return ::testing::AssertionFailure() << "index " << i << ": " << a[i] << " and " << b[i];
    }
    return ::testing::AssertionSuccess();
}

// Holds a processor's worker inside its next publication (the processor's
// signal runs on the worker) until Release, so that a test can act while a
// run is known to be in progress. Every wait is bounded.
class PublicationGate final {
public:
    explicit PublicationGate(boost::signals2::signal<void()>& processor)
        : connection_(processor.connect([this] { Hold(); }))
    {
    }
    ~PublicationGate() { Release(); }
    PublicationGate(const PublicationGate&) = delete;
    PublicationGate& operator=(const PublicationGate&) = delete;

    // True once the worker is held.
    bool WaitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kProcessorWait, [this] { return held_; });
    }

    // Lets the worker go and waits until it has left the gate; later
    // publications pass freely.
    void Release()
    {
        connection_.disconnect();
        std::unique_lock lock(mutex_);
        release_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kProcessorWait, [this] { return !inside_; });
    }

private:
    void Hold()
    {
        std::unique_lock lock(mutex_);
        held_ = true;
        inside_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, kProcessorWait, [this] { return release_; });
        inside_ = false;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool inside_ = false;
    bool release_ = false;
    boost::signals2::scoped_connection connection_;
};

inline std::vector<float> NaNs(std::size_t count)
{
    return std::vector<float>(count, std::nanf(""));
}

} // namespace sondrake::test
