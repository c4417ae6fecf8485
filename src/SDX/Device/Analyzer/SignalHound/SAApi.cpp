#include "SDX/Device/Analyzer/SignalHound/SAApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace qel::sa {

namespace {
template <typename F>
void Bind(F& entry, const VendorLibrary& library, std::size_t& index)
{
    entry = reinterpret_cast<F>(library.Symbol(index++));
}
} // namespace

std::string Api::ErrorText(int status) const
{
    const char* text = GetErrorString(status);
    if (text == nullptr || *text == '\0')
        return fmt::format("SA API status {}", status);
    return text;
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    // In the order of the Api members.
    const VendorLibrary library("SA44/SA124", file,
                                {"saGetSerialNumberList", "saOpenDevice", "saOpenDeviceBySerialNumber",
                                 "saCloseDevice", "saGetDeviceType", "saConfigAcquisition", "saConfigCenterSpan",
                                 "saConfigLevel", "saConfigGainAtten", "saConfigSweepCoupling", "saConfigProcUnits",
                                 "saInitiate", "saQuerySweepInfo", "saGetSweep_32f", "saGetErrorString"});
    if (!library.IsLoaded())
        return nullptr;
    auto api = std::make_unique<Api>();
    std::size_t index = 0;
    Bind(api->GetSerialNumberList, library, index);
    Bind(api->OpenDevice, library, index);
    Bind(api->OpenDeviceBySerialNumber, library, index);
    Bind(api->CloseDevice, library, index);
    Bind(api->GetDeviceType, library, index);
    Bind(api->ConfigAcquisition, library, index);
    Bind(api->ConfigCenterSpan, library, index);
    Bind(api->ConfigLevel, library, index);
    Bind(api->ConfigGainAtten, library, index);
    Bind(api->ConfigSweepCoupling, library, index);
    Bind(api->ConfigProcUnits, library, index);
    Bind(api->Initiate, library, index);
    Bind(api->QuerySweepInfo, library, index);
    Bind(api->GetSweep32f, library, index);
    Bind(api->GetErrorString, library, index);
    return api;
}

const Api* ProcessApi()
{
    static std::once_flag once;
    static std::unique_ptr<const Api> api;
    std::call_once(once, [] { api = LoadApi(kLibraryFile); });
    return api.get();
}

} // namespace qel::sa
