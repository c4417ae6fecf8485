/*
 * Implements the library loader on dlopen, dlsym and dlclose through one static DlLoader shared by
 * every caller.
 */
#include "SDX/System/SharedLibrary.hpp"

#include <dlfcn.h>

namespace qel {
namespace {

class DlLoader final : public ILibraryLoader {
public:
    void* Open(const std::string& name, std::string& error) override
    {
        // RTLD_NOW resolves every symbol at open, so missing ones fail here; RTLD_LOCAL keeps the
        // library's symbols from later loads.
        void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            error = reason != nullptr ? reason : "unknown error";
        }
        return library;
    }
    void* Symbol(void* library, const char* name) override { return ::dlsym(library, name); }
    void Close(void* library) override { ::dlclose(library); }
};

} // namespace

ILibraryLoader& SystemLibraryLoader()
{
    static DlLoader loader;
    return loader;
}

} // namespace qel
