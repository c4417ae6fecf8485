#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/BBApi.hpp"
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

// A Signal Hound BB60 (A, C or D) spectrum analyzer through the BB60 library,
// called synchronously on the caller's thread. One sweep per measurement with
// automatic gain and attenuation and min/max detection in dBm.
//
// Without the library (see bb::ProcessApi) Enumerate lists nothing and Open
// finds no unit. The driver has no lock of its own: its callers hold the
// device's usage lock; only the serial-number list, which drivers of several
// units read at once, is serialised by a process-wide mutex.
class SignalHoundBB final : public Analyzer {
public:
    // `serial` -1 means the first unit the library finds. `sysRoot` is where
    // the USB hub of the internal analyzer is looked for (tests pass a fixture).
    explicit SignalHoundBB(int serial, std::string sysRoot = "/sys");
    // Closes the unit when it is still open.
    ~SignalHoundBB() override;

    // The serial numbers of the attached units.
    static std::vector<int> Enumerate();

    bool Open() override;
    void Close() override;
    bool IsConnected() override { return opened_; }
    bool IsAvailable() override;
    void QueryInfo() override;

    // Throws qel::Error when no parameters were applied.
    void InitAnalyzer() override;
    void ResetAnalyzer() override {}
    // The held parameters' range; throws qel::Error when none were applied.
    std::pair<Frequency, Frequency> GetFrequencyRange() override;
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    // Keeps a copy of SignalHoundBBParameters; anything else is ignored.
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;

    bool IsCalibrated() const noexcept { return calibrated_; }
    int GetSerialNumber() const noexcept { return serialNumber_; }

private:
    const bb::Api& RequireApi() const;
    // 0 passes; negative throws BBError; positive logs "BB60 API: {}".
    void CheckStatus(int status) const;

    std::unique_ptr<SignalHoundBBParameters> parameters_;
    std::vector<float> trace_;
    int serialNumber_;
    int handle_ = -1;
    bool opened_ = false;
    bool calibrated_ = false;
    std::string sysRoot_;
};

} // namespace qel
