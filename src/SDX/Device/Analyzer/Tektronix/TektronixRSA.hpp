#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Analyzer/Tektronix/RSAApi.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSAParameters.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace qel {

// The spectrum settings one set of parameters asks of an instrument with
// these limits: span at least max(RBW, minimum span); the instrument's
// shortest trace when the range is no wider than that, else 801 points.
struct RSASweepPlan {
    double Span = 0.0;
    double ResolutionBandwidth = 0.0;
    double VideoBandwidth = 0.0;
    std::int32_t TraceLength = 0;
};
// Throws std::runtime_error "RBW is out of range: {:.02f}MHz (expected
// {}-{}MHz)" (and the same for VBW, tested only after the RBW) when a
// bandwidth lies outside the instrument's limits.
RSASweepPlan PlanRSASweep(const TektronixRSAParameters& parameters, const rsa::SpectrumLimits& limits);

// A Tektronix RSA real-time spectrum analyzer through its library, called
// synchronously on the caller's thread. Each set-up presets the instrument
// and enables its spectrum measurement; each sweep acquires one trace.
//
// Without the library (see rsa::ProcessApi) Enumerate lists nothing and Open
// connects nothing. The driver has no lock of its own: its callers hold the
// device's usage lock.
class TektronixRSA final : public Analyzer, public OpensWithReason {
public:
    // How long a sweep waits for its trace before giving up.
    static constexpr std::chrono::milliseconds kDefaultTraceTimeout{30000};

    // `deviceId` as DEVICE_Search reported it.
    explicit TektronixRSA(int deviceId, std::chrono::milliseconds traceTimeout = kDefaultTraceTimeout);
    // Disconnects when still connected.
    ~TektronixRSA() override;

    // The ids of the instruments found (at most rsa::kMaxDevices).
    static std::vector<int> Enumerate();

    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override { return opened_; }
    bool IsAvailable() override;
    void QueryInfo() override;

    // Throws qel::Error when no parameters were applied; std::runtime_error
    // for a failing call or a bandwidth outside the instrument's limits.
    void InitAnalyzer() override;
    // Disables the spectrum measurement.
    void ResetAnalyzer() override;
    // The held parameters' range; throws qel::Error when none were applied.
    std::pair<Frequency, Frequency> GetFrequencyRange() override;
    // The points the library delivered, at most the configured trace length.
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    // Keeps a copy of TektronixRSAParameters; anything else is ignored.
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;
    AnalyzerFamily GetAnalyzerFamily() const noexcept override { return AnalyzerFamily::TektronixRSA; }

private:
    const rsa::Api& RequireApi() const;
    // A non-zero status throws "The spectrum analyzer failed: {}".
    void CheckStatus(int status) const;

    std::unique_ptr<TektronixRSAParameters> parameters_;
    int deviceId_;
    bool opened_ = false;
    std::chrono::milliseconds traceTimeout_;
};

} // namespace qel
