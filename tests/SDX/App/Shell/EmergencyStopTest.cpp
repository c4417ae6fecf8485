/*
 * Checks that the emergency stop reaches every registered device that offers it, that an arm which
 * throws keeps neither the others from stopping nor itself out of the report, and that a usage
 * lock held elsewhere does not delay the stop. Each test registers its devices through the
 * fixture's Connect, which keeps every device key so that TearDown can unregister them and the
 * next test starts with an empty registry. FakeArm counts its calls and then returns, throws a
 * standard exception or throws a plain int. The tests compare the result's count and failures, the
 * captured log lines and the formatted summary against that script.
 */
#include "SDX/App/Shell/EmergencyStop.hpp"

#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/Visa/LogCapture.hpp"
#include "common/TimeScale.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A positioner that registers under the identity a test gives it; an arm
// also offers the emergency stop and answers it as scripted.
enum class Answer { Stops, ThrowsError, ThrowsInt };

// Opening never fails, and the scripted name and serial appear in the inherited fields only once
// QueryInfo copies them there. Because it does not implement IEmergencyStop, it is a device that
// the stop must pass over.
class FakePositioner : public qel::OpensWithReason {
public:
    FakePositioner(std::string name, std::string serial) : reportedName_(std::move(name)), reportedSerial_(std::move(serial)) {}
    qel::OpenResult TryOpen() override { return {}; }
    void Close() override {}
    bool IsConnected() override { return true; }
    void QueryInfo() override
    {
        name_ = reportedName_;
        manufacturer_ = "Maker";
        serial_ = reportedSerial_;
    }

private:
    std::string reportedName_;
    std::string reportedSerial_;
};

class FakeArm final : public FakePositioner, public qel::IEmergencyStop {
public:
    FakeArm(std::string name, std::string serial, Answer answer)
        : FakePositioner(std::move(name), std::move(serial)), answer_(answer)
    {
    }
    void EmergencyStop() override
    {
        // The count is taken before the scripted answer, so an arm that throws still shows that it
        // was reached.
        ++stops;
        switch (answer_) {
        case Answer::ThrowsError: throw std::runtime_error("no reply from the controller");
        case Answer::ThrowsInt: throw 7;
        case Answer::Stops: break;
        }
    }
    int stops = 0;

private:
    Answer answer_;
};

class EmergencyStopTest : public ::testing::Test {
protected:
    template <typename Device, typename... Args>
    std::shared_ptr<Device> Connect(Args&&... args)
    {
        auto device = std::make_shared<Device>(std::forward<Args>(args)...);
        // The check does not stop the test, so the key is kept even when registration fails and
        // TearDown unregisters it anyway.
        EXPECT_NE(qel::RegisterDevice(device), nullptr);
        keys_.push_back(qel::MakeDeviceKey(*device));
        return device;
    }

    // Without this, devices from one test would stay registered, and the next test's
    // SendEmergencyStop would reach them and change its counts.
    void TearDown() override
    {
        for (const std::string& key : keys_)
            qel::UnregisterDevice(key);
    }

    sondrake::test::LogCapture log_;

private:
    std::vector<std::string> keys_;
};

TEST_F(EmergencyStopTest, AFailingArmDoesNotKeepTheOthersFromBeingStopped)
{
    // Key order: A1 first, so the failing arm comes before the good one.
    auto failing = Connect<FakeArm>("Arm A", "A1", Answer::ThrowsError);
    auto silent = Connect<FakeArm>("Arm B", "A2", Answer::ThrowsInt);
    auto good = Connect<FakeArm>("Arm C", "A3", Answer::Stops);
    // The table has the lowest serial but offers no stop, so it is not counted: three arms give
    // Count 3.
    auto table = Connect<FakePositioner>("Table", "A0");

    const qel::EmergencyStopResult result = qel::SendEmergencyStop();

    EXPECT_EQ(result.Count, 3);
    EXPECT_EQ(failing->stops, 1);
    EXPECT_EQ(silent->stops, 1);
    EXPECT_EQ(good->stops, 1);
    ASSERT_EQ(result.Failures.size(), 2u);
    EXPECT_EQ(result.Failures[0].Device, "Arm A");
    EXPECT_EQ(result.Failures[0].Message, "no reply from the controller");
    EXPECT_EQ(result.Failures[1].Device, "Arm B");
    // A throw that is not a standard exception is reported with this fixed text, because it
    // carries no message of its own.
    EXPECT_EQ(result.Failures[1].Message, "Unknown exception");
    // Both failures are logged before the summary line, and the summary counts the failed arms
    // among the devices the command was sent to.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "Error: Emergency stop failed on Arm A: no reply from the controller",
                                "Error: Emergency stop failed on Arm B: Unknown exception",
                                "Emergency stop command sent to 3 device(s)",
                            }));
    EXPECT_EQ(qel::FormatEmergencyStopFailures(result.Failures),
              "The emergency stop failed on:\nArm A: no reply from the controller\nArm B: Unknown exception");
}

TEST_F(EmergencyStopTest, CountsOnlyDevicesThatOfferTheStop)
{
    Connect<FakePositioner>("Table", "T1");
    const qel::EmergencyStopResult result = qel::SendEmergencyStop();
    EXPECT_EQ(result.Count, 0);
    EXPECT_TRUE(result.Failures.empty());
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Emergency stop command sent to 0 device(s)"}));
}

TEST_F(EmergencyStopTest, ReachesAnArmWhoseUsageLockAScanHolds)
{
    auto arm = Connect<FakeArm>("Arm A", "A1", Answer::Stops);
    std::promise<void> held;
    std::promise<void> release;
    // The scan thread holds the arm's usage lock from before the stop starts until release is set,
    // so the stop runs entirely while the lock is taken.
    std::thread scan([&] {
        const std::lock_guard usage(arm->GetUsageLock());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // Running the stop on a thread of its own lets the test put a bound on the wait.
    auto stop = std::async(std::launch::async, [] { return qel::SendEmergencyStop(); });
    // A stop that waited for the usage lock would still be waiting: the scan
    // keeps it until released below. The bound only keeps a failure from
    // hanging the run.
    const bool finished = stop.wait_for(sondrake::test::Scaled(std::chrono::seconds(20))) == std::future_status::ready;
    // The scan thread is released before the assert, because a failing ASSERT returns at once and
    // destroying a joinable std::thread would terminate the run.
    release.set_value();
    scan.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(stop.get().Count, 1);
    EXPECT_EQ(arm->stops, 1);
}

} // namespace
