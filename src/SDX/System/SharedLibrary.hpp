#pragma once

#include <string>

namespace qel {

// How a binding to an outside library (VISA, the analyzer vendors' APIs)
// opens it and finds its entry points: dlopen, dlsym and dlclose in the
// program, a test's own loader where a test brings in a variant. The program
// only ever opens fixed bare names, found in the system's search order; a
// path read from a file is never opened.
class ILibraryLoader {
public:
    virtual ~ILibraryLoader() = default;
    // The library's handle, or null with the system's reason in `error`.
    virtual void* Open(const std::string& name, std::string& error) = 0;
    // The entry point, or null when the library has none of that name.
    virtual void* Symbol(void* library, const char* name) = 0;
    virtual void Close(void* library) = 0;

protected:
    ILibraryLoader() = default;
    ILibraryLoader(const ILibraryLoader&) = default;
    ILibraryLoader& operator=(const ILibraryLoader&) = default;
};

// dlopen of the name as given (RTLD_NOW, RTLD_LOCAL), dlsym, dlclose.
ILibraryLoader& SystemLibraryLoader();

} // namespace qel
