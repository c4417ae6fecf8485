#include "SDX/Device/Analyzer/SignalHound/SignalHoundAnalyzer.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"
#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qel {

namespace {

// The list as the library fills it. Every list call of a family is
// serialised (the device loader and scan tasks ask from several threads at
// once), each family by a mutex of its own: the two libraries are independent.
template <typename Family>
std::array<int, Family::kMaxDevices> ReadSerialList(const typename Family::Api& api, int& count)
{
    static std::mutex serialListMutex;
    std::array<int, Family::kMaxDevices> serials;
    serials.fill(Family::kUnfilledSerial);
    count = 0;
    const std::lock_guard lock(serialListMutex);
    api.GetSerialNumberList(serials.data(), &count);
    return serials;
}

} // namespace

template <typename Family>
std::vector<int> SignalHoundAnalyzer<Family>::Enumerate()
{
    const Api* api = Family::ProcessApi();
    if (api == nullptr)
        return {};
    int count = 0;
    const auto serials = ReadSerialList<Family>(*api, count);
    return DistinctSerialNumbers(serials, count);
}

template <typename Family>
const typename Family::Api& SignalHoundAnalyzer<Family>::RequireApi()
{
    const Api* api = Family::ProcessApi();
    if (api == nullptr)
        throw Error(Family::kNotInstalled);
    return *api;
}

template <typename Family>
void SignalHoundAnalyzer<Family>::CheckStatus(int status)
{
    if (status == Family::kStatusNoError)
        return;
    if (status < 0)
        throw typename Family::StatusError(status);
    LogWarning(Family::kWarningPrefix + RequireApi().ErrorText(status));
}

template <typename Family>
bool SignalHoundAnalyzer<Family>::TakeOpenStatus(int status)
{
    CheckStatus(status);
    return status == Family::kStatusNoError;
}

template <typename Family>
OpenResult SignalHoundAnalyzer<Family>::TryOpen()
{
    if (opened_)
        return {};
    const Api* api = Family::ProcessApi();
    if (api == nullptr)
        return NotOpened(Family::kNotInstalled);
    int handle = -1;
    const int status = serialNumber_ == -1 ? api->OpenDevice(&handle)
                                           : api->OpenDeviceBySerialNumber(&handle, serialNumber_);
    if (status == Family::kStatusDeviceNotFound) {
        if (serialNumber_ == -1)
            return NotOpened(fmt::format("No {} was found. Check that it is plugged in.", Family::kModel));
        return NotOpened(fmt::format("The {} with serial number {} was not found. Check that it is plugged in.",
                                     Family::kModel, serialNumber_));
    }
    calibrated_ = TakeOpenStatus(status);
    handle_ = handle;
    opened_ = true;
    return {};
}

template <typename Family>
void SignalHoundAnalyzer<Family>::CloseUnit()
{
    if (!opened_)
        return;
    opened_ = false;
    setUp_ = false;
    if (const Api* api = Family::ProcessApi())
        api->CloseDevice(handle_);
}

template <typename Family>
void SignalHoundAnalyzer<Family>::CloseQuietly() noexcept
{
    try {
        Close();
    } catch (const std::exception& e) {
        LogError(Family::kCloseFailedPrefix + std::string(e.what()));
    }
}

template <typename Family>
bool SignalHoundAnalyzer<Family>::IsAvailable()
{
    const Api* api = Family::ProcessApi();
    if (api == nullptr)
        return false;
    int count = 0;
    const auto serials = ReadSerialList<Family>(*api, count);
    // "The first unit" is there while any unit is.
    if (serialNumber_ == -1)
        return count > 0;
    return std::find(serials.begin(), serials.end(), serialNumber_) != serials.end();
}

template <typename Family>
int SignalHoundAnalyzer<Family>::QueryDeviceType()
{
    const Api& api = RequireApi();
    int type = -1;
    api.GetDeviceType(handle_, &type);
    manufacturer_ = "SignalHound";
    serial_ = std::to_string(serialNumber_);
    return type;
}

template <typename Family>
void SignalHoundAnalyzer<Family>::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    if (const auto* own = dynamic_cast<const Parameters*>(parameters))
        parameters_ = own->Clone();
}

template <typename Family>
const typename Family::Parameters& SignalHoundAnalyzer<Family>::RequireParameters() const
{
    if (!parameters_)
        ThrowAnalyzerNotSetUp();
    return *parameters_;
}

template <typename Family>
void SignalHoundAnalyzer<Family>::RequireSweepReady() const
{
    if (!opened_)
        throw std::runtime_error(Family::kNotOpen);
    if (!setUp_)
        throw std::runtime_error(Family::kNotSetUp);
}

template <typename Family>
std::pair<Frequency, Frequency> SignalHoundAnalyzer<Family>::GetFrequencyRange()
{
    const Parameters& parameters = RequireParameters();
    return {parameters.GetStartFrequency(), parameters.GetStopFrequency()};
}

template class SignalHoundAnalyzer<BBFamily>;
template class SignalHoundAnalyzer<SAFamily>;

} // namespace qel
