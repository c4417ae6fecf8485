// Both Signal Hound families inside a scan: a unit unplugged mid-scan must
// end the scan with the driver's own words and leave exactly the sweeps
// measured before, never file a sweep the unit did not take.

#include "SDX/App/Task/GenericScanTask.hpp"
#include "SDX/Base/Error.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"

#include "fakes/ScanEnd.hpp"
#include "fakes/ScriptedDevices.hpp"
#include "fakes/signalhound/FakeSignalHound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sondrake::test::RecordingScanData;
using sondrake::test::ScriptedScanner;

// The task's message when it gives up on the analyzer. It ends in a newline, and the driver's own
// error follows right after it.
const std::string kGaveUp =
    "The analyzer is no longer connected or has stopped taking measurements. Check your analyzer connection.\n";

class SignalHoundScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipped without the fake libraries, like the driver tests.
        if (std::getenv("SONDRAKE_NO_VENDOR_LIBRARIES") != nullptr)
            GTEST_SKIP() << "run without the fake libraries";
        // The log is started for each test and closed in TearDown, so scan messages have somewhere
        // to go.
        qel::ApplicationServices::StartLog();
    }
    void TearDown() override { qel::CloseLog(); }
};

TEST_F(SignalHoundScanTest, SweepOnAClosedOrUnsetUnitIsRefused)
{
    sondrake::test::FakeBB bb;
    sondrake::test::FakeSA sa;
    bb.AddUnit(1200, 2);
    sa.AddUnit(16001, 1);
    const qel::SignalHoundBBParameters bbParameters;
    const qel::SignalHoundSAParameters saParameters;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<qel::Analyzer>()> make;
        std::string text;
    };
    // Opens the driver and gives it settings without running set-up.
    const auto open = [](std::unique_ptr<qel::Analyzer> driver, const qel::AnalyzerParameters& parameters) {
        EXPECT_TRUE(driver->Open());
        driver->SetAnalyzerParameters(&parameters);
        return driver;
    };
    // Each case builds a driver in one state and names the exact error text a sweep must raise.
    // Close counts as not open, even after a good sweep. Reopening after Close counts as not set
    // up, so the earlier set-up does not survive Close.
    const std::vector<Case> cases{
        {"BB60 never opened", [] { return std::make_unique<qel::SignalHoundBB>(1200); }, qel::BBFamily::kNotOpen},
        {"BB60 opened, not set up", [&] { return open(std::make_unique<qel::SignalHoundBB>(1200), bbParameters); },
         qel::BBFamily::kNotSetUp},
        {"BB60 closed after its set-up",
         [&] {
             auto driver = open(std::make_unique<qel::SignalHoundBB>(1200), bbParameters);
             driver->InitAnalyzer();
             EXPECT_FALSE(driver->GetMeasurement().empty());
             driver->Close();
             return driver;
         },
         qel::BBFamily::kNotOpen},
        {"BB60 reopened without a new set-up",
         [&] {
             auto driver = open(std::make_unique<qel::SignalHoundBB>(1200), bbParameters);
             driver->InitAnalyzer();
             driver->Close();
             EXPECT_TRUE(driver->Open());
             return driver;
         },
         qel::BBFamily::kNotSetUp},
        {"SA never opened", [] { return std::make_unique<qel::SignalHoundSA>(16001); }, qel::SAFamily::kNotOpen},
        {"SA opened, not set up", [&] { return open(std::make_unique<qel::SignalHoundSA>(16001), saParameters); },
         qel::SAFamily::kNotSetUp},
        {"SA closed after its set-up",
         [&] {
             auto driver = open(std::make_unique<qel::SignalHoundSA>(16001), saParameters);
             driver->InitAnalyzer();
             EXPECT_FALSE(driver->GetMeasurement().empty());
             driver->Close();
             return driver;
         },
         qel::SAFamily::kNotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto driver = c.make();
        try {
            driver->GetMeasurement();
            ADD_FAILURE() << "a sweep came back";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.text);
        }
        // Closes every driver before the next case, including ones that were never opened, so the
        // fakes have no open handles left.
        driver->Close();
    }
}

TEST_F(SignalHoundScanTest, UnitUnpluggedMidScanEndsTheScanWithTheDriversMessage)
{
    std::optional<sondrake::test::FakeBB> bb;
    std::optional<sondrake::test::FakeSA> sa;
    // Both fakes are created before the drivers, and the cases refer to them through *bb and *sa.
    bb.emplace();
    sa.emplace();
    const qel::SignalHoundBBParameters bbParameters;
    const qel::SignalHoundSAParameters saParameters;
    struct Case {
        const char* name;
        sondrake::test::FakeSignalHound& fake;
        int serial;
        std::function<std::shared_ptr<qel::Analyzer>()> make;
        const qel::AnalyzerParameters& parameters;
        std::string lastWords;
    };
    const std::vector<Case> cases{
        {"BB60", *bb, 1200, [] { return std::make_shared<qel::SignalHoundBB>(1200); }, bbParameters,
         "The BB60 with serial number 1200 was not found. Check that it is plugged in."},
        {"SA124", *sa, 16001, [] { return std::make_shared<qel::SignalHoundSA>(16001); }, saParameters,
         "The SA44/SA124 with serial number 16001 was not found. Check that it is plugged in."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fake.AddUnit(c.serial, 2);
        // Each unit answers two sweeps, then vanishes.
        c.fake.UnplugAfterFetches(c.serial, 2);
        auto scanner = std::make_shared<ScriptedScanner>(std::string("sh-scan-") + c.name, 5);
        auto analyzer = c.make();
        // The scan task finds both devices by key in the registry, so both must be registered
        // before the task is built.
        ASSERT_TRUE(qel::RegisterDevice(scanner));
        ASSERT_TRUE(qel::RegisterDevice(analyzer));
        qel::GenericScanArguments arguments;
        arguments.ScannerName = qel::MakeDeviceKey(*scanner);
        arguments.AnalyzerName = qel::MakeDeviceKey(*analyzer);
        arguments.AnalyzerParameters = &c.parameters;
        auto data = std::make_shared<RecordingScanData>();
        {
            qel::GenericScanTask task(data, nullptr, arguments);
            // A zero retry delay lets the retries run back to back.
            task.SetRetryDelay(0ms);
            ASSERT_TRUE(task.LockResources());
            int turns = 0;
            std::string error;
            try {
                // The 100-turn cap stops a scan that never fails from looping forever. Reaching
                // the line after the loop means no error was thrown.
                while (task.Step() && turns < 100)
                    ++turns;
                ADD_FAILURE() << "the scan ended without an error";
            } catch (const std::exception& e) {
                error = e.what();
            }
            // The last retry's reopen says why the unit is gone.
            ASSERT_TRUE(error.starts_with(kGaveUp)) << error;
            // After the give-up prefix comes the driver's message, carrying exactly one error
            // code. ErrorMessage yields its text, which must be the not-found message from the
            // reopen.
            EXPECT_EQ(qel::ErrorMessage(error.substr(kGaveUp.size())), c.lastWords);
            EXPECT_EQ(sondrake::test::CountErrorCodes(error), 1) << error;
            // Two good sweeps, the failing one, then the retries the task
            // allows: the unit's absence costs a bounded number of turns.
            EXPECT_EQ(turns, 2 + qel::GenericScanTask::kMeasurementRetries);
            // Finishes and releases the task before the scope ends, so the analyzer is closed
            // before the handle count is checked.
            task.Finish(false);
            task.ReleaseResources();
        }
        const auto measurements = data->Measurements();
        // Only the two sweeps taken before the unplug are filed, each at its own position, and
        // each with amplitudes.
        ASSERT_EQ(measurements.size(), 2u);
        for (std::size_t i = 0; i < measurements.size(); ++i) {
            EXPECT_FLOAT_EQ(measurements[i].Position.x(), 0.0075f * static_cast<float>(i + 1));
            EXPECT_FALSE(measurements[i].Amplitudes.empty());
        }
        EXPECT_EQ(c.fake.OpenHandles(), 0);
        // Unregistered so the next case can register its devices without a clash.
        qel::UnregisterDevice(qel::MakeDeviceKey(*scanner));
        qel::UnregisterDevice(qel::MakeDeviceKey(*analyzer));
    }
}

// A unit registered while it worked that does not open for the scan: not
// found (the library's answer for an unplugged unit), or a failing status.
// The scan ends at its open with the cause once: the model and serial in
// words with one code, or the library's own text.
TEST_F(SignalHoundScanTest, AUnitThatDoesNotOpenEndsTheScanSayingWhy)
{
    sondrake::test::FakeBB bb;
    sondrake::test::FakeSA sa;
    bb.AddUnit(1200, 2);
    sa.AddUnit(16001, 1);
    struct Case {
        const char* name;
        sondrake::test::FakeSignalHound& fake;
        const char* openCall;
        int status;
        std::function<std::shared_ptr<qel::Analyzer>()> make;
        std::string cause;
        int codes;
    };
    const std::vector<Case> cases{
        {"BB60 not found", bb, "bbOpenDeviceBySerialNumber", qel::BBFamily::kStatusDeviceNotFound,
         [] { return std::make_shared<qel::SignalHoundBB>(1200); },
         "The BB60 with serial number 1200 was not found. Check that it is plugged in.", 1},
        {"BB60 failing", bb, "bbOpenDeviceBySerialNumber", -2,
         [] { return std::make_shared<qel::SignalHoundBB>(1200); }, "The device is not open", 0},
        {"SA124 not found", sa, "saOpenDeviceBySerialNumber", qel::SAFamily::kStatusDeviceNotFound,
         [] { return std::make_shared<qel::SignalHoundSA>(16001); },
         "The SA44/SA124 with serial number 16001 was not found. Check that it is plugged in.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ScanAfterFailure runs the scan, with the callback that makes the next open of the case's
        // call return the chosen status.
        const auto end =
            sondrake::test::ScanAfterFailure(std::make_shared<ScriptedScanner>(std::string("sh-open-") + c.name, 3),
                                             c.make(), nullptr, [&] { c.fake.PushStatus(c.openCall, c.status); });
        // The cause must appear once. The not-found cases carry one error code; the library's own
        // text for -2 carries none.
        sondrake::test::ExpectToldOnce(end, c.cause, c.codes);
        // No handle stays open after the failed scan.
        EXPECT_EQ(c.fake.OpenHandles(), 0);
    }
}

} // namespace
