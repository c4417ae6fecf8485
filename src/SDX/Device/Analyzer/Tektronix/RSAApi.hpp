#pragma once

// What this program calls in the Tektronix RSA library (libRSA_API.so),
// declared from the calls the driver makes. The library drives one connected
// instrument at a time, so no call takes a handle. Every status is i32: 0
// success, anything else a failure whose text DEVICE_GetErrorString gives.
// Loaded at run time by its bare name; no vendor header is used.
//
// The records keep their field order: the library reads and writes them by
// layout.

#include <cstdint>
#include <memory>
#include <string>

namespace qel::rsa {

inline constexpr int kMaxDevices = 20;        // room of the device search
inline constexpr int kSerialTextSize = 100;    // per device, with its NUL
inline constexpr int kTypeTextSize = 20;       // per device, with its NUL
inline constexpr int kInfoTextSize = 100;      // each text of DeviceInfo

inline constexpr int kStatusNoError = 0;

// Six texts of 100 bytes, not necessarily terminated.
struct DeviceInfo {
    char Nomenclature[kInfoTextSize];
    char SerialNumber[kInfoTextSize];
    char ApiVersion[kInfoTextSize];
    char FirmwareVersion[kInfoTextSize];
    char FpgaVersion[kInfoTextSize];
    char HardwareVersion[kInfoTextSize];
};

struct SpectrumLimits {
    double MaxSpan;
    double MinSpan;
    double MaxRbw;
    double MinRbw;
    double MaxVbw;
    double MinVbw;
    std::int32_t MaxTraceLength;
    std::int32_t MinTraceLength;
};

struct SpectrumSettings {
    double Span;
    double Rbw;
    bool EnableVbw;
    double Vbw;
    std::int32_t TraceLength;
    std::int32_t Window;       // 0: Kaiser
    std::int32_t VerticalUnit; // 0: dBm
    // Results the library fills on reading; left zero when writing.
    double ActualStartFrequency;
    double ActualStopFrequency;
    double ActualFrequencyStep;
    double ActualRbw;
    double ActualVbw;
    double ActualIqSamples;
};

extern "C" {
using DeviceSearch_t = int (*)(int* count, int* ids, char (*serials)[kSerialTextSize],
                               char (*types)[kTypeTextSize]);
using DeviceConnect_t = int (*)(int id);
using DeviceDisconnect_t = int (*)();
using DeviceGetInfo_t = int (*)(DeviceInfo* info);
using DeviceGetErrorString_t = const char* (*)(int status);
using ConfigPreset_t = int (*)();
using SpectrumSetEnable_t = int (*)(bool enable);
using ConfigSetCenterFreq_t = int (*)(double center);
using ConfigSetReferenceLevel_t = int (*)(double level);
using ConfigSetAutoAttenuationEnable_t = int (*)(bool enable);
using ConfigSetRFAttenuator_t = int (*)(double attenuation);
using ConfigSetRFPreampEnable_t = int (*)(bool enable);
using SpectrumGetLimits_t = int (*)(SpectrumLimits* limits);
using SpectrumSetSettings_t = int (*)(SpectrumSettings settings);
using SpectrumGetSettings_t = int (*)(SpectrumSettings* settings);
using SpectrumAcquireTrace_t = int (*)();
using SpectrumWaitForTraceReady_t = int (*)(int timeoutMs, bool* ready);
using SpectrumGetTrace_t = int (*)(int trace, int maxPoints, float* data, int* points);
}

// The bound functions, all present.
struct Api {
    DeviceSearch_t DeviceSearch;
    DeviceConnect_t DeviceConnect;
    DeviceDisconnect_t DeviceDisconnect;
    DeviceGetInfo_t DeviceGetInfo;
    DeviceGetErrorString_t DeviceGetErrorString;
    ConfigPreset_t ConfigPreset;
    SpectrumSetEnable_t SpectrumSetEnable;
    ConfigSetCenterFreq_t ConfigSetCenterFreq;
    ConfigSetReferenceLevel_t ConfigSetReferenceLevel;
    ConfigSetAutoAttenuationEnable_t ConfigSetAutoAttenuationEnable;
    ConfigSetRFAttenuator_t ConfigSetRFAttenuator;
    ConfigSetRFPreampEnable_t ConfigSetRFPreampEnable;
    SpectrumGetLimits_t SpectrumGetLimits;
    SpectrumSetSettings_t SpectrumSetSettings;
    SpectrumGetSettings_t SpectrumGetSettings;
    SpectrumAcquireTrace_t SpectrumAcquireTrace;
    SpectrumWaitForTraceReady_t SpectrumWaitForTraceReady;
    SpectrumGetTrace_t SpectrumGetTrace;

    // VendorErrorText for the library's text of `status`.
    std::string ErrorText(int status) const;
};

inline constexpr const char* kLibraryFile = "libRSA_API.so";

// A fresh load from `file` on every call, through LoadVendorApi (tests
// load variants by path).
std::unique_ptr<const Api> LoadApi(const std::string& file);

// kLibraryFile through ProcessVendorApi: once per process.
const Api* ProcessApi();

} // namespace qel::rsa
