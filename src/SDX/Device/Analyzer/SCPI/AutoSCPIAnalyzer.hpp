#pragma once

// Any SCPI spectrum analyzer on a VISA resource, driven entirely by the
// feature set stored for its *IDN? identity: the driver knows no instrument
// of its own. The SCPI work is the run state's (SDX/Vyn/SCPI); this class
// holds the store entry alive while the run state points into its set.
//
// Locks: the device's usage lock (taken by its caller, LegacyDevice) covers
// every call but the panel queries; there is no lock of its own. The store's
// own reader/writer lock is taken inside Find and never held across calls.

#include "SDX/Device/Analyzer/Analyzer.hpp"
#include "SDX/Visa/Connection.hpp"
#include "SDX/Vyn/SCPI/SCPISpecAnState.hpp"
#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynMapStore.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// The user's settings for one SCPI instrument ("VynAP"): feature label ->
// value and display unit. The base class's own range fields are neither
// stored nor read; the range lives in "Frequency Start" / "Frequency Stop".
//
// Body, little-endian, no version; strings are u32 length + bytes:
//   manufacturer   string, cut to 1000 bytes when written
//   serial         string, cut to 1000 bytes
//   entry count    i32
//   entries        label (string, cut to 1000), unit index i32, kind u8
//                  (the value's alternative 0..7), then by kind: 1 i64,
//                  2 f64, 3 f32 dBm, 4 f64 Hz, 5 string (never cut),
//                  0/6/7 nothing
// Stored bytes: change nothing here without a test of the old bodies.
class AutoSCPIAnalyzerParameters final : public AnalyzerParameters {
public:
    AutoSCPIAnalyzerParameters() = default;
    AutoSCPIAnalyzerParameters(const AutoSCPIAnalyzerParameters&) = default;
    AutoSCPIAnalyzerParameters& operator=(const AutoSCPIAnalyzerParameters&) = default;

    std::unique_ptr<AutoSCPIAnalyzerParameters> Clone() const
    {
        return std::unique_ptr<AutoSCPIAnalyzerParameters>(CloneRaw());
    }

    const std::string& GetTypeTag() const override;
    std::string Serialize() const override;

    // Set a Frequency value, keeping an existing entry's unit index.
    void SetStartFrequency(Frequency frequency) override;
    void SetStopFrequency(Frequency frequency) override;
    // 0 Hz and 1 GHz when the entry is absent or holds no Frequency.
    Frequency GetStartFrequency() const override;
    Frequency GetStopFrequency() const override;

    std::string manufacturer;
    std::string serial;
    SCPISettings settings;

protected:
    AutoSCPIAnalyzerParameters* CloneRaw() const override { return new AutoSCPIAnalyzerParameters(*this); }
    void DeserializeBody(std::string_view& body, const SerializeInfo& info) override;
};

class AutoSCPIAnalyzer final : public Analyzer, public OpensWithReason {
public:
    // The connection is made for the address but not opened. The store is
    // the process's unless a caller (a test) gives its own.
    explicit AutoSCPIAnalyzer(std::string_view address);
    AutoSCPIAnalyzer(std::string_view address, std::unique_ptr<Connection> connection,
                     VynMapStore& store = VynMapStore::Get());
    ~AutoSCPIAnalyzer() override;

    // TryOpen fails when the instrument is not there, with the address and
    // the connection's reason (or, from a connection that gives none, that
    // it did not open); Open throws that. A connection that throws (no VISA
    // library, for one) is logged, but the same failure of the same address
    // only once until it changes or an open works.
    OpenResult TryOpen() override;
    void Close() override;
    bool IsConnected() override;
    bool IsAvailable() override;
    // The identity; refuses an HTRA server that has no instrument behind it.
    void QueryInfo() override;

    void InitAnalyzer() override;
    void ResetAnalyzer() override;
    std::pair<Frequency, Frequency> GetFrequencyRange() override;
    std::vector<DecibelMilliwatts> GetMeasurement() override;
    void SetAnalyzerParameters(const AnalyzerParameters* parameters) override;
    AnalyzerFamily GetAnalyzerFamily() const noexcept override { return AnalyzerFamily::SCPI; }
    // The address, whether a set is there and, with one, its fresh settings.
    std::optional<FeatureSetInstrument> DescribeFeatureSet() const override;

    // Asks the instrument for its identity again and attaches its stored set;
    // false when the identity query failed (nothing is attached then).
    bool LoadFeatureSet();
    // Default settings for this instrument's stored set; null without one.
    std::unique_ptr<AutoSCPIAnalyzerParameters> CreateParameters() const;
    const std::string& GetAddress() const noexcept { return address_; }
    bool HasFeatureSet() const;

    // The waits of the exchanges (tests shorten them).
    SCPITiming& Timing() noexcept { return state_.timing; }
    const SCPISpecAnState& GetState() const noexcept { return state_; }

    static constexpr int kMeasurementAttempts = 4;

private:
    std::string address_;
    std::unique_ptr<Connection> connection_;
    VynMapStore& store_;
    std::shared_ptr<const VynMapStoreEntry> entry_;
    SCPISpecAnState state_;
    // Whether the last LoadFeatureSet attached a set. The node sheet asks
    // HasFeatureSet without the usage lock (the lock order forbids taking it
    // there) while a scan may be reloading, so it reads this flag, never
    // state_.feature_set.
    std::atomic<bool> featureSetAttached_{false};
};

} // namespace qel
