/*
 * Builds the device families the loader walks, in the order they are pushed. Each family is a
 * name, a discovery callback run with a LoaderCycle, and a third member that only the QuadrelR
 * family fills, with a failure message holding a {} slot. Every hand-written callback enumerates
 * its driver's units and skips any unit whose key its DeviceCache reports live. It remembers each
 * new device under its key and offers it to the cycle as a candidate with a readable description.
 * Each cache is made once and shared into its callback by pointer, so it lasts across cycles.
 */
#include "SDX/App/Loader/ProgramDevices.hpp"

#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/SCPI/AutoSCPIAnalyzer.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"
#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagician.hpp"
#include "SDX/Device/Scanner/Dobot/DobotMagicianE6.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV1.hpp"
#include "SDX/Device/Scanner/Tarnel/TarnelV2.hpp"
#include "SDX/Device/Simulated/NullAnalyzer.hpp"
#include "SDX/Device/Simulated/NullScanner.hpp"
#include "SDX/Visa/Visa.hpp"

#include <qel/ICMP.hpp>

#include <fmt/format.h>

#include <array>

namespace qel {
namespace {

// A family whose units are listed by serial number or id.
template <typename Device>
DeviceFamily NumberedFamily(std::string name)
{
    // One cache per family made here; every copy of the callback shares it, so what one cycle
    // remembers is seen by the next.
    auto cache = std::make_shared<DeviceCache<int>>();
    return {name,
            [cache, name](LoaderCycle& cycle) {
                // Device::Enumerate yields ints; each number is both the cache key and the
                // constructor argument, and the description reads e.g. "BB device 3".
                for (const int number : Device::Enumerate()) {
                    if (cache->IsLive(number))
                        continue;
                    auto device = std::make_shared<Device>(number);
                    cache->Remember(number, device);
                    cycle.AddCandidate(std::move(device), fmt::format("{} device {}", name, number));
                }
            },
            {}};
}

} // namespace

// The expression is copied into a std::string for the call.
std::vector<std::string> FindVisaResources()
{
    return Visa::Binding().FindResources(std::string(kVisaResourceExpression));
}

std::vector<DeviceFamily> MakeProgramDeviceFamilies(const ProgramDeviceOptions& options)
{
    std::vector<DeviceFamily> families;
    if (options.DebugDevices)
        families.push_back(MakeOnceFamily("Simulated", {[] { return std::make_shared<NullScanner>(0); },
                                                        [] { return std::make_shared<NullAnalyzer>(0); }}));

    families.push_back(MakeIndexedAdapterFamily(
        "TarnelV1", {.Make = [](int index) { return std::make_shared<TarnelV1>(index); },
                     .BoardType = [](LegacyDevice& device) -> std::optional<int> {
                         // The reference cast throws std::bad_cast for a device that is not a
                         // TarnelV1; a board type the query does not return becomes an empty
                         // optional.
                         const auto type = dynamic_cast<TarnelV1&>(device).QueryBoardType();
                         return type ? std::optional<int>(*type) : std::nullopt;
                     }}));

    // The settings are copied into the callback when the families are built, so later changes to
    // options do not reach it.
    if (options.Network.Quadrel) {
        auto cache = std::make_shared<DeviceCache<std::array<std::uint8_t, UUID::size>>>();
        families.push_back({"TarnelV2",
                            [cache, settings = *options.Network.Quadrel](LoaderCycle& cycle) {
                                for (auto& unit : TarnelV2::Enumerate(settings)) {
                                    // Units are told apart by the bytes of their UUID.
                                    const auto key = unit->GetUUID().bytes();
                                    if (cache->IsLive(key))
                                        continue;
                                    // Ownership moves into a shared pointer so the cache and the
                                    // cycle both hold the same device.
                                    std::shared_ptr<LegacyDevice> device(std::move(unit));
                                    cache->Remember(key, device);
                                    cycle.AddCandidate(std::move(device), "QuadrelR scanner unit");
                                }
                            },
                            "QuadrelR discovery/connection failure: {}"});
    }

    auto magicians = std::make_shared<DeviceCache<std::string>>();
    families.push_back({"Magician",
                        [magicians](LoaderCycle& cycle) {
                            for (auto& arm : DobotMagician::Enumerate()) {
                                if (magicians->IsLive(arm->GetPortPath()))
                                    continue;
                                magicians->Remember(arm->GetPortPath(), arm);
                                // The description is built before the call because arm is moved
                                // into it and function arguments are evaluated in no fixed order.
                                std::string where = fmt::format("Dobot Magician on {}", arm->GetPortPath());
                                cycle.AddCandidate(std::move(arm), std::move(where));
                            }
                        },
                        {}});
    if (options.Network.E6) {
        auto slot = std::make_shared<DeviceCache<std::string>>();
        families.push_back({"E6",
                            [slot, settings = options.Network](LoaderCycle& cycle) {
                                for (auto& arm : DobotMagicianE6::Enumerate(settings)) {
                                    // The key is always the empty string, so while one E6 arm is
                                    // live every unit of later enumerations is skipped.
                                    if (slot->IsLive(""))
                                        continue;
                                    slot->Remember("", arm);
                                    std::string where = fmt::format("Dobot Magician E6 at {}:{}",
                                                                    arm->GetNetwork().Address,
                                                                    arm->GetNetwork().DashboardPort);
                                    cycle.AddCandidate(std::move(arm), std::move(where));
                                }
                            },
                            {}});
    }

    families.push_back(MakeVisaFamily({
        .FindResources = &FindVisaResources,
        .ManualAddresses = options.ManualVisaAddresses,
        .Resolve = [](std::string_view host) { return ResolveAddressICMP(host); },
        .MakeAnalyzer = [](const std::string& resource) { return std::make_shared<AutoSCPIAnalyzer>(resource); },
        .StatusOf = [](const std::exception& error) -> std::optional<std::int32_t> {
            // A VisaError gives its VISA status; any other exception gives none.
            if (const auto* visa = dynamic_cast<const VisaError*>(&error))
                return visa->Status();
            return std::nullopt;
        },
    }));

    // The vendor-library analyzers are listed by number, each family with its own cache.
    families.push_back(NumberedFamily<SignalHoundBB>("BB"));
    families.push_back(NumberedFamily<SignalHoundSA>("SA"));
    families.push_back(NumberedFamily<TektronixRSA>("RSA"));
    return families;
}

} // namespace qel
