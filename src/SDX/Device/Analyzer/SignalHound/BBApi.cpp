#include "SDX/Device/Analyzer/SignalHound/BBApi.hpp"

#include "SDX/Device/Analyzer/VendorLibrary.hpp"

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace qel::bb {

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
        return fmt::format("BB60 API status {}", status);
    return text;
}

std::unique_ptr<const Api> LoadApi(const std::string& file)
{
    // In the order of the Api members.
    const VendorLibrary library("BB60", file,
                                {"bbGetSerialNumberList", "bbOpenDevice", "bbOpenDeviceBySerialNumber",
                                 "bbCloseDevice", "bbGetDeviceType", "bbGetDeviceDiagnostics",
                                 "bbConfigureAcquisition", "bbConfigureCenterSpan", "bbConfigureRefLevel",
                                 "bbConfigureGainAtten", "bbConfigureSweepCoupling", "bbConfigureProcUnits",
                                 "bbInitiate", "bbQueryTraceInfo", "bbFetchTrace_32f", "bbGetErrorString"});
    if (!library.IsLoaded())
        return nullptr;
    auto api = std::make_unique<Api>();
    std::size_t index = 0;
    Bind(api->GetSerialNumberList, library, index);
    Bind(api->OpenDevice, library, index);
    Bind(api->OpenDeviceBySerialNumber, library, index);
    Bind(api->CloseDevice, library, index);
    Bind(api->GetDeviceType, library, index);
    Bind(api->GetDeviceDiagnostics, library, index);
    Bind(api->ConfigureAcquisition, library, index);
    Bind(api->ConfigureCenterSpan, library, index);
    Bind(api->ConfigureRefLevel, library, index);
    Bind(api->ConfigureGainAtten, library, index);
    Bind(api->ConfigureSweepCoupling, library, index);
    Bind(api->ConfigureProcUnits, library, index);
    Bind(api->Initiate, library, index);
    Bind(api->QueryTraceInfo, library, index);
    Bind(api->FetchTrace32f, library, index);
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

} // namespace qel::bb
