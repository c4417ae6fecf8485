#include "SDX/Device/Analyzer/Tektronix/TektronixRSA.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"
#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace qel {

namespace {

constexpr std::int32_t kDefaultTraceLength = 801;
constexpr std::int32_t kWindowKaiser = 0;
constexpr std::int32_t kUnitDbm = 0;
constexpr int kFirstTrace = 0;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(1);
// Divided rather than multiplied by 1e-6: the quotient is the nearest double
// to the true value, so 100 Hz reads "0.0001", not "9.999999999999999e-05".
constexpr double kHertzPerMegahertz = 1e6;
constexpr std::string_view kNotInstalled = "The Tektronix RSA library is not installed.";

void CheckRange(const char* what, double value, double minimum, double maximum)
{
    // Written so that a NaN, or limits the wrong way round, fail the test too.
    if (!(value >= minimum && value <= maximum))
        throw std::runtime_error(fmt::format("{} is out of range: {:.02f}MHz (expected {}-{}MHz)", what,
                                             value / kHertzPerMegahertz, minimum / kHertzPerMegahertz,
                                             maximum / kHertzPerMegahertz));
}

} // namespace

RSASweepPlan PlanRSASweep(const TektronixRSAParameters& parameters, const rsa::SpectrumLimits& limits)
{
    const double start = parameters.GetStartFrequency().Hertz();
    const double stop = parameters.GetStopFrequency().Hertz();
    const double rbw = parameters.ResolutionBandwidth;
    const double vbw = parameters.EffectiveVideoBandwidth();
    const double narrowest = std::max(rbw, limits.MinSpan);
    const double span = std::max(stop - start, narrowest);
    CheckRange("RBW", rbw, limits.MinRbw, limits.MaxRbw);
    CheckRange("VBW", vbw, limits.MinVbw, limits.MaxVbw);
    return {.Span = span,
            .ResolutionBandwidth = rbw,
            .VideoBandwidth = vbw,
            .TraceLength = narrowest >= span ? limits.MinTraceLength : kDefaultTraceLength};
}

TektronixRSA::TektronixRSA(int deviceId, std::chrono::milliseconds traceTimeout)
    : deviceId_(deviceId), traceTimeout_(traceTimeout)
{
}

TektronixRSA::~TektronixRSA()
{
    try {
        Close();
    } catch (const std::exception& e) {
        LogError("Disconnecting the RSA failed: {}", e.what());
    }
}

std::vector<int> TektronixRSA::Enumerate()
{
    const rsa::Api* api = rsa::ProcessApi();
    if (api == nullptr)
        return {};
    int count = 0;
    std::array<int, rsa::kMaxDevices> ids{};
    std::array<char[rsa::kSerialTextSize], rsa::kMaxDevices> serials{};
    std::array<char[rsa::kTypeTextSize], rsa::kMaxDevices> types{};
    api->DeviceSearch(&count, ids.data(), serials.data(), types.data());
    const auto found = static_cast<std::size_t>(std::clamp(count, 0, rsa::kMaxDevices));
    return std::vector<int>(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(found));
}

const rsa::Api& TektronixRSA::RequireApi() const
{
    const rsa::Api* api = rsa::ProcessApi();
    if (api == nullptr)
        throw Error(kNotInstalled);
    return *api;
}

void TektronixRSA::CheckStatus(int status) const
{
    if (status != rsa::kStatusNoError)
        throw std::runtime_error(fmt::format("The spectrum analyzer failed: {}", RequireApi().ErrorText(status)));
}

OpenResult TektronixRSA::TryOpen()
{
    if (opened_)
        return {};
    const rsa::Api* api = rsa::ProcessApi();
    if (api == nullptr)
        return NotOpened(std::string(kNotInstalled));
    const int status = api->DeviceConnect(deviceId_);
    opened_ = status == rsa::kStatusNoError;
    if (!opened_)
        return NotOpened(fmt::format("The spectrum analyzer did not connect: {}", api->ErrorText(status)));
    return {};
}

void TektronixRSA::Close()
{
    if (!opened_)
        return;
    if (const rsa::Api* api = rsa::ProcessApi(); api != nullptr && api->DeviceDisconnect() == rsa::kStatusNoError)
        opened_ = false;
}

bool TektronixRSA::IsAvailable()
{
    const auto ids = Enumerate();
    return std::find(ids.begin(), ids.end(), deviceId_) != ids.end();
}

void TektronixRSA::QueryInfo()
{
    const rsa::Api* api = rsa::ProcessApi();
    if (!opened_ || api == nullptr)
        return;
    rsa::DeviceInfo info{};
    if (api->DeviceGetInfo(&info) != rsa::kStatusNoError)
        return;
    name_ = BoundedText(info.Nomenclature, sizeof info.Nomenclature);
    manufacturer_ = "Tektronix";
    serial_ = BoundedText(info.SerialNumber, sizeof info.SerialNumber);
}

void TektronixRSA::SetAnalyzerParameters(const AnalyzerParameters* parameters)
{
    if (const auto* own = dynamic_cast<const TektronixRSAParameters*>(parameters))
        parameters_ = own->Clone();
}

std::pair<Frequency, Frequency> TektronixRSA::GetFrequencyRange()
{
    if (!parameters_)
        ThrowAnalyzerNotSetUp();
    return {parameters_->GetStartFrequency(), parameters_->GetStopFrequency()};
}

void TektronixRSA::ResetAnalyzer()
{
    if (const rsa::Api* api = rsa::ProcessApi())
        api->SpectrumSetEnable(false);
}

void TektronixRSA::InitAnalyzer()
{
    if (!parameters_)
        ThrowAnalyzerNotSetUp();
    const rsa::Api& api = RequireApi();
    const TektronixRSAParameters& p = *parameters_;

    CheckStatus(api.ConfigPreset());
    CheckStatus(api.SpectrumSetEnable(true));
    const double start = p.GetStartFrequency().Hertz();
    const double stop = p.GetStopFrequency().Hertz();
    CheckStatus(api.ConfigSetCenterFreq((start + stop) / 2.0));
    CheckStatus(api.ConfigSetReferenceLevel(p.ReferenceLevel));
    CheckStatus(api.ConfigSetAutoAttenuationEnable(p.AutomaticAttenuation));
    if (!p.AutomaticAttenuation)
        CheckStatus(api.ConfigSetRFAttenuator(p.Attenuation));
    if (api.ConfigSetRFPreampEnable(p.Preamplifier) != rsa::kStatusNoError)
        LogError("Failed to set pre-amplifier on this SA");

    rsa::SpectrumLimits limits{};
    CheckStatus(api.SpectrumGetLimits(&limits));
    const RSASweepPlan plan = PlanRSASweep(p, limits);

    rsa::SpectrumSettings settings{};
    settings.Span = plan.Span;
    settings.Rbw = plan.ResolutionBandwidth;
    settings.EnableVbw = true;
    settings.Vbw = plan.VideoBandwidth;
    settings.TraceLength = plan.TraceLength;
    settings.Window = kWindowKaiser;
    settings.VerticalUnit = kUnitDbm;
    CheckStatus(api.SpectrumSetSettings(settings));
}

std::vector<DecibelMilliwatts> TektronixRSA::GetMeasurement()
{
    const rsa::Api& api = RequireApi();
    api.SpectrumAcquireTrace();

    // The library only answers whether the trace is there; without a bound a
    // hung instrument would hold the scan forever.
    const auto deadline = std::chrono::steady_clock::now() + traceTimeout_;
    for (;;) {
        bool ready = false;
        CheckStatus(api.SpectrumWaitForTraceReady(0, &ready));
        if (ready)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error(fmt::format("The spectrum analyzer failed: no trace within {} s",
                                                 std::chrono::duration<double>(traceTimeout_).count()));
        std::this_thread::sleep_for(kReadyPollInterval);
    }

    // The library writes its whole record, result fields included, which the
    // driver never reads: room behind ours keeps a longer record of another
    // library version off the rest of the stack.
    struct {
        rsa::SpectrumSettings settings;
        std::array<std::byte, 128> slack;
    } reply{};
    api.SpectrumGetSettings(&reply.settings);
    const std::size_t length = CheckedTraceLength(reply.settings.TraceLength);
    if (length == 0)
        return {};
    std::vector<float> buffer(length, 0.0f);
    int points = 0;
    CheckStatus(api.SpectrumGetTrace(kFirstTrace, static_cast<int>(length), buffer.data(), &points));
    // Only what the library delivered: the zeros behind it would pass for 0 dBm.
    const auto delivered = std::min(static_cast<std::size_t>(std::max(points, 0)), length);
    return std::vector<DecibelMilliwatts>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(delivered));
}

} // namespace qel
