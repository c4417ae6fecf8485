#pragma once

#include "SDX/Device/Device.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qel {

// What the loader hands to the windows. The loader runs on its own thread
// and never touches a window: the program's implementation queues each call
// to the GUI thread.
class ILoaderSink {
public:
    virtual ~ILoaderSink() = default;
    // The status line after a failed cycle.
    virtual void PostStatusText(std::string text) = 0;
    // Whether a registered device offers an emergency stop; the sink shows
    // or hides the panel when its visibility differs.
    virtual void SetEmergencyStopVisible(bool visible) = 0;
    // The incompatible-adapter box; returns once the user has closed it, or
    // without waiting any longer once `stop` is requested (the loader's
    // owner is ending it).
    virtual void ShowIncompatibleAdapter(std::stop_token stop) = 0;
};

// Remembers, per key of one device family, the object made for that key.
// A key whose object is still alive (the registry keeps a connected device
// alive) is not made again; a key whose object was dropped is.
template <typename Key>
class DeviceCache final {
public:
    bool IsLive(const Key& key) const
    {
        const auto found = objects_.find(key);
        return found != objects_.end() && !found->second.expired();
    }
    void Remember(const Key& key, const std::shared_ptr<LegacyDevice>& device) { objects_[key] = device; }

private:
    std::map<Key, std::weak_ptr<LegacyDevice>> objects_;
};

// One cycle's view for the families: where candidates go.
class LoaderCycle final {
public:
    // description: what the device is and where it is reached ("Dobot
    // Magician E6 at 127.0.0.1:29999"), by which the log names a candidate
    // that cannot be connected; the loader puts the family's name in when
    // it is empty.
    void AddCandidate(std::shared_ptr<LegacyDevice> device, std::string description = {})
    {
        candidates_.push_back(std::move(device));
        descriptions_.push_back(std::move(description));
    }
    // A scanner adapter of a board type the program cannot drive was met.
    void MarkIncompatibleAdapter() noexcept { incompatible_ = true; }

    bool HasIncompatibleAdapter() const noexcept { return incompatible_; }
    const std::vector<std::shared_ptr<LegacyDevice>>& GetCandidates() const noexcept { return candidates_; }
    // One for each candidate, in the same order.
    const std::vector<std::string>& GetDescriptions() const noexcept { return descriptions_; }
    // Gives every candidate from the index first on that has no description
    // the family's: "a device of the family <name>".
    void DescribeUndescribed(std::size_t first, std::string_view family);

private:
    std::vector<std::shared_ptr<LegacyDevice>> candidates_;
    std::vector<std::string> descriptions_;
    bool incompatible_ = false;
};

// One driver family: a name (for the tests and the log) and the enumeration
// that adds its new candidates. An exception from Enumerate is logged with
// FailureFormat ("{}" = what()) and the cycle goes on when one is given;
// otherwise it ends the cycle.
struct DeviceFamily {
    std::string Name;
    std::function<void(LoaderCycle&)> Enumerate;
    std::string FailureFormat;
};

// Sleeps until the time point, or less once the stop is requested.
void SleepUntilOrStopped(std::chrono::steady_clock::time_point until, std::stop_token stop);

// The clock the loader paces itself by; tests hand in their own. A sleep
// must end when its stop is requested: the loader's owner waits for it.
struct LoaderClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> Now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(TimePoint, std::stop_token)> SleepUntil = &SleepUntilOrStopped;
};

// Finds instruments and positioners without user action: every cycle drops
// registered devices that stopped answering, enumerates the families in
// their order under the exclusive device lock, connects the candidates on
// eight helper threads (each candidate by exactly one) and publishes whether
// an emergency stop is available.
class DeviceLoader final {
public:
    static constexpr unsigned kHelperThreads = 8;
    static constexpr std::chrono::seconds kCyclePause{2};
    static constexpr std::chrono::seconds kPassInterval{5};

    // Takes the device lock exclusively for the enumeration and connection
    // pass (waiting for running scans to let it go).
    using ExclusiveLock = std::function<std::unique_lock<std::shared_mutex>()>;

    DeviceLoader(std::vector<DeviceFamily> families, ExclusiveLock lockDevices, ILoaderSink& sink,
                 LoaderClock clock = {});
    DeviceLoader(std::vector<DeviceFamily> families, std::shared_mutex& deviceLock, ILoaderSink& sink,
                 LoaderClock clock = {});
    DeviceLoader(const DeviceLoader&) = delete;
    DeviceLoader& operator=(const DeviceLoader&) = delete;

    // The name of the thread that runs the loader.
    static constexpr std::string_view kThreadName = "SDX2: App Device Loader";

    // One cycle. Answers when the next one may start, or nothing after a
    // failed cycle (the next one starts at once). `stop` ends the wait for
    // the incompatible-adapter box, skips the families not yet walked and
    // cuts the connection pass short: no candidate is taken any more, those
    // being opened are cancelled (LegacyDevice::CancelOpen), and their
    // failures are not logged. The cycle has ended when this returns, so
    // that nothing of it opens or logs after its owner's end.
    std::optional<LoaderClock::TimePoint> RunCycle(std::stop_token stop = {});
    // Cycles until the stop is requested, sleeping on the clock between
    // them: the body of the loader's WorkerThread. It keeps a last catch of
    // its own (named kThreadName), so that what escapes a cycle ends the
    // run with a log line on whichever thread runs it.
    void Run(std::stop_token stop);

    // Set after a registration or a removal; the status refresh takes it.
    bool TakeDevicesChanged() noexcept { return devicesChanged_.exchange(false); }
    bool DevicesChanged() const noexcept { return devicesChanged_.load(); }
    const std::vector<DeviceFamily>& GetFamilies() const noexcept { return families_; }

private:
    void Prune();
    void Connect(const LoaderCycle& cycle, std::stop_token stop);
    bool AnyEmergencyStop() const;

    std::vector<DeviceFamily> families_;
    ExclusiveLock lockDevices_;
    ILoaderSink& sink_;
    LoaderClock clock_;
    std::atomic<bool> devicesChanged_{false};
    // One candidate that failed to connect: its index in the pass, what it
    // is and why it failed.
    struct Failure {
        std::size_t Index = 0;
        std::string Device;
        std::string Why;
        friend auto operator<=>(const Failure&, const Failure&) = default;
    };
    // The candidates that failed to connect in the last pass, whose failure
    // is not logged again while it repeats. Loader thread only.
    std::vector<Failure> lastFailures_;
};

// "Connected scanners : [A, B]; Connected analyzers : None": the names of
// the scanners and of the analyzers among the devices, each sorted
// byte-wise, each name once.
std::string FormatDeviceStatus(const std::vector<std::shared_ptr<LegacyDevice>>& devices);
// The registered devices, copied under the registry's shared lock.
std::vector<std::shared_ptr<LegacyDevice>> RegisteredDevices();

// The VISA resources the library found and the user's addresses, merged
// into one byte-wise ordered list without duplicates.
std::vector<std::string> ListVisaResources(const std::vector<std::string>& found,
                                           const std::vector<std::string>& manual);

// The VISA pass as a family. Host names in TCPIP resources are resolved
// once per process (a failed resolution skips the host in this pass and is
// tried again in the next) and the
// resource is rewritten to the address, which is then the cache key, so an
// instrument reached by its name and its address, or by an INSTR and a
// SOCKET resource, is one analyzer.
struct VisaFamilyConfig {
    std::function<std::vector<std::string>()> FindResources;
    std::function<std::vector<std::string>()> ManualAddresses;
    std::function<std::optional<std::string>(std::string_view host)> Resolve;
    std::function<std::shared_ptr<LegacyDevice>(const std::string& resource)> MakeAnalyzer;
    // The VISA status of an exception from FindResources, when it is a VISA
    // error; other exceptions are logged every time.
    std::function<std::optional<std::int32_t>(const std::exception&)> StatusOf;
};
DeviceFamily MakeVisaFamily(VisaFamilyConfig config);

// The devices made once per process whatever happens to them later (the
// simulated pair of the debug-devices flag): each maker runs in the first
// cycle only.
DeviceFamily MakeOnceFamily(std::string name, std::vector<std::function<std::shared_ptr<LegacyDevice>()>> makers);

// Adapters found by index 0 to 99: an index whose object is alive is
// skipped; otherwise the object is made and opened, and the first index that
// does not open ends the walk. An opened adapter is asked its board type and
// closed; a type in the incompatible set marks the cycle and the adapter is
// dropped, any other makes it a candidate.
struct IndexedAdapterConfig {
    std::function<std::shared_ptr<LegacyDevice>(int index)> Make;
    std::function<std::optional<int>(LegacyDevice&)> BoardType;
    std::vector<int> IncompatibleBoardTypes{1515};
};
DeviceFamily MakeIndexedAdapterFamily(std::string name, IndexedAdapterConfig config);

// "(USB|TCPIP)?*(INSTR|SOCKET)".
inline constexpr std::string_view kVisaResourceExpression = "(USB|TCPIP)?*(INSTR|SOCKET)";

} // namespace qel
