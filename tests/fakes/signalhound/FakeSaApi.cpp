// A stand-in for the SA44/SA124 library: the sa* functions the driver calls,
// over simulated units, plus the FakeSA_* controls (see FakeSignalHound.hpp).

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

constexpr int kDeviceNotFound = -3;
constexpr int kDeviceNotOpen = -1;
constexpr int kDisconnected = -5;
constexpr int kNotConfigured = -6;

struct Unit {
    int serial = 0;
    int type = 1;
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
    const bool hasQueued = S().calls.Queued(any ? "saOpenDevice" : "saOpenDeviceBySerialNumber", queued);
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

FAKE_EXPORT int saGetSerialNumberList(int* serials, int* count)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetSerialNumberList()");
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

FAKE_EXPORT int saOpenDevice(int* handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saOpenDevice()");
    return OpenUnit(handle, 0, true);
}

FAKE_EXPORT int saOpenDeviceBySerialNumber(int* handle, int serial)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saOpenDeviceBySerialNumber(%d)", serial);
    return OpenUnit(handle, serial, false);
}

FAKE_EXPORT int saCloseDevice(int handle)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saCloseDevice(%d)", handle);
    return S().sessions.erase(handle) != 0 ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int saGetDeviceType(int handle, int* type)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetDeviceType(%d)", handle);
    const Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    *type = S().units[session->unit].type;
    return 0;
}

FAKE_EXPORT int saConfigAcquisition(int handle, std::uint32_t detector, std::uint32_t scale)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigAcquisition(%d,%u,%u)", handle, detector, scale);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int saConfigCenterSpan(int handle, double center, double span)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigCenterSpan(%d,%.10g,%.10g)", handle, center, span);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->center = center;
    session->span = span;
    return 0;
}

FAKE_EXPORT int saConfigLevel(int handle, double referenceLevel)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigLevel(%d,%.10g)", handle, referenceLevel);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->referenceLevel = referenceLevel;
    return 0;
}

FAKE_EXPORT int saConfigGainAtten(int handle, int attenuation, int gain, bool preamp)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigGainAtten(%d,%d,%d,%d)", handle, attenuation, gain, preamp ? 1 : 0);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int saConfigSweepCoupling(int handle, double rbw, double vbw, bool reject)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigSweepCoupling(%d,%.10g,%.10g,%d)", handle, rbw, vbw, reject ? 1 : 0);
    Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    session->rbw = rbw;
    session->vbw = vbw;
    return 0;
}

FAKE_EXPORT int saConfigProcUnits(int handle, std::uint32_t units)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saConfigProcUnits(%d,%u)", handle, units);
    return Find(handle) != nullptr ? 0 : kDeviceNotOpen;
}

FAKE_EXPORT int saInitiate(int handle, std::uint32_t mode, std::uint32_t flag)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saInitiate(%d,%u,%u)", handle, mode, flag);
    int queued = 0;
    if (S().calls.Queued("saInitiate", queued))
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

FAKE_EXPORT int saQuerySweepInfo(int handle, int* sweepLength, double* start, double* binSize)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saQuerySweepInfo(%d)", handle);
    int queued = 0;
    if (S().calls.Queued("saQuerySweepInfo", queued))
        return queued;
    const Session* session = Find(handle);
    if (session == nullptr)
        return kDeviceNotOpen;
    if (!session->initiated)
        return kNotConfigured;
    *sweepLength = session->traceLength;
    *binSize = session->traceLength > 1 ? session->span / (session->traceLength - 1) : 0.0;
    *start = session->center - session->span / 2.0;
    return 0;
}

#ifndef FAKE_SA_WITHOUT_SWEEP
FAKE_EXPORT int saGetSweep_32f(int handle, float* minimum, float* maximum)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("saGetSweep_32f(%d,%d,%d)", handle, minimum != nullptr, maximum != nullptr);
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
    if (S().calls.Queued("saGetSweep_32f", queued) && queued != 0)
        return queued;
    if (!session->initiated)
        return kNotConfigured;
    const int count = session->traceLength;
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

FAKE_EXPORT const char* saGetErrorString(int status)
{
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

FAKE_EXPORT void FakeSA_AddUnit(int serial, int type)
{
    const std::lock_guard lock(S().mutex);
    S().units.push_back(Unit{.serial = serial, .type = type});
}

FAKE_EXPORT void FakeSA_SetReportedList(const int* serials, int size, int count)
{
    const std::lock_guard lock(S().mutex);
    S().listForced = true;
    S().forcedList.assign(serials, serials + std::min(size, 8));
    S().forcedCount = count;
}

FAKE_EXPORT void FakeSA_PushStatus(const char* call, int status)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Push(call, status);
}

FAKE_EXPORT void FakeSA_SetTraceLength(int length)
{
    const std::lock_guard lock(S().mutex);
    S().lengthForced = true;
    S().forcedLength = length;
}

FAKE_EXPORT void FakeSA_UnplugAfterFetches(int serial, int fetches)
{
    const std::lock_guard lock(S().mutex);
    for (Unit& unit : S().units)
        if (unit.serial == serial)
            unit.fetchesLeft = fetches;
}

FAKE_EXPORT int FakeSA_OpenHandles()
{
    const std::lock_guard lock(S().mutex);
    return static_cast<int>(S().sessions.size());
}

FAKE_EXPORT int FakeSA_CallLog(char* buffer, int size)
{
    const std::lock_guard lock(S().mutex);
    return S().calls.CopyLog(buffer, size);
}
