#pragma once

// Reaching the control functions of a fake vendor library (tests/fakes/*)
// from a test: the copy that the code under test already loaded by its bare
// name (RTLD_NOLOAD), or else a fresh load of the same name, so that test
// and driver steer one and the same state.

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace sondrake::test {

class VendorFake {
public:
    explicit VendorFake(const std::string& file)
    {
        library_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (library_ == nullptr)
            library_ = ::dlopen(file.c_str(), RTLD_NOW);
        if (library_ == nullptr) {
            const char* reason = ::dlerror();
            throw std::runtime_error("fake " + file + " not found: " + (reason ? reason : "?"));
        }
    }
    ~VendorFake() { ::dlclose(library_); }
    VendorFake(const VendorFake&) = delete;
    VendorFake& operator=(const VendorFake&) = delete;

    template <typename F>
    F Get(const std::string& name) const
    {
        void* symbol = ::dlsym(library_, name.c_str());
        if (symbol == nullptr)
            throw std::runtime_error(std::string("fake lacks ") + name);
        return reinterpret_cast<F>(symbol);
    }

private:
    void* library_;
};

} // namespace sondrake::test
