#pragma once

// Steering the fake VISA library from a test. The fake (target fake_visa) is
// a shared library that answers the VISA calls of this program and of QELLIB;
// besides them it exports the C control functions declared here. A test
// reaches them through FakeVisaControl, which finds the copy of the fake that
// the code under test already loaded (dlopen with RTLD_NOLOAD) or loads it
// itself, so the test and the code under test steer one and the same state.
//
// The copies libvisa.so, libvisa.so.0 and libiovisa.so are separate files
// without a soname: each name loaded is a library of its own with its own
// resources, scripts and call log, as different vendors' libraries would be.
//
// What the fake promises, beyond the VISA functions' usual contracts:
// - "USB0::0x5344::0x0001::SN0001::INSTR" is always present; it fronts a
//   SimulatedScpiAnalyzer shared by every session opened on it.
// - Resources added by FakeVisa_AddResource are listed by viFindRsrc; each
//   fronts an analyzer of its own. "TCPIP<n>::127.0.0.1::<port>::SOCKET"
//   opens whether added (then only listed) or not: viOpen connects to that
//   loopback port within the open timeout; any other host is refused
//   (resource not found) before anything is sent.
// - viRead ends after the termination character when it is enabled
//   (0x3FFF0005, also inside a binary block), at the end of a response (0),
//   or when the count is filled (0x3FFF0006). With nothing to read it waits
//   for the session's timeout (VI_ATTR_TMO_VALUE, 2000 ms at open) and
//   answers 0xBFFF0015. A SOCKET has no END: without the termination
//   character a read waits for the count or the timeout, and a timeout
//   delivers what did arrive.
// - viReadAsync and viWriteAsync run on a worker thread per job and queue an
//   I/O-completion event (0x3FFF2009) when the session enabled it for the
//   queue; the event's 0x3FFF4028 is the 64-bit count, 0x3FFF0025 the
//   status, 0x3FFF4006 the job. viTerminate of a job still running aborts it
//   and, as VISA does, that job still queues its event, with 0xBFFF0030;
//   viTerminate of a finished job answers 0xBFFF001C. viWaitOnEvent
//   without viEnableEvent answers 0xBFFF002F. Events the caller does not
//   close are closed with their session.
// - Closing a resource manager closes what was opened through it.
// - A message written to an analyzer ends with the write; a second query
//   while a response is unread discards it and queues -410, as instruments
//   do (see SimulatedScpiAnalyzer.hpp for its commands and personas).
//
// Call log lines, one per call of a VISA function (handles in decimal,
// attributes, events and statuses as 0x%08X, texts quoted with C escapes):
//   viOpenDefaultRM()                  viFindRsrc(rm,"?*INSTR")
//   viFindNext(list)                   viOpen(rm,"name",mode,timeout)
//   viClose(object)                    viSetAttribute(session,0x3FFF001A,250)
//   viGetAttribute(object,0x3FFF0038)  viStatusDesc(object,0xBFFF0015)
//   viRead(session,count)              viReadAsync(session,count)
//   viWrite(session,"*IDN?\n")         viWriteAsync(session,"bytes")
//   viTerminate(object,degree,job)     viClear(session)
//   viFlush(session,mask)              viEnableEvent(session,0x3FFF2009,1,0)
//   viWaitOnEvent(session,0x3FFF2009,timeout)

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
// Forgets added resources, scripts and the call log, restores the standard
// persona and resets the always-present analyzer. Open sessions stay open
// (an added analyzer lives on for the sessions opened on it).
void FakeVisa_Reset(void);
// Lists a resource (viFindRsrc) and makes it openable.
void FakeVisa_AddResource(const char* name);
// The next `times` calls of `function` answer `status`. A negative status
// replaces the call (outputs zeroed, nothing done); any other is answered
// in place of a successful call's own status. times <= 0 drops the
// function's scripts.
void FakeVisa_ScriptStatus(const char* function, std::int32_t status, int times);
// Copies the call log (NUL-terminated, cut to `size`) and answers its whole
// length without the NUL.
std::size_t FakeVisa_CallLog(char* buffer, std::size_t size);
// The simulated analyzers' persona (see SimulatedScpiAnalyzer::Persona::Parse);
// answers 0, or -1 and keeps the old persona when the text is not understood.
int FakeVisa_SetPersona(const char* persona);
// Resource managers, sessions, find lists and events not yet closed.
std::size_t FakeVisa_OpenObjects(void);
}

// Plain integer types: QELLIB's tests include this without the program's
// VISA declarations.
namespace sondrake::test::fake_visa {

using ViStatus = std::int32_t;

inline constexpr const char* kAnalyzerResource = "USB0::0x5344::0x0001::SN0001::INSTR";
inline constexpr const char* kIdentityResponse = "ACME,SIMSA,SN0001,1.0\n";

// Statuses the fake answers beyond those VisaLibrary.hpp names.
inline constexpr ViStatus kErrorSystem = static_cast<ViStatus>(0xBFFF0000);
inline constexpr ViStatus kErrorInvalidObject = static_cast<ViStatus>(0xBFFF000E);
inline constexpr ViStatus kErrorInvalidExpression = static_cast<ViStatus>(0xBFFF0010);
inline constexpr ViStatus kErrorInvalidResourceName = static_cast<ViStatus>(0xBFFF0012);
inline constexpr ViStatus kErrorInvalidDegree = static_cast<ViStatus>(0xBFFF001B);
inline constexpr ViStatus kErrorInvalidJob = static_cast<ViStatus>(0xBFFF001C);
inline constexpr ViStatus kErrorUnsupportedAttribute = static_cast<ViStatus>(0xBFFF001D);
inline constexpr ViStatus kErrorUnsupportedState = static_cast<ViStatus>(0xBFFF001E);
inline constexpr ViStatus kErrorReadOnly = static_cast<ViStatus>(0xBFFF001F);
inline constexpr ViStatus kErrorInvalidEvent = static_cast<ViStatus>(0xBFFF0026);
inline constexpr ViStatus kErrorInvalidMechanism = static_cast<ViStatus>(0xBFFF0027);
inline constexpr ViStatus kErrorHandlerNotInstalled = static_cast<ViStatus>(0xBFFF0028);
inline constexpr ViStatus kErrorNotEnabled = static_cast<ViStatus>(0xBFFF002F);
inline constexpr ViStatus kErrorAbort = static_cast<ViStatus>(0xBFFF0030);
inline constexpr ViStatus kErrorIo = static_cast<ViStatus>(0xBFFF003E);
inline constexpr ViStatus kErrorConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
inline constexpr ViStatus kSuccessEventEnabled = 0x3FFF0002;
inline constexpr ViStatus kWarningNullObject = 0x3FFF0082;

inline constexpr std::uint32_t kAttrStatus = 0x3FFF0025;
inline constexpr std::uint32_t kAttrJobId = 0x3FFF4006;
inline constexpr std::uint32_t kAttrEventType = 0x3FFF4010;
inline constexpr std::uint32_t kAttrReturnCount32 = 0x3FFF4026;
inline constexpr std::uint32_t kAttrResourceName = 0xBFFF0002;
inline constexpr std::uint32_t kAllEnabledEvents = 0x3FFF7FFF;
inline constexpr std::uint32_t kInfiniteTimeout = 0xFFFFFFFF;

} // namespace sondrake::test::fake_visa

namespace sondrake::test {

// The control functions of one loaded copy of the fake.
class FakeVisaControl final {
public:
    // Finds the copy already loaded under `name`; with `load`, loads it when
    // it is not (and keeps it loaded for the control's lifetime). Throws
    // std::runtime_error with dlerror()'s text when neither works.
    explicit FakeVisaControl(const char* name = "libvisa.so", bool load = true)
    {
        handle_ = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (!handle_ && load)
            handle_ = ::dlopen(name, RTLD_NOW);
        if (!handle_) {
            const char* error = ::dlerror();
            throw std::runtime_error(std::string("fake VISA library not loaded: ") + (error ? error : name));
        }
        Bind(reset_, "FakeVisa_Reset");
        Bind(addResource_, "FakeVisa_AddResource");
        Bind(scriptStatus_, "FakeVisa_ScriptStatus");
        Bind(callLog_, "FakeVisa_CallLog");
        Bind(setPersona_, "FakeVisa_SetPersona");
        Bind(openObjects_, "FakeVisa_OpenObjects");
    }
    ~FakeVisaControl() { ::dlclose(handle_); }
    FakeVisaControl(const FakeVisaControl&) = delete;
    FakeVisaControl& operator=(const FakeVisaControl&) = delete;

    void* Handle() const noexcept { return handle_; }

    void Reset() const { reset_(); }
    void AddResource(const std::string& name) const { addResource_(name.c_str()); }
    void ScriptStatus(const std::string& function, std::int32_t status, int times = 1) const
    {
        scriptStatus_(function.c_str(), status, times);
    }
    // False when the persona text is not understood.
    bool SetPersona(const std::string& persona) const { return setPersona_(persona.c_str()) == 0; }
    std::size_t OpenObjects() const { return openObjects_(); }

    std::string CallLog() const
    {
        std::string text(callLog_(nullptr, 0), '\0');
        text.resize(callLog_(text.data(), text.size() + 1));
        return text;
    }
    std::vector<std::string> CallLines() const
    {
        std::vector<std::string> lines;
        const std::string text = CallLog();
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return lines;
    }

private:
    template <class Function>
    void Bind(Function& function, const char* symbol)
    {
        function = reinterpret_cast<Function>(::dlsym(handle_, symbol));
        if (!function) {
            ::dlclose(handle_);
            throw std::runtime_error(std::string("fake VISA library lacks ") + symbol);
        }
    }

    void* handle_ = nullptr;
    void (*reset_)() = nullptr;
    void (*addResource_)(const char*) = nullptr;
    void (*scriptStatus_)(const char*, std::int32_t, int) = nullptr;
    std::size_t (*callLog_)(char*, std::size_t) = nullptr;
    int (*setPersona_)(const char*) = nullptr;
    std::size_t (*openObjects_)() = nullptr;
};

} // namespace sondrake::test
