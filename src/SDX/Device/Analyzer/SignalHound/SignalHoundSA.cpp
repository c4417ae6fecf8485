#include "SDX/Device/Analyzer/SignalHound/SignalHoundSA.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qel {

namespace {

constexpr int kSweepAttempts = 4;
constexpr std::uint32_t kDetectorMinMax = 0;
constexpr std::uint32_t kScaleLog = 0;
constexpr std::uint32_t kUnitsLog = 0;
constexpr std::uint32_t kModeSweeping = 0;
constexpr int kAutomatic = -1;

} // namespace

SignalHoundSAError::SignalHoundSAError(int status) : status_(status)
{
    if (const sa::Api* api = sa::ProcessApi())
        text_ = api->ErrorText(status);
    else
        text_ = fmt::format("SA API status {}", status);
}

SignalHoundSA::SignalHoundSA(int serial) : SignalHoundAnalyzer(serial) {}

SignalHoundSA::~SignalHoundSA()
{
    CloseQuietly();
}

void SignalHoundSA::Close()
{
    maximum_.clear();
    minimum_.clear();
    CloseUnit();
}

void SignalHoundSA::QueryInfo()
{
    const int type = QueryDeviceType();
    static constexpr std::array<const char*, 4> kNames{"SA44", "SA44B", "SA124A", "SA124B"};
    if (type >= 1 && type <= static_cast<int>(kNames.size()))
        name_ = kNames[static_cast<std::size_t>(type - 1)];
}

void SignalHoundSA::InitAnalyzer()
{
    const SignalHoundSAParameters& parameters = RequireParameters();
    const sa::Api& api = RequireApi();
    setUp_ = false;
    const double start = parameters.GetStartFrequency().Hertz();
    const double stop = parameters.GetStopFrequency().Hertz();
    const double rbw = parameters.ResolutionBandwidth;

    // The configure calls only store settings; saInitiate reports what is wrong with them.
    api.ConfigAcquisition(handle_, kDetectorMinMax, kScaleLog);
    // The library refuses a span narrower than one resolution bandwidth.
    api.ConfigCenterSpan(handle_, (start + stop) / 2.0, std::max(rbw, stop - start));
    api.ConfigLevel(handle_, parameters.ReferenceLevel);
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
    setUp_ = true;
}

std::vector<DecibelMilliwatts> SignalHoundSA::GetMeasurement()
{
    const sa::Api& api = RequireApi();
    RequireSweepReady();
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
