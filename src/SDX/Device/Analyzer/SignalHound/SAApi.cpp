#include "SDX/Device/Analyzer/SignalHound/SAApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

namespace qel::sa {

std::string Api::ErrorText(int status) const
{
    return VendorErrorText(GetErrorString(status), "SA", status);
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    return LoadVendorApi(
        "SA44/SA124", file,
        Entry("saGetSerialNumberList", &Api::GetSerialNumberList),
        Entry("saOpenDevice", &Api::OpenDevice),
        Entry("saOpenDeviceBySerialNumber", &Api::OpenDeviceBySerialNumber),
        Entry("saCloseDevice", &Api::CloseDevice),
        Entry("saGetDeviceType", &Api::GetDeviceType),
        Entry("saConfigAcquisition", &Api::ConfigAcquisition),
        Entry("saConfigCenterSpan", &Api::ConfigCenterSpan),
        Entry("saConfigLevel", &Api::ConfigLevel),
        Entry("saConfigGainAtten", &Api::ConfigGainAtten),
        Entry("saConfigSweepCoupling", &Api::ConfigSweepCoupling),
        Entry("saConfigProcUnits", &Api::ConfigProcUnits),
        Entry("saInitiate", &Api::Initiate),
        Entry("saQuerySweepInfo", &Api::QuerySweepInfo),
        Entry("saGetSweep_32f", &Api::GetSweep32f),
        Entry("saGetErrorString", &Api::GetErrorString));
}

const Api* ProcessApi()
{
    return ProcessVendorApi<Api>([] { return LoadApi(kLibraryFile); });
}

} // namespace qel::sa
