#include "SDX/Graphics/GL.hpp"

#include <epoxy/egl.h>
#include <epoxy/glx.h>

namespace qel::gl {

namespace {
EntryPoints table;

// Whether some context is current on this thread, asked of both window
// system bindings (the program uses GLX, tests and tools EGL).
bool HasCurrentContext()
{
    if (epoxy_has_egl() && eglGetCurrentContext() != EGL_NO_CONTEXT)
        return true;
    return glXGetCurrentContext() != nullptr;
}
} // namespace

bool LoadEntryPoints(Loader loader)
{
    EntryPoints loaded;
    if (loader) {
        bool complete = true;
#define QEL_GL_RESOLVE(name)                                                                      \
    loaded.name = reinterpret_cast<decltype(loaded.name)>(loader("gl" #name));                    \
    complete = complete && loaded.name != nullptr;
        QEL_GL_ENTRY_POINTS(QEL_GL_RESOLVE)
#undef QEL_GL_RESOLVE
        if (!complete)
            return false;
    } else {
        if (!HasCurrentContext())
            return false;
#define QEL_GL_EPOXY(name) loaded.name = epoxy_gl##name;
        QEL_GL_ENTRY_POINTS(QEL_GL_EPOXY)
#undef QEL_GL_EPOXY
    }
    // A loader resolves names without a context; only a current context
    // answers the version query.
    if (!loaded.GetString(GL_VERSION))
        return false;
    table = loaded;
    return true;
}

const EntryPoints& Get() noexcept
{
    return table;
}

} // namespace qel::gl
