#pragma once

// What this program calls in a VISA library, written from the VISA standard's
// types and values: the library is an outside component, loaded at run time
// by name and bound by function name, so no vendor header is used. Every
// status is a signed 32-bit value: negative is an error, positive a warning
// or completion code.

#include <cstddef>
#include <cstdint>

namespace qel::visa {

using ViStatus = std::int32_t;
using ViSession = std::uint32_t; // also a resource manager, a find list, an event
using ViObject = std::uint32_t;
using ViFindList = std::uint32_t;
using ViEvent = std::uint32_t;
using ViJobId = std::uint32_t;
using ViUInt32 = std::uint32_t;
using ViUInt16 = std::uint16_t;
using ViAttr = std::uint32_t;
using ViAttrState = std::uint64_t; // 64-bit on 64-bit platforms
using ViEventType = std::uint32_t;
using ViEventFilter = std::uint32_t;
using ViAccessMode = std::uint32_t;
using ViBoolean = std::uint16_t;

// The texts VISA fills (resource names, status descriptions) hold at most
// this many bytes with their NUL.
inline constexpr std::size_t kTextSize = 256;

inline constexpr ViStatus kSuccess = 0;
inline constexpr ViStatus kSuccessTermChar = 0x3FFF0005;
inline constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;
inline constexpr ViStatus kErrorTimeout = static_cast<ViStatus>(0xBFFF0015);
inline constexpr ViStatus kErrorResourceNotFound = static_cast<ViStatus>(0xBFFF0011);

inline constexpr ViAttr kAttrTimeoutValue = 0x3FFF001A;     // milliseconds
inline constexpr ViAttr kAttrTermCharEnable = 0x3FFF0038;   // ViBoolean
inline constexpr ViAttr kAttrTermChar = 0x3FFF0018;         // the character
inline constexpr ViAttr kAttrResourceManager = 0x3FFF00C4;  // the owning resource manager
inline constexpr ViAttr kAttrReturnCount64 = 0x3FFF4028;    // bytes of a completed job

inline constexpr ViEventType kEventIoCompletion = 0x3FFF2009;
inline constexpr ViUInt16 kQueue = 1;
inline constexpr ViUInt32 kNull = 0;

extern "C" {
using viOpenDefaultRM_t = ViStatus (*)(ViSession* resourceManager);
using viFindRsrc_t = ViStatus (*)(ViSession resourceManager, const char* expression, ViFindList* list,
                                  ViUInt32* count, char* firstName);
using viFindNext_t = ViStatus (*)(ViFindList list, char* name);
using viOpen_t = ViStatus (*)(ViSession resourceManager, const char* resource, ViAccessMode mode,
                              ViUInt32 openTimeoutMs, ViSession* session);
using viClose_t = ViStatus (*)(ViObject object);
using viSetAttribute_t = ViStatus (*)(ViObject object, ViAttr attribute, ViAttrState value);
using viGetAttribute_t = ViStatus (*)(ViObject object, ViAttr attribute, void* value);
using viStatusDesc_t = ViStatus (*)(ViObject object, ViStatus status, char* text);
using viTerminate_t = ViStatus (*)(ViObject object, ViUInt16 degree, ViJobId job);
using viRead_t = ViStatus (*)(ViSession session, unsigned char* buffer, ViUInt32 count, ViUInt32* read);
using viReadAsync_t = ViStatus (*)(ViSession session, unsigned char* buffer, ViUInt32 count, ViJobId* job);
using viWrite_t = ViStatus (*)(ViSession session, const unsigned char* bytes, ViUInt32 count, ViUInt32* written);
using viWriteAsync_t = ViStatus (*)(ViSession session, const unsigned char* bytes, ViUInt32 count, ViJobId* job);
using viClear_t = ViStatus (*)(ViSession session);
using viFlush_t = ViStatus (*)(ViSession session, ViUInt16 mask);
using viEnableEvent_t = ViStatus (*)(ViSession session, ViEventType event, ViUInt16 mechanism,
                                     ViEventFilter context);
using viWaitOnEvent_t = ViStatus (*)(ViSession session, ViEventType event, ViUInt32 timeoutMs,
                                     ViEventType* outEvent, ViEvent* outContext);
}

} // namespace qel::visa
