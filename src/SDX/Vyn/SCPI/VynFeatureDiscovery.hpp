#pragma once

// Probes an SCPI spectrum analyzer that has no feature set with candidate
// features (normally the built-in catalogue) and builds the set from what it
// accepts. A command counts as accepted exactly when the instrument's error
// query, read right after it, reports code 0; the run first checks that the
// instrument reports an error for a bogus command at all.
//
// The run lives on its own worker thread, because every probe costs pauses
// and error queries. The owner starts it, polls GetState and GetLog, may
// Cancel, and reads identity and result only once the state is Finished.
//
// Locks: the log mutex guards the log text, and the run's end is set under
// it too, after the run's last line: TakeProgress reads the state and the
// text in one piece, so a state read there always comes with every line
// written before it. No other lock is taken under it and no instrument
// exchange happens while it is held. State and the cancel flag are atomics
// (GetState reads the state alone). The worker alone uses the connection, the
// interpreter and the result while the state is Running.
//
// The log texts are what users read in the discovery dialog and quote in
// support requests: keep them as they are.

#include "SDX/System/WorkerThread.hpp"
#include "SDX/Vyn/VynFeature.hpp"
#include "SDX/Vyn/VynInterpreter.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

class Connection;

enum class VynFeatureDiscoveryState : std::int32_t {
    Idle = 0,
    Running = 1,
    Finished = 2,
    Failed = 3,
    Cancelled = 4,
};

// One entry of the instrument's error queue; code 0 is no error.
struct VynFeatureDiscoveryScpiError {
    std::string message;
    std::int32_t code = 0;
};

// Every wait of a run. The defaults give real instruments time to process a
// command before their error queue is read; tests shorten them.
struct VynDiscoveryTiming {
    std::chrono::nanoseconds pause = std::chrono::milliseconds(100);
    std::chrono::nanoseconds query_window = std::chrono::milliseconds(500);
    std::chrono::nanoseconds identity_read = std::chrono::seconds(2);
    std::chrono::nanoseconds reset_read = std::chrono::seconds(10);
    std::chrono::nanoseconds sweep_wait_read = std::chrono::seconds(20);
    std::chrono::nanoseconds error_read = std::chrono::seconds(30);
    std::chrono::nanoseconds retry_pause = std::chrono::milliseconds(400);
    std::chrono::nanoseconds sample_read = std::chrono::milliseconds(100);
    std::chrono::nanoseconds chunk_read = std::chrono::seconds(1);
};

// Trace data above this size is refused: no analyzer sends more, and a
// corrupt header must not make the detection read without end.
inline constexpr std::int64_t kVynDiscoveryMaxTraceBytes = 8'000'000;

// What one feature test sends and how the log names the candidate. Empty
// commands are not tried. Easy to break: the derived forms are the texts
// stored in feature sets and quoted in the log.
struct VynProbePlan {
    std::string displayName;
    std::string command;     // the setter, with its value slot
    std::string query;
    std::string autoCommand; // the auto setter, with its value slot
    std::string autoQuery;
    std::string variable;
    std::string autoVariable;
    // The candidate's values; the default's position in them (-1: none).
    std::vector<VynValue> testValues;
    std::int32_t defaultPosition = kVynIndexNone;
};

class VynFeatureDiscovery final {
public:
    // One feature test; name the fields (designated initialisers), the
    // flags mean nothing by their position.
    struct TestFeatureParameters {
        const VynFeature* feature = nullptr;
        // The device modes the found feature is stored for.
        std::uint32_t modes = 0;
        bool noAuto = false;   // skip the auto setter and auto query
        bool noSetter = false; // probe the query alone (and no auto forms)
        bool noQuery = false;  // probe the setter alone (and no auto forms)
    };

    struct QueryResult {
        std::string answer;
        VynFeatureDiscoveryScpiError error;
    };

    VynFeatureDiscovery();
    // Cancels a running worker and waits for it to end.
    ~VynFeatureDiscovery();
    VynFeatureDiscovery(const VynFeatureDiscovery&) = delete;
    VynFeatureDiscovery& operator=(const VynFeatureDiscovery&) = delete;

    // Set by the owner before Start; not changed while the worker runs. The
    // connection stays open and alive until the destructor has returned.
    std::vector<VynFeature> candidates;
    Connection* connection = nullptr;
    VynDiscoveryTiming timing;
    // Valid once the state is Finished.
    std::string identity;
    VynFeatureSet result;
    // Valid once the state is Failed: the error that ended the run, as the
    // log's last line gives it after "Encountered an error: ".
    std::string failure;

    // Clears the log, sets Running and launches the worker. Once per object:
    // a second call throws qel::Error.
    // When the thread cannot be made, the state goes back to Idle and the
    // std::system_error propagates.
    void Start();
    void Cancel() noexcept;
    // Cancels a running worker and waits for it to end; the owner's thread
    // only. Afterwards nothing of the run touches the connection again.
    void Stop() noexcept;
    VynFeatureDiscoveryState GetState() const noexcept;
    // The text appended since the previous call.
    std::string GetLog();
    // The state and the text appended since the previous call (of this or
    // GetLog), taken together: an ended state comes with the run's last
    // line, so a window that shows both never shows an end its log does
    // not hold yet.
    struct Progress {
        VynFeatureDiscoveryState state = VynFeatureDiscoveryState::Idle;
        std::string log;
    };
    Progress TakeProgress();
    void AppendLog(std::string_view text);
    // Throws qel::Error("discovery was cancelled") once Cancel was called.
    void AssertNotCancelled() const;

    // The instrument's next error-queue entry; throws qel::Error when the
    // instrument does not answer within the error-read time.
    VynFeatureDiscoveryScpiError GetError();
    static bool IsCommandRejected(const VynFeatureDiscoveryScpiError& error) noexcept;

    // The worker body; runs on the calling thread (tests call it directly).
    void DiscoveryThreadFn();

    // ---- The probing of one candidate and its exchanges. BeginProbing makes
    // the run's interpreter and retry budget; the run calls it itself.
    void BeginProbing();
    std::optional<VynFeature> TestFeature(const TestFeatureParameters& parameters);
    VynFeatureDiscoveryScpiError TrySetter(std::string_view commandTemplate, std::string_view variableName,
                                           const VynValue& value);
    QueryResult TryQuery(std::string_view commandTemplate);
    QueryResult TryDataFetch(std::string_view commandTemplate);
    // Reads one trace from the connection and sets the result's trace format.
    // True when the value format and the data length were both established.
    bool DetectDataBlockFormat();

    static std::string_view FeatureTypeDisplayName(const VynFeature& feature) noexcept;
    // The commands a feature test tries, without any exchange: the
    // candidate's own, with the query ("<header>?"), the auto setter
    // ("<header>:AUTO {<auto variable>}") and its query derived from the
    // setter's header where the candidate leaves them out, the setter and
    // auto setter given a value slot when they have none, then what the
    // parameters exclude cleared (a mode never has auto forms).
    static VynProbePlan PlanProbe(const TestFeatureParameters& parameters);

    // The retries left in this run (4 at its start, never refilled).
    int RetriesLeft() const noexcept { return retries_; }

private:
    // What the instrument accepted in one feature test.
    struct ProbeOutcome {
        bool queryAccepted = false;
        bool autoSetterAccepted = false;
        bool autoQueryAccepted = false;
        std::vector<VynValue> passed; // the setter values accepted, in order
        std::int32_t newDefault = 0;  // the default's position in `passed`
        std::size_t triedCount = 0;   // setter values tried
        bool Success() const noexcept
        {
            return !passed.empty() || queryAccepted || autoSetterAccepted || autoQueryAccepted;
        }
    };
    // Where a trace's values begin in the first bytes read, and the length
    // its "#<n><digits>" prefix declares (0 without a prefix).
    struct BlockStart {
        bool prefixed = false;
        std::size_t dataStart = 0;
        std::int64_t declared = 0;
    };
    using TraceSample = std::array<char, 64>;
    // The features of one device mode found so far, which decide the
    // candidates still worth a test.
    struct ModeFindings {
        std::set<VynFeatureType> types;
        std::set<std::string> setupKeys;
    };

    void Write(std::string_view text);
    std::string RunTemplate(std::string_view commandTemplate);
    void PauseUntil(std::chrono::steady_clock::time_point start) const;
    void Pause() const;
    void DrainResponse();
    std::string ReadAll(std::chrono::nanoseconds timeout);

    // The run, section by section.
    void TestIdentification();
    void TestInvalidCommand();
    void TestQueryInterruption();
    void ReadDeviceDefaults();
    void TestPrerequisites();
    // The first mode candidate whose query the instrument accepts.
    std::optional<VynFeature> ProbeModeQuery();
    // Per device-mode bit, the first setter that switched to that mode
    // (each also recorded in the result with the mode's name).
    std::vector<std::optional<VynFeature>> FindModeSetters(const VynFeature& modeQuery);
    void EndRun(VynFeatureDiscoveryState state) noexcept;
    // Sets the run's end state under the log's lock.
    void SetEndState(VynFeatureDiscoveryState state) noexcept;

    // One device mode, section by section.
    void TestDeviceMode(VynDeviceMode mode, bool assumeModeSet, std::optional<VynFeature>& modeQuery,
                        const std::vector<std::optional<VynFeature>>& modeSetters);
    // Switches to the mode with its setter and confirms it with the mode
    // query; false when the mode cannot be tested.
    bool EnterDeviceMode(VynDeviceMode mode, const std::optional<VynFeature>& modeQuery,
                         const std::vector<std::optional<VynFeature>>& modeSetters);
    void ConfirmDeviceMode(VynDeviceMode mode, const VynFeature& modeQuery);
    void ProbeSweepContinuous(std::uint32_t modeBit, ModeFindings& found);
    void ProbeSetupFeatures(std::uint32_t modeBit, ModeFindings& found);
    std::vector<VynFeature> ProbeByteOrders(std::uint32_t modeBit);
    bool ProbeSweepInit(std::uint32_t modeBit);
    void ProbeFetchData(std::uint32_t modeBit, const std::vector<VynFeature>& byteOrders);
    // Tests one fetch candidate (under each byte order in turn); true when
    // it and its trace format went into the result.
    bool ProbeFetchCandidate(const VynFeature& candidate, std::uint32_t modeBit,
                             const std::vector<VynFeature>& byteOrders);

    // One feature test, section by section.
    std::optional<VynFeature> TestFeatureAttempt(const TestFeatureParameters& parameters, VynProbePlan plan);
    void ProbeQuery(const VynFeature& candidate, VynProbePlan& plan, ProbeOutcome& outcome);
    void ProbeAutoForms(const VynProbePlan& plan, ProbeOutcome& outcome);
    void ProbeSetter(const VynFeature& candidate, const VynProbePlan& plan, ProbeOutcome& outcome);
    static std::string DescribeProbe(const VynProbePlan& plan, const ProbeOutcome& outcome);
    static VynFeature MakeFoundFeature(const TestFeatureParameters& parameters, const VynProbePlan& plan,
                                       const ProbeOutcome& outcome);

    // The trace format detection, section by section.
    bool ReadTraceSample(TraceSample& sample);
    std::optional<BlockStart> ReadBlockStart(const TraceSample& sample);
    void DetectValueFormat(const TraceSample& sample, std::size_t dataStart);
    bool CheckBlockFormat(const TraceSample& sample, const BlockStart& start);
    bool MeasureBlockRest(const TraceSample& sample, const BlockStart& start);

    std::atomic<std::int32_t> state_{static_cast<std::int32_t>(VynFeatureDiscoveryState::Idle)};
    std::atomic<bool> cancel_{false};
    std::mutex logMutex_;
    std::string log_;
    std::unique_ptr<VynInterpreter> interpreter_;
    int retries_ = 4;
    // Last: joined before the members the run uses go.
    WorkerThread worker_;
};

} // namespace qel
