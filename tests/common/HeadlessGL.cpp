/*
 * Creates, on first use, a desktop OpenGL 4.3 core context on Mesa's surfaceless EGL platform and
 * makes it current on the calling thread. Each step that fails stops creation and leaves a reason.
 * Acquire and Reason both read one cached Context, created by whichever of them runs first, and
 * neither retries after a failure. The display and context are kept for the rest of the process.
 */
#include "common/HeadlessGL.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>

namespace sondrake::test {

namespace {

// ready is true only when every step succeeded; reason is empty exactly then.
struct Context {
    bool ready = false;
    std::string reason;
};

// Matches a whole space-separated token: "EGL_KHR_surfaceless_context" found inside a longer name
// fails the boundary check, and the search continues from the next character.
bool HasExtension(const char* list, const char* name)
{
    // A null list, as eglQueryString returns on failure, holds no extension.
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name))
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    return false;
}

Context Create()
{
    Context c;
    // EGL_NO_DISPLAY asks for the client extensions, which are needed to choose a platform before
    // any display exists.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        c.reason = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
        return c;
    }
    // The EXT entry point is not exported directly, so it is fetched at run time.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        c.reason = "eglGetPlatformDisplayEXT is missing";
        return c;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        c.reason = "the surfaceless EGL display does not initialise";
        return c;
    }
    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    // A surfaceless context lets the context be current without a surface. A config-less context
    // allows EGL_NO_CONFIG_KHR below, so no framebuffer config has to be chosen.
    if (!HasExtension(displayExtensions, "EGL_KHR_surfaceless_context")
        || !HasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
        c.reason = "EGL lacks surfaceless or config-less contexts";
        return c;
    }
    // The context's API comes from the API bound on this thread, so the binding must come before
    // eglCreateContext.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        c.reason = "EGL offers no desktop OpenGL";
        return c;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                 EGL_CONTEXT_MINOR_VERSION, 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        c.reason = "no OpenGL 4.3 core context on the surfaceless display";
        return c;
    }
    // Only the creating thread gets the current context, so GL calls from other threads have none.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        c.reason = "the surfaceless context cannot be made current";
        return c;
    }
    c.ready = true;
    return c;
}

Context& Get()
{
    // The static initialisation runs Create once, and a failed result is cached as well.
    static Context context = Create();
    return context;
}

} // namespace

bool HeadlessGL::Acquire()
{
    return Get().ready;
}

const std::string& HeadlessGL::Reason()
{
    return Get().reason;
}

// Resolves entry points only; the caller still needs Acquire to have succeeded before calling
// them.
void* HeadlessGL::GetProcAddress(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

} // namespace sondrake::test
