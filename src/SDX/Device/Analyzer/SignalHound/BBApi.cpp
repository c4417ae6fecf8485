#include "SDX/Device/Analyzer/SignalHound/BBApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

namespace qel::bb {

std::string Api::ErrorText(int status) const
{
    return VendorErrorText(GetErrorString(status), "BB60", status);
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    return LoadVendorApi(
        "BB60", file,
        Entry("bbGetSerialNumberList", &Api::GetSerialNumberList),
        Entry("bbOpenDevice", &Api::OpenDevice),
        Entry("bbOpenDeviceBySerialNumber", &Api::OpenDeviceBySerialNumber),
        Entry("bbCloseDevice", &Api::CloseDevice),
        Entry("bbGetDeviceType", &Api::GetDeviceType),
        Entry("bbGetDeviceDiagnostics", &Api::GetDeviceDiagnostics),
        Entry("bbConfigureAcquisition", &Api::ConfigureAcquisition),
        Entry("bbConfigureCenterSpan", &Api::ConfigureCenterSpan),
        Entry("bbConfigureRefLevel", &Api::ConfigureRefLevel),
        Entry("bbConfigureGainAtten", &Api::ConfigureGainAtten),
        Entry("bbConfigureSweepCoupling", &Api::ConfigureSweepCoupling),
        Entry("bbConfigureProcUnits", &Api::ConfigureProcUnits),
        Entry("bbInitiate", &Api::Initiate),
        Entry("bbQueryTraceInfo", &Api::QueryTraceInfo),
        Entry("bbFetchTrace_32f", &Api::FetchTrace32f),
        Entry("bbGetErrorString", &Api::GetErrorString));
}

const Api* ProcessApi()
{
    return ProcessVendorApi<Api>([] { return LoadApi(kLibraryFile); });
}

} // namespace qel::bb
