// A stand-in for the BB60 library: the bb* functions the driver calls, over
// simulated units, plus the FakeBB_* controls (see FakeBBControl.hpp).

#include "FakeSignalHoundUnits.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

// C linkage and default visibility keep the names unmangled and exported, so the driver and dlsym
// can find them.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Equal to the deviceNotOpen code given to the units below, which bbGetErrorString describes as
// "The device is not open".
constexpr int kDeviceNotOpen = -2;
// Status 2, which bbGetErrorString reports as ADC clipping; it is handed to Sweep by
// bbFetchTrace_32f.
constexpr int kAdcOverflow = 2;

// The readings bbGetDeviceDiagnostics reports; held under S().mutex.
struct Diagnostics {
    float temperature = 38.5f, voltage = 5.05f, current = 520.0f;
};
// A file-wide value that FakeBB_SetDiagnostics overwrites and FakeBB_Reset restores to its
// defaults.
Diagnostics diagnostics;

// A function-local static built on the first call; its status codes are the ones bbGetErrorString
// names.
sondrake::fake::SignalHoundUnits& S()
{
    static sondrake::fake::SignalHoundUnits units(
        {.deviceNotFound = -1, .deviceNotOpen = -2, .disconnected = -8, .notConfigured = -9});
    return units;
}

} // namespace

// Each bb function takes the units' mutex, logs its name and arguments, and then delegates to the
// units.
FAKE_EXPORT int bbGetSerialNumberList(int* serials, int* count)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetSerialNumberList()");
    return S().SerialList(serials, count);
}

FAKE_EXPORT int bbOpenDevice(int* handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbOpenDevice()");
    return S().Open("bbOpenDevice", handle, 0, true);
}

FAKE_EXPORT int bbOpenDeviceBySerialNumber(int* handle, int serial)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbOpenDeviceBySerialNumber(%d)", serial);
    return S().Open("bbOpenDeviceBySerialNumber", handle, serial, false);
}

FAKE_EXPORT int bbCloseDevice(int handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbCloseDevice(%d)", handle);
    return S().Close(handle);
}

FAKE_EXPORT int bbGetDeviceType(int handle, int* type)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetDeviceType(%d)", handle);
    return S().DeviceType(handle, type);
}

FAKE_EXPORT int bbGetDeviceDiagnostics(int handle, float* temperature, float* voltage, float* current)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetDeviceDiagnostics(%d)", handle);
    // An unknown handle returns -2 and leaves all three outputs unwritten.
    if (S().Find(handle) == nullptr)
        return kDeviceNotOpen;
    *temperature = diagnostics.temperature;
    *voltage = diagnostics.voltage;
    *current = diagnostics.current;
    return 0;
}

FAKE_EXPORT int bbConfigureAcquisition(int handle, std::uint32_t detector, std::uint32_t scale)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureAcquisition(%d,%u,%u)", handle, detector, scale);
    return S().Check(handle);
}

FAKE_EXPORT int bbConfigureCenterSpan(int handle, double center, double span)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureCenterSpan(%d,%.10g,%.10g)", handle, center, span);
    return S().CenterSpan(handle, center, span);
}

FAKE_EXPORT int bbConfigureRefLevel(int handle, double referenceLevel)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureRefLevel(%d,%.10g)", handle, referenceLevel);
    return S().ReferenceLevel(handle, referenceLevel);
}

FAKE_EXPORT int bbConfigureGainAtten(int handle, int gain, int attenuation)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureGainAtten(%d,%d,%d)", handle, gain, attenuation);
    return S().Check(handle);
}

FAKE_EXPORT int bbConfigureSweepCoupling(int handle, double rbw, double vbw, double sweepTime, std::uint32_t shape,
                                         std::uint32_t rejection)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureSweepCoupling(%d,%.10g,%.10g,%.10g,%u,%u)", handle, rbw, vbw, sweepTime, shape,
                  rejection);
    return S().Bandwidths(handle, rbw, vbw);
}

FAKE_EXPORT int bbConfigureProcUnits(int handle, std::uint32_t units)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureProcUnits(%d,%u)", handle, units);
    return S().Check(handle);
}

FAKE_EXPORT int bbInitiate(int handle, std::uint32_t mode, std::uint32_t flag)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbInitiate(%d,%u,%u)", handle, mode, flag);
    return S().Initiate("bbInitiate", handle);
}

FAKE_EXPORT int bbQueryTraceInfo(int handle, int* traceLength, double* binSize, double* start)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbQueryTraceInfo(%d)", handle);
    // start is passed before binSize, in the order TraceInfo takes them, which differs from this
    // function's own parameter order.
    return S().TraceInfo("bbQueryTraceInfo", handle, traceLength, start, binSize);
}

#ifndef FAKE_BB_WITHOUT_FETCH
FAKE_EXPORT int bbFetchTrace_32f(int handle, int arraySize, float* minimum, float* maximum)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbFetchTrace_32f(%d,%d,%d,%d)", handle, arraySize, minimum != nullptr, maximum != nullptr);
    // A negative arraySize is clamped to 0 before the sweep, so -5 becomes 0.
    return S().Sweep("bbFetchTrace_32f", handle, std::max(arraySize, 0), minimum, maximum, kAdcOverflow);
}
#endif

// No lock is taken, since only string literals are returned; a code not listed, such as 3, gives
// "Unknown error".
FAKE_EXPORT const char* bbGetErrorString(int status)
{
    switch (status) {
    case 0: return "No error";
    case 2: return "The ADC detected clipping of the input signal";
    case 6: return "The device has not been calibrated";
    case 8: return "USB packets were dropped during the sweep";
    case 7: return "The parameters were clamped to the device limits";
    case -1: return "No device found";
    case -2: return "The device is not open";
    case -8: return "The device was disconnected";
    case -9: return "The device has not been configured";
    default: return "Unknown error";
    }
}

// ---- Controls ----------------------------------------------------------------

FAKE_EXPORT void FakeBB_Reset()
{
    // Clears the units and restores the diagnostics to 38.5, 5.05 and 520.
    const std::lock_guard lock(S().mutex);
    S().Reset();
    diagnostics = Diagnostics{};
}

FAKE_EXPORT void FakeBB_AddUnit(int serial, int type)
{
    const std::lock_guard lock(S().mutex);
    S().AddUnit(serial, type);
}

FAKE_EXPORT void FakeBB_SetReportedList(const int* serials, int size, int count)
{
    const std::lock_guard lock(S().mutex);
    S().SetReportedList(serials, size, count);
}

// Queues a status under the given call name in the units' call log.
FAKE_EXPORT void FakeBB_PushStatus(const char* call, int status)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Push(call, status);
}

FAKE_EXPORT void FakeBB_SetDiagnostics(float temperature, float voltage, float current)
{
    const std::lock_guard lock(S().mutex);
    diagnostics = {.temperature = temperature, .voltage = voltage, .current = current};
}

FAKE_EXPORT void FakeBB_SetTraceLength(int length)
{
    const std::lock_guard lock(S().mutex);
    S().SetTraceLength(length);
}

// Arms the unit with this serial to drop out after the given number of fetches.
FAKE_EXPORT void FakeBB_UnplugAfterFetches(int serial, int fetches)
{
    const std::lock_guard lock(S().mutex);
    S().UnplugAfterFetches(serial, fetches);
}

// Reports how many handles the units count as open.
FAKE_EXPORT int FakeBB_OpenHandles()
{
    const std::lock_guard lock(S().mutex);
    return S().OpenHandles();
}

// Copies the call log into the caller's buffer and returns what CopyLog returns.
FAKE_EXPORT int FakeBB_CallLog(char* buffer, int size)
{
    const std::lock_guard lock(S().mutex);
    return S().calls.CopyLog(buffer, size);
}
