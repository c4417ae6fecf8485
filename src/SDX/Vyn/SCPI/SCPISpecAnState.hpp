#pragma once

// The run state of an SCPI spectrum analyzer and the exchanges on it: the
// identity, checked and unchecked writes and queries of Vyn templates, the
// instrument's error queue and the switch into spectrum-analyzer mode.
// Everything the SCPI analyzer driver says to its instrument goes through
// these functions; they keep no state of their own.
//
// The state belongs to one driver and is used by one thread at a time; it
// has no lock. The feature set it points to belongs to a store entry that the
// driver keeps alive while the state points into it.
//
// Failures are logged with the texts that users quote in support requests:
// keep them as they are.

#include "SDX/Vyn/SCPIStoredValue.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynInterpreter.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel {

class Connection;

// One record of the instrument's SYST:ERR? queue.
struct SCPIError {
    std::string message;
    std::int32_t code = 0;
};

// Every wait of the exchanges. The defaults suit real instruments; tests
// shorten them.
struct SCPITiming {
    std::chrono::nanoseconds command_spacing = std::chrono::milliseconds(20);
    std::chrono::nanoseconds query_timeout = std::chrono::seconds(20);
    std::chrono::nanoseconds identity_read = std::chrono::seconds(5);
    std::chrono::nanoseconds error_read = std::chrono::seconds(2);
    std::chrono::nanoseconds trailing_read = std::chrono::seconds(2);
    std::chrono::nanoseconds mode_confirmation = std::chrono::seconds(5);
    std::chrono::nanoseconds mode_query_pause = std::chrono::seconds(1);
    std::chrono::nanoseconds setup_read = std::chrono::seconds(1);
    std::chrono::nanoseconds setup_pause = std::chrono::seconds(1);
    std::chrono::nanoseconds retry_pause = std::chrono::milliseconds(100);
    std::chrono::nanoseconds learn_read = std::chrono::milliseconds(10);
    // Between the analyzer driver's attempts at one measurement.
    std::chrono::nanoseconds measurement_retry = std::chrono::milliseconds(500);
};

// A byte buffer whose data starts on a 64-byte boundary with 128 spare bytes
// behind the start, so vector code may run up to 31 bytes past the data.
// Reused from trace to trace: it grows, it never shrinks.
class SCPIAlignedBuffer final {
public:
    static constexpr std::size_t kAlignment = 64;
    static constexpr std::size_t kSpare = 128;

    // Makes `size` zeroed bytes (plus the spare) available at Data().
    std::byte* Resize(std::size_t size);
    std::byte* Data() noexcept { return data_; }
    const std::byte* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }

private:
    std::vector<std::byte> storage_;
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

struct SCPISpecAnState {
    Connection* connection = nullptr;
    const VynFeatureSet* feature_set = nullptr;
    std::unique_ptr<VynInterpreter> interpreter;
    std::vector<SCPIError> errors;
    SCPITiming timing;
    SCPISettings settings;
    std::string setup_text;
    std::string sweep_init_text;
    std::string fetch_text;
    std::string sweep_points_query_text;
    double frequency_start = 0;
    double frequency_stop = 0;
    std::uint64_t expected_trace_bytes = 0;
    SCPIAlignedBuffer raw_trace;
    SCPIAlignedBuffer values;
    VynValueFormat value_format = VynValueFormat::None;
    std::uint64_t value_count = 0;
};

// Identity fields of "*IDN?".
struct SCPIIdentity {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::string firmware;
};

// SYST:ERR? gives up after this many records in one check: an instrument
// that never reports code 0 must not keep a scan waiting forever.
inline constexpr std::size_t kSCPIMaxErrorRecords = 100;

// Sets connection and feature set, clears the error list and replaces the
// interpreter. The timing record and the settings stay. True.
bool SCPIScanInit(SCPISpecAnState& state, Connection* connection, const VynFeatureSet* featureSet);
// Forgets connection and feature set, clears errors and settings and drops
// the interpreter; texts, range and buffers stay. True.
bool SCPIScanClose(SCPISpecAnState& state);
bool SCPIQueryIdentity(SCPISpecAnState& state, std::string& manufacturer, std::string& model,
                       std::string& serial, std::string& firmware);
// Switches to the mode, retrying; the exception of the last attempt propagates.
void SCPIScanSwitchMode(SCPISpecAnState& state, VynDeviceMode mode);
// True while the state has a connection; sends nothing.
bool SCPIScanRunEnd(SCPISpecAnState& state);
// Every feature of the spectrum-analyzer mode (mask bit 0), in order.
void GetSpectrumAnalyzerFeatures(std::span<const VynFeature> features,
                                 std::vector<const VynFeature*>& out);

// ---- Set-up generation: from the feature set's templates and the settings.

// Trace data above this size is refused before anything is allocated: no
// analyzer sends more, and a corrupt length must not exhaust memory.
inline constexpr std::uint64_t kSCPIMaxTraceBytes = 8'000'000;

// Whether the set has the four features a scan needs; the report lists the
// required and recommended features, present or missing.
bool SCPIScanCheckFeatures(SCPISpecAnState& state, std::string& report);
// The default value of every feature (first of a label wins), unit index -1.
// An empty list: false, the map untouched.
bool MakeDefaultSettings(const std::vector<const VynFeature*>& features, SCPISettings& settings);
// Fills the interpreter variables and produces the setup, sweep-init, fetch
// and sweep-points query texts and the frequency range. Interpreter errors
// propagate.
bool SCPIScanGenerateCommands(SCPISpecAnState& state);
// Sends the setup and learns the trace length; throws qel::Error when the
// sweep points cannot be read.
bool SCPIScanRunSetup(SCPISpecAnState& state);
bool SCPIScanGetFrequencyRange(const SCPISpecAnState& state, double& start, double& stop);
// Steps of the generation.
void SCPIScanApplySetting(SCPISpecAnState& state, const VynFeature* feature);
void SCPIScanEmitFeature(SCPISpecAnState& state, const VynFeature* feature);
VynValue SCPIScanGetSetting(const SCPISettings& settings, const std::string& label);

// ---- Trace acquisition and decoding.

// Starts a sweep and reads the trace in the set's block format. A header or
// block that does not arrive whole within the query timeout gives false; an
// unprefixed trace of unknown length is learnt by the first fetch (true,
// no values) and read by the next.
bool SCPIScanMeasure(SCPISpecAnState& state);
// False when the last fetch gave no values.
bool SCPIScanGetValueCount(SCPISpecAnState& state, std::uint64_t& count);
// The last trace as dBm values owned by the state, valid until the next
// fetch. Throws qel::Error for a value format other than 32-bit floats.
bool SCPIScanGetMeasValues(SCPISpecAnState& state, const DecibelMilliwatts*& values);

// Reverses the bytes of each 4-byte value: `count` values from `in` to
// `out` (which may be the same). Each path may be called directly where the
// processor has it; SCPISwapFloat32 picks the best one.
void SCPISwapFloat32Plain(const std::byte* in, std::byte* out, std::size_t count) noexcept;
void SCPISwapFloat32Ssse3(const std::byte* in, std::byte* out, std::size_t count) noexcept;
void SCPISwapFloat32Avx2(const std::byte* in, std::byte* out, std::size_t count) noexcept;
void SCPISwapFloat32(const std::byte* in, std::byte* out, std::size_t count) noexcept;

// The steps below are what the setup and the trace fetch build on.

// Runs the template and writes the command. Checked: "*CLS" first and the
// error queue after. Exceptions are logged and give false.
bool SCPIScanWrite(SCPISpecAnState& state, std::string_view templateText, bool unchecked);
// Runs the template, writes the query and reads the answer without its LF.
bool SCPIScanQuery(SCPISpecAnState& state, std::string_view templateText, std::string& answer,
                   bool unchecked);
// Drains SYST:ERR? into state.errors; true when it ends in code 0.
bool SCPIScanCheckErrors(SCPISpecAnState& state, std::size_t* errorCount = nullptr);
// One attempt at switching the mode.
bool SCPIScanSetMode(SCPISpecAnState& state, VynDeviceMode mode);
// Runs the step; on a std::exception pauses and runs it again, up to
// `retries` more times. The last run's exception propagates.
bool RetryOnException(int retries, std::chrono::nanoseconds pause, const std::function<bool()>& step);

// Blanks, tabs, CR and LF trimmed at both ends.
std::string_view SCPITrim(std::string_view text) noexcept;
// Leading blanks and a sign accepted; stops at the first non-digit; no digits give 0.
std::int64_t SCPIParseInteger(std::string_view text) noexcept;

} // namespace qel
