// A stand-in for the SA44/SA124 library: the sa* functions the driver calls,
// over simulated units, plus the FakeSA_* controls (see FakeSignalHound.hpp).

#include "FakeSignalHoundUnits.hpp"

#include <cstdint>
#include <mutex>

// C linkage keeps each name unmangled and default visibility exports it from the shared library,
// so callers can resolve the functions by their plain names.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One model for the whole process, built on first use. Its status numbers must agree with the
// texts saGetErrorString gives for -1, -3, -5 and -6.
sondrake::fake::SignalHoundUnits& S()
{
    static sondrake::fake::SignalHoundUnits units(
        {.deviceNotFound = -3, .deviceNotOpen = -1, .disconnected = -5, .notConfigured = -6});
    return units;
}

} // namespace

FAKE_EXPORT int saGetSerialNumberList(int* serials, int* count)
{
    // Every entry point takes the model's mutex first, since SignalHoundUnits expects its caller
    // to hold it. The call is logged before any check, so failing calls are logged too.
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetSerialNumberList()");
    return S().SerialList(serials, count);
}

FAKE_EXPORT int saOpenDevice(int* handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saOpenDevice()");
    // `any` is true, so the serial 0 is ignored and the first present unit opens.
    return S().Open("saOpenDevice", handle, 0, true);
}

FAKE_EXPORT int saOpenDeviceBySerialNumber(int* handle, int serial)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saOpenDeviceBySerialNumber(%d)", serial);
    // Only a present unit with exactly this serial opens; with none, -3 comes back.
    return S().Open("saOpenDeviceBySerialNumber", handle, serial, false);
}

FAKE_EXPORT int saCloseDevice(int handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saCloseDevice(%d)", handle);
    return S().Close(handle);
}

FAKE_EXPORT int saGetDeviceType(int handle, int* type)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetDeviceType(%d)", handle);
    return S().DeviceType(handle, type);
}

FAKE_EXPORT int saConfigAcquisition(int handle, std::uint32_t detector, std::uint32_t scale)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigAcquisition(%d,%u,%u)", handle, detector, scale);
    // Only the handle is checked. Detector and scale reach the log but not the session, so they
    // never change a sweep.
    return S().Check(handle);
}

FAKE_EXPORT int saConfigCenterSpan(int handle, double center, double span)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigCenterSpan(%d,%.10g,%.10g)", handle, center, span);
    // CenterSpan never consults the status queue, so statuses pushed for this name are not
    // answered here.
    return S().CenterSpan(handle, center, span);
}

FAKE_EXPORT int saConfigLevel(int handle, double referenceLevel)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigLevel(%d,%.10g)", handle, referenceLevel);
    return S().ReferenceLevel(handle, referenceLevel);
}

FAKE_EXPORT int saConfigGainAtten(int handle, int attenuation, int gain, bool preamp)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigGainAtten(%d,%d,%d,%d)", handle, attenuation, gain, preamp ? 1 : 0);
    // Attenuation, gain and preamp are logged only; the sweep ignores them.
    return S().Check(handle);
}

FAKE_EXPORT int saConfigSweepCoupling(int handle, double rbw, double vbw, bool reject)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigSweepCoupling(%d,%.10g,%.10g,%d)", handle, rbw, vbw, reject ? 1 : 0);
    // The reject flag is logged only. RBW and VBW are stored, and at saInitiate the RBW and the
    // span decide the trace length.
    return S().Bandwidths(handle, rbw, vbw);
}

FAKE_EXPORT int saConfigProcUnits(int handle, std::uint32_t units)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigProcUnits(%d,%u)", handle, units);
    return S().Check(handle);
}

FAKE_EXPORT int saInitiate(int handle, std::uint32_t mode, std::uint32_t flag)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saInitiate(%d,%u,%u)", handle, mode, flag);
    // Mode and flag are unused. A queued status, even 0, is answered before the handle is looked
    // at and leaves the session uninitiated. Example: span 20e6 and RBW 10e3 give 20e6 / 5e3 + 1 =
    // 4001 points.
    return S().Initiate("saInitiate", handle);
}

FAKE_EXPORT int saQuerySweepInfo(int handle, int* sweepLength, double* start, double* binSize)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saQuerySweepInfo(%d)", handle);
    // Example: centre 100e6, span 20e6 and 4001 points report start 90e6 and bin size 20e6 / 4000
    // = 5000.
    return S().TraceInfo("saQuerySweepInfo", handle, sweepLength, start, binSize);
}

#ifndef FAKE_SA_WITHOUT_SWEEP
FAKE_EXPORT int saGetSweep_32f(int handle, float* minimum, float* maximum)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetSweep_32f(%d,%d,%d)", handle, minimum != nullptr, maximum != nullptr);
    // Room -1 fills the whole trace, and overflow status 0 means a low reference level never
    // fails. With UnplugAfterFetches(serial, 2), two sweeps succeed, and the third answers -5 and
    // drops the unit from the list.
    return S().Sweep("saGetSweep_32f", handle, -1, minimum, maximum, 0);
}
#endif

FAKE_EXPORT const char* saGetErrorString(int status)
{
    // Reads no shared state, so it takes no lock.
    switch (status) {
    case 0: return "No error";
    case 3: return "The device has no calibration data";
    case 4: return "The settings were clamped to the device limits";
    case -1: return "The device is not open";
    case -3: return "No device found";
    case -5: return "The device was disconnected";
    case -6: return "The device has not been configured";
    default: return "Unknown error";
    }
}

// ---- Controls ----------------------------------------------------------------

FAKE_EXPORT void FakeSA_Reset()
{
    const std::lock_guard lock(S().mutex);
    // Clears the units, the forced list and length, the call script and all sessions; handles
    // start again from 0.
    S().Reset();
}

FAKE_EXPORT void FakeSA_AddUnit(int serial, int type)
{
    const std::lock_guard lock(S().mutex);
    // The unit starts present and never vanishes. A repeated serial adds a second unit, and
    // opening by that serial takes the first present one.
    S().AddUnit(serial, type);
}

FAKE_EXPORT void FakeSA_SetReportedList(const int* serials, int size, int count)
{
    const std::lock_guard lock(S().mutex);
    // At most 8 serials are kept, while the count is reported exactly as given, even when it
    // differs from the number of entries.
    S().SetReportedList(serials, size, count);
}

FAKE_EXPORT void FakeSA_PushStatus(const char* call, int status)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Push(call, status);
}

FAKE_EXPORT void FakeSA_SetTraceLength(int length)
{
    const std::lock_guard lock(S().mutex);
    // Applies at the next saInitiate, not to sessions already initiated, and stays until
    // FakeSA_Reset.
    S().SetTraceLength(length);
}

FAKE_EXPORT void FakeSA_UnplugAfterFetches(int serial, int fetches)
{
    const std::lock_guard lock(S().mutex);
    // Sets the count on every unit with this serial; an unknown serial changes nothing.
    S().UnplugAfterFetches(serial, fetches);
}

FAKE_EXPORT int FakeSA_OpenHandles()
{
    const std::lock_guard lock(S().mutex);
    return S().OpenHandles();
}

FAKE_EXPORT int FakeSA_CallLog(char* buffer, int size)
{
    const std::lock_guard lock(S().mutex);
    // FakeSignalHound::CallLog first calls this with a null buffer and size 0 to learn the length,
    // then calls it again with one byte more.
    return S().calls.CopyLog(buffer, size);
}
