#pragma once

// Drivers written against the role interfaces alone: they
// answer Open with a bool and know nothing of TryOpen, so that they compile
// only while Open keeps that signature, and the registry, the device loader
// and the scan task must take them as they are. A driver that did not open
// throws from its later operations, with a text that names the cause.

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Device/Scanner/Scanner.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sondrake::test {

// How a plain driver's next Open goes.
enum class PlainOpen {
    Connects,     // answers true
    AnswersFalse, // answers false; the later operations throw the cause
    ThrowsCause,  // throws the cause
};

// The identity and the Open of a plain driver; the roles below add the rest.
// The answer may be changed between opens (a device registered while it
// worked, which then fails when a scan opens it); only the holder of the
// usage lock calls Open, the test changes the answer while nobody does.
class PlainDevice : public virtual qel::LegacyDevice {
public:
    PlainDevice(std::string name, std::string serial, std::string cause)
        : reportedName_(std::move(name)), reportedSerial_(std::move(serial)), cause_(std::move(cause))
    {
    }

    bool Open() override
    {
        ++opens;
        if (nextOpen == PlainOpen::ThrowsCause)
            throw std::runtime_error(cause_);
        connected_ = nextOpen == PlainOpen::Connects;
        return connected_;
    }
    void Close() override { connected_ = false; }
    bool IsConnected() override { return connected_; }
    void QueryInfo() override
    {
        name_ = reportedName_;
        manufacturer_ = "Plain";
        serial_ = reportedSerial_;
    }

    const std::string& Cause() const noexcept { return cause_; }

    std::atomic<PlainOpen> nextOpen{PlainOpen::Connects};
    std::atomic<int> opens{0};

protected:
    // What an operation of a driver that is not connected does.
    void RequireConnected() const
    {
        if (!connected_)
            throw std::runtime_error(reportedName_ + " is not connected: " + cause_);
    }

private:
    std::string reportedName_;
    std::string reportedSerial_;
    std::string cause_;
    std::atomic<bool> connected_{false};
};

// A positioner that visits `positions` places along x.
class PlainScanner final : public PlainDevice, public qel::Scanner {
public:
    PlainScanner(std::string serial, int positions, std::string cause = "the positioner's cable is out")
        : PlainDevice("Plain scanner", std::move(serial), std::move(cause)), positions_(positions)
    {
    }

    qel::ScanStatus NextScanPosition() override
    {
        RequireConnected();
        if (index_ >= positions_)
            return qel::ScanStatus::Finished;
        ++index_;
        return qel::ScanStatus::Measure;
    }
    qel::Vector<float, 3> GetPosition() override
    {
        RequireConnected();
        return {{0.01f * static_cast<float>(index_), 0.0f, 0.0f}};
    }
    const qel::ScannerState* GetState() const override { return nullptr; }
    qel::ScannerState* GetState() override { return nullptr; }
    void SetState(const qel::ScannerState*) override { index_ = 0; }

private:
    int positions_;
    int index_ = 0;
};

// An analyzer of three-point sweeps from 1 to 2 MHz.
class PlainAnalyzer final : public PlainDevice, public qel::Analyzer {
public:
    explicit PlainAnalyzer(std::string serial, std::string cause = "the analyzer's cable is out")
        : PlainDevice("Plain analyzer", std::move(serial), std::move(cause))
    {
    }

    void InitAnalyzer() override { RequireConnected(); }
    std::pair<qel::Frequency, qel::Frequency> GetFrequencyRange() override
    {
        RequireConnected();
        return {qel::Frequency(1e6), qel::Frequency(2e6)};
    }
    std::vector<qel::DecibelMilliwatts> GetMeasurement() override
    {
        RequireConnected();
        return {qel::DecibelMilliwatts(-60.0f), qel::DecibelMilliwatts(-50.0f), qel::DecibelMilliwatts(-70.0f)};
    }
    void SetAnalyzerParameters(const qel::AnalyzerParameters*) override { RequireConnected(); }
};

} // namespace sondrake::test
