#pragma once

// A VISA library inside the test process, handed to a binding through its
// loader seam: each entry point does what the current script says and
// records its call. It reaches cases a real library cannot be made to show
// on demand (transfers beyond 4 GiB, an entry point missing, statuses at
// given calls) without any file on disk.

#include "SDX/Visa/Visa.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace sondrake::test {

using namespace qel::visa;

struct VisaScript {
    std::set<std::string> missing;       // entry points the library lacks
    std::vector<std::string> calls;      // "viSetAttribute(5,0x3FFF0038,0)"
    std::map<std::pair<ViObject, ViAttr>, ViAttrState> attributes;
    ViStatus managerStatus = kSuccess; // what viOpenDefaultRM answers
    ViStatus openStatus = kSuccess;
    ViStatus findStatus = kSuccess;
    std::vector<std::string> resources; // what viFindRsrc and viFindNext list
    std::size_t nextResource = 0;
    std::optional<ViUInt32> announcedCount; // else the number of resources
    std::string replyBytes;             // what viRead delivers
    ViStatus readStatus = kSuccess;
    // When not empty, each viRead takes the next of these instead (bytes
    // beyond the count asked are lost).
    std::deque<std::pair<std::string, ViStatus>> replies;
    std::vector<ViUInt32> readCounts;   // count asked of each viRead
    std::vector<ViUInt32> writeCounts;  // count asked of each viWrite
    ViSession nextSession = 100;
};

inline VisaScript* currentScript = nullptr;

inline constexpr ViSession kScriptedManager = 7;

extern "C" {
inline ViStatus ScriptedOpenDefaultRM(ViSession* manager)
{
    currentScript->calls.push_back("viOpenDefaultRM");
    if (currentScript->managerStatus < 0)
        return currentScript->managerStatus;
    *manager = kScriptedManager;
    return currentScript->managerStatus;
}
inline ViStatus ScriptedFindRsrc(ViSession, const char* expression, ViFindList* list, ViUInt32* count,
                                 char* first)
{
    VisaScript& s = *currentScript;
    s.calls.push_back(fmt::format("viFindRsrc({})", expression));
    if (s.findStatus < 0)
        return s.findStatus;
    *list = 50;
    *count = s.announcedCount.value_or(static_cast<ViUInt32>(s.resources.size()));
    std::strncpy(first, s.resources.at(0).c_str(), kTextSize - 1);
    s.nextResource = 1;
    return s.findStatus;
}
inline ViStatus ScriptedFindNext(ViFindList, char* name)
{
    VisaScript& s = *currentScript;
    s.calls.push_back("viFindNext");
    if (s.nextResource >= s.resources.size())
        return kErrorResourceNotFound;
    std::strncpy(name, s.resources[s.nextResource++].c_str(), kTextSize - 1);
    return kSuccess;
}
inline ViStatus ScriptedOpen(ViSession, const char* resource, ViAccessMode, ViUInt32 timeoutMs, ViSession* session)
{
    VisaScript& s = *currentScript;
    s.calls.push_back(fmt::format("viOpen({},{})", resource, timeoutMs));
    if (s.openStatus < 0)
        return s.openStatus;
    *session = s.nextSession++;
    return s.openStatus;
}
inline ViStatus ScriptedClose(ViObject object)
{
    currentScript->calls.push_back(fmt::format("viClose({})", object));
    return kSuccess;
}
inline ViStatus ScriptedSetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
{
    currentScript->calls.push_back(fmt::format("viSetAttribute({},{:#X},{})", object, attribute, value));
    currentScript->attributes[{object, attribute}] = value;
    return kSuccess;
}
inline ViStatus ScriptedGetAttribute(ViObject object, ViAttr attribute, void* value)
{
    VisaScript& s = *currentScript;
    s.calls.push_back(fmt::format("viGetAttribute({},{:#X})", object, attribute));
    // Written at the attribute's own width, as VISA does.
    if (attribute == kAttrTermCharEnable) {
        const ViBoolean enabled = static_cast<ViBoolean>(s.attributes[{object, attribute}]);
        std::memcpy(value, &enabled, sizeof enabled);
        return kSuccess;
    }
    if (attribute == kAttrResourceManager) {
        if (object < 100)
            return static_cast<ViStatus>(0xBFFF000E); // not a session
        const ViSession manager = kScriptedManager;
        std::memcpy(value, &manager, sizeof manager);
        return kSuccess;
    }
    return static_cast<ViStatus>(0xBFFF001D);
}
inline ViStatus ScriptedStatusDesc(ViObject, ViStatus status, char* text)
{
    std::snprintf(text, kTextSize, "scripted status %08X", static_cast<unsigned>(status));
    return kSuccess;
}
inline ViStatus ScriptedRead(ViSession, unsigned char* buffer, ViUInt32 count, ViUInt32* read)
{
    VisaScript& s = *currentScript;
    s.calls.push_back("viRead");
    s.readCounts.push_back(count);
    std::string bytes = s.replyBytes;
    ViStatus status = s.readStatus;
    if (!s.replies.empty()) {
        std::tie(bytes, status) = s.replies.front();
        s.replies.pop_front();
    }
    const std::size_t n = std::min<std::size_t>(count, bytes.size());
    std::memcpy(buffer, bytes.data(), n);
    *read = static_cast<ViUInt32>(n);
    return status;
}
inline ViStatus ScriptedWrite(ViSession, const unsigned char*, ViUInt32 count, ViUInt32* written)
{
    // The bytes are never touched: the tests pass more than they own.
    currentScript->writeCounts.push_back(count);
    *written = count;
    return kSuccess;
}
inline ViStatus ScriptedUnused()
{
    return kSuccess;
}
}

// Hands out the scripted library under the names listed as present.
class ScriptedLoader final : public qel::ILibraryLoader {
public:
    explicit ScriptedLoader(std::set<std::string> present) : present_(std::move(present)) {}

    void* Open(const std::string& name, std::string& error) override
    {
        opened.push_back(name);
        if (!present_.contains(name)) {
            error = name + ": cannot open shared object file";
            return nullptr;
        }
        return &handle_;
    }
    void* Symbol(void* library, const char* name) override
    {
        if (library != &handle_ || currentScript->missing.contains(name))
            return nullptr;
        static const std::map<std::string, void*> table{
            {"viOpenDefaultRM", reinterpret_cast<void*>(&ScriptedOpenDefaultRM)},
            {"viFindRsrc", reinterpret_cast<void*>(&ScriptedFindRsrc)},
            {"viFindNext", reinterpret_cast<void*>(&ScriptedFindNext)},
            {"viOpen", reinterpret_cast<void*>(&ScriptedOpen)},
            {"viClose", reinterpret_cast<void*>(&ScriptedClose)},
            {"viSetAttribute", reinterpret_cast<void*>(&ScriptedSetAttribute)},
            {"viGetAttribute", reinterpret_cast<void*>(&ScriptedGetAttribute)},
            {"viStatusDesc", reinterpret_cast<void*>(&ScriptedStatusDesc)},
            {"viRead", reinterpret_cast<void*>(&ScriptedRead)},
            {"viWrite", reinterpret_cast<void*>(&ScriptedWrite)},
        };
        const auto found = table.find(name);
        return found != table.end() ? found->second : reinterpret_cast<void*>(&ScriptedUnused);
    }
    void Close(void* library) override { closed.push_back(library); }

    std::vector<std::string> opened;
    std::vector<void*> closed;

private:
    std::set<std::string> present_;
    int handle_ = 0;
};

} // namespace sondrake::test
