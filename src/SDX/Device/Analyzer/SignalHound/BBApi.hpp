#pragma once

// What this program calls in the BB60 library (libbb_api.so), declared from
// the calls the driver makes: the handle first, i32 statuses (0 success,
// negative an error, positive a warning), doubles for frequencies and levels.
// The library is an outside component, loaded at run time by its bare name;
// no vendor header is used.

#include <cstdint>
#include <memory>
#include <string>

namespace qel::bb {

inline constexpr int kMaxDevices = 8; // room of the serial list

inline constexpr int kStatusNoError = 0;
inline constexpr int kStatusDeviceNotFound = -1;     // open: no unit
inline constexpr int kStatusAllocationLimit = -6;    // span too wide for the RBW
inline constexpr int kStatusAdcOverflow = 2;         // fetch: input overloaded
inline constexpr int kStatusUncalibrated = 6;        // open: no calibration
inline constexpr int kStatusPacketsDropped = 8;      // fetch: USB data lost

extern "C" {
using GetSerialNumberList_t = int (*)(int* serials, int* count);
using OpenDevice_t = int (*)(int* handle);
using OpenDeviceBySerialNumber_t = int (*)(int* handle, int serial);
using CloseDevice_t = int (*)(int handle);
using GetDeviceType_t = int (*)(int handle, int* type);
using GetDeviceDiagnostics_t = int (*)(int handle, float* temperature, float* voltage, float* current);
using ConfigureAcquisition_t = int (*)(int handle, std::uint32_t detector, std::uint32_t scale);
using ConfigureCenterSpan_t = int (*)(int handle, double center, double span);
using ConfigureRefLevel_t = int (*)(int handle, double referenceLevel);
using ConfigureGainAtten_t = int (*)(int handle, int gain, int attenuation);
using ConfigureSweepCoupling_t = int (*)(int handle, double rbw, double vbw, double sweepTime,
                                         std::uint32_t rbwShape, std::uint32_t rejection);
using ConfigureProcUnits_t = int (*)(int handle, std::uint32_t units);
using Initiate_t = int (*)(int handle, std::uint32_t mode, std::uint32_t flag);
using QueryTraceInfo_t = int (*)(int handle, int* traceLength, double* binSize, double* start);
using FetchTrace32f_t = int (*)(int handle, int arraySize, float* minimum, float* maximum);
using GetErrorString_t = const char* (*)(int status);
}

// The bound functions, all present.
struct Api {
    GetSerialNumberList_t GetSerialNumberList;
    OpenDevice_t OpenDevice;
    OpenDeviceBySerialNumber_t OpenDeviceBySerialNumber;
    CloseDevice_t CloseDevice;
    GetDeviceType_t GetDeviceType;
    GetDeviceDiagnostics_t GetDeviceDiagnostics;
    ConfigureAcquisition_t ConfigureAcquisition;
    ConfigureCenterSpan_t ConfigureCenterSpan;
    ConfigureRefLevel_t ConfigureRefLevel;
    ConfigureGainAtten_t ConfigureGainAtten;
    ConfigureSweepCoupling_t ConfigureSweepCoupling;
    ConfigureProcUnits_t ConfigureProcUnits;
    Initiate_t Initiate;
    QueryTraceInfo_t QueryTraceInfo;
    FetchTrace32f_t FetchTrace32f;
    GetErrorString_t GetErrorString;

    // VendorErrorText for the library's text of `status`.
    std::string ErrorText(int status) const;
};

inline constexpr const char* kLibraryFile = "libbb_api.so";

// A fresh load from `file` on every call, through LoadVendorApi (tests
// load variants by path).
std::unique_ptr<const Api> LoadApi(const std::string& file);

// kLibraryFile through ProcessVendorApi: once per process.
const Api* ProcessApi();

} // namespace qel::bb
