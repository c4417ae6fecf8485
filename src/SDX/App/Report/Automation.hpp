#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A small in-process stand-in for late-bound object automation: result codes,
// a variant value, a dispatch interface that is called by member name, the
// per-thread library initialisation count and a factory of servers by program
// id. Servers live in this process; references are shared pointers.
namespace qel::com {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

constexpr bool Succeeded(HRESULT hr) noexcept { return hr >= 0; }
constexpr bool Failed(HRESULT hr) noexcept { return hr < 0; }

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr std::uint32_t CLSCTX_LOCAL_SERVER = 4;

class IDispatch;

// Empty, a 32-bit integer, UTF-16 text or an object reference.
using Variant = std::variant<std::monostate, std::int32_t, std::u16string, std::shared_ptr<IDispatch>>;

struct DispParams {
    std::vector<Variant> args;
    std::vector<DISPID> namedArgs;
};

class IDispatch {
public:
    virtual ~IDispatch() = default;
    virtual HRESULT GetIDsOfNames(std::u16string_view name, LCID locale, DISPID& id) = 0;
    // result may be null when the caller wants none.
    virtual HRESULT Invoke(DISPID id, LCID locale, std::uint16_t flags, const DispParams& params, Variant* result) = 0;
};

// Per-thread initialisation count: the first call answers S_OK, further ones
// S_FALSE; each successful call is balanced by one CoUninitialize.
HRESULT CoInitialize();
void CoUninitialize();
int CoGetInitializeCount() noexcept;

using CLSID = std::u16string;
using ServerFactory = std::function<std::shared_ptr<IDispatch>()>;

// The class of a registered program id (CO_E_CLASSSTRING when unknown).
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID& clsid);
// A new server object; CO_E_NOTINITIALIZED on a thread without CoInitialize,
// REGDB_E_CLASSNOTREG for an unknown class, E_FAIL when the factory gives
// nothing or throws.
HRESULT CoCreateInstance(const CLSID& clsid, std::uint32_t context, std::shared_ptr<IDispatch>& object);

// Registers a factory for a program id for the object's lifetime (a null
// factory hides the id), putting back what was there before when it goes.
// "Word.Application" is registered from the start with the document server.
class ServerRegistration final {
public:
    ServerRegistration(std::u16string progId, ServerFactory factory);
    ~ServerRegistration();
    ServerRegistration(const ServerRegistration&) = delete;
    ServerRegistration& operator=(const ServerRegistration&) = delete;

private:
    std::u16string progId_;
    ServerFactory previous_;
};

// UTF-8 to UTF-16 and back; malformed sequences and unpaired surrogates are
// dropped rather than refused, so that no text ever stops a call.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace qel::com
