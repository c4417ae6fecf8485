#pragma once

#include "SDX/Device/Analyzer/SignalHound/SAApi.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundAnalyzer.hpp"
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

struct SAFamily {
    using Api = sa::Api;
    using Parameters = SignalHoundSAParameters;
    using StatusError = SignalHoundSAError;
    static constexpr int kMaxDevices = sa::kMaxDevices;
    static constexpr int kUnfilledSerial = -1;
    static constexpr int kStatusNoError = sa::kStatusNoError;
    static constexpr int kStatusDeviceNotFound = sa::kStatusDeviceNotFound;
    static constexpr const char* kModel = "SA44/SA124";
    static constexpr const char* kNotInstalled = "The SA44/SA124 library is not installed.";
    static constexpr const char* kWarningPrefix = "SA_API: ";
    static constexpr const char* kCloseFailedPrefix = "Closing the SA analyzer failed: ";
    static constexpr const char* kNotOpen = "The SA44/SA124 is not open. Check that it is plugged in.";
    static constexpr const char* kNotSetUp = "The SA44/SA124 has not been set up for a sweep.";
    static const Api* ProcessApi() { return sa::ProcessApi(); }
};

// A Signal Hound SA44 or SA124 spectrum analyzer through its library, called
// synchronously on the caller's thread: automatic gain and attenuation, the
// pre-amplifier off, min/max detection in dBm, VBW equal to the RBW.
//
// Without the library (see sa::ProcessApi) Enumerate lists nothing and Open
// finds no unit. The driver has no lock of its own: its callers hold the
// device's usage lock; the serial-number list, which drivers of several
// units read at once, is serialised by a process-wide mutex of its own.
class SignalHoundSA final : public SignalHoundAnalyzer<SAFamily> {
public:
    // `serial` -1 means the first unit the library finds.
    explicit SignalHoundSA(int serial);
    // Closes the unit when it is still open.
    ~SignalHoundSA() override;

    void Close() override;
    void QueryInfo() override;

    // Throws qel::Error when no parameters were applied.
    void InitAnalyzer() override;
    // The maximum trace without its first bin: sweep length - 1 values.
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    AnalyzerFamily GetAnalyzerFamily() const noexcept override { return AnalyzerFamily::SignalHoundSA; }

private:
    std::vector<float> maximum_;
    std::vector<float> minimum_;
};

} // namespace qel
