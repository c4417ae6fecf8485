/*
 * Provides COM-style calls with HRESULT results. A process-wide registry maps program ids to
 * server factories and is seeded with the program's own document server under "Word.Application".
 * CLSIDFromProgID uses the name itself as the class id, and CoCreateInstance needs a CoInitialize
 * on the same thread first. ServerRegistration swaps a factory in for its lifetime and restores
 * the previous one. The UTF conversions drop malformed input instead of failing.
 */
#include "SDX/App/Report/Automation.hpp"

#include "SDX/App/Report/DocxApplication.hpp"

#include <map>
#include <mutex>

namespace qel::com {

namespace {

// Counted per thread: each thread must call CoInitialize before CoCreateInstance works there.
thread_local int initializeCount = 0;

struct Registry {
    std::mutex mutex;
    std::map<std::u16string, ServerFactory, std::less<>> factories;

    // The word processor is our own document server.
    Registry()
    {
        factories.emplace(u"Word.Application", [] { return DocxApplication::Create(); });
    }
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

// Writes one code point as 1 to 4 UTF-8 bytes, e.g. U+20AC gives E2 82 AC; its caller passes only
// values up to 0x10FFFF.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

HRESULT CoInitialize()
{
    // The first call on a thread returns S_OK, later ones S_FALSE.
    return initializeCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    if (initializeCount > 0)
        --initializeCount;
}

int CoGetInitializeCount() noexcept
{
    return initializeCount;
}

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& clsid)
{
    Registry& registry = GetRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.factories.find(progId);
    // An entry holding an empty factory counts as absent: an ending ServerRegistration puts back
    // an empty factory when the name had none before.
    if (it == registry.factories.end() || !it->second)
        return CO_E_CLASSSTRING;
    clsid = it->first;
    return S_OK;
}

HRESULT CoCreateInstance(const CLSID& clsid, std::uint32_t /*context*/, std::shared_ptr<IDispatch>& object)
{
    object.reset();
    if (initializeCount == 0)
        return CO_E_NOTINITIALIZED;
    ServerFactory factory;
    {
        Registry& registry = GetRegistry();
        const std::lock_guard lock(registry.mutex);
        const auto it = registry.factories.find(clsid);
        if (it == registry.factories.end() || !it->second)
            return REGDB_E_CLASSNOTREG;
        // The factory is copied so it runs after the lock is released; a factory that registers or
        // creates servers itself would otherwise deadlock on the mutex.
        factory = it->second;
    }
    try {
        // An exception from the factory and a null result both come back as E_FAIL.
        object = factory();
    } catch (...) {
        object.reset();
    }
    return object ? S_OK : E_FAIL;
}

ServerRegistration::ServerRegistration(std::u16string progId, ServerFactory factory)
    : progId_(std::move(progId))
{
    Registry& registry = GetRegistry();
    const std::lock_guard lock(registry.mutex);
    ServerFactory& slot = registry.factories[progId_];
    // Registrations of one name nest: they must end in reverse order of creation for each to
    // restore the factory it replaced.
    previous_ = std::move(slot);
    slot = std::move(factory);
}

ServerRegistration::~ServerRegistration()
{
    Registry& registry = GetRegistry();
    const std::lock_guard lock(registry.mutex);
    registry.factories[progId_] = std::move(previous_);
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
            minimum = 0x10000;
        } else {
            ++i; // a stray continuation byte or an impossible lead
            continue;
        }
        // Example: E2 82 AC starts with c = 2 and accumulates to 0x20AC; E0 80 80 decodes to 0,
        // below the minimum, so it is rejected as overlong.
        bool valid = i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if ((byte & 0xC0u) != 0x80u)
                valid = false;
            else
                c = (c << 6) | (byte & 0x3Fu);
        }
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            ++i; // drop the lead byte; the rest is read again on its own
            continue;
        }
        i += length;
        // Above 0xFFFF a surrogate pair is written, e.g. U+1F600 gives D83D DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
                ++i;
            }
            // A high surrogate without a following low one is dropped, and the next unit is read
            // on its own.
            continue;
        }
        // A lone low surrogate is dropped.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            continue;
        AppendUtf8(out, unit);
    }
    return out;
}

} // namespace qel::com
