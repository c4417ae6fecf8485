// A stand-in for the Tektronix RSA library: the DEVICE_, CONFIG_ and
// SPECTRUM_ functions the driver calls, over simulated instruments, plus the
// FakeRSA_* controls (see FakeRsa.hpp). The records are the program's own
// declarations, so the fake and the driver agree on their layout.

#include "../FakeCallScript.hpp"
#include "SDX/Device/Analyzer/Tektronix/RSAApi.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// C linkage and default visibility export each function from the shared library under its plain
// name.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using qel::rsa::DeviceInfo;
using qel::rsa::SpectrumLimits;
using qel::rsa::SpectrumSettings;

// These are the statuses this model answers; DEVICE_GetErrorString has a text for each.
constexpr int kNotConnected = 101;
constexpr int kDeviceNotFound = 102;
constexpr int kDisconnected = 301;
constexpr int kParameterOutOfRange = 200;
constexpr int kNotEnabled = 210;

// Only SPECTRUM_GetTrace clears `present`, and only FakeRSA_Reset removes devices, so a vanished
// device never returns to DEVICE_Search or DEVICE_Connect.
struct Device {
    int id = 0;
    std::string serial, type, nomenclature;
    bool present = true;
};

// SPECTRUM_SetSettings checks span, RBW and trace length against the current limits, which start
// as these and return to them at FakeRSA_Reset. The VBW limits are only reported.
constexpr SpectrumLimits kDefaultLimits{.MaxSpan = 6.2e9,
                                       .MinSpan = 100.0,
                                       .MaxRbw = 10e6,
                                       .MinRbw = 10.0,
                                       .MaxVbw = 10e6,
                                       .MinVbw = 1.0,
                                       .MaxTraceLength = 64001,
                                       .MinTraceLength = 801};

// Holds the single simulated connection for the whole process: which device is connected, its
// configuration and the state of the trace acquisition.
struct State {
    std::mutex mutex;
    std::vector<Device> devices;
    int reportedCount = -1; // -1: the number of present devices
    sondrake::fake::CallScript calls;
    int connected = -1; // index into devices
    bool enabled = false;
    double center = 0.0, referenceLevel = 0.0, attenuation = 0.0;
    bool autoAttenuation = false, preamp = false;
    SpectrumLimits limits = kDefaultLimits;
    // FakeRSA_Reset restores only TraceLength. Span, RBW and the other fields keep what the last
    // accepted SPECTRUM_SetSettings stored.
    SpectrumSettings settings{.Span = 40e6, .Rbw = 300e3, .EnableVbw = false, .Vbw = 300e3, .TraceLength = 801,
                              .Window = 0, .VerticalUnit = 0, .ActualStartFrequency = 0, .ActualStopFrequency = 0,
                              .ActualFrequencyStep = 0, .ActualRbw = 0, .ActualVbw = 0, .ActualIqSamples = 0};
    // Set by SPECTRUM_AcquireTrace and cleared by SPECTRUM_GetTrace. Without it,
    // SPECTRUM_WaitForTraceReady never reports ready.
    bool acquiring = false;
    int pollsBeforeReady = 2; // -1: never ready
    // Copied from pollsBeforeReady at each SPECTRUM_AcquireTrace and counted down by
    // SPECTRUM_WaitForTraceReady.
    int pollsLeft = 0;
    int shortBy = 0;
    // Counts the good traces left before the instrument vanishes; -1 means never.
    int tracesBeforeUnplug = -1;
};

State& S()
{
    // Built on first use and shared by every call in the process.
    static State state;
    return state;
}

// The status of a call that needs a connected, present instrument: a queued
// one first, then the instrument's own.
int Precheck(const char* call)
{
    int queued = 0;
    // A queued status is answered before the connection is looked at, so a queued failure comes
    // back even with nothing connected.
    if (S().calls.Queued(call, queued))
        return queued;
    if (S().connected < 0)
        return kNotConnected;
    // `connected` stays set after the device vanished, so calls answer kDisconnected rather than
    // kNotConnected until DEVICE_Disconnect.
    if (!S().devices[static_cast<std::size_t>(S().connected)].present)
        return kDisconnected;
    return 0;
}

void CopyText(char* target, std::size_t size, const std::string& text)
{
    // Like the library: the text fills the field and is terminated only when shorter.
    std::memset(target, 0, size);
    // Example: with field size 4, the text "abcd" gives four bytes and no terminator, while "ab"
    // gives "ab" and two zeros.
    std::memcpy(target, text.data(), std::min(size, text.size()));
}

} // namespace

// Needs no connection and takes no queued status. At most kMaxDevices present devices are filled,
// in the order they were added. The count is the forced one once FakeRSA_SetReportedCount set it
// to 0 or more, and it may exceed the entries filled.
FAKE_EXPORT int DEVICE_Search(int* count, int* ids, char (*serials)[qel::rsa::kSerialTextSize],
                              char (*types)[qel::rsa::kTypeTextSize])
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("DEVICE_Search()");
    int n = 0;
    for (const Device& device : S().devices) {
        if (!device.present || n == qel::rsa::kMaxDevices)
            continue;
        ids[n] = device.id;
        CopyText(serials[n], qel::rsa::kSerialTextSize, device.serial);
        CopyText(types[n], qel::rsa::kTypeTextSize, device.type);
        ++n;
    }
    *count = S().reportedCount >= 0 ? S().reportedCount : n;
    return 0;
}

FAKE_EXPORT int DEVICE_Connect(int id)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("DEVICE_Connect(%d)", id);
    int queued = 0;
    // A queued status is answered without connecting, even when it is 0.
    if (S().calls.Queued("DEVICE_Connect", queued))
        return queued;
    for (std::size_t i = 0; i < S().devices.size(); ++i) {
        // Only a present device with this id connects. Connecting again replaces the connected
        // index and leaves the enable flag as it was.
        if (S().devices[i].id == id && S().devices[i].present) {
            S().connected = static_cast<int>(i);
            return 0;
        }
    }
    return kDeviceNotFound;
}

FAKE_EXPORT int DEVICE_Disconnect()
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("DEVICE_Disconnect()");
    int queued = 0;
    if (S().calls.Queued("DEVICE_Disconnect", queued))
        return queued;
    // Needs no connection. It clears the connection and the spectrum enable, but not a pending
    // acquisition.
    S().connected = -1;
    S().enabled = false;
    return 0;
}

FAKE_EXPORT int DEVICE_GetInfo(DeviceInfo* info)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("DEVICE_GetInfo()");
    if (const int status = Precheck("DEVICE_GetInfo"))
        return status;
    const Device& device = S().devices[static_cast<std::size_t>(S().connected)];
    CopyText(info->Nomenclature, sizeof info->Nomenclature, device.nomenclature);
    CopyText(info->SerialNumber, sizeof info->SerialNumber, device.serial);
    // The version texts are fixed and the same for every device.
    CopyText(info->ApiVersion, sizeof info->ApiVersion, "3.11.0047");
    CopyText(info->FirmwareVersion, sizeof info->FirmwareVersion, "V1.7");
    CopyText(info->FpgaVersion, sizeof info->FpgaVersion, "V5.2");
    CopyText(info->HardwareVersion, sizeof info->HardwareVersion, "V2");
    return 0;
}

FAKE_EXPORT const char* DEVICE_GetErrorString(int status)
{
    // Reads no shared state, so it takes no lock.
    switch (status) {
    case 0: return "No error";
    case kNotConnected: return "Not connected";
    case kDeviceNotFound: return "Device not found";
    case kParameterOutOfRange: return "Parameter out of range";
    case kNotEnabled: return "Spectrum measurement not enabled";
    case kDisconnected: return "The device was disconnected";
    default: return "Unknown error";
    }
}

FAKE_EXPORT int CONFIG_Preset()
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_Preset()");
    if (const int status = Precheck("CONFIG_Preset"))
        return status;
    // Preset switches the spectrum measurement off, so SPECTRUM_SetEnable(true) must follow before
    // SPECTRUM_AcquireTrace can succeed.
    S().enabled = false;
    S().center = 1.5e9;
    S().referenceLevel = 0.0;
    return 0;
}

FAKE_EXPORT int SPECTRUM_SetEnable(bool enable)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_SetEnable(%d)", enable ? 1 : 0);
    if (const int status = Precheck("SPECTRUM_SetEnable"))
        return status;
    S().enabled = enable;
    return 0;
}

FAKE_EXPORT int CONFIG_SetCenterFreq(double center)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_SetCenterFreq(%.10g)", center);
    if (const int status = Precheck("CONFIG_SetCenterFreq"))
        return status;
    S().center = center;
    return 0;
}

FAKE_EXPORT int CONFIG_SetReferenceLevel(double level)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_SetReferenceLevel(%.10g)", level);
    if (const int status = Precheck("CONFIG_SetReferenceLevel"))
        return status;
    S().referenceLevel = level;
    return 0;
}

FAKE_EXPORT int CONFIG_SetAutoAttenuationEnable(bool enable)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_SetAutoAttenuationEnable(%d)", enable ? 1 : 0);
    if (const int status = Precheck("CONFIG_SetAutoAttenuationEnable"))
        return status;
    S().autoAttenuation = enable;
    return 0;
}

FAKE_EXPORT int CONFIG_SetRFAttenuator(double attenuation)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_SetRFAttenuator(%.10g)", attenuation);
    if (const int status = Precheck("CONFIG_SetRFAttenuator"))
        return status;
    // The range is -51 to 0 inclusive; 10 or -60 answer kParameterOutOfRange and keep the previous
    // value. The value is only stored and never changes traces.
    if (attenuation < -51.0 || attenuation > 0.0)
        return kParameterOutOfRange;
    S().attenuation = attenuation;
    return 0;
}

FAKE_EXPORT int CONFIG_SetRFPreampEnable(bool enable)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("CONFIG_SetRFPreampEnable(%d)", enable ? 1 : 0);
    if (const int status = Precheck("CONFIG_SetRFPreampEnable"))
        return status;
    S().preamp = enable;
    return 0;
}

FAKE_EXPORT int SPECTRUM_GetLimits(SpectrumLimits* limits)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_GetLimits()");
    if (const int status = Precheck("SPECTRUM_GetLimits"))
        return status;
    *limits = S().limits;
    return 0;
}

FAKE_EXPORT int SPECTRUM_SetSettings(SpectrumSettings settings)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_SetSettings(%.10g,%.10g,%d,%.10g,%d,%d,%d)", settings.Span, settings.Rbw,
            settings.EnableVbw ? 1 : 0, settings.Vbw, settings.TraceLength, settings.Window, settings.VerticalUnit);
    if (const int status = Precheck("SPECTRUM_SetSettings"))
        return status;
    const SpectrumLimits& l = S().limits;
    // VBW, window and vertical unit are not checked. Example with the default limits: TraceLength
    // 800 or span 50 answers kParameterOutOfRange, and the earlier settings stay.
    if (settings.Span < l.MinSpan || settings.Span > l.MaxSpan || settings.Rbw < l.MinRbw || settings.Rbw > l.MaxRbw ||
        settings.TraceLength < l.MinTraceLength || settings.TraceLength > l.MaxTraceLength)
        return kParameterOutOfRange;
    // The whole record is stored, Actual fields included; SPECTRUM_GetSettings recomputes those
    // fields.
    S().settings = settings;
    return 0;
}

FAKE_EXPORT int SPECTRUM_GetSettings(SpectrumSettings* settings)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_GetSettings()");
    if (const int status = Precheck("SPECTRUM_GetSettings"))
        return status;
    SpectrumSettings out = S().settings;
    // Example: centre 1e9, span 40e6 and 801 points give start 980e6, stop 1020e6 and step 40e6 /
    // 800 = 50e3.
    out.ActualStartFrequency = S().center - out.Span / 2.0;
    out.ActualStopFrequency = S().center + out.Span / 2.0;
    out.ActualFrequencyStep = out.TraceLength > 1 ? out.Span / (out.TraceLength - 1) : 0.0;
    out.ActualRbw = out.Rbw;
    out.ActualVbw = out.Vbw;
    *settings = out;
    return 0;
}

FAKE_EXPORT int SPECTRUM_AcquireTrace()
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_AcquireTrace()");
    if (const int status = Precheck("SPECTRUM_AcquireTrace"))
        return status;
    if (!S().enabled)
        return kNotEnabled;
    S().acquiring = true;
    // Each acquisition restarts the poll count, so with the default of 2 the third wait reports
    // ready.
    S().pollsLeft = S().pollsBeforeReady;
    return 0;
}

FAKE_EXPORT int SPECTRUM_WaitForTraceReady(int timeoutMs, bool* ready)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_WaitForTraceReady(%d)", timeoutMs);
    if (const int status = Precheck("SPECTRUM_WaitForTraceReady"))
        return status;
    *ready = false;
    // The timeout is only logged. With no acquisition pending, or with polls set to -1, the call
    // succeeds and reports not ready.
    if (!S().acquiring || S().pollsLeft < 0)
        return 0;
    // While polls remain, each wait reports not ready. Once the count is zero, every wait reports
    // ready until SPECTRUM_GetTrace ends the acquisition.
    if (S().pollsLeft > 0) {
        --S().pollsLeft;
        return 0;
    }
    *ready = true;
    return 0;
}

#ifndef FAKE_RSA_WITHOUT_GETTRACE
// The trace argument is ignored, and the call needs neither an acquisition nor a ready trace.
FAKE_EXPORT int SPECTRUM_GetTrace(int trace, int maxPoints, float* data, int* points)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Log("SPECTRUM_GetTrace(%d,%d)", trace, maxPoints);
    if (const int status = Precheck("SPECTRUM_GetTrace"))
        return status;
    // When the unplug count has reached 0, this call makes the device vanish, and every later call
    // answers kDisconnected through Precheck.
    if (S().tracesBeforeUnplug == 0) {
        S().devices[static_cast<std::size_t>(S().connected)].present = false;
        return kDisconnected;
    }
    const int length = S().settings.TraceLength;
    // Example: 801 points, maxPoints 1000 and shortBy 5 give 796 points. A shortBy above the
    // length gives 0, not a negative count.
    const int count = std::max(0, std::min(maxPoints, length) - S().shortBy);
    // (i * 37) % 7 runs from 0 to 6, so the noise spans -96.5 to -93.5 dBm. The carrier sits at
    // index length / 2, e.g. 400 of 801, and is left out when the count is shorter.
    for (int i = 0; i < count; ++i)
        data[i] = (i == length / 2) ? -30.0f : -95.0f + 0.5f * static_cast<float>((i * 37) % 7) - 1.5f;
    *points = count;
    // The acquisition ends here, so the next wait reports not ready until another
    // SPECTRUM_AcquireTrace.
    S().acquiring = false;
    // Only good traces count toward the unplug, and -1 never changes.
    if (S().tracesBeforeUnplug > 0)
        --S().tracesBeforeUnplug;
    return 0;
}
#endif

// ---- Controls ----------------------------------------------------------------

FAKE_EXPORT void FakeRSA_Reset()
{
    const std::lock_guard lock(S().mutex);
    // Leaves the centre, reference level, attenuation and preamp settings as they were.
    State& s = S();
    s.devices.clear();
    s.reportedCount = -1;
    s.calls.Clear();
    s.connected = -1;
    s.enabled = false;
    s.limits = kDefaultLimits;
    s.settings.TraceLength = 801;
    s.acquiring = false;
    s.pollsBeforeReady = 2;
    s.shortBy = 0;
    s.tracesBeforeUnplug = -1;
}

FAKE_EXPORT void FakeRSA_AddDevice(int id, const char* serial, const char* type, const char* nomenclature)
{
    const std::lock_guard lock(S().mutex);
    // Repeated ids are kept; DEVICE_Connect takes the first present one.
    S().devices.push_back(Device{.id = id, .serial = serial, .type = type, .nomenclature = nomenclature});
}

FAKE_EXPORT void FakeRSA_SetReportedCount(int count)
{
    const std::lock_guard lock(S().mutex);
    // -1 restores the count of devices actually filled.
    S().reportedCount = count;
}

FAKE_EXPORT void FakeRSA_PushStatus(const char* call, int status)
{
    const std::lock_guard lock(S().mutex);
    S().calls.Push(call, status);
}

FAKE_EXPORT void FakeRSA_SetLimits(const SpectrumLimits* limits)
{
    const std::lock_guard lock(S().mutex);
    S().limits = *limits;
}

FAKE_EXPORT void FakeRSA_SetPollsBeforeReady(int polls)
{
    const std::lock_guard lock(S().mutex);
    // Takes effect at the next SPECTRUM_AcquireTrace.
    S().pollsBeforeReady = polls;
}

FAKE_EXPORT void FakeRSA_SetShortBy(int points)
{
    const std::lock_guard lock(S().mutex);
    S().shortBy = points;
}

FAKE_EXPORT void FakeRSA_UnplugAfterTraces(int traces)
{
    const std::lock_guard lock(S().mutex);
    // A value of 0 makes the next SPECTRUM_GetTrace unplug the instrument, and each good trace
    // counts one down.
    S().tracesBeforeUnplug = traces;
}

FAKE_EXPORT int FakeRSA_IsConnected()
{
    const std::lock_guard lock(S().mutex);
    // True even after the device vanished, since only DEVICE_Disconnect and FakeRSA_Reset set the
    // index back to -1.
    return S().connected >= 0 ? 1 : 0;
}

FAKE_EXPORT int FakeRSA_CallLog(char* buffer, int size)
{
    const std::lock_guard lock(S().mutex);
    // FakeRsa::CallLog first calls this with a null buffer and size 0 to learn the length, then
    // calls it again with one byte more.
    return S().calls.CopyLog(buffer, size);
}
