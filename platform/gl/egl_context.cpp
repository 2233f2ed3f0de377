#include "platform/gl/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

namespace vm::gl {

namespace {

// EGL displays are not reference counted: eglTerminate on one display ends
// every context made on it. The display is initialised once and kept for
// the life of the process, as the window's toolkit keeps its own: ending
// it unloads the driver, whose own allocations then leak from a library
// that is gone (a leak check can no longer say whose they are), and a
// later context would load and set up the driver again. The count of live
// contexts releases this thread's EGL state when the last context goes.
std::mutex& displayMutex()
{
    static std::mutex mutex;
    return mutex;
}
int& liveContexts()
{
    static int count = 0;
    return count;
}

bool hasExtension(const char* list, const char* name)
{
    if (list == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == '\0' || at[length] == ' ';
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

void setReason(std::string* reason, const std::string& text)
{
    if (reason != nullptr)
        *reason = text;
}

} // namespace

bool parseGlVersion(const char* text, int* major, int* minor)
{
    if (text == nullptr || major == nullptr || minor == nullptr)
        return false;
    const char* at = text;
    if (std::strncmp(at, "OpenGL ES ", 10) == 0)
        at += 10;
    int parts[2] = {0, 0};
    for (int part = 0; part < 2; ++part) {
        if (*at < '0' || *at > '9')
            return false;
        int value = 0;
        for (int digits = 0; *at >= '0' && *at <= '9'; ++at, ++digits) {
            if (digits >= 4)
                return false;
            value = value * 10 + (*at - '0');
        }
        parts[part] = value;
        if (part == 0) {
            if (*at != '.')
                return false;
            ++at;
        }
    }
    *major = parts[0];
    *minor = parts[1];
    return true;
}

Resolver EglContext::resolver()
{
    return [](const char* name) -> void* { return reinterpret_cast<void*>(eglGetProcAddress(name)); };
}

HRESULT EglContext::create(std::unique_ptr<EglContext>* out, std::string* reason, const EglContext* shareWith)
{
    if (out == nullptr)
        return E_POINTER;
    out->reset();
    setReason(reason, "");

    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        setReason(reason, "no EGL display (the surfaceless platform is missing)");
        return E_FAIL;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        setReason(reason, "no EGL display (eglGetPlatformDisplayEXT is missing)");
        return E_FAIL;
    }

    std::unique_ptr<EglContext> made(new (std::nothrow) EglContext());
    if (!made)
        return E_OUTOFMEMORY;

    std::lock_guard<std::mutex> guard(displayMutex());
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        setReason(reason, "no EGL display");
        return E_FAIL;
    }
    EGLint eglMajor = 0;
    EGLint eglMinor = 0;
    if (eglInitialize(display, &eglMajor, &eglMinor) != EGL_TRUE) {
        setReason(reason, "no EGL display (eglInitialize failed)");
        return E_FAIL;
    }
    // From here the display counts as used by this object; the destructor
    // undoes whatever the failure paths below leave.
    ++liveContexts();
    made->display_ = display;

    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
        setReason(reason, "no 3.3 core context (desktop GL is not offered)");
        return E_FAIL;
    }

    EGLConfig config = nullptr;
    const char* displayExtensions = eglQueryString(display, EGL_EXTENSIONS);
    if (!hasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint found = 0;
        if (eglChooseConfig(display, configAttributes, &config, 1, &found) != EGL_TRUE || found < 1) {
            setReason(reason, "no 3.3 core context (no GL configuration)");
            return E_FAIL;
        }
    }
    if (!hasExtension(displayExtensions, "EGL_KHR_surfaceless_context")) {
        setReason(reason, "no 3.3 core context (a context without a surface is not offered)");
        return E_FAIL;
    }

    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext share = shareWith && shareWith->display_ == display ? shareWith->context_ : EGL_NO_CONTEXT;
    if (shareWith && share == EGL_NO_CONTEXT) {
        setReason(reason, "no 3.3 core context (the context to share with is on another display)");
        return E_FAIL;
    }
    EGLContext context = eglCreateContext(display, config, share, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        setReason(reason, "no 3.3 core context");
        return E_FAIL;
    }
    made->context_ = context;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) != EGL_TRUE) {
        setReason(reason, "no 3.3 core context (it cannot be made current)");
        return E_FAIL;
    }

    const HRESULT hr = made->loadAndCheckVersion(reason);
    if (FAILED(hr))
        return hr;
    *out = std::move(made);
    return S_OK;
}

HRESULT EglContext::loadAndCheckVersion(std::string* reason)
{
    std::string missing;
    if (FAILED(loadFunctions(resolver(), &functions_, &missing))) {
        setReason(reason, "missing " + missing);
        return E_NOINTERFACE;
    }

    // A driver may hand out an older context than asked for (a version
    // override, an old driver): what counts is the version it reports.
    const auto* versionText = reinterpret_cast<const char*>(functions_.glGetString(GL_VERSION));
    const auto* rendererText = reinterpret_cast<const char*>(functions_.glGetString(GL_RENDERER));
    int major = 0;
    int minor = 0;
    if (!parseGlVersion(versionText, &major, &minor)) {
        setReason(reason, "no 3.3 core context (the GL version cannot be read)");
        return E_FAIL;
    }
    version_ = versionText;
    renderer_ = rendererText != nullptr ? rendererText : "";
    major_ = major;
    minor_ = minor;
    if (major < 3 || (major == 3 && minor < 3)) {
        setReason(reason, "GL " + std::to_string(major) + "." + std::to_string(minor) + " is older than 3.3");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT EglContext::makeCurrent()
{
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE)
        return E_FAIL;
    return S_OK;
}

EglContext::~EglContext()
{
    if (display_ == nullptr)
        return;
    std::lock_guard<std::mutex> guard(displayMutex());
    if (context_ != nullptr) {
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    if (--liveContexts() == 0)
        eglReleaseThread();
}

} // namespace vm::gl
