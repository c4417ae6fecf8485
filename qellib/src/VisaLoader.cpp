#include "qel/Context.hpp"
#include "qel/VisaStream.hpp"

#include "VisaInternal.hpp"

#include <fmt/format.h>

#include <dlfcn.h>

#include <array>
#include <atomic>

namespace qel {
namespace {

// Loaded and unloaded under the context lock; the table pointer and the
// resource manager are read by streams and the error category without it.
struct VisaState {
    void* module = nullptr;
    detail::VisaFunctions table;
    std::atomic<const detail::VisaFunctions*> loaded{nullptr};
    std::atomic<bool> hasResourceManager{false};
    std::atomic<detail::ViSession> resourceManager{0};
};

VisaState& State()
{
    static VisaState state;
    return state;
}

template <typename Function>
void Bind(void* module, const char* name, Function& entry)
{
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    entry = reinterpret_cast<Function>(::dlsym(module, name));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class VisaCategory final : public boost::system::error_category {
public:
    const char* name() const noexcept override { return "visa"; }

    std::string message(int value) const override
    {
        const auto* visa = detail::LoadedVisa();
        const auto manager = GetVisaResourceManager();
        if (visa && visa->statusDesc && manager) {
            std::array<char, 1024> text{};
            visa->statusDesc(*manager, static_cast<detail::ViStatus>(value), text.data());
            text.back() = '\0';
            if (text.front() != '\0')
                return text.data();
        }
        return fmt::format("VISA status {:#010x} (no description: no VISA library loaded)",
                           static_cast<std::uint32_t>(value));
    }
};
#pragma GCC diagnostic pop

} // namespace

namespace detail {

void LoadVisaLibrary()
{
    auto& state = State();
    if (state.module)
        return;
    // The bare name: the system's search path decides, never a path from a file.
    void* module = ::dlopen("libvisa.so", RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return;
    LogMessage("Loaded default visa library", LogLevel::LibraryNotice);
    VisaFunctions table;
    Bind(module, "viOpenDefaultRM", table.openDefaultRM);
    Bind(module, "viOpen", table.open);
    Bind(module, "viClose", table.close);
    Bind(module, "viSetAttribute", table.setAttribute);
    Bind(module, "viGetAttribute", table.getAttribute);
    Bind(module, "viStatusDesc", table.statusDesc);
    Bind(module, "viTerminate", table.terminate);
    Bind(module, "viEnableEvent", table.enableEvent);
    Bind(module, "viWaitOnEvent", table.waitOnEvent);
    Bind(module, "viReadAsync", table.readAsync);
    Bind(module, "viWriteAsync", table.writeAsync);
    state.module = module;
    state.table = table;
    // A library without viOpenDefaultRM has no resource manager; the streams
    // then report not_connected instead of calling through an empty entry.
    if (table.openDefaultRM) {
        ViSession manager = 0;
        table.openDefaultRM(&manager);
        state.resourceManager.store(manager);
        state.hasResourceManager.store(true);
    }
    state.loaded.store(&state.table);
}

void UnloadVisaLibrary()
{
    auto& state = State();
    if (!state.module)
        return;
    state.loaded.store(nullptr);
    if (state.hasResourceManager.exchange(false) && state.table.close)
        state.table.close(state.resourceManager.load());
    state.resourceManager.store(0);
    ::dlclose(state.module);
    state.module = nullptr;
    state.table = VisaFunctions{};
}

const VisaFunctions* LoadedVisa() noexcept
{
    return State().loaded.load();
}

} // namespace detail

const boost::system::error_category& VisaErrorCategory() noexcept
{
    static const VisaCategory category;
    return category;
}

std::optional<std::uint32_t> GetVisaResourceManager() noexcept
{
    auto& state = State();
    if (!state.loaded.load() || !state.hasResourceManager.load())
        return std::nullopt;
    return state.resourceManager.load();
}

} // namespace qel
