#pragma once

// The program's binding to a VISA library loaded at run time. The library is
// an outside component the user installs: it is opened by one of a few fixed
// names (never by a path taken from a file), its entry points are bound by
// name, and the default resource manager stays open for the whole run.
//
// VisaBinding is one such binding as an object; Visa's static functions act
// on the single process-wide binding that the application sets up at start.
// Tests make their own VisaBinding with a loader of their own to bring in
// variants of the library.
//
// Take care: a library that lacks one of the entry points must be closed
// again and leave the binding unloaded, with no other name tried; the
// warnings logged while loading are what the user sees of a missing VISA.

#include "SDX/System/SharedLibrary.hpp"
#include "SDX/Visa/VisaLibrary.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// A failure VISA reported. The text is VISA's own description of the status
// while a library is loaded, else "VISA is not present on the system".
class VisaError final : public std::runtime_error {
public:
    VisaError(visa::ViStatus status, const std::string& text) : std::runtime_error(text), status_(status) {}
    visa::ViStatus Status() const noexcept { return status_; }

private:
    visa::ViStatus status_;
};

// One library the binding may load: the value stored as the user's
// preference and the file name opened for it on this platform.
struct VisaLibraryName {
    std::string_view preference;
    std::string_view file;
};

// In the order tried: "visa64.dll" -> libvisa.so, "visa32.dll" ->
// libvisa.so.0, "nivisa64.dll" -> libvisa.so, "agvisa32.dll" -> libiovisa.so.
const std::vector<VisaLibraryName>& KnownVisaLibraries();

// Whether a binding can reach instruments, and why not, as the user is told.
enum class VisaAvailability : std::uint8_t {
    NotInitialised, // Init not called yet, or the binding was shut down
    Loaded,         // a library bound and its default resource manager open
    Disabled,       // the user's preference "none"
    NotInstalled,   // no library opened under any of the names tried
    Unusable,       // a library lacking an entry point, or no resource manager
};

class VisaBinding final {
public:
    explicit VisaBinding(ILibraryLoader& loader = SystemLibraryLoader());
    // Leaves the library loaded: sessions may still be in use by VISA's own
    // threads until the process ends.
    ~VisaBinding() = default;
    VisaBinding(const VisaBinding&) = delete;
    VisaBinding& operator=(const VisaBinding&) = delete;

    // Empty: try every known library; "none": VISA disabled; otherwise the
    // one library (its preference value, or its file name) to try.
    void SetLibraryPreference(std::string_view preference);
    // Opens the preferred library and binds every entry point; logs why not.
    bool LoadLibrary();
    // Loads the library when not yet loaded and opens the default resource
    // manager; false when either fails.
    bool Init();
    // Closes every session still open, the default resource manager last.
    // The library stays loaded; the binding counts as unloaded until Init
    // opens a resource manager again.
    void Shutdown();
    bool IsLoaded() const noexcept { return loaded_.load(); }
    VisaAvailability Availability() const noexcept { return availability_.load(); }

    // A session with a timeout of 10000 ms and the term char enabled.
    visa::ViSession Open(const std::string& resource);
    // VISA's status is ignored: the session is gone either way.
    void Close(visa::ViSession session);
    void SetTimeout(visa::ViSession session, std::uint64_t milliseconds);
    // Up to `count` bytes (at most what one VISA read can take); a timeout
    // answers the bytes that arrived before it.
    std::uint64_t Read(visa::ViSession session, void* buffer, std::uint64_t count);
    // Read with the term char disabled; the session's setting is restored
    // afterwards, also when the read throws.
    std::uint64_t ReadRaw(visa::ViSession session, void* buffer, std::uint64_t count);
    // All of the text, in as many VISA writes as its length needs.
    std::uint64_t Write(visa::ViSession session, std::string_view text);
    // True when the session still belongs to the default resource manager.
    bool IsSessionOpen(visa::ViSession session);
    // The resources matching a VISA search expression; empty when none
    // matches or no library is loaded.
    std::vector<std::string> FindResources(const std::string& expression);

private:
    struct EntryPoints {
        visa::viOpenDefaultRM_t viOpenDefaultRM = nullptr;
        visa::viFindRsrc_t viFindRsrc = nullptr;
        visa::viFindNext_t viFindNext = nullptr;
        visa::viOpen_t viOpen = nullptr;
        visa::viClose_t viClose = nullptr;
        visa::viSetAttribute_t viSetAttribute = nullptr;
        visa::viGetAttribute_t viGetAttribute = nullptr;
        visa::viStatusDesc_t viStatusDesc = nullptr;
        visa::viTerminate_t viTerminate = nullptr;
        visa::viRead_t viRead = nullptr;
        visa::viReadAsync_t viReadAsync = nullptr;
        visa::viWrite_t viWrite = nullptr;
        visa::viWriteAsync_t viWriteAsync = nullptr;
        visa::viClear_t viClear = nullptr;
        visa::viFlush_t viFlush = nullptr;
    };

    bool Bind(void* library);
    void RequireLoaded() const;
    [[noreturn]] void Fail(visa::ViStatus status) const;
    void Check(visa::ViStatus status) const;
    void AddSession(visa::ViSession session);
    bool RemoveSession(visa::ViSession session);

    ILibraryLoader& loader_;
    std::string preference_;
    void* library_ = nullptr; // bound library, kept until the process ends
    // Bound and the default resource manager open. Atomic: connections ask it
    // on their own threads (a discovery's worker, the device loader) while
    // the GUI thread may shut the binding down.
    std::atomic<bool> loaded_{false};
    std::atomic<VisaAvailability> availability_{VisaAvailability::NotInitialised};
    EntryPoints vi_;
    visa::ViSession resourceManager_ = 0;

    std::mutex sessionsMutex_; // guards sessions_ only; no other lock is taken under it
    std::set<visa::ViSession> sessions_;
};

// The process-wide binding, for the application and the VISA connection.
class Visa final {
public:
    Visa() = delete;

    static VisaBinding& Binding();

    static void SetLibraryPreference(std::string_view preference) { Binding().SetLibraryPreference(preference); }
    static bool LoadLibrary() { return Binding().LoadLibrary(); }
    static bool Init() { return Binding().Init(); }
    static void Shutdown() { Binding().Shutdown(); }
    static visa::ViSession Open(const std::string& resource) { return Binding().Open(resource); }
    static void Close(visa::ViSession session) { Binding().Close(session); }
    static void SetTimeout(visa::ViSession session, std::uint64_t milliseconds)
    {
        Binding().SetTimeout(session, milliseconds);
    }
    static std::uint64_t Read(visa::ViSession session, void* buffer, std::uint64_t count)
    {
        return Binding().Read(session, buffer, count);
    }
    static std::uint64_t ReadRaw(visa::ViSession session, void* buffer, std::uint64_t count)
    {
        return Binding().ReadRaw(session, buffer, count);
    }
    static std::uint64_t Write(visa::ViSession session, std::string_view text)
    {
        return Binding().Write(session, text);
    }
    static bool IsSessionOpen(visa::ViSession session) { return Binding().IsSessionOpen(session); }
    static std::vector<std::string> FindResources(const std::string& expression)
    {
        return Binding().FindResources(expression);
    }
};

} // namespace qel
