#pragma once

#include "SDX/Device/Analyzer/SignalHound/BBApi.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBBParameters.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// A failing status of the BB60 library.
class BBError final : public std::exception {
public:
    // The text is taken from the process's library now (it may be gone by
    // the time the error is shown).
    explicit BBError(int status);

    int GetStatus() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int status_;
    std::string text_;
};

// What InitAnalyzer configures for one set of parameters: the centre of the
// range, a span of at least one resolution bandwidth (the library refuses a
// narrower one), the reference level and both bandwidths.
struct BBSweepPlan {
    double Center = 0.0;
    double Span = 0.0;
    double ReferenceLevel = 0.0;
    double ResolutionBandwidth = 0.0;
    double VideoBandwidth = 0.0;
};
BBSweepPlan PlanBBSweep(const SignalHoundBBParameters& parameters);

struct BBFamily {
    using Api = bb::Api;
    using Parameters = SignalHoundBBParameters;
    using StatusError = BBError;
    static constexpr int kMaxDevices = bb::kMaxDevices;
    static constexpr int kUnfilledSerial = 0;
    static constexpr int kStatusNoError = bb::kStatusNoError;
    static constexpr int kStatusDeviceNotFound = bb::kStatusDeviceNotFound;
    static constexpr const char* kModel = "BB60";
    static constexpr const char* kNotInstalled = "The BB60 library is not installed.";
    static constexpr const char* kWarningPrefix = "BB60 API: ";
    static constexpr const char* kCloseFailedPrefix = "Closing the BB60 failed: ";
    static constexpr const char* kNotOpen = "The BB60 is not open. Check that it is plugged in.";
    static constexpr const char* kNotSetUp = "The BB60 has not been set up for a sweep.";
    static const Api* ProcessApi() { return bb::ProcessApi(); }
};

// A Signal Hound BB60 (A, C or D) spectrum analyzer through the BB60 library,
// called synchronously on the caller's thread. One sweep per measurement with
// automatic gain and attenuation and min/max detection in dBm.
//
// Without the library (see bb::ProcessApi) Enumerate lists nothing and Open
// finds no unit. The driver has no lock of its own: its callers hold the
// device's usage lock; only the serial-number list, which drivers of several
// units read at once, is serialised by a process-wide mutex.
class SignalHoundBB final : public SignalHoundAnalyzer<BBFamily> {
public:
    // `serial` -1 means the first unit the library finds. `sysRoot` is where
    // the USB hub of the internal analyzer is looked for (tests pass a fixture).
    explicit SignalHoundBB(int serial, std::string sysRoot = "/sys");
    // Closes the unit when it is still open.
    ~SignalHoundBB() override;

    void Close() override;
    void QueryInfo() override;

    // Throws qel::Error when no parameters were applied.
    void InitAnalyzer() override;
    // Throws std::runtime_error on a unit that is not open or not set up.
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    AnalyzerFamily GetAnalyzerFamily() const noexcept override { return AnalyzerFamily::SignalHoundBB; }

    int GetSerialNumber() const noexcept { return serialNumber_; }

private:
    // An uncalibrated unit opens with a warning.
    bool TakeOpenStatus(int status) override;

    std::vector<float> trace_;
    std::string sysRoot_;
};

} // namespace qel
