// The GL 3.3 core entry points the renderer uses, resolved at run time
// through a resolver callback: the program links libEGL only, never libGL,
// so that the same table serves the headless EGL context here and the
// window's context later (whose toolkit hands out its own resolver).
#pragma once

#include "platform/hresult.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstddef>
#include <functional>
#include <string>

// One line per entry point, in groups. Adding an entry here adds the
// pointer, its resolution and its count.
#define VM_GL_FUNCTIONS(X)              \
    /* queries */                       \
    X(glGetError)                       \
    X(glGetIntegerv)                    \
    X(glGetIntegeri_v)                  \
    X(glGetTexParameteriv)              \
    X(glGetVertexAttribiv)              \
    X(glGetBufferParameteriv)           \
    X(glGetString)                      \
    X(glFinish)                         \
    X(glFlush)                          \
    /* fixed state */                   \
    X(glEnable)                         \
    X(glDisable)                        \
    X(glIsEnabled)                      \
    X(glFrontFace)                      \
    X(glCullFace)                       \
    X(glPolygonMode)                    \
    X(glDepthFunc)                      \
    X(glDepthMask)                      \
    X(glBlendFuncSeparate)              \
    X(glBlendEquationSeparate)          \
    X(glColorMask)                      \
    X(glViewport)                       \
    X(glScissor)                        \
    X(glPixelStorei)                    \
    /* buffers */                       \
    X(glGenBuffers)                     \
    X(glDeleteBuffers)                  \
    X(glBindBuffer)                     \
    X(glBindBufferBase)                 \
    X(glBufferData)                     \
    X(glBufferSubData)                  \
    X(glGetBufferSubData)               \
    X(glMapBufferRange)                 \
    X(glUnmapBuffer)                    \
    /* vertex arrays */                 \
    X(glGenVertexArrays)                \
    X(glDeleteVertexArrays)             \
    X(glBindVertexArray)                \
    X(glEnableVertexAttribArray)        \
    X(glDisableVertexAttribArray)       \
    X(glVertexAttribPointer)            \
    X(glVertexAttribIPointer)           \
    /* textures and samplers */         \
    X(glGenTextures)                    \
    X(glDeleteTextures)                 \
    X(glBindTexture)                    \
    X(glActiveTexture)                  \
    X(glTexImage2D)                     \
    X(glTexSubImage2D)                  \
    X(glTexParameteri)                  \
    X(glGenSamplers)                    \
    X(glDeleteSamplers)                 \
    X(glBindSampler)                    \
    X(glSamplerParameteri)              \
    X(glSamplerParameterf)              \
    /* shaders and programs */          \
    X(glCreateShader)                   \
    X(glDeleteShader)                   \
    X(glShaderSource)                   \
    X(glCompileShader)                  \
    X(glGetShaderiv)                    \
    X(glGetShaderInfoLog)               \
    X(glCreateProgram)                  \
    X(glDeleteProgram)                  \
    X(glAttachShader)                   \
    X(glDetachShader)                   \
    X(glLinkProgram)                    \
    X(glGetProgramiv)                   \
    X(glGetProgramInfoLog)              \
    X(glUseProgram)                     \
    X(glIsProgram)                      \
    X(glGetUniformLocation)             \
    X(glUniform1i)                      \
    X(glGetUniformiv)                   \
    X(glGetUniformBlockIndex)           \
    X(glUniformBlockBinding)            \
    X(glGetActiveUniformBlockiv)        \
    X(glGetUniformIndices)              \
    X(glGetActiveUniformsiv)            \
    X(glGetActiveUniformName)           \
    /* framebuffers */                  \
    X(glGenFramebuffers)                \
    X(glDeleteFramebuffers)             \
    X(glBindFramebuffer)                \
    X(glFramebufferTexture2D)           \
    X(glFramebufferRenderbuffer)        \
    X(glCheckFramebufferStatus)         \
    X(glGenRenderbuffers)               \
    X(glDeleteRenderbuffers)            \
    X(glBindRenderbuffer)               \
    X(glRenderbufferStorage)            \
    X(glRenderbufferStorageMultisample) \
    X(glBlitFramebuffer)                \
    X(glDrawBuffers)                    \
    X(glReadBuffer)                     \
    X(glReadPixels)                     \
    /* clears and draws */              \
    X(glClearBufferfv)                  \
    X(glClearBufferuiv)                 \
    X(glClearBufferfi)                  \
    X(glDrawArrays)                     \
    X(glDrawElements)                   \
    X(glDrawElementsBaseVertex)

namespace vm::gl {

// Hands out the address of an entry point by name, or null.
using Resolver = std::function<void*(const char*)>;

struct Functions {
#define VM_GL_FUNCTION_MEMBER(name) decltype(&::name) name = nullptr;
    VM_GL_FUNCTIONS(VM_GL_FUNCTION_MEMBER)
#undef VM_GL_FUNCTION_MEMBER

    // How many entries the table has, and how many of them hold an address.
    static std::size_t entryCount();
    std::size_t resolvedCount() const;
};

// Fills `out` through `resolver`. Every entry is asked for; when one is
// missing the answer is E_NOINTERFACE with its name in `firstMissing` (the
// entries found stay filled, for the count), so that start-up refuses a
// context that lacks any of them rather than failing at its first call.
HRESULT loadFunctions(const Resolver& resolver, Functions* out, std::string* firstMissing);

} // namespace vm::gl
