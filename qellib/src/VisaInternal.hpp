#pragma once

// The few VISA entry points the library's own binding calls, declared from the
// VISA standard's types and values (the library is loaded at run time by name,
// so no vendor header is used), and the process-wide loaded state.

#include <cstdint>

namespace qel::detail {

using ViStatus = std::int32_t;
using ViSession = std::uint32_t; // also the resource manager and an event context
using ViJobId = std::uint32_t;
using ViUInt32 = std::uint32_t;
using ViUInt16 = std::uint16_t;
using ViAttr = std::uint32_t;
using ViAttrState = std::uint64_t;
using ViEventType = std::uint32_t;

inline constexpr ViStatus kViSuccess = 0;
inline constexpr ViStatus kViErrorTimeout = static_cast<ViStatus>(0xBFFF0015);
inline constexpr ViStatus kViErrorConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
inline constexpr ViAttr kViAttrTimeoutValue = 0x3FFF001A; // milliseconds
inline constexpr ViAttr kViAttrTermChar = 0x3FFF0018;
inline constexpr ViAttr kViAttrTermCharEnable = 0x3FFF0038;
inline constexpr ViAttr kViAttrReturnCount64 = 0x3FFF4028; // bytes moved by a completed job
inline constexpr ViAttr kViAttrJobId = 0x3FFF4006;         // the job a completion event belongs to
inline constexpr ViAttr kViAttrStatus = 0x3FFF0025;        // the completed job's own status
inline constexpr ViEventType kViEventIoCompletion = 0x3FFF2009;
inline constexpr ViUInt16 kViQueue = 1;
inline constexpr ViUInt32 kViNull = 0;
inline constexpr ViUInt32 kViInfiniteTimeout = 0xFFFFFFFF;

extern "C" {
using ViOpenDefaultRMFunction = ViStatus (*)(ViSession* resourceManager);
using ViOpenFunction = ViStatus (*)(ViSession resourceManager, const char* resource, ViUInt32 accessMode,
                                    ViUInt32 openTimeoutMs, ViSession* session);
using ViCloseFunction = ViStatus (*)(ViSession object);
using ViSetAttributeFunction = ViStatus (*)(ViSession object, ViAttr attribute, ViAttrState value);
using ViGetAttributeFunction = ViStatus (*)(ViSession object, ViAttr attribute, void* value);
using ViStatusDescFunction = ViStatus (*)(ViSession object, ViStatus status, char* text);
using ViTerminateFunction = ViStatus (*)(ViSession object, ViUInt16 degree, ViJobId job);
using ViEnableEventFunction = ViStatus (*)(ViSession session, ViEventType event, ViUInt16 mechanism,
                                           ViUInt32 context);
using ViWaitOnEventFunction = ViStatus (*)(ViSession session, ViEventType event, ViUInt32 timeoutMs,
                                           ViEventType* outEvent, ViSession* outContext);
using ViReadAsyncFunction = ViStatus (*)(ViSession session, unsigned char* buffer, ViUInt32 count, ViJobId* job);
using ViWriteAsyncFunction = ViStatus (*)(ViSession session, const unsigned char* bytes, ViUInt32 count,
                                          ViJobId* job);
}

// One pointer per function called; an entry is null when the loaded library
// lacks that name, so every caller checks the entry it uses.
struct VisaFunctions {
    ViOpenDefaultRMFunction openDefaultRM = nullptr;
    ViOpenFunction open = nullptr;
    ViCloseFunction close = nullptr;
    ViSetAttributeFunction setAttribute = nullptr;
    ViGetAttributeFunction getAttribute = nullptr;
    ViStatusDescFunction statusDesc = nullptr;
    ViTerminateFunction terminate = nullptr;
    ViEnableEventFunction enableEvent = nullptr;
    ViWaitOnEventFunction waitOnEvent = nullptr;
    ViReadAsyncFunction readAsync = nullptr;
    ViWriteAsyncFunction writeAsync = nullptr;
};

// Run by the context start and stop, under the context lock. A library that
// cannot be loaded leaves VISA unavailable and is not an error.
void LoadVisaLibrary();
void UnloadVisaLibrary();

// The table of the loaded library, null while none is loaded. Streams are
// used between the start and the stop, so the table outlives their calls.
const VisaFunctions* LoadedVisa() noexcept;

} // namespace qel::detail
