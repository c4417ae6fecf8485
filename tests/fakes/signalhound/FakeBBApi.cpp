// A stand-in for the BB60 library: the bb* functions the driver calls, over
// simulated units, plus the FakeBB_* controls (see FakeBBControl.hpp).

#include "../FakeCallScript.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kDeviceNotFound = -1;
constexpr int kDeviceNotOpen = -2;
constexpr int kDisconnected = -8;
constexpr int kNotConfigured = -9;
constexpr int kAdcOverflow = 2;

struct Unit {
    int serial = 0;
    int type = 2;
    bool present = true;
    int fetchesLeft = -1; // good fetches before it vanishes; -1 never
};

struct Session {
    std::size_t unit = 0;
    double center = 0.0, span = 0.0, rbw = 0.0, vbw = 0.0, referenceLevel = 0.0;
    bool initiated = false;
    int traceLength = 0;
};

struct State {
    std::mutex mutex;
    std::vector<Unit> units;
    bool listForced = false;
    std::vector<int> forcedList;
    int forcedCount = 0;
    sondrake::fake::CallScript calls;
    float temperature = 38.5f, voltage = 5.05f, current = 520.0f;
    bool lengthForced = false;
    int forcedLength = 0;
    std::map<int, Session> sessions;
    int nextHandle = 0;
};

State& S()
{
    static State state;
    return state;
}

Session* Find(int handle)
{
    auto found = S().sessions.find(handle);
    return found == S().sessions.end() ? nullptr : &found->second;
}

int OpenUnit(int* handle, int serial, bool any)
{
    int queued = 0;
    const bool hasQueued = S().calls.Queued(any ? "bbOpenDevice" : "bbOpenDeviceBySerialNumber", queued);
    if (hasQueued && queued < 0)
        return queued;
    for (std::size_t i = 0; i < S().units.size(); ++i) {
        const Unit& unit = S().units[i];
        if (!unit.present || (!any && unit.serial != serial))
            continue;
        *handle = S().nextHandle++;
        S().sessions[*handle] = Session{.unit = i};
        return hasQueued ? queued : 0;
    }
    return kDeviceNotFound;
}

} // namespace

FAKE_EXPORT int bbGetSerialNumberList(int* serials, int* count)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetSerialNumberList()");
    if (S().listForced) {
        for (std::size_t i = 0; i < S().forcedList.size(); ++i)
            serials[i] = S().forcedList[i];
        *count = S().forcedCount;
        return 0;
    }
    int n = 0;
    for (const Unit& unit : S().units)
        if (unit.present && n < 8)
            serials[n++] = unit.serial;
    *count = n;
    return 0;
}

FAKE_EXPORT int bbOpenDevice(int* handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbOpenDevice()");
    return OpenUnit(handle, 0, true);
}

FAKE_EXPORT int bbOpenDeviceBySerialNumber(int* handle, int serial)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbOpenDeviceBySerialNumber(%d)", serial);
    return OpenUnit(handle, serial, false);
}

FAKE_EXPORT int bbCloseDevice(int handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbCloseDevice(%d)", handle);
    return S().sessions.erase(handle) != 0 ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int bbGetDeviceType(int handle, int* type)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetDeviceType(%d)", handle);
    const Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    *type = S().units[session->unit].type;
    return 0;
}

FAKE_EXPORT int bbGetDeviceDiagnostics(int handle, float* temperature, float* voltage, float* current)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbGetDeviceDiagnostics(%d)", handle);
    if (Find(handle) == nullptr)
        return kDeviceNotOpen;
    *temperature = S().temperature;
    *voltage = S().voltage;
    *current = S().current;
    return 0;
}

FAKE_EXPORT int bbConfigureAcquisition(int handle, std::uint32_t detector, std::uint32_t scale)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureAcquisition(%d,%u,%u)", handle, detector, scale);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int bbConfigureCenterSpan(int handle, double center, double span)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureCenterSpan(%d,%.10g,%.10g)", handle, center, span);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->center = center;
    session->span = span;
    return 0;
}

FAKE_EXPORT int bbConfigureRefLevel(int handle, double referenceLevel)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureRefLevel(%d,%.10g)", handle, referenceLevel);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->referenceLevel = referenceLevel;
    return 0;
}

FAKE_EXPORT int bbConfigureGainAtten(int handle, int gain, int attenuation)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureGainAtten(%d,%d,%d)", handle, gain, attenuation);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int bbConfigureSweepCoupling(int handle, double rbw, double vbw, double sweepTime, std::uint32_t shape,
                                         std::uint32_t rejection)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureSweepCoupling(%d,%.10g,%.10g,%.10g,%u,%u)", handle, rbw, vbw, sweepTime, shape,
                  rejection);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->rbw = rbw;
    session->vbw = vbw;
    return 0;
}

FAKE_EXPORT int bbConfigureProcUnits(int handle, std::uint32_t units)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbConfigureProcUnits(%d,%u)", handle, units);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int bbInitiate(int handle, std::uint32_t mode, std::uint32_t flag)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbInitiate(%d,%u,%u)", handle, mode, flag);
    int queued = 0;
    if (S().calls.Queued("bbInitiate", queued))
        return queued;
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    if (session->rbw <= 0.0 || session->span <= 0.0)
        return kNotConfigured;
    session->initiated = true;
    session->traceLength = S().lengthForced ? S().forcedLength
                                            : static_cast<int>(std::min(session->span / (session->rbw / 2.0), 1e6)) + 1;
    return 0;
}

FAKE_EXPORT int bbQueryTraceInfo(int handle, int* traceLength, double* binSize, double* start)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbQueryTraceInfo(%d)", handle);
    int queued = 0;
    if (S().calls.Queued("bbQueryTraceInfo", queued))
        return queued;
    const Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    if (!session->initiated)
        return kNotConfigured;
    *traceLength = session->traceLength;
    *binSize = session->traceLength > 1 ? session->span / (session->traceLength - 1) : 0.0;
    *start = session->center - session->span / 2.0;
    return 0;
}

#ifndef FAKE_BB_WITHOUT_FETCH
FAKE_EXPORT int bbFetchTrace_32f(int handle, int arraySize, float* minimum, float* maximum)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("bbFetchTrace_32f(%d,%d,%d,%d)", handle, arraySize, minimum != nullptr, maximum != nullptr);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    Unit& unit = S().units[session->unit];
    if (!unit.present)
        return kDisconnected;
    if (unit.fetchesLeft == 0) {
        unit.present = false;
        return kDisconnected;
    }
    int queued = 0;
    if (S().calls.Queued("bbFetchTrace_32f", queued) && queued != 0)
        return queued;
    if (!session->initiated)
        return kNotConfigured;
    if (session->referenceLevel < -30.0)
        return kAdcOverflow;
    const int count = std::min(arraySize, session->traceLength);
    for (int i = 0; i < count; ++i) {
        const float noise = -95.0f + 0.5f * static_cast<float>((i * 37) % 7) - 1.5f;
        const float level = (i == session->traceLength / 2) ? -30.0f : noise;
        if (maximum != nullptr)
            maximum[i] = level;
        if (minimum != nullptr)
            minimum[i] = level - 3.0f;
    }
    if (unit.fetchesLeft > 0)
        --unit.fetchesLeft;
    return 0;
}
#endif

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
    const std::lock_guard lock(S().mutex);
    State& s = S();
    s.units.clear();
    s.listForced = false;
    s.forcedList.clear();
    s.calls.Clear();
    s.temperature = 38.5f;
    s.voltage = 5.05f;
    s.current = 520.0f;
    s.lengthForced = false;
    s.sessions.clear();
    s.nextHandle = 0;
}

FAKE_EXPORT void FakeBB_AddUnit(int serial, int type)
{
    const std::lock_guard lock(S().mutex);
    S().units.push_back(Unit{.serial = serial, .type = type});
}

FAKE_EXPORT void FakeBB_SetReportedList(const int* serials, int size, int count)
{
    const std::lock_guard lock(S().mutex);
    S().listForced = true;
    S().forcedList.assign(serials, serials + std::min(size, 8));
    S().forcedCount = count;
}

FAKE_EXPORT void FakeBB_PushStatus(const char* call, int status)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Push(call, status);
}

FAKE_EXPORT void FakeBB_SetDiagnostics(float temperature, float voltage, float current)
{
    const std::lock_guard lock(S().mutex);
    S().temperature = temperature;
    S().voltage = voltage;
    S().current = current;
}

FAKE_EXPORT void FakeBB_SetTraceLength(int length)
{
    const std::lock_guard lock(S().mutex);
    S().lengthForced = true;
    S().forcedLength = length;
}

FAKE_EXPORT void FakeBB_UnplugAfterFetches(int serial, int fetches)
{
    const std::lock_guard lock(S().mutex);
    for (Unit& unit : S().units)
        if (unit.serial == serial)
            unit.fetchesLeft = fetches;
}

FAKE_EXPORT int FakeBB_OpenHandles()
{
    const std::lock_guard lock(S().mutex);
    return static_cast<int>(S().sessions.size());
}

FAKE_EXPORT int FakeBB_CallLog(char* buffer, int size)
{
    const std::lock_guard lock(S().mutex);
    return S().calls.CopyLog(buffer, size);
}
