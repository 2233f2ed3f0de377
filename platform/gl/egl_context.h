// A headless GL context: an EGL display on Mesa's surfaceless platform, a
// 3.3 core context made current without a surface, and the GL entry points
// resolved through eglGetProcAddress. No window system is touched, so it
// works without X or Wayland (tests, vmprobe).
#pragma once

#include "platform/gl/gl_functions.h"
#include "platform/hresult.h"

#include <memory>
#include <string>

namespace vm::gl {

class EglContext {
public:
    // Makes the context and makes it current on the calling thread. A
    // machine without a usable GL answers a failure code and a short reason
    // ("no EGL display", "no 3.3 core context", "GL 3.2 is older than 3.3",
    // "missing glGenBuffers"), never a crash.
    // With `shareWith`, the new context shares that one's objects (buffers,
    // textures, programs) but keeps its own state, as a window's views do.
    static HRESULT create(std::unique_ptr<EglContext>* out, std::string* reason, const EglContext* shareWith = nullptr);

    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Makes this context current on the calling thread again.
    HRESULT makeCurrent();
    // The GL entry points, all resolved.
    const Functions& functions() const { return functions_; }
    // eglGetProcAddress as a resolver, for a second table.
    static Resolver resolver();
    // GL's version and renderer strings, and the version as numbers.
    const std::string& version() const { return version_; }
    const std::string& renderer() const { return renderer_; }
    int majorVersion() const { return major_; }
    int minorVersion() const { return minor_; }

private:
    EglContext() = default;
    // Resolves the entry points on the current context and refuses a GL
    // older than 3.3.
    HRESULT loadAndCheckVersion(std::string* reason);

    void* display_ = nullptr;
    void* context_ = nullptr;
    Functions functions_;
    std::string version_;
    std::string renderer_;
    int major_ = 0;
    int minor_ = 0;
};

// Reads "major.minor" from the start of a GL_VERSION string (possibly after
// an "OpenGL ES " prefix); false when it does not start with one.
bool parseGlVersion(const char* text, int* major, int* minor);

} // namespace vm::gl
