#pragma once

// What this program calls in the SA44/SA124 library (libsa_api.so), declared
// from the calls the driver makes: the handle first, i32 statuses (0 success,
// negative an error, positive a warning), doubles for frequencies and levels,
// C bool flags. Loaded at run time by its bare name; no vendor header is used.

#include <cstdint>
#include <memory>
#include <string>

namespace qel::sa {

inline constexpr int kMaxDevices = 8; // room of the serial list

inline constexpr int kStatusNoError = 0;
inline constexpr int kStatusDeviceNotFound = -3; // open: no unit

extern "C" {
using GetSerialNumberList_t = int (*)(int* serials, int* count);
using OpenDevice_t = int (*)(int* handle);
using OpenDeviceBySerialNumber_t = int (*)(int* handle, int serial);
using CloseDevice_t = int (*)(int handle);
using GetDeviceType_t = int (*)(int handle, int* type);
using ConfigAcquisition_t = int (*)(int handle, std::uint32_t detector, std::uint32_t scale);
using ConfigCenterSpan_t = int (*)(int handle, double center, double span);
using ConfigLevel_t = int (*)(int handle, double referenceLevel);
using ConfigGainAtten_t = int (*)(int handle, int attenuation, int gain, bool preamp);
using ConfigSweepCoupling_t = int (*)(int handle, double rbw, double vbw, bool reject);
using ConfigProcUnits_t = int (*)(int handle, std::uint32_t units);
using Initiate_t = int (*)(int handle, std::uint32_t mode, std::uint32_t flag);
using QuerySweepInfo_t = int (*)(int handle, int* sweepLength, double* start, double* binSize);
using GetSweep32f_t = int (*)(int handle, float* minimum, float* maximum);
using GetErrorString_t = const char* (*)(int status);
}

// The bound functions, all present.
struct Api {
    GetSerialNumberList_t GetSerialNumberList;
    OpenDevice_t OpenDevice;
    OpenDeviceBySerialNumber_t OpenDeviceBySerialNumber;
    CloseDevice_t CloseDevice;
    GetDeviceType_t GetDeviceType;
    ConfigAcquisition_t ConfigAcquisition;
    ConfigCenterSpan_t ConfigCenterSpan;
    ConfigLevel_t ConfigLevel;
    ConfigGainAtten_t ConfigGainAtten;
    ConfigSweepCoupling_t ConfigSweepCoupling;
    ConfigProcUnits_t ConfigProcUnits;
    Initiate_t Initiate;
    QuerySweepInfo_t QuerySweepInfo;
    GetSweep32f_t GetSweep32f;
    GetErrorString_t GetErrorString;

    // VendorErrorText for the library's text of `status`.
    std::string ErrorText(int status) const;
};

inline constexpr const char* kLibraryFile = "libsa_api.so";

// A fresh load from `file` on every call, through LoadVendorApi (tests
// load variants by path).
std::unique_ptr<const Api> LoadApi(const std::string& file);

// kLibraryFile through ProcessVendorApi: once per process.
const Api* ProcessApi();

} // namespace qel::sa
