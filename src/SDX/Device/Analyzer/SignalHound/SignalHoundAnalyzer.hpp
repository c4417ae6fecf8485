#pragma once

#include "SDX/Device/Analyzer/Analyzer.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace qel {

// What the BB60 and SA44/SA124 drivers share: both libraries list units by
// serial number, open one by serial number (or the first one found) into a
// handle, report a device type and answer with the same kind of status, so
// the driver around them differs only in the measurement itself.
//
// `Family` names the family's pieces:
//   Api, Parameters, StatusError (constructed from a failing status),
//   kUnfilledSerial (what the library leaves in unused serial-list entries),
//   kStatusNoError, kStatusDeviceNotFound, kMaxDevices,
//   kModel (the model in the user's words),
//   kNotInstalled (the qel::Error text without the library),
//   kWarningPrefix (before the text of a positive status in the log),
//   kCloseFailedPrefix (before why a close in the destructor failed),
//   kNotOpen, kNotSetUp (why a sweep cannot be taken),
//   ProcessApi() (the process's library, null when absent).
// The definitions are instantiated for the two families in
// SignalHoundAnalyzer.cpp.
template <typename Family>
class SignalHoundAnalyzer : public Analyzer, public OpensWithReason {
public:
    using Api = typename Family::Api;
    using Parameters = typename Family::Parameters;

    // The serial numbers of the attached units.
    static std::vector<int> Enumerate();

    OpenResult TryOpen() override;
    bool IsConnected() override { return opened_; }
    bool IsAvailable() override;

    void ResetAnalyzer() override {}
    // The held parameters' range; throws qel::Error when none were applied.
    std::pair<Frequency, Frequency> GetFrequencyRange() override;
    // Keeps a copy of the family's parameters; anything else is ignored.
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;

    bool IsCalibrated() const noexcept { return calibrated_; }

protected:
    // `serial` -1 means the first unit the library finds.
    explicit SignalHoundAnalyzer(int serial) : serialNumber_(serial) {}

    static const Api& RequireApi();
    // 0 passes; negative throws Family::StatusError; positive logs a warning.
    static void CheckStatus(int status);

    // What an open that found its unit makes of the status: whether the unit
    // is calibrated; throws for a failure.
    virtual bool TakeOpenStatus(int status);
    // Closes the handle when the unit is open.
    void CloseUnit();
    // Close for a destructor: a failure is logged, never thrown.
    void CloseQuietly() noexcept;
    // Asks the library for the device type and fills manufacturer and serial.
    int QueryDeviceType();
    // Throws qel::Error when no parameters were applied.
    const Parameters& RequireParameters() const;
    // Before a sweep: throws std::runtime_error when the unit is not open
    // (closed, or unplugged and not found again) or has not been set up
    // since it was opened. A sweep from a buffer left over would file levels
    // that were never measured.
    void RequireSweepReady() const;

    std::unique_ptr<Parameters> parameters_;
    int serialNumber_;
    int handle_ = -1;
    bool opened_ = false;
    bool calibrated_ = false;
    bool setUp_ = false; // InitAnalyzer succeeded since the unit was opened
};

} // namespace qel
