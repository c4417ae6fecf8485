#include "SDX/Device/Analyzer/Tektronix/RSAApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace qel::rsa {

namespace {
template <typename F>
void Bind(F& entry, const VendorLibrary& library, std::size_t& index)
{
    entry = reinterpret_cast<F>(library.Symbol(index++));
}
} // namespace

std::string Api::ErrorText(int status) const
{
    const char* text = DeviceGetErrorString(status);
    if (text == nullptr || *text == '\0')
        return fmt::format("RSA API status {}", status);
    return text;
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    // In the order of the Api members.
    const VendorLibrary library(
        "Tektronix RSA", file,
        {"DEVICE_Search", "DEVICE_Connect", "DEVICE_Disconnect", "DEVICE_GetInfo", "DEVICE_GetErrorString",
         "CONFIG_Preset", "SPECTRUM_SetEnable", "CONFIG_SetCenterFreq", "CONFIG_SetReferenceLevel",
         "CONFIG_SetAutoAttenuationEnable", "CONFIG_SetRFAttenuator", "CONFIG_SetRFPreampEnable",
         "SPECTRUM_GetLimits", "SPECTRUM_SetSettings", "SPECTRUM_GetSettings", "SPECTRUM_AcquireTrace",
         "SPECTRUM_WaitForTraceReady", "SPECTRUM_GetTrace"});
    if (!library.IsLoaded())
        return nullptr;
    auto api = std::make_unique<Api>();
    std::size_t index = 0;
    Bind(api->DeviceSearch, library, index);
    Bind(api->DeviceConnect, library, index);
    Bind(api->DeviceDisconnect, library, index);
    Bind(api->DeviceGetInfo, library, index);
    Bind(api->DeviceGetErrorString, library, index);
    Bind(api->ConfigPreset, library, index);
    Bind(api->SpectrumSetEnable, library, index);
    Bind(api->ConfigSetCenterFreq, library, index);
    Bind(api->ConfigSetReferenceLevel, library, index);
    Bind(api->ConfigSetAutoAttenuationEnable, library, index);
    Bind(api->ConfigSetRFAttenuator, library, index);
    Bind(api->ConfigSetRFPreampEnable, library, index);
    Bind(api->SpectrumGetLimits, library, index);
    Bind(api->SpectrumSetSettings, library, index);
    Bind(api->SpectrumGetSettings, library, index);
    Bind(api->SpectrumAcquireTrace, library, index);
    Bind(api->SpectrumWaitForTraceReady, library, index);
    Bind(api->SpectrumGetTrace, library, index);
    return api;
}

const Api* ProcessApi()
{
    static std::once_flag once;
    static std::unique_ptr<const Api> api;
    std::call_once(once, [] { api = LoadApi(kLibraryFile); });
    return api.get();
}

} // namespace qel::rsa
