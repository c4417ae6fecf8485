#include "SDX/Device/Analyzer/SignalHound/SignalHoundBB.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <qel/Device.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace qel {

namespace {

// The hub inside the instruments that carry a BB60 of their own.
constexpr std::uint16_t kInternalHubVendor = 0x05E3;
constexpr std::uint16_t kInternalHubProduct = 0x0610;

constexpr int kFetchAttempts = 4;
constexpr double kSweepTime = 0.001; // s
constexpr std::uint32_t kDetectorMinMax = 0;
constexpr std::uint32_t kScaleLog = 0;
constexpr std::uint32_t kUnitsLog = 0;
constexpr std::uint32_t kWindowNuttall = 1;
constexpr std::uint32_t kNoSpurRejection = 0;
constexpr std::uint32_t kModeSweeping = 0;
constexpr int kAutomatic = -1;

} // namespace

// ---- BBError ------------------------------------------------------------------

BBError::BBError(int status) : status_(status)
{
    if (status == bb::kStatusAllocationLimit) {
        text_ = "The BB60 API was not able to reserve the space required for this scan. Try increasing your "
                "RBW or decreasing your frequency span.";
    } else if (const bb::Api* api = bb::ProcessApi()) {
        text_ = api->ErrorText(status);
    } else {
        text_ = fmt::format("BB60 API status {}", status);
    }
}

// ---- Pure parts -----------------------------------------------------------------

BBSweepPlan PlanBBSweep(const SignalHoundBBParameters& parameters)
{
    const double start = parameters.GetStartFrequency().Hertz();
    const double stop = parameters.GetStopFrequency().Hertz();
    const double rbw = parameters.ResolutionBandwidth;
    return {.Center = (start + stop) / 2.0,
            .Span = std::max(rbw, stop - start),
            .ReferenceLevel = parameters.ReferenceLevel,
            .ResolutionBandwidth = rbw,
            .VideoBandwidth = parameters.EffectiveVideoBandwidth()};
}

// ---- Driver -----------------------------------------------------------------------

SignalHoundBB::SignalHoundBB(int serial, std::string sysRoot) : SignalHoundAnalyzer(serial), sysRoot_(std::move(sysRoot))
{
}

SignalHoundBB::~SignalHoundBB()
{
    CloseQuietly();
}

bool SignalHoundBB::TakeOpenStatus(int status)
{
    if (status == bb::kStatusUncalibrated) {
        LogWarning("The connected BB60 device is not calibrated. Contact SignalHound!");
        return false;
    }
    return SignalHoundAnalyzer::TakeOpenStatus(status);
}

void SignalHoundBB::Close()
{
    trace_.clear();
    CloseUnit();
}

void SignalHoundBB::QueryInfo()
{
    const int type = QueryDeviceType();
    if (!GetUSBHubDevicePaths(kInternalHubVendor, kInternalHubProduct, sysRoot_).empty()) {
        name_ = "Internal Analyzer";
        return;
    }
    static constexpr std::array<const char*, 4> kNames{"BB60", "BB60A", "BB60C", "BB60D"};
    if (type >= 0 && type < static_cast<int>(kNames.size()))
        name_ = kNames[static_cast<std::size_t>(type)];
}

void SignalHoundBB::InitAnalyzer()
{
    const SignalHoundBBParameters& parameters = RequireParameters();
    const bb::Api& api = RequireApi();
    setUp_ = false;

    float temperature = 0.0f;
    float voltage = 0.0f;
    float current = 0.0f;
    api.GetDeviceDiagnostics(handle_, &temperature, &voltage, &current);
    Log(fmt::format("Resetting the BB60...\nDiagnostics:\nTemperature: {}C\nVoltage: {}V\nCurrent: {}mA",
                    temperature, voltage, current));
    if (voltage < 4.4f)
        LogError("The voltage reading from the BB60 is below 4.4V. This may cause reading to be out of spec; "
                 "check your cable for damage and USB connectors for damage or oxidation.");

    const BBSweepPlan plan = PlanBBSweep(parameters);
    // The configure calls only store settings; bbInitiate reports what is wrong with them.
    api.ConfigureAcquisition(handle_, kDetectorMinMax, kScaleLog);
    api.ConfigureCenterSpan(handle_, plan.Center, plan.Span);
    api.ConfigureRefLevel(handle_, plan.ReferenceLevel);
    api.ConfigureGainAtten(handle_, kAutomatic, kAutomatic);
    api.ConfigureSweepCoupling(handle_, plan.ResolutionBandwidth, plan.VideoBandwidth, kSweepTime, kWindowNuttall,
                               kNoSpurRejection);
    api.ConfigureProcUnits(handle_, kUnitsLog);

    CheckStatus(api.Initiate(handle_, kModeSweeping, 0));
    int length = 0;
    double binSize = 0.0;
    double traceStart = 0.0;
    CheckStatus(api.QueryTraceInfo(handle_, &length, &binSize, &traceStart));
    trace_.assign(CheckedTraceLength(length), 0.0f);
    setUp_ = true;
}

std::vector<DecibelMilliwatts> SignalHoundBB::GetMeasurement()
{
    const bb::Api& api = RequireApi();
    RequireSweepReady();
    if (trace_.empty())
        return {};
    const int length = static_cast<int>(trace_.size());
    for (int attempt = 1;; ++attempt) {
        const int status = api.FetchTrace32f(handle_, length, nullptr, trace_.data());
        if (status == bb::kStatusNoError)
            return std::vector<DecibelMilliwatts>(trace_.begin(), trace_.end());
        if (status == bb::kStatusAdcOverflow)
            throw std::runtime_error(
                "The maximum amplitude value was reached during a measurement. Signal analysis and reconstruction "
                "become issues when this happens. To prevent this, increase the reference level. This will allow "
                "for more headroom.");
        if (status == bb::kStatusPacketsDropped) {
            if (attempt == kFetchAttempts)
                throw std::runtime_error(
                    "Failed to obtain measurement. This could be because of USB data loss during device acquisition "
                    "or being unable to keep up with the necessary processing to create the sweep.");
            continue;
        }
        CheckStatus(status);
        if (attempt == kFetchAttempts)
            throw BBError(status);
    }
}

} // namespace qel
