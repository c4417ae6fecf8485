#include "SDX/Device/Analyzer/Tektronix/RSAApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

namespace qel::rsa {

std::string Api::ErrorText(int status) const
{
    return VendorErrorText(DeviceGetErrorString(status), "RSA", status);
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    return LoadVendorApi(
        "Tektronix RSA", file,
        Entry("DEVICE_Search", &Api::DeviceSearch),
        Entry("DEVICE_Connect", &Api::DeviceConnect),
        Entry("DEVICE_Disconnect", &Api::DeviceDisconnect),
        Entry("DEVICE_GetInfo", &Api::DeviceGetInfo),
        Entry("DEVICE_GetErrorString", &Api::DeviceGetErrorString),
        Entry("CONFIG_Preset", &Api::ConfigPreset),
        Entry("SPECTRUM_SetEnable", &Api::SpectrumSetEnable),
        Entry("CONFIG_SetCenterFreq", &Api::ConfigSetCenterFreq),
        Entry("CONFIG_SetReferenceLevel", &Api::ConfigSetReferenceLevel),
        Entry("CONFIG_SetAutoAttenuationEnable", &Api::ConfigSetAutoAttenuationEnable),
        Entry("CONFIG_SetRFAttenuator", &Api::ConfigSetRFAttenuator),
        Entry("CONFIG_SetRFPreampEnable", &Api::ConfigSetRFPreampEnable),
        Entry("SPECTRUM_GetLimits", &Api::SpectrumGetLimits),
        Entry("SPECTRUM_SetSettings", &Api::SpectrumSetSettings),
        Entry("SPECTRUM_GetSettings", &Api::SpectrumGetSettings),
        Entry("SPECTRUM_AcquireTrace", &Api::SpectrumAcquireTrace),
        Entry("SPECTRUM_WaitForTraceReady", &Api::SpectrumWaitForTraceReady),
        Entry("SPECTRUM_GetTrace", &Api::SpectrumGetTrace));
}

const Api* ProcessApi()
{
    return ProcessVendorApi<Api>([] { return LoadApi(kLibraryFile); });
}

} // namespace qel::rsa
