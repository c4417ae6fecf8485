#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace qel {

namespace {

// Serialises every saGetSerialNumberList (several threads ask at once); not
// the BB60 driver's mutex: the two libraries are independent.
std::mutex serialListMutex;

constexpr int kSweepAttempts = 4;
constexpr std::uint32_t kDetectorMinMax = 0;
constexpr std::uint32_t kScaleLog = 0;
constexpr std::uint32_t kUnitsLog = 0;
constexpr std::uint32_t kModeSweeping = 0;
constexpr int kAutomatic = -1;

// The list as the library fills it: unfilled entries hold -1.
std::array<int, sa::kMaxDevices> ReadSerialList(const sa::Api& api, int& count)
{
    std::array<int, sa::kMaxDevices> serials;
    serials.fill(-1);
    count = 0;
    const std::lock_guard lock(serialListMutex);
    api.GetSerialNumberList(serials.data(), &count);
    return serials;
}

} // namespace

SignalHoundSAError::SignalHoundSAError(int status) : status_(status)
{
    if (const sa::Api* api = sa::ProcessApi())
        text_ = api->ErrorText(status);
    else
        text_ = fmt::format("SA API status {}", status);
}

SignalHoundSA::SignalHoundSA(int serial) : serialNumber_(serial) {}

SignalHoundSA::~SignalHoundSA()
{
    try {
        Close();
    } catch (const std::exception& e) {
        LogError("Closing the SA analyzer failed: {}", e.what());
    }
}

std::vector<int> SignalHoundSA::Enumerate()
{
    const sa::Api* api = sa::ProcessApi();
    if (api == nullptr)
        return {};
    int count = 0;
    const auto serials = ReadSerialList(*api, count);
    return DistinctSerialNumbers(serials, count);
}

const sa::Api& SignalHoundSA::RequireApi() const
{
    const sa::Api* api = sa::ProcessApi();
    if (api == nullptr)
        throw Error("The SA44/SA124 library is not installed.");
    return *api;
}

void SignalHoundSA::CheckStatus(int status) const
{
    if (status == sa::kStatusNoError)
        return;
    if (status < 0)
        throw SignalHoundSAError(status);
    LogWarning(fmt::format("SA_API: {}", RequireApi().ErrorText(status)));
}

bool SignalHoundSA::Open()
{
    if (opened_)
        return true;
    const sa::Api* api = sa::ProcessApi();
    if (api == nullptr)
        return false;
    int handle = -1;
    const int status = serialNumber_ == -1 ? api->OpenDevice(&handle)
                                           : api->OpenDeviceBySerialNumber(&handle, serialNumber_);
    if (status == sa::kStatusDeviceNotFound)
        return false;
    CheckStatus(status);
    calibrated_ = status == sa::kStatusNoError;
    handle_ = handle;
    opened_ = true;
    return true;
}

void SignalHoundSA::Close()
{
    maximum_.clear();
    minimum_.clear();
    if (!opened_)
        return;
    opened_ = false;
    if (const sa::Api* api = sa::ProcessApi())
        api->CloseDevice(handle_);
}

bool SignalHoundSA::IsAvailable()
{
    const sa::Api* api = sa::ProcessApi();
    if (api == nullptr)
        return false;
    int count = 0;
    const auto serials = ReadSerialList(*api, count);
    // "The first unit" is there while any unit is.
    if (serialNumber_ == -1)
        return count > 0;
    return std::find(serials.begin(), serials.end(), serialNumber_) != serials.end();
}

void SignalHoundSA::QueryInfo()
{
    const sa::Api& api = RequireApi();
    int type = -1;
    api.GetDeviceType(handle_, &type);
    manufacturer_ = "SignalHound";
    serial_ = std::to_string(serialNumber_);
    static constexpr std::array<const char*, 4> kNames{"SA44", "SA44B", "SA124A", "SA124B"};
    if (type >= 1 && type <= static_cast<int>(kNames.size()))
        name_ = kNames[static_cast<std::size_t>(type - 1)];
}

void SignalHoundSA::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    if (const auto* own = dynamic_cast<const SignalHoundSAParameters*>(parameters))
        parameters_ = own->Clone();
}

std::pair<Frequency, Frequency> SignalHoundSA::GetFrequencyRange()
{
    if (!parameters_)
        ThrowAnalyzerNotSetUp();
    return {parameters_->GetStartFrequency(), parameters_->GetStopFrequency()};
}

void SignalHoundSA::InitAnalyzer()
{
    if (!parameters_)
        ThrowAnalyzerNotSetUp();
    const sa::Api& api = RequireApi();
    const double start = parameters_->GetStartFrequency().Hertz();
    const double stop = parameters_->GetStopFrequency().Hertz();
    const double rbw = parameters_->ResolutionBandwidth;

    // The configure calls only store settings; saInitiate reports what is wrong with them.
    api.ConfigAcquisition(handle_, kDetectorMinMax, kScaleLog);
    // The library refuses a span narrower than one resolution bandwidth.
    api.ConfigCenterSpan(handle_, (start + stop) / 2.0, std::max(rbw, stop - start));
    api.ConfigLevel(handle_, parameters_->ReferenceLevel);
    api.ConfigGainAtten(handle_, kAutomatic, kAutomatic, false);
    api.ConfigSweepCoupling(handle_, rbw, rbw, true);
    api.ConfigProcUnits(handle_, kUnitsLog);

    CheckStatus(api.Initiate(handle_, kModeSweeping, 0));
    int length = 0;
    double sweepStart = 0.0;
    double binSize = 0.0;
    CheckStatus(api.QuerySweepInfo(handle_, &length, &sweepStart, &binSize));
    const std::size_t points = CheckedTraceLength(length);
    maximum_.assign(points, 0.0f);
    minimum_.assign(points, 0.0f);
}

std::vector<DecibelMilliwatts> SignalHoundSA::GetMeasurement()
{
    const sa::Api& api = RequireApi();
    // The first bin is dropped: a sweep of one bin or none has no values.
    if (maximum_.size() < 2)
        return {};
    for (int attempt = 1;; ++attempt) {
        const int status = api.GetSweep32f(handle_, minimum_.data(), maximum_.data());
        if (status == sa::kStatusNoError)
            return std::vector<DecibelMilliwatts>(maximum_.begin() + 1, maximum_.end());
        CheckStatus(status);
        if (attempt == kSweepAttempts)
            throw SignalHoundSAError(status);
    }
}

} // namespace qel
