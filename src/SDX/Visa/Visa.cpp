/*
 * Loads a VISA library at run time, binds its entry points, and wraps the VISA calls the
 * connections need so that a failing status becomes a VisaError with VISA's own description.
 * LoadLibrary tries the known file names that match the preference, and Init loads when needed and
 * then opens the default resource manager; only after Init do Open, Read, Write and the rest work,
 * and otherwise they throw. Every session, find list and the manager itself is recorded in a
 * mutex-guarded set, so that Shutdown can close them all, the manager last.
 */
#include "SDX/Visa/Visa.hpp"

#include "SDX/Base/Error.hpp"
#include "SDX/Base/Log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

namespace qel {
namespace {

using namespace visa;

// Used as the error text whenever a call arrives while the binding is not loaded.
constexpr std::string_view kNotPresent = "VISA is not present on the system";
// The open timeout viOpen gets, so an absent instrument fails fast.
constexpr ViUInt32 kOpenTimeoutMs = 200;
// Applied to each new session; callers such as VisaConnection replace it before each read.
constexpr ViAttrState kSessionTimeoutMs = 10000;
// The largest count one 32-bit VISA transfer takes; Read caps at it and Write splits by it.
constexpr ViUInt32 kMaxTransfer = std::numeric_limits<ViUInt32>::max();

bool Succeeded(ViStatus status) noexcept
{
    // A read that stops at the term char or fills the buffer has completed, so these two statuses
    // count as success too.
    return status == kSuccess || status == kSuccessTermChar || status == kSuccessMaxCount;
}

} // namespace

const std::vector<VisaLibraryName>& KnownVisaLibraries()
{
    // Order is the try order: with an empty preference libvisa.so comes from the first entry, and
    // the third entry, which names the same file, is skipped.
    static const std::vector<VisaLibraryName> names{
        {"visa64.dll", "libvisa.so"},
        {"visa32.dll", "libvisa.so.0"},
        {"nivisa64.dll", "libvisa.so"},
        {"agvisa32.dll", "libiovisa.so"},
    };
    return names;
}

VisaBinding::VisaBinding(ILibraryLoader& loader) : loader_(loader) {}

void VisaBinding::SetLibraryPreference(std::string_view preference)
{
    preference_ = preference;
}

bool VisaBinding::LoadLibrary()
{
    if (preference_ == "none") {
        LogWarning("VISA is disabled by user setting.");
        availability_ = VisaAvailability::Disabled;
        return false;
    }
    std::vector<std::string_view> tried;
    for (const VisaLibraryName& name : KnownVisaLibraries()) {
        // For example, "visa32.dll" selects only the second entry, while "libvisa.so" selects the
        // first and third entries, and the third is skipped as already tried.
        const bool wanted = preference_.empty() || preference_ == name.preference || preference_ == name.file;
        // Two preferences share a file on this platform: each file is tried once.
        if (!wanted || std::ranges::find(tried, name.file) != tried.end())
            continue;
        tried.push_back(name.file);

        std::string error;
        void* library = loader_.Open(std::string(name.file), error);
        if (library == nullptr) {
            LogWarning(fmt::format("Failed to load \"{}\" (Error {})", name.file, error));
            continue;
        }
        LogSuccess(fmt::format("Loaded VISA library: {}", name.file));
        if (!Bind(library)) {
            // Not a usable VISA library: nothing of it may stay bound, and
            // another name would most likely be the same faulty installation.
            vi_ = {};
            loader_.Close(library);
            availability_ = VisaAvailability::Unusable;
            return false;
        }
        library_ = library;
        return true;
    }
    LogWarning("VISA is not installed on the system.");
    availability_ = VisaAvailability::NotInstalled;
    return false;
}

bool VisaBinding::Bind(void* library)
{
    // Binds into a local struct, so vi_ changes only when every entry point is found; the && chain
    // stops at the first missing name, which is the one logged.
    EntryPoints bound;
    const auto bind = [&](auto& entry, const char* name) {
        if (void* symbol = loader_.Symbol(library, name)) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(symbol);
            return true;
        }
        LogWarning(fmt::format("The VISA library has no entry point \"{}\".", name));
        return false;
    };
    const bool all = bind(bound.viOpenDefaultRM, "viOpenDefaultRM") && bind(bound.viFindRsrc, "viFindRsrc") &&
                     bind(bound.viFindNext, "viFindNext") && bind(bound.viOpen, "viOpen") &&
                     bind(bound.viClose, "viClose") && bind(bound.viSetAttribute, "viSetAttribute") &&
                     bind(bound.viGetAttribute, "viGetAttribute") && bind(bound.viStatusDesc, "viStatusDesc") &&
                     bind(bound.viTerminate, "viTerminate") && bind(bound.viRead, "viRead") &&
                     bind(bound.viReadAsync, "viReadAsync") && bind(bound.viWrite, "viWrite") &&
                     bind(bound.viWriteAsync, "viWriteAsync") && bind(bound.viClear, "viClear") &&
                     bind(bound.viFlush, "viFlush");
    if (all)
        vi_ = bound;
    return all;
}

bool VisaBinding::Init()
{
    // Repeated calls are harmless once the manager is open.
    if (loaded_)
        return true;
    // library_ survives Shutdown, so a later Init only opens a new manager and does not load
    // again.
    if (library_ == nullptr && !LoadLibrary())
        return false;
    ViSession manager = 0;
    // VISA marks errors with negative statuses; a positive warning still counts as opened.
    if (vi_.viOpenDefaultRM(&manager) < 0) {
        LogWarning("The VISA library did not open its resource manager.");
        availability_ = VisaAvailability::Unusable;
        return false;
    }
    resourceManager_ = manager;
    // Recorded like any session so that Shutdown closes it.
    AddSession(manager);
    loaded_ = true;
    availability_ = VisaAvailability::Loaded;
    return true;
}

void VisaBinding::Shutdown()
{
    if (!loaded_)
        return;
    std::set<ViSession> open;
    {
        std::lock_guard lock(sessionsMutex_);
        // The swap empties sessions_ under the lock, and the VISA closes then run without holding
        // it.
        open.swap(sessions_);
    }
    // The resource manager goes last: closing it first would take its
    // sessions with it and leave the numbers to be reused.
    for (ViSession session : open)
        if (session != resourceManager_)
            vi_.viClose(session);
    // The manager is closed only if it was still recorded.
    if (open.contains(resourceManager_))
        vi_.viClose(resourceManager_);
    // The library stays loaded, but its resource manager is gone: later
    // calls fail plainly instead of naming a closed (and reusable) session,
    // and Init may open a new one.
    loaded_ = false;
    availability_ = VisaAvailability::NotInitialised;
}

void VisaBinding::RequireLoaded() const
{
    if (!loaded_)
        throw Error(kNotPresent);
}

void VisaBinding::Fail(ViStatus status) const
{
    // Fail never returns: each path throws a VisaError that carries the status.
    if (!loaded_)
        throw VisaError(status, std::string(kNotPresent));
    std::array<char, kTextSize> text{};
    // With no description, the status is printed as 0X and eight hex digits, a negative status
    // shown through its unsigned 32-bit value.
    if (vi_.viStatusDesc(resourceManager_, status, text.data()) < 0 || text[0] == '\0')
        throw VisaError(status, fmt::format("VISA error {:#010X}", static_cast<std::uint32_t>(status)));
    // Ensures termination even if the description filled the whole buffer.
    text.back() = '\0';
    throw VisaError(status, std::string(text.data()));
}

void VisaBinding::Check(ViStatus status) const
{
    if (!Succeeded(status))
        Fail(status);
}

void VisaBinding::AddSession(ViSession session)
{
    std::lock_guard lock(sessionsMutex_);
    sessions_.insert(session);
}

bool VisaBinding::RemoveSession(ViSession session)
{
    std::lock_guard lock(sessionsMutex_);
    return sessions_.erase(session) != 0;
}

ViSession VisaBinding::Open(const std::string& resource)
{
    RequireLoaded();
    ViSession session = 0;
    Check(vi_.viOpen(resourceManager_, resource.c_str(), 0, kOpenTimeoutMs, &session));
    // Recorded only after viOpen succeeded, because a failed open yields no session to close.
    AddSession(session);
    try {
        Check(vi_.viSetAttribute(session, kAttrTimeoutValue, kSessionTimeoutMs));
        Check(vi_.viSetAttribute(session, kAttrTermCharEnable, 1));
    } catch (...) {
        // A session the caller never receives must not stay open.
        Close(session);
        throw;
    }
    return session;
}

void VisaBinding::Close(ViSession session)
{
    RequireLoaded();
    // viClose is called even for a session that was never recorded.
    RemoveSession(session);
    vi_.viClose(session);
}

void VisaBinding::SetTimeout(ViSession session, std::uint64_t milliseconds)
{
    RequireLoaded();
    Check(vi_.viSetAttribute(session, kAttrTimeoutValue, milliseconds));
}

std::uint64_t VisaBinding::Read(ViSession session, void* buffer, std::uint64_t count)
{
    RequireLoaded();
    // One VISA read takes a 32-bit count; the caller reads again for more.
    const ViUInt32 asked = static_cast<ViUInt32>(std::min<std::uint64_t>(count, kMaxTransfer));
    ViUInt32 got = 0;
    const ViStatus status = vi_.viRead(session, static_cast<unsigned char*>(buffer), asked, &got);
    // A timeout is no failure here: got holds the bytes that arrived before it, possibly 0.
    if (!Succeeded(status) && status != kErrorTimeout)
        Fail(status);
    // The min keeps a library that reports more than it was asked for from pushing the count past
    // the buffer.
    return std::min(got, asked);
}

std::uint64_t VisaBinding::ReadRaw(ViSession session, void* buffer, std::uint64_t count)
{
    RequireLoaded();
    // Attributes are written at their own width into a zeroed 64-bit cell.
    ViAttrState saved = 0;
    Check(vi_.viGetAttribute(session, kAttrTermCharEnable, &saved));
    // Keeps only the boolean's own width and maps any nonzero value to 1, so the restore writes a
    // clean 0 or 1.
    saved = static_cast<ViBoolean>(saved) != 0 ? 1 : 0;
    Check(vi_.viSetAttribute(session, kAttrTermCharEnable, 0));
    std::uint64_t got = 0;
    try {
        got = Read(session, buffer, count);
    } catch (...) {
        // The read's error is the one to report; the restore is best effort.
        vi_.viSetAttribute(session, kAttrTermCharEnable, saved);
        throw;
    }
    // After a successful read a failing restore throws, and the bytes already read are then not
    // returned.
    Check(vi_.viSetAttribute(session, kAttrTermCharEnable, saved));
    return got;
}

std::uint64_t VisaBinding::Write(ViSession session, std::string_view text)
{
    RequireLoaded();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::uint64_t total = 0;
    // One VISA write takes a 32-bit count: longer texts go in several.
    while (total < text.size()) {
        // For example, a text of 5,000,000,000 bytes goes out as 4,294,967,295 bytes and then the
        // remaining 705,032,705.
        const ViUInt32 asked = static_cast<ViUInt32>(std::min<std::uint64_t>(text.size() - total, kMaxTransfer));
        ViUInt32 written = 0;
        Check(vi_.viWrite(session, bytes + total, asked, &written));
        total += std::min(written, asked);
        if (written == 0)
            break; // the device took nothing: asking again would loop forever
    }
    return total;
}

bool VisaBinding::IsSessionOpen(ViSession session)
{
    if (!loaded_)
        return false;
    ViAttrState owner = 0;
    // A closed number that VISA handed out again under another manager does not count; the owner
    // must be this binding's manager.
    return vi_.viGetAttribute(session, kAttrResourceManager, &owner) >= 0 &&
           static_cast<ViSession>(owner) == resourceManager_;
}

std::vector<std::string> VisaBinding::FindResources(const std::string& expression)
{
    std::vector<std::string> found;
    if (!loaded_)
        return found;
    ViFindList list = 0;
    ViUInt32 count = 0;
    std::array<char, kTextSize> name{};
    const ViStatus status = vi_.viFindRsrc(resourceManager_, expression.c_str(), &list, &count, name.data());
    // No match is an empty result, not an error.
    if (status == kErrorResourceNotFound)
        return found;
    Check(status);
    // The find list is recorded while in use and closed on both the normal and the throwing path.
    AddSession(list);
    try {
        name.back() = '\0';
        found.emplace_back(name.data());
        // viFindRsrc already gave the first name and count is the total, so viFindNext supplies
        // names 2 to count.
        for (ViUInt32 i = 1; i < count; ++i) {
            name.fill('\0');
            Check(vi_.viFindNext(list, name.data()));
            name.back() = '\0';
            found.emplace_back(name.data());
        }
    } catch (...) {
        Close(list);
        throw;
    }
    Close(list);
    return found;
}

VisaBinding& Visa::Binding()
{
    // Built on first use with the system loader; C++ guarantees that this happens once even when
    // several threads call at the same time.
    static VisaBinding binding;
    return binding;
}

} // namespace qel
