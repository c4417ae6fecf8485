/*
 * Runs the device loader's cycle. Each cycle drops registered devices that no longer answer and
 * lets each family add candidates under the exclusive device lock. It then connects the candidates
 * on helper threads and reports the emergency-stop state to the sink. Families keep state across
 * cycles through shared pointers captured in their Enumerate functions, and a connection failure
 * is logged only when it differs from the previous pass.
 */
#include "SDX/App/Shell/DeviceLoader.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/DeviceRegistry.hpp"
#include "SDX/System/WorkerThread.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <typeinfo>
#include <utility>

namespace qel {

DeviceLoader::DeviceLoader(std::vector<DeviceFamily> families, ExclusiveLock lockDevices, ILoaderSink& sink,
                           LoaderClock clock)
    : families_(std::move(families)), lockDevices_(std::move(lockDevices)), sink_(sink), clock_(std::move(clock))
{
}

// The lambda holds a reference to deviceLock, so that mutex must outlive the loader.
DeviceLoader::DeviceLoader(std::vector<DeviceFamily> families, std::shared_mutex& deviceLock, ILoaderSink& sink,
                           LoaderClock clock)
    : DeviceLoader(
          std::move(families), [&deviceLock] { return std::unique_lock(deviceLock); }, sink, std::move(clock))
{
}

void DeviceLoader::Prune()
{
    // The keys are copied under the registry's shared lock and each device is looked up again
    // afterwards. The registry lock is therefore not held while a usage lock is tried or
    // IsAvailable runs; a key unregistered in between is found null and skipped.
    std::vector<std::string> keys;
    {
        const auto lock = LockDevicesShared();
        for (auto it = DevicesBegin(); it != DevicesEnd(); ++it)
            keys.push_back(it->first);
    }
    for (const std::string& key : keys) {
        std::shared_ptr<LegacyDevice> device;
        {
            const auto lock = LockDevicesShared();
            device = FindDevice(key);
        }
        try {
            if (device == nullptr)
                continue;
            // A device in use (a scan, a panel) is left alone: only tried.
            std::unique_lock usage(device->GetUsageLock(), std::try_to_lock);
            if (!usage.owns_lock())
                continue;
            // The local shared_ptr keeps the device alive while it is unregistered under its own
            // usage lock.
            if (!device->IsAvailable()) {
                UnregisterDevice(key);
                devicesChanged_.store(true);
            }
        } catch (const std::exception& error) {
            LogFailure("An error occured during the device connection check:\nDEVICE: {}\nDESCRIPTION: {}",
                       device != nullptr ? device->GetName() : std::string("?"), error.what());
        }
    }
}

void LoaderCycle::DescribeUndescribed(std::size_t first, std::string_view family)
{
    // Example: with first 3 and five candidates, an empty description at index 3 gets the family
    // text, "X" at index 4 stays, and indexes 0 to 2 are not touched.
    for (std::size_t i = first; i < descriptions_.size(); ++i)
        if (descriptions_[i].empty())
            descriptions_[i] = fmt::format("a device of the family {}", family);
}

void DeviceLoader::Connect(const LoaderCycle& cycle, std::stop_token stop)
{
    const std::vector<std::shared_ptr<LegacyDevice>>& candidates = cycle.GetCandidates();
    std::atomic<std::size_t> next{0};
    std::mutex failedLock;
    std::vector<Failure> failed;
    // The candidates being opened, for the stop to cancel. A helper enters
    // its candidate and looks at the stop under the same lock as the stop's
    // callback: either the callback finds the candidate, or the helper sees
    // the stop and leaves it.
    std::mutex openingLock;
    std::vector<LegacyDevice*> opening;
    // The callback is constructed after opening and destroyed before it, so it never sees a dead
    // vector; if the stop is already requested, it runs here at once with nothing to cancel.
    const std::stop_callback cancel(stop, [&] {
        const std::scoped_lock lock(openingLock);
        for (LegacyDevice* device : opening)
            device->CancelOpen();
    });
    const auto helper = [&] {
        // fetch_add hands each index to exactly one helper. With 3 candidates, only three results
        // ever fall below 3, and each helper leaves at its first result of 3 or more.
        for (std::size_t i = next.fetch_add(1); i < candidates.size(); i = next.fetch_add(1)) {
            LegacyDevice* candidate = candidates[i].get();
            {
                const std::scoped_lock lock(openingLock);
                if (stop.stop_requested())
                    return;
                opening.push_back(candidate);
            }
            std::shared_ptr<LegacyDevice> device;
            std::string why;
            try {
                device = RegisterDevice(candidates[i], why);
            } catch (...) {
                // Not a std::exception: still one candidate's failure, not
                // the end of the helper (its thread would take the process).
                device = nullptr;
                why = "an unknown error";
            }
            {
                const std::scoped_lock lock(openingLock);
                // The candidate is removed before its result is handled, so a later stop cancels
                // only openings still in progress.
                std::erase(opening, candidate);
            }
            if (device != nullptr) {
                LogSuccess(fmt::format("Connected to device: {} ({})", device->GetName(), device->GetSerial()));
                devicesChanged_.store(true);
            } else {
                std::lock_guard lock(failedLock);
                failed.push_back({i, cycle.GetDescriptions()[i], std::move(why)});
            }
        }
    };
    {
        // The jthreads join when this block ends, so every helper has finished before failed is
        // read and before the locals they reference go away.
        std::vector<std::jthread> threads;
        threads.reserve(kHelperThreads);
        for (unsigned t = 0; t < kHelperThreads; ++t)
            threads.emplace_back([&helper] { RunWorkerBody("SDX2: App Device Loader Helper", helper); });
    }
    // A pass cut short by the program's end: its failures are mostly the
    // cancelled openings, and nothing is logged for a program that ends.
    if (stop.stop_requested())
        return;
    // A candidate that cannot connect is made again in every pass (a manual
    // VISA address without a VISA library, an arm that is switched off):
    // the same failures as in the last pass are not logged again, only a
    // change is.
    std::ranges::sort(failed);
    // Failure compares Index, then Device, then Why. After sorting, two passes with the same
    // failures compare equal whatever order the helpers finished in; a pass cut short has already
    // returned above without touching lastFailures_.
    if (failed == lastFailures_)
        return;
    // The index alone names nothing the user knows: the device and why
    // follow it.
    for (const Failure& failure : failed)
        LogFailure("Failed to connect to device: ({}) {}: {}", failure.Index, failure.Device, failure.Why);
    lastFailures_ = std::move(failed);
}

bool DeviceLoader::AnyEmergencyStop() const
{
    const auto lock = LockDevicesShared();
    for (auto it = DevicesBegin(); it != DevicesEnd(); ++it)
        if (dynamic_cast<IEmergencyStop*>(it->second.get()) != nullptr)
            return true;
    return false;
}

void SleepUntilOrStopped(std::chrono::steady_clock::time_point until, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never becomes true, so the wait ends only at until or when the stop request
    // wakes it.
    wake.wait_until(lock, stop, until, [] { return false; });
}

std::optional<LoaderClock::TimePoint> DeviceLoader::RunCycle(std::stop_token stop)
{
    try {
        // Pruning runs outside the exclusive device lock; devices in use are skipped through their
        // usage lock instead.
        Prune();
        LoaderClock::TimePoint deadline;
        {
            const auto exclusive = lockDevices_();
            LoaderCycle cycle;
            bool boxShown = false;
            for (const DeviceFamily& family : families_) {
                if (stop.stop_requested())
                    break;
                const std::size_t first = cycle.GetCandidates().size();
                try {
                    family.Enumerate(cycle);
                } catch (const std::exception& error) {
                    // A family without a FailureFormat rethrows, which ends the whole cycle
                    // through the outer catch and skips the families after it.
                    if (family.FailureFormat.empty())
                        throw;
                    LogError(std::string_view(fmt::format(fmt::runtime(family.FailureFormat), error.what())));
                }
                cycle.DescribeUndescribed(first, family.Name);
                // The incompatible flag stays set for the rest of the cycle, so boxShown limits
                // the box to once per cycle. The box is waited for while the exclusive lock is
                // held.
                if (cycle.HasIncompatibleAdapter() && !boxShown) {
                    boxShown = true;
                    sink_.ShowIncompatibleAdapter(stop);
                }
            }
            // Example: the deadline is taken at t=0 s, before connecting. A 1 s pass then returns
            // max(3, 5) = 5 s, and a 4 s pass returns max(6, 5) = 6 s.
            deadline = clock_.Now() + kPassInterval;
            Connect(cycle, stop);
        }
        sink_.SetEmergencyStopVisible(AnyEmergencyStop());
        return std::max(clock_.Now() + kCyclePause, deadline);
    } catch (const std::exception& error) {
        LogError("An error occurred while refreshing devices: {}", error.what());
        sink_.PostStatusText(fmt::format("Devices unavailable: {}", error.what()));
        // With no wake time, Run starts the next cycle at once without sleeping.
        return std::nullopt;
    }
}

void DeviceLoader::Run(std::stop_token stop)
{
    // RunCycle reports its own failures; what escapes it (or the clock's
    // sleep) ends the loader with a log line instead of the process.
    RunWorkerBody(kThreadName, [&] {
        while (!stop.stop_requested()) {
            if (const auto wake = RunCycle(stop))
                clock_.SleepUntil(*wake, stop);
        }
    });
}

std::string FormatDeviceStatus(const std::vector<std::shared_ptr<LegacyDevice>>& devices)
{
    std::set<std::string> scanners;
    std::set<std::string> analyzers;
    for (const auto& device : devices) {
        // A device that is both a Scanner and an Analyzer is listed only among the scanners; the
        // sets sort the names and drop repeats.
        if (dynamic_cast<const Scanner*>(device.get()) != nullptr)
            scanners.insert(device->GetName());
        else if (dynamic_cast<const Analyzer*>(device.get()) != nullptr)
            analyzers.insert(device->GetName());
    }
    const auto part = [](std::string_view label, const std::set<std::string>& names) {
        if (names.empty())
            return fmt::format("Connected {} : None", label);
        return fmt::format("Connected {} : [{}]", label, fmt::join(names, ", "));
    };
    return fmt::format("{}; {}", part("scanners", scanners), part("analyzers", analyzers));
}

std::vector<std::shared_ptr<LegacyDevice>> RegisteredDevices()
{
    std::vector<std::shared_ptr<LegacyDevice>> devices;
    const auto lock = LockDevicesShared();
    // The shared pointers are copied so the devices stay usable after the lock is released.
    for (auto it = DevicesBegin(); it != DevicesEnd(); ++it)
        devices.push_back(it->second);
    return devices;
}

std::vector<std::string> ListVisaResources(const std::vector<std::string>& found,
                                           const std::vector<std::string>& manual)
{
    // Example: found {"B", "A"} and manual {"A"} give {"A", "B"}.
    std::set<std::string> merged(found.begin(), found.end());
    merged.insert(manual.begin(), manual.end());
    return {merged.begin(), merged.end()};
}

namespace {

// The state the VISA pass keeps for the life of the process.
struct VisaPass {
    VisaFamilyConfig Config;
    std::map<std::string, std::string> Resolved;
    DeviceCache<std::string> Cache;
    // Becomes true once an analyzer is made or the first Enumerate ends, so the warning is only
    // logged by a first pass that made no analyzer.
    bool Seen = false;
    // The VISA status last logged; a later error with the same status is not logged again.
    std::int32_t LastStatus = -1;
    // The groups are the prefix up to "::", the host, and the rest from the next "::" on.
    std::regex Tcpip{"(TCPIP[0-9]+::)([^:]+)(::.*)", std::regex::ECMAScript};

    void Enumerate(LoaderCycle& cycle)
    {
        // An exception from listing, resolving or making ends the whole VISA pass; the resources
        // after it wait for the next pass.
        try {
            std::vector<std::string> manual;
            if (Config.ManualAddresses)
                manual = Config.ManualAddresses();
            for (const std::string& resource : ListVisaResources(Config.FindResources(), manual))
                Consider(resource, cycle);
        } catch (const std::exception& error) {
            // Without StatusOf, or for an exception it gives no status for, the error is logged
            // every time.
            const std::optional<std::int32_t> status = Config.StatusOf ? Config.StatusOf(error) : std::nullopt;
            if (!status) {
                LogError("Failed to get devices from VISA: {}", error.what());
            } else if (*status != LastStatus) {
                LastStatus = *status;
                LogError("Failed to get devices from VISA: {}", error.what());
            }
        }
        if (!Seen) {
            Seen = true;
            LogWarning("No NI-VISA devices were reported by Connection Expert/MAX/UltraSigma on initialization.");
        }
    }

    void Consider(const std::string& resource, LoaderCycle& cycle)
    {
        std::string address = resource;
        std::string key = resource;
        std::smatch match;
        // Example: "TCPIP0::scope::inst0::INSTR", with scope resolving to A, becomes the address
        // "TCPIP0::A::inst0::INSTR" with the key A; a resource that does not match keeps itself as
        // both.
        if (std::regex_match(resource, match, Tcpip)) {
            const std::string host = match[2].str();
            // An address once found is kept for the process; a failed lookup
            // (the instrument or the name server not there yet) is tried
            // again in the next pass.
            auto found = Resolved.find(host);
            if (found == Resolved.end()) {
                std::optional<std::string> resolved = Config.Resolve(host);
                if (!resolved)
                    return;
                found = Resolved.emplace(host, std::move(*resolved)).first;
            }
            key = found->second;
            address = fmt::format("{}{}{}", match[1].str(), key, match[3].str());
        }
        // A key whose device is still alive is skipped, so an INSTR and a SOCKET resource for the
        // same address yield one candidate.
        if (Cache.IsLive(key))
            return;
        std::shared_ptr<LegacyDevice> device = Config.MakeAnalyzer(address);
        Seen = true;
        Cache.Remember(key, device);
        cycle.AddCandidate(std::move(device), fmt::format("SCPI analyzer at {}", address));
    }
};

} // namespace

DeviceFamily MakeOnceFamily(std::string name, std::vector<std::function<std::shared_ptr<LegacyDevice>()>> makers)
{
    // The flag is shared by every copy of the returned Enumerate, so copying the family does not
    // reset it. The empty FailureFormat lets a maker's exception end the cycle, and done is
    // already set then, so the makers are not retried.
    auto done = std::make_shared<bool>(false);
    return {std::move(name),
            [done, makers = std::move(makers)](LoaderCycle& cycle) {
                if (*done)
                    return;
                *done = true;
                for (const auto& make : makers)
                    cycle.AddCandidate(make());
            },
            {}};
}

DeviceFamily MakeIndexedAdapterFamily(std::string name, IndexedAdapterConfig config)
{
    auto cache = std::make_shared<DeviceCache<int>>();
    return {name,
            [cache, name, config = std::move(config)](LoaderCycle& cycle) {
                for (int index = 0; index < 100; ++index) {
                    if (cache->IsLive(index))
                        continue;
                    std::shared_ptr<LegacyDevice> device = config.Make(index);
                    // The first index that does not open ends the walk; its
                    // reason has no one to read it here, and an exception
                    // leaves the family as it always did.
                    if (device == nullptr || !device->TryOpen())
                        return;
                    // Close runs on both paths, including when BoardType throws, so the adapter is
                    // not left open.
                    std::optional<int> type;
                    try {
                        type = config.BoardType(*device);
                    } catch (...) {
                        device->Close();
                        throw;
                    }
                    device->Close();
                    if (type && std::ranges::find(config.IncompatibleBoardTypes, *type) !=
                                    config.IncompatibleBoardTypes.end()) {
                        // An incompatible adapter is not remembered in the cache, so it is made,
                        // opened and checked again in every cycle.
                        cycle.MarkIncompatibleAdapter();
                        continue;
                    }
                    cache->Remember(index, device);
                    cycle.AddCandidate(std::move(device), fmt::format("{} adapter {}", name, index));
                }
            },
            {}};
}

DeviceFamily MakeVisaFamily(VisaFamilyConfig config)
{
    auto pass = std::make_shared<VisaPass>();
    pass->Config = std::move(config);
    return {"AutoSCPI", [pass](LoaderCycle& cycle) { pass->Enumerate(cycle); }, {}};
}

} // namespace qel
