#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SAApi.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSAParameters.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel {

// A failing status of the SA44/SA124 library.
class SignalHoundSAError final : public std::exception {
public:
    // The text is taken from the process's library now.
    explicit SignalHoundSAError(int status);

    int GetStatus() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int status_;
    std::string text_;
};

// A Signal Hound SA44 or SA124 spectrum analyzer through its library, called
// synchronously on the caller's thread: automatic gain and attenuation, the
// pre-amplifier off, min/max detection in dBm, VBW equal to the RBW.
//
// Without the library (see sa::ProcessApi) Enumerate lists nothing and Open
// finds no unit. The driver has no lock of its own: its callers hold the
// device's usage lock; the serial-number list, which drivers of several
// units read at once, is serialised by a process-wide mutex of its own.
class SignalHoundSA final : public Analyzer {
public:
    // `serial` -1 means the first unit the library finds.
    explicit SignalHoundSA(int serial);
    // Closes the unit when it is still open.
    ~SignalHoundSA() override;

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
    // The maximum trace without its first bin: sweep length - 1 values.
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    // Keeps a copy of SignalHoundSAParameters; anything else is ignored.
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;

    bool IsCalibrated() const noexcept { return calibrated_; }

private:
    const sa::Api& RequireApi() const;
    // 0 passes; negative throws SignalHoundSAError; positive logs "SA_API: {}".
    void CheckStatus(int status) const;

    std::unique_ptr<SignalHoundSAParameters> parameters_;
    std::vector<float> maximum_;
    std::vector<float> minimum_;
    int serialNumber_;
    int handle_ = -1;
    bool opened_ = false;
    bool calibrated_ = false;
};

} // namespace qel
